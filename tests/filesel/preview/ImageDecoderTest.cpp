// Thumbnails of hostile pictures: decoded by content, scaled, and only for formats and sizes we
// trust.

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

#include "filesel/preview/ImageDecoder.h"
#include "tests/support/TempDir.h"

namespace {

using namespace FileSelCtrl;

QByteArray Encoded(int w, int h, const char* format) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(200, 30, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

void PutBe32(QByteArray& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.append(static_cast<char>((v >> s) & 0xFF));
}

// A PNG whose header declares w x h (and no pixel data worth the name).
QByteArray PngHeader(uint32_t w, uint32_t h) {
  QByteArray b("\x89PNG\r\n\x1a\n", 8);
  QByteArray chunk("IHDR");
  PutBe32(chunk, w);
  PutBe32(chunk, h);
  chunk.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  PutBe32(b, 13);
  b.append(chunk);
  PutBe32(b, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.constData()), static_cast<uInt>(chunk.size()))));
  return b;
}

void PutLe(QByteArray& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A little-endian TIFF whose one IFD declares w x h, 8-bit RGB, one strip of a few bytes.
QByteArray TiffHeader(uint32_t w, uint32_t h) {
  QByteArray b("II*\0", 4);
  PutLe(b, 8, 4);
  const uint16_t tags[][3] = {{256, 4, 0}, {257, 4, 1}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2},
                              {273, 4, 200}, {277, 3, 3}, {278, 4, 1}, {279, 4, 16}};
  PutLe(b, 9, 2);
  for (const auto& t : tags) {
    PutLe(b, t[0], 2);
    PutLe(b, t[1], 2);
    PutLe(b, 1, 4);
    PutLe(b, t[0] == 256 ? w : t[0] == 257 ? h : t[2], 4);
  }
  PutLe(b, 0, 4);
  b.append(QByteArray(240 - b.size(), '\0'));
  return b;
}

TEST(ImageDecoder, TrustedPicturesAreDecodedScaledAndTheRestRefused) {
  testsupport::TempDir dir;
  const QByteArray jpeg = Encoded(300, 200, "JPEG");
  struct Case {
    const char* name;  // the extension never decides anything
    QByteArray bytes;
    QSize size;  // empty: no thumbnail
    PictureRefusal why;
  } cases[] = {
      {"wide.png", Encoded(260, 104, "PNG"), {130, 52}, PictureRefusal::None},
      // Qt writes no GIF: the smallest one, 1 x 1, by hand.
      {"small.gif",
       QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04\x01\x00\x00\x00\x00"
                  "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                  43),
       {1, 1},
       PictureRefusal::None},
      {"icon.bmp", Encoded(32, 32, "BMP"), {32, 32}, PictureRefusal::None},
      {"photo.jpg", Encoded(2000, 1500, "JPEG"), {130, 97}, PictureRefusal::None},
      {"line.png", Encoded(1000, 10, "PNG"), {130, 1}, PictureRefusal::None},
      {"png-named.jpg", Encoded(130, 104, "PNG"), {130, 104}, PictureRefusal::None},
      {"cut.jpg", jpeg.left(jpeg.size() / 2), {}, PictureRefusal::Truncated},
      {"huge.png", PngHeader(40000, 40000), {}, PictureRefusal::Size},
      {"wide-huge.png", PngHeader(32769, 10), {}, PictureRefusal::Size},
      {"fake.jpg", "This is only a text file with a picture's name.\n", {}, PictureRefusal::Unreadable},
      {"scan.tif", Encoded(400, 300, "TIFF"), {130, 97}, PictureRefusal::None},
      {"favicon.ico", Encoded(48, 48, "ICO"), {48, 48}, PictureRefusal::None},
      {"huge.tif", TiffHeader(40000, 40000), {}, PictureRefusal::Size},
      {"cut.tif", QByteArray("II*\x00\x08\x00\x00\x00\x00\x00", 10), {}, PictureRefusal::Unreadable},
      {"layers.psd", QByteArray("8BPS\x00\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x10\x00\x00\x00\x10\x00\x08\x00\x03", 26),
       {}, PictureRefusal::Unreadable},
      {"empty.png", QByteArray(), {}, PictureRefusal::Unreadable},
  };
  QtImageDecoder decoder;
  for (const Case& c : cases) {
    const QString path = QString::fromStdString(dir.file(c.name));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    f.close();
    PictureRefusal why = PictureRefusal::Decode;
    const QImage image = QtImageDecoder::DecodeScaled(path, &why);
    EXPECT_EQ(image.size(), c.size.isEmpty() ? QSize(0, 0) : c.size) << c.name;
    // A format Qt can read but we do not trust (PSD with a plug-in for it) is refused by the
    // allow-list instead; a broken TIFF by its header's size or while decoding.
    const bool refusedOtherwise = c.why == PictureRefusal::Unreadable && why != PictureRefusal::None;
    if (!refusedOtherwise) {
      EXPECT_EQ(static_cast<int>(why), static_cast<int>(c.why)) << c.name;
    }
    auto thumbnail = decoder.DecodeThumbnail(path.toStdString());
    EXPECT_EQ(thumbnail != nullptr, !c.size.isEmpty()) << c.name;
    if (thumbnail) {
      ASSERT_NE(ThumbnailImage(thumbnail.get()), nullptr);
      EXPECT_EQ(thumbnail->Width(), c.size.width());
      EXPECT_EQ(thumbnail->Bytes(), static_cast<size_t>(ThumbnailImage(thumbnail.get())->sizeInBytes()));
    }
  }
}

}  // namespace
