#pragma once
// A split, compressed disk image read as a sector device, so that every search scans an image
// like a disk. Images are only read; see storage/ImageFile.h for the files and their layout.
//
// Sectors come in chunks of 256, each stored raw (exactly a chunk's bytes) or compressed with the
// header's method. A main file cut inside its chunk table gives a device of 0 sectors. What
// cannot be read reads as zeros and fails the read, with a log line where the image is damaged:
// a chunk held by no part, a part that cannot be opened, a table entry whose end lies below its
// start, stored bytes that are none, longer than a chunk can be (256 sectors plus 0.2 %), cut
// short in their part, or that neither decompress to a whole chunk nor are one stored raw. The
// sound chunks of such a read still come back, so a caller that retries sector by sector loses
// only the damaged chunk's sectors. A header outside the format (part count outside 0..58, a
// negative count) gives a device of 0 sectors.
//
// One chunk buffer serves every read; a whole chunk asked for in place is decompressed straight
// into the caller's buffer, and the last chunk decoded into the chunk buffer is kept, so reads
// of single sectors decompress each chunk once. All reads are serialised on the read lock: the
// read-ahead cache and the scan thread read one image at the same time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/BadSectorMap.h"
#include "storage/CriticalLock.h"
#include "storage/ImageFile.h"
#include "storage/StorageDevice.h"

class IDecompressor;

// The decompressor of a header's compression type (1 bzip2, 2 zlib, 3 LZMA), null for any
// other value: its chunks are stored raw.
IDecompressor* CreateImageDecompressor(int compressionType);

// One decompression pass of source into destination (room: *destinationSize bytes). Without a
// decompressor, or when it fails, the source is copied as it stands (as much as fits).
// *destinationSize becomes the bytes produced. True when the bytes were decompressed.
bool DecompressChunk(IDecompressor* decompressor, const void* source, int sourceLength, void* destination,
                     int* destinationSize);

class CImageFileDeviceWithDecompress : public IStorageDevice {
 public:
  explicit CImageFileDeviceWithDecompress(const char* path);
  // With the image's files served by source (tests, the fuzz entry point).
  CImageFileDeviceWithDecompress(const char* path, std::unique_ptr<IImageFileSource> source);
  ~CImageFileDeviceWithDecompress() override;

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    return ReadImageSectors(buffer, first, count);
  }
  // Refused (0) when first is past the end or count is above the whole image; sectors past the
  // end read as zeros, and the read fails. 0 too, after the read, when a chunk it touches is
  // damaged (its sectors zeros and counted unread, the others read).
  int ReadImageSectors(void* buffer, uint64_t first, uint64_t count);
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override {
    return m_unread.CountBadSectors(first, count);
  }
  uint64_t GetTotalSectors() override { return m_totalSectors; }
  int GetSectorSize() override { return sectorSize_; }
  int Open() override { return 1; }
  int Close() override { return 1; }

  // The main file (with its whole chunk table), the part list and every part are there (regular
  // files, parts in the main file's folder, no part named twice). Takes no lock and uses files
  // of its own.
  bool IsImageComplete();
  // Chunk c of part into output (output size bytes, at most one chunk; zeros for damage, and
  // then *whole false). 0 with the output untouched when the part cannot be opened.
  int ReadImageChunk(int part, int64_t chunk, void* output, int outputSize, bool* whole = nullptr);

  // The main file as the device holds it open (CImageFile::MainFileId).
  DriveFileId GetMainFileId() const { return m_imageFile ? m_imageFile->MainFileId() : DriveFileId{}; }

  // Chunks decompressed (or found damaged) so far: how often the device did a chunk's work.
  uint64_t GetChunkDecodeCount() const { return decodes_.load(); }

 private:
  void Init(const char* path, std::unique_ptr<IImageFileSource> source);
  // The part that holds chunk c, -1 for none.
  int PartOfChunk(int64_t chunk) const;
  // Chunk c into destination (chunk bytes), zeros for whatever cannot be read; false then.
  bool LoadChunk(int64_t chunk, uint8_t* destination);

  CCriticalLock m_readLock;
  std::unique_ptr<CImageFile> m_imageFile;
  std::unique_ptr<IDecompressor> m_decompressor;
  uint64_t m_totalSectors = 0;
  char m_path[kImageMaxPath + 1] = {};
  int m_partCount = 0;
  std::vector<int32_t> m_chunksPerPart;

  bool valid_ = false;         // the header is inside the format
  int compressionType_ = 0;
  int sectorSize_ = 512;
  size_t chunkBytes_ = 256 * 512;
  size_t storedCapacity_ = 0;  // chunk bytes plus 0.2 %
  std::vector<int64_t> partEnds_;  // chunks of parts 0..p together
  std::vector<uint8_t> chunkBuffer_;
  std::vector<uint8_t> storedBuffer_;
  int64_t cachedChunk_ = -1;
  bool cachedChunkWhole_ = false;
  std::atomic<uint64_t> decodes_{0};
  CBadSectorMap m_unread;  // the sectors of damaged chunks a read asked for
};
