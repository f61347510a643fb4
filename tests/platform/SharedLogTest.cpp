// The shared log, read live through /dev/shm like another process would.

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/SharedLog.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFileText;
using testsupport::TempDir;

class SharedLogTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running at the same time apart, and the counter does so for
  // the tests within one. Shared memory names are visible to the whole system, so a repeated name
  // would mix their logs.
  SharedLogTest() {
    static int counter = 0;
    std::string suffix = std::to_string(getpid()) + "_" + std::to_string(counter++);
    mapping = "SelvoTestLog_" + suffix;
    mutex = "SelvoTestLogMutex_" + suffix;
  }
  // Cleans up after tests that plant an object themselves or stop early. Unlinking a name that is
  // already gone just returns an error, which is ignored.
  ~SharedLogTest() override {
    shm_unlink(("/" + mapping).c_str());
    shm_unlink(("/" + mutex).c_str());
  }
  std::string ShmPath() const { return "/dev/shm/" + mapping; }
  // The first bytes of the mapping, read from outside.
  std::string Live(size_t n) const {
    std::string bytes = ReadFileText(ShmPath());
    return bytes.substr(0, n);
  }
  // Puts the count together from its low byte up. The casts to uint8_t stop a byte of 0x80 or more
  // from being sign-extended over the others. A mapping shorter than four bytes gives 0xFFFFFFFF,
  // which no test expects as a count.
  uint32_t LiveCount() const {
    std::string b = Live(4);
    if (b.size() < 4) return 0xFFFFFFFF;
    return static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 | static_cast<uint8_t>(b[2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24;
  }
  // Empties the file if it exists; the caller closes the descriptor.
  int OpenFile(const TempDir& dir) { return open(dir.file("out.log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600); }

  std::string mapping, mutex;
};

// The size includes the four count bytes, and the count covers the text alone: 5 + 6 = 11, so the
// text is read from offset 4 to 15.
TEST_F(SharedLogTest, CreatorMakesAPrivateTwoMebibyteBufferWithTheCountFirst) {
  CFileMappingLog log(1, true, mapping.c_str(), mutex.c_str());
  ASSERT_TRUE(log.HasView());
  EXPECT_TRUE(log.IsCreator());
  struct stat st;
  ASSERT_EQ(stat(ShmPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x200000);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(log.Write("hello", 5), 1);
  ASSERT_EQ(log.Write(" world", 6), 1);
  EXPECT_EQ(LiveCount(), 11u);
  EXPECT_EQ(Live(15).substr(4), "hello world");
}

// A successful flush sets the count back to 0, so the next one writes just the newer text; "one"
// appearing once in the file shows that. A failed flush leaves the count at 4, and the same text
// goes out on the next try.
TEST_F(SharedLogTest, FlushMovesTheTextIntoTheFile) {
  TempDir dir;
  int fd = OpenFile(dir);
  CFileMappingLog log(1, true, mapping.c_str(), mutex.c_str());
  log.Write("one\n", 4);
  EXPECT_EQ(log.FlushToFile(fd), 1);
  EXPECT_EQ(LiveCount(), 0u);
  log.Write("two\n", 4);
  EXPECT_EQ(log.FlushToFile(-1), 0);  // no file: the text waits
  EXPECT_EQ(LiveCount(), 4u);
  EXPECT_EQ(log.FlushToFile(fd), 1);
  EXPECT_EQ(ReadFileText(dir.file("out.log")), "one\ntwo\n");
  close(fd);
}

// The inner block ends the log's life before the names are looked up. The mutex is a shared memory
// object too, so it has a name of its own to remove.
TEST_F(SharedLogTest, CreatorUnlinksBothNamesAtTheEnd) {
  { CFileMappingLog log(1, true, mapping.c_str(), mutex.c_str()); }
  EXPECT_FALSE(testsupport::FileExists(ShmPath()));
  EXPECT_FALSE(testsupport::FileExists("/dev/shm/" + mutex));
}

TEST_F(SharedLogTest, WriterAttachKeepsUnflushedText) {
  CFileMappingLog launcher(1, true, mapping.c_str(), mutex.c_str());
  launcher.Write("abc", 3);
  {
    // The inner block destroys this writer before the second launcher attaches. The count goes
    // from 3 to 5 across that, so neither attaching nor leaving clears the text.
    CFileMappingLog writer(0, false, mapping.c_str(), mutex.c_str());
    ASSERT_TRUE(writer.HasView());
    EXPECT_FALSE(writer.IsCreator());
    EXPECT_EQ(LiveCount(), 3u);
    EXPECT_EQ(writer.Write("de", 2), 1);
  }
  // A second launcher (not holding LoaderMutex) attaches the same way.
  CFileMappingLog second(1, false, mapping.c_str(), mutex.c_str());
  EXPECT_TRUE(second.HasView());
  EXPECT_FALSE(second.IsCreator());
  EXPECT_EQ(LiveCount(), 5u);
  EXPECT_EQ(Live(9).substr(4), "abcde");
  EXPECT_TRUE(testsupport::FileExists(ShmPath())) << "a writer's end must not unlink";
}

// With both arguments off, the log attaches to an existing object but makes none, and Write
// without a view returns 0.
TEST_F(SharedLogTest, WriterWithoutALauncherHasNothing) {
  CFileMappingLog writer(0, false, mapping.c_str(), mutex.c_str());
  EXPECT_FALSE(writer.HasView());
  EXPECT_EQ(writer.Write("x", 1), 0);
  EXPECT_FALSE(testsupport::FileExists(ShmPath()));
}

TEST_F(SharedLogTest, StaleOrPlantedObjectsAreReplacedAndNeverRead) {
  // Planted: readable by everyone and full of text with a believable count.
  int fd = shm_open(("/" + mapping).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Sets the mode whatever the umask is; under a strict one shm_open would make the object 0600
  // and it would pass for a private one.
  fchmod(fd, 0644);
  ASSERT_EQ(ftruncate(fd, 0x200000), 0);
  // The count 7 is the true length of "PLANTED", so the count alone gives no reason to refuse it.
  // 4 + 7 = 11 bytes are written, without the literal's terminator.
  const char planted[] = "\x07\x00\x00\x00PLANTED";
  ASSERT_EQ(pwrite(fd, planted, 11, 0), 11);
  close(fd);
  {
    // Not holding LoaderMutex: an object that is not ours alone is not attached to.
    CFileMappingLog careful(1, false, mapping.c_str(), mutex.c_str());
    EXPECT_FALSE(careful.HasView());
  }
  TempDir dir;
  int out = OpenFile(dir);
  // Now as the creator: the object must be replaced, not merely emptied or given a new mode. The
  // flush then brings out "mine" and none of the planted text.
  CFileMappingLog log(1, true, mapping.c_str(), mutex.c_str());
  ASSERT_TRUE(log.HasView());
  struct stat st;
  ASSERT_EQ(stat(ShmPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LiveCount(), 0u);
  log.Write("mine", 4);
  log.FlushToFile(out);
  EXPECT_EQ(ReadFileText(dir.file("out.log")), "mine");
  close(out);
}

TEST_F(SharedLogTest, WriterKilledHoldingTheMutexDoesNotStopTheFlush) {
  TempDir dir;
  int out = OpenFile(dir);
  CFileMappingLog log(1, true, mapping.c_str(), mutex.c_str());
  log.Write("before ", 7);
  // The child sends a byte through this pipe once it holds the mutex; otherwise the parent's Write
  // could come first and succeed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves by _exit or by the kill, so the destructor of its inherited copy of log does
  // not run; as a creator's, that would unlink both names under the parent.
  if (pid == 0) {
    CFileMappingLog writer(0, false, mapping.c_str(), mutex.c_str());
    writer.LockForTesting();
    char b = 1;
    if (write(ready[1], &b, 1) != 1) _exit(3);
    // Keeps the mutex held until the kill, so it is never released in the normal way.
    pause();
    _exit(0);
  }
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  // While the holder lives, the mutex is not obtained (within the bound) and the text waits.
  EXPECT_EQ(log.Write("lost? ", 6), 0);
  EXPECT_EQ(LiveCount(), 7u);
  kill(pid, SIGKILL);
  // Returns once the child is dead, so the next Write surely meets a mutex whose holder is gone,
  // and must take it over.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(log.Write("after", 5), 1);
  EXPECT_EQ(log.FlushToFile(out), 1);
  EXPECT_EQ(ReadFileText(dir.file("out.log")), "before after");
  close(out);
  close(ready[0]);
  close(ready[1]);
}

// The buffer is a four-byte count followed by text, so three bytes are too few to attach to and
// the text can take kSharedLogSize - 4 bytes. Exactly that many fit; one more is refused, whether
// the buffer is full or empty.
TEST(SharedLogBuffer, LimitsOfTheLayout) {
  std::vector<uint8_t> memory(kSharedLogSize, 0);
  CSharedLogBuffer buffer;
  EXPECT_EQ(buffer.Attach(memory.data(), 3), 0);
  EXPECT_EQ(buffer.Attach(nullptr, kSharedLogSize), 0);
  ASSERT_EQ(buffer.Attach(memory.data(), kSharedLogSize), 1);
  EXPECT_EQ(buffer.Append("x", 0), 0);
  EXPECT_EQ(buffer.Append(nullptr, 1), 0);

  std::vector<uint8_t> text(kSharedLogSize - 4, 'a');
  EXPECT_EQ(buffer.Append(text.data(), static_cast<uint32_t>(text.size())), 1);
  EXPECT_EQ(buffer.Used(), kSharedLogSize - 4);
  EXPECT_EQ(buffer.Append("b", 1), 0);
  buffer.Reset();
  EXPECT_EQ(buffer.Append(text.data(), static_cast<uint32_t>(text.size() + 1)), 0);
  // A huge length must not wrap the sum around.
  buffer.Append("abc", 3);
  // In 32 bits 3 + 0xFFFFFFFF is 2, which would seem to fit. The refusal has to come before any
  // copying, as text is far shorter than the length given.
  EXPECT_EQ(buffer.Append(text.data(), 0xFFFFFFFFu), 0);
  EXPECT_EQ(buffer.Used(), 3u);

  // Attaching keeps whatever count is there.
  CSharedLogBuffer again;
  again.Attach(memory.data(), kSharedLogSize);
  EXPECT_EQ(again.Used(), 3u);
}

TEST(SharedLogBuffer, CorruptCountsAreRefusedBeforeReading) {
  TempDir dir;
  std::vector<uint8_t> memory(64, 'z');
  CSharedLogBuffer buffer;
  // Attach looks at the size, not at the count: these bytes give a count of 0x7A7A7A7A, and it
  // still succeeds.
  ASSERT_EQ(buffer.Attach(memory.data(), 64), 1);
  int fd = open(dir.file("f").c_str(), O_RDWR | O_CREAT, 0600);
  // Of 64 bytes, 60 are text. 61 is the first count too large, and 64 would pass if the count's
  // own four bytes were forgotten.
  struct Row {
    uint32_t count;
    int result;
    size_t written;
  } rows[] = {{60, 1, 60}, {61, 0, 0}, {64, 0, 0}, {0xFFFFFFFF, 0, 0}};
  for (const Row& row : rows) {
    ASSERT_EQ(ftruncate(fd, 0), 0);
    // ftruncate does not move the file position, so without this a later write would start beyond
    // the end and leave a gap.
    lseek(fd, 0, SEEK_SET);
    memory[0] = static_cast<uint8_t>(row.count);
    memory[1] = static_cast<uint8_t>(row.count >> 8);
    memory[2] = static_cast<uint8_t>(row.count >> 16);
    memory[3] = static_cast<uint8_t>(row.count >> 24);
    EXPECT_EQ(buffer.WriteToFile(fd), row.result) << row.count;
    EXPECT_EQ(ReadFileText(dir.file("f")).size(), row.written) << row.count;
    // For 60 the refusal means the buffer is full, which also shows that WriteToFile leaves the
    // count alone; a count set back to 0 would let the byte in.
    EXPECT_EQ(buffer.Append("q", 1), 0) << "no append behind a corrupt count " << row.count;
  }
  close(fd);
}

}  // namespace
