#pragma once
// An Ext2/Ext3 file system opened from one superblock copy: the vetted superblock, a
// trustworthy group-descriptor table (the primary copy or a backup two copies agree on) and
// reads of blocks by number. Sector numbers count 512-byte sectors: open it on the 512-byte
// view of a device (IStorageDevice::Get512SectorDevice).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fs/ext2/Ext2Journal.h"
#include "fs/ext2/Ext2SuperBlock.h"

class IStorageDevice;

class CExt2FileSystem {
 public:
  // Opens the copy at that sector (the primary one lies at partition start + 2). With
  // superBlockOnly the descriptor table is not loaded (the volume analysers need no more);
  // inode lookups then throw CExt2BadGroupDescriptor. Throws CExt2ReadSectorError,
  // CExt2BadSuperBlock, CExt2BadGroupDescriptor.
  CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, bool superBlockOnly = false);
  // A file system whose superblock and descriptor table the caller holds already; the copy
  // counts as the primary one at partition start + 2. The device's size is not tested.
  CExt2FileSystem(IStorageDevice* device, uint64_t partitionStart, const CExt2SuperBlock& superBlock,
                  const uint8_t* table, size_t tableBytes);
  virtual ~CExt2FileSystem() = default;
  CExt2FileSystem(const CExt2FileSystem&) = delete;
  CExt2FileSystem& operator=(const CExt2FileSystem&) = delete;

  const CExt2SuperBlock& GetSuperBlock() const { return SuperBlock; }
  IStorageDevice* GetDevice() const { return Device; }
  // The 16-byte field, not necessarily terminated.
  const char* GetVolumeName() const { return SuperBlock.s_volume_name; }
  // 5 (EXT3) with a journal, else 4 (EXT2).
  int GetFileSystemType() const { return SuperBlock.s_journal_inum ? 5 : 4; }
  uint64_t GetSuperBlockSector() const { return PrimarySuperBlockSector; }
  // 64 bits throughout: volumes past 2 TiB.
  uint64_t BlockToSector(uint64_t block) const;
  uint64_t GetFileSystemBytes() const {
    return static_cast<uint64_t>(SuperBlock.s_blocks_count) * SuperBlock.GetBlockSize();
  }
  // The sector just past the superblock and the group descriptor table that follows it: what a
  // device must hold for the file system to be opened. A volume cut short by the device's end
  // (an image that stopped early) is read up to the cut; its blocks past it fail to read.
  uint64_t GetMetadataEndSector() const;
  bool IsValidBlockNumber(uint64_t block) const { return block < SuperBlock.s_blocks_count; }
  bool HasGroupDescriptors() const { return !GroupDescriptors.empty(); }
  const std::vector<uint8_t>& GetGroupDescriptors() const { return GroupDescriptors; }
  // False when the inode's group lies past the table. Throws CExt2BadGroupDescriptor without
  // a table.
  bool GetInodeLocation(uint32_t n, uint64_t* block, uint32_t* offset) const;
  // Reads count blocks into buffer (count x block size bytes). A first sector outside the
  // device throws std::range_error("CExt2FileSystem::ReadBlocks"); a failed read zeroes the
  // buffer and throws CExt2ReadSectorError. `unread` (when given) gets the sectors that could not
  // be read (zeros in the buffer): a reader that must tell the user of a loss learns of it. A
  // block the journal replaces (ApplyJournal) is read from the journal only, never the disk.
  void ReadBlocks(uint8_t* buffer, uint64_t firstBlock, uint32_t count, uint64_t* unread = nullptr) const;
  // Reads only the sectors of `block` that hold `bytes` bytes from `offset` into buffer, from the
  // sector holding `offset` on (zeros for a sector that cannot be read); buffer takes
  // ((offset % 512) + bytes) rounded up to whole sectors. False when none of them could be read,
  // or the range is not inside the block and the device: ReadBlocks then tells what the block
  // holds, as it would have.
  bool ReadBlockSectors(uint8_t* buffer, uint64_t block, uint32_t offset, uint32_t bytes) const;

  // Reads the volume as its driver will once it has replayed the journal: the blocks of its
  // committed transactions (ReadExt2Journal) stand in for the disk's in every read from now on.
  // Then reads the orphan list of the volume so replayed. Done once; false when there was
  // nothing to replay. Nothing is written.
  bool ApplyJournal();
  bool IsJournalApplied() const { return JournalApplied; }
  // The journal's copy of a block, null when the journal holds none.
  const Ext2JournalBlock* GetJournalCopy(uint64_t block) const;
  const std::vector<Ext2JournalBlock>& GetJournalBlocks() const { return Journal; }
  // What ApplyJournal found, for the user to be told: the committed transactions it applied, and
  // whether the volume needed recovery but its journal could not be read (a damaged or foreign
  // journal), so that the volume is read as the disk holds it.
  uint32_t GetJournalTransactions() const { return JournalTransactions; }
  bool IsJournalUnreadable() const { return JournalUnreadable; }

  // What a block held before the newest copies: evidence for what a later transaction cleared
  // (an inode whose delete cleared its map). A point of the log is a transaction's order
  // (Ext2JournalCopy::Order), 0 before the log: the disk's own blocks. The block as it stood at
  // that point is its newest copy of a transaction up to it, revoked later or not, else the
  // disk's own block. The journal block that holds those bytes (the block itself for the disk's
  // own), with its escape; `newer` tells whether a later transaction holds a copy of it.
  Ext2JournalCopy LocateAsOf(uint64_t block, uint32_t order, bool* newer) const;
  // Reads one block as it stood at that point; zeros for the sectors that cannot be read,
  // counted in `unread`. False when none of it could be read (or it lies outside the device).
  bool ReadBlockAsOf(uint8_t* buffer, uint64_t block, uint32_t order, uint64_t* unread = nullptr) const;
  // The orders of the copies the journal holds of `block`, oldest first (none: empty).
  std::vector<uint32_t> GetCopyOrders(uint64_t block) const;

  // The inodes on the volume's orphan list (ApplyJournal reads it): files a crash left open
  // with no name (no link left) or in the middle of a truncate (links left). Their i_dtime
  // names the next one on the list; it is no time.
  bool IsOrphan(uint32_t n) const { return std::binary_search(Orphans.begin(), Orphans.end(), n); }
  const std::vector<uint32_t>& GetOrphans() const { return Orphans; }

 private:
  void LoadGroupDescriptors();
  // Reads the journal's copy of one block into buffer (escape undone); returns the sectors that
  // could not be read (zeros in the buffer).
  uint64_t ReadCopy(uint8_t* buffer, const Ext2JournalBlock& copy) const;
  // The disk's own sectors of blocks [first, first + count) into buffer; the unread ones.
  uint64_t ReadOwnBlocks(uint8_t* buffer, uint64_t first, uint64_t count) const;
  // The orphan list from the superblock as replayed, through each inode's i_dtime.
  void ReadOrphanList();

  CExt2SuperBlock SuperBlock;
  std::vector<uint8_t> GroupDescriptors;
  IStorageDevice* Device = nullptr;
  uint64_t SuperBlockSector = 0;
  uint64_t PrimarySuperBlockSector = 0;
  std::vector<Ext2JournalBlock> Journal;  // sorted by block
  std::vector<Ext2JournalCopy> JournalCopies;  // sorted by block, then order
  std::vector<uint32_t> Orphans;               // sorted
  bool JournalApplied = false;
  uint32_t JournalTransactions = 0;
  bool JournalUnreadable = false;
};

// Which blocks the file system gives to files now, from its groups' block bitmaps: one block
// each, read when a block of its group is asked about; the last group read is kept.
class CExt2BlockBitmap {
 public:
  explicit CExt2BlockBitmap(const CExt2FileSystem* fs) : Fs(fs) {}
  // 1 in use, 0 free, -1 not known (a block outside the groups, a bitmap that names no block
  // of the volume or cannot be read).
  int IsInUse(uint64_t block);

 private:
  const CExt2FileSystem* Fs;
  std::vector<uint8_t> Bits;
  uint64_t Group = UINT64_MAX;
  bool Readable = false;
};

// The file system of the volume whose primary superblock lies at 512-byte sector primarySector
// (the volume's start + 2), opened from the copy in group 1 when the primary is unreadable or
// blank: mke2fs puts that copy at block 8 x block size (+ 1 for 1 KiB blocks), the first block
// of group 1 with its default group size, and e2fsck looks there (-b) for each block size from
// 1 KiB to 64 KiB. Null when no copy there describes a file system whose primary lies at
// primarySector; never throws.
std::unique_ptr<CExt2FileSystem> OpenExt2FromBackup(IStorageDevice* device, uint64_t primarySector,
                                                    bool superBlockOnly);

// The groups whose superblock and descriptor-table copies are tried, the primary first.
inline constexpr uint32_t kExt2BackupGroups[] = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125};
