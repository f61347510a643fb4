// The deep scan's FAT search over a small hostile disk: the input is the disk (boot, FAT and
// directory sectors, mutated), fed to AnalyzeSectors in blocks whose sizes the input chooses;
// then the candidates are handed out and each gets its tree; last, the input is loaded as a
// saved search state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FatCompleteSearch.h"
#include "model/FileNode.h"
#include "model/RSData.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/RecordingTreeBuilder.h"

namespace {
// Frees the trees it is given, as the real builder would own them.
class TreeFreeingBuilder : public testsupport::RecordingTreeBuilder {
 public:
  int AddPartitionNode(CFileNode* root, CSearchedPartitionInfo*) override {
    DeleteFileTree(root);
    return 1;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int sectorSize = (data[0] & 1) ? 4096 : 512;
  const size_t maxBytes = 512 * 1024;
  std::vector<uint8_t> disk(data + 1, data + std::min(size, maxBytes + 1));
  const size_t sectors = std::max<size_t>(8, (disk.size() + sectorSize - 1) / sectorSize);
  disk.resize(sectors * static_cast<size_t>(sectorSize), 0);
  testsupport::MemDevice device(disk, sectorSize);

  TreeFreeingBuilder builder;
  CFatCompleteSearch search;
  search.SetDevice(&device);
  search.SetBlockSectors(64);
  search.SetTreeBuilder(&builder);
  search.BeginSearch();
  size_t pick = 0;
  for (uint64_t first = 0; first < sectors;) {
    const uint64_t count = std::min<uint64_t>(1 + data[pick++ % size] % 40, sectors - first);
    search.AnalyzeSectors(first, count);
    first += count;
  }
  search.EndSearch();
  SearchedPartitionList partitions;
  search.GetSearchedPartitions(partitions);
  for (size_t i = 0; i < partitions.size() && i < 4; ++i) {
    search.BuildPartitionTrees({partitions[i]});
    search.AddRawFilesToPartitions({partitions[i]});
  }

  testsupport::MemRSData stream(std::vector<uint8_t>(data + 1, data + size));
  try {
    search.LoadSearchState(&stream);
  } catch (const IRSException&) {
  }
  return 0;
}
