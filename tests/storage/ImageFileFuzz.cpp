// Fuzz entry point of the split-image reader: header, chunk table, part list and parts come
// from the input through the image file's seam (memory files), then the device is read at its
// start, across a chunk boundary, at random places and at its end, and asked whether it is
// complete. Replayed over tests/storage/image_corpus under max_allocation_size_mb=16.

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileHandle.h"
#include "storage/ImageFileDevice.h"
#include "tests/storage/ImageFileFuzz.h"

namespace {

class MemorySource final : public IImageFileSource {
 public:
  explicit MemorySource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  bool OpenMain(CFileHandle* out) override { return Serve(0, out); }
  bool OpenList(CFileHandle* out) override { return Serve(1, out); }
  bool OpenPart(int part, const char*, CFileHandle* out) override { return Serve(2 + static_cast<size_t>(part), out); }
  bool MainExists() override { return pieces_.size() > 0; }
  bool ListExists() override { return pieces_.size() > 1; }
  bool PartExists(int part, const char*) override { return pieces_.size() > 2 + static_cast<size_t>(part); }

 private:
  bool Serve(size_t i, CFileHandle* out) {
    if (i >= pieces_.size()) return false;
    const int fd = ::memfd_create("image", MFD_CLOEXEC);
    if (fd < 0) return false;
    const std::string& bytes = pieces_[i];
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return out->Attach(fd);
  }
  std::vector<std::string> pieces_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CImageFileDeviceWithDecompress device("fuzz.000", std::make_unique<MemorySource>(imagefuzz::SplitPieces(data, size)));
  device.IsImageComplete();
  const uint64_t total = device.GetTotalSectors();
  const size_t s = static_cast<size_t>(device.GetSectorSize());
  std::vector<uint8_t> buffer(300 * s);
  const uint64_t starts[] = {0, 250, total / 2, total > 3 ? total - 3 : 0, total};
  for (uint64_t first : starts) {
    const uint64_t count = std::min<uint64_t>(first == 0 ? 300 : 8, total);
    device.ReadSectors(buffer.data(), first, count);
  }
  // A few single sectors of the first chunks, served from the kept chunk.
  for (uint64_t sector = 0; sector < std::min<uint64_t>(total, 520); sector += 37) device.ReadSectors(buffer.data(), sector, 1);
  return 0;
}
