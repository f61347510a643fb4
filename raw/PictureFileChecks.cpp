// The recovery's checks of PNG, GIF and TIFF pictures: each walks the file's structure to its
// last byte and decodes the compressed picture data to the size its header gives, so that
// another file's bytes in the middle of it (which keep the structure around them) are found.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "raw/CarveBytes.h"
#include "raw/CarvedCheckSupport.h"
#include "raw/CarvedFileChecks.h"

using carve::Be16;
using carve::Be32;
using carve::Le16;
using carve::Le32;
using carvecheck::Inflated;
using carvecheck::InflateSpan;
using carvecheck::WindowReader;

namespace {

// A worse outcome replaces a better one: Damaged over Unchecked over Whole.
void Worsen(CarvedCheck& result, CarvedCheck c) {
  if (c == CarvedCheck::Damaged || (c == CarvedCheck::Unchecked && result == CarvedCheck::Whole)) result = c;
}

// ---------------- PNG ----------------
// 89 50 4E 47 0D 0A 1A 0A; chunks of a BE u32 length, a type, the data and the CRC-32 of type
// and data; IHDR first (width, height u32 at 8 and 12 of its data, bit depth at 16, colour type
// at 17, interlace at 20), IDAT chunks holding one zlib stream, IEND last. The stream inflates to
// a filter byte and the packed samples of every row, per pass of Adam7 when interlaced.

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The bytes the picture data inflates to; 0 for a header no PNG has.
uint64_t PngRawBytes(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, bool interlaced) {
  unsigned channels = 0;
  switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
  }
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return 0;
  const auto rows = [&](uint64_t w, uint64_t h) -> uint64_t {
    if (w == 0 || h == 0) return 0;
    return h * (1 + (w * channels * depth + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  // Adam7: each pass's first column and row, and its steps.
  static const unsigned kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& p : kPass) {
    const uint64_t w = width > p[0] ? (uint64_t{width} - p[0] + p[2] - 1) / p[2] : 0;
    const uint64_t h = height > p[1] ? (uint64_t{height} - p[1] + p[3] - 1) / p[3] : 0;
    total += rows(w, h);
  }
  return total;
}

// The picture data of the IDAT chunks, fed to one inflate.
class PngInflate {
 public:
  enum class Fed { Fine, Broken, OverBudget };
  PngInflate() { ok_ = inflateInit(&z_) == Z_OK; }
  ~PngInflate() { inflateEnd(&z_); }
  PngInflate(const PngInflate&) = delete;
  PngInflate& operator=(const PngInflate&) = delete;
  // Broken when the data is no zlib stream or goes on past its end.
  Fed Feed(const uint8_t* data, size_t n, uint64_t& budget) {
    if (!ok_) return Fed::OverBudget;  // zlib could not start: nothing is known
    if (ended_) return n == 0 ? Fed::Fine : Fed::Broken;
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(n);
    while (z_.avail_in > 0 && !ended_) {
      z_.next_out = out_;
      z_.avail_out = sizeof out_;
      const int r = inflate(&z_, Z_NO_FLUSH);
      const size_t made = sizeof out_ - z_.avail_out;
      produced_ += made;
      if (made > budget) return Fed::OverBudget;
      budget -= made;
      if (r == Z_STREAM_END) ended_ = true;
      else if ((r != Z_OK && r != Z_BUF_ERROR) || (r == Z_BUF_ERROR && made == 0)) return Fed::Broken;
    }
    return z_.avail_in == 0 ? Fed::Fine : Fed::Broken;
  }
  bool Ended() const { return ended_; }
  uint64_t Produced() const { return produced_; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
  uint64_t produced_ = 0;
  uint8_t out_[65536];
};

// ---------------- GIF ----------------
// "GIF87a"/"GIF89a", the logical screen (packed byte at 10: bit 7 a global colour table of
// 3 x 2^((packed & 7) + 1) bytes); then blocks: 21 an extension (label, sub-blocks), 2C an image
// (left, top, width, height u16, packed: bit 7 a local table; then the LZW minimum code size
// and the sub-blocks of its codes), 3B the trailer, the file's last byte. Sub-blocks: a size
// byte and that many bytes, ended by a size of 0.

// Reads the codes of one image's sub-blocks, LSB first.
class GifCodes {
 public:
  GifCodes(WindowReader& r, uint64_t at) : r_(r), at_(at) {}
  // False when the sub-blocks run out (the terminator, the file's end or a read).
  bool Next(unsigned bits, unsigned& code) {
    while (held_ < bits) {
      if (ended_) return false;
      if (left_ == 0) {
        uint8_t size = 0;
        if (!r_.Byte(at_, size)) return Break();
        ++at_;
        if (size == 0) {
          ended_ = true;
          return false;
        }
        left_ = size;
      }
      uint8_t b = 0;
      if (!r_.Byte(at_, b)) return Break();
      ++at_;
      --left_;
      acc_ |= uint32_t{b} << held_;
      held_ += 8;
    }
    code = acc_ & ((1u << bits) - 1);
    acc_ >>= bits;
    held_ -= bits;
    return true;
  }
  bool Break() {
    ended_ = broken_ = true;
    return false;
  }
  // Skips to the end of the sub-blocks; false when they break off. `after` is past the terminator.
  bool Finish(uint64_t& after) {
    if (broken_) return false;
    if (!ended_) {
      at_ += left_;
      for (;;) {
        uint8_t size = 0;
        if (!r_.Byte(at_, size)) return false;
        ++at_;
        if (size == 0) break;
        at_ += size;
      }
    }
    after = at_;
    return true;
  }

 private:
  WindowReader& r_;
  uint64_t at_;
  unsigned left_ = 0;
  uint32_t acc_ = 0;
  unsigned held_ = 0;
  bool ended_ = false;
  bool broken_ = false;
};

// Decodes one image's LZW codes, counting the pixels they give; Damaged when a code is one the
// table cannot hold yet, or the pixels are not width x height.
CarvedCheck GifImage(WindowReader& r, uint64_t& pos, uint32_t pixels, const CheckDeadline& deadline) {
  uint8_t minimum = 0;
  if (!r.Byte(pos, minimum)) return CarvedCheck::Damaged;
  if (minimum < 2 || minimum > 8) return CarvedCheck::Damaged;
  GifCodes codes(r, pos + 1);
  const unsigned clear = 1u << minimum, end = clear + 1;
  std::vector<uint32_t> length(4096, 1);
  unsigned bits = minimum + 1, next = end + 1;
  int previous = -1;
  uint64_t made = 0;
  unsigned code = 0;
  uint32_t steps = 0;
  while (codes.Next(bits, code)) {
    if ((++steps & 0xFFFF) == 0 && deadline.Passed()) return CarvedCheck::Unchecked;
    if (code == clear) {
      bits = minimum + 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      if (code >= clear) return CarvedCheck::Damaged;
      made += 1;
      previous = static_cast<int>(code);
      continue;
    }
    if (code > next || (code == next && next >= 4096)) return CarvedCheck::Damaged;
    const uint32_t out = code < next ? length[code] : length[static_cast<size_t>(previous)] + 1;
    made += out;
    if (made > pixels) return CarvedCheck::Damaged;
    if (next < 4096) {
      length[next] = length[static_cast<size_t>(previous)] + 1;
      ++next;
      if (next == (1u << bits) && bits < 12) ++bits;
    }
    previous = static_cast<int>(code);
  }
  uint64_t after = 0;
  if (!codes.Finish(after) || made != pixels) return CarvedCheck::Damaged;
  pos = after;
  return CarvedCheck::Whole;
}

bool SkipSubBlocks(WindowReader& r, uint64_t& pos) {
  for (;;) {
    uint8_t size = 0;
    if (!r.Byte(pos, size)) return false;
    ++pos;
    if (size == 0) return true;
    pos += size;
  }
}

// ---------------- TIFF ----------------
// "II" 2A 00 or "MM" 00 2A, the first directory's offset u32 at 4. A directory: a u16 count, 12-
// byte entries (tag u16, type u16, count u32, the value or its offset u32), the next directory's
// offset u32. Values of more than 4 bytes lie at their offset. The picture's strips (273 offsets,
// 279 byte counts) or tiles (324, 325) hold rows of width (256) x samples (277) x bits (258),
// compressed as 259 says: 1 none, 5 LZW, 8 and 32946 Deflate, 32773 PackBits.

constexpr unsigned kTiffMaxDirectories = 256;
constexpr uint32_t kTiffMaxPieces = 1u << 20;

uint32_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

struct TiffField {
  uint16_t type = 0;
  uint32_t count = 0;
  uint64_t at = 0;  // where its values are
};

class TiffCheck {
 public:
  TiffCheck(ICarvedBytes& bytes, const CarvedCheckLimits& limits)
      : bytes_(bytes), r_(bytes), deadline_(limits.time), budget_(limits.inflateBytes),
        directoryBytes_(limits.directoryBytes) {}

  CarvedCheck Run() {
    const uint8_t* h = r_.Get(0, 8);
    if (!h) return r_.Failed() ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
    if (h[0] == 'I' && h[1] == 'I' && Le16(h + 2) == 42) big_ = false;
    else if (h[0] == 'M' && h[1] == 'M' && Be16(h + 2) == 42) big_ = true;
    else return CarvedCheck::Unchecked;  // BigTIFF and the rest: not walked here
    uint64_t directory = U32(h + 4);
    std::set<uint64_t> seen;
    CarvedCheck result = CarvedCheck::Whole;
    while (directory != 0) {
      if (!seen.insert(directory).second) return CarvedCheck::Damaged;  // a loop
      if (seen.size() > kTiffMaxDirectories || deadline_.Passed()) return CarvedCheck::Unchecked;
      uint64_t following = 0;
      Worsen(result, Directory(directory, following));
      if (result == CarvedCheck::Damaged) return result;
      directory = following;
    }
    return r_.Failed() ? CarvedCheck::Unchecked : result;
  }

 private:
  uint32_t U32(const uint8_t* p) const { return big_ ? Be32(p) : Le32(p); }
  uint16_t U16(const uint8_t* p) const { return big_ ? Be16(p) : Le16(p); }

  // The i-th value of a field as an unsigned number (BYTE, SHORT or LONG); false when absent.
  bool Value(const TiffField& f, uint32_t i, uint64_t& v) {
    const uint32_t size = TiffTypeSize(f.type);
    if (i >= f.count || (size != 1 && size != 2 && size != 4) || (f.type > 4 && f.type != 13)) return false;
    const uint8_t* p = r_.Get(f.at + uint64_t{i} * size, size);
    if (!p) return false;
    v = size == 1 ? *p : size == 2 ? U16(p) : U32(p);
    return true;
  }

  uint64_t Number(const std::vector<std::pair<uint16_t, TiffField>>& fields, uint16_t tag, uint64_t otherwise) {
    for (const auto& [t, f] : fields) {
      uint64_t v = 0;
      if (t == tag && Value(f, 0, v)) return v;
    }
    return otherwise;
  }

  CarvedCheck Directory(uint64_t offset, uint64_t& following) {
    const uint8_t* c = r_.Get(offset, 2);
    if (!c) return CarvedCheck::Damaged;
    const uint32_t count = U16(c);
    if (count == 0) return CarvedCheck::Damaged;
    std::vector<std::pair<uint16_t, TiffField>> fields;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = r_.Get(offset + 2 + 12 * uint64_t{i}, 12);
      if (!e) return CarvedCheck::Damaged;
      TiffField f;
      const uint16_t tag = U16(e);
      f.type = U16(e + 2);
      f.count = U32(e + 4);
      const uint64_t size = uint64_t{TiffTypeSize(f.type)} * f.count;
      f.at = size <= 4 ? offset + 2 + 12 * uint64_t{i} + 8 : U32(e + 8);
      // A value out of line must lie inside the file; a type no writer uses says nothing.
      if (size > 4 && (f.at > r_.Size() || size > r_.Size() - f.at)) return CarvedCheck::Damaged;
      fields.emplace_back(tag, f);
    }
    const uint8_t* n = r_.Get(offset + 2 + 12 * uint64_t{count}, 4);
    if (!n) return CarvedCheck::Damaged;
    following = U32(n);
    if (following >= r_.Size()) return CarvedCheck::Damaged;
    // Directories it points to (EXIF, GPS, interoperability, sub-pictures) lie inside the file.
    for (const auto& [tag, f] : fields) {
      if (tag != 34665 && tag != 34853 && tag != 40965 && tag != 330) continue;
      for (uint32_t i = 0; i < std::min<uint32_t>(f.count, 64); ++i) {
        uint64_t at = 0;
        if (Value(f, i, at) && at >= r_.Size()) return CarvedCheck::Damaged;
      }
    }
    return Pictures(fields);
  }

  // The strips or tiles of one directory: inside the file, and decoded where compressed.
  CarvedCheck Pictures(const std::vector<std::pair<uint16_t, TiffField>>& fields) {
    const TiffField* offsets = nullptr;
    const TiffField* counts = nullptr;
    bool tiled = false;
    for (const auto& [tag, f] : fields) {
      if (tag == 273 || tag == 324) {
        offsets = &f;
        tiled = tag == 324;
      }
      if (tag == 279 || tag == 325) counts = &f;
    }
    // A thumbnail's JPEG (513 offset, 514 length) lies inside the file too.
    const uint64_t jpeg = Number(fields, 513, 0), jpegLength = Number(fields, 514, 0);
    if (jpeg && (jpeg > r_.Size() || jpegLength > r_.Size() - jpeg)) return CarvedCheck::Damaged;
    if (!offsets && !counts) return CarvedCheck::Whole;
    if (!offsets || !counts || offsets->count != counts->count) return CarvedCheck::Damaged;
    if (offsets->count > kTiffMaxPieces) return CarvedCheck::Unchecked;
    const uint64_t compression = Number(fields, 259, 1);
    const uint64_t width = Number(fields, 256, 0), height = Number(fields, 257, 0);
    const uint64_t samples = Number(fields, 277, 1), bits = Number(fields, 258, 1);
    const bool planar = Number(fields, 284, 1) == 2;
    const uint64_t pieceWidth = tiled ? Number(fields, 322, 0) : width;
    const uint64_t pieceRows = tiled ? Number(fields, 323, 0) : std::min(Number(fields, 278, height), height);
    const uint64_t perPixel = planar ? 1 : samples;
    const uint64_t rowBytes = (pieceWidth * perPixel * bits + 7) / 8;
    const bool decodable = compression == 5 || compression == 8 || compression == 32946 || compression == 32773;
    CarvedCheck result = decodable ? CarvedCheck::Whole : CarvedCheck::Unchecked;
    const uint64_t stripsPerPlane = pieceRows ? (height + pieceRows - 1) / pieceRows : 0;
    for (uint32_t i = 0; i < offsets->count; ++i) {
      if (deadline_.Passed()) return CarvedCheck::Unchecked;
      uint64_t at = 0, length = 0;
      if (!Value(*offsets, i, at) || !Value(*counts, i, length)) return CarvedCheck::Damaged;
      if (at > r_.Size() || length > r_.Size() - at) return CarvedCheck::Damaged;
      if (!decodable || width == 0 || height == 0 || pieceRows == 0 || rowBytes == 0) continue;
      // Rows of this piece: a strip at the picture's foot may be shorter; tiles are all whole.
      uint64_t rows = pieceRows;
      if (!tiled && stripsPerPlane && (i % stripsPerPlane) == stripsPerPlane - 1)
        rows = height - (stripsPerPlane - 1) * pieceRows;
      const uint64_t expected = rows * rowBytes;
      if (expected > budget_) return CarvedCheck::Unchecked;
      Worsen(result, Decode(compression, at, length, expected));
      if (result == CarvedCheck::Damaged) return result;
    }
    return result;
  }

  CarvedCheck Decode(uint64_t compression, uint64_t at, uint64_t length, uint64_t expected) {
    if (compression == 8 || compression == 32946) {
      uint64_t produced = 0;
      switch (InflateSpan(bytes_, at, length, false, budget_, deadline_, &produced, nullptr)) {
        case Inflated::End:
        case Inflated::Short:
          return produced >= expected ? CarvedCheck::Whole : CarvedCheck::Damaged;
        case Inflated::Broken:
          return CarvedCheck::Damaged;
        default:
          return CarvedCheck::Unchecked;
      }
    }
    if (length > directoryBytes_) return CarvedCheck::Unchecked;
    std::vector<uint8_t> data(static_cast<size_t>(length));
    if (length && !bytes_.Read(at, data.data(), data.size())) return CarvedCheck::Unchecked;
    budget_ -= expected;
    return compression == 5 ? Lzw(data, expected) : PackBits(data, expected);
  }

  // PackBits: n 0-127 copies n + 1 bytes, n -1 to -127 repeats the next byte 1 - n times.
  static CarvedCheck PackBits(const std::vector<uint8_t>& data, uint64_t expected) {
    uint64_t made = 0;
    size_t i = 0;
    while (made < expected) {
      if (i >= data.size()) return CarvedCheck::Damaged;
      const auto n = static_cast<int8_t>(data[i++]);
      if (n >= 0) {
        if (data.size() - i < static_cast<size_t>(n) + 1) return CarvedCheck::Damaged;
        i += static_cast<size_t>(n) + 1;
        made += static_cast<uint64_t>(n) + 1;
      } else if (n != -128) {
        if (i >= data.size()) return CarvedCheck::Damaged;
        ++i;
        made += static_cast<uint64_t>(1 - n);
      }
    }
    return CarvedCheck::Whole;
  }

  // TIFF's LZW: codes MSB first, 256 clears, 257 ends, the code width grows one code early.
  static CarvedCheck Lzw(const std::vector<uint8_t>& data, uint64_t expected) {
    // The old LZW of early writers (codes LSB first) starts 00 01: not read here.
    if (data.size() >= 2 && data[0] == 0 && (data[1] & 1)) return CarvedCheck::Unchecked;
    std::vector<uint32_t> length(4096, 1);
    unsigned bits = 9, next = 258;
    int previous = -1;
    uint64_t made = 0, bitPos = 0;
    const uint64_t totalBits = uint64_t{data.size()} * 8;
    while (bitPos + bits <= totalBits) {
      unsigned code = 0;
      for (unsigned k = 0; k < bits; ++k, ++bitPos)
        code = (code << 1) | ((data[static_cast<size_t>(bitPos / 8)] >> (7 - bitPos % 8)) & 1);
      if (code == 256) {
        bits = 9;
        next = 258;
        previous = -1;
        continue;
      }
      if (code == 257) break;
      if (previous < 0) {
        if (code > 255) return CarvedCheck::Damaged;
        made += 1;
      } else {
        if (code > next || next >= 4096) return CarvedCheck::Damaged;
        made += code < next ? length[code] : length[static_cast<size_t>(previous)] + 1;
        length[next] = length[static_cast<size_t>(previous)] + 1;
        ++next;
        if (next + 1 == (1u << bits) && bits < 12) ++bits;
      }
      previous = static_cast<int>(code);
    }
    return made >= expected ? CarvedCheck::Whole : CarvedCheck::Damaged;
  }

  ICarvedBytes& bytes_;
  WindowReader r_;
  CheckDeadline deadline_;
  uint64_t budget_;
  uint64_t directoryBytes_;
  bool big_ = false;
};

}  // namespace

CarvedCheck CheckPngFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  const CheckDeadline deadline(limits.time);
  WindowReader r(bytes);
  const uint8_t* h = r.Get(0, 33);
  if (!h) return r.Failed() ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
  if (std::memcmp(h, kPngSignature, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0 || Be32(h + 8) != 13)
    return CarvedCheck::Damaged;
  const uint64_t raw = PngRawBytes(Be32(h + 16), Be32(h + 20), h[24], h[25], h[28] == 1);
  if (raw == 0) return CarvedCheck::Damaged;
  uint64_t budget = limits.inflateBytes;
  if (raw > budget) return CarvedCheck::Unchecked;
  auto picture = std::make_unique<PngInflate>();
  uint64_t at = 8;
  for (;;) {
    if (deadline.Passed()) return CarvedCheck::Unchecked;
    const uint8_t* c = r.Get(at, 8);
    if (!c) return r.Failed() ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
    const uint32_t length = Be32(c);
    uint8_t type[4];
    std::memcpy(type, c + 4, 4);
    if (length > r.Size() || at + 12 + length > r.Size()) return CarvedCheck::Damaged;
    const bool data = std::memcmp(type, "IDAT", 4) == 0;
    uLong crc = crc32(0L, type, 4);
    for (uint64_t done = 0; done < length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(carvecheck::kChunk, length - done));
      const uint8_t* p = r.Get(at + 8 + done, n);
      if (!p) return CarvedCheck::Unchecked;
      crc = crc32(crc, p, static_cast<uInt>(n));
      const PngInflate::Fed fed = data ? picture->Feed(p, n, budget) : PngInflate::Fed::Fine;
      if (fed != PngInflate::Fed::Fine) return fed == PngInflate::Fed::Broken ? CarvedCheck::Damaged : CarvedCheck::Unchecked;
      done += n;
    }
    const uint8_t* stored = r.Get(at + 8 + length, 4);
    if (!stored) return CarvedCheck::Unchecked;
    if (Be32(stored) != static_cast<uint32_t>(crc)) return CarvedCheck::Damaged;
    at += 12 + uint64_t{length};
    if (std::memcmp(type, "IEND", 4) == 0) break;
  }
  // IEND is the file's last chunk, and the picture data inflates to every row.
  if (at != r.Size() || !picture->Ended() || picture->Produced() != raw) return CarvedCheck::Damaged;
  return CarvedCheck::Whole;
}

CarvedCheck CheckGifFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  const CheckDeadline deadline(limits.time);
  WindowReader r(bytes);
  const uint8_t* h = r.Get(0, 13);
  if (!h) return r.Failed() ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
  if (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0) return CarvedCheck::Damaged;
  uint64_t pos = 13;
  if (h[10] & 0x80) pos += 3ull << ((h[10] & 7) + 1);
  bool pictures = false;
  for (;;) {
    if (deadline.Passed()) return CarvedCheck::Unchecked;
    uint8_t block = 0;
    if (!r.Byte(pos, block)) return r.Failed() ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
    if (block == 0x3B) {
      // The trailer is the file's last byte, after at least one picture.
      return pos + 1 == r.Size() && pictures ? CarvedCheck::Whole : CarvedCheck::Damaged;
    }
    if (block == 0x21) {
      pos += 2;
      if (!SkipSubBlocks(r, pos)) return CarvedCheck::Damaged;
      continue;
    }
    if (block != 0x2C) return CarvedCheck::Damaged;
    const uint8_t* d = r.Get(pos + 1, 9);
    if (!d) return CarvedCheck::Damaged;
    const uint32_t pixels = uint32_t{Le16(d + 4)} * Le16(d + 6);
    pos += 10;
    if (d[8] & 0x80) pos += 3ull << ((d[8] & 7) + 1);
    const CarvedCheck c = GifImage(r, pos, pixels, deadline);
    if (c != CarvedCheck::Whole) return r.Failed() ? CarvedCheck::Unchecked : c;
    pictures = true;
  }
}

CarvedCheck CheckTiffFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  return TiffCheck(bytes, limits).Run();
}
