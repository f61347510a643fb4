// The EXIF reader over segments held in exactly-sized buffers, so that any read past the
// segment is an AddressSanitizer report.
#include "raw/ExifReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/CarveImage.h"

using testsupport::BuildExifTiff;
using testsupport::BuildIfd;
using testsupport::ByteBuilder;
using testsupport::IfdEntry;

namespace {

// Feeds hand-built TIFF bytes to the EXIF reader and checks the result, the error text and the
// fields it filled. ReadSegment puts the "Exif" header in front, runs a fresh reader and returns
// all three as one Read. Offsets in the test data count from the byte-order mark, not from "Exif",
// so a directory placed right after Header's bytes is at 8. An entry takes 12 bytes, and a
// directory adds a 2-byte count before its entries and a 4-byte link after them.
struct Read {
  int result;
  std::string error;
  ExifInfo info;
};

// "Exif" 00 00 then the TIFF bytes, in a heap block of exactly that size.
Read ReadSegment(const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  // A vector may own spare capacity behind its last byte, where a stray read could go unnoticed;
  // this block has none.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[segment.size()]);
  std::copy(segment.begin(), segment.end(), exact.get());
  // The braces zero the info, so a field the reader never fills compares equal to "".
  Read r{};
  CExifReader reader;
  reader.SetCurrentExifInfo(&r.info);
  r.result = reader.ReadExifBlock(exact.get(), segment.size());
  r.error = reader.GetLastError();
  return r;
}

// Writes 8 bytes, so the default firstIfd of 8 points at whatever is appended next. Another value
// makes the link wrong without moving any data.
ByteBuilder Header(bool big, uint32_t firstIfd = 8) {
  ByteBuilder b(big);
  b.Text(big ? "MM" : "II").U16(42).U32(firstIfd);
  return b;
}

TEST(ExifReader, ReadsBothByteOrdersWithTheDateInTheSubDirectory) {
  for (bool big : {true, false}) {
    const Read r = ReadSegment(BuildExifTiff(big, "Canon", "Canon EOS 5D", "2021:06:15 10:20:30"));
    EXPECT_EQ(r.result, 1) << r.error;
    EXPECT_STREQ(r.info.make, "Canon");
    EXPECT_STREQ(r.info.model, "Canon EOS 5D");
    EXPECT_STREQ(r.info.dateTaken, "2021:06:15 10:20:30");
  }
}

TEST(ExifReader, RefusesBadHeaders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tiff;
    const char* error;
  };
  // Takes the builder by value and adds an empty directory and 32 zeros, 46 bytes in all. Offset
  // 20 is thus inside the segment, and its refusal cannot come from the segment's end.
  auto withIfd = [](ByteBuilder b) {
    b.Raw(BuildIfd(false, {}));
    b.Zeros(32);
    return b.Bytes();
  };
  ByteBuilder badOrder(false);
  // Written by hand because Header can only produce "II" or "MM".
  badOrder.Text("IM").U16(42).U32(8);
  ByteBuilder bad42 = Header(false);
  bad42.Put16At(2, 43);
  std::vector<Case> cases = {
      {"byte order", withIfd(badOrder), "Invalid Exif alignment marker."},
      {"magic", withIfd(bad42), "Invalid Exif start (1)"},
      {"first IFD at 20", withIfd(Header(false, 20)), "Suspicious offset of first IFD value"},
      {"first IFD at 7", withIfd(Header(false, 7)), "Suspicious offset of first IFD value"},
  };
  for (const Case& c : cases) {
    const Read r = ReadSegment(c.tiff);
    EXPECT_EQ(r.result, 0) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
  // Only the fourth letter differs, in case.
  std::vector<uint8_t> notExif = {'E', 'x', 'i', 'F', 0, 0, 'I', 'I', 42, 0};
  CExifReader reader;
  EXPECT_EQ(reader.ReadExifBlock(notExif.data(), notExif.size()), 0);
  EXPECT_EQ(reader.GetLastError(), "Incorrect Exif header");
  EXPECT_EQ(reader.ReadExifBlock(notExif.data(), 3), 0);
}

// Hostile directories: each either fails with its text or reads only what lies inside.
TEST(ExifReader, HostileDirectoriesReadNothingOutsideTheSegment) {
  struct Case {
    const char* what;
    std::vector<uint8_t> tiff;
    int result;
    // Compared only when result is 0; a successful row's text is not checked.
    const char* error;
    // Checked after failures too: a bad link fails the read, yet the model found before it must
    // still be there.
    const char* model;
    const char* make;
  };
  std::vector<Case> cases;
  {
    ByteBuilder b = Header(true);
    // The segment is 600 bytes, but 100 entries would need 1200.
    b.U16(100).Zeros(600 - 10);
    cases.push_back({"100 entries in 600 bytes", b.Bytes(), 0, "Illegally sized directory", "", ""});
  }
  {
    // Offset + byte count wraps 2^32 on 32 bits: 0xFFFFFF00 + 0x200.
    ByteBuilder b = Header(false);
    b.Raw(BuildIfd(false, {{0x0110, 2, 0x200, 0xFFFFFF00u}}));
    cases.push_back({"offset + count wraps", b.Bytes(), 0, "Illegal pointer offset value in EXIF.", "", ""});
  }
  {
    // The directory's count is the segment's last byte: the count cannot be read.
    ByteBuilder b = Header(false);
    b.Raw(BuildIfd(false, {{0x8769, 4, 1, 0}}));
    // Patches the entry's value field: 8 bytes of header, 2 of count, then 8 of tag, format and
    // count. The segment is 26 bytes, so the link becomes 25. The outer read still returns 1,
    // unlike a link that lies wholly past the segment.
    b.Put32At(8 + 2 + 8, static_cast<uint32_t>(b.Size()) - 1);
    cases.push_back({"sub-directory at the segment's end", b.Bytes(), 1, "Illegally sized directory", "", ""});
  }
  {
    // The next link would lie past the segment: read as none.
    ByteBuilder b = Header(false);
    // Two bytes fit in the entry itself. Little-endian 0x4142 is stored as 42 41, hence "BA", with
    // no NUL after it.
    auto ifd = BuildIfd(false, {{0x010F, 2, 2, 0x4142}});
    ifd.resize(ifd.size() - 4);
    b.Raw(ifd);
    cases.push_back({"2-byte make, link cut off", b.Bytes(), 1, "", "", "BA"});
  }
  {
    ByteBuilder b = Header(false);
    // 26 is 8 + 2 + 12 + 4, the first byte after the directory. The text ends with the segment, so
    // a search for its NUL must stop there.
    b.Raw(BuildIfd(false, {{0x0110, 2, 40, 26}}));
    b.Text(std::string(40, 'M'));
    cases.push_back({"40-byte model without NUL", b.Bytes(), 1, "", "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", ""});
  }
  {
    ByteBuilder b = Header(false);
    // The bytes are 53 4B 59 00, "SKY". The link of 8 leads back to this same directory, and the
    // read must still end with success.
    b.Raw(BuildIfd(false, {{0x0110, 2, 4, 0x00594B53}}, 8));
    cases.push_back({"self link", b.Bytes(), 1, "", "SKY", ""});
  }
  {
    ByteBuilder b = Header(false);
    b.Raw(BuildIfd(false, {{0x8769, 4, 1, 4000}}));
    cases.push_back({"sub-directory past the segment", b.Bytes(), 0, "Illegal subdirectory link", "", ""});
  }
  {
    ByteBuilder b = Header(false);
    b.Raw(BuildIfd(false, {{0x0110, 2, 4, 0x00594B53}}, 4000));
    cases.push_back({"link past the segment", b.Bytes(), 0, "Illegal subdirectory link", "SKY", ""});
  }
  {
    ByteBuilder b = Header(false);
    b.Raw(BuildIfd(false, {{0x0110, 13, 1, 0}}));
    cases.push_back({"format 13", b.Bytes(), 0, "Illegal format code in EXIF dir", "", ""});
  }
  for (const Case& c : cases) {
    const Read r = ReadSegment(c.tiff);
    EXPECT_EQ(r.result, c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(r.error, c.error) << c.what;
    }
    EXPECT_STREQ(r.info.model, c.model) << c.what;
    EXPECT_STREQ(r.info.make, c.make) << c.what;
  }
}

TEST(ExifReader, NestingStopsSixteenLevelsDown) {
  // A chain of directories, each an EXIF sub-directory of the one before; every one names the
  // model after its own depth.
  for (int levels : {16, 17}) {
    ByteBuilder b = Header(false);
    for (int d = 0; d < levels; ++d) {
      const uint32_t here = static_cast<uint32_t>(b.Size());
      // Two 12-byte entries make each directory 30 bytes, so the first at 8 is followed by one at
      // 38. The number of entries must stay at two for this to hold.
      const uint32_t next = here + 2 + 24 + 4;
      // Three digits with the lowest first: depth 15 gives 0x00303135, stored as 35 31 30 00,
      // which reads "510".
      const uint32_t model = 0x00303030u + static_cast<uint32_t>(d % 10) + ((static_cast<uint32_t>(d / 10)) << 8);
      std::vector<IfdEntry> e = {{0x0110, 2, 4, model}};
      // The link must come after the model entry. Each deeper directory then overwrites the model,
      // and what remains names the deepest one walked; in the other order the outer names would be
      // written last.
      if (d + 1 < levels) e.push_back({0x8769, 4, 1, next});
      else e.push_back({0x9999, 4, 1, 0});
      b.Raw(BuildIfd(false, e));
    }
    const Read r = ReadSegment(b.Bytes());
    EXPECT_EQ(r.result, 1);
    // Depth 15 is the deepest walked, whatever lies below it.
    EXPECT_STREQ(r.info.model, "510") << levels;
  }
}

}  // namespace
