#pragma once
// In-memory copies of a file allocation table, vetted before use.
//
// Entries are normalised on read: free 0; end-of-chain kFatChainEnd (FAT12 0xFFF reads
// 0xFFFFFFFF, FAT32 marks read raw); the FAT16 bad mark kFatBadCluster; the FAT12 bad mark 0xFF7
// unchanged. A copy must begin as a FAT begins (HasFatHead) and (FAT16/32) have no merging or
// looping chains, or it is dropped: its chains say whether it can be used, not the state bits
// and media byte of its first entries. Entries that are damage (a link out of the copy, to itself or into a free
// cluster, a reserved value) are mended from the other copy where it has them whole, entry by
// entry; the rest read the width's reserved value 0x...F6 (FatBrokenMark): the chain breaks there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/LargeBuffer.h"
#include "storage/ScanSettings.h"

class IStorageDevice;

// The normalised entry values every reader of a table compares with.
inline constexpr uint32_t kFatChainEnd = 0x0FFFFFF8;    // end of chain, whatever the width
inline constexpr uint32_t kFatBadCluster = 0x0FFFFFF7;  // FAT16 and FAT32 bad mark
inline constexpr uint32_t kFat12BadCluster = 0xFF7;     // FAT12 bad mark, left as stored
// The reserved value a damaged entry reads after the mend, in the width's own range: no walk
// takes it for a link, so the chain ends there and the file is known to break off.
inline constexpr uint32_t FatBrokenMark(uint32_t bits) {
  return bits == 12 ? 0xFF6 : bits == 16 ? 0xFFF6 : 0x0FFFFFF6;
}
// Whether a value GetNext answered from a table of `bits`-bit entries is such a mark.
inline constexpr bool IsFatBrokenMark(uint32_t value, uint32_t bits) {
  return bits == 32 ? (value & 0x0FFFFFFF) == 0x0FFFFFF6 : value == FatBrokenMark(bits);
}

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
  // A failed read leaves the buffer zeroed, so the copy then fails its head test.
  int Load(uint64_t offset);
  // Whether the copy's first two entries are those of a FAT of its width (HasFatHead).
  bool HasFatHead() const;
  // Whether its entry 1 says the volume was not closed by its driver (FatHeadSaysUnclean).
  bool SaysUnclean() const;
  uint32_t GetEntryCount() const { return entryCount_; }
  // One past the last index whose entry the copy's bytes may hold (GetEntry reads 0 from there).
  uint64_t EntryLimit() const;
  bool IsLoaded() const { return static_cast<bool>(buffer_); }
  // This copy is the table; the other (the copy at otherFirstSector, null: none) is read only
  // where an entry of this one is damage: out of range, 1, a link to itself, a reserved value, or
  // a link into a free cluster (a stretch of zeros inside used chains). There its entry is taken
  // when it is whole, else the chain breaks (FatBrokenMark). An entry the other copy holds more
  // of is never taken for that alone: a deletion cut off between the copies frees a chain in one
  // and leaves it in the other. Answers the other copy's entries where the two still differ
  // (free, a link or an end there; at most kMaxOtherEntries, else none), in index order. The
  // caller validates the result. A sector of the other the device cannot read is read as ours.
  std::vector<std::pair<uint32_t, uint32_t>> MendEntries(const uint64_t* otherFirstSector);
  static constexpr size_t kMaxOtherEntries = size_t{1} << 20;
  // Writes a normalised entry value back in the copy's own encoding.
  void SetEntry(uint32_t index, uint32_t value);
  uint32_t Bits() const { return EntryBits(); }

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
  // Takes both copies and deletes them once the one read is condensed; `other` are the other
  // copy's entries where it differs from the one read (MendEntries).
  CDoubleFATTable(IRealFATTable* first, IRealFATTable* second,
                  std::vector<std::pair<uint32_t, uint32_t>> other = {}, bool mirrored = true);
  uint32_t GetNext(uint32_t cluster) override;
  // Whether the other copy's entry differs from the one read, and then what it holds: a live
  // file whose chain starts in a stretch the copy read lost follows the other copy's chain
  // while the copy read is free there or agrees.
  bool OtherEntry(uint32_t cluster, uint32_t* value) const;
  // Whether, among clusters [first, end), the copy read is free where the other holds a link or
  // an end: a deletion cut off between the copies, or a stretch the copy read lost; nothing on
  // the disk tells which. Never with mirroring off (the other copy is stale by design).
  bool OtherHoldsFree(uint32_t first, uint64_t end);
  bool HasCopy() const { return hasCopy_; }
  // The copy read says its volume was not closed by its driver (IRealFATTable::SaysUnclean).
  bool SaysUnclean() const { return unclean_; }
  void SetSaysUnclean(bool unclean) { unclean_ = unclean; }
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
  std::vector<std::pair<uint32_t, uint32_t>> otherEntries_;
  bool mirrored_ = true;
  bool unclean_ = false;
};

// FS_FAT12, FS_FAT16 or FS_FAT32; a copy that fails Validate is deleted (null), as is any other type.
IRealFATTable* CreateFATTable(IStorageDevice* device, EFileSystemType fatType, uint64_t firstSector, uint32_t length);
// The active copy when it begins as a FAT begins, its damaged entries mended from the other
// where that one may be used (MendEntries); the other, mended the same way, when the active one
// fails or may not be used. A mend that makes chains merge or loop is dropped (the copy is then
// read with its damage broken off only). activeCopy: kFatCopiesMirrored, the first active and
// the second kept alike; 0 or 1, that copy alone kept by the driver, the other stale by design
// (where it holds what the active one frees, that is no doubt about the active one).
inline constexpr int kFatCopiesMirrored = -1;
CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* device, uint64_t firstFatSector, EFileSystemType fatType,
                                      uint32_t sectorsPerFat, bool bUseFirst, bool bUseSecond,
                                      int activeCopy = kFatCopiesMirrored);
// The copy a FAT32 boot sector names active (ExtFlags, offset 40: bit 7 set, mirroring off, and
// bits 0-3 the copy); kFatCopiesMirrored when it mirrors, for FAT12/16, or when the named copy is
// not one of two.
int ActiveFatCopy(const uint8_t* boot, size_t size, EFileSystemType fatType);

// The first two entries of a copy of a `type` FAT (FS_FAT12, FS_FAT16 or FS_FAT32) as every
// driver leaves them, in its first 8 bytes (false when fewer are held): entry 0 the media byte
// (0xF0 or 0xF8-0xFF, whether or not the boot sector names the same one) with the entry's other
// bits set; entry 1 an end-of-chain mark whose two top bits (FAT16 15 and 14, FAT32 27 and 26)
// may read either way. Windows clears the first ("clean shutdown") while the volume is in use and
// the second ("no hard error") after an I/O error: a stick pulled out without eject, a card taken
// from a camera, a power cut leave them cleared. FAT12 keeps no such bits; the top four bits of
// a FAT32 entry are not the entry's. This tells where a FAT begins, not whether it can be used:
// its chains tell that (IRealFATTable::Validate).
bool HasFatHead(const uint8_t* bytes, size_t size, EFileSystemType type);
// Whether such a head says its volume was not closed by its driver: entry 1's clean-shutdown or
// no-hard-error bit cleared (FAT16, FAT32).
bool FatHeadSaysUnclean(const uint8_t* bytes, size_t size, EFileSystemType type);
// FAT32 head first, then FAT16 (HasFatHead): reports FS_FAT32 or FS_FAT16; false and nothing
// reported otherwise. A FAT16 copy whose first clusters end their chains also passes as FAT32:
// the boot sector's kind decides.
bool DetectFATTypeFromTable(const uint8_t* bytes, size_t length, EFileSystemType* fatType);
// Whether the first bytes may begin a FAT of any width (HasFatHead of one of the three).
bool MayBeginFat(const uint8_t* bytes, size_t size);
