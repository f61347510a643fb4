// The drawing and vector analysers: generated metafiles, DOS EPS headers, DXF and FreeHand
// files found by their end markers, DWG drawings of each layout, 3D Studio meshes, and walks
// that meet damaged locators or no end.
#include "raw/DrawingAnalysers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/RawDataWindow.h"
#include "storage/BufferStorageDevice.h"
#include "tests/raw/CarveFamilySupport.h"
#include "tests/support/CarveImage.h"

using carvetest::Carve;
using testsupport::ByteBuilder;
using testsupport::HeadFillDevice;
using testsupport::MemDevice;

namespace {

// Generates small drawing files and checks which analyser claims each one and what length it
// finds. The builders write just the header fields and markers a case needs, then fill with 0x20
// up to the wanted size; Padded only ever lengthens, so a header is not cut. The table test sends
// each file through Carve, while the last test calls DetectLength directly on devices that place a
// file across sectors, have no end marker or raise a stop. Many expected lengths come from header
// fields and may lie past the bytes built.
std::vector<uint8_t> Padded(std::vector<uint8_t> v, size_t size) {
  v.resize(std::max(v.size(), size), 0x20);
  return v;
}

// The header is 18 bytes, the 9 words its second field states. The size field counts 16-bit words,
// so 100 words give a file of 200 bytes. A nonzero parameters value makes a header that must not
// be claimed.
std::vector<uint8_t> StandardWmf(uint32_t words, uint16_t parameters = 0) {
  ByteBuilder b;
  b.U16(1).U16(9).U16(0x300).U32(words).U16(1).U32(20).U16(parameters);
  return Padded(b.Bytes(), 2 * size_t{words});
}

// Puts a 22-byte placeable header before the standard one. The size field does not count those 22
// bytes, so 300 words give 22 + 600 = 622.
std::vector<uint8_t> PlaceableWmf(uint32_t words, bool goodChecksum = true) {
  ByteBuilder b;
  b.U32(0x9AC6CDD7).U16(0).U16(0).U16(0).U16(100).U16(100).U16(1440).U32(0);
  uint16_t sum = 0;
  // XOR of the ten little-endian words written so far. It must run before the checksum itself is
  // appended.
  for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(b.Bytes()[i] | (b.Bytes()[i + 1] << 8));
  // Flipping one bit is enough to make the checksum wrong while all other bytes stay the same.
  b.U16(goodChecksum ? sum : static_cast<uint16_t>(sum ^ 1));
  b.U16(1).U16(9).U16(0x300).U32(words).U16(1).U32(20).U16(0);
  return Padded(b.Bytes(), 22 + 2 * size_t{words});
}

// The file size stands at byte 48, after the signature at 40 and the version at 44, and the file
// is filled to that size.
std::vector<uint8_t> Emf(uint32_t size) {
  ByteBuilder b;
  b.U32(1).U32(108).Zeros(32).U32(0x464D4520).U32(0x10000).U32(size).U32(3).U16(1).U16(0);
  return Padded(b.Bytes(), size);
}

// DOS EPS: PostScript, metafile and TIFF sections as (offset, length) pairs.
std::vector<uint8_t> Eps(uint32_t psAt, uint32_t ps, uint32_t wmfAt, uint32_t wmf, uint32_t tifAt, uint32_t tif,
                         uint8_t c2 = 0xFF, uint8_t c3 = 0xFF) {
  // The fixed part is 30 bytes: seven 32-bit fields and the two checksum bytes, where FF FF means
  // no checksum. Only 1024 bytes are built, so a section can end beyond them, as 832 + 900 = 1732
  // does.
  ByteBuilder b;
  b.U32(0xC6D3D0C5).U32(psAt).U32(ps).U32(wmfAt).U32(wmf).U32(tifAt).U32(tif).U8(c2).U8(c3);
  b.Text("%!PS-Adobe-3.0 EPSF-3.0\n");
  return Padded(b.Bytes(), 1024);
}

// The main chunk holds a 10-byte chunk at 6 and the editor chunk at 16. An editor length of 1400
// fits inside 1500, while 1600 does not and the file must be refused.
std::vector<uint8_t> ThreeDs(uint32_t main, uint32_t editor) {
  ByteBuilder b;
  b.U16(0x4D4D).U32(main).U16(2).U32(10).U32(3).U16(0x3D3D).U32(editor);
  return Padded(b.Bytes(), main);
}

std::vector<uint8_t> Dxf(size_t bodyBytes) {
  // Header and tail are fixed text. The tail is 10 bytes long, a number the stop test relies on to
  // cut it off.
  std::string s = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";
  s += std::string(bodyBytes, 'x');
  s += "  0\r\nEOF\r\n";
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The two version digits land at bytes 34 and 35, after 16 fixed bytes and 18 zeros. "11" is
// claimed and "10" is not. The file ends with the marker, so the expected length is the whole
// file.
std::vector<uint8_t> Fh11(size_t bodyBytes, char second = '1') {
  ByteBuilder b;
  b.Raw({0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01});
  b.Zeros(18).U8('1').U8(static_cast<uint8_t>(second)).Zeros(bodyBytes);
  b.Text("Decode").Raw({0x00, 0xFF, 0xFF, 0xFF, 0xFF});
  return b.Bytes();
}

const uint8_t kSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                               0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
const uint8_t kR2004[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                            0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};

// An R2000 drawing: locators (offset, size) from 25, the image sentinel at `seeker`.
std::vector<uint8_t> DwgR13(const std::vector<std::pair<uint32_t, uint32_t>>& locators, uint32_t seeker = 2000,
                            uint32_t count = 0) {
  ByteBuilder b;
  // The locator count lies at byte 21 and the table starts at 25. A nonzero count replaces the
  // true number, so a header can claim 101 locators while holding one.
  b.Text("AC1015").U8(0).U8(0).Zeros(5).U32(seeker).U32(0).U32(count ? count : static_cast<uint32_t>(locators.size()));
  uint8_t n = 0;
  for (const auto& [offset, size] : locators) b.U8(n++).U32(offset).U32(size);
  std::vector<uint8_t> v = b.Bytes();
  // Grows the file to hold the sentinel but never shrinks it. The sentinel overwrites what is
  // there, so seeker must lie past the table, which ends at 25 + 9 bytes per locator.
  if (v.size() < seeker + 16) v.resize(seeker + 16, 0x20);
  std::copy(kSentinel, kSentinel + 16, v.begin() + seeker);
  return v;
}

// An R2004 or R2007 drawing whose block at 128 is repeated at `copyAt`.
std::vector<uint8_t> DwgLater(const char* version, const uint8_t* block, size_t copyAt, size_t size) {
  // size must reach past both blocks, at least 144 and copyAt + 16, or the copies write outside
  // the vector. A copyAt of 0 means no second block.
  std::vector<uint8_t> v(size, 0x20);
  std::copy(version, version + 6, v.begin());
  v[6] = v[7] = 0;
  std::copy(block, block + 16, v.begin() + 128);
  if (copyAt) std::copy(block, block + 16, v.begin() + static_cast<std::ptrdiff_t>(copyAt));
  return v;
}

TEST(DrawingAnalysers, DrawingsOfOtherToolsAreClaimedAndSized) {
  carvetest::ExpectListedFixtures("tools.listing", {"pic.emf", "pic.wmf", "fig_tiff.eps", "fig_wmf.eps",
                                                    "fig_both.eps", "draw.dxf", "tet.3ds"});
}

TEST(DrawingAnalysers, HeadersAndEndMarkers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int type;  // 0: nothing claims it
    // 0 for a detected file stands for the size of the file as built. Not checked when detected is
    // 0.
    uint64_t length;
    int detected = 1;
  };
  // No value repeats and the rest of the file is filler, so the copy at 7000 is the only match
  // after the block at 128.
  const uint8_t r2007[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The drawing with three locators shows that the largest offset decides, not the last entry or
  // the largest size: 3000 + 700 = 3700, where 2500 + 900 would give 3400. The later DWG files run
  // on past the expected end, so a length taken from the file size would fail.
  const std::vector<Case> cases = {
      {"standard WMF of 100 words", StandardWmf(100), 66, 200},
      {"standard WMF with parameters", StandardWmf(100, 1), 0, 0},
      {"placeable WMF", PlaceableWmf(300), 66, 622},
      {"placeable WMF with a wrong checksum", PlaceableWmf(300, false), 0, 0},
      {"EMF", Emf(2000), 24, 2000},
      {"EPS with a TIFF preview at the end", Eps(32, 500, 0, 0, 532, 900), 25, 1432},
      {"EPS with both previews, TIFF last", Eps(32, 500, 532, 300, 832, 900), 25, 1732},
      {"EPS with both previews, PostScript last", Eps(1232, 500, 32, 300, 332, 900), 25, 1732},
      {"EPS without previews", Eps(32, 900, 0, 0, 0, 0), 25, 932},
      {"EPS, checksum given", Eps(32, 900, 0, 0, 0, 0, 0x12, 0x34), 0, 0},
      {"DXF", Dxf(3000), 23, 0},
      {"FreeHand", Fh11(2000), 27, 0},
      {"FreeHand 10", Fh11(2000, '0'), 0, 0},
      {"R2000 DWG, last section largest offset", DwgR13({{100, 50}, {3000, 700}, {2500, 900}}), 22, 3700},
      {"R2000 DWG with 101 locators", DwgR13({{100, 50}}, 2000, 101), 22, 0, 0},
      {"R2000 DWG without its sentinel", DwgR13({{100, 50}}, 1900), 22, 0, 0},
      {"R2004 DWG", DwgLater("AC1018", kR2004, 5000, 6000), 22, 5000 + 0x6C},
      {"R2007 DWG", DwgLater("AC1021", r2007, 7000, 9000), 22, 7000 + 1024},
      {"R12 DWG", DwgLater("AC1009", kR2004, 0, 600), 22, 0, 0},
      {"3DS", ThreeDs(1500, 1400), 1, 1500},
      {"3DS editor longer than main", ThreeDs(1500, 1600), 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = c.file;
    // The builder always writes a sentinel, so its first byte is spoiled here. The row is found by
    // its text: rename it in both places.
    if (std::string(c.what) == "R2000 DWG without its sentinel") file[1900] ^= 1;
    const carvetest::Outcome o = Carve(file);
    if (!c.type) {
      EXPECT_EQ(o.analyser, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.detected, c.detected) << c.what;
    if (c.detected) {
      EXPECT_EQ(o.length, c.length ? c.length : file.size()) << c.what;
    }
  }

  // A refused header still leaves type 1 in the record, so the return value alone tells whether
  // the file matched.
  File3DSAnalyser threeDs;
  CRawFileInfo record;
  EXPECT_EQ(threeDs.MatchFileHeader(ThreeDs(1500, 1600).data(), &record), 0);
  EXPECT_EQ(record.GetFileTypeId(), 1);
}

TEST(DrawingAnalysers, WalksMeetingWindowEdgesAndNoEnd) {
  // 100 locators from 25 to 925 cross the first sector; placed so that the table also crosses
  // the end of a window when the file starts 2 sectors before a window's end.
  std::vector<std::pair<uint32_t, uint32_t>> locators;
  // The last locator is at 4000 + 990 with 10 bytes, which gives the expected length of 5000.
  for (uint32_t i = 0; i < 100; ++i) locators.push_back({4000 + 10 * i, 10});
  const auto dwg = DwgR13(locators, 1200);
  {
    // Starting at sector 126, the sentinel at byte 1200 falls in sector 128. The image goes on for
    // 20 sectors from the start, more than the 5000 bytes expected.
    testsupport::CarveImage image(130 + 16);
    image.Put(126, dwg);
    MemDevice device(image.Bytes());
    FileDWGAnalyser analyser;
    CRawFileInfo record;
    record.SetStartSector(126);
    ASSERT_EQ(analyser.DetectLength(&record, &device), 1);
    EXPECT_EQ(record.GetLength(), 4000u + 990 + 10);
  }

  // An R2004 drawing with no copy of its block within max / 10 bytes.
  const int64_t savedMax = GetScanSettings().i64MaxRawFileSize;
  // A tenth of this is 100000, and the search that finds no copy still succeeds, with a length of
  // 100001. The settings are shared, so the old value is put back below.
  GetScanSettings().i64MaxRawFileSize = 1000000;
  {
    // 65536 sectors are 32 MiB, so the search limit is met long before the device ends.
    HeadFillDevice device(DwgLater("AC1018", kR2004, 0, 512), 0x20, 1 << 16);
    FileDWGAnalyser analyser;
    CRawFileInfo record;
    ASSERT_EQ(analyser.DetectLength(&record, &device), 1);
    EXPECT_EQ(record.GetLength(), 100001u);
  }
  GetScanSettings().i64MaxRawFileSize = savedMax;

  // A stop during a long DXF walk without an end marker: the walk ends at its next read, which
  // the ring refuses once the stop flag is up.
  std::vector<uint8_t> head = Dxf(0);
  // Removes the 10-byte end marker; the fill of x's after it can never form another.
  head.resize(head.size() - 10);
  head.resize(512, 'x');
  HeadFillDevice inner(head, 'x', 200 * 2048);  // 200 MiB
  std::atomic<int> stop{0};
  CBufferStorageDevice ring;
  ASSERT_TRUE(ring.Init(&inner, 0, 512, 8, 2));
  ring.SetStopFlag(&stop);
  // Sits between the analyser and the ring. It counts the reads and raises the flag that the ring
  // watches; it owns neither the inner device nor the flag, so both must outlive it.
  class StoppingDevice : public IStorageDevice {
   public:
    StoppingDevice(IStorageDevice* inner, std::atomic<int>& stop) : inner_(inner), stop_(stop) {}
    int ReadSectors(void* b, uint64_t f, uint64_t c) override {
      // The flag goes up before the read is passed on, so the ring already refuses this third read
      // and not just the one after it.
      if (++reads_ == 3) stop_ = 1;  // a stop arrives during the third read
      return inner_->ReadSectors(b, f, c);
    }
    uint64_t GetTotalSectors() override { return inner_->GetTotalSectors(); }
    int GetSectorSize() override { return 512; }
    int Open() override { return 1; }
    int Close() override { return 1; }
    int reads_ = 0;

   private:
    IStorageDevice* inner_;
    std::atomic<int>& stop_;
  };
  StoppingDevice stopping(&ring, stop);
  FileDXFAnalyser dxf;
  CRawFileInfo record;
  EXPECT_EQ(dxf.DetectLength(&record, &stopping), 0);
  // The refused third read is tried once more, as every failed read is, and refused again.
  EXPECT_EQ(stopping.reads_, 4);
  // Two full windows reached the device below the ring; the refused reads never got that far.
  EXPECT_EQ(inner.SectorsRead(), 2u * CRawDataWindow::kReadSectors);
}

}  // namespace
