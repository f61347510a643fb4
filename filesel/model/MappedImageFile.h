#pragma once
// Big JPEG files (camera originals) usually carry a small preview picture near their start.
// Decoding that one instead of the whole file makes thumbnails of huge pictures cheap.

#include <cstdint>
#include <string>

namespace FileSelCtrl {

// Bytes of the file searched for the embedded picture, and the bound of its length.
inline constexpr uint32_t EmbeddedJpegSearchLimit = 0x40000;

class CMappedImageFile {
 public:
  CMappedImageFile() = default;
  ~CMappedImageFile() { Close(); }
  CMappedImageFile(const CMappedImageFile&) = delete;
  CMappedImageFile& operator=(const CMappedImageFile&) = delete;

  void Close();
  // Finds the first JPEG picture that starts after the file's own start marker within the first
  // 256 KiB, writes it to workPath (a new file: an existing name, a symlink too, fails) and
  // renames that over sourcePath. True only when the rename succeeded; on any failure the source
  // is unchanged and the work file gone.
  bool ExtractEmbeddedJpeg(const std::string& sourcePath, const std::string& workPath);

 private:
  int fd_ = -1;
};

// The embedded picture's [start, end) in the first bytes of a file, or false. Exposed for tests.
bool FindEmbeddedJpeg(const uint8_t* data, uint64_t size, uint64_t* start, uint64_t* end);

}  // namespace FileSelCtrl
