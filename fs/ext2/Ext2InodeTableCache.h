#pragma once
// The inode tables of the file systems the deep scan found, kept as the scan's blocks pass by, so
// that a tree build reads them from memory instead of from the drive a second (and third) time.
//
// Only the sectors of the ranges asked for (Want) are kept, and of those only the ones that are
// not all zeros: a table that mke2fs laid out and few files used is mostly zeros. A sector counts
// as held once the bytes of a whole, good read of it were offered; a range whose read failed is
// never offered, so the tree build reads it from the drive, finer, as it would have. Past the
// byte budget nothing more is taken and the rest is read from the drive.
//
// The tables stay held from the stream's pass to the build at the scan's end, beside everything
// else the scan holds, so a sector is kept packed: a bit for each of its 128 four-byte words that
// is not zero, then those words. A used inode is mostly zeros too (block pointers a small file
// does not need, spare fields), so a sector packs to about a fifth of its bytes.
//
// Positions are 512-byte sectors of one view of the scanned device.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "storage/StorageDevice.h"

class CExt2InodeTableCache {
 public:
  static constexpr uint64_t kSector = 512;
  // 16 MiB of packed sectors: about 250,000 used or deleted inodes of 256 bytes as mke2fs and
  // the kernel write them (fewer where they name many blocks each). A volume with more reads
  // the rest of its tables from the drive.
  static constexpr uint64_t kDefaultBudget = 16ull << 20;
  // What a stored sector's place in the index costs beside its packed bytes (its number and
  // offset, and a share of the index's room to grow).
  static constexpr uint64_t kIndexBytes = 16;
  // The bytes a sector not all zeros takes once stored: its packed words and its index entry.
  static uint64_t StoredCost(const uint8_t* sector);

  // The budget counts stored bytes as StoredCost does; it is capped at 1 GiB.
  explicit CExt2InodeTableCache(uint64_t budgetBytes = kDefaultBudget)
      : Budget(std::min<uint64_t>(budgetBytes, kMaxBudget)) {}

  // Sectors [first, end) are worth keeping when they pass.
  void Want(uint64_t first, uint64_t end);
  // The bytes of `count` sectors from `first`, as the device gave them in one good read.
  void Offer(const uint8_t* data, uint64_t first, uint64_t count);
  // Sectors held from `first` on, up to `count` (0 when `first` is not held).
  uint64_t HeldRun(uint64_t first, uint64_t count) const;
  // Copies `count` held sectors from `first` to out.
  void Copy(uint8_t* out, uint64_t first, uint64_t count) const;
  uint64_t GetStoredBytes() const { return Stored; }
  bool IsFull() const { return Full; }
  void Clear();

 private:
  static void AddInterval(std::map<uint64_t, uint64_t>& set, uint64_t first, uint64_t end);
  // The end of the interval holding s, or 0 when none does.
  static uint64_t EndOfIntervalAt(const std::map<uint64_t, uint64_t>& set, uint64_t s);
  // The start of the first interval after s, or UINT64_MAX.
  static uint64_t NextIntervalAfter(const std::map<uint64_t, uint64_t>& set, uint64_t s);

  static constexpr uint64_t kMaxBudget = 1ull << 30;  // arena offsets stay 32-bit
  static constexpr uint32_t kWords = kSector / 4;
  static constexpr uint32_t kMaskBytes = kWords / 8;
  static constexpr uint32_t kChunkBytes = 256u << 10;
  // Sets the bit of each of the sector's words that is not zero; returns how many are not.
  static uint32_t MaskOf(const uint8_t* sector, uint8_t* mask);
  // Packs a sector, with its mask, into the arena; returns its offset.
  uint32_t Pack(const uint8_t* sector, const uint8_t* mask, uint32_t packedBytes);
  void Unpack(uint8_t* out, uint32_t offset) const;

  uint64_t Budget;
  uint64_t Stored = 0;
  bool Full = false;
  std::map<uint64_t, uint64_t> Wanted;  // first -> end, disjoint, merged
  std::map<uint64_t, uint64_t> Held;    // first -> end, disjoint, merged
  // Held sectors not all zeros, ascending (the stream offers them in order; a build reading
  // ahead of it inserts a run), and the offset of each one's packed bytes in the arena. A packed
  // sector never straddles two chunks.
  std::vector<uint64_t> SectorKeys;
  std::vector<uint32_t> SectorOffsets;
  std::vector<std::unique_ptr<uint8_t[]>> Chunks;
  uint32_t ChunkUsed = kChunkBytes;  // bytes used of the last chunk
};

// Reads a device with the cache's held sectors taken from memory. Bytes read from the device in
// a good read that the cache wants are offered to it, so a second build reads them no more.
class CExt2CachedTableReader : public IStorageDevice {
 public:
  CExt2CachedTableReader(IStorageDevice* inner, CExt2InodeTableCache* cache) : Inner(inner), Cache(cache) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override { return Inner->GetTotalSectors(); }
  int GetSectorSize() override { return Inner->GetSectorSize(); }
  int Open() override { return 1; }
  int Close() override { return 1; }

 private:
  IStorageDevice* Inner;
  CExt2InodeTableCache* Cache;
};
