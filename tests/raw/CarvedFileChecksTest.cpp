// Carved files checked against their own structure: the image of make_carve_checks.sh (real
// PNG, JPEG, GIF, ZIP and PDF files, whole, holed, cut and in pieces) through the analysers and
// the recovery's checks; every real fixture of tests/fixtures/raw passing both; single-byte
// corruptions the recovery's checks must catch; and limits that make a check give up rather
// than judge.
#include "raw/CarvedFileChecks.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/MediaAnalysers.h"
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

std::vector<TruthRow> CheckTruth(const char* name = "checks.truth") {
  std::ifstream in(std::string(SELVO_FIXTURES_DIR "/raw/") + name);
  std::vector<TruthRow> rows;
  TruthRow r;
  while (in >> r.name >> r.kind >> r.how >> r.offset >> r.size) rows.push_back(r);
  return rows;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, uint64_t at, uint64_t n) {
  return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The images' files by name.
std::vector<uint8_t> ImageFile(const std::string& name) {
  static const std::vector<uint8_t> image = carvetest::Fixture("checks.img");
  for (const TruthRow& t : CheckTruth())
    if (t.name == name) return Slice(image, t.offset, t.size);
  ADD_FAILURE() << name << " is not in checks.truth";
  return {};
}

std::vector<uint8_t> KindsFile(const std::string& name) {
  static const std::vector<uint8_t> image = carvetest::Fixture("kinds.img");
  for (const TruthRow& t : CheckTruth("kinds.truth"))
    if (t.name == name) return Slice(image, t.offset, t.size);
  ADD_FAILURE() << name << " is not in kinds.truth";
  return {};
}

uint32_t Be32At(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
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
    const CarvedCheck recovery = Check("x." + t.kind, Slice(image, t.offset, o.length));
    if (t.how == "whole") {
      EXPECT_EQ(o.length, t.size);
      EXPECT_FALSE(o.damaged);
      EXPECT_EQ(recovery, CarvedCheck::Whole) << Text(recovery);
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
  EXPECT_EQ(Check("a.png", carvetest::Fixture("png.png")), CarvedCheck::Whole);
  EXPECT_EQ(Check("a.gz", carvetest::Fixture("b.bin.gz")), CarvedCheck::Whole);
  for (const char* gif : {"gif87a.gif", "gif89a.gif", "gif87a_local.gif", "gif89a_local.gif"})
    EXPECT_EQ(Check("a.gif", carvetest::Fixture(gif)), CarvedCheck::Whole) << gif;
  EXPECT_EQ(Check("a.mp3", KindsFile("whole.mp3")), CarvedCheck::Whole);
  // A song without a header saying its length ends where an ID3v1 tag closes it, or no one knows.
  EXPECT_EQ(Check("a.mp3", carvetest::Fixture("song_v1.mp3")), CarvedCheck::Whole);
  EXPECT_EQ(Check("a.mp3", carvetest::Fixture("song.mp3")), CarvedCheck::Unchecked);
  // Raw samples say nothing of their own: an uncompressed TIFF, a BMP, a WAV are not checked.
  EXPECT_EQ(Check("a.tif", carvetest::Fixture("tiff_intel.tif")), CarvedCheck::Unchecked);
  EXPECT_EQ(Check("a.bmp", carvetest::Fixture("bmp40.bmp")), CarvedCheck::Unchecked);
  EXPECT_EQ(Check("a.wav", carvetest::Fixture("tone.wav")), CarvedCheck::Unchecked);
  // A CorelDRAW file that is no ZIP package is not read as one.
  EXPECT_EQ(Check("a.cdr", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'C', 'D', 'R'}), CarvedCheck::Unchecked);
}

// One change each to a real file that the recovery's check must call damaged.
TEST(CarvedFileChecks, CorruptionsTheRecoveryCatches) {
  const auto zip = carvetest::Fixture("plain.zip");  // stored members: a.txt, b.bin, sub/c.txt
  const auto deflated = ImageFile("whole.zip");      // deflated text, stored noise
  const auto pdf = ImageFile("whole.pdf");           // Ghostscript's: Flate streams, indirect lengths
  const auto jpg = carvetest::Fixture("jfif_baseline.jpg");
  const auto png = ImageFile("whole.png");
  const auto gif = KindsFile("whole.gif");
  const auto tif = KindsFile("whole.tif");  // LZW strips of 8 rows
  const auto mp4 = KindsFile("whole.mp4");  // H.264, its index after the media data
  const auto mp3 = KindsFile("whole.mp3");  // LAME's: an ID3v2 tag, its Info frame, MPEG-1 Layer III
  const auto gz = carvetest::Fixture("b.bin.gz");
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
      // Zeros where the end of the coded data was: the data runs out before its end.
      {"a Flate stream's last 4 KiB zeros", "a.pdf", KindsFile("whole.pdf"),
       [](auto& b) {
         const size_t end = Find(b, "endstream");
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(end - 4096), b.begin() + static_cast<std::ptrdiff_t>(end), 0);
       }},
      {"PNG chunk's CRC", "a.png", png, [](auto& b) { b[8 + 8 + 13] ^= 1; }},
      {"PNG bytes after IEND", "a.png", png, [](auto& b) { b.push_back(0); }},
      {"gzip CRC-32", "a.gz", gz, [](auto& b) { b[b.size() - 8] ^= 1; }},
      {"gzip stream cut", "a.gz", gz, [](auto& b) { b.resize(b.size() - 100); }},
      {"GIF frame one pixel wider than its codes", "a.gif", gif,
       [](auto& b) {
         const size_t image = Find(b, std::string(1, '\x2C'), 13 + 768);
         ++b[image + 5];
       }},
      {"GIF trailer not last", "a.gif", gif, [](auto& b) { b.push_back(0x3B); }},
      {"GIF codes cut", "a.gif", gif, [](auto& b) { b.erase(b.begin() + 2000, b.begin() + 2255); }},
      {"TIFF strip past the end", "a.tif", tif, [](auto& b) { b.resize(b.size() - 600); }},
      {"TIFF strip shorter", "a.tif", tif,
       [](auto& b) {
         // The first strip's bytes (LZW codes from offset 8) shifted one on: its codes change.
         b.erase(b.begin() + 8 + 40);
         b.insert(b.begin() + 8 + 400, 0);
       }},
      {"MPEG frame header broken", "a.mp3", mp3,
       [](auto& b) {
         size_t at = Find(b, "\xFF\xFB");
         for (int k = 0; k < 40; ++k) {
           CMpegFrameHeader frame;
           ASSERT_TRUE(frame.Parse(&b[at]));
           at += frame.GetFrameLength();
         }
         b[at + 1] &= 0xF9;  // a reserved layer
       }},
      {"MPEG last frame cut", "a.mp3", mp3, [](auto& b) { b.resize(b.size() - 10); }},
      {"movie box one byte longer", "a.mp4", mp4, [](auto& b) { ++b[3]; }},
      {"movie chunk outside the media data", "a.mp4", mp4,
       [](auto& b) {
         const size_t stco = Find(b, "stco");
         b[stco + 12] ^= 0x10;
       }},
      {"a NAL unit's length", "a.mp4", mp4,
       [](auto& b) {
         const size_t mdat = Find(b, "mdat");
         const size_t stco = Find(b, "stco");
         const size_t first = Be32At(b, stco + 12);
         ASSERT_GT(first, mdat);
         ++b[first + 2];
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
  MemBytes png(ImageFile("whole.png")), gif(KindsFile("whole.gif")), tif(KindsFile("whole.tif")),
      mp4(KindsFile("whole.mp4")), mp3(KindsFile("whole.mp3"));
  EXPECT_EQ(CheckPngFile(png, tiny), CarvedCheck::Unchecked);
  EXPECT_EQ(CheckTiffFile(tif, tiny), CarvedCheck::Unchecked);
  for (auto [check, bytes] : {std::pair{&CheckPngFile, &png}, {&CheckGifFile, &gif}, {&CheckTiffFile, &tif},
                              {&CheckMovieFile, &mp4}, {&CheckMpegAudioFile, &mp3}})
    EXPECT_EQ(check(*bytes, none), CarvedCheck::Unchecked);
  // A file that cannot be read back is not judged.
  class Unreadable : public ICarvedBytes {
   public:
    uint64_t Size() const override { return 100000; }
    bool Read(uint64_t, uint8_t*, size_t) override { return false; }
  } unreadable;
  EXPECT_EQ(CheckCarvedFileContent("a.jpg", unreadable), CarvedCheck::Unchecked);
}

// The kinds of make_carve_kinds.sh as carving finds them in the image: a whole file of a kind
// the recovery checks passes; one with a look-alike's 8 KiB in it, or cut short, fails the scan's
// checks or the recovery's (but a song cut short, below); no file of a kind whose data cannot
// be checked is ever called whole.
TEST(CarvedFileChecks, KindsWholeMixedAndCut) {
  const std::vector<uint8_t> image = carvetest::Fixture("kinds.img");
  testsupport::MemDevice device(image);
  for (const TruthRow& t : CheckTruth("kinds.truth")) {
    SCOPED_TRACE(t.name);
    const bool checked = t.kind == "gif" || t.kind == "tif" || t.kind == "mp4" || t.kind == "mp3" || t.kind == "pdf";
    const carvetest::Outcome o = carvetest::CarveOn(device, Slice(image, t.offset, 512), t.offset / 512);
    if (!o.analyser || o.detected != 1 || o.length == 0) {
      EXPECT_TRUE(checked && t.how == "cut") << "not carved";
      continue;
    }
    const uint64_t length = std::min<uint64_t>(o.length, image.size() - t.offset);
    const CarvedCheck recovery = Check("x." + t.kind, Slice(image, t.offset, length));
    if (!checked) {
      EXPECT_EQ(recovery, CarvedCheck::Unchecked) << Text(recovery);
    } else if (t.how == "whole") {
      EXPECT_EQ(o.length, t.size);
      EXPECT_FALSE(o.damaged || o.incomplete);
      EXPECT_EQ(recovery, CarvedCheck::Whole) << Text(recovery);
    } else {
      EXPECT_TRUE(o.damaged || o.incomplete || recovery == CarvedCheck::Damaged) << Text(recovery);
    }
  }
}

// A song's frames against what its first frame says of its length. LAME's song (116 frames
// after its Info frame, which sums them) whole, cut at a frame's edge or inside its last frame,
// changed, run on into more frames; and the same under the less said: an Info header with only
// its counts, only the frame count, a VBRI header, no header at all.
TEST(CarvedFileChecks, SongsAreAsLongAsTheySay) {
  const std::vector<uint8_t> song = KindsFile("whole.mp3");
  const size_t first = Find(song, "\xFF\xFB");
  const size_t info = Find(song, "Info");
  ASSERT_LT(first, info);
  std::vector<size_t> frames;  // where each starts
  for (size_t at = first; at + 4 <= song.size();) {
    CMpegFrameHeader frame;
    ASSERT_TRUE(frame.Parse(&song[at]));
    frames.push_back(at);
    at += frame.GetFrameLength();
  }
  ASSERT_EQ(frames.size(), 117u);
  ASSERT_EQ(Be32At(song, info + 8), 116u);
  using Change = std::function<void(std::vector<uint8_t>&)>;
  const auto flags = [&](uint8_t f) -> Change { return [=](auto& b) { b[info + 7] = f; }; };
  const auto vbri = [&](auto& b) {  // its length in VBRI's words instead
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(info), 4, 0);
    const size_t v = first + 36;
    const uint32_t bytes = static_cast<uint32_t>(b.size() - first);
    const uint8_t fields[18] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50, uint8_t(bytes >> 24), uint8_t(bytes >> 16),
                                uint8_t(bytes >> 8), uint8_t(bytes), 0, 0, 0, 116};
    std::copy_n(fields, 18, b.begin() + static_cast<std::ptrdiff_t>(v));
  };
  const Change none = [](auto&) {};
  const Change lastFrame = [&](auto& b) { b.resize(frames.back()); };
  const Change twoFrames = [&](auto& b) { b.resize(frames[frames.size() - 2]); };
  const Change zerosInLast = [&](auto& b) { std::fill(b.end() - 200, b.end(), 0); };
  const Change changed = [&](auto& b) { b[frames[60] + 100] ^= 0x10; };
  const Change runOn = [&](auto& b) { b.insert(b.end(), song.begin() + frames[1], song.begin() + frames[9]); };
  const Change noHeader = [&](auto& b) { std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(info), 4, 0); };
  const Change v1Tag = [&](auto& b) {
    noHeader(b);
    b.insert(b.end(), {'T', 'A', 'G'});
    b.resize(b.size() + 125, ' ');
  };
  struct Case {
    const char* what;
    Change header, cut;
    CarvedCheck expected;
  };
  const std::vector<Case> cases = {
      {"LAME's, whole", none, none, CarvedCheck::Whole},
      {"LAME's, cut at a frame's edge", none, lastFrame, CarvedCheck::Damaged},
      {"LAME's, cut inside its last frame", none, zerosInLast, CarvedCheck::Damaged},
      {"LAME's, a byte changed", none, changed, CarvedCheck::Damaged},
      {"LAME's, run on into more frames", none, runOn, CarvedCheck::Unchecked},
      {"counts only, whole", flags(3), none, CarvedCheck::Whole},
      {"counts only, cut at a frame's edge", flags(3), lastFrame, CarvedCheck::Damaged},
      {"counts only, run on", flags(3), runOn, CarvedCheck::Unchecked},
      {"frames only, whole", flags(1), none, CarvedCheck::Whole},
      // Writers may count the header's own frame: one frame short cannot be told from whole.
      {"frames only, one frame short", flags(1), lastFrame, CarvedCheck::Unchecked},
      {"frames only, two frames short", flags(1), twoFrames, CarvedCheck::Damaged},
      {"VBRI, whole", vbri, none, CarvedCheck::Whole},
      {"VBRI, cut at a frame's edge", vbri, lastFrame, CarvedCheck::Damaged},
      {"no header, whole", noHeader, none, CarvedCheck::Unchecked},
      {"no header, cut at a frame's edge", noHeader, lastFrame, CarvedCheck::Unchecked},
      {"no header, ended by an ID3v1 tag", v1Tag, none, CarvedCheck::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = song;
    c.header(b);
    c.cut(b);
    EXPECT_EQ(Check("a.mp3", b), c.expected) << Text(Check("a.mp3", b));
  }
}
