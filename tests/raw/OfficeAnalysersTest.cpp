// The office, database and mail analysers: compound files of every subtype from the
// compound-file writer, generated headers of the other formats, and hostile allocation tables.
#include "raw/OfficeAnalysers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/RawDataWindow.h"
#include "tests/raw/CarveFamilySupport.h"
#include "tests/support/CarveImage.h"
#include "tests/support/CompoundFileWriter.h"

using carvetest::Carve;
using testsupport::ByteBuilder;
using testsupport::CfbFile;
using testsupport::RootWithChain;
using testsupport::WriteCompoundFile;

namespace {

std::vector<uint8_t> Compound(const std::vector<testsupport::CfbEntry>& entries, bool rootClassId) {
  CfbFile f = WriteCompoundFile(entries);
  if (rootClassId) f.bytes[f.EntryOffset(0) + 80] = 0x42;
  return f.bytes;
}

std::vector<uint8_t> Compound(const std::vector<std::u16string>& names, bool rootClassId = false) {
  return Compound(RootWithChain(names), rootClassId);
}

TEST(OfficeAnalysers, OfficeSuiteFilesAreClaimedAndSized) {
  carvetest::ExpectListedFixtures("tools.listing", {"text.doc", "sheet.xls", "slides.ppt"});
}

TEST(OfficeAnalysers, CompoundFileSubtypes) {
  struct Case {
    const char* what;
    std::vector<std::u16string> names;
    bool rootClassId;
    int type;
    uint64_t extra;  // bytes beyond the allocation table's length
  };
  const std::u16string summary = std::u16string(1, u'\x0005') + u"SummaryInformation";
  const std::u16string compObj = std::u16string(1, u'\x0001') + u"CompObj";
  const std::vector<Case> cases = {
      {"no known name", {u"Contents"}, false, 44, 0},
      {"WordDocument", {u"WordDocument"}, false, 21, 0},
      {"ObjectPool third", {u"1Table", u"Data", u"ObjectPool"}, false, 21, 0},
      {"Workbook", {u"Workbook"}, false, 67, 0},
      {"Book second", {u"Other", u"Book"}, false, 67, 0},
      {"PowerPoint Document third", {u"Current User", u"Pictures2", u"PowerPoint Document"}, false, 48, 0},
      {"Pictures prefix", {u"PicturesAndMore"}, false, 48, 0},
      {"PP40", {u"PP40"}, false, 48, 0},
      {"Scene", {u"Scene"}, false, 35, 0},
      {"VisioDocument", {u"VisioDocument"}, false, 62, 1024},
      {"WordPerfect presentation", {u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", summary}, false, 57, 0},
      {"WordPerfect graphics", {u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", u"x"}, false, 65, 0},
      {"WordPerfect document", {u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", u"x"}, true, 64, 0},
      {"Publisher", {u"Objects", u"Quill", u"Escher"}, false, 49, 0},
      {"Quattro Pro", {u"NativeContent_MAIN"}, false, 53, 0},
      {"Project 19/29", {compObj, u"   19", u"   29"}, false, 43, 0},
      {"Project 112/212", {compObj, u"   112", u"   212"}, false, 43, 0},
      {"Project half", {compObj, u"   19", u"   212"}, false, 44, 0},
      {"Access project", {u"PropData", u"Forms", u"Reports"}, false, 3, 0},
      {"Word and Workbook: the later test wins", {u"WordDocument", u"Workbook"}, false, 67, 0},
      // Writers put the streams anywhere among the root's entries, past the first sector too.
      {"WordDocument sixth", {summary, compObj, u"1Table", u"Data", u"Other", u"WordDocument"}, false, 21, 0},
      {"PowerPoint Document fifth", {summary, compObj, u"Current User", u"Other", u"PowerPoint Document"}, false, 48, 0},
      {"Publisher in any order", {u"Escher", u"Contents", u"Quill", u"Objects"}, false, 49, 0},
      // The summary's place is what tells a WordPerfect presentation.
      {"WordPerfect, summary not fourth", {summary, u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS"}, false, 65, 0},
  };
  for (const Case& c : cases) {
    const auto file = Compound(c.names, c.rootClassId);
    const carvetest::Outcome o = Carve(file);
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.analyser->GetTypeId(), 44) << c.what;  // before the early-Word test in the default list
    EXPECT_EQ(o.detected, 1) << c.what;
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.length, file.size() + c.extra) << c.what;
  }
}

TEST(OfficeAnalysers, OnlyTheRootsOwnEntriesNameTheApplication) {
  using testsupport::CfbEntry;
  // A Word document holding a sheet: the sheet's "Workbook" lies in a storage under ObjectPool.
  std::vector<CfbEntry> word = RootWithChain({u"WordDocument", u"ObjectPool"});
  word[2].type = 1;
  word[2].child = 3;
  word.push_back({u"_1234", 1, testsupport::kCfbNoStream, testsupport::kCfbNoStream, 4});
  word.push_back({u"Workbook", 2});
  EXPECT_EQ(Carve(Compound(word, false)).type, 21);
  // Sibling links that loop back, and one past the entries: the walk ends, the names read hold.
  std::vector<CfbEntry> looped = RootWithChain({u"Other", u"Workbook"});
  looped[2].right = 1;
  looped[1].left = 0x00FFFFFF;
  const carvetest::Outcome o = Carve(Compound(looped, false));
  EXPECT_EQ(o.detected, 1);
  EXPECT_EQ(o.type, 67);
}

// A header listing three allocation-table sectors (compound sectors 0-2), the last of which has
// its final used entry at index 40, and the directory in sector 3.
std::vector<uint8_t> ThreeTableSectors(uint32_t extensionStart = 0xFFFFFFFE) {
  std::vector<uint8_t> f(5 * 512, 0xFF);
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(f.data(), sig, 8);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(48, 3);
  put32(68, extensionStart);
  for (uint32_t i = 0; i < 109; ++i) put32(76 + 4 * i, i < 3 ? i : 0xFFFFFFFF);
  for (uint32_t i = 0; i <= 40; ++i) put32(3 * 512 + 4 * i, i + 1);
  std::memset(f.data() + 4 * 512, 0, 512);  // a directory of nameless entries
  return f;
}

TEST(OfficeAnalysers, AllocationTableLengthsAndUnreadableDirectories) {
  const auto three = ThreeTableSectors();
  const carvetest::Outcome o = Carve(three);
  EXPECT_EQ(o.type, 44);
  EXPECT_EQ(o.length, 512u * (256 + 41) + 512);

  // The directory sector beyond the device end: a length up to 0xA00000 is kept, as a compound
  // file of no known application.
  // 160 table sectors: 109 in the header and 51 in one extension sector (compound sector 4),
  // the last of them sector 2, used up to `lastUsed`.
  auto headerOnly = [](uint32_t lastUsed) {
    std::vector<uint8_t> f = ThreeTableSectors(4);
    f.resize(6 * 512, 0xFF);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int k = 0; k < 4; ++k) f[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    for (uint32_t i = 0; i < 109; ++i) put32(76 + 4 * i, 100000 + i);
    for (uint32_t i = 0; i < 51; ++i) put32(5 * 512 + 4 * i, i == 50 ? 2 : 200000 + i);
    put32(5 * 512 + 4 * 127, 0xFFFFFFFE);
    std::memset(f.data() + 3 * 512, 0xFF, 512);
    for (uint32_t i = 0; i < lastUsed; ++i) f[3 * 512 + 4 * i] = 1;
    put32(48, 0x0FFFFFF0);  // the directory far past the device end
    return f;
  };
  // 0xA00000 = 512 x (128 x 159 + 127) + 512.
  for (const auto& [lastUsed, wantLength] : {std::pair<uint32_t, uint64_t>{127, 0xA00000}, {128, 0}}) {
    const auto f = headerOnly(lastUsed);
    testsupport::CarveImage image(carvetest::kAt + 8);
    image.Put(carvetest::kAt, f);
    testsupport::MemDevice device(image.Bytes());
    std::vector<uint8_t> sector(f.begin(), f.begin() + 512);
    const carvetest::Outcome r = carvetest::CarveOn(device, sector);
    EXPECT_EQ(r.detected, wantLength ? 1 : 0) << lastUsed;
    EXPECT_EQ(r.length, wantLength) << lastUsed;
    if (wantLength) {
      EXPECT_EQ(r.type, 44);
    }
  }
}

// Extension sectors rising for ever: sector n of the file lists no table sector and links n + 1.
class RisingChainDevice : public IStorageDevice {
 public:
  explicit RisingChainDevice(std::vector<uint8_t> header) : header_(std::move(header)) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint64_t k = 0; k < count; ++k, out += 512) {
      const uint64_t s = first + k;
      ++sectorsRead_;
      if (s == 0) {
        std::memcpy(out, header_.data(), 512);
        continue;
      }
      std::memset(out, 0xFF, 512);
      for (int i = 0; i < 4; ++i) out[508 + i] = static_cast<uint8_t>(s >> (8 * i));
    }
    return 1;
  }
  uint64_t GetTotalSectors() override { return 1ull << 32; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  uint64_t sectorsRead_ = 0;

 private:
  std::vector<uint8_t> header_;
};

TEST(OfficeAnalysers, HostileAllocationTablesGiveNoLength) {
  FileOLEAnalyser ole;
  {
    // No table sector at all: 512 x -128 + 512 on 32 bits was a 4 GiB file.
    std::vector<uint8_t> f = ThreeTableSectors();
    std::memset(f.data() + 76, 0xFF, 4 * 109);
    testsupport::MemDevice device(f);
    CRawFileInfo record;
    record.SetLength(5);
    EXPECT_EQ(ole.DetectLength(&record, &device), 0);
    EXPECT_EQ(record.GetLength(), 5u);
  }
  {
    const int64_t savedMax = GetScanSettings().i64MaxRawFileSize;
    GetScanSettings().i64MaxRawFileSize = 10000000;
    RisingChainDevice device(ThreeTableSectors(1));
    CRawFileInfo record;
    EXPECT_EQ(ole.DetectLength(&record, &device), 0);
    EXPECT_EQ(record.GetLength(), 0u);
    // Ten times the largest carved size needs no extension sector beyond it.
    EXPECT_LE(device.sectorsRead_, 10u * 10000000 / 512 + CRawDataWindow::kReadSectors);
    GetScanSettings().i64MaxRawFileSize = savedMax;
  }
}

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> head, size_t size = 1024) {
  std::vector<uint8_t> v(head);
  v.resize(size, 0x20);
  return v;
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

TEST(OfficeAnalysers, HeaderLengthsAndEdgeCases) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int type;  // 0: nothing claims it
    uint64_t length;
  };
  auto one = [](uint32_t stated) {
    auto v = Bytes({0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3});
    Put32(v, 196, stated);
    return v;
  };
  auto pst = [](uint8_t kind) {
    auto v = Bytes({'!', 'B', 'D', 'N'});
    v[10] = kind;
    Put32(v, 168, 7000);
    Put32(v, 184, 9000);
    return v;
  };
  auto wpd = [](std::vector<uint8_t> product, std::vector<uint8_t> version) {
    auto v = Bytes({0xFF, 0x57, 0x50, 0x43});
    std::copy(product.begin(), product.end(), v.begin() + 8);
    std::copy(version.begin(), version.end(), v.begin() + 14);
    Put32(v, 20, 4000);
    return v;
  };
  auto mdb = [](const char* kind, size_t pages) {
    std::vector<uint8_t> v(4096 * pages, 0x11);
    const uint8_t head[4] = {0, 1, 0, 0};
    std::memcpy(v.data(), head, 4);
    std::memcpy(v.data() + 4, kind, 15);
    v[19] = 0;
    v.resize(v.size() + 4096, 0);  // a page starting with 0 ends the database
    return v;
  };
  auto word = [](uint8_t a, uint8_t b, uint8_t c) {
    auto v = Bytes({a, b, c, 0x00});
    Put32(v, 292, 1000);
    v[296] = 30;
    v[297] = 0;
    return v;
  };
  auto dbx = Bytes({0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0});
  Put32(dbx, 124, 6000);
  auto jmf = Bytes({0x4A, 0x4D, 0x46, 0x36, 0x03, 0x00, 0x10, 0x00});
  Put32(jmf, 124, 6500);
  auto mny = Bytes({0, 1, 0, 0});
  std::memcpy(mny.data() + 4, "MSISAM Database", 15);
  const std::vector<Case> cases = {
      {"ONE stated", one(0x40000000), 45, 0x40000000},
      {"ONE 0", one(0), 45, 0x300000},
      {"ONE above 0x40000000", one(0x40000001), 45, 0x300000},
      {"PST ANSI", pst(14), 52, 7000},
      {"PST Unicode", pst(23), 52, 9000},
      {"PST kind 15", pst(15), 52, 0x100000},
      {"DBX", dbx, 19, 6000},
      {"DBX JMF6", jmf, 19, 6500},
      {"MNY", mny, 38, 0x100000},
      {"WPD", wpd({0x01, 0x0A, 0x02, 0x01}, {0x00, 0x02, 0x05, 0x00}), 64, 4000},
      {"WPG", wpd({0x01, 0x16, 0x02, 0x00}, {0x00, 0x00, 0x03, 0x00}), 65, 4000},
      {"SHW", wpd({0x0F, 0x0F, 0x01, 0x00}, {0x00, 0x00, 0x03, 0x00}), 57, 4000},
      {"WPD product with the WPG version", wpd({0x01, 0x0A, 0x02, 0x01}, {0x00, 0x00, 0x03, 0x00}), 0, 0},
      {"Early Word DB A5", word(0xDB, 0xA5, 0x2D), 21, 1536},
      {"Early Word 94 A6", word(0x94, 0xA6, 0x2E), 21, 1536},
      {"Jet database of two pages", mdb("Standard Jet DB", 2), 37, 8192},
      {"ACE database of three pages", mdb("Standard ACE DB", 3), 72, 12288},
  };
  for (const Case& c : cases) {
    const carvetest::Outcome o = Carve(c.file);
    if (!c.type) {
      EXPECT_EQ(o.analyser, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.length, c.length) << c.what;
  }
}

TEST(OfficeAnalysers, CompoundSectorsFromLargerDeviceSectors) {
  // A 4096-byte-sector device: unit 9 of a file at device sector 2 is the second 512 bytes of
  // device sector 3.
  std::vector<uint8_t> bytes(8 * 4096);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / 512);
  testsupport::MemDevice device(bytes, 4096);
  uint8_t out[1024];
  ASSERT_EQ(FileOLEAnalyser::ReadCompoundSectors(out, 2, 9, 2, &device), 1);
  EXPECT_EQ(out[0], 3 * 8 + 1);
  EXPECT_EQ(out[1023], 3 * 8 + 2);
}

}  // namespace
