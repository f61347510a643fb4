// The real SelvoLoader in a temporary program folder, with selvo-test-child as "Selvo", without
// a display (offscreen): a crash is told on stderr and in SelvoLog.log (the window is the desktop
// tests').

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Display.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

// Runs the built launcher as a separate process and judges it by what it leaves behind: exit
// status, stderr, log files, shared objects and the lines its child writes. Each test sets up a
// ProgramFolder, writes a plan that tells the child what to do in each run, and starts the
// launcher there. Where a test must act while the child is running, the child waits for a file
// named "go", which the test creates when it is ready. Several tests need root, since they switch
// to another user or change a file's owner.
extern char** environ;

namespace {

using testsupport::FileExists;
using testsupport::ReadFileText;
using testsupport::ReadLines;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::WriteFileText;
namespace fs = std::filesystem;

// The shared log and its mutex have fixed names for the whole system, so tests that run launchers
// at the same time would meet in the same objects.
const char kShmLog[] = "/dev/shm/Qor_{1E956C11-4D20-49d7-B4C7-016A342A2D39}";
const char kShmMutex[] = "/dev/shm/QorLOG_{1BFCF65F-0766-4a71-B7A3-2EB2CD1412DE}";
const char kLoaderLock[] = "/run/selvo/Selvo_Loader_{E1AB3D3B-FEBF-4281-BD7E-5655BE739E67}.lock";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool IsDisplayVariable(const std::string& entry) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // WAYLAND_DISPLAY= needs its own entry, as it does not begin with DISPLAY=.
  return entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
         entry.rfind("QT_QPA_PLATFORM=", 0) == 0;
}

// A temporary folder laid out like an installed program, with the loader, the test child under the
// main program's name and the text files. Passing false leaves the child out, for the test in
// which the main program is missing.
class ProgramFolder {
 public:
  explicit ProgramFolder(bool withMain = true) {
    // The refusal tests start the loader as user 65534, who must be able to enter the folder and
    // run the copies in it.
    chmod(dir_.path().c_str(), 0755);
    Copy(SELVO_LOADER, "SelvoLoader");
    if (withMain) Copy(SELVO_TEST_CHILD, "Selvo");
    WriteFileText(file("English.dat"), "[string]\nWithoutMem=Selvo ran out of memory.\n");
    WriteFileText(file("Registry.ini"), "[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=English\n");
    // Entry 346 becomes the caption and 473 the refusal text once the registry file names Deutsch.
    WriteFileText(file("SelvoLoader.Deutsch.ini"), "[strings]\n346=Rettung\n473=Nur fuer Administratoren!\n");
  }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string folder() const { return dir_.dirWithSlash(); }
  // One line per run of the child, with steps separated by semicolons: "raw 1;oom" followed by
  // "exit 0" makes the first run fail for memory and the second end normally.
  void Plan(const std::string& lines) { WriteFileText(file("plan.txt"), lines); }
  std::vector<std::string> ChildLines() const { return ReadLines(file("child.txt")); }

  // Starts the launcher (optionally through a prefix such as setpriv), stderr into a file.
  pid_t Start(const std::vector<std::string>& prefix = {}, const std::vector<std::string>& extraEnv = {}) {
    // The prefix comes first, so "setpriv" with its options becomes the program and the loader its
    // last argument.
    std::vector<std::string> args = prefix;
    args.push_back(file("SelvoLoader"));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // Display settings of the session running the tests are dropped, so the result does not
      // depend on where they are run.
      if (IsDisplayVariable(entry)) continue;
      env.push_back(entry);
    }
    // The launcher runs with no display unless a test names one, on Qt's offscreen platform so
    // that it starts the main program; with a display named it is not offscreen, which would let
    // a refusal box open with nobody to close it.
    bool named = false;
    // An empty value such as "DISPLAY=" also counts as named. The test without a display relies on
    // this to keep the offscreen platform out.
    for (const auto& e : extraEnv) named = named || IsDisplayVariable(e);
    if (!named) env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const auto& e : extraEnv) env.push_back(e);
    // These arrays point into the strings of args and env, so they are filled once both are
    // complete; adding to either afterwards could move the text.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending matters where two launchers run in one folder, as neither may overwrite the
    // other's messages.
    posix_spawn_file_actions_addopen(&actions, 2, file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    // The p variant searches PATH, which finds "setpriv"; the loader's name contains slashes and
    // is used as it stands.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }
  // The launcher's exit status; kills it after 90 s (a hang fails the test).
  static int Wait(pid_t pid) {
    int status = -1;
    // Polls without blocking so that the time limit can take effect. The blocking waitpid further
    // down comes after SIGKILL and just collects the process.
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(90));
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the launcher did not end";
      return -1;
    }
    // A launcher ended by a signal gives 128 plus the signal's number, as a shell does, so signal
    // 11 reads as 139 and cannot be taken for one of the small statuses expected here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  int Run(const std::vector<std::string>& prefix = {}, const std::vector<std::string>& extraEnv = {}) {
    return Wait(Start(prefix, extraEnv));
  }

 private:
  void Copy(const char* from, const char* name) {
    fs::copy_file(from, file(name), fs::copy_options::overwrite_existing);
    chmod(file(name).c_str(), 0755);
  }
  TempDir dir_;
};

// Field after key in a "run N pid P crash I memory J" line.
std::string Field(const std::string& line, const std::string& key) {
  // For "run 1 pid 42 crash 7 memory 8" and key "pid", the key is at 6, the value starts at 10 and
  // the next space is at 12, which gives "42". A missing key gives an empty string.
  size_t p = line.find(key + " ");
  if (p == std::string::npos) return "";
  p += key.size() + 1;
  // For the last field no space follows; npos minus p is then longer than the rest, and substr
  // stops at the end of the line.
  return line.substr(p, line.find(' ', p) - p);
}

// Called after the launchers have ended, when the last one must have removed both objects.
void ExpectNoSharedObjects() {
  EXPECT_FALSE(FileExists(kShmLog));
  EXPECT_FALSE(FileExists(kShmMutex));
}

TEST(LauncherEndToEnd, NormalExitEndsTheLauncher) {
  ProgramFolder f;
  f.Plan("exit 0\n");
  EXPECT_EQ(f.Run(), 0);
  // One line means one run: a normal exit must not lead to a restart.
  EXPECT_EQ(f.ChildLines().size(), 1u);
  EXPECT_FALSE(Contains(ReadFileText(f.file("stderr.txt")), "crashed"));
  EXPECT_TRUE(FileExists(f.file("SelvoLog.log")));
  ExpectNoSharedObjects();
}

TEST(LauncherEndToEnd, AccessViolationIsToldWithTheReportsPath) {
  ProgramFolder f;
  f.Plan("fault\n");
  EXPECT_EQ(f.Run(), 0);
  const std::string expected = "Selvo crashed; the crash report is " + f.folder() + "Qordump0.dmp";
  EXPECT_TRUE(Contains(ReadFileText(f.file("stderr.txt")), expected)) << ReadFileText(f.file("stderr.txt"));
  EXPECT_TRUE(Contains(ReadFileText(f.file("SelvoLog.log")), expected));

  struct stat st;
  ASSERT_EQ(stat(f.file("Qordump0.dmp").c_str(), &st), 0);
  // The report is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The child notes the address it faulted on, which is padded to eight digits to match the log:
  // "7f1000" becomes "007f1000". Longer addresses stay as they are.
  std::string page = ReadLines(f.file("page.txt")).at(0);
  while (page.size() < 8) page = "0" + page;
  std::string log = ReadFileText(f.file("Kestrix.log"));
  EXPECT_TRUE(Contains(log, "Caught an excetpion! Exception Code:c0000005 Address:" + page + "\n")) << log;
  EXPECT_TRUE(Contains(log, "Memory status:")) << log;
  EXPECT_TRUE(Contains(ReadFileText(f.file("Qordump0.dmp")), page));
  ExpectNoSharedObjects();
}

TEST(LauncherEndToEnd, OutOfMemoryWithRawRestartsTheMainProgram) {
  ProgramFolder f;
  f.Plan("raw 1;oom\nexit 0\n");
  EXPECT_EQ(f.Run(), 0);
  std::vector<std::string> runs = f.ChildLines();
  // The second line proves the restart; the different pids and pipe numbers below show that
  // nothing was carried over from the first run.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(Field(runs[0], "pid"), Field(runs[1], "pid"));
  EXPECT_NE(Field(runs[0], "crash"), Field(runs[1], "crash")) << "new pipes for the restart";
  EXPECT_NE(Field(runs[0], "memory"), Field(runs[1], "memory"));
  // Without this, the comparison of the pipes could pass with one of them missing.
  EXPECT_NE(Field(runs[0], "crash"), "-");
  EXPECT_EQ(ReadFileText(f.file("notice.txt")), "Selvo ran out of memory.\n");
  std::string log = ReadFileText(f.file("Kestrix.log"));
  EXPECT_TRUE(Contains(log, "Failed to alloc")) << log;
  EXPECT_TRUE(Contains(log, "Exception Code:e0000001")) << log;
  // A memory crash is logged and leads to a restart, but must not be reported as a crash.
  EXPECT_FALSE(Contains(ReadFileText(f.file("stderr.txt")), "crashed"));
  EXPECT_TRUE(Contains(ReadFileText(f.file("SelvoLog.log")), "ran out of memory"));
}

TEST(LauncherEndToEnd, FirstRunIsGoneWhenTheRestartBegins) {
  ProgramFolder f;
  f.Plan("raw 1;waitfile go;oom\ngone PID;exit 0\n");
  pid_t launcher = f.Start();
  ASSERT_TRUE(WaitUntil([&] { return f.ChildLines().size() >= 1; }));
  std::string firstPid = Field(f.ChildLines()[0], "pid");
  // The pid is known only once the first run has started, so the plan is rewritten with it while
  // that run waits. The "go" file has to come after this, or the restart could read the old line.
  f.Plan("raw 1;waitfile go;oom\ngone " + firstPid + ";exit 0\n");
  WriteFileText(f.file("go"), "");
  EXPECT_EQ(ProgramFolder::Wait(launcher), 0);
  std::vector<std::string> lines = f.ChildLines();
  // Two lines come from the starts of the two runs, and the third is the second run's finding that
  // the first pid is gone.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "first gone");
}

TEST(LauncherEndToEnd, OutOfMemoryWithoutRawIsACrash) {
  ProgramFolder f;
  f.Plan("raw 0;oom\nexit 0\n");
  EXPECT_EQ(f.Run(), 0);
  // The plan holds a second line, but it must stay unused because this kind of failure gives no
  // restart.
  EXPECT_EQ(f.ChildLines().size(), 1u);
  EXPECT_TRUE(Contains(ReadFileText(f.file("stderr.txt")), "Selvo crashed; the crash report is "));
}

TEST(LauncherEndToEnd, MissingMainProgramEndsWithStatusTwoAndALine) {
  ProgramFolder f(false);
  EXPECT_EQ(f.Run(), 2);
  EXPECT_TRUE(Contains(ReadFileText(f.file("SelvoLog.log")), "Failed to start " + f.folder() + "Selvo"));
  ExpectNoSharedObjects();
}

TEST(LauncherEndToEnd, LogFileIsEmptiedAndFedWhileTheMainProgramRuns) {
  ProgramFolder f;
  WriteFileText(f.file("SelvoLog.log"), "OLD TEXT OF AN EARLIER RUN\n");
  // Opening an existing file does not change its mode, so this wide mode would remain if the
  // launcher did not set its own; 0640 is expected below.
  chmod(f.file("SelvoLog.log").c_str(), 0666);
  f.Plan("log first line;waitfile go;log second line;exit 0\n");
  pid_t launcher = f.Start();
  // The first flush by time-out brings the first line while the child still waits.
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFileText(f.file("SelvoLog.log")), "first line\n"); }));
  std::string during = ReadFileText(f.file("SelvoLog.log"));
  EXPECT_FALSE(Contains(during, "OLD TEXT"));
  // Holds without a race, since the child cannot write its second line before "go" exists.
  EXPECT_FALSE(Contains(during, "second line"));
  struct stat st;
  ASSERT_EQ(stat(f.file("SelvoLog.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  WriteFileText(f.file("go"), "");
  EXPECT_EQ(ProgramFolder::Wait(launcher), 0);
  EXPECT_TRUE(Contains(ReadFileText(f.file("SelvoLog.log")), "first line\nsecond line\n"));
}

TEST(LauncherEndToEnd, PlantedSymlinkIsNotFollowed) {
  ProgramFolder f;
  TempDir elsewhere;
  WriteFileText(elsewhere.file("victim"), "precious");
  ASSERT_EQ(symlink(elsewhere.file("victim").c_str(), f.file("SelvoLog.log").c_str()), 0);
  f.Plan("log hello;exit 0\n");
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(ReadFileText(elsewhere.file("victim")), "precious");
  // The child still ran once: a log that cannot be opened does not stop the launcher.
  EXPECT_EQ(f.ChildLines().size(), 1u);
}

TEST(LauncherEndToEnd, SecondLauncherRunsOnWithoutALogAndKeepsTheFirstsText) {
  ProgramFolder f;
  // The first launcher's child takes the first line and waits; the second launcher's child takes
  // the next line and ends at once.
  f.Plan("log one;waitfile go;log three;exit 0\nlog two;exit 0\n");
  pid_t first = f.Start();
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFileText(f.file("SelvoLog.log")), "one\n"); }));
  // The second launcher: its child appends while the first launcher waits between flushes.
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.ChildLines().size(), 2u);
  EXPECT_TRUE(FileExists(kShmLog)) << "the second launcher must leave the first's objects";
  WriteFileText(f.file("go"), "");
  EXPECT_EQ(ProgramFolder::Wait(first), 0);
  // Read after the first launcher has ended, since its last flush brings in what both children
  // wrote.
  std::string log = ReadFileText(f.file("SelvoLog.log"));
  EXPECT_TRUE(Contains(log, "one\n")) << log;
  EXPECT_TRUE(Contains(log, "two\n")) << log;
  EXPECT_TRUE(Contains(log, "three\n")) << log;
  ExpectNoSharedObjects();
}

// Looks through the descriptors of every process for links reading "pipe:[inode]". The result is a
// set of pids, so a process holding several descriptors of the pipe counts once.
std::set<std::string> PipeHolders(const std::string& inode) {
  std::set<std::string> holders;
  for (const auto& proc : fs::directory_iterator("/proc")) {
    std::string pid = proc.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // Processes may end during the walk; with the error code such a folder yields nothing where it
    // would otherwise throw.
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
      std::error_code ec2;
      if (fs::read_symlink(fd.path(), ec2).string() == "pipe:[" + inode + "]") holders.insert(pid);
    }
  }
  return holders;
}

TEST(LauncherEndToEnd, EventsArePipesThatOnlyLauncherAndChildHold) {
  ProgramFolder f;
  // A planted shared log: another user's object with text that must never reach the log.
  int planted = open(kShmLog, O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(planted, 0);
  ASSERT_EQ(ftruncate(planted, 0x200000), 0);
  // The length is given as 12, four leading bytes and the eight of PLANTED!, because the zero
  // bytes would end the string early.
  ASSERT_EQ(pwrite(planted, "\x08\x00\x00\x00PLANTED!", 12, 0), 12);
  // Giving the object to user 65534 makes it foreign to the launcher, which has to replace or
  // ignore it; "mine" must still reach the log.
  ASSERT_EQ(fchown(planted, 65534, 65534), 0);
  close(planted);

  f.Plan("log mine;waitfile go;exit 0\n");
  pid_t launcher = f.Start();
  ASSERT_TRUE(WaitUntil([&] { return f.ChildLines().size() >= 1; }));
  std::string line = f.ChildLines()[0];
  std::string child = Field(line, "pid");
  std::string inode = Field(line, "crash");
  ASSERT_NE(inode, "-");

  std::set<std::string> holders = PipeHolders(inode);
  // Exact equality, so a descriptor leaked into any other process, the test included, would fail
  // here.
  EXPECT_EQ(holders, (std::set<std::string>{std::to_string(launcher), child}));
  EXPECT_EQ(PipeHolders(Field(line, "memory")).size(), 2u);

  // No event lives under a name anywhere.
  for (const char* dir : {"/dev/shm", "/run/selvo", "/tmp"}) {
    std::error_code ec;
    // A folder that does not exist gives an empty walk and no exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().filename();
      EXPECT_FALSE(Contains(name, "Selvo_Crash") || Contains(name, "Selvo_Memory_Crash")) << e.path();
    }
  }
  std::string unix = ReadFileText("/proc/net/unix");
  EXPECT_FALSE(Contains(unix, "Selvo_Crash") || Contains(unix, "Selvo_Memory_Crash"));

  // Another user cannot reach the child's descriptor through /proc.
  std::string target;
  for (const auto& fd : fs::directory_iterator("/proc/" + child + "/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec).string() == "pipe:[" + inode + "]") target = fd.path();
  }
  // With an empty target the shell command below would fail anyway and the check would prove
  // nothing.
  ASSERT_FALSE(target.empty());
  std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'echo x > " + target + "' 2>/dev/null";
  EXPECT_NE(system(cmd.c_str()), 0);

  WriteFileText(f.file("go"), "");
  EXPECT_EQ(ProgramFolder::Wait(launcher), 0);
  std::string log = ReadFileText(f.file("SelvoLog.log"));
  EXPECT_TRUE(Contains(log, "mine\n")) << log;
  EXPECT_FALSE(Contains(log, "PLANTED"));
  ExpectNoSharedObjects();
}

TEST(LauncherEndToEnd, UnprivilegedUserIsRefused) {
  for (const char* display : {"", "DISPLAY=:97"}) {
    SCOPED_TRACE(display);
    ProgramFolder f;
    f.Plan("exit 0\n");
    // Removes a lock file left by an earlier launcher, so that finding none afterwards says
    // something about this run.
    unlink(kLoaderLock);
    std::vector<std::string> env;
    if (*display) env.push_back(display);
    int status = f.Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, env);
    // The status and message are the same with and without a display named, so the refusal does
    // not depend on one.
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Contains(ReadFileText(f.file("stderr.txt")),
                         "Bravik Rescuvo: You must have administrator rights to run Bravik Rescuvo !\n"))
        << ReadFileText(f.file("stderr.txt"));
    EXPECT_FALSE(FileExists(f.file("child.txt")));
    EXPECT_FALSE(FileExists(kLoaderLock));
    ExpectNoSharedObjects();
  }
}

// Started as root from a shell with no desktop: the launcher says so plainly and fails, before it
// starts anything.
TEST(LauncherEndToEnd, NoDisplayIsRefusedPlainlyBeforeAnythingStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "the launcher refuses anyone else first";
  for (const char* platform : {"QT_QPA_PLATFORM=", "QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORM=wayland"}) {
    SCOPED_TRACE(platform);
    ProgramFolder f;
    f.Plan("exit 0\n");
    unlink(kLoaderLock);
    // The empty values override the session's display without letting Start add the offscreen
    // platform. Status 69 is distinct from 1 for a refused user and 2 for a failed start.
    EXPECT_EQ(f.Run({}, {platform, "DISPLAY=", "WAYLAND_DISPLAY="}), 69);
    // Compares all of stderr, so any further message would fail the test.
    EXPECT_EQ(ReadFileText(f.file("stderr.txt")), std::string(kNoDisplayText) + "\n");
    EXPECT_FALSE(FileExists(f.file("child.txt")));
    EXPECT_FALSE(FileExists(f.file("SelvoLog.log")));
    EXPECT_FALSE(FileExists(kLoaderLock));
    ExpectNoSharedObjects();
  }
}

TEST(LauncherEndToEnd, RefusalSpeaksTheRegistrysLanguage) {
  ProgramFolder f;
  // Overwrites the English choice from the constructor; caption and text then come from
  // SelvoLoader.Deutsch.ini and are joined as "Rettung: " and the message.
  WriteFileText(f.file("Registry.ini"), "[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=Deutsch\n");
  EXPECT_EQ(f.Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}), 1);
  EXPECT_TRUE(Contains(ReadFileText(f.file("stderr.txt")), "Rettung: Nur fuer Administratoren!\n"));
}

}  // namespace
