#pragma once
// A small sound Ext2 volume for the fuzz entries: 1 KiB blocks, 128 blocks, one group, 32
// inodes of 128 bytes (table at block 5); inode 12 and the data blocks from 10 on come from the
// input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ext2fuzz {

constexpr size_t kBlock = 1024;
constexpr uint32_t kBlocks = 128;
constexpr uint32_t kInodeTable = 5;
constexpr uint32_t kFirstDataBlock = 10;

inline void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// inode: up to 128 bytes of inode 12 (null: a directory over blocks 10-13, 4096 bytes);
// data: bytes for blocks 10 on.
inline std::vector<uint8_t> Volume(const uint8_t* inode, size_t inodeBytes, const uint8_t* data, size_t dataBytes) {
  std::vector<uint8_t> v(kBlocks * kBlock, 0);
  const size_t sb = 1024;
  Put(v, sb + 0, 32, 4);       // inodes
  Put(v, sb + 4, kBlocks, 4);  // blocks
  Put(v, sb + 20, 1, 4);       // first data block
  Put(v, sb + 32, 8192, 4);    // blocks per group
  Put(v, sb + 40, 32, 4);      // inodes per group
  Put(v, sb + 56, 0xEF53, 2);
  Put(v, sb + 76, 1, 4);
  Put(v, sb + 84, 11, 4);
  Put(v, sb + 88, 128, 2);
  Put(v, sb + 96, 0x2, 4);
  const size_t gd = 2 * kBlock;
  Put(v, gd + 0, 3, 4);
  Put(v, gd + 4, 4, 4);
  Put(v, gd + 8, kInodeTable, 4);
  const size_t slot = kInodeTable * kBlock + 11 * 128;
  if (inode) {
    std::copy(inode, inode + std::min<size_t>(inodeBytes, 128), v.begin() + slot);
  } else {
    Put(v, slot + 0, 0x41ED, 2);  // directory
    Put(v, slot + 4, 4096, 4);
    Put(v, slot + 28, 8, 4);
    for (int i = 0; i < 4; ++i) Put(v, slot + 40 + 4 * i, kFirstDataBlock + i, 4);
  }
  const size_t at = kFirstDataBlock * kBlock;
  std::copy(data, data + std::min(dataBytes, v.size() - at), v.begin() + at);
  return v;
}

}  // namespace ext2fuzz
