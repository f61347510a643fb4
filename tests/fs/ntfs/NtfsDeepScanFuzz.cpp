// Fuzz entry point: the input is a small disk. The NTFS deep search reads it block by block,
// ends the scan, and builds the tree of each candidate it kept (at most a few), and of a
// partition over the whole disk read through the MFTs it found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/NTFSSearchController.h"
#include "fs/ntfs/NTFSTreeBuilder.h"
#include "model/FileNode.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The first byte picks the sector size and the block length.
  const int sectorSize = (data[0] & 3) == 3 ? 4096 : (data[0] & 3) == 2 ? 2048 : 512;
  const uint64_t block = 1 + (data[0] >> 2) % 40;
  std::vector<uint8_t> bytes(data + 1, data + size);
  bytes.resize((bytes.size() + sectorSize - 1) / sectorSize * sectorSize + sectorSize, 0);
  testsupport::MemDevice device(bytes, sectorSize);
  testsupport::RecordingTreeBuilder builder;

  CNTFSSearchController search;
  search.SetDevice(&device);
  search.SetBlockSectors(static_cast<int>(block));
  search.SetTreeBuilder(&builder);
  search.BeginSearch();
  const uint64_t total = device.GetTotalSectors();
  for (uint64_t first = 0; first < total; first += block) search.AnalyzeSectors(first, std::min(block, total - first));
  search.EndSearch();

  SearchedPartitionList partitions;
  search.GetSearchedPartitions(partitions);
  for (size_t i = 0; i < partitions.size() && i < 4; ++i) search.BuildPartitionTrees({partitions[i]});

  CSearchedNTFSPartitionInfo whole(sectorSize);
  whole.SectorsPerCluster = 1 << (data[0] >> 5);
  whole.SectorCount = static_cast<int64_t>(total);
  whole.UseMftRuns = 1;
  const CNtfsRecordLists lists{&search.MftInfos(), &search.RecordRuns()};
  CNTFSTreeBuilder tree;
  if (CFileSystemNode* root = tree.BuildTree(lists, &whole, nullptr, &device, 0, nullptr, nullptr)) {
    NtfsClusterBits bits(static_cast<uint64_t>(total));
    MakeClusterUseMap(root, bits);
    DeleteFileTree(root);
  }
  return 0;
}
