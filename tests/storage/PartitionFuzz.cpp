// Fuzz entry: the input is a disk of 512-byte sectors; its partition table is read, and the
// input is also parsed as a mount table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/MountInfo.h"
#include "storage/PartitionTable.h"
#include "tests/support/PartitionTestKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t sectors = size / 512;
  targetstest::SparseDisk disk(sectors + 1, 512);  // one sector more than given: a read past
  for (uint64_t s = 0; s < sectors; ++s)           // the data reads zeros
    std::memcpy(disk.Sector(s).data(), data + s * 512, 512);
  PartitionList list;
  EnumeratePartitions(&disk, list);
  for (const auto& r : list)
    if (r->StartSector >= disk.GetTotalSectors() || r->SectorCount > disk.GetTotalSectors() - r->StartSector)
      __builtin_trap();
  ParseMountInfo(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
