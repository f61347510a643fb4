/*
 * Runs the registered volume tests once, in the constructor, and keeps their results as a list. A
 * second pass over backup records runs only if the first recognised nothing, and it stops at the
 * first hit. Later lookups walk the stored list without touching the device, and the pointers they
 * return stay owned by it.
 */
#include "fs/volume/VolumeAnalyzers.h"

#include <algorithm>
#include <cstring>

#include "model/FileSystemRegistry.h"
#include "platform/Log.h"

void CVolumeAnalyze::GetVolumeLabel(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  std::memcpy(buffer, found_.Label, static_cast<size_t>(std::min<int>(size, sizeof found_.Label)));
}

CVolumeAnalyzerList::CVolumeAnalyzerList(IStorageDevice* device, uint64_t start, uint64_t sectors) {
  AnalyzeVolume(device, start, sectors);
}

void CVolumeAnalyzerList::AnalyzeVolume(IStorageDevice* device, uint64_t start, uint64_t sectors) {
  const std::vector<const FileSystemEntry*> families = RegisteredFileSystems();
  bool recognised = false;
  for (const FileSystemEntry* fs : families) {
    if (!fs->analyze) continue;
    VolumeAnalysis found;
    if (!fs->analyze(device, start, &found)) {
      if (fs->listedOnlyWhenFound) continue;
      // Drops whatever a failed test left half filled, so the listed entry is blank.
      found = VolumeAnalysis{};
    }
    found.Label[sizeof found.Label - 1] = 0;
    recognised = recognised || found.Recognised();
    list_.push_back(std::make_unique<CVolumeAnalyze>(found));
  }
  if (recognised) return;
  for (const FileSystemEntry* fs : families) {
    VolumeAnalysis found;
    if (!fs->analyzeBackup || !fs->analyzeBackup(device, start, sectors, &found) || !found.Recognised()) continue;
    found.Label[sizeof found.Label - 1] = 0;
    LogInfo("%s: sector %llu: no primary boot record; the %s backup is read", __func__,
            static_cast<unsigned long long>(start), fs->name);
    // In front, this result is met before blank entries from the first pass.
    list_.insert(list_.begin(), std::make_unique<CVolumeAnalyze>(found));
    return;
  }
}

// With no known type the last entry is returned, so two blank entries yield the second; null means
// an empty list.
IVolume* CVolumeAnalyzerList::GetRecognizedVolume() {
  IVolume* last = nullptr;
  for (auto& v : list_) {
    last = v.get();
    if (v->GetFileSystemType() != FS_UNKNOWN) return last;
  }
  return last;
}
