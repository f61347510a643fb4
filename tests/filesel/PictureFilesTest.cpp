// Which names are pictures, and the embedded-picture extractor for big JPEG files.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "filesel/model/MappedImageFile.h"
#include "filesel/model/PictureExtensions.h"
#include <filesystem>
#include "tests/support/TempDir.h"

namespace {

using namespace FileSelCtrl;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, the same answer as a file of no bytes.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Truncating drops what the last case left in the file. The stream closes when the function
// returns, so the bytes are written out before the extractor opens the path.
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void Put(std::vector<uint8_t>& b, size_t at, std::initializer_list<uint8_t> bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(PictureExtensions, NamesAreJudgedByTheLoweredTextAfterTheLastDot) {
  testsupport::TempDir dir;
  // The unnamed stream closes at the end of this statement, so Load reads a finished file. The
  // comment and the empty Ext stand between jpg and png: archive.tar.png passes only if the loader
  // goes on past both.
  std::ofstream(dir.file("FileType.xml"))
      << "<FileType><Document><Ext>txt</Ext></Document><Graphics><Ext>jpg</Ext><!-- comment -->"
         "<Ext/><Ext>png</Ext><Ext>TIF</Ext></Graphics></FileType>";
  CImageExtensionList list;
  list.Load(dir.file("FileType.xml"));
  // A tab ends the extension, so a.jpg followed by a tab still counts. Without a dot there is no
  // extension, so plain jpg gives 0, and "a." gives 0 although the file has an empty Ext.
  struct Case {
    const char* name;
    int picture;
  } cases[] = {
      {"photo.jpg", 1},      {"PHOTO.JPG", 1},     {"a.jpg\tmore text", 1}, {"archive.tar.png", 1},
      {"photo.jpg.txt", 0},  {"jpg", 0},           {"", 0},                 {"notes.txt", 0},
      {"scan.tif", 0},  // listed in capitals: never matches a lowered extension
      {"scan.TIF", 0},       {"a.", 0},            {"a.jpgx", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(list.IsImageFileName(c.name), c.picture) << c.name;
  EXPECT_EQ(list.IsImageFileName(nullptr), 0);
}

TEST(PictureExtensions, BrokenOrMissingFilesLeaveTheListAsItWas) {
  testsupport::TempDir dir;
  CImageExtensionList list;
  // A good list comes first: gif is what a failed load could lose, and png, which stands in two of
  // the broken texts, is what it could wrongly add.
  std::ofstream(dir.file("good.xml")) << "<FileType><Graphics><Ext>gif</Ext></Graphics></FileType>";
  list.Load(dir.file("good.xml"));
  const char* broken[] = {"<FileType><Graphics><Ext>png</Ext>", "<FileType><Audio><Ext>png</Ext></Audio></FileType>",
                          "not xml at all"};
  int n = 0;
  for (const char* text : broken) {
    const std::string path = dir.file("b" + std::to_string(n++) + ".xml");
    std::ofstream(path) << text;
    list.Load(path);
  }
  list.Load(dir.file("missing.xml"));
  EXPECT_EQ(list.IsImageFileName("a.gif"), 1);
  EXPECT_EQ(list.IsImageFileName("a.png"), 0);
}

// A file with the outer picture's start marker at 0, and an embedded picture.
std::vector<uint8_t> OuterWithEmbedded(size_t start, size_t endMarker, size_t size) {
  // The filler holds no FF, D8 or D9, so the markers put in below are the only ones a search can
  // meet.
  std::vector<uint8_t> b(size, 0x11);
  Put(b, 0, {0xFF, 0xD8, 0xFF, 0xE0});
  Put(b, start, {0xFF, 0xD8, 0xFF, 0xE1});
  Put(b, endMarker, {0xFF, 0xD9});
  return b;
}

TEST(EmbeddedJpeg, FindsThePictureAfterTheFilesOwnStart) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool found;
    uint64_t start, end;
  };
  std::vector<Case> cases;
  // The end is the end marker's place plus 4, so a marker at 3000 gives 3004: its own two bytes
  // and the two after them.
  cases.push_back({"embedded at 100, end marker at 3000", OuterWithEmbedded(100, 3000, 5000), true, 100, 3004});
  {
    // The end marker at 4000 is far enough away, so the missing second start alone makes this
    // fail.
    std::vector<uint8_t> b(5000, 0x11);
    Put(b, 0, {0xFF, 0xD8, 0xFF, 0xE0});
    Put(b, 4000, {0xFF, 0xD9});
    cases.push_back({"only the start marker at 0", b, false, 0, 0});
  }
  {
    auto b = OuterWithEmbedded(100, 4000, 5000);
    Put(b, 1500, {0xFF, 0xD9});  // within 2001 bytes of the start: part of its headers
    cases.push_back({"an end marker too close is passed over", b, true, 100, 4004});
  }
  {
    // The whole buffer is handed over, so the end marker lies inside the size given; it is the
    // function's own limit that has to stop the search before it.
    std::vector<uint8_t> b(EmbeddedJpegSearchLimit + 10000, 0x11);
    Put(b, 0, {0xFF, 0xD8, 0xFF});
    Put(b, 100, {0xFF, 0xD8, 0xFF});
    Put(b, EmbeddedJpegSearchLimit + 100, {0xFF, 0xD9});  // beyond the searched bytes
    cases.push_back({"no end within 256 KiB", b, false, 0, 0});
  }
  {
    // There is no marker at 0 here, yet the start at 4 counts: what is passed over is the place at
    // 0, not the first marker met.
    std::vector<uint8_t> b(EmbeddedJpegSearchLimit, 0x11);
    Put(b, 4, {0xFF, 0xD8, 0xFF});
    Put(b, EmbeddedJpegSearchLimit - 8, {0xFF, 0xD9});
    cases.push_back({"the longest picture that fits", b, true, 4, EmbeddedJpegSearchLimit - 4});
  }
  for (size_t n : {0u, 1u, 3u, 8u}) {
    std::vector<uint8_t> b(n, 0xFF);
    cases.push_back({"tiny file", b, false, 0, 0});
  }
  {
    // The second start is at 4 and the end marker at 6, sharing the FF between them.
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0x00, 0xFF, 0xD8, 0xFF, 0xD9, 0x00};
    cases.push_back({"nine bytes: a start, its end too close", b, false, 0, 0});
  }
  for (const Case& c : cases) {
    uint64_t s = 0, e = 0;
    EXPECT_EQ(FindEmbeddedJpeg(c.bytes.data(), c.bytes.size(), &s, &e), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(s, c.start) << c.what;
      EXPECT_EQ(e, c.end) << c.what;
    }
  }
}

TEST(EmbeddedJpeg, TheEmbeddedPictureReplacesTheFileOrNothingChanges) {
  testsupport::TempDir dir;
  const std::string src = dir.file("pic.tmp");
  const std::string work = dir.file("pic.tmp1");
  const auto big = OuterWithEmbedded(100, 3000, 20000);
  WriteAll(src, big);
  CMappedImageFile file;
  ASSERT_TRUE(file.ExtractEmbeddedJpeg(src, work));
  // Bytes 100 to 3003 remain, 2904 in all.
  EXPECT_EQ(ReadAll(src), std::vector<uint8_t>(big.begin() + 100, big.begin() + 3004));
  EXPECT_FALSE(std::filesystem::exists(work));

  // Failures leave the source as it was and no work file behind.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // A case that plants a work file has to come last: the file stays on disk, and a later case
    // without one would find it and fail the check that no work file exists.
    bool plantWork;
  } cases[] = {
      {"empty file", {}, false},
      {"one byte", {0xFF}, false},
      {"eight bytes", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xD8, 0xFF, 0xD9}, false},
      {"nothing embedded", std::vector<uint8_t>(4000, 0x22), false},
      {"the work name is taken", big, true},
  };
  for (const Case& c : cases) {
    WriteAll(src, c.bytes);
    if (c.plantWork) WriteAll(work, {1, 2, 3});
    EXPECT_FALSE(file.ExtractEmbeddedJpeg(src, work)) << c.what;
    EXPECT_EQ(ReadAll(src), c.bytes) << c.what;
    if (c.plantWork) {
      EXPECT_EQ(ReadAll(work), (std::vector<uint8_t>{1, 2, 3})) << "a file it did not make stays";
    } else {
      EXPECT_FALSE(std::filesystem::exists(work)) << c.what;
    }
  }
  EXPECT_FALSE(file.ExtractEmbeddedJpeg(dir.file("missing"), dir.file("missing1")));
}

}  // namespace
