#include "filesel/preview/decode/PartialPng.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>


namespace FileSelCtrl {

namespace {

// Decoded pixels allowed, as the picture decoders' own allocation limit (256 MiB of RGBA).
constexpr uint64_t kMostPixels = (uint64_t{256} << 20) / 4;

struct FileCloser {
  FILE* file;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

// libpng says what went wrong through this; the decoder then stops where it is. Warnings (an
// unknown chunk, a CRC it was told to pass over) are not errors.
void OnError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void OnWarning(png_structp, png_const_charp) {}

// The file's bytes as libpng asks for them, in blocks larger than a small picture's data: a file
// that ends inside a block gives what it has and zeros after it (the rows they make are no
// rows: the inflate fails on them or the row count stops first), and only a read past that end
// is an error.
struct Source {
  FILE* file;
  bool ended = false;
};
void ReadBytes(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (source->ended) png_error(png, "the file ends");
  const size_t got = std::fread(out, 1, length, source->file);
  if (got < length) {
    std::memset(out + got, 0, length - got);
    source->ended = true;
  }
}

// The PNG read from f as far as it decodes.
QImage DecodePartialPngFile(FILE* f) {
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, f) != sizeof signature || png_sig_cmp(signature, 0, sizeof signature))
    return QImage();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return QImage();
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return QImage();
  }
  // What the jump comes back to is set before it: the picture (on the heap, so that the jump
  // leaves it as the rows made it) and how far they got.
  const auto image = std::make_unique<QImage>();
  volatile png_uint_32 rowsRead = 0;
  volatile int passes = 1;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    // Nothing decoded is no picture; a picture cut short keeps the rows it has.
    return rowsRead == 0 && passes == 1 ? QImage() : *image;
  }
  Source source{f};
  png_set_read_fn(png, &source, ReadBytes);
  png_set_sig_bytes(png, sizeof signature);
  // A carved file's damaged chunk is read as far as its data goes, whatever its CRC says.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_user_limits(png, kMostPartialPngSide, kMostPartialPngSide);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || uint64_t{width} * height > kMostPixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    return QImage();
  }
  // Every kind of PNG to 8-bit RGBA, the form QImage::Format_RGBA8888 holds.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGBA8888);
  if (image->isNull()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return QImage();
  }
  // The rows not reached stay transparent.
  image->fill(Qt::transparent);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, image->scanLine(static_cast<int>(y)), nullptr);
      if (pass == 0) rowsRead = y + 1;
    }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return *image;
}

}  // namespace

QImage DecodePartialPng(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return QImage();
  // fmemopen only reads through the buffer: the cast drops no promise kept.
  FILE* f = ::fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!f) return QImage();
  FileCloser closer{f};
  return DecodePartialPngFile(f);
}

}  // namespace FileSelCtrl
