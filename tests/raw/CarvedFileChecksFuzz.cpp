// The recovery's checks of carved files: the first byte picks the check (0 JPEG decode, 1 ZIP
// members, 2 PDF objects and streams, 3 gzip, 4 PNG, 5 GIF, 6 TIFF, 7 MPEG audio, 8 movie);
// the rest is the written file. Limits are small, so that a
// check that gives up does so within the run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "raw/CarvedFileChecks.h"

namespace {
class FuzzBytes : public ICarvedBytes {
 public:
  FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, uint8_t* out, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    if (n > 0) std::memcpy(out, data_ + offset, n);  // a read of nothing may come with no buffer
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzBytes bytes(data + 1, size - 1);
  CarvedCheckLimits limits;
  limits.time = std::chrono::milliseconds(2000);
  limits.memoryBytes = 2u << 20;
  limits.inflateBytes = 8u << 20;
  limits.directoryBytes = 1u << 20;
  switch (data[0] % 9) {
    case 0: (void)CheckJpegFile(bytes, limits); break;
    case 1: (void)CheckZipFile(bytes, limits); break;
    case 2: (void)CheckPdfFile(bytes, limits); break;
    case 3: (void)CheckGzipFile(bytes, limits); break;
    case 4: (void)CheckPngFile(bytes, limits); break;
    case 5: (void)CheckGifFile(bytes, limits); break;
    case 6: (void)CheckTiffFile(bytes, limits); break;
    case 7: (void)CheckMpegAudioFile(bytes, limits); break;
    default: (void)CheckMovieFile(bytes, limits); break;
  }
  return 0;
}
