#include "fs/volume/VolumeAnalyzers.h"

#include <algorithm>
#include <cstring>

#include "model/FileSystemRegistry.h"

void CVolumeAnalyze::GetVolumeLabel(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  std::memcpy(buffer, found_.Label, static_cast<size_t>(std::min<int>(size, sizeof found_.Label)));
}

CVolumeAnalyzerList::CVolumeAnalyzerList(IStorageDevice* device, uint64_t start) { AnalyzeVolume(device, start); }

void CVolumeAnalyzerList::AnalyzeVolume(IStorageDevice* device, uint64_t start) {
  for (const FileSystemEntry* fs : RegisteredFileSystems()) {
    if (!fs->analyze) continue;
    VolumeAnalysis found;
    if (!fs->analyze(device, start, &found)) {
      if (fs->listedOnlyWhenFound) continue;
      found = VolumeAnalysis{};
    }
    found.Label[sizeof found.Label - 1] = 0;
    list_.push_back(std::make_unique<CVolumeAnalyze>(found));
  }
}

IVolume* CVolumeAnalyzerList::GetRecognizedVolume() {
  IVolume* last = nullptr;
  for (auto& v : list_) {
    last = v.get();
    if (v->GetFileSystemType() != FS_UNKNOWN) return last;
  }
  return last;
}
