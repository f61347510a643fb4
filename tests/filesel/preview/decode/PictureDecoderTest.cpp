// The picture helper's reading in the process: the size every picture is drawn at (fitted to the
// box as thumbnails are, or at its target), PNG and JPEG as RTF documents hold them, the other
// formats it trusts as any picture, what it refuses (another kind than asked for, a format whose
// reader is not trusted, a header past the size limit, a JPEG cut short, a broken metafile), and
// the documents it reads for the program.

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "filesel/preview/decode/PictureDecoder.h"
#include "filesel/preview/format/RtfReader.h"
#include "filesel/preview/format/RtfWire.h"

namespace {

std::vector<uint8_t> Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> Fixture(const std::string& name) {
  std::ifstream in(PREVIEW_FIXTURE_DIR "/metafiles/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> LargestRecordClaimed(std::vector<uint8_t> placeableWmf) {
  placeableWmf[22 + 15] = 0x40;
  return placeableWmf;
}

PictureRequest Box(uint32_t w, uint32_t h, PictureKind kind = PictureKind::Any) {
  PictureRequest r;
  r.kind = kind;
  r.boxWidth = w;
  r.boxHeight = h;
  return r;
}

TEST(PictureDecoder, FitsTheBoxAsThumbnailsDo) {
  struct Case {
    uint32_t w, h, boxW, boxH, outW, outH;
  };
  const Case cases[] = {
      {400, 300, 130, 104, 130, 97}, {260, 104, 130, 104, 130, 52}, {100, 50, 130, 104, 100, 50},
      {1, 100000, 130, 104, 1, 104}, {100000, 1, 130, 104, 130, 1}, {0, 0, 130, 104, 1, 1},
  };
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    FitPictureSize(c.w, c.h, c.boxW, c.boxH, &w, &h);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
  }
}

TEST(PictureDecoder, DrawsPngJpegAndMetafilesAtTheSizeAsked) {
  QImage green(64, 48, QImage::Format_RGB32);
  green.fill(qRgb(0, 160, 0));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    PictureRequest request;
    uint32_t targetW, targetH;
    QSize image, natural;
  };
  const Case cases[] = {
      {"PNG fitted", Encoded(green, "PNG"), Box(32, 32, PictureKind::Png), 0, 0, {32, 24}, {64, 48}},
      {"PNG at its target", Encoded(green, "PNG"), Box(200, 100, PictureKind::Png), 200, 100, {200, 100}, {64, 48}},
      {"JPEG never enlarged", Encoded(green, "JPEG"), Box(640, 480, PictureKind::Jpeg), 0, 0, {64, 48}, {64, 48}},
      {"WMF at its target", Fixture("plain.wmf"), Box(200, 150, PictureKind::Metafile), 200, 150, {200, 150}, {400, 300}},
      {"EMF fitted", Fixture("shapes.emf"), Box(130, 104), 0, 0, {130, 97}, {400, 300}},
      {"TIFF as any picture", Encoded(green, "TIFF"), Box(32, 32), 0, 0, {32, 24}, {64, 48}},
      {"BMP as any picture", Encoded(green, "BMP"), Box(130, 104), 0, 0, {64, 48}, {64, 48}},
      {"ICO as any picture", Encoded(green.scaled(48, 48), "ICO"), Box(130, 104), 0, 0, {48, 48}, {48, 48}},
      // libwmf sizes its buffer by the header's largest record; it is given the true one.
      {"WMF whose header claims a record of 2^30 words", LargestRecordClaimed(Fixture("placeable.wmf")), Box(400, 300),
       0, 0, {400, 300}, {400, 300}},
  };
  for (Case c : cases) {
    c.request.targetWidth = c.targetW;
    c.request.targetHeight = c.targetH;
    const DecodedPicture p = DecodePicture(c.request, c.bytes);
    ASSERT_EQ(p.answer.status, PictureStatus::Ok) << c.what << ": " << p.answer.message;
    EXPECT_EQ(p.image.size(), c.image) << c.what;
    EXPECT_EQ(QSize(static_cast<int>(p.answer.imageWidth), static_cast<int>(p.answer.imageHeight)), c.image) << c.what;
    EXPECT_EQ(QSize(static_cast<int>(p.answer.naturalWidth), static_cast<int>(p.answer.naturalHeight)), c.natural)
        << c.what;
    EXPECT_EQ(p.image.format(), QImage::Format_ARGB32_Premultiplied) << c.what;
  }
}

// A WMF's colours are its own, to the pixel value: each place of a drawing against the colour
// its record names, counted in exact pixels (edges blend, insides do not). The files are
// LibreOffice's WMF of one drawing (brushes, and its outline and thin line written as filled
// polygons, the text colour), the EMF LibreOffice made of the same drawing (drawn by the other
// library: both must agree), and a WMF of ours with pens and colours that are palette entries.
TEST(PictureDecoder, DrawsAMetafileInTheColoursItsRecordsName) {
  struct Place {
    const char* what;
    QRect area;  // in the picture's own pixels
    QRgb colour;
    int atLeast;  // exact pixels
  };
  struct Case {
    const char* file;
    std::vector<Place> places;
  };
  // LibreOffice crops the drawing to what it covers: the SVG's (7, 7) is the picture's (0, 0).
  const std::vector<Place> office = {
      {"rectangle's brush", {20, 15, 90, 60}, qRgb(0xd0, 0x20, 0x20), 4000},
      {"its outline, a polygon's brush", {0, 0, 126, 5}, qRgb(0x60, 0x20, 0x80), 300},
      {"ellipse's brush", {180, 30, 60, 35}, qRgb(0x20, 0x40, 0xe0), 1800},
      {"triangle's brush", {40, 165, 60, 12}, qRgb(0x20, 0xa0, 0x40), 600},
      {"text colour", {140, 100, 130, 81}, qRgb(0xc0, 0x60, 0x10), 150},
  };
  const Case cases[] = {
      {"office-colours.wmf", office},
      {"office-colours.emf", office},
      {"palette.wmf",
       {{"brush of palette entry 0", {20, 20, 160, 110}, qRgb(10, 200, 30), 15000},
        {"brush of a PALETTERGB", {220, 20, 160, 110}, qRgb(90, 20, 120), 15000},
        {"pen of palette entry 1", {40, 218, 120, 14}, qRgb(200, 40, 160), 1400},
        {"pen of a plain colour", {40, 263, 120, 14}, qRgb(240, 120, 0), 1400},
        {"text of palette entry 2", {220, 160, 180, 140}, qRgb(30, 60, 220), 1500}}},
  };
  for (const Case& c : cases) {
    PictureRequest request = Box(4096, 4096);
    const DecodedPicture p = DecodePicture(request, Fixture(c.file));
    ASSERT_EQ(p.answer.status, PictureStatus::Ok) << c.file << ": " << p.answer.message;
    if (qEnvironmentVariableIsSet("DUMP")) p.image.save(QString("/tmp/uiedges/") + c.file + ".png");
    for (const Place& place : c.places) {
      int exact = 0;
      for (int y = place.area.top(); y <= place.area.bottom(); ++y)
        for (int x = place.area.left(); x <= place.area.right(); ++x)
          if (p.image.valid(x, y) && (p.image.pixel(x, y) & 0xFFFFFF) == (place.colour & 0xFFFFFF)) ++exact;
      EXPECT_GE(exact, place.atLeast) << c.file << ": " << place.what << " in #" << std::hex
                                      << (place.colour & 0xFFFFFF);
    }
  }
}

// A placeable WMF of 400 x 300 units (one unit a pixel), a pale frame, then the text "Ab" in red
// with its baseline at (150, 285), as LibreOffice writes text: the text's alignment (TA_BASELINE),
// colour and mode set once, then the device context saved (SAVEDC) before the text when `saved`.
std::vector<uint8_t> TextWmf(bool saved, uint16_t textRecord) {
  std::vector<uint8_t> body;
  auto put16 = [&body](std::initializer_list<int> values) {
    for (int v : values) {
      body.push_back(static_cast<uint8_t>(v));
      body.push_back(static_cast<uint8_t>(v >> 8));
    }
  };
  auto record = [&](uint16_t function, std::initializer_list<int> params) {
    const uint32_t words = 3 + static_cast<uint32_t>(params.size());
    put16({static_cast<int>(words & 0xFFFF), static_cast<int>(words >> 16), function});
    put16(params);
  };
  record(0x0103, {8});                  // SETMAPMODE MM_ANISOTROPIC
  record(0x020B, {0, 0});               // SETWINDOWORG y, x
  record(0x020C, {300, 400});           // SETWINDOWEXT y, x
  record(0x02FC, {0, 0xFFFF, 0x00E0, 0});  // CREATEBRUSHINDIRECT solid (255, 255, 224): object 0
  record(0x012D, {0});
  record(0x041B, {300, 400, 0, 0});     // RECTANGLE b, r, t, l
  // CREATEFONTINDIRECT: height -60, bold, "Arial": object 1
  record(0x02FB, {-60, 0, 0, 0, 700, 0, 0, 0, 0, 'A' | 'r' << 8, 'i' | 'a' << 8, 'l'});
  record(0x012D, {1});
  record(0x012E, {24});                 // SETTEXTALIGN TA_BASELINE
  record(0x0209, {0x00E0, 0});          // SETTEXTCOLOR (224, 0, 0)
  record(0x0102, {1});                  // SETBKMODE TRANSPARENT
  if (saved) record(0x001E, {});        // SAVEDC
  if (textRecord == 0x0521) record(0x0521, {2, 'A' | 'b' << 8, 285, 150});          // TEXTOUT: count, text, y, x
  else record(0x0A32, {285, 150, 2, 0, 'A' | 'b' << 8, 40, 40});                  // EXTTEXTOUT: y, x, count, options, text, dx
  if (saved) record(0x0127, {-1});      // RESTOREDC
  record(0x0000, {});
  std::vector<uint8_t> out;
  const auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // Placeable header: key, handle, bounds 0,0,400,300, 96 units an inch, reserved, checksum.
  const uint16_t head[] = {0xCDD7, 0x9AC6, 0, 0, 0, 400, 300, 96, 0, 0};
  uint16_t sum = 0;
  for (uint16_t w : head) {
    put(w, 2);
    sum ^= w;
  }
  put(sum, 2);
  put(1, 2);  // standard header: in memory, 9 words, version 0x300, size, 2 objects, largest record, 0
  put(9, 2);
  put(0x300, 2);
  put(static_cast<uint32_t>((18 + body.size()) / 2), 4);
  put(2, 2);
  put(16, 4);
  put(0, 2);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A WMF's text (TEXTOUT and EXTTEXTOUT, with its CREATEFONTINDIRECT) stands where its alignment
// puts it and in its colour also once the device context was saved, as LibreOffice draws it: the
// same picture with and without SAVEDC is the same pixels, and the text near the bottom is drawn
// above its baseline (libwmf alone lost the alignment and the colour with SAVEDC and drew it a
// line lower: out of the picture, nothing drawn).
TEST(PictureDecoder, DrawsAWmfsTextWhereItsSavedContextPutsIt) {
  for (uint16_t textRecord : {uint16_t{0x0521}, uint16_t{0x0A32}}) {
    SCOPED_TRACE(textRecord == 0x0521 ? "TEXTOUT" : "EXTTEXTOUT");
    const DecodedPicture plain = DecodePicture(Box(400, 300), TextWmf(false, textRecord));
    const DecodedPicture saved = DecodePicture(Box(400, 300), TextWmf(true, textRecord));
    ASSERT_EQ(plain.answer.status, PictureStatus::Ok) << plain.answer.message;
    ASSERT_EQ(saved.answer.status, PictureStatus::Ok) << saved.answer.message;
    int red = 0, top = 300, bottom = -1;
    for (int y = 0; y < saved.image.height(); ++y)
      for (int x = 0; x < saved.image.width(); ++x)
        if ((saved.image.pixel(x, y) & 0xFFFFFF) == 0xE00000) {
          ++red;
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    EXPECT_GE(red, 300) << "the text is drawn, in its colour";
    EXPECT_LE(bottom, 287) << "it stands on its baseline";
    EXPECT_GE(top, 285 - 60);
    EXPECT_TRUE(saved.image == plain.image) << "saving the context changes nothing drawn";
  }
}

TEST(PictureDecoder, RefusesWhatItWillNotDraw) {
  QImage green(64, 48, QImage::Format_RGB32);
  green.fill(qRgb(0, 160, 0));
  std::vector<uint8_t> cutJpeg = Encoded(green, "JPEG");
  cutJpeg.resize(cutJpeg.size() - 2);
  // A PNG header that declares 40,000 x 40,000 pixels and nothing to decode.
  std::vector<uint8_t> huge = Encoded(green, "PNG");
  const uint8_t side[] = {0x00, 0x00, 0x9C, 0x40};
  std::copy(side, side + 4, huge.begin() + 16);
  std::copy(side, side + 4, huge.begin() + 20);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    PictureKind kind;
    PictureStatus status;
  };
  const Case cases[] = {
      {"a PNG asked for as a JPEG", Encoded(green, "PNG"), PictureKind::Jpeg, PictureStatus::NotAPicture},
      {"a metafile asked for as a PNG", Fixture("plain.wmf"), PictureKind::Png, PictureStatus::NotAPicture},
      {"a BMP asked for as a PNG", Encoded(green, "BMP"), PictureKind::Png, PictureStatus::NotAPicture},
      {"a WebP, whose reader is not trusted", Encoded(green, "WEBP"), PictureKind::Any, PictureStatus::NotAPicture},
      {"an SVG, whose reader is not trusted",
       {'<', 's', 'v', 'g', ' ', 'x', 'm', 'l', 'n', 's', '=', '"', 'h', 't', 't', 'p', ':', '/', '/', 'w', 'w', 'w', '.',
        'w', '3', '.', 'o', 'r', 'g', '/', '2', '0', '0', '0', '/', 's', 'v', 'g', '"', '/', '>'},
       PictureKind::Any, PictureStatus::NotAPicture},
      {"a JPEG cut short", cutJpeg, PictureKind::Jpeg, PictureStatus::Unsound},
      {"a PNG past the size limit", huge, PictureKind::Png, PictureStatus::TooLarge},
      {"a metafile cut in half", Fixture("cut.emf"), PictureKind::Metafile, PictureStatus::Unsound},
      {"a record of 4 GiB", Fixture("huge-record.wmf"), PictureKind::Any, PictureStatus::Unsound},
  };
  for (const Case& c : cases) {
    const DecodedPicture p = DecodePicture(Box(64, 64, c.kind), c.bytes);
    EXPECT_EQ(p.answer.status, c.status) << c.what << ": " << p.answer.message;
    EXPECT_FALSE(p.answer.message.empty()) << c.what;
    EXPECT_TRUE(p.image.isNull()) << c.what;
  }
}

// The documents it reads for the program: an RTF document as the reader reads it in the process,
// and a compound file's one byte.
TEST(PictureDecoder, ReadsDocumentsForTheProgram) {
  std::ifstream in(PREVIEW_FIXTURE_DIR "/rtf/layout_pictures.rtf", std::ios::binary);
  const std::vector<uint8_t> rtf{std::istreambuf_iterator<char>(in), {}};
  const DecodedPicture read = DecodePicture(Box(1, 1, PictureKind::RtfDocument), rtf);
  ASSERT_EQ(read.answer.status, PictureStatus::Ok) << read.answer.message;
  EXPECT_TRUE(read.image.isNull());
  EXPECT_EQ(read.answer.documentBytes, read.document.size());
  EXPECT_EQ(read.document, EncodeRtfDocument(ParseRtf(rtf.data(), rtf.size())));

  struct Case {
    const char* file;
    uint8_t facts;
  };
  const Case cases[] = {
      {"cfb/word.ole", kCompoundFileOpens | kCompoundFileOffice},
      {"cfb/workbook.ole", kCompoundFileOpens | kCompoundFileOffice},
      {"cfb/data_only.ole", kCompoundFileOpens},
      {"rtf/layout_pictures.rtf", 0},
  };
  for (const Case& c : cases) {
    std::ifstream file(std::string(PREVIEW_FIXTURE_DIR "/") + c.file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const DecodedPicture p = DecodePicture(Box(1, 1, PictureKind::CompoundFile), bytes);
    ASSERT_EQ(p.answer.status, PictureStatus::Ok) << c.file;
    EXPECT_EQ(p.document, std::vector<uint8_t>{c.facts}) << c.file;
  }
}

}  // namespace

// Qt SVG draws text: a GUI application, offscreen, for the font database.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
