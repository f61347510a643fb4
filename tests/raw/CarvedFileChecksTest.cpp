// Carved files checked against their own structure: the image of make_carve_checks.sh (real
// PNG, JPEG, GIF, ZIP and PDF files, whole, holed, cut and in pieces) through the analysers and
// the recovery's checks; every real fixture of tests/fixtures/raw passing both; single-byte
// corruptions the recovery's checks must catch; and limits that make a check give up rather
// than judge.
#include "raw/CarvedFileChecks.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/RawFileAnalysers.h"
#include "tests/raw/CarveFamilySupport.h"
#include "tests/support/MemDevice.h"

namespace {

class MemBytes : public ICarvedBytes {
 public:
  explicit MemBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t offset, uint8_t* out, size_t n) override {
    if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

CarvedCheck Check(const std::string& name, std::vector<uint8_t> bytes) {
  MemBytes b(std::move(bytes));
  return CheckCarvedFileContent(name.c_str(), b);
}

const char* Text(CarvedCheck c) {
  return c == CarvedCheck::Whole ? "whole" : c == CarvedCheck::Damaged ? "damaged" : "unchecked";
}

struct TruthRow {
  std::string name, kind, how;
  uint64_t offset = 0, size = 0;
};

std::vector<TruthRow> CheckTruth() {
  std::ifstream in(SELVO_FIXTURES_DIR "/raw/checks.truth");
  std::vector<TruthRow> rows;
  TruthRow r;
  while (in >> r.name >> r.kind >> r.how >> r.offset >> r.size) rows.push_back(r);
  return rows;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, uint64_t at, uint64_t n) {
  return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The image's files by name.
std::vector<uint8_t> ImageFile(const std::string& name) {
  static const std::vector<uint8_t> image = carvetest::Fixture("checks.img");
  for (const TruthRow& t : CheckTruth())
    if (t.name == name) return Slice(image, t.offset, t.size);
  ADD_FAILURE() << name << " is not in checks.truth";
  return {};
}

// The offset of `needle` in bytes (from `from` on); npos when absent.
size_t Find(const std::vector<uint8_t>& bytes, const std::string& needle, size_t from = 0) {
  const std::string hay(bytes.begin(), bytes.end());
  return hay.find(needle, from);
}

}  // namespace

// Each file of the image is claimed at its start. A whole one is sized exactly and passes both
// the scan's checks and the recovery's; a damaged one fails one of them. The scan's catch every
// cut or pieced file but a JPEG (whose coded data only a decode follows) and the holes in what
// it walks (a PNG's CRCs, a GIF's blocks); the recovery's catch the holes in coded data (JPEG,
// ZIP members, PDF streams). A PNG without its end ends after its last chunk that checks out.
// (The carved-file tree ends a damaged file where the next one starts; see the end-to-end test.)
TEST(CarvedFileChecks, WholeAndDamagedFilesOfTheImage) {
  const std::vector<uint8_t> image = carvetest::Fixture("checks.img");
  const std::vector<TruthRow> truth = CheckTruth();
  ASSERT_EQ(truth.size(), 20u);
  testsupport::MemDevice device(image);
  for (const TruthRow& t : truth) {
    SCOPED_TRACE(t.name);
    const carvetest::Outcome o = carvetest::CarveOn(device, Slice(image, t.offset, 512), t.offset / 512);
    ASSERT_NE(o.analyser, nullptr);
    ASSERT_EQ(o.detected, 1);
    EXPECT_FALSE(o.incomplete);
    const bool checkedByRecovery = t.kind == "jpg" || t.kind == "zip" || t.kind == "pdf";
    const CarvedCheck recovery = Check("x." + t.kind, Slice(image, t.offset, o.length));
    if (t.how == "whole") {
      EXPECT_EQ(o.length, t.size);
      EXPECT_FALSE(o.damaged);
      EXPECT_EQ(recovery, checkedByRecovery ? CarvedCheck::Whole : CarvedCheck::Unchecked) << Text(recovery);
      continue;
    }
    const bool scanCatches = t.kind == "jpg" ? t.how == "cut" : t.how != "hole" || t.kind == "png" || t.kind == "gif";
    EXPECT_EQ(o.damaged, scanCatches);
    if (!scanCatches) {
      EXPECT_EQ(recovery, CarvedCheck::Damaged) << Text(recovery);
    }
    if (t.kind == "png" && t.how != "hole") {
      EXPECT_LT(o.length, t.size / 2);
    }
  }
}

// The real files of every fixture listing: never damaged, whether by the scan or the recovery.
TEST(CarvedFileChecks, RealFilesPassEveryCheck) {
  for (const char* listing : {"pictures.listing", "documents.listing", "tools.listing"}) {
    for (const carvetest::ListedFile& f : carvetest::Listing(listing)) {
      SCOPED_TRACE(f.name);
      const std::vector<uint8_t> bytes = carvetest::Fixture(f.name);
      const carvetest::Outcome o = carvetest::Carve(bytes);
      EXPECT_FALSE(o.damaged);
      EXPECT_NE(Check(f.name, bytes), CarvedCheck::Damaged);
    }
  }
  // The checks that exist answer for their kinds.
  EXPECT_EQ(Check("a.jpg", carvetest::Fixture("exif_progressive.jpg")), CarvedCheck::Whole);
  EXPECT_EQ(Check("a.zip", carvetest::Fixture("zip64.zip")), CarvedCheck::Whole);
  EXPECT_EQ(Check("a.docx", carvetest::Fixture("word.docx")), CarvedCheck::Whole);
  EXPECT_EQ(Check("a.pdf", carvetest::Fixture("update.pdf")), CarvedCheck::Whole);
  EXPECT_EQ(Check("a.png", carvetest::Fixture("png.png")), CarvedCheck::Unchecked);
  // A CorelDRAW file that is no ZIP package is not read as one.
  EXPECT_EQ(Check("a.cdr", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'C', 'D', 'R'}), CarvedCheck::Unchecked);
}

// One change each to a real file that the recovery's check must call damaged.
TEST(CarvedFileChecks, CorruptionsTheRecoveryCatches) {
  const auto zip = carvetest::Fixture("plain.zip");  // stored members: a.txt, b.bin, sub/c.txt
  const auto deflated = ImageFile("whole.zip");      // deflated text, stored noise
  const auto pdf = ImageFile("whole.pdf");           // Ghostscript's: Flate streams, indirect lengths
  const auto jpg = carvetest::Fixture("jfif_baseline.jpg");
  const std::string central("PK\x01\x02", 4);
  struct Case {
    const char* what;
    std::string name;
    std::vector<uint8_t> bytes;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  const std::vector<Case> cases = {
      {"stored member's byte", "a.zip", zip, [](auto& b) { b[Find(b, "b.bin") + 5 + 100] ^= 0x40; }},
      {"deflated member's byte", "a.docx", deflated, [](auto& b) { b[30 + 10 + 40] ^= 0x01; }},
      {"end of central directory gone", "a.zip", zip, [](auto& b) { b.resize(b.size() - 22); }},
      {"central entry pointing one byte on", "a.zip", zip, [&](auto& b) { ++b[Find(b, central) + 42]; }},
      {"stated size one more", "a.zip", deflated, [&](auto& b) { ++b[Find(b, central) + 24]; }},
      {"startxref one byte off", "a.pdf", pdf,
       [](auto& b) {
         const size_t at = Find(b, "startxref") + 10;
         b[at + 1] = b[at + 1] == '9' ? '8' : static_cast<uint8_t>(b[at + 1] + 1);
       }},
      {"an object moved", "a.pdf", pdf, [](auto& b) { b[Find(b, "\n2 0 obj") + 1] = '7'; }},
      {"a stream's data one byte longer", "a.pdf", pdf,
       [](auto& b) { b.insert(b.begin() + static_cast<std::ptrdiff_t>(Find(b, "endstream")), 'x'); }},
      {"a stream's coded byte", "a.pdf", pdf, [](auto& b) { b[Find(b, "stream\n") + 7 + 20] ^= 0x20; }},
      {"JPEG cut in its coded data", "a.jpg", jpg, [](auto& b) { b.resize(b.size() * 2 / 3); }},
      {"JPEG coded data overwritten with text", "a.jpg", jpg,
       [](auto& b) {
         for (size_t i = 0; i < 200; ++i) b[b.size() / 2 + i] = static_cast<uint8_t>("other file's words "[i % 19]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Check(c.name, c.bytes), CarvedCheck::Whole);
    std::vector<uint8_t> changed = c.bytes;
    c.change(changed);
    ASSERT_NE(changed, c.bytes);
    EXPECT_EQ(Check(c.name, changed), CarvedCheck::Damaged) << Text(Check(c.name, changed));
  }
}

// A check that reaches one of its limits says nothing of the file.
TEST(CarvedFileChecks, ChecksGiveUpAtTheirLimits) {
  MemBytes jpg(carvetest::Fixture("jfif_progressive.jpg"));
  CarvedCheckLimits small;
  small.memoryBytes = 4096;  // a progressive picture keeps all its coefficients
  EXPECT_EQ(CheckJpegFile(jpg, small), CarvedCheck::Unchecked);
  CarvedCheckLimits none;
  none.time = std::chrono::milliseconds(-1);
  EXPECT_EQ(CheckJpegFile(jpg, none), CarvedCheck::Unchecked);
  MemBytes zip(ImageFile("whole.zip"));
  CarvedCheckLimits tiny;
  tiny.inflateBytes = 4;
  EXPECT_EQ(CheckZipFile(zip, tiny), CarvedCheck::Unchecked);
  EXPECT_EQ(CheckZipFile(zip, none), CarvedCheck::Unchecked);
  MemBytes pdf(ImageFile("whole.pdf"));
  EXPECT_EQ(CheckPdfFile(pdf, none), CarvedCheck::Unchecked);
  // A file that cannot be read back is not judged.
  class Unreadable : public ICarvedBytes {
   public:
    uint64_t Size() const override { return 100000; }
    bool Read(uint64_t, uint8_t*, size_t) override { return false; }
  } unreadable;
  EXPECT_EQ(CheckCarvedFileContent("a.jpg", unreadable), CarvedCheck::Unchecked);
}
