/*
 * Opens an Ext2/Ext3 volume from one superblock copy, works out where the primary superblock lies
 * and which group descriptor table to use, and then reads blocks by number. Those reads go through
 * BlockToSector, so PrimarySuperBlockSector has to be settled before the first of them. Once
 * ApplyJournal has filled Journal, ReadBlocks and ReadBlockSectors look there before they turn to
 * the disk, while ReadBlockAsOf goes by JournalCopies to fetch older states of a block. The orphan
 * list and the block bitmaps are read through the same calls, so they show the replayed volume if
 * the journal was applied first.
 */
#include "fs/ext2/Ext2FileSystem.h"

#include <gc/gc.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "fs/ext2/Ext2Error.h"
#include "fs/ext2/Ext2Inode.h"
#include "platform/Log.h"
#include "storage/CarefulRead.h"
#include "storage/StorageDevice.h"

namespace {

constexpr size_t kSuperBlockReadBytes = 4096;

// Both constructors come through here, so the collector is set up before LoadGroupDescriptors
// allocates from it; the once flag lets several threads open volumes at the same time.
void InitCollector() {
  static std::once_flag once;
  std::call_once(once, [] { GC_INIT(); });
}

// Reads bytes at a 512-byte sector of the reader's device.
bool ReadBytes(IStorageDevice* device, uint64_t sector, uint8_t* out, size_t bytes) {
  // The division drops a remainder, so callers pass whole multiples of 512.
  return device->ReadSectors(out, sector, bytes / 512) != 0;
}

}  // namespace

// The order matters: the superblock is vetted before its fields are used in arithmetic, the
// primary's sector is derived next, and the size test and the table load both build on that
// sector.
CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t superBlockSector, bool superBlockOnly)
    : Device(device), SuperBlockSector(superBlockSector) {
  InitCollector();
  if (!device || device->GetSectorSize() != 512) throw CExt2ReadSectorError("the reader needs 512-byte sectors");
  std::vector<uint8_t> bytes(kSuperBlockReadBytes, 0);
  // A device too short for 4 KiB still holds a superblock in its first 1024 bytes.
  if (!ReadBytes(device, superBlockSector, bytes.data(), kSuperBlockReadBytes)) {
    // The failed read may have left bytes behind. Parse is handed all 4096 bytes even when just
    // the first 1024 are read again, so the rest must be zero.
    std::fill(bytes.begin(), bytes.end(), 0);
    if (!ReadBytes(device, superBlockSector, bytes.data(), CExt2SuperBlock::kBytes)) throw CExt2ReadSectorError();
  }
  SuperBlock.Parse(bytes.data(), bytes.size());
  SuperBlock.Normalize();
  if (!SuperBlock.IsValid()) {
    // With the right magic the volume is Ext2-like but may use features this reader does not
    // handle; naming them tells the user more than "bad superblock".
    const std::string unread = SuperBlock.s_magic == CExt2SuperBlock::kMagic ? SuperBlock.UnreadFeatures() : "";
    throw CExt2BadSuperBlock(unread.empty() ? "bad superblock" : unread);
  }
  if (SuperBlock.s_block_group_nr == 0) {
    PrimarySuperBlockSector = superBlockSector;
  } else {
    // The superblock is a backup, so the primary lies a fixed distance before it. With 1 KiB
    // blocks and 8192 blocks a group, the copy of group 1 is at block 8193, sector 16386 of the
    // volume; the primary is at sector 2, so the offset is 16384.
    const uint64_t offset = SuperBlock.GetCopySectorOffset();
    // Sectors are unsigned: without this test the subtraction below would wrap to a huge sector
    // number.
    if (offset > superBlockSector) throw CExt2BadSuperBlock("the copy's group lies before the device start");
    PrimarySuperBlockSector = superBlockSector - offset;
  }
  if (GetMetadataEndSector() > device->GetTotalSectors())
    throw CExt2BadSuperBlock("the file system's superblock or group table lies past the end of the device");
  if (superBlockOnly) return;
  LoadGroupDescriptors();
  // LoadGroupDescriptors reports failure just by leaving the table empty.
  if (GroupDescriptors.empty()) throw CExt2BadGroupDescriptor();
}

CExt2FileSystem::CExt2FileSystem(IStorageDevice* device, uint64_t partitionStart, const CExt2SuperBlock& superBlock,
                                 const uint8_t* table, size_t tableBytes)
    : SuperBlock(superBlock), Device(device) {
  InitCollector();
  SuperBlock.Normalize();
  if (!SuperBlock.IsValid()) throw CExt2BadSuperBlock();
  SuperBlockSector = PrimarySuperBlockSector = partitionStart + 2;
  // The superblock handed in may have come from a backup group; here it stands for the primary, so
  // its group number is cleared to match the sector set above.
  SuperBlock.s_block_group_nr = 0;
  const uint32_t g = SuperBlock.GetGroupCount();
  if (!table || !CheckGroupDescriptors(table, tableBytes, g, SuperBlock.s_first_data_block,
                                       SuperBlock.s_blocks_per_group))
    throw CExt2BadGroupDescriptor();
  // Copies the table cut to one descriptor a group, so the caller may free its buffer afterwards.
  GroupDescriptors.assign(table, table + static_cast<size_t>(g) * kExt2GroupDescriptorBytes);
}

std::unique_ptr<CExt2FileSystem> OpenExt2FromBackup(IStorageDevice* device, uint64_t primarySector,
                                                    bool superBlockOnly) {
  if (!device || primarySector < 2) return nullptr;
  const uint64_t total = device->GetTotalSectors();
  for (uint64_t blockSize = 1024; blockSize <= 65536; blockSize *= 2) {
    // 1 KiB blocks give block 8193, which is sector 16386 of the volume; 4 KiB blocks give block
    // 32768, sector 262144.
    const uint64_t block = 8 * blockSize + (blockSize == 1024 ? 1 : 0);
    const uint64_t at = primarySector - 2 + block * blockSize / 512;
    // The position grows with the block size, so once one lies past the device the larger sizes do
    // too.
    if (at >= total) break;
    try {
      // The constructor throws when nothing usable is at this sector; the catch below turns that
      // into a try at the next block size.
      auto fs = std::make_unique<CExt2FileSystem>(device, at, superBlockOnly);
      // A copy of another group, or of a volume that starts elsewhere, is not this volume's.
      if (fs->GetSuperBlock().s_block_group_nr == 1 && fs->GetSuperBlock().GetBlockSize() == blockSize &&
          fs->GetSuperBlockSector() == primarySector)
        return fs;
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

uint64_t CExt2FileSystem::GetMetadataEndSector() const {
  const uint64_t tableBytes = static_cast<uint64_t>(SuperBlock.GetGroupCount()) * kExt2GroupDescriptorBytes;
  const uint64_t tableStart = BlockToSector(static_cast<uint64_t>(SuperBlock.s_first_data_block) + 1);
  // The table's bytes round up to whole sectors: 33 descriptors of 32 bytes are 1056 bytes, which
  // take three.
  return std::max(PrimarySuperBlockSector + 2, tableStart + (tableBytes + 511) / 512);
}

// The primary superblock sits 1024 bytes into the volume, hence the 2 taken off. With it at sector
// 2050 and 4 KiB blocks, block 10 is at 2050 + 80 - 2 = 2128. Adding before subtracting keeps the
// unsigned sum from wrapping on the way, provided the result is not negative; ReadBlocks and
// ReadBlockSectors test for that first.
uint64_t CExt2FileSystem::BlockToSector(uint64_t block) const {
  return PrimarySuperBlockSector + block * SuperBlock.GetSectorsPerBlock() - 2;
}

// Walks the groups that may hold copies, collects the tables that pass CheckGroupDescriptors, and
// stops at the first one that equals an earlier one. A copy that cannot be read ends the walk,
// while one that is merely wrong is passed over.
void CExt2FileSystem::LoadGroupDescriptors() {
  const uint32_t g = SuperBlock.GetGroupCount();
  const size_t tableBytes = static_cast<size_t>(g) * kExt2GroupDescriptorBytes;
  const uint64_t tableSectors = (tableBytes + 511) / 512;
  // A table larger than the device comes from a nonsensical group count; leaving here avoids a
  // huge allocation.
  if (!tableSectors || tableSectors > Device->GetTotalSectors()) return;
  // Candidates come from the collector: the ones abandoned need no bookkeeping. The slots that
  // point at them are themselves collector memory that is always scanned, so no candidate is
  // freed while it may still be compared.
  constexpr size_t kCopies = std::size(kExt2BackupGroups);
  auto** accepted = static_cast<uint8_t**>(GC_MALLOC_UNCOLLECTABLE(sizeof(uint8_t*) * (kCopies + 1)));
  if (!accepted) return;
  size_t acceptedCount = 0;
  // The extra last slot holds the table under test, so the collector can see it before it is
  // accepted.
  uint8_t*& current = accepted[kCopies];
  current = nullptr;
  std::vector<uint8_t> copy(1024);
  for (uint32_t group : kExt2BackupGroups) {
    // With 8192 blocks a group and first data block 1, group 3 starts at block 24577; its
    // superblock copy is there and its table in the block after.
    const uint64_t b = static_cast<uint64_t>(SuperBlock.s_blocks_per_group) * group + SuperBlock.s_first_data_block;
    // Group 0 is not compared with SuperBlock, even when the volume was opened from a backup; its
    // table has to pass the descriptor check alone.
    if (group != 0) {
      if (!ReadBytes(Device, BlockToSector(b), copy.data(), 1024)) {
        current = nullptr;
        break;
      }
      CExt2SuperBlock other;
      other.Parse(copy.data(), copy.size());
      other.Normalize();
      // Other data, or the copy of a different file system, may lie where this group would start.
      if (!other.IsSameAs(SuperBlock)) continue;
    }
    // Atomic memory is not scanned for pointers, so table bytes that look like addresses keep
    // nothing alive.
    current = static_cast<uint8_t*>(GC_MALLOC_ATOMIC(tableSectors * 512));
    if (!current) break;
    if (!ReadBytes(Device, BlockToSector(b + 1), current, tableSectors * 512)) {
      current = nullptr;
      break;
    }
    if (!CheckGroupDescriptors(current, tableSectors * 512, g, SuperBlock.s_first_data_block,
                               SuperBlock.s_blocks_per_group)) {
      current = nullptr;
      continue;
    }
    bool agreed = false;
    // Compares the descriptors alone: the rest of the last sector is padding in which two good
    // copies may differ.
    for (size_t i = 0; i < acceptedCount && !agreed; ++i) agreed = std::memcmp(accepted[i], current, tableBytes) == 0;
    if (agreed) break;
    accepted[acceptedCount++] = current;
  }
  // After an agreement current is the table that matched; after a failed read it is null and the
  // first accepted table is taken, which is the primary's if that passed its check.
  const uint8_t* chosen = current ? current : (acceptedCount ? accepted[0] : nullptr);
  if (chosen) GroupDescriptors.assign(chosen, chosen + tableBytes);
  // Uncollectable memory has to be freed by hand; the candidates it pointed at are then left to
  // the collector.
  GC_FREE(accepted);
}

// Inodes count from 1. With 128-byte inodes, 4 KiB blocks and n = 100 in group 0, 99 * 128 = 12672
// bytes, so the inode lies at offset 384 of the table's fourth block (InodeTable + 3). When the
// answer is false, block and offset are left untouched.
bool CExt2FileSystem::GetInodeLocation(uint32_t n, uint64_t* block, uint32_t* offset) const {
  if (GroupDescriptors.empty()) throw CExt2BadGroupDescriptor("opened without a descriptor table");
  if (n == 0) return false;
  const uint32_t group = SuperBlock.GetGroupOfInode(n);
  if (group >= SuperBlock.GetGroupCount()) return false;
  const Ext2GroupDescriptor d = GetGroupDescriptor(GroupDescriptors.data(), GroupDescriptors.size(), group);
  const uint64_t bytes = static_cast<uint64_t>((n - 1) % SuperBlock.s_inodes_per_group) * SuperBlock.GetInodeSize();
  const uint32_t b = SuperBlock.GetBlockSize();
  *block = d.InodeTable + bytes / b;
  *offset = static_cast<uint32_t>(bytes % b);
  return true;
}

bool CExt2FileSystem::ApplyJournal() {
  if (JournalApplied) return !Journal.empty();
  // Set before the reading starts, so a later call answers from what was found and does not replay
  // again.
  JournalApplied = true;
  Ext2JournalReplay replay = ReadExt2Journal(*this);
  if (!replay.Note.empty()) LogInfo("%s: %s", __func__, replay.Note.c_str());
  JournalTransactions = replay.Transactions;
  // The reader notes nothing of a volume that needs no recovery or whose log is empty; a note
  // with nothing committed before it means the log it had to replay could not be read.
  JournalUnreadable = replay.Transactions == 0 && !replay.Note.empty();
  if (replay.UnreadBlocks)
    LogInfo("%s: %" PRIu64 " journal block(s) cannot be read; %u committed transaction(s) not applied", __func__,
            replay.UnreadBlocks, replay.Skipped);
  // Journal is still empty while ReadExt2Journal runs, so what it reads through this object comes
  // from the disk itself; the replacements take effect from here on.
  if (!replay.Blocks.empty()) {
    Journal = std::move(replay.Blocks);
    JournalCopies = std::move(replay.Copies);
    LogInfo("%s: the volume needs recovery: %u committed journal transaction(s) applied in memory, %zu block(s) "
            "read from the journal instead of the disk; nothing is written",
            __func__, replay.Transactions, Journal.size());
  }
  // Has to follow the installation of Journal, because the list's head and its inodes are looked
  // up through it.
  ReadOrphanList();
  return !Journal.empty();
}

void CExt2FileSystem::ReadOrphanList() {
  Orphans.clear();
  if (GroupDescriptors.empty()) return;
  // s_last_orphan (u32 at byte 232 of the superblock), from the superblock as replayed: the
  // driver journals the block that holds it whenever the list changes.
  constexpr uint32_t kLastOrphan = 232;
  // Byte 1256 of the volume is offset 232 of block 1 with 1 KiB blocks, and offset 1256 of block 0
  // with larger ones. Either way it is byte 232 of its sector, which is where p points.
  const uint64_t byte = 1024 + kLastOrphan;
  const uint32_t size = SuperBlock.GetBlockSize();
  uint8_t sectors[2 * 512] = {};
  if (!ReadBlockSectors(sectors, byte / size, static_cast<uint32_t>(byte % size), 4)) return;
  const uint8_t* p = sectors + byte % 512;
  uint32_t n = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  // The list runs through each inode's i_dtime to 0. An inode out of range, free, or met twice
  // ends it (as the driver's own cleanup ends there): at most one step an inode.
  std::vector<uint32_t> met;
  std::unordered_set<uint32_t> seen;
  while (n != 0 && n >= SuperBlock.GetFirstInode() && n <= SuperBlock.s_inodes_count) {
    if (!seen.insert(n).second) break;
    CExt2InodeData d;
    // Loading an inode can throw; the list then ends there and keeps the inodes met so far.
    try {
      const CExt2Inode inode(this, n);
      if (inode.IsUnreadable()) break;
      d = inode.GetInodeData();
    } catch (const std::exception&) {
      break;
    }
    if (!d.HasMode()) break;
    met.push_back(n);
    n = d.i_dtime;
  }
  // IsOrphan does a binary search, so the order of the chain is given up.
  std::sort(met.begin(), met.end());
  Orphans = std::move(met);
  if (!Orphans.empty()) LogInfo("%s: %zu inode(s) on the orphan list", __func__, Orphans.size());
}

// The pointer leads into Journal, which stays as it is once ApplyJournal has run.
const Ext2JournalBlock* CExt2FileSystem::GetJournalCopy(uint64_t block) const {
  auto it = std::lower_bound(Journal.begin(), Journal.end(), block,
                             [](const Ext2JournalBlock& j, uint64_t b) { return j.Block < b; });
  return it != Journal.end() && it->Block == block ? &*it : nullptr;
}

// Starts from the disk's own block and moves on to each copy not newer than `order`. With copies
// of orders 3, 7 and 9, asking for 7 gives the copy of 7 and sets `newer`; asking for 2 gives the
// disk's block and sets it too; asking for 9 leaves it false.
Ext2JournalCopy CExt2FileSystem::LocateAsOf(uint64_t block, uint32_t order, bool* newer) const {
  Ext2JournalCopy at{block, block, 0, false};
  if (newer) *newer = false;
  auto it = std::lower_bound(JournalCopies.begin(), JournalCopies.end(), block,
                             [](const Ext2JournalCopy& j, uint64_t b) { return j.Block < b; });
  for (; it != JournalCopies.end() && it->Block == block; ++it) {
    if (it->Order > order) {
      if (newer) *newer = true;
      break;
    }
    at = *it;
  }
  return at;
}

std::vector<uint32_t> CExt2FileSystem::GetCopyOrders(uint64_t block) const {
  std::vector<uint32_t> orders;
  auto it = std::lower_bound(JournalCopies.begin(), JournalCopies.end(), block,
                             [](const Ext2JournalCopy& j, uint64_t b) { return j.Block < b; });
  for (; it != JournalCopies.end() && it->Block == block; ++it) orders.push_back(it->Order);
  return orders;
}

// Goes past Journal on purpose: order 0 means the disk's bytes even where a replayed copy replaces
// them. A partly read block counts as success, and a block out of range answers false with the
// unread count still 0.
bool CExt2FileSystem::ReadBlockAsOf(uint8_t* buffer, uint64_t block, uint32_t order, uint64_t* unreadOut) const {
  if (unreadOut) *unreadOut = 0;
  const uint64_t spb = SuperBlock.GetSectorsPerBlock();
  if (!IsValidBlockNumber(block)) return false;
  const Ext2JournalCopy at = LocateAsOf(block, order, nullptr);
  uint64_t unread = 0;
  if (at.Order == 0) {
    const uint64_t first = BlockToSector(block), total = Device->GetTotalSectors();
    if (first >= total || spb > total - first) return false;
    unread = ReadOwnBlocks(buffer, block, 1);
  } else {
    unread = ReadCopy(buffer, Ext2JournalBlock{at.Block, at.Copy, at.Escaped});
  }
  if (unreadOut) *unreadOut = unread;
  return unread < spb;
}

uint64_t CExt2FileSystem::ReadCopy(uint8_t* buffer, const Ext2JournalBlock& copy) const {
  const uint64_t spb = SuperBlock.GetSectorsPerBlock();
  const uint64_t unread = ReadSectorsFiner(Device, buffer, BlockToSector(copy.Copy), spb);
  // A copy that cannot be read leaves zeros where the block was: never the disk's stale bytes.
  if (unread == spb) std::memset(buffer, 0, SuperBlock.GetBlockSize());
  // The journal stores a block that begins with its own magic number with those four bytes zeroed
  // and a flag set. They are known without reading, so they are put back even if the first sector
  // was lost, but not into a block that could not be read at all.
  if (copy.Escaped && unread < spb) {
    buffer[0] = 0xC0;
    buffer[1] = 0x3B;
    buffer[2] = 0x39;
    buffer[3] = 0x98;
  }
  return unread;
}

// Takes no notice of the journal and tests no range; both are up to the caller.
uint64_t CExt2FileSystem::ReadOwnBlocks(uint8_t* buffer, uint64_t first, uint64_t count) const {
  return ReadSectorsFiner(Device, buffer, BlockToSector(first), count * SuperBlock.GetSectorsPerBlock());
}

bool CExt2FileSystem::ReadBlockSectors(uint8_t* buffer, uint64_t block, uint32_t offset, uint32_t bytes) const {
  const uint64_t spb = SuperBlock.GetSectorsPerBlock();
  if (bytes == 0 || spb == 0 || static_cast<uint64_t>(offset) + bytes > SuperBlock.GetBlockSize()) return false;
  if (const Ext2JournalBlock* copy = GetJournalCopy(block)) {
    std::vector<uint8_t> whole(SuperBlock.GetBlockSize());
    if (ReadCopy(whole.data(), *copy) == spb) return false;
    // For offset 1000 and 128 bytes the copy starts at byte 512 and takes 1024 bytes, and the
    // caller finds its data at offset % 512 = 488, just as after a read from the disk.
    const size_t from = offset / 512 * 512;
    const size_t n = std::min<size_t>((offset % 512 + static_cast<size_t>(bytes) + 511) / 512 * 512, whole.size() - from);
    std::memcpy(buffer, whole.data() + from, n);
    return true;
  }
  // The first test keeps block * spb from overflowing, the second keeps BlockToSector from going
  // below sector 0.
  if (block > (UINT64_MAX / 2) / spb || PrimarySuperBlockSector + block * spb < 2) return false;
  const uint64_t first = BlockToSector(block) + offset / 512;
  const uint64_t count = (offset % 512 + static_cast<uint64_t>(bytes) + 511) / 512;
  const uint64_t total = Device->GetTotalSectors();
  if (first >= total || count > total - first) return false;
  return ReadSectorsFiner(Device, buffer, first, count) < count;
}

void CExt2FileSystem::ReadBlocks(uint8_t* buffer, uint64_t firstBlock, uint32_t count, uint64_t* unreadOut) const {
  if (unreadOut) *unreadOut = 0;
  const uint64_t spb = SuperBlock.GetSectorsPerBlock();
  const uint64_t total = Device->GetTotalSectors();
  const uint64_t sectors = static_cast<uint64_t>(count) * spb;
  if (firstBlock > (UINT64_MAX / 2) / spb || PrimarySuperBlockSector + firstBlock * spb < 2)
    throw std::range_error("CExt2FileSystem::ReadBlocks");
  const uint64_t first = BlockToSector(firstBlock);
  // The first sector must lie on the device, but a run that crosses its end is still tried, so a
  // volume cut short can be read up to the cut.
  if (first >= total || sectors > total) throw std::range_error("CExt2FileSystem::ReadBlocks");
  // A failed read is read again, finer: a bad sector in an inode table or a folder costs what it
  // held, not the blocks around it. Only a read of which nothing can be read fails. The blocks
  // the journal replaces are read from it alone: the disk's stale copy is never asked for.
  uint64_t unread = 0;
  const size_t size = SuperBlock.GetBlockSize();
  auto it = std::lower_bound(Journal.begin(), Journal.end(), firstBlock,
                             [](const Ext2JournalBlock& j, uint64_t b) { return j.Block < b; });
  // Alternates between replaced blocks and runs of the disk's own. For blocks 100 to 109 with 103
  // and 104 in the journal, it reads 100 to 102 from the disk, then the two copies, then 105 to
  // 109 from the disk.
  for (uint64_t b = firstBlock; b < firstBlock + count;) {
    if (it != Journal.end() && it->Block == b) {
      unread += ReadCopy(buffer + (b - firstBlock) * size, *it);
      ++it, ++b;
      continue;
    }
    const uint64_t end = it != Journal.end() && it->Block < firstBlock + count ? it->Block : firstBlock + count;
    unread += ReadOwnBlocks(buffer + (b - firstBlock) * size, b, end - b);
    b = end;
  }
  // Stored before the throw below, so the caller has the count in that case too.
  if (unreadOut) *unreadOut = unread;
  if (unread == sectors) {
    std::memset(buffer, 0, static_cast<size_t>(count) * SuperBlock.GetBlockSize());
    throw CExt2ReadSectorError("blocks " + std::to_string(firstBlock) + "+" + std::to_string(count) +
                               " cannot be read");
  }
  if (unread > 0)
    LogInfo("%s: blocks %" PRIu64 "+%u: %" PRIu64 " sector(s) cannot be read; what they held is lost", __func__,
            static_cast<uint64_t>(firstBlock), static_cast<unsigned>(count), unread);
}


// With 8192 blocks a group and first data block 1, block 10000 has index 9999, which is group 1,
// bit 1807: byte 225 of that group's bitmap, bit 7 counted from the lowest.
int CExt2BlockBitmap::IsInUse(uint64_t block) {
  const CExt2SuperBlock& sb = Fs->GetSuperBlock();
  if (sb.s_blocks_per_group == 0 || block < sb.s_first_data_block || !Fs->IsValidBlockNumber(block)) return -1;
  const uint64_t index = block - sb.s_first_data_block;
  const uint64_t group = index / sb.s_blocks_per_group;
  const uint64_t bit = index % sb.s_blocks_per_group;
  const uint32_t blockSize = sb.GetBlockSize();
  if (group != Group) {
    // The group is noted and marked unreadable before the attempt, so a bitmap that fails is not
    // read again for each further block of the group.
    Group = group;
    Readable = false;
    const std::vector<uint8_t>& table = Fs->GetGroupDescriptors();
    if (group >= sb.GetGroupCount()) return -1;
    const uint32_t at = GetGroupDescriptor(table.data(), table.size(), static_cast<uint32_t>(group)).BlockBitmap;
    if (at == 0 || !Fs->IsValidBlockNumber(at)) return -1;
    Bits.assign(blockSize, 0);
    try {
      // Gives the replayed bitmap if the journal was applied by now; one kept from before that is
      // not refreshed.
      Fs->ReadBlocks(Bits.data(), at, 1);
      Readable = true;
    } catch (const std::exception&) {
      return -1;
    }
  }
  // A group may claim more blocks than one bitmap block has bits; those beyond it are unknown.
  if (!Readable || bit / 8 >= Bits.size()) return -1;
  return (Bits[bit / 8] >> (bit % 8)) & 1;
}
