/*
 * Makes the byte images and devices that carving tests read. CarveImage places byte strings in a
 * buffer, HeadFillDevice computes its sectors on each read, and ByteBuilder appends and patches
 * numbers in a chosen byte order. The Build functions use ByteBuilder to lay out small picture
 * files: directories and headers are appended in sequence, while texts and linked blocks go to
 * fixed offsets that the earlier fields already name. Moving a block therefore means changing each
 * offset that leads to it.
 */
#include "tests/support/CarveImage.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace testsupport {

CarveImage::CarveImage(uint64_t sectors, int sectorSize)
    : bytes_(static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize), 0), sectorSize_(sectorSize) {}

// Overwrites the whole buffer, so call it before Put or PutAt. The same seed gives the same bytes
// on every run.
CarveImage& CarveImage::Noise(uint32_t seed) {
  std::mt19937 gen(seed);
  for (auto& b : bytes_) b = static_cast<uint8_t>(gen());
  return *this;
}

CarveImage& CarveImage::Put(uint64_t sector, const std::vector<uint8_t>& bytes) {
  return PutAt(sector * static_cast<uint64_t>(sectorSize_), bytes);
}

CarveImage& CarveImage::PutAt(uint64_t byteOffset, const std::vector<uint8_t>& bytes) {
  // Writing past the end grows the image, with zeros in any gap, so its length may stop being a
  // whole number of sectors.
  if (byteOffset + bytes.size() > bytes_.size()) bytes_.resize(static_cast<size_t>(byteOffset + bytes.size()), 0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(byteOffset));
  return *this;
}

int HeadFillDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  // Subtracting from total_ instead of adding first + count avoids overflow. A range that leaves
  // the device fails as a whole and is not counted in sectorsRead_.
  if (first >= total_ || count > total_ - first) return 0;
  sectorsRead_ += count;
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t from = first * 512, bytes = count * 512;
  std::memset(out, fill_, static_cast<size_t>(bytes));
  // The head is laid over the fill. With a 700-byte head, reading sector 1 copies 700 - 512 = 188
  // bytes and leaves the other 324 as fill.
  if (from < head_.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(head_.size() - from, bytes));
    std::memcpy(out, head_.data() + from, n);
  }
  return 1;
}

ByteBuilder& ByteBuilder::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}
ByteBuilder& ByteBuilder::U16(uint16_t v) {
  // Makes room first, then patches it, so the byte order is decided in Put16At alone.
  bytes_.resize(bytes_.size() + 2);
  Put16At(bytes_.size() - 2, v);
  return *this;
}
ByteBuilder& ByteBuilder::U32(uint32_t v) {
  bytes_.resize(bytes_.size() + 4);
  Put32At(bytes_.size() - 4, v);
  return *this;
}
ByteBuilder& ByteBuilder::Text(const std::string& s) {
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  return *this;
}
ByteBuilder& ByteBuilder::Zeros(size_t n) {
  bytes_.resize(bytes_.size() + n, 0);
  return *this;
}
ByteBuilder& ByteBuilder::Raw(const std::vector<uint8_t>& b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}
// Overwrites in place and grows the string with zeros when the offset lies past the end. 0x1234 is
// stored as 12 34 in big-endian order and as 34 12 in little-endian order.
void ByteBuilder::Put16At(size_t o, uint16_t v) {
  if (o + 2 > bytes_.size()) bytes_.resize(o + 2, 0);
  bytes_[o + (big_ ? 1 : 0)] = static_cast<uint8_t>(v);
  bytes_[o + (big_ ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
}
void ByteBuilder::Put32At(size_t o, uint32_t v) {
  if (o + 4 > bytes_.size()) bytes_.resize(o + 4, 0);
  for (int i = 0; i < 4; ++i) bytes_[o + (big_ ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> BuildIfd(bool bigEndian, const std::vector<IfdEntry>& entries, uint32_t next) {
  ByteBuilder b(bigEndian);
  b.U16(static_cast<uint16_t>(entries.size()));
  for (const IfdEntry& e : entries) {
    b.U16(e.tag).U16(e.type).U32(e.count);
    // A single 16-bit value sits in the first two bytes of the four-byte field. Written as a
    // 32-bit number, a big-endian 5 would become 00 00 00 05 instead of 00 05 00 00.
    if (e.type == 3 && e.count == 1) {
      b.U16(static_cast<uint16_t>(e.value)).U16(0);
    } else {
      b.U32(e.value);
    }
  }
  b.U32(next);
  return b.Bytes();
}

namespace {

ByteBuilder TiffHeader(bool big) {
  ByteBuilder b(big);
  if (big) {
    // The first directory is at 8, directly behind these 2 + 2 + 4 bytes, so callers must append
    // it next.
    b.Text("MM").U16(42).U32(8);
  } else {
    b.Text("II").U16(42).U32(8);
  }
  return b;
}

}  // namespace

std::vector<uint8_t> BuildTiffWithSubIfds(bool big, uint32_t stripBytes, uint32_t subStripEnd, const std::string& make,
                                          const std::string& model) {
  // IFD0 at 8 (up to 5 entries: 66 bytes), the SubIFDs array at 80, sub-directories at 96 and
  // 128, texts at 160 and 240, the main strip at 512.
  std::vector<IfdEntry> e;
  // The count includes the terminating zero, which comes from the zero fill. Entries are added in
  // ascending tag order, as TIFF requires.
  if (!make.empty()) e.push_back({271, 2, static_cast<uint32_t>(make.size() + 1), 160});
  if (!model.empty()) e.push_back({272, 2, static_cast<uint32_t>(model.size() + 1), 240});
  e.push_back({273, 4, 1, 512});
  e.push_back({279, 4, 1, stripBytes});
  e.push_back({330, 4, 2, 80});
  ByteBuilder b = TiffHeader(big);
  // With all 5 entries this ends at 8 + 66 = 74, clear of the array at 80.
  b.Raw(BuildIfd(big, e));
  b.Put32At(80, 96);
  b.Put32At(84, 128);
  auto sub1 = BuildIfd(big, {{273, 4, 1, 512}, {279, 4, 1, 1}});
  // This strip starts 100 bytes before subStripEnd, which must be at least 100: an end of 5000
  // gives 4900. Each sub-directory takes 2 + 2 * 12 + 4 = 30 bytes and so fits its 32-byte slot.
  auto sub2 = BuildIfd(big, {{273, 4, 1, subStripEnd - 100}, {279, 4, 1, 100}});
  // Must come before the copies, which write into existing bytes and do not grow the vector. The
  // larger end wins, so both strips lie inside the file.
  b.Bytes().resize(std::max<size_t>(512 + stripBytes, subStripEnd), 0);
  std::copy(sub1.begin(), sub1.end(), b.Bytes().begin() + 96);
  std::copy(sub2.begin(), sub2.end(), b.Bytes().begin() + 128);
  std::copy(make.begin(), make.end(), b.Bytes().begin() + 160);
  std::copy(model.begin(), model.end(), b.Bytes().begin() + 240);
  return b.Bytes();
}

std::vector<uint8_t> BuildExifTiff(bool big, const std::string& make, const std::string& model, const std::string& date) {
  // IFD0 at 8 (3 entries, ends at 50), the EXIF sub-directory at 50 (1 entry, ends at 68),
  // texts from 68 on: make, model at 68 + 32, date at 68 + 72.
  ByteBuilder b = TiffHeader(big);
  b.Raw(BuildIfd(big, {{0x010F, 2, static_cast<uint32_t>(make.size() + 1), 68},
                       {0x0110, 2, static_cast<uint32_t>(model.size() + 1), 100},
                       {0x8769, 4, 1, 50}}));
  b.Raw(BuildIfd(big, {{0x9003, 2, static_cast<uint32_t>(date.size() + 1), 140}}));
  // Pads from 68 to 172. With their terminators, make has 32 bytes before model and model has 40
  // before date; longer texts would run into the next one.
  b.Zeros(140 + 32 - b.Size());
  std::copy(make.begin(), make.end(), b.Bytes().begin() + 68);
  std::copy(model.begin(), model.end(), b.Bytes().begin() + 100);
  std::copy(date.begin(), date.end(), b.Bytes().begin() + 140);
  return b.Bytes();
}

std::vector<uint8_t> BuildExifJpeg(const std::vector<uint8_t>& tiff, size_t scanBytes) {
  ByteBuilder b(true);
  // The segment length counts its own 2 bytes and the 6-byte identifier but not the marker. It has
  // 16 bits, so the TIFF part may be at most 65527 bytes.
  b.U8(0xFF).U8(0xD8).U8(0xFF).U8(0xE1).U16(static_cast<uint16_t>(2 + 6 + tiff.size()));
  // The explicit length keeps the two zero bytes, which a plain C string would drop.
  b.Text(std::string("Exif\0\0", 6)).Raw(tiff);
  // SOF0: 8-bit, 48 x 64, three components.
  b.U8(0xFF).U8(0xC0).U16(17).U8(8).U16(48).U16(64).U8(3);
  for (uint8_t c = 1; c <= 3; ++c) b.U8(c).U8(0x11).U8(0);
  // SOS: three components.
  b.U8(0xFF).U8(0xDA).U16(12).U8(3);
  for (uint8_t c = 1; c <= 3; ++c) b.U8(c).U8(0);
  b.U8(0).U8(63).U8(0);
  // Values stay below 200, so no 0xFF occurs in the scan data and the FF D9 that follows is the
  // first marker after it.
  for (size_t i = 0; i < scanBytes; ++i) b.U8(static_cast<uint8_t>(i % 200));
  b.U8(0xFF).U8(0xD9);
  return b.Bytes();
}

std::vector<uint8_t> BuildPsp(const std::vector<uint32_t>& blockSizes) {
  ByteBuilder b;
  b.Raw({'P', 'a', 'i', 'n', 't', ' ', 'S', 'h', 'o', 'p', ' ', 'P', 'r', 'o', ' ', 'I',
         'm', 'a', 'g', 'e', ' ', 'F', 'i', 'l', 'e', 0x0A, 0x1A, 0, 0, 0, 0, 0});
  b.U16(5).U16(0);
  for (uint32_t size : blockSizes) {
    b.Raw({0x7E, 0x42, 0x4B, 0x00}).U16(1).U32(size);
    // A block above 1 MiB only claims its size and gets no payload, so tests can declare huge
    // blocks without allocating them.
    if (size <= (1u << 20)) b.Zeros(size);
  }
  return b.Bytes();
}

std::vector<uint8_t> BuildCpt(uint32_t length) {
  // One table entry at 316 leading to a block at 400 whose end pair at 460 points to 600; the
  // two u32 before 600 add up to the length.
  ByteBuilder b;
  b.Text("CPT9FILE").Zeros(32).U32(1).Zeros(8).U32(316);
  b.Put32At(316, 400);
  b.Put32At(432, 0);
  b.Put32At(460, 600);
  b.Put32At(464, 1);
  // A length of 5000 is stored as 4900 and 100. The buffer stays at 1024 bytes whatever the
  // length, so the stated end may lie beyond it.
  b.Put32At(592, length - 100);
  b.Put32At(596, 100);
  b.Bytes().resize(1024, 0);
  return b.Bytes();
}

std::vector<uint8_t> BuildCrw(size_t recordAt) {
  ByteBuilder b;
  b.Raw({0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 0x48, 0x45, 0x41, 0x50, 0x43, 0x43, 0x44, 0x52, 0x02, 0x00});
  // The record should start at 16 or later to stay clear of the header. The zeros added here also
  // end the texts: "Canon" fills 122 to 126, leaving 127 as its terminator before the model at
  // 128.
  b.Bytes().resize(recordAt + 144, 0);
  auto put = [&](size_t at, const std::string& s) { std::copy(s.begin(), s.end(), b.Bytes().begin() + static_cast<std::ptrdiff_t>(recordAt + at)); };
  put(0, "High definition CCD image");
  put(32, "CRW:High definition CCD image");
  put(122, "Canon");
  put(128, "Canon PowerShot");
  return b.Bytes();
}

}  // namespace testsupport
