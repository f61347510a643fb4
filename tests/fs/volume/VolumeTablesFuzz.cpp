// Fuzz entry: the input is a disk; its partition table is read with every file system's
// analysers installed (backup boot records, volumes near the entries, the GPT's backup), with
// 512-byte sectors and, when it holds whole ones, 4096-byte sectors; and the sector size its
// GPT tells by the header's place is asked. Every record must start inside the disk; a volume
// cut short by the disk's end keeps its own length, which may run past it but never wraps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/volume/FileSystems.h"
#include "platform/DriveIo.h"
#include "storage/PartitionTable.h"
#include "tests/support/MemDevice.h"

namespace {
[[maybe_unused]] const bool kInstalled = (InstallFileSystemAnalyzers(), true);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t tail = size < kGptPlaceTailBytes ? size : kGptPlaceTailBytes;
  (void)SectorSizeFromGptPlace(data, size, data + size - tail, tail, size);
  for (int ss : {512, 4096}) {
    if (size < static_cast<size_t>(ss) * 3) continue;
    testsupport::MemDevice disk(std::vector<uint8_t>(data, data + size / ss * ss), ss);
    PartitionList list;
    EnumeratePartitions(&disk, list);
    for (const auto& r : list)
      if (r->StartSector >= disk.GetTotalSectors() || r->SectorCount > UINT64_MAX - r->StartSector)
        __builtin_trap();
  }
  return 0;
}
