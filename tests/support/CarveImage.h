#pragma once
// Devices for carving tests: byte strings at chosen sectors over zeros or seeded noise
// (CarveImage), a large device whose bytes are made on each read and never held
// (HeadFillDevice), and builders of the picture formats no tool makes (TIFF directories with
// sub-directories, EXIF segments, PSP, CPT, CRW).

#include <cstdint>
#include <string>
#include <vector>

#include "storage/StorageDevice.h"

namespace testsupport {

class CarveImage {
 public:
  explicit CarveImage(uint64_t sectors, int sectorSize = 512);
  // Fills everything not yet put with bytes of a seeded generator (never FF D9 or "IEND" by
  // chance being relied on: tests put the bytes they need).
  CarveImage& Noise(uint32_t seed);
  CarveImage& Put(uint64_t sector, const std::vector<uint8_t>& bytes);
  CarveImage& PutAt(uint64_t byteOffset, const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  int SectorSize() const { return sectorSize_; }

 private:
  std::vector<uint8_t> bytes_;
  int sectorSize_;
};

// `total` sectors of 512 bytes: `head` from byte 0, then `fill` everywhere. Counts the sectors
// read.
class HeadFillDevice : public IStorageDevice {
 public:
  HeadFillDevice(std::vector<uint8_t> head, uint8_t fill, uint64_t totalSectors)
      : head_(std::move(head)), fill_(fill), total_(totalSectors) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return total_; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  uint64_t SectorsRead() const { return sectorsRead_; }

 private:
  std::vector<uint8_t> head_;
  uint8_t fill_;
  uint64_t total_;
  uint64_t sectorsRead_ = 0;
};

// Little- or big-endian byte string writer with patching at offsets.
class ByteBuilder {
 public:
  explicit ByteBuilder(bool bigEndian = false) : big_(bigEndian) {}
  ByteBuilder& U8(uint8_t v);
  ByteBuilder& U16(uint16_t v);
  ByteBuilder& U32(uint32_t v);
  ByteBuilder& Text(const std::string& s);  // without terminator
  ByteBuilder& Zeros(size_t n);
  ByteBuilder& Raw(const std::vector<uint8_t>& b);
  void Put32At(size_t offset, uint32_t v);
  void Put16At(size_t offset, uint16_t v);
  size_t Size() const { return bytes_.size(); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  bool big_;
  std::vector<uint8_t> bytes_;
};

struct IfdEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // the value, or its offset from the TIFF header
};
// One IFD: count, entries, next link.
std::vector<uint8_t> BuildIfd(bool bigEndian, const std::vector<IfdEntry>& entries, uint32_t next = 0);

// A TIFF with one strip of `stripBytes` and a SubIFDs tag naming two sub-directories, the
// second of which holds a strip ending at `subStripEnd` (past the main strip). Optional
// Make/Model texts.
std::vector<uint8_t> BuildTiffWithSubIfds(bool bigEndian, uint32_t stripBytes, uint32_t subStripEnd,
                                          const std::string& make = "", const std::string& model = "");

// An APP1 "Exif" JPEG: FF D8, APP1 holding the given TIFF bytes, a baseline frame, a scan and
// FF D9 after `scanBytes` bytes of scan data.
std::vector<uint8_t> BuildExifJpeg(const std::vector<uint8_t>& tiff, size_t scanBytes = 64);
// The TIFF part of an EXIF segment naming make, model and date (date in the EXIF sub-directory);
// texts of more than three characters (shorter ones would belong in the entry itself).
std::vector<uint8_t> BuildExifTiff(bool bigEndian, const std::string& make, const std::string& model,
                                   const std::string& date);

// A PSP file of the given block payload sizes (each block "~BK" 00, u16 id, u32 size).
std::vector<uint8_t> BuildPsp(const std::vector<uint32_t>& blockSizes);
// A CPT file whose last table entry leads to an end of `length` bytes.
std::vector<uint8_t> BuildCpt(uint32_t length);
// A CRW header and, at `recordAt`, the camera record the analyser looks for.
std::vector<uint8_t> BuildCrw(size_t recordAt);

}  // namespace testsupport
