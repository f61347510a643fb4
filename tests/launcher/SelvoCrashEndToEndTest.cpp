// The real Selvo under the real SelvoLoader, offscreen, in a temporary program folder: a fault
// in the running program takes the crash road (report, log lines, the launcher's word on
// stderr, which has no display for its window here) and the launcher ends normally.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Display.h"
#include "tests/support/Files.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::EnvironmentForDisplay;
using testsupport::ReadFileText;
using testsupport::SpawnWithOutput;
using testsupport::TempDir;
using testsupport::WaitForEnd;
using testsupport::WaitUntil;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The pid of the child of parent named name, or -1.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && comm == name) found = pid;
  }
  closedir(proc);
  return found;
}

// The program's names are machine-wide (lock and socket in /run/selvo, the shared log in
// /dev/shm): another build's tests on the same machine must not answer for ours, so this process
// and its children get private, empty copies of both folders when root may make them.
void IsolateRunFolders() {
  if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
  mkdir("/run/selvo", 0700);
  if (mount("tmpfs", "/run/selvo", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0)
    (void)mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
}

TEST(SelvoCrashEndToEnd, FaultInTheRunningProgramIsReportedAndTheLauncherEndsWithZero) {
  IsolateRunFolders();
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const auto copy = [&](const std::string& from, const char* name) {
    fs::copy(from, dir.file(name), fs::copy_options::recursive);
  };
  copy(SELVO_LOADER, "SelvoLoader");
  copy(SELVO_MAIN, "Selvo");
  for (const char* name : {"Resource.xml", "English.dat", "skin"})
    copy(std::string(SELVO_SHIPPED_DIR) + name, name);
  // Not due: the weekly check stays out of the way.
  std::ofstream(dir.file("Config.dat")) << "[register]\nlastUpdateTs=9223372036854775807\n";

  std::vector<std::string> env = EnvironmentForDisplay("");
  env.push_back("QT_QPA_PLATFORM=offscreen");
  const pid_t launcher =
      SpawnWithOutput({dir.file("SelvoLoader")}, env, "/dev/null", dir.file("stderr.txt"));
  ASSERT_GT(launcher, 0);

  // Up once its version line is in the own log (the main window opens right after).
  const bool up = WaitUntil(
      [&] { return Contains(ReadFileText(dir.file("Bravik.log")), "build on"); },
      std::chrono::seconds(60));
  const pid_t selvo = ChildNamed(launcher, "Selvo");
  if (!up || selvo <= 0) {
    kill(launcher, SIGKILL);
    waitpid(launcher, nullptr, 0);
    FAIL() << "Selvo did not come up: " << ReadFileText(dir.file("stderr.txt"));
  }
  ASSERT_EQ(kill(selvo, SIGSEGV), 0);

  bool ended = false;
  const int status = WaitForEnd(launcher, std::chrono::seconds(60), ended);
  ASSERT_TRUE(ended) << "the launcher did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  struct stat dump {};
  ASSERT_EQ(stat(dir.file("Qordump0.dmp").c_str(), &dump), 0);
  EXPECT_EQ(dump.st_mode & 0777, 0600u);
  EXPECT_TRUE(Contains(ReadFileText(dir.file("Kestrix.log")),
                       "Caught an excetpion! Exception Code:c0000005"));
  EXPECT_TRUE(Contains(ReadFileText(dir.file("Kestrix.log")), "OS - "));
  EXPECT_TRUE(Contains(ReadFileText(dir.file("stderr.txt")),
                       ("Selvo crashed; the crash report is " + dir.file("Qordump0.dmp")).c_str()));
}

// Where no window can open, the command that started Selvo fails with the same status and says
// what to do: with no display at all, run it in the desktop or under a virtual display; with a
// display that refuses root, let root use it. The launcher passes the main program's status on.
TEST(SelvoStartEndToEnd, WithoutAWindowEndsWithItsStatusAndWhatToDo) {
  if (geteuid() != 0) GTEST_SKIP() << "the display set-up is root's";
  IsolateRunFolders();
  struct Row {
    const char* what;
    const char* program;
    const char* display;  // no X server ever listens on :9997
    const char* says;
    const char* never;
  };
  const Row rows[] = {
      {"no display", "Selvo", "", kNoDisplayText, "xhost"},
      {"a display that refuses", "Selvo", ":9997", "xhost +si:localuser:root", kNoDisplayText},
      {"the launcher passes it on", "SelvoLoader", ":9997", "xhost +si:localuser:root", kNoDisplayText},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    fs::copy(SELVO_MAIN, dir.file("Selvo"));
    fs::copy(SELVO_LOADER, dir.file("SelvoLoader"));
    const pid_t pid = SpawnWithOutput({dir.file(row.program)}, EnvironmentForDisplay(row.display), "/dev/null",
                                      dir.file("stderr.txt"));
    ASSERT_GT(pid, 0);
    bool ended = false;
    const int status = WaitForEnd(pid, std::chrono::seconds(60), ended);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kNoDisplayExitStatus) << status;
    const std::string err = ReadFileText(dir.file("stderr.txt"));
    EXPECT_TRUE(Contains(err, row.says)) << err;
    EXPECT_FALSE(Contains(err, row.never)) << err;
    EXPECT_FALSE(FileExists(dir.file("Qordump0.dmp")));
  }
}

}  // namespace
