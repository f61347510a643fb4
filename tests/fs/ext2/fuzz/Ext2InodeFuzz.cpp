// One inode and its block map: the first 128 input bytes are inode 12 of a small sound volume,
// the rest its data blocks (indirect blocks included); every block of the map is read.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2Inode.h"
#include "tests/fs/ext2/fuzz/Ext2FuzzImage.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t inodeBytes = size < 128 ? size : 128;
  testsupport::MemDevice dev(ext2fuzz::Volume(data, inodeBytes, data + inodeBytes, size - inodeBytes));
  try {
    CExt2FileSystem fs(&dev, 2);
    CExt2Inode inode(&fs, 12);
    if (!inode.HasValidBlockPointers()) return 0;
    const uint64_t count = inode.GetBlockCount();
    for (CExt2BlockIterator it(&inode, 0); it.GetIndex() < count; ++it) it.ReadCurrentBlock();
    for (CExt2InodeIterator it = CExt2InodeIterator::Begin(&fs), end = CExt2InodeIterator::End(&fs); it != end; ++it) (*it).GetSize();
  } catch (const std::exception&) {
  }
  return 0;
}
