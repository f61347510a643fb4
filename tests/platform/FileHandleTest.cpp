/*
 * Runs CFileHandle against real files and checks both what its calls return and which bytes end up
 * on disk. Helpers outside the class prepare the contents and read them back. A test that writes
 * through a handle closes it, or lets its destructor run, before it reads the file. Apart from the
 * full-device test, each path lies in a TempDir of the test's own.
 */
#include "platform/FileHandle.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

TEST(FileHandleOpen, ModesOnMissingAndExistingFiles) {
  TempDir dir;
  struct Case {
    int mode;
    bool opensMissing;    // a missing file is created
    bool keepsContents;   // an existing file keeps its bytes
  };
  // Modes 0 to 2 need an existing file, while 3 and 4 create one; of the five, 3 alone empties a
  // file that was already there.
  const Case cases[] = {
      {0, false, true}, {1, false, true}, {2, false, true}, {3, true, false}, {4, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string name = "f";  // not "f" + ...: GCC 12 -O2 reports a false -Wrestrict there
    name += std::to_string(c.mode);
    const std::string path = dir.file(name);
    CFileHandle f;
    EXPECT_EQ(f.Open(path.c_str(), c.mode), c.opensMissing);
    EXPECT_EQ(f.IsOpen(), c.opensMissing);
    // Modes 3 and 4 have just created the file and still hold it, so it is released before the
    // helper rewrites it.
    f.Close();
    WriteFileText(path, "abc");
    ASSERT_TRUE(f.Open(path.c_str(), c.mode));
    uint64_t size = 99;
    ASSERT_TRUE(f.GetSize(&size));
    EXPECT_EQ(size, c.keepsContents ? 3u : 0u);
  }
}

TEST(FileHandleOpen, BadModeClosesTheOpenFile) {
  TempDir dir;
  const std::string path = dir.file("a");
  WriteFileText(path, "x");
  CFileHandle f(path.c_str(), 0);
  ASSERT_TRUE(f.IsOpen());
  // The path is valid and only the mode is out of range, yet the file opened in mode 0 is given up
  // too.
  EXPECT_FALSE(f.Open(path.c_str(), 5));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.Open(path.c_str(), -1));
  EXPECT_FALSE(f.Open(nullptr, 0));
}

TEST(FileHandleOpen, ClosedHandleReportsFailureEverywhere) {
  CFileHandle f;
  char buf[4] = {'q', 'q', 'q', 'q'};
  uint64_t size = 7;
  EXPECT_EQ(f.Tell(), ~uint64_t{0});
  EXPECT_EQ(f.Read(buf, 4), 0);
  EXPECT_FALSE(f.Write(buf, 4));
  EXPECT_FALSE(f.Flush());
  EXPECT_FALSE(f.GetSize(&size));
  EXPECT_EQ(size, 7u);
  EXPECT_FALSE(f.Seek(0));
  EXPECT_EQ(f.ReadLine(buf, 4), 0u);
  EXPECT_EQ(buf[0], 'q');
  EXPECT_FALSE(f.WriteLine("x", 1));
  f.SeekToBegin();
  f.SeekToEnd();
}

TEST(FileHandleIo, SeekTellReadWrite) {
  TempDir dir;
  const std::string path = dir.file("rw");
  CFileHandle f(path.c_str(), 3);
  ASSERT_TRUE(f.IsOpen());
  ASSERT_TRUE(f.Write("hello world", 11));
  EXPECT_EQ(f.Tell(), 11u);
  ASSERT_TRUE(f.Seek(6));
  char buf[16] = {};
  // Offset 6 of 11 leaves 5 bytes, so asking for 16 gives a short count, not a failure. The zeroed
  // buffer supplies the terminator for the string comparison.
  EXPECT_EQ(f.Read(buf, 16), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(f.Read(buf, 16), 0);  // end of the file
  f.SeekToBegin();
  EXPECT_EQ(f.Tell(), 0u);
  f.SeekToEnd();
  EXPECT_EQ(f.Tell(), 11u);
  EXPECT_TRUE(f.Write("!", 1));
  EXPECT_TRUE(f.Flush());
  uint64_t size = 0;
  EXPECT_TRUE(f.GetSize(&size));
  EXPECT_EQ(size, 12u);
  EXPECT_FALSE(f.GetSize(nullptr));
  // As a signed 64-bit offset this value would be -1.
  EXPECT_FALSE(f.Seek(~uint64_t{0}));
  EXPECT_EQ(f.Read(buf, 0), 0);
  EXPECT_EQ(f.Read(buf, -5), 0);
  EXPECT_FALSE(f.Write(buf, -1));
  f.Close();
  EXPECT_EQ(ReadFileText(path), "hello world!");
}

TEST(FileHandleIo, WriteToFullDeviceFails) {
  // On Linux this device opens normally but fails writes with ENOSPC, as a full disk would.
  CFileHandle f("/dev/full", 1);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_FALSE(f.Write("abc", 3));
  EXPECT_FALSE(f.WriteLine("abc", 3));
}

TEST(FileHandleIo, AttachAdoptsAndClosesADescriptor) {
  TempDir dir;
  const std::string path = dir.file("adopted");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  {
    CFileHandle f;
    // A refused descriptor leaves the handle usable for the next Attach.
    EXPECT_FALSE(f.Attach(-1));
    ASSERT_TRUE(f.Attach(fd));
    EXPECT_EQ(f.GetDescriptor(), fd);
    EXPECT_TRUE(f.Write("data", 4));
  }
  // The destructor closed the adopted descriptor.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(ReadFileText(path), "data");

  CFileHandle g(path.c_str(), 0);
  // Detach hands ownership to the caller: the handle reports closed while the descriptor stays
  // valid, so the test closes it itself.
  int own = g.Detach();
  EXPECT_FALSE(g.IsOpen());
  EXPECT_GE(::fcntl(own, F_GETFD), 0);
  ::close(own);
}

TEST(FileHandleLines, ReadLineSplitsAndTerminates) {
  TempDir dir;
  const std::string path = dir.file("lines");
  WriteFileText(path, "ab\ncd");
  CFileHandle f(path.c_str(), 0);
  char buf[270];
  std::memset(buf, 'z', sizeof buf);
  // The count includes the line break but not the terminator: 3 for "ab\n", then 2 for the last
  // line, which has no break.
  EXPECT_EQ(f.ReadLine(buf, 270), 3u);
  EXPECT_EQ(std::string(buf, 4), std::string("ab\n\0", 4));
  EXPECT_EQ(f.ReadLine(buf, 270), 2u);
  EXPECT_EQ(std::string(buf, 3), std::string("cd\0", 3));
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(f.ReadLine(buf, 270), 0u);
  EXPECT_EQ(buf[0], 'z');  // untouched at the end of the file
}

TEST(FileHandleLines, LongLineNeverWritesPastTheBuffer) {
  TempDir dir;
  const std::string path = dir.file("long");
  const std::string line = "0123456789abcdefghi\n";  // 20 bytes
  WriteFileText(path, line);
  CFileHandle f(path.c_str(), 0);
  char area[9];
  std::memset(area, '#', sizeof area);
  // The size includes the terminator, so 8 allows 7 bytes. The rest of the line is not dropped:
  // the next call returns the other 20 - 7 = 13.
  EXPECT_EQ(f.ReadLine(area, 8), 7u);
  EXPECT_EQ(std::string(area, 7), line.substr(0, 7));
  EXPECT_EQ(area[7], '\0');
  EXPECT_EQ(area[8], '#');  // the byte after the 8-byte buffer
  char rest[64];
  EXPECT_EQ(f.ReadLine(rest, sizeof rest), 13u);
  EXPECT_EQ(std::string(rest), line.substr(7));

  // Lengths that leave no room for a byte read nothing.
  CFileHandle g(path.c_str(), 0);
  char one = '#';
  EXPECT_EQ(g.ReadLine(&one, 1), 0u);
  EXPECT_EQ(one, '#');
  EXPECT_EQ(g.ReadLine(&one, 0), 0u);
  EXPECT_EQ(g.Tell(), 0u);
}

TEST(FileHandleLines, WriteLineAddsCrLfUnlessPresent) {
  TempDir dir;
  const std::string path = dir.file("out");
  CFileHandle f(path.c_str(), 3);
  EXPECT_TRUE(f.WriteLine("x", 1));
  EXPECT_TRUE(f.WriteLine("ab\r\n", 4));
  // An empty line succeeds but writes nothing. A lone "\n" does not count as CR LF and gets the
  // pair appended, so the output ends in "\n\r\n".
  EXPECT_TRUE(f.WriteLine("", 0));
  EXPECT_TRUE(f.WriteLine("\n", 1));
  f.Close();
  EXPECT_EQ(ReadFileText(path), "x\r\nab\r\n\n\r\n");
}

}  // namespace
