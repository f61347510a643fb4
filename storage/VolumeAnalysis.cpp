#include "storage/VolumeAnalysis.h"

#include <mutex>

std::atomic<int> EnumCollectingFlag{0};

namespace {

std::mutex g_makerMutex;
VolumeAnalyzerListMaker g_maker;

}  // namespace

void SetVolumeAnalyzerListMaker(VolumeAnalyzerListMaker maker) {
  std::lock_guard<std::mutex> lock(g_makerMutex);
  g_maker = std::move(maker);
}

VolumeAnalysis AnalyzeVolumeAt(IStorageDevice* device, uint64_t start) {
  VolumeAnalysis result;
  VolumeAnalyzerListMaker maker;
  {
    std::lock_guard<std::mutex> lock(g_makerMutex);
    maker = g_maker;
  }
  if (!maker || !device) return result;
  std::unique_ptr<IVolumeAnalyzerList> list = maker(device, start);
  IVolume* volume = list ? list->GetRecognizedVolume() : nullptr;
  if (!volume) return result;
  const int type = volume->GetFileSystemType();
  if (type == FS_UNKNOWN) return result;
  result.FileSystemType = type;
  result.TotalSectors = volume->GetTotalSectors();
  volume->GetVolumeLabel(result.Label, static_cast<int>(sizeof result.Label));
  // An analyser may fill all 100 bytes; the record's label stays a terminated text.
  result.Label[sizeof result.Label - 1] = '\0';
  return result;
}
