#pragma once
// In-memory copies of a file allocation table, vetted before use.
//
// Entries are normalised on read: free 0; end-of-chain kFatChainEnd (FAT12 0xFFF reads
// 0xFFFFFFFF, FAT32 marks read raw); the FAT16 bad mark kFatBadCluster; the FAT12 bad mark 0xFF7
// unchanged. A copy must carry its media marks, point nowhere outside itself, and (FAT16/32)
// have no merging or looping chains, or it is dropped.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/LargeBuffer.h"
#include "storage/ScanSettings.h"

class IStorageDevice;

// The normalised entry values every reader of a table compares with.
inline constexpr uint32_t kFatChainEnd = 0x0FFFFFF8;    // end of chain, whatever the width
inline constexpr uint32_t kFatBadCluster = 0x0FFFFFF7;  // FAT16 and FAT32 bad mark
inline constexpr uint32_t kFat12BadCluster = 0xFF7;     // FAT12 bad mark, left as stored

// Where entry `index` of a table of `bits`-bit entries (12, 16 or 32) begins, in bytes: it takes
// 2 bytes there (4 for FAT32), a FAT12 entry sharing a byte with its neighbour.
uint64_t FatEntryOffset(uint32_t bits, uint32_t index);
// The entry read from those bytes, normalised as above (FAT32 raw).
uint32_t DecodeFatEntry(uint32_t bits, uint32_t index, const uint8_t* at);

class IFATTable {
 public:
  virtual ~IFATTable() = default;
  virtual uint32_t GetNext(uint32_t cluster) = 0;
};

class IRealFATTable {
 public:
  virtual ~IRealFATTable() = default;
  virtual uint32_t GetEntry(uint32_t index) = 0;
  virtual bool Validate() = 0;

  // Reads the copy from first sector + offset; the device's result, 0 without buffer or device.
  // A failed read leaves the buffer zeroed, so the copy then fails its media test.
  int Load(uint64_t offset);
  uint32_t GetEntryCount() const { return entryCount_; }
  // One past the last index whose entry the copy's bytes may hold (GetEntry reads 0 from there).
  uint64_t EntryLimit() const;
  bool IsLoaded() const { return static_cast<bool>(buffer_); }
  // Reads the copy at otherFirstSector a stretch at a time and, for each sector where the two
  // differ, takes the other copy's bytes when its chains there are whole and ours are not (a
  // link into a free cluster, out of range or to itself, from the sector or into it), or, as
  // whole, when it has more clusters in use (a wiped stretch frees them all). The caller
  // validates the result. A sector the device cannot read stays as it is.
  void MendFrom(uint64_t otherFirstSector);

 protected:
  IRealFATTable(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors, uint32_t entryWidth);
  // For tests and fuzzing: a copy of bytes already in memory, holding entryCount entries.
  IRealFATTable(const uint8_t* bytes, size_t size, uint32_t entryCount);
  // Allocates and loads when the length lies in [minLen, maxLen].
  void LoadIfInRange(uint32_t minLen, uint32_t maxLen);
  // The same with the range given in 512-byte sectors, scaled to the device's sector size.
  void LoadIfInScaledRange(uint32_t minLen512, uint32_t maxLen512);
  // 12, 16 or 32.
  virtual uint32_t EntryBits() const = 0;
  // The little-endian 16- and 32-bit values at offset; 0 past the copy's end.
  uint16_t ReadLe16(size_t offset) const;
  uint32_t ReadLe32(size_t offset) const;

  IStorageDevice* device_;
  uint64_t firstSector_;
  uint32_t lengthSectors_;
  uint32_t entryCount_;
  // Straight from the kernel when large, and given back whole: a copy freed through the heap
  // would raise the allocator's threshold for mappings past the node pools' slabs, which would
  // then come from the heap and stay resident there.
  LargeBuffer buffer_;
  size_t bufferBytes_ = 0;
  uint32_t sectorSize_;
};

class CFAT12Table final : public IRealFATTable {
 public:
  CFAT12Table(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors);
  CFAT12Table(const uint8_t* bytes, size_t size);  // in-memory copy
  uint32_t GetEntry(uint32_t index) override;
  bool Validate() override;

 private:
  uint32_t EntryBits() const override { return 12; }
};

class CFAT16Table final : public IRealFATTable {
 public:
  CFAT16Table(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors);
  CFAT16Table(const uint8_t* bytes, size_t size);
  uint32_t GetEntry(uint32_t index) override;
  bool Validate() override;

 private:
  uint32_t EntryBits() const override { return 16; }
};

class CFAT32Table final : public IRealFATTable {
 public:
  CFAT32Table(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors);
  CFAT32Table(const uint8_t* bytes, size_t size);
  uint32_t GetEntry(uint32_t index) override;
  bool Validate() override;
  uint32_t RawEntry(uint32_t index) const;

 private:
  uint32_t EntryBits() const override { return 32; }
};

// The copy a walk reads (the first when there is one, else the second), held condensed: a walk
// keeps it to its end, when every found file is alive, and most entries of a volume are free,
// point at the next cluster or end a chain. Each entry takes two bits (one of those three, or
// "look it up"), and only the others keep their value, in cluster order, found by counting the
// bits before them. GetNext answers exactly what the copy's GetEntry answered.
class CDoubleFATTable final : public IFATTable {
 public:
  // Takes both copies and deletes them once the one read is condensed.
  CDoubleFATTable(IRealFATTable* first, IRealFATTable* second);
  uint32_t GetNext(uint32_t cluster) override;
  bool HasCopy() const { return hasCopy_; }
  // The bytes the condensed copy takes.
  size_t HeldBytes() const;

 private:
  void Condense(IRealFATTable& copy);

  bool hasCopy_ = false;
  uint64_t entries_ = 0;  // entries held; any past them read 0
  uint32_t end_ = 0;      // the value most entries outside a run of links hold (a chain's end)
  // Per 64 entries: the entries that point at the next cluster, and those whose value is looked
  // up (both bits: end_); the values looked up before the block.
  std::vector<uint64_t> next_, other_;
  std::vector<uint32_t> before_;
  std::vector<uint32_t> values_;
};

// FS_FAT12, FS_FAT16 or FS_FAT32; a copy that fails Validate is deleted (null), as is any other type.
IRealFATTable* CreateFATTable(IStorageDevice* device, EFileSystemType fatType, uint64_t firstSector, uint32_t length);
// The first copy when it is sound, mended from the second where bUseSecond allows (the second
// alone when the first fails or is not used).
CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* device, uint64_t firstFatSector, EFileSystemType fatType,
                                      uint32_t sectorsPerFat, bool bUseFirst, bool bUseSecond);

// The media tests on the first 8 bytes of a copy (false when fewer bytes are held).
bool IsFat32Media(const uint8_t* bytes, size_t size = 8);
bool IsFat16Media(const uint8_t* bytes, size_t size = 8);
bool IsFat12Media(const uint8_t* bytes, size_t size = 8);
// FAT32 test first, then FAT16: reports FS_FAT32 or FS_FAT16; false and nothing reported otherwise.
bool DetectFATTypeFromTable(const uint8_t* bytes, size_t length, EFileSystemType* fatType);
