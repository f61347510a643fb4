// The superblock and descriptor tables: the input is a volume from byte 1024 on (superblock,
// then the descriptor table and whatever follows), opened as the quick search and the
// analyser open it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2Volume.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(1024, 0);
  image.insert(image.end(), data, data + size);
  image.resize((image.size() + 511) / 512 * 512 + 1024);
  testsupport::MemDevice dev(image);
  try {
    CExt2FileSystem fs(&dev, 2);
    uint64_t block = 0;
    uint32_t offset = 0;
    fs.GetInodeLocation(2, &block, &offset);
    fs.GetInodeLocation(fs.GetSuperBlock().s_inodes_count, &block, &offset);
  } catch (const std::exception&) {
  }
  char label[100];
  CExt2Volume volume(&dev, 0, false);
  volume.GetVolumeLabel(label, sizeof label);
  return 0;
}
