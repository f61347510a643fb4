// The deep scan's Ext2/Ext3 search fed a hostile sector stream in random block splits, then
// scored, its partitions' trees built again and its carved-file step run.
//
// Input: u8 split seed, u8 flags (bit 0: 4096-byte sectors), u16 device size in units of 64
// 512-byte sectors (+1, at most 8192 sectors), then any number of sectors: u16 sector number
// (modulo the size) and up to 512 bytes for it. Everything else is zeros: a few sectors describe
// a whole small file system.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fs/ext2/Ext2CompleteSearch.h"
#include "fs/ext2/Ext2SearchedPartitionInfo.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "storage/ScanSettings.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"

namespace {

// Takes the files handed for a partition as the real builder does.
class Builder : public testsupport::RecordingTreeBuilder {
 public:
  ~Builder() override {
    for (CFileNode* n : kept_) DeleteFileNode(n);
  }
  int AddDeletedFile(CFileNode* node, CSearchedPartitionInfo*) override { return Keep(node); }
  int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo*) override { return Keep(node); }

 private:
  int Keep(CFileNode* node) {
    kept_.push_back(node);
    return 1;
  }
  std::vector<CFileNode*> kept_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t state = data[0] * 2654435761u + 1;
  const int sectorSize = (data[1] & 1) ? 4096 : 512;
  const size_t sectors512 = std::min<size_t>(8192, (1 + (data[2] | (data[3] & 0x7F) << 8)) * 64u);
  std::vector<uint8_t> bytes((sectors512 * 512 + sectorSize - 1) / sectorSize * sectorSize, 0);
  for (size_t at = 4; at + 2 <= size;) {
    const size_t s = (data[at] | data[at + 1] << 8) % sectors512;
    at += 2;
    const size_t n = std::min<size_t>(512, size - at);
    std::memcpy(bytes.data() + s * 512, data + at, n);
    at += n;
  }
  testsupport::MemDevice device(std::move(bytes), sectorSize);

  GetScanSettings().bScanRaw = 1;
  CFoundFileIndex index;
  auto* carved = new CRawFileInfo();
  carved->SetStartSector(static_cast<int64_t>(data[0]) * 8);
  carved->SetLength(4096);
  carved->SetFileTypeId(33);
  index.Insert(carved);
  Builder builder;
  std::unique_ptr<CEXT2SearchController> search(CreateExt2SearchController());
  search->SetDevice(&device);
  search->SetBlockSectors(64);
  search->SetTreeBuilder(&builder);
  search->BeginSearch();
  search->SetFoundFileIndex(&index);
  const uint64_t total = device.GetTotalSectors();
  for (uint64_t s = 0; s < total;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const uint64_t n = 1 + state % 300;
    search->AnalyzeSectors(s, n);
    s += n;
  }
  search->EndSearch();
  SearchedPartitionList partitions;
  search->GetSearchedPartitions(partitions);
  for (CSearchedPartitionInfo* p : partitions) {
    const SearchedPartitionList one{p};
    search->BuildPartitionTrees(one);
    search->AddRawFilesToPartitions(one);
  }
  return 0;
}
