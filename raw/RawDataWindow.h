#pragma once
// How analysers read a carved file: byte offsets counted from the file's first byte, served
// from a window of device sectors that is read again only when an offset leaves it.
//
// A window reads 129 sectors (128 plus one of overlap, so that a small record starting in the
// last sector of a window is served from the same read) into a buffer of its own, taken from a
// per-thread free list and given back by the destructor: two windows never share bytes, and no
// walk allocates once its thread has walked before. Near the device end a window reads only the
// sectors there are, never one past the end, and serves only bytes it read: nothing of an
// earlier window is left to be served. Spans
// that do not fit the aligned window are served from a window re-read at their own sector.

#include <cstddef>
#include <cstdint>

class IStorageDevice;
class CRawFileInfo;

class CRawDataWindow {
 public:
  // Sectors of one window, and of one read (one sector of overlap).
  static constexpr uint32_t kWindowSectors = 128;
  static constexpr uint32_t kReadSectors = kWindowSectors + 1;

  CRawDataWindow(IStorageDevice* device, uint64_t fileStartSector);
  ~CRawDataWindow();
  CRawDataWindow(const CRawDataWindow&) = delete;
  CRawDataWindow& operator=(const CRawDataWindow&) = delete;

  // Pointer to `length` readable bytes at `offset`, valid until the next call on this window;
  // null when the device cannot deliver them or `length` is more than one read holds.
  const uint8_t* GetData(uint64_t offset, size_t length);
  const uint8_t* GetData(uint64_t offset) { return GetData(offset, 1); }
  // Pointer to the bytes at `offset` and how many follow it in the bytes held (at least 1);
  // null when the byte cannot be read. For scans that walk a window span at a time.
  const uint8_t* GetSpan(uint64_t offset, size_t* available);

  bool U8(uint64_t offset, uint8_t& v);
  bool U16LE(uint64_t offset, uint16_t& v);
  bool U32LE(uint64_t offset, uint32_t& v);
  bool U16BE(uint64_t offset, uint16_t& v);
  bool U32BE(uint64_t offset, uint32_t& v);
  bool U16(uint64_t offset, bool bigEndian, uint16_t& v) { return bigEndian ? U16BE(offset, v) : U16LE(offset, v); }
  bool U32(uint64_t offset, bool bigEndian, uint32_t& v) { return bigEndian ? U32BE(offset, v) : U32LE(offset, v); }

  uint32_t GetSectorSize() const { return sectorSize_; }
  uint32_t GetWindowBytes() const { return sectorSize_ * kWindowSectors; }
  uint64_t GetFileStartSector() const { return fileStartSector_; }
  IStorageDevice* GetDevice() const { return device_; }

 private:
  // Reads the sectors from file sector `first` on; false leaves nothing held.
  bool Load(uint64_t first);

  IStorageDevice* device_;
  uint64_t fileStartSector_;
  uint32_t sectorSize_ = 512;  // 0: the device's sector size is unusable
  uint8_t* buffer_ = nullptr;
  size_t bufferBytes_ = 0;
  bool held_ = false;
  uint64_t heldFirst_ = 0;   // first file sector held
  uint64_t heldBytes_ = 0;   // bytes held from there
};

// The end marker of a text-like format and how far to look for it.
struct FileFooterSpec {
  uint8_t marker[64] = {};
  uint32_t markerLength = 0;  // bytes of marker compared, at most 64
  uint64_t sizeLimit = 0;     // 0: the largest carved size of the scan settings
};

class CFileFooterFinder {
 public:
  // Sets the record's length to the end of the first marker (ASCII case ignored) from the
  // file's first byte, or to limit + 1 when none starts within the limit; 1 then. 0 when a read
  // fails first; the length is kept then.
  int FindFileFooter(CRawFileInfo* record, IStorageDevice* device, const FileFooterSpec& spec);
};

// The largest carved size of the scan settings, in bytes (0 when the setting is not positive).
uint64_t MaxRawFileSize();

// The CRC-32 (as zlib and PNG count it) of `length` bytes at `offset`, read span by span;
// false when a byte cannot be read.
bool WindowCrc32(CRawDataWindow& window, uint64_t offset, uint64_t length, uint32_t* crc);
