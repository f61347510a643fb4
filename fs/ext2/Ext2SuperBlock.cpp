/*
 * Decodes the on-disk Ext2/Ext3 superblock and group descriptors and judges whether they can be
 * used. Parse keeps the raw image beside the decoded fields, and the geometry methods and validity
 * tests work on those fields as they currently stand. Normalize changes them in place, so a caller
 * that needs the stored values must normalise a copy. The free functions at the end read
 * descriptors from a plain byte table and know nothing of the superblock beyond the numbers passed
 * to them.
 */
#include "fs/ext2/Ext2SuperBlock.h"

#include <cstdio>
#include <cstring>

#include "platform/ByteReader.h"

bool CExt2SuperBlock::Parse(const uint8_t* data, size_t size) {
  *this = CExt2SuperBlock();
  if (!data || size < kBytes) return false;
  std::memcpy(Image, data, kBytes);
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    ByteReader::PeekLe(Image, kBytes, at, v);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v = 0;
    ByteReader::PeekLe(Image, kBytes, at, v);
    return v;
  };
  s_inodes_count = u32(0);
  s_blocks_count = u32(4);
  s_first_data_block = u32(20);
  s_log_block_size = u32(24);
  s_blocks_per_group = u32(32);
  s_inodes_per_group = u32(40);
  s_magic = u16(56);
  s_rev_level = u32(76);
  s_first_ino = u32(84);
  s_inode_size = u16(88);
  s_block_group_nr = u16(90);
  s_feature_incompat = u32(96);
  std::memcpy(s_uuid, Image + 104, sizeof s_uuid);
  std::memcpy(s_volume_name, Image + 120, sizeof s_volume_name);
  s_journal_inum = u32(224);
  return true;
}

// Rounds up, so a short last group counts. 16385 blocks with first data block 1 and 8192 per group
// give 2 groups; with first data block 0 the same volume gives 3, which is why Normalize matters
// before counting.
uint32_t CExt2SuperBlock::GetGroupCount() const {
  if (!s_blocks_per_group || s_blocks_count < s_first_data_block) return 0;
  const uint64_t span = static_cast<uint64_t>(s_blocks_count) - s_first_data_block;
  return static_cast<uint32_t>((span + s_blocks_per_group - 1) / s_blocks_per_group);
}

// Distance in sectors from the primary superblock to this copy. When the first data block is 0,
// the primary lies 2 sectors inside its block but a backup starts its own, hence the subtraction:
// group 1 with 32768 blocks of 8 sectors gives 262142.
uint64_t CExt2SuperBlock::GetCopySectorOffset() const {
  const uint64_t offset = static_cast<uint64_t>(s_block_group_nr) * s_blocks_per_group * GetSectorsPerBlock();
  return s_first_data_block == 0 && offset >= 2 ? offset - 2 : offset;
}

// Rounds up to whole blocks: 2040 inodes of 128 bytes are 261120 bytes, which take 64 blocks of
// 4096.
uint32_t CExt2SuperBlock::GetInodeTableBlocks() const {
  const uint64_t bytes = static_cast<uint64_t>(s_inodes_per_group) * GetInodeSize();
  const uint64_t b = GetBlockSize();
  return static_cast<uint32_t>((bytes + b - 1) / b);
}

void CExt2SuperBlock::Normalize() {
  if (s_rev_level == 0) s_inode_size = 128;
  // Must come before GetGroupCount below, which depends on the first data block.
  s_first_data_block = GetBlockSize() == 1024 ? 1 : 0;
  if (s_blocks_per_group) {
    const uint64_t g = GetGroupCount();
    const uint64_t most = g * s_inodes_per_group;
    const uint64_t fewest = g ? (g - 1) * s_inodes_per_group : 0;
    // A believable inode count reaches into the last group: with 3 groups of 2000 it lies from
    // 4001 to 6000, and anything else becomes 6000. With no groups it becomes 0, which IsValid
    // refuses.
    if (s_inodes_count <= GetFirstInode() || s_inodes_count <= fewest || s_inodes_count > most)
      s_inodes_count = static_cast<uint32_t>(most > UINT32_MAX ? UINT32_MAX : most);
  }
}

bool CExt2SuperBlock::IsValid() const {
  if (s_magic != kMagic) return false;
  if (!s_blocks_count || !s_inodes_count || !s_blocks_per_group || !s_inodes_per_group) return false;
  const uint64_t g = GetGroupCount();
  if (s_block_group_nr > g) return false;
  const uint32_t b = GetBlockSize();
  if (b < 1024 || b > 8192) return false;
  const uint32_t inodeSize = GetInodeSize();
  // Any power of two from 128 to the block size: only the first 128 bytes are read.
  if (inodeSize < 128 || inodeSize > b || (inodeSize & (inodeSize - 1))) return false;
  // A bitmap block of B bytes covers 8 x B blocks and 8 x B inodes; so the groups are at least
  // blocks / 8B (any more is a choice of mke2fs -g).
  const uint64_t bitsPerBlock = 8ull * b;
  // With 1024-byte blocks the limit is 8192 blocks and 8192 inodes per group.
  if (s_blocks_per_group > bitsPerBlock || s_inodes_per_group > bitsPerBlock) return false;
  if (g > kMaxGroups) return false;
  if (s_inodes_count <= GetFirstInode() || s_inodes_count > g * s_inodes_per_group) return false;
  // Revision 0 has no feature fields, so its bits are not judged.
  if (s_rev_level && (s_feature_incompat & ~kReadableIncompat)) return false;
  return true;
}

// Also tests the raw inode size, which IsValid sees only through GetInodeSize. A stored size of 0
// fails here whatever that method returns.
bool CExt2SuperBlock::IsValidAsStored() const {
  if (!IsValid()) return false;
  const uint32_t size = s_inode_size;
  return size >= 128 && size <= GetBlockSize() && (size & (size - 1)) == 0;
}

std::string CExt2SuperBlock::UnreadFeatures() const {
  if (!s_rev_level) return {};
  const uint32_t unread = s_feature_incompat & ~kReadableIncompat;
  if (!unread) return {};
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{0x1, "compression"}, {0x8, "journal_dev"},  {0x10, "meta_bg"},   {0x40, "extent"},
                {0x80, "64bit"},      {0x100, "mmp"},        {0x200, "flex_bg"},  {0x400, "ea_inode"},
                {0x1000, "dirdata"},  {0x2000, "csum_seed"}, {0x4000, "large_dir"}, {0x8000, "inline_data"},
                {0x10000, "encrypt"}, {0x20000, "casefold"}};
  char head[64];
  // Prints the whole field, while the names that follow cover only the unread bits: unread 0x240
  // adds "extent flex_bg".
  std::snprintf(head, sizeof head, "incompat features 0x%x not read:", s_feature_incompat);
  std::string text = head;
  uint32_t named = 0;
  for (const auto& n : kNames)
    if (unread & n.bit) {
      text += ' ';
      text += n.name;
      named |= n.bit;
    }
  // Bits without a name in the table are still reported, together as one hex number.
  if (unread & ~named) {
    char rest[24];
    std::snprintf(rest, sizeof rest, " 0x%x", unread & ~named);
    text += rest;
  }
  return text;
}

// The group number is left out on purpose of matching, since it differs between copies of one
// superblock. Stored and normalised fields may differ, so compare like with like.
bool CExt2SuperBlock::IsSameAs(const CExt2SuperBlock& o) const {
  return s_magic == o.s_magic && s_log_block_size == o.s_log_block_size && s_blocks_count == o.s_blocks_count &&
         s_inodes_count == o.s_inodes_count && s_blocks_per_group == o.s_blocks_per_group &&
         s_inodes_per_group == o.s_inodes_per_group && s_inode_size == o.s_inode_size &&
         s_first_data_block == o.s_first_data_block && std::memcmp(s_uuid, o.s_uuid, sizeof s_uuid) == 0;
}

Ext2GroupDescriptor GetGroupDescriptor(const uint8_t* table, size_t tableBytes, uint32_t i) {
  Ext2GroupDescriptor d;
  const size_t at = static_cast<size_t>(i) * kExt2GroupDescriptorBytes;
  // Dividing back catches an offset that wrapped where size_t has 32 bits: index 0x8000000 times
  // 32 would become 0 and read the first descriptor.
  if (!table || at / kExt2GroupDescriptorBytes != i) return d;
  ByteReader::PeekLe(table, tableBytes, at, d.BlockBitmap);
  ByteReader::PeekLe(table, tableBytes, at + 4, d.InodeBitmap);
  ByteReader::PeekLe(table, tableBytes, at + 8, d.InodeTable);
  return d;
}

// Each group's bitmaps and inode table must start inside that group. With first data block 1 and
// 8192 blocks per group, group 1 accepts blocks 8193 to 16384. A table shorter than count
// descriptors fails before any is read.
int CheckGroupDescriptors(const uint8_t* table, size_t tableBytes, uint32_t count, uint32_t firstDataBlock,
                          uint32_t blocksPerGroup) {
  if (!table || tableBytes / kExt2GroupDescriptorBytes < count) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const Ext2GroupDescriptor d = GetGroupDescriptor(table, tableBytes, i);
    const uint64_t first = firstDataBlock + static_cast<uint64_t>(i) * blocksPerGroup;
    const uint64_t end = first + blocksPerGroup;
    for (uint32_t b : {d.BlockBitmap, d.InodeBitmap, d.InodeTable})
      if (b < first || b >= end) return 0;
  }
  return 1;
}

// Compares only the block positions, which stay put; the free counts also held in a descriptor
// change as the volume is used.
bool SameGroupDescriptor(const Ext2GroupDescriptor& a, const Ext2GroupDescriptor& b) {
  return a.BlockBitmap == b.BlockBitmap && a.InodeBitmap == b.InodeBitmap && a.InodeTable == b.InodeTable;
}
