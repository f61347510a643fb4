#pragma once
// The Ext2/Ext3 superblock and group descriptors: parsing one copy, normalising the fields that
// older tools leave inconsistent, and the test that decides whether the copy can be trusted.
//
// Superblock (1024 bytes, little-endian; byte offsets):
//     0 u32 s_inodes_count          4 u32 s_blocks_count       20 u32 s_first_data_block
//    24 u32 s_log_block_size       32 u32 s_blocks_per_group   40 u32 s_inodes_per_group
//    56 u16 s_magic (0xEF53)       76 u32 s_rev_level          84 u32 s_first_ino
//    88 u16 s_inode_size           90 u16 s_block_group_nr     96 u32 s_feature_incompat
//   104 16  s_uuid                120 16  s_volume_name       224 u32 s_journal_inum
// Group descriptor (32 bytes): 0 u32 bg_block_bitmap, 4 u32 bg_inode_bitmap, 8 u32 bg_inode_table.

#include <cstddef>
#include <cstdint>
#include <string>

class CExt2SuperBlock {
 public:
  static constexpr size_t kBytes = 1024;
  static constexpr uint16_t kMagic = 0xEF53;
  // Incompatible features this reader understands: directory entries with a file type, and a
  // journal that still needs recovery (the blocks the quick search reads are not affected).
  static constexpr uint32_t kReadableIncompat = 0x2 | 0x4;
  // 16 MiB of group descriptors: more than a 16 TiB volume has with its smallest groups. The
  // ext2 fuzz entries allow allocations of 32 MiB, above this (tests/fs/ext2/CMakeLists.txt).
  static constexpr uint32_t kMaxGroups = (16u << 20) / 32;

  CExt2SuperBlock() = default;
  // False (and all fields 0) when fewer than 1024 bytes are given.
  bool Parse(const uint8_t* data, size_t size);
  const uint8_t* GetImage() const { return Image; }

  // Fixes what revision-0 and hand-made superblocks leave open; run before IsValid and every
  // comparison.
  void Normalize();
  bool IsValid() const;
  // IsValid of a copy as it was stored, not normalised: a revision-0 copy must still carry a
  // sound inode size (mke2fs writes 128 there), so a copy whose field is 0 was not written whole.
  bool IsValidAsStored() const;
  // The incompatible features that keep the reader out, empty when none: "incompat features
  // 0x2c2 not read: extent 64bit flex_bg".
  std::string UnreadFeatures() const;
  bool IsSameAs(const CExt2SuperBlock& other) const;

  uint32_t GetBlockSize() const { return 1u << ((s_log_block_size + 10) % 32); }
  uint32_t GetSectorsPerBlock() const { return GetBlockSize() / 512; }
  uint32_t GetGroupCount() const;
  uint32_t GetFirstInode() const { return s_rev_level ? s_first_ino : 11; }
  uint32_t GetInodeSize() const { return s_rev_level ? s_inode_size : 128; }
  uint32_t GetGroupOfInode(uint32_t n) const { return s_inodes_per_group ? (n - 1) / s_inodes_per_group : 0; }
  // Sectors from the primary superblock to this copy (64 bits: groups past 2 TiB).
  uint64_t GetCopySectorOffset() const;
  uint32_t GetInodeTableBlocks() const;

  uint32_t s_inodes_count = 0;
  uint32_t s_blocks_count = 0;
  uint32_t s_first_data_block = 0;
  uint32_t s_log_block_size = 0;
  uint32_t s_blocks_per_group = 0;
  uint32_t s_inodes_per_group = 0;
  uint16_t s_magic = 0;
  uint32_t s_rev_level = 0;
  uint32_t s_first_ino = 0;
  uint16_t s_inode_size = 0;
  uint16_t s_block_group_nr = 0;
  uint32_t s_feature_incompat = 0;
  uint8_t s_uuid[16] = {};
  static constexpr size_t kVolumeNameBytes = 16;
  char s_volume_name[kVolumeNameBytes] = {};
  uint32_t s_journal_inum = 0;

 private:
  uint8_t Image[kBytes] = {};
};

inline constexpr size_t kExt2GroupDescriptorBytes = 32;

struct Ext2GroupDescriptor {
  uint32_t BlockBitmap = 0;
  uint32_t InodeBitmap = 0;
  uint32_t InodeTable = 0;
};

// Descriptor i of a table of count descriptors (zeros past the end).
Ext2GroupDescriptor GetGroupDescriptor(const uint8_t* table, size_t tableBytes, uint32_t i);
// 1 when each of the first count descriptors keeps its bitmaps and inode table inside its own
// group's blocks; 0 otherwise (also for a table shorter than count descriptors).
int CheckGroupDescriptors(const uint8_t* table, size_t tableBytes, uint32_t count, uint32_t firstDataBlock,
                          uint32_t blocksPerGroup);
bool SameGroupDescriptor(const Ext2GroupDescriptor& a, const Ext2GroupDescriptor& b);
