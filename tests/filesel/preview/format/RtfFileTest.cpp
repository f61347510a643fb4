// IsRtfFile: the start "{\rt" in any case, the last byte other than CR, LF and NUL a '}', judged
// by the first and last 512 bytes of files of any length.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filesel/preview/format/RtfFile.h"
#include "tests/filesel/preview/format/PreviewTestSupport.h"
#include "tests/support/TempDir.h"

using previewtest::Bytes;

namespace {

// Builds a file whose only '}' is at bracePos, with NULs from there to the end. Needs 7 <=
// bracePos < size, so that the start stays whole. With 600 bytes the final 512 are offsets 88 to
// 599: a brace at 88 is the first byte of that window, while one at 87 leaves a window of NULs
// alone.
std::vector<uint8_t> WithBraceAt(size_t size, size_t bracePos) {
  std::vector<uint8_t> b(size, 0);
  const std::string head = "{\\rtf1 ";
  std::copy(head.begin(), head.end(), b.begin());
  for (size_t i = head.size(); i < bracePos; ++i) b[i] = static_cast<uint8_t>('a' + i % 26);
  b[bracePos] = '}';
  return b;
}

TEST(IsRtfFile, JudgesStartAndEnd) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool expected;
  };
  std::vector<uint8_t> garbage600 = Bytes("{\\rtf1 ");
  // Offsets 7 to 598 get bytes of many values, zeros included, and the '}' brings the length to
  // 600.
  for (size_t i = garbage600.size(); i < 599; ++i) garbage600.push_back(static_cast<uint8_t>(i * 7 % 256));
  garbage600.push_back('}');
  // The two inputs with explicit lengths hold NULs, which would otherwise end the string early.
  // The 16 also takes in the literal's own terminating NUL, so that file ends in two.
  const std::vector<Case> cases = {
      {"capitals, CR LF NUL after the brace", Bytes(std::string("{\\RTF1 text}\r\n\0", 16)), true},
      {"another last byte", Bytes("{\\rtf1 text}x"), false},
      {"brace then blanks count as other bytes", Bytes("{\\rtf1 text} "), false},
      {"four start characters only", Bytes("{\\rt"), false},
      {"four start characters and a brace", Bytes("{\\rt}"), true},
      {"wrong start", Bytes("{\\rxf1 text}"), false},
      {"only CR LF NUL after the start", Bytes(std::string("{\\rtf\r\n\0\0", 9)), false},
      {"600 bytes, garbage in the middle", garbage600, true},
      {"600 bytes, brace last of the final 512", WithBraceAt(600, 88), true},
      {"600 bytes, brace just before the final 512", WithBraceAt(600, 87), false},
      {"512 bytes, brace first after the start", WithBraceAt(512, 7), true},
      {"empty", {}, false},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    // One path serves all cases. WriteFile truncates, so a short case keeps no bytes of a longer
    // one before it.
    const std::string path = dir.file("probe.rtf");
    previewtest::WriteFile(path, c.bytes);
    EXPECT_EQ(IsRtfFile(path), c.expected) << c.what;
    // The prefix keeps these seeds apart from the RTF reader's, which go to the same corpus
    // folder.
    previewtest::SeedCorpus("rtf", std::string("isrtf_") + c.what, c.bytes);
  }
}

TEST(IsRtfFile, RefusesWhatCannotBeRead) {
  testsupport::TempDir dir;
  previewtest::WriteFile(dir.file("real.rtf"), Bytes("{\\rtf1 x}"));
  // The link below points to this accepted file, so its refusal must come from the link and not
  // from the content.
  ASSERT_TRUE(IsRtfFile(dir.file("real.rtf")));
  EXPECT_FALSE(IsRtfFile(dir.file("missing.rtf")));
  EXPECT_FALSE(IsRtfFile(dir.path()));  // a folder
  // A symlink planted at the temporary name is not followed.
  ASSERT_EQ(symlink(dir.file("real.rtf").c_str(), dir.file("link.rtf").c_str()), 0);
  EXPECT_FALSE(IsRtfFile(dir.file("link.rtf")));
  // A FIFO is refused without waiting for a writer.
  ASSERT_EQ(mkfifo(dir.file("fifo.rtf").c_str(), 0600), 0);
  EXPECT_FALSE(IsRtfFile(dir.file("fifo.rtf")));
}

// The length is 64-bit: 4 GiB + 3 bytes is not taken for 3 bytes.
TEST(IsRtfFile, SparseFileBeyondFourGiB) {
  testsupport::TempDir dir;
  // The low 32 bits of this length are 3, fewer bytes than the start itself needs.
  const uint64_t length = (uint64_t{1} << 32) + 3;
  for (const char last : {'}', 'x'}) {
    const std::string path = dir.file(std::string("big") + last + ".rtf");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "{\\rtf1", 6, 0), 6);
    // Growing the file this way leaves a hole that reads as NULs, so 4 GiB need not be written.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0);
    ASSERT_EQ(pwrite(fd, &last, 1, static_cast<off_t>(length - 1)), 1);
    close(fd);
    // The 'x' file differs only in its final byte, which shows that the byte at the true end is
    // the one judged.
    EXPECT_EQ(IsRtfFile(path), last == '}') << last;
  }
}

}  // namespace
