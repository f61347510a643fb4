// The whole exFAT deep search over the input as a disk image (512-byte sectors), read in blocks
// of a size the first byte picks (the seams between blocks move with it); then the trees and
// carved files of every partition it keeps.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/exfat/ExFatCompleteSearch.h"
#include "model/FoundFileIndex.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"

namespace {

// Takes every node it is given and frees it.
class SinkBuilder : public testsupport::RecordingTreeBuilder {
 public:
  int AddPartitionNode(CFileNode* root, CSearchedPartitionInfo*) override { return DeleteFileNode(root), 1; }
  int AddDeletedFile(CFileNode* node, CSearchedPartitionInfo*) override { return DeleteFileNode(node), 1; }
  int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo*) override { return DeleteFileNode(node), 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t block = 1 + data[0] % 67;
  std::vector<uint8_t> image(data + 1, data + size);
  image.resize((image.size() + 511) / 512 * 512 + 512);
  testsupport::MemDevice dev(image);
  SinkBuilder builder;
  CFoundFileIndex index;
  auto* search = static_cast<CExFatCompleteSearch*>(CreateExFatCompleteSearch());
  search->SetDevice(&dev);
  search->SetBlockSectors(static_cast<int>(block));
  search->SetTreeBuilder(&builder);
  search->SetFoundFileIndex(&index);
  search->BeginSearch();
  const uint64_t total = dev.GetTotalSectors();
  for (uint64_t first = 0; first < total; first += block)
    search->AnalyzeSectors(first, std::min(block, total - first));
  search->EndSearch();
  SearchedPartitionList kept;
  search->GetSearchedPartitions(kept);
  search->BuildPartitionTrees(kept);
  search->AddRawFilesToPartitions(kept);
  delete search;
  return 0;
}
