// The directory cursor with its slack scan: the input fills the four blocks of a directory
// (inode 12) of a small sound volume.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "fs/ext2/Ext2DirEntry.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "tests/fs/ext2/fuzz/Ext2FuzzImage.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testsupport::MemDevice dev(ext2fuzz::Volume(nullptr, 0, data, size));
  try {
    CExt2FileSystem fs(&dev, 2);
    CExt2Inode directory(&fs, 12);
    DeletedEntryNames names;
    names.Reset(32 + 256);
    for (CExt2DirEntry cursor(&directory, &names); !cursor.AtEnd(); cursor.Advance()) {
      try {
        cursor.ReadInode().HasValidBlockPointers();
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
