// The Word/Excel test on compound files: files from gsf, files of our writer (4096-byte
// sectors, DIFAT sectors, long sibling chains), and one table of single-field corruptions.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filesel/preview/format/CompoundFile.h"
#include "filesel/preview/format/PreviewSource.h"
#include "tests/filesel/preview/format/PreviewTestSupport.h"
#include "tests/support/CompoundFileWriter.h"
#include "tests/support/TempDir.h"

using testsupport::CfbEntry;
using testsupport::CfbFile;
using testsupport::kCfbNoStream;
using testsupport::RootWithChain;
using testsupport::WriteCompoundFile;

namespace {

// Checks which byte images count as a Word or Excel compound file. Most tests build an image with
// WriteCompoundFile, some then patch single fields of it, and this helper asks for the verdict
// from memory; the tests on real files go through IsOfficeCompoundFile with a path instead. The
// patches rely on the offsets the writer reports, so an image must not change size between writing
// and patching. Several tests also pass their images to SeedCorpus under "cfb".
bool IsOffice(const std::vector<uint8_t>& bytes) {
  return IsOfficeCompoundSource(std::make_unique<MemoryPreviewSource>(&bytes));
}

TEST(CompoundFile, FilesFromGsf) {
  const std::string dir = PREVIEW_FIXTURE_DIR "/cfb/";
  struct Case {
    const char* file;
    bool expected;
  } const cases[] = {
      {"word.ole", true},        {"workbook.ole", true},   {"book.ole", true},
      {"upper_workbook.ole", true}, {"data_only.ole", false}, {"word_storage.ole", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOfficeCompoundFile(dir + c.file), c.expected) << c.file;
    previewtest::SeedCorpus("cfb", c.file, previewtest::ReadFile(dir + c.file));
  }
  std::unique_ptr<CompoundFile> storage;
  // Must stop the test on failure: both lookups answer false for a null file, so the Excel check
  // below would otherwise pass without a file behind it.
  ASSERT_TRUE(OpenCompoundFile(dir + "word.ole", &storage));
  EXPECT_TRUE(HasWordStream(storage.get()));
  EXPECT_FALSE(HasExcelStream(storage.get()));
  EXPECT_FALSE(HasWordStream(nullptr));
  EXPECT_FALSE(HasExcelStream(nullptr));
}

TEST(CompoundFile, OtherFilesAreNone) {
  testsupport::TempDir dir;
  const std::string rtf = PREVIEW_FIXTURE_DIR "/rtf/word_colour.rtf";
  EXPECT_FALSE(IsOfficeCompoundFile(rtf));
  // A DOCX is a ZIP archive.
  std::vector<uint8_t> docx = previewtest::Bytes("PK\x03\x04");
  // Padded to four 512-byte sectors, so that the refusal can't come from a file too short to hold
  // a compound file header.
  docx.resize(2048, 0);
  previewtest::WriteFile(dir.file("a.docx"), docx);
  EXPECT_FALSE(IsOfficeCompoundFile(dir.file("a.docx")));
  previewtest::WriteFile(dir.file("empty"), {});
  EXPECT_FALSE(IsOfficeCompoundFile(dir.file("empty")));
  // The first 511 bytes of a valid file.
  std::vector<uint8_t> cut = WriteCompoundFile(RootWithChain({u"WordDocument"})).bytes;
  // One byte less than the 512-byte header; the bytes that are left are still valid.
  cut.resize(511);
  previewtest::WriteFile(dir.file("cut"), cut);
  EXPECT_FALSE(IsOfficeCompoundFile(dir.file("cut")));
  EXPECT_FALSE(IsOfficeCompoundFile(dir.file("missing")));
  previewtest::SeedCorpus("cfb", "cut511", cut);
}

TEST(CompoundFile, OurWriterVersionsAndDifat) {
  struct Case {
    // Names the case in failure messages and in the corpus.
    const char* what;
    testsupport::CfbOptions options;
  } const cases[] = {
      {"version 3", {3, 0}},
      {"version 4, 4096-byte sectors", {4, 0}},
      {"version 3 with a DIFAT sector", {3, 110}},
      {"version 3 with DIFAT sectors", {3, 240}},
      {"version 4 with a DIFAT sector", {4, 110}},
  };
  for (const Case& c : cases) {
    const CfbFile f = WriteCompoundFile(RootWithChain({u"1Table", u"Data", u"WordDocument"}), c.options);
    // The header itself lists 109 FAT sectors, and only the rest need DIFAT sectors. With 512-byte
    // sectors each of those lists 127 more and keeps its last four bytes for the next link: 110
    // needs one, 240 leaves 131 and needs two. The assertion makes sure that the case really
    // reaches that path.
    if (c.options.minFatSectors > 109) {
      ASSERT_GT(f.difatSectors, 0u) << c.what;
    }
    EXPECT_TRUE(IsOffice(f.bytes)) << c.what;
    previewtest::SeedCorpus("cfb", c.what, f.bytes);
  }
}

// Names are compared in full, ASCII letters without case, and only streams count.
TEST(CompoundFile, NamesAndTypes) {
  struct Case {
    std::u16string name;
    // The directory entry's object type: 1 is a storage, 2 a stream.
    uint8_t type;
    bool expected;
  } const cases[] = {
      {u"WordDocument", 2, true}, {u"wORDdOCUMENT", 2, true}, {u"WordDocument", 1, false},
      {u"WordDocumen", 2, false}, {u"WordDocuments", 2, false}, {u"Workbook", 2, true},
      {u"Book", 2, true},         {u"B\u00F6ok", 2, false},    {u"Bo", 2, false},
  };
  // The names one letter short and one letter long catch a comparison that stops at the shorter
  // length.
  for (const Case& c : cases) {
    // "Data" comes first, so the walk has to pass a sibling that doesn't match before it reaches
    // the name under test.
    const CfbFile f = WriteCompoundFile(RootWithChain({u"Data", c.name}, c.type));
    EXPECT_EQ(IsOffice(f.bytes), c.expected) << std::string(c.name.begin(), c.name.end());
  }
}

// The answers are found through left and right links alike.
TEST(CompoundFile, WalksTheWholeSiblingTree) {
  // Entry 0 is the root. The links set below lead from M left to A, right to Z and left to
  // Workbook. That isn't the format's name order, which puts shorter names first and so Workbook
  // to the right of M: a search that trusts the order would miss it, and so would a walk along
  // right links alone.
  std::vector<CfbEntry> e = RootWithChain({u"M", u"A", u"Z", u"Workbook"});
  e[1].right = kCfbNoStream;
  e[1].left = 2;
  e[2].right = 3;
  e[3].right = kCfbNoStream;
  e[3].left = 4;
  EXPECT_TRUE(IsOffice(WriteCompoundFile(e).bytes));
}

TEST(CompoundFile, Corruptions) {
  // A valid file: root -> "Data" -> "WordDocument" by right-sibling links.
  const CfbFile valid = WriteCompoundFile(RootWithChain({u"Data", u"WordDocument"}));
  ASSERT_TRUE(IsOffice(valid.bytes));
  // Positions of the three directory entries. The cases add field offsets to them: 0x40 name
  // length, 0x42 type, 0x44 left sibling, 0x48 right sibling, 0x4C child.
  const size_t root = valid.EntryOffset(0), data = valid.EntryOffset(1), word = valid.EntryOffset(2);
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;  // written at offset
    // True where the damage lies off the way to "WordDocument". A left link of "Data" that points
    // at itself or past the directory still leaves the right link to the match, while a right link
    // bent back to entry 1 cuts the match off.
    bool expected;
  };
  // Both helpers write the low byte first, as the format does; 0xFEFF thus lands as FF FE, the
  // byte order mark the wrong way round.
  auto u16 = [](uint16_t v) { return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
  auto u32 = [](uint32_t v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                static_cast<uint8_t>(v >> 24)};
  };
  // The header takes the first 512 bytes and sector 0 follows it, so this count is also the first
  // sector number past the end.
  const uint32_t sectors = static_cast<uint32_t>(valid.bytes.size() / 512 - 1);
  // The name lengths are in bytes and include the terminator: "WordDocument" has 12 letters, so 12
  // * 2 + 2 = 26 is right. 24 leaves the terminator out, 25 is no whole number of UTF-16 units,
  // and 66 exceeds the 64-byte name field.
  const std::vector<Case> cases = {
      {"magic", 0x00, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0}, false},
      {"byte order", 0x1C, u16(0xFEFF), false},
      {"version 3 with sector shift 12", 0x1E, u16(12), false},
      {"sector shift 10", 0x1E, u16(10), false},
      {"mini sector shift 7", 0x20, u16(7), false},
      {"version 4 with sector shift 9", 0x1A, u16(4), false},
      {"FAT count beyond the file", 0x2C, u32(sectors + 1), false},
      {"FAT count 0", 0x2C, u32(0), false},
      {"DIFAT entry past the end", 0x4C, u32(sectors), false},
      {"FAT count needs a DIFAT sector past the end", 0x2C, u32(2), false},
      {"first directory sector past the end", 0x30, u32(sectors), false},
      {"directory chain ends at once", 0x30, u32(0xFFFFFFFE), false},
      {"FAT cycle in the directory chain", valid.FatEntryOffset(valid.firstDirectorySector),
       u32(valid.firstDirectorySector), false},
      {"directory chain into a free sector's link", valid.FatEntryOffset(valid.firstDirectorySector), u32(0xFFFFFFFF), true},
      {"root not type 5", root + 0x42, {1}, false},
      {"root's child past the directory", root + 0x4C, u32(100), false},
      {"root's child is the root", root + 0x4C, u32(0), false},
      {"sibling cycle", data + 0x48, u32(1), false},
      {"sibling cycle before the match", data + 0x44, u32(1), true},
      {"child pointing at an ancestor", data + 0x4C, u32(0), true},
      {"sibling index past the directory", data + 0x44, u32(0xFFFFFF00), true},
      {"name length 0", word + 0x40, u16(0), false},
      {"name length 66", word + 0x40, u16(66), false},
      {"name length odd", word + 0x40, u16(25), false},
      {"name length without the terminator", word + 0x40, u16(24), false},
      {"word entry is a storage", word + 0x42, {1}, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the faults from adding up, and overwriting in place keeps
    // the offsets taken above valid.
    std::vector<uint8_t> bytes = valid.bytes;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    EXPECT_EQ(IsOffice(bytes), c.expected) << c.what;
    previewtest::SeedCorpus("cfb", c.what, bytes);
  }
}

// A DIFAT chain that loops back on itself ends the open. (The file needs more sectors than a
// 64 KiB corpus input holds: a loop is only reached once more FAT sectors are due.)
TEST(CompoundFile, DifatCycle) {
  // 400 FAT sectors less the 109 in the header leave 291, which at 127 to a DIFAT sector take
  // three. In the loop made below only the first is reached, so 109 + 127 = 236 FAT sectors are
  // listed and the open can't find the others. Byte 508 is the sector's last field, the next link.
  CfbFile f = WriteCompoundFile(RootWithChain({u"WordDocument"}), {3, 400});
  ASSERT_EQ(f.difatSectors, 3u);
  ASSERT_TRUE(IsOffice(f.bytes));
  // The first DIFAT sector's next link points back to itself: its FAT sectors are listed, the
  // rest never are.
  f.PutU32(f.SectorOffset(f.fatSectors) + 508, f.fatSectors);
  EXPECT_FALSE(IsOffice(f.bytes));
  previewtest::SeedCorpus("cfb", "difat cycle", f.bytes);
}

// The measured cases: long right-sibling chains, the Word stream last.
TEST(CompoundFile, LongSiblingChains) {
  // A walk that recursed along the right links would need one stack frame for each sibling; these
  // counts show that the depth of the chain does not matter.
  for (const size_t count : {size_t{60000}, size_t{800000}}) {
    std::vector<std::u16string> names;
    names.reserve(count);
    // Starts at 1 to leave room for the Word stream, so the list ends with exactly count names.
    // The filler names repeat after 26, which the walk must put up with.
    for (size_t i = 1; i < count; ++i) names.push_back(u"S" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
    names.push_back(u"WordDocument");
    const CfbFile f = WriteCompoundFile(RootWithChain(names));
    // 800000 entries of 128 bytes are 102400000 bytes, and the FAT adds under 1 MiB, so the file
    // stays within 100 MiB (104857600).
    if (count == 800000) {
      EXPECT_LE(f.bytes.size(), 104857600u);
    }
    EXPECT_TRUE(IsOffice(f.bytes)) << count;
  }
}

}  // namespace
