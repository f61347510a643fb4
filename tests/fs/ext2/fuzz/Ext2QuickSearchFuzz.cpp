// The deleted-file search over a small volume whose block bitmap, inode bitmap, inode table and
// data blocks come from the input (blocks 3 on): deleted files are read against the bitmap,
// their blocks in use now becoming holes and their map blocks in use not followed; a journal in
// inode 8 is replayed in memory first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fs/ext2/Ext2QuickSearch.h"
#include "model/DataRunList.h"
#include "tests/fs/ext2/fuzz/Ext2FuzzImage.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScriptedProgress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> volume = ext2fuzz::Volume(nullptr, 0, nullptr, 0);
  constexpr size_t kFrom = 3 * ext2fuzz::kBlock;
  std::copy(data, data + std::min(size, volume.size() - kFrom), volume.begin() + kFrom);
  // A volume that needs recovery, its journal in inode 8 (from the input): the journal is read
  // and its committed blocks stand in for the volume's.
  ext2fuzz::Put(volume, 1024 + 224, 8, 4);
  ext2fuzz::Put(volume, 1024 + 96, 0x2 | 0x4, 4);
  testsupport::MemDevice device(std::move(volume));
  testsupport::RecordingTreeBuilder builder;
  testsupport::ScriptedProgress progress;
  std::unique_ptr<CExt2QuickSearch> search(CreateExt2QuickSearch());
  search->SetTreeBuilder(&builder);
  search->Search(&device, &progress);
  for (CFileNode* node : builder.FoundNodes()) {
    IFileProperties* p = node ? node->GetProperties() : nullptr;
    if (p) delete p->CreateDataRunList();
  }
  return 0;
}
