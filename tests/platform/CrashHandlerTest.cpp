// The crash road in a forked child, with a pipe standing in for the launcher's event.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Alloc.h"
#include "platform/CrashHandler.h"
#include "platform/Language.h"
#include "platform/NamedEvent.h"
#include "platform/Paths.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

// The crash road is under test: the sanitizers must leave the fault signals to it, and a failed
// allocation must reach the program's out-of-memory path instead of ending in a sanitizer report.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:allocator_may_return_null=1";
}

namespace {

using testsupport::FileExists;
using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;

// Global because the function that writes to it is also used as a plain hook without arguments.
// The child inherits the mapping at the same address.
void* g_page = nullptr;

// The store has to reach the hardware and fault there: volatile keeps it from being dropped, and
// the attributes keep the sanitizers from catching it first.
__attribute__((no_sanitize("address", "undefined"), noinline)) void WriteIntoProtectedPage() {
  *static_cast<volatile int*>(g_page) = 1;
}

// PROT_NONE makes a real mapping that allows no access, so the fault has an address the test knows
// and can look for in the log.
void* ProtectedPage() {
  void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

int g_rawFlag = 0;
std::string g_noticeFile;

// What the parent learns from a child: the raw waitpid status and, for each event, the number of
// bytes written to its pipe.
struct ChildEnd {
  int status = -1;
  uint32_t crashBytes = 0;
  uint32_t memoryBytes = 0;
};

// Reads until end of file, which comes only when every write end is closed. The caller must
// therefore close its own copy first.
uint32_t Drain(int fd) {
  uint32_t n = 0;
  char b[64];
  ssize_t r;
  while ((r = read(fd, b, sizeof b)) > 0) n += static_cast<uint32_t>(r);
  return n;
}

// Runs body in a child that installed the crash filter (report bound 1 s) with the program
// folder dir and, when withLauncher, both events inherited the way the launcher hands them over.
ChildEnd RunChild(const TempDir& dir, const std::function<void()>& body, bool withLauncher = true) {
  NamedEventPipe crash, memory;
  EXPECT_TRUE(CreateNamedEventPipe(crash));
  EXPECT_TRUE(CreateNamedEventPipe(memory));
  pid_t pid = fork();
  if (pid == 0) {
    if (withLauncher) {
      // Clearing the descriptor flags removes close-on-exec, and the variable carries the
      // descriptor number as decimal text.
      fcntl(crash.writeFd, F_SETFD, 0);
      fcntl(memory.writeFd, F_SETFD, 0);
      setenv(NamedEventVariable(kCrashEventName).c_str(), std::to_string(crash.writeFd).c_str(), 1);
      setenv(NamedEventVariable(kMemoryCrashEventName).c_str(), std::to_string(memory.writeFd).c_str(), 1);
    }
    close(crash.readFd);
    close(memory.readFd);
    // Set before the filter goes in, so that the log and the report land in the test's own folder.
    SetModuleDirForTesting(dir.dirWithSlash());
    CrashFilterOptions options;
    options.reportBoundSeconds = 1;
    InstallCrashFilter(options);
    body();
    // Reached only if body returns without ending the process; no test expects 99. _exit skips the
    // exit handlers that the child copied from the test program.
    _exit(99);
  }
  // Without these two closes the parent would itself hold the pipes open and Drain would never
  // return.
  close(crash.writeFd);
  close(memory.writeFd);
  ChildEnd end;
  waitpid(pid, &end.status, 0);
  // The bytes stay in the pipe after the child has gone, so draining can wait until it has ended.
  end.crashBytes = Drain(crash.readFd);
  end.memoryBytes = Drain(memory.readFd);
  close(crash.readFd);
  close(memory.readFd);
  return end;
}

// False for a process killed by a signal: the crash road must end in an ordinary exit.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::string Hex(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(v));
  return b;
}

TEST(CrashHandler, AccessViolationSetsCrashEventAndWritesLinesAndReport) {
  TempDir dir;
  g_page = ProtectedPage();
  ASSERT_NE(g_page, nullptr);
  ChildEnd end = RunChild(dir, [] { WriteIntoProtectedPage(); });
  EXPECT_TRUE(ExitedWith(end.status, 128 + SIGSEGV)) << end.status;
  EXPECT_EQ(end.crashBytes, 1u);
  EXPECT_EQ(end.memoryBytes, 0u);

  std::string log = ReadFileText(dir.file("Kestrix.log"));
  // The page was mapped before the fork, so the parent's pointer is also the address at which the
  // child faulted.
  std::string address = Hex(reinterpret_cast<uint64_t>(g_page));
  EXPECT_NE(log.find("INFO  ["), std::string::npos) << log;
  EXPECT_NE(log.find("Caught an excetpion! Exception Code:c0000005 Address:" + address + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Memory status:\n"), std::string::npos);
  EXPECT_NE(log.find("Total physical memory:"), std::string::npos);
  EXPECT_NE(log.find("Total   page    files:"), std::string::npos);
  EXPECT_EQ(log.find("Failed to process the exception!"), std::string::npos);

  struct stat st;
  ASSERT_EQ(stat(dir.file("Qordump0.dmp").c_str(), &st), 0);
  // The report may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string report = ReadFileText(dir.file("Qordump0.dmp"));
  EXPECT_NE(report.find("SIGSEGV (11)"), std::string::npos) << report;
  EXPECT_NE(report.find(address), std::string::npos) << report;
  EXPECT_NE(report.find("Backtrace:"), std::string::npos);
  EXPECT_NE(report.find("Memory status:"), std::string::npos);
  munmap(g_page, 4096);
}

TEST(CrashHandler, SignalsAndTheirCodes) {
  const struct {
    int signal;
    const char* code;
  } rows[] = {{SIGBUS, "c0000006"}, {SIGILL, "c000001d"}, {SIGFPE, "c0000094"}, {SIGABRT, "c0000409"}};
  for (const auto& row : rows) {
    // A new folder for each signal, so the log holds no code from an earlier row.
    TempDir dir;
    int sig = row.signal;
    ChildEnd end = RunChild(dir, [sig] { raise(sig); });
    EXPECT_TRUE(ExitedWith(end.status, 128 + sig)) << sig;
    EXPECT_EQ(end.crashBytes, 1u) << sig;
    EXPECT_NE(ReadFileText(dir.file("Kestrix.log")).find(std::string("Exception Code:") + row.code), std::string::npos)
        << sig;
  }
}

void Notice(const char* text) { WriteFileText(g_noticeFile, text); }

TEST(CrashHandler, OutOfMemoryChoosesTheEventByTheRawFlag) {
  // With the flag at 1 the memory event is set, with 0 the crash event, and in both cases the
  // other pipe stays empty.
  for (int raw : {1, 0}) {
    TempDir dir;
    // The notice text is looked up under WithoutMem in the current language file, so the child
    // must select this file before it runs out of memory.
    WriteFileText(dir.file("English.dat"), "[string]\nWithoutMem=Not enough memory to go on.\n");
    g_noticeFile = dir.file("notice.txt");
    g_rawFlag = raw;
    ChildEnd end = RunChild(dir, [] {
      SetCurrentLanguageFile(0, "English.dat");
      SetCrashRawFlag(&g_rawFlag);
      SetOutOfMemoryNotice(Notice);
      // 2^46 bytes is 64 TiB, a request that is meant to fail. If it were granted, body would
      // return and the status would be 99.
      void* p = CheckedAlloc(size_t{1} << 46);
      std::free(p);
    });
    SCOPED_TRACE(raw);
    EXPECT_TRUE(ExitedWith(end.status, kOutOfMemoryExitStatus)) << end.status;
    EXPECT_EQ(end.memoryBytes, raw ? 1u : 0u);
    EXPECT_EQ(end.crashBytes, raw ? 0u : 1u);
    EXPECT_EQ(ReadFileText(dir.file("notice.txt")), "Not enough memory to go on.");
    std::string log = ReadFileText(dir.file("Kestrix.log"));
    EXPECT_NE(log.find("Failed to alloc"), std::string::npos) << log;
    EXPECT_NE(log.find("Exception Code:e0000001"), std::string::npos) << log;
    EXPECT_NE(ReadFileText(dir.file("Qordump0.dmp")).find("Out of memory"), std::string::npos);
  }
}

TEST(CrashHandler, WithoutRawFlagOutOfMemoryGoesToTheReporter) {
  TempDir dir;
  // No flag is registered in this child. The one in the test above was registered only in that
  // test's children, so nothing carries over.
  ChildEnd end = RunChild(dir, [] { (void)CheckedAlloc(size_t{1} << 46); });
  EXPECT_EQ(end.crashBytes, 1u);
  EXPECT_EQ(end.memoryBytes, 0u);
}

TEST(CrashHandler, StalledReportStillSetsTheEventAndEnds) {
  TempDir dir;
  ChildEnd end = RunChild(dir, [] {
    SetCrashReportHookForTesting([] {
      // pause returns after a handled signal, so the loop keeps the report stalled for good. Only
      // the one-second bound set in RunChild lets the child go on to the event and its exit.
      for (;;) pause();
    });
    raise(SIGSEGV);
  });
  EXPECT_TRUE(ExitedWith(end.status, 128 + SIGSEGV)) << end.status;
  EXPECT_EQ(end.crashBytes, 1u);
}

TEST(CrashHandler, FaultInsideTheRoadSetsTheEvent) {
  TempDir dir;
  g_page = ProtectedPage();
  ChildEnd end = RunChild(dir, [] {
    // The hook raises a second fault, SIGSEGV, while SIGABRT is being handled. The exit status
    // must still name the first signal, and the event must be set once, not twice.
    SetCrashReportHookForTesting(WriteIntoProtectedPage);
    raise(SIGABRT);
  });
  EXPECT_TRUE(ExitedWith(end.status, 128 + SIGABRT)) << end.status;
  EXPECT_EQ(end.crashBytes, 1u);
  munmap(g_page, 4096);
}

TEST(CrashHandler, SecondRunReplacesTheReport) {
  TempDir dir;
  // The old report is far longer than a new one and has wider permissions, so leftover content or
  // an unchanged mode would show below.
  WriteFileText(dir.file("Qordump0.dmp"), std::string(100000, 'o'));
  chmod(dir.file("Qordump0.dmp").c_str(), 0644);
  ChildEnd end = RunChild(dir, [] { raise(SIGFPE); });
  EXPECT_EQ(end.crashBytes, 1u);
  std::string report = ReadFileText(dir.file("Qordump0.dmp"));
  // Looks for 21 letters "o" in a row, which only the old filler would contain.
  EXPECT_EQ(report.find('o' + std::string(20, 'o')), std::string::npos);
  EXPECT_NE(report.find("SIGFPE"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(dir.file("Qordump0.dmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CrashHandler, UnwritableReportIsReportedAndTheEventStillSet) {
  // Three things that can stand in the report's place: a folder cannot be opened for writing, a
  // symlink must not be followed, and a fifo without a reader would block a plain open for
  // writing.
  const char* kinds[] = {"folder", "symlink", "fifo"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    TempDir dir;
    std::string report = dir.file("Qordump0.dmp");
    std::string target = dir.file("target");
    WriteFileText(target, "keep");
    if (std::string(kind) == "folder") mkdir(report.c_str(), 0755);
    if (std::string(kind) == "symlink") {
      ASSERT_EQ(symlink(target.c_str(), report.c_str()), 0);
    }
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(mkfifo(report.c_str(), 0600), 0);
    }
    ChildEnd end = RunChild(dir, [] { raise(SIGSEGV); });
    EXPECT_TRUE(ExitedWith(end.status, 128 + SIGSEGV)) << end.status;
    EXPECT_EQ(end.crashBytes, 1u);
    EXPECT_NE(ReadFileText(dir.file("Kestrix.log")).find("Failed to process the exception!"), std::string::npos);
    // Checked in every round, but it matters for the symlink: writing through the link would have
    // replaced this text.
    EXPECT_EQ(ReadFileText(target), "keep");
  }
}

TEST(CrashHandler, WithoutALauncherTheProcessStillEnds) {
  TempDir dir;
  // The pipes still exist in the child, but no variable names them, so no event can be set. The
  // report must be written all the same.
  ChildEnd end = RunChild(dir, [] { raise(SIGSEGV); }, false);
  EXPECT_TRUE(ExitedWith(end.status, 128 + SIGSEGV));
  EXPECT_EQ(end.crashBytes, 0u);
  EXPECT_TRUE(FileExists(dir.file("Qordump0.dmp")));
}

TEST(NamedEvent, OnlyAPipesWriteEndIsAccepted) {
  TempDir dir;
  const std::string variable = NamedEventVariable(kCrashEventName);
  NamedEventPipe pipe;
  ASSERT_TRUE(CreateNamedEventPipe(pipe));
  int file = open(dir.file("plain").c_str(), O_WRONLY | O_CREAT, 0600);
  // A number alone is not enough: the descriptor must be open and be the write end of a pipe.
  // Trailing characters, an empty value and a number too large for a descriptor are refused as
  // well.
  struct Row {
    const char* what;
    std::string value;
    bool accepted;
  } rows[] = {
      {"write end", std::to_string(pipe.writeFd), true},
      {"read end", std::to_string(pipe.readFd), false},
      {"regular file", std::to_string(file), false},
      {"closed number", "987", false},
      {"standard error", "2", false},
      {"not a number", "5x", false},
      {"empty", "", false},
      {"huge", "99999999999999999999", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Set again for every row, because OpenNamedEvent removes the variable whether or not it
    // accepts the value.
    setenv(variable.c_str(), row.value.c_str(), 1);
    // Clears close-on-exec, so the check further down proves that OpenNamedEvent put it back.
    fcntl(pipe.writeFd, F_SETFD, 0);
    int fd = OpenNamedEvent(kCrashEventName);
    EXPECT_EQ(fd >= 0, row.accepted);
    EXPECT_EQ(getenv(variable.c_str()), nullptr) << "the variable must go";
    if (fd >= 0) {
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      EXPECT_TRUE(SetNamedEvent(fd));
      char b;
      // The byte arriving at the read end shows that the accepted descriptor is this very pipe.
      EXPECT_EQ(read(pipe.readFd, &b, 1), 1);
    }
  }
  EXPECT_EQ(OpenNamedEvent(kCrashEventName), -1);  // no variable at all
  close(file);
  CloseNamedEventPipe(pipe);
}

TEST(NamedEvent, VariableNames) {
  // Written out in full and not derived, so that a change in how an event name becomes a variable
  // name shows up here.
  EXPECT_EQ(NamedEventVariable(kCrashEventName), "Selvo_Crash__FC1A0E29_3523_4152_B110_3340363E5DB7_");
  EXPECT_EQ(NamedEventVariable(kMemoryCrashEventName), "Selvo_Memory_Crash__c3d61a40_a3e6_402b_b373_fd90d30893c8_");
}

}  // namespace
