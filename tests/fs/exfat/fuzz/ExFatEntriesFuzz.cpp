// Directory entries: the parser over the input as one buffer and split in two (sets that
// straddle clusters), the label walk, the checksum, and nodes built of every set found.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/exfat/ExFatEntrySets.h"
#include "fs/exfat/ExFatPartition.h"
#include "model/FileNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the input is seen.
  std::vector<uint8_t> bytes(data, data + size);
  CExFatEntrySetParser parser;
  parser.SetBounds(9, 12, 1u << 20);
  const size_t half = size / 64 * 32;
  parser.ParseEntries(bytes.data(), half, 1);
  parser.ParseEntries(bytes.data() + half, size - half, 2);
  CExFatPartition partition;
  partition.ClusterBytes = 4096;
  partition.ClusterBound = 1000;
  partition.RootCluster = 4;
  partition.PrepareClusterUseMap();
  for (const ExFatFoundEntry& e : parser.Found()) DeleteFileNode(partition.BuildFileNode(e));
  char16_t label[kExFatMaxLabelUnits + 1] = {};
  (void)ScanDirectoryEntries(bytes.data(), size, label, 9, 12, 1u << 20);
  if (size >= 2) (void)CheckEntrySetChecksum(bytes.data(), size, static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
  return 0;
}
