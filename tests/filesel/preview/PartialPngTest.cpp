// A damaged PNG drawn as far as its bytes go: a picture cut inside its data or with bad bytes
// in it keeps the rows before the damage, where Qt's reader gives nothing; what is no PNG, or
// claims sides past the limit, gives no picture at all.

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "filesel/preview/decode/PartialPng.h"
#include "tests/support/TempDir.h"

using namespace FileSelCtrl;

namespace {

// 64 x 48 of noise (so the data compresses little and a part of it holds a part of the rows).
QImage Noise() {
  QImage image(64, 48, QImage::Format_RGBA8888);
  uint32_t state = 12345;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      state = state * 1103515245u + 12345u;
      image.setPixel(x, y, qRgba((state >> 8) & 0xFF, (state >> 16) & 0xFF, (state >> 24) & 0xFF, 0xFF));
    }
  return image;
}

QByteArray PngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Where the first IDAT chunk's data starts, and how long it is.
std::pair<int, int> IdatData(const QByteArray& png) {
  const int at = static_cast<int>(png.indexOf("IDAT"));
  const auto b = [&png](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(png[i])); };
  const int length = static_cast<int>(b(at - 4) << 24 | b(at - 3) << 16 | b(at - 2) << 8 | b(at - 1));
  return {at + 4, length};
}

}  // namespace

TEST(PartialPng, ADamagedPictureKeepsTheRowsBeforeTheDamage) {
  testsupport::TempDir dir;
  const QImage original = Noise();
  const QByteArray whole = PngOf(original);
  const auto [data, length] = IdatData(whole);
  ASSERT_GT(length, 1000);
  QByteArray cut = whole.left(data + length * 6 / 10);
  QByteArray scrambled = whole;
  for (int i = data + length * 6 / 10; i < data + length; ++i) scrambled[i] = static_cast<char>(0xA5 ^ (i & 0xFF));
  QByteArray huge = whole;
  huge[16] = 0;  // the width's high byte: 0x01000040, past the limit
  huge[17] = 1;

  enum Tail { Kept, Transparent, Anything };
  struct Case {
    const char* what;
    QByteArray bytes;
    bool picture;  // some picture comes back, its first row the original's
    Tail tail;     // its last row
  };
  const Case cases[] = {
      {"whole", whole, true, Kept},
      {"cut inside its data", cut, true, Transparent},
      {"bad bytes in its data", scrambled, true, Anything},
      {"sides past the limit", huge, false, Anything},
      {"no PNG", QByteArray("GIF89a not a png at all"), false, Anything},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("picture.png");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(c.bytes.constData(), c.bytes.size());
    const QImage got = DecodePartialPng(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    ASSERT_EQ(!got.isNull(), c.picture);
    if (!c.picture) continue;
    ASSERT_EQ(got.size(), original.size());
    const QImage want = original.convertToFormat(QImage::Format_RGBA8888);
    const QImage have = got.convertToFormat(QImage::Format_RGBA8888);
    for (int x = 0; x < want.width(); ++x) EXPECT_EQ(have.pixel(x, 0), want.pixel(x, 0)) << "first row, x " << x;
    const int last = want.height() - 1;
    if (c.tail == Kept) {
      EXPECT_EQ(have.pixel(5, last), want.pixel(5, last));
    }
    if (c.tail == Transparent) {
      EXPECT_EQ(qAlpha(have.pixel(5, last)), 0) << "the rows not reached stay transparent";
    }
    if (c.tail == Kept) continue;
    // Qt's own reader draws nothing of it: the damage is real.
    EXPECT_TRUE(QImageReader(QString::fromStdString(path)).read().isNull());
  }
}
