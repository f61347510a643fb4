/*
 * Checks the Exif and TIFF headers, then walks the directories recursively, copying three text
 * tags into the caller's record. Get16 and Get32 do the bounds-checked reads in the byte order
 * that ReadExifBlock sets first. The walk shares the list of visited directory offsets, which
 * stops loops, and the last error text.
 */
#include "raw/ExifReader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kTagMake = 0x010F;
constexpr uint16_t kTagModel = 0x0110;
constexpr uint16_t kTagDateTaken = 0x9003;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagInteropIfd = 0xA005;

// Bytes per component, indexed by the entry's format code; code 0 yields a size of 0, and codes
// above 12 must be refused before indexing.
constexpr uint8_t kBytesPerFormat[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

}  // namespace

// Testing `at` first keeps the unsigned subtraction from wrapping; on false v is left as it was.
bool CExifReader::Get16(uint64_t at, uint16_t& v) const {
  if (at > length_ || length_ - at < 2) return false;
  const uint8_t* p = base_ + at;
  v = motorola_ ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
  return true;
}

bool CExifReader::Get32(uint64_t at, uint32_t& v) const {
  if (at > length_ || length_ - at < 4) return false;
  const uint8_t* p = base_ + at;
  if (motorola_) {
    v = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  } else {
    v = (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
  return true;
}

int CExifReader::Fail(const char* text) {
  lastError_ = text;
  return 0;
}

// Stops at the field's capacity, the block's end or a NUL, whichever comes first, and always
// terminates, so fieldBytes must be at least 1.
void CExifReader::CopyText(char* field, size_t fieldBytes, uint64_t at, uint64_t byteCount) {
  const uint64_t n = std::min<uint64_t>(byteCount, fieldBytes - 1);
  size_t k = 0;
  for (; k < n && at + k < length_ && base_[at + k] != 0; ++k) field[k] = static_cast<char>(base_[at + k]);
  field[k] = '\0';
}

int CExifReader::ReadExifBlock(const uint8_t* header, size_t bytes) {
  lastError_.clear();
  // Without this a reused reader could take offset 8 for already visited and read nothing.
  visited_.clear();
  if (!header || bytes < 6 || std::memcmp(header, "Exif\0\0", 6) != 0) return Fail("Incorrect Exif header");
  base_ = header + 6;
  length_ = bytes - 6;
  if (length_ >= 2 && base_[0] == 'I' && base_[1] == 'I') {
    motorola_ = false;
  } else if (length_ >= 2 && base_[0] == 'M' && base_[1] == 'M') {
    motorola_ = true;
  } else {
    return Fail("Invalid Exif alignment marker.");
  }
  uint16_t magic = 0;
  if (!Get16(2, magic) || magic != 42) return Fail("Invalid Exif start (1)");
  uint32_t first = 0;
  if (!Get32(4, first) || first < 8 || first > 16) return Fail("Suspicious offset of first IFD value");
  const int result = ReadExifDirectory(8, 0);
  visited_.clear();
  return result;
}

// A repeated or too deep directory returns 0 without setting an error.
int CExifReader::ReadExifDirectory(uint64_t start, int depth) {
  if (std::find(visited_.begin(), visited_.end(), start) != visited_.end()) return 0;
  if (depth >= kMaxDepth) return 0;
  visited_.push_back(start);
  uint16_t n = 0;
  if (!Get16(start, n)) return Fail("Illegally sized directory");
  const uint64_t entries = start + 2;
  const uint64_t end = entries + 12ull * n;
  // This one check covers every entry, which is why the reads of entry fields below ignore their
  // results.
  if (end > length_) return Fail("Illegally sized directory");
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t e = entries + 12 * i;
    uint16_t tag = 0, format = 0;
    uint32_t components = 0;
    Get16(e, tag);
    Get16(e + 2, format);
    Get32(e + 4, components);
    if (format > 12) return Fail("Illegal format code in EXIF dir");
    const uint64_t byteCount = uint64_t{components} * kBytesPerFormat[format];
    uint64_t value = e + 8;
    // Values of up to 4 bytes sit in the entry itself: one component of format 3 takes 2 bytes and
    // stays inline, while 20 of format 2 take 20 and are reached through an offset.
    if (byteCount > 4) {
      uint32_t offset = 0;
      Get32(e + 8, offset);
      if (offset > length_ || byteCount > length_ - offset) return Fail("Illegal pointer offset value in EXIF.");
      value = offset;
    }
    if (info_) {
      if (tag == kTagMake) CopyText(info_->make, sizeof info_->make, value, byteCount);
      if (tag == kTagModel) CopyText(info_->model, sizeof info_->model, value, byteCount);
      if (tag == kTagDateTaken) CopyText(info_->dateTaken, sizeof info_->dateTaken, value, byteCount);
    }
    if (tag == kTagExifIfd || tag == kTagInteropIfd) {
      uint32_t sub = 0;
      Get32(e + 8, sub);
      if (sub > length_) return Fail("Illegal subdirectory link");
      // The result is dropped, so a broken subdirectory doesn't stop its parent, though its error
      // text stays set.
      ReadExifDirectory(sub, depth + 1);
    }
  }
  uint32_t link = 0;
  // A block that ends right after the entries has no link to read, which counts as the end of the
  // chain.
  if (Get32(end, link) && link != 0) {
    if (link > length_) return Fail("Illegal subdirectory link");
    ReadExifDirectory(link, depth + 1);
  }
  return 1;
}
