/*
 * Checks that a failed allocation ends the process with a logged report, and that the memory
 * figures in that report are worked out correctly. The fixture points the program folder and the
 * meminfo path at temporary files. The failing request then runs in the child process of
 * EXPECT_EXIT, so the parent judges it by exit status and by the files left behind. The remaining
 * tests run in the test process itself and cover the meminfo parser, zero-byte and aligned blocks,
 * and the freedom to mix the allocating and freeing functions.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/Alloc.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using testsupport::ProgramDirOverride;
using testsupport::ReadLines;
using testsupport::WriteFileText;

// When run outside CTest: the failing requests must get null from malloc, not an ASan abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Figures chosen so that the MiB division truncates and the width-4 padding shows.
const char* kMemInfo =
    "MemTotal:       16777216 kB\n"
    "MemFree:         1234567 kB\n"
    "MemAvailable:    8388608 kB\n"
    "Buffers:           10000 kB\n"
    "CommitLimit:    10485760 kB\n"
    "Committed_AS:   10384760 kB\n";

// 2^62 bytes is more than the address space can hold, yet below the largest signed size, so the
// request gets as far as the allocator. It is also the 0x4000000000000000 in the expected report.
constexpr size_t kHugeRequest = size_t{1} << 62;

// Where allocated blocks escape to, so that the optimiser cannot drop a new/delete pair.
void* volatile g_sink;

class OutOfMemory : public ::testing::Test {
 protected:
  // The path is set in the parent before each test body, and the child of EXPECT_EXIT inherits it.
  void SetUp() override {
    WriteFileText(memInfo_, kMemInfo);
    SetMemInfoPathForTesting(memInfo_.c_str());
  }
  // Both settings outlast the fixture, so they are reset here and the next test starts without
  // this one's file or handler.
  void TearDown() override {
    SetMemInfoPathForTesting(nullptr);
    SetOutOfMemoryHandler(nullptr);
  }

  // The texts of the Kestrix.log records (after "... LEVEL [tid] ").
  std::vector<std::string> LoggedTexts() {
    // Cuts each line after the first "] ", because the time and thread id before it differ from
    // run to run. A line without that mark is kept whole, so it shows up in the comparison.
    std::vector<std::string> texts;
    for (const std::string& line : ReadLines(program_.file("Kestrix.log"))) {
      size_t p = line.find("] ");
      texts.push_back(p == std::string::npos ? line : line.substr(p + 2));
    }
    return texts;
  }

  // The order of these two matters: memInfo_ is initialised from program_, so program_ must be
  // declared first.
  ProgramDirOverride program_;
  std::string memInfo_ = program_.file("meminfo");
};

// The figures are kMemInfo's kB divided by 1024: 16777216 gives 16384 and 8388608 gives 8192.
// Available page files are CommitLimit less Committed_AS, 10485760 - 10384760 = 101000 kB, which
// truncates from 98.6 to 98 and is padded to four places.
const std::vector<std::string> kReportForHugeRequest = {
    "Failed to alloc 0x4000000000000000 bytes",
    "Memory status:",
    "Total physical memory:16384 MB\tAvailable physical memory:8192 MB",
    "Total   page    files:10240 MB\tAvailable    page   files:  98 MB",
};

TEST_F(OutOfMemory, FailingNewEndsTheProcessEvenInsideCatchAll) {
  // If the failure came out as an exception, the catch-all would swallow it and the child would
  // exit with 0. Only a process ended at the point of failure gives the expected status.
  EXPECT_EXIT(
      {
        volatile size_t n = kHugeRequest;
        try {
          char* p = new char[n];
          g_sink = p;
          delete[] p;
        } catch (...) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(kOutOfMemoryExitStatus), "");
  EXPECT_EQ(LoggedTexts(), kReportForHugeRequest);
}

TEST_F(OutOfMemory, FailingCheckedAllocAndAlignedNewTakeTheSamePath) {
  EXPECT_EXIT(
      {
        try {
          CheckedAlloc(kHugeRequest);
        } catch (...) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(kOutOfMemoryExitStatus), "");
  // Read before the next EXPECT_EXIT, whose child writes its own report to the same log.
  EXPECT_EQ(LoggedTexts(), kReportForHugeRequest);

  // An alignment of 64 is above what plain operator new promises, so new Wide[n] goes through the
  // aligned form. Its count of 2^62 / 64 asks for 2^62 bytes again.
  struct alignas(64) Wide {
    char c[64];
  };
  EXPECT_EXIT(
      {
        volatile size_t n = kHugeRequest / 64;
        try {
          Wide* w = new Wide[n];
          g_sink = w;
          delete[] w;
        } catch (...) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(kOutOfMemoryExitStatus), "");
}

TEST_F(OutOfMemory, OverflowingArrayCountTakesThePath) {
  EXPECT_EQ(CheckedArrayBytes(1000, 8), 8000u);
  // The largest product that still fits must come back as it is and not be taken for an overflow.
  EXPECT_EQ(CheckedArrayBytes(SIZE_MAX, 1), SIZE_MAX);
  EXPECT_EXIT(
      {
        try {
          CheckedArrayBytes(SIZE_MAX / 2, 4);
        } catch (...) {
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(kOutOfMemoryExitStatus), "");
  std::vector<std::string> texts = LoggedTexts();
  ASSERT_FALSE(texts.empty());
  // The true product does not fit in size_t, so the report names SIZE_MAX in its place.
  EXPECT_EQ(texts[0], "Failed to alloc 0xffffffffffffffff bytes");
  EXPECT_EQ(texts.size(), 4u);
}

TEST_F(OutOfMemory, UnreadableMemInfoGivesZeros) {
  const std::string missing = program_.file("no-such-meminfo");
  SetMemInfoPathForTesting(missing.c_str());
  EXPECT_EXIT(RaiseOutOfMemory(0x1234), ::testing::ExitedWithCode(kOutOfMemoryExitStatus), "");
  // An unreadable file adds one line to the report and turns the figures into zeros, but the
  // process still ends the same way. Small sizes are padded to eight hex digits, so 0x1234 appears
  // as 0x00001234.
  const std::vector<std::string> expected = {
      "Failed to alloc 0x00001234 bytes",
      "Failed to query memory status.",
      "Memory status:",
      "Total physical memory:   0 MB\tAvailable physical memory:   0 MB",
      "Total   page    files:   0 MB\tAvailable    page   files:   0 MB",
  };
  EXPECT_EQ(LoggedTexts(), expected);
}

// Turns the code it receives into an exit status the parent can see: 42 for the right one, 43 for
// another.
[[noreturn]] void ExitWithCodeSeen(uint32_t code) { std::_Exit(code == EXCEPTION_OUT_OF_MEMORY ? 42 : 43); }

TEST_F(OutOfMemory, InstalledHandlerGetsTheCodeAfterTheReport) {
  // The handler is installed inside the statement, so it is set in the child only.
  EXPECT_EXIT(
      {
        SetOutOfMemoryHandler(ExitWithCodeSeen);
        CheckedAlloc(kHugeRequest);
      },
      ::testing::ExitedWithCode(42), "");
  EXPECT_EQ(LoggedTexts(), kReportForHugeRequest);
}

// Counts its calls in a file (open and write, no allocation), then runs out of memory again, as
// a crash handler that needs memory on its road would.
char g_handlerMarks[4096];

void FailAgain(uint32_t) {
  // O_APPEND makes each call add one byte, so the length of the file is the number of calls.
  int fd = open(g_handlerMarks, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t ignored = write(fd, "x", 1);
    (void)ignored;
    close(fd);
  }
  CheckedAlloc(kHugeRequest);
}

TEST_F(OutOfMemory, FailingAgainWhileReportingStillReachesTheHandlerOnceThenExits) {
  const std::string marks = program_.file("handler-calls");
  // Filled in before the child starts, so that the handler finds the path ready and needs no
  // memory to build it.
  std::snprintf(g_handlerMarks, sizeof g_handlerMarks, "%s", marks.c_str());
  // The first failure is reported and runs the handler, whose own request fails and runs it a
  // second time. The failure inside that second run ends the process, which leaves two marks.
  EXPECT_EXIT(
      {
        SetOutOfMemoryHandler(FailAgain);
        CheckedAlloc(kHugeRequest);
      },
      ::testing::ExitedWithCode(kOutOfMemoryExitStatus), "");
  EXPECT_EQ(testsupport::ReadFileText(marks), "xx");                // the report's call and one more
  EXPECT_EQ(LoggedTexts(), kReportForHugeRequest);  // one report, not two
}

TEST_F(OutOfMemory, NothrowNewStillAnswersNull) {
  volatile size_t n = kHugeRequest;
  char* p = new (std::nothrow) char[n];
  g_sink = p;
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(LoggedTexts().empty());
}

TEST(MemoryStatus, FiguresFromMemInfo) {
  testsupport::TempDir dir;
  const std::string path = dir.file("meminfo");
  // One missing or unreadable figure makes the whole answer not ok, with zeros throughout. More
  // memory committed than the limit, 20 kB against 10, gives 0 available and not a wrapped
  // difference.
  struct Case {
    const char* what;
    const char* text;
    bool ok;
    uint64_t total, avail, pageTotal, pageAvail;  // kB
  } cases[] = {
      {"all present", kMemInfo, true, 16777216, 8388608, 10485760, 101000},
      {"overcommitted", "MemTotal: 100 kB\nMemAvailable: 50 kB\nCommitLimit: 10 kB\nCommitted_AS: 20 kB\n",
       true, 100, 50, 10, 0},
      {"no MemAvailable", "MemTotal: 100 kB\nCommitLimit: 10 kB\nCommitted_AS: 2 kB\n", false, 0, 0, 0, 0},
      {"garbage", "MemTotal: lots\n", false, 0, 0, 0, 0},
      {"empty", "", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileText(path, c.text);
    SetMemInfoPathForTesting(path.c_str());
    MemoryStatus s = QueryMemoryStatus();
    EXPECT_EQ(s.ok, c.ok);
    EXPECT_EQ(s.totalPhys, c.total * 1024);
    EXPECT_EQ(s.availPhys, c.avail * 1024);
    EXPECT_EQ(s.totalPageFile, c.pageTotal * 1024);
    EXPECT_EQ(s.availPageFile, c.pageAvail * 1024);
  }
  // With null the query goes back to the system's own meminfo. Its figures depend on the machine,
  // so only success and a total above zero are checked.
  SetMemInfoPathForTesting(nullptr);
  MemoryStatus real = QueryMemoryStatus();
  EXPECT_TRUE(real.ok);
  EXPECT_GT(real.totalPhys, 0u);
}

TEST(CheckedAlloc, ZeroByteBlocksAreUniqueAndFreeAnyWay) {
  // The four blocks are alive at the same time, so a repeated address would make insert fail.
  std::set<void*> seen;
  void* blocks[4];
  for (void*& b : blocks) {
    b = CheckedAlloc(0);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(seen.insert(b).second);
  }
  ::operator delete(blocks[0]);
  ::operator delete[](blocks[1]);
  std::free(blocks[2]);
  EXPECT_EQ(FreeMemory(blocks[3]), 0);

  // And the other way round: operator new blocks released by free and FreeMemory.
  // (Through a pointer, so the compiler does not object to the mix the program relies on.)
  void (*volatile release)(void*) = std::free;
  int* one = new int(5);
  char* many = new char[100];
  release(one);
  EXPECT_EQ(FreeMemory(many), 0);

  EXPECT_EQ(FreeMemory(nullptr), 0);
  ::operator delete(nullptr);
  ::operator delete[](nullptr);
}

TEST(CheckedAlloc, AlignedNewHonoursAlignment) {
  // 256 is above the default alignment of operator new, so both the single and the array form must
  // use the aligned operators.
  struct alignas(256) Page {
    char bytes[256];
  };
  Page* p = new Page;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
  delete p;
  Page* arr = new Page[3];
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arr) % 256, 0u);
  delete[] arr;
}

}  // namespace
