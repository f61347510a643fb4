// The picture analysers: the fixture pictures of tests/fixtures/raw at sector 7 of a memory
// device with noise after them, generated formats no tool makes, single-field corruptions, and
// hostile headers over a 1 GiB device whose bytes are made on each read.
#include "raw/PictureAnalysers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/RawFileAnalysers.h"
#include "storage/ScanSettings.h"
#include "tests/raw/CarveFamilySupport.h"
#include "tests/support/CarveImage.h"
#include "tests/support/MemDevice.h"

using testsupport::CarveImage;
using testsupport::MemDevice;
using testsupport::HeadFillDevice;

namespace {

// A start other than sector 0 means that an analyser which ignored the record's start sector would
// read noise instead of the file.
constexpr uint64_t kAt = 7;

// What one call of Carve saw. When no analyser claims the sector, the defaults stand: a null
// analyser, detected -1 and zero lengths, so tests check the analyser first.
struct Outcome {
  IRawFileAnalyser* analyser = nullptr;  // the first in trying order that claimed the sector
  int type = 0;
  uint64_t matchLength = 0;
  int detected = -1;  // DetectLength's result; -1 when nothing matched
  uint64_t length = 0;
  bool incomplete = false;
  bool damaged = false;
  std::string title, date;
};

// Tries every analyser of the full set on the file's first sector, as the RAW search does, and
// sizes the file with the one that claims it.
Outcome Carve(const std::vector<uint8_t>& file, uint32_t noiseSeed = 99) {
  // Filled on the first call and kept for the whole run, so later calls use the same analyser
  // objects, with whatever state an earlier file left in them.
  static CRawFileAnalyserList owner;
  if (owner.GetList().empty()) {
    RawFileAnalysers list;
    CreateAllRawFileAnalysers(list);
    owner.Replace(list);
  }
  const RawFileAnalysers& all = owner.GetList();
  // The file's size is rounded up to whole sectors and 300 sectors of noise follow it. A file of
  // 5000 bytes takes 10 sectors, which gives an image of 7 + 10 + 300 = 317.
  CarveImage image(kAt + (file.size() + 511) / 512 + 300);
  image.Noise(noiseSeed).Put(kAt, file);
  MemDevice dev(image.Bytes());
  // Header matching gets this one sector alone. For a file shorter than 512 bytes the rest of it
  // is noise, which must not change the claim.
  std::vector<uint8_t> sector(image.Bytes().begin() + kAt * 512, image.Bytes().begin() + (kAt + 1) * 512);
  Outcome o;
  for (IRawFileAnalyser* a : all) {
    // Made anew for each analyser, because a refused match can leave values behind: a refused BMP
    // header sets type 9 and length 0.
    CRawFileInfo record;
    record.SetStartSector(kAt);
    if (!a->MatchFileHeader(sector.data(), &record)) continue;
    o.analyser = a;
    o.type = record.GetFileTypeId();
    o.matchLength = record.GetLength();
    record.SetAnalyser(a);
    o.detected = a->DetectLength(&record, &dev);
    // Taken again after sizing, so the type that tests compare is the final one and not the one
    // set at the match.
    o.type = record.GetFileTypeId();
    o.length = record.GetLength();
    o.incomplete = record.IsIncomplete();
    o.damaged = record.IsDamaged();
    o.title = record.GetTitle();
    o.date = record.GetDateText();
    // The title and date are reachable both through the record and through the analyser, and the
    // two must agree right after sizing.
    EXPECT_EQ(a->GetTitle(), o.title);
    EXPECT_EQ(a->GetDateText(), o.date);
    break;
  }
  return o;
}

TEST(PictureAnalysers, FixturePicturesAreClaimedAndSized) {
  // Each row holds five fields separated by tabs: name, type, length, title and date. A "-" in the
  // last two stands for an empty text.
  std::ifstream listing(SELVO_FIXTURES_DIR "/raw/pictures.listing");
  std::string line;
  int rows = 0;
  while (std::getline(listing, line)) {
    std::stringstream ss(line);
    std::string name, type, length, title, date;
    std::getline(ss, name, '\t');
    std::getline(ss, type, '\t');
    std::getline(ss, length, '\t');
    std::getline(ss, title, '\t');
    std::getline(ss, date, '\t');
    const Outcome o = Carve(carvetest::Fixture(name));
    ASSERT_NE(o.analyser, nullptr) << name;
    EXPECT_EQ(o.type, std::stoi(type)) << name;
    EXPECT_EQ(o.length, std::stoull(length)) << name;
    EXPECT_FALSE(o.damaged) << name;
    EXPECT_EQ(o.title, title == "-" ? "" : title) << name;
    EXPECT_EQ(o.date, date == "-" ? "" : date) << name;
    ++rows;
  }
  // If the listing could not be opened, the loop would run zero times and check nothing; the row
  // count turns that into a failure.
  EXPECT_EQ(rows, 21);
}

// A little-endian TIFF of `size` bytes: the header naming a directory at 8, and the given parts
// (directories, value arrays) at their offsets over filler bytes.
std::vector<uint8_t> PlacedTiff(size_t size, const std::vector<std::pair<size_t, std::vector<uint8_t>>>& parts) {
  std::vector<uint8_t> f(size, 0x55);
  const uint8_t head[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  std::copy(std::begin(head), std::end(head), f.begin());
  // Nothing checks the bounds here: each part's offset plus its length must stay within `size`.
  // Parts are copied in order, so a later one overwrites an earlier one where they overlap.
  for (const auto& [at, bytes] : parts) std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
  return f;
}

// Three SHORTs take 6 bytes, more than the 4-byte value field of a directory entry, so the entry
// has to hold the offset of an array like this one.
std::vector<uint8_t> Shorts(std::initializer_list<uint16_t> v) {
  testsupport::ByteBuilder b;
  for (uint16_t x : v) b.U16(x);
  return b.Bytes();
}

std::vector<uint8_t> Longs(std::initializer_list<uint32_t> v) {
  testsupport::ByteBuilder b;
  for (uint32_t x : v) b.U32(x);
  return b.Bytes();
}

TEST(PictureAnalysers, GeneratedFormats) {
  using namespace testsupport;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int type;
    // 0 stands for the size of `file` itself, which suits the TIFFs built to end exactly at their
    // last referenced byte.
    uint64_t length;
    std::string title;
  };
  // The sizes follow from the furthest byte referenced. A directory of two entries takes 2 + 2 *
  // 12 + 4 = 30 bytes, so the one at 400 ends at 430. The last strip ends at 300 + 355 = 655, the
  // last tile at 700 + 64 = 764, the text at 900 + 21 = 921 and the thumbnail at 700 + 300 = 1000.
  // The self-linking file must end at 100 + 200 = 300, whatever its SubIFD at 2000 leads to.
  const std::vector<Case> cases = {
      {"Intel TIFF, second SubIFD strip ends last", BuildTiffWithSubIfds(false, 1000, 3000, "Maker", "Scanner 1"), 60,
       3000, ""},
      {"Motorola TIFF, second SubIFD strip ends last", BuildTiffWithSubIfds(true, 1000, 3000, "Maker", "Scanner 1"), 60,
       3000, ""},
      {"Motorola TIFF, main strip ends last", BuildTiffWithSubIfds(true, 4000, 3000, "", "Scanner 1"), 60, 4512, ""},
      {"NEF through SubIFDs", BuildTiffWithSubIfds(true, 1000, 2600, "NIKON CORPORATION", "NIKON D700"), 73, 2600,
       "NIKON D700"},
      // A TIFF ends with the last byte it points to, whatever lies there.
      {"TIFF whose second directory ends it",
       PlacedTiff(430, {{8, BuildIfd(false, {{273, 4, 1, 100}, {279, 4, 1, 50}}, 400)},
                        {400, BuildIfd(false, {{273, 4, 1, 160}, {279, 4, 1, 20}})}}),
       60, 0, ""},
      {"TIFF strips in arrays of SHORTs",
       PlacedTiff(655, {{8, BuildIfd(false, {{273, 3, 3, 60}, {279, 3, 3, 70}})},
                        {60, Shorts({100, 200, 300})}, {70, Shorts({10, 20, 355})}}),
       60, 0, ""},
      {"TIFF tiles",
       PlacedTiff(764, {{8, BuildIfd(false, {{324, 4, 4, 60}, {325, 4, 4, 80}})},
                        {60, Longs({100, 300, 500, 700})}, {80, Longs({50, 50, 50, 64})}}),
       60, 0, ""},
      {"TIFF whose text value comes last",
       PlacedTiff(921, {{8, BuildIfd(false, {{273, 4, 1, 60}, {279, 4, 1, 10}, {305, 2, 21, 900}})}}), 60, 0, ""},
      {"TIFF linking to itself, a SubIFD pointing into the noise after it",
       PlacedTiff(300, {{8, BuildIfd(false, {{273, 4, 1, 100}, {279, 4, 1, 200}, {330, 4, 1, 2000}}, 8)}}), 60, 0, ""},
      {"TIFF with an EXIF directory",
       PlacedTiff(220, {{8, BuildIfd(false, {{34665, 4, 1, 100}})}, {100, BuildIfd(false, {{0x9003, 2, 20, 200}})}}),
       60, 0, ""},
      {"TIFF with a JPEG thumbnail",
       PlacedTiff(1000, {{8, BuildIfd(false, {{513, 4, 1, 700}, {514, 4, 1, 300}})}}), 60, 0, ""},
      {"EXIF JPEG built by hand", BuildExifJpeg(BuildExifTiff(false, "Canon", "EOS R5", "2020:01:02 03:04:05")), 33, 0, "EOS R5"},
      {"PSP", BuildPsp({100, 600, 20}), 51, 36 + 110 + 610 + 30, ""},
      {"CPT", BuildCpt(5000), 15, 5000, ""},
      {"CRW, record at 1000", BuildCrw(1000), 16, 1024, ""},
  };
  for (const Case& c : cases) {
    const Outcome o = Carve(c.file);
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.detected, 1) << c.what;
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.length, c.length ? c.length : c.file.size()) << c.what;
    EXPECT_FALSE(o.incomplete) << c.what;
    EXPECT_EQ(o.title, c.title) << c.what;
  }
}

// Single-field changes of good files: claimed but not sized, or not claimed at all.
TEST(PictureAnalysers, CorruptionsTable) {
  using namespace testsupport;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    // Where `bytes` overwrite the good file. With empty `bytes` nothing changes here: the file is
    // then either built bad or patched by its name in the loop.
    size_t offset;
    std::vector<uint8_t> bytes;
    int claimedAs;  // 0: nothing claims it
    // Not compared when claimedAs is 0, since the loop moves on before reaching it.
    int detected;
    uint64_t length;
  };
  const auto jfif = carvetest::Fixture("jfif_baseline.jpg");
  const auto grey = carvetest::Fixture("grey_plain.jpg");
  const auto bmp = carvetest::Fixture("bmp40.bmp");
  const auto ico = carvetest::Fixture("icon.ico");
  const auto png = carvetest::Fixture("png.png");
  const auto psd = carvetest::Fixture("psd_raw.psd");
  std::vector<uint8_t> sixteenIcons = ico;
  // A claim and a return of 1 do not promise a length: the TIFF without directory entries gives 1
  // and length 0. In the PNG chunk row the last 12 bytes are the closing chunk, and its inflated
  // length makes the file end just before it. In the CPT row 0x3D turns the low byte of 316
  // (0x13C) into 317.
  const std::vector<Case> cases = {
      {"'jfif' in lower case", jfif, 6, {'j', 'f', 'i', 'f'}, 33, 0, 0},
      // grey_plain.jpg: frame component count at 0x50, scan component count at 0x8B.
      {"plain JPEG frame of two components", grey, 0x50, {2}, 33, 0, 0},
      {"plain JPEG frame of five components", grey, 0x50, {5}, 33, 0, 0},
      {"plain JPEG scan of more components than its frame", grey, 0x8B, {3}, 33, 0, 0},
      {"plain JPEG scan of no component", grey, 0x8B, {0}, 33, 0, 0},
      {"JPEG precision 12", jfif, 0, {}, 33, 1, 0},  // patched below
      {"BMP 108-byte header", bmp, 14, {108, 0, 0, 0}, 0, -1, 0},
      {"BMP reserved field", bmp, 6, {1}, 0, -1, 0},
      {"ICO 17 images", ico, 4, {17, 0}, 0, -1, 0},
      {"ICO sum reaching 0x100001", ico, 14, {0xFB, 0xFF, 0x0F, 0x00}, 0, -1, 0},
      {"PNG IHDR chunk past 0x1400000", png, 8, {0x01, 0x40, 0x00, 0x00}, 47, 0, 0},
      {"PNG height 0", png, 20, {0, 0, 0, 0}, 47, 0, 0},
      {"PNG chunk after IDAT claiming 0x2000000", png, png.size() - 12, {0x02, 0, 0, 0}, 47, 1, png.size() - 12},
      {"PSD compression 2", psd, 0, {}, 50, 0, 0},  // patched below
      {"PSD version 2", psd, 4, {0, 2}, 50, 0, 0},
      {"PSP ending before 512", BuildPsp({100, 20}), 0, {}, 51, 0, 0},
      {"CPT table offset not 316", BuildCpt(5000), 52, {0x3D}, 0, -1, 0},
      // tiff_intel.tif: its directory at 9224.
      {"TIFF directory of no entries", carvetest::Fixture("tiff_intel.tif"), 9224, {0, 0}, 60, 1, 0},
  };
  // Copied rather than referenced, because the JPEG patch changes the expected result of its own
  // row.
  for (Case c : cases) {
    std::vector<uint8_t> file = c.file;
    std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(c.offset));
    if (std::string(c.what) == "PSD compression 2") {
      // The compression field follows the three sections.
      auto be32 = [&](size_t o) { return (uint32_t{file[o]} << 24) | (file[o + 1] << 16) | (file[o + 2] << 8) | file[o + 3]; };
      // Offset 26 holds the big-endian length of the first section after the 26-byte header. Each
      // step skips a 4-byte length and its data. With three empty sections pos would go 30, 34,
      // 38, and 38 would be the compression field.
      size_t pos = 30 + be32(26);
      pos += 4 + be32(pos);
      pos += 4 + be32(pos);
      file[pos] = 0;
      file[pos + 1] = 2;
    }
    if (std::string(c.what) == "JPEG precision 12") {
      for (size_t i = 2; i + 4 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
          // The marker takes two bytes and the segment length two more, so the sample precision is
          // the fifth byte, at i + 4.
          file[i + 4] = 12;
          break;
        }
      c.detected = 0;
    }
    const Outcome o = Carve(file);
    if (!c.claimedAs) {
      EXPECT_EQ(o.analyser, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.type, c.claimedAs) << c.what;
    EXPECT_EQ(o.detected, c.detected) << c.what;
    EXPECT_EQ(o.length, c.length) << c.what;
  }

  // A refused BMP leaves its type and a zero length on the record.
  std::vector<uint8_t> v4 = bmp;
  v4[14] = 108;
  CRawFileInfo record;
  // A non-zero start value, so that the zero found afterwards proves the refused match wrote it.
  record.SetLength(5);
  EXPECT_EQ(FileBMPAnalyser().MatchFileHeader(v4.data(), &record), 0);
  EXPECT_EQ(record.GetFileTypeId(), 9);
  EXPECT_EQ(record.GetLength(), 0u);
}

TEST(PictureAnalysers, JpegTitleAndDateStayUntilTheNextFileIsRead) {
  FileJPGAnalyser jpg;
  const auto exif = carvetest::Fixture("exif.jpg");
  CarveImage image(40);
  image.Put(kAt, exif);
  MemDevice dev(image.Bytes());
  CRawFileInfo record;
  record.SetStartSector(kAt);
  // Called without MatchFileHeader before it: the start sector alone is enough for this analyser
  // to size the file and read its texts.
  ASSERT_EQ(jpg.DetectLength(&record, &dev), 1);
  EXPECT_EQ(jpg.GetTitle(), "Canon EOS 5D");
  // An unreadable start keeps the texts of the file sized before.
  CRawFileInfo far;
  // Sector 1000 lies beyond the 40 sectors of the device, so the very first read fails.
  far.SetStartSector(1000);
  EXPECT_EQ(jpg.DetectLength(&far, &dev), 0);
  // A caller must therefore look at DetectLength's result before taking the texts, or it would
  // give one file the title of another.
  EXPECT_EQ(jpg.GetTitle(), "Canon EOS 5D");
  EXPECT_EQ(jpg.GetDateText(), "2021:06:15 10:20:30");
}

TEST(PictureAnalysers, TitlesAreValidUtf8OfAtMost64Bytes) {
  EXPECT_EQ(TitleFromDiskText("NIKON D90"), "NIKON D90");
  EXPECT_EQ(TitleFromDiskText("Kamera \xC3\xBC"), "Kamera \xC3\xBC");
  // A lone 0xFC is not valid UTF-8, so the text is taken as ISO 8859-1 and the byte becomes the
  // pair C3 BC.
  EXPECT_EQ(TitleFromDiskText("Kamera \xFC"), "Kamera \xC3\xBC");  // ISO 8859-1
  // 63 + 2 = 65 bytes are one too many, and a cut at 64 would split the pair, so the whole
  // character is dropped and 63 bytes stay.
  EXPECT_EQ(TitleFromDiskText(std::string(63, 'a') + "\xC3\xBC"), std::string(63, 'a'));
  EXPECT_EQ(TitleFromDiskText(std::string(70, 'a')).size(), 64u);
}

// ---------------- hostile headers on a large device ----------------

std::vector<uint8_t> Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }

TEST(PictureAnalysers, HostileHeadersEndWithinTheLargestCarvedSize) {
  const uint64_t max = static_cast<uint64_t>(GetScanSettings().i64MaxRawFileSize);
  const uint64_t kGiB = 1ull << 30;
  struct Case {
    const char* what;
    IRawFileAnalyser* analyser;
    std::vector<uint8_t> head;
    // The byte the device returns wherever `head` does not reach.
    uint8_t fill;
    int detected;
    uint64_t maxLength;  // the length set is at most this
  };
  // Ends just before the image's sub-blocks. With a fill of 0xFF each sub-block states 255 bytes
  // and the zero length that ends the chain never comes.
  std::vector<uint8_t> gifSub = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0,
                                 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 8};
  std::vector<uint8_t> bigJpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x11, 8};
  for (auto v : {Be16(65535), Be16(65535)}) bigJpeg.insert(bigJpeg.end(), v.begin(), v.end());
  bigJpeg.insert(bigJpeg.end(), {3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  bigJpeg.insert(bigJpeg.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0});
  // A block takes 10 bytes besides its data, so 0xFFFFFFF6 + 10 is exactly 2^32, which would wrap
  // to 0 in 32-bit arithmetic.
  std::vector<uint8_t> psp = testsupport::BuildPsp({0xFFFFFFF6u});
  std::vector<uint8_t> cpt = testsupport::BuildCpt(100);
  cpt[460] = 4;  // a = 4: the end pair would lie before the file
  cpt[461] = cpt[462] = cpt[463] = 0;
  // One entry, tag 0x010F with 64 characters at offset 0x50000000. That is 1.25 GiB, past the end
  // of the 1 GiB device.
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 64, 0, 0, 0, 0, 0, 0, 0x50, 0, 0, 0, 0};
  std::vector<uint8_t> tiffStrips = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // The last argument links the directory at 8 back to itself, so a walk that did not notice would
  // never end.
  for (uint8_t v : testsupport::BuildIfd(false, {{273, 4, 0xFFFFFFFFu, 0x100}, {279, 4, 0xFFFFFFFFu, 0x200}}, 8))
    tiffStrips.push_back(v);
  FileGIFAnalyser gif;
  FileJPGAnalyser jpg;
  FilePSPAnalyser pspA;
  FileCPTAnalyser cptA;
  FileTIFAnalyser tif;
  const std::vector<Case> cases = {
      {"GIF then FF", &gif, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0xFF, 0, 0},
      {"GIF image whose sub-blocks are all FF", &gif, gifSub, 0xFF, 0, 0},
      {"65535 x 65535 JPEG without FF D9", &jpg, bigJpeg, 0x00, 1, max},
      {"PSP block size 2^32 - 10", &pspA, psp, 0x00, 1, 36 + (1ull << 32)},
      {"CPT end pair before the file", &cptA, cpt, 0x00, 0, 0},
      {"TIFF Make past the device end", &tif, tiff, 0x00, 1, 0},
      {"TIFF of 2^32 - 1 strips linking to itself", &tif, tiffStrips, 0x00, 1, max},
  };
  for (const Case& c : cases) {
    HeadFillDevice dev(c.head, c.fill, kGiB / 512);
    CRawFileInfo record;
    // Grows with the head, since the whole head is copied in, but never falls below the one sector
    // that matching is given.
    std::vector<uint8_t> sector(std::max<size_t>(512, c.head.size()), c.fill);
    std::copy(c.head.begin(), c.head.end(), sector.begin());
    ASSERT_TRUE(c.analyser->MatchFileHeader(sector.data(), &record)) << c.what;
    EXPECT_EQ(c.analyser->DetectLength(&record, &dev), c.detected) << c.what;
    // The length may exceed the device, as with the PSP block, so the amount read needs its own
    // limit below.
    EXPECT_LE(record.GetLength(), c.maxLength) << c.what;
    // Windows of 128 sectors are read with one sector of overlap.
    EXPECT_LE(dev.SectorsRead() * 512, (max + 2 * 128 * 512) / 128 * 129) << c.what;
  }
}

TEST(PictureAnalysers, CrwSearchReadsEachSectorAtMostTwice) {
  // No record within 0x1400000 positions: the whole range is searched.
  MemDevice dev(CarveImage(0x1400000 / 512 + 8).Put(0, testsupport::BuildCrw(200)).Bytes());
  std::vector<uint8_t>& bytes = dev.Bytes();
  bytes[200] = 'X';  // spoil the record
  FileCRWAnalyser crw;
  CRawFileInfo record;
  ASSERT_EQ(crw.DetectLength(&record, &dev), 1);
  // Without a record the search still returns 1 and the whole range becomes the length.
  EXPECT_EQ(record.GetLength(), 0x1400000u);
  // 2 * (40960 + 2) = 81924 sectors: room for windows that overlap, but not for a fresh read at
  // each position.
  EXPECT_LE(dev.SectorsRead(), 2 * (0x1400000 / 512 + 2));
}

}  // namespace
