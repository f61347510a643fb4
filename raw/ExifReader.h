#pragma once
// Reads the camera make, model and the moment a photo was taken out of the "Exif" APP1 segment
// of a JPEG file. Works on the segment's bytes in memory: every offset taken from the data is
// checked against the segment before a byte is read, in 64-bit arithmetic from the TIFF header.
//
// Segment layout (offsets from the "Exif" header):
//   0  "Exif" 00 00
//   6  TIFF header: "II" (little-endian) or "MM" (big-endian), 16-bit 42, 32-bit first-IFD
//      offset (8-16 accepted; the first IFD is read at TIFF offset 8 whatever it says)
//   IFD: 16-bit count, count x 12-byte entries (tag, format, components, value or offset),
//        32-bit link to the next IFD (0: none). Offsets count from the TIFF header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ExifInfo {
  char make[32];       // tag 0x010F, at most 31 bytes
  char model[40];      // tag 0x0110, at most 39 bytes
  char dateTaken[20];  // tag 0x9003, at most 19 bytes
};

class CExifReader {
 public:
  // Directories this many levels below the first are not walked.
  static constexpr int kMaxDepth = 16;

  // The record filled by the next ReadExifBlock; the caller zeroes it.
  void SetCurrentExifInfo(ExifInfo* info) { info_ = info; }
  // `header` points at "Exif"; `bytes` is how many bytes of the segment follow from there (the
  // stored segment length less its two length bytes, or fewer when the file is cut short).
  // 1 when the block was read, else 0 and GetLastError says why.
  int ReadExifBlock(const uint8_t* header, size_t bytes);
  const std::string& GetLastError() const { return lastError_; }

 private:
  int ReadExifDirectory(uint64_t start, int depth);
  bool Get16(uint64_t at, uint16_t& v) const;
  bool Get32(uint64_t at, uint32_t& v) const;
  int Fail(const char* text);
  void CopyText(char* field, size_t fieldBytes, uint64_t at, uint64_t byteCount);

  ExifInfo* info_ = nullptr;
  const uint8_t* base_ = nullptr;  // the TIFF header
  uint64_t length_ = 0;            // bytes from base_
  bool motorola_ = false;
  std::string lastError_;
  std::vector<uint64_t> visited_;
};
