#include "engine/ReadBackOrder.h"

#include <algorithm>
#include <memory>

#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"
#include "storage/StorageDevice.h"

namespace {

bool IsExt2(EFileSystemType t) { return t == FS_EXT2 || t == FS_EXT3; }

// Adds [first, first + count) of view when some of it is not read yet.
void AddIfSkipped(IStorageDevice* view, uint64_t first, uint64_t count, std::vector<ReadBackRange>& out) {
  const uint64_t total = view->GetTotalSectors();
  if (count == 0 || first >= total) return;
  count = std::min(count, total - first);
  if (view->CountSkippedSectors(first, count) > 0) out.push_back(ReadBackRange{view, first, count});
}

}  // namespace

std::vector<ReadBackRange> FirstToReadBack(const std::vector<CFileSystemNode*>& roots, IStorageDevice* device) {
  std::vector<ReadBackRange> out;
  if (!device || device->CountSkippedSectors(0, device->GetTotalSectors()) == 0) return out;
  for (CFileSystemNode* root : roots) {
    if (!root) continue;
    IStorageDevice* rootView = IsExt2(root->GetFileSystemType()) ? device->Get512SectorDevice() : device;
    std::unique_ptr<IRecordPlaces> places;
    if (const FileSystemEntry* fs = FindFileSystemOfType(root->GetFileSystemType()); fs && fs->makeRecordPlaces)
      places = fs->makeRecordPlaces(root, rootView);
    for (CFileNode* node = root; node; node = NextInSubtree(node, root)) {
      IFileProperties* properties = node->GetProperties();
      if (node == root || !properties) continue;
      IStorageDevice* view = IsExt2(node->GetFileSystemType()) ? device->Get512SectorDevice() : device;
      const uint64_t sectorSize = static_cast<uint64_t>(std::max(view->GetSectorSize(), 1));
      uint64_t byte = 0;
      uint32_t length = 0;
      if (places && view == rootView && !(properties->GetAttributes() & FILE_ATTRIBUTE_FOLDER) &&
          places->Place(node, &byte, &length) && length > 0)
        AddIfSkipped(view, byte / sectorSize, (byte % sectorSize + length + sectorSize - 1) / sectorSize, out);
      int64_t base = 0;
      int spc = 0;
      if (node->GetFileSystemInfo(&base, &spc) != 1 || spc <= 0 || base < 0) continue;
      std::unique_ptr<IDataRunList> list(properties->CreateDataRunList());
      if (!list || list->IsResident()) continue;
      // Ext2/Ext3 mark a hole with block 0; elsewhere a run from 0 is the volume's first cluster.
      const bool zeroIsHole = IsExt2(node->GetFileSystemType());
      for (const CDataRun& run : list->Runs()) {
        if (run.Start < 0 || (zeroIsHole && run.Start == 0) || run.Length <= 0 ||
            run.Start > (INT64_MAX - base) / spc || run.Length > INT64_MAX / spc)
          continue;
        AddIfSkipped(view, static_cast<uint64_t>(base + run.Start * spc), static_cast<uint64_t>(run.Length * spc), out);
      }
    }
  }
  JoinNearRanges(out);
  return out;
}

void JoinNearRanges(std::vector<ReadBackRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const ReadBackRange& a, const ReadBackRange& b) {
    return a.device != b.device ? std::less<IStorageDevice*>()(a.device, b.device) : a.first < b.first;
  });
  std::vector<ReadBackRange> joined;
  for (const ReadBackRange& r : ranges) {
    if (!joined.empty() && joined.back().device == r.device) {
      ReadBackRange& last = joined.back();
      const uint64_t near = kNearBytes / static_cast<uint64_t>(std::max(r.device->GetSectorSize(), 1));
      if (r.first <= last.first + last.count + near) {
        last.count = std::max(last.count, r.first + r.count - last.first);
        continue;
      }
    }
    joined.push_back(r);
  }
  ranges.swap(joined);
}

uint64_t ReadBackInOrder(IStorageDevice* device, const std::vector<ReadBackRange>& first,
                         const std::function<bool()>& stop) {
  uint64_t back = 0;
  for (const ReadBackRange& r : first) {
    if ((stop && stop()) || device->IsGone()) return back;
    back += r.device->ReadBackSkipped(r.first, r.count, true, stop);
  }
  if ((stop && stop()) || device->IsGone()) return back;
  return back + device->ReadBackSkipped(0, device->GetTotalSectors(), true, stop);
}
