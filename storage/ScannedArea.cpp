/*
 * Describes what a scan reads, either a byte range of one drive or the files of an image, starting
 * from the identity the open device holds and using the path beside it.
 */
#include "storage/ScannedArea.h"

#include "storage/DiskDevice.h"
#include "storage/ImageFile.h"
#include "storage/ImageFileDevice.h"

bool ScannedAreaOfDisk(IStorageDevice* disk, uint64_t startByte, uint64_t byteCount, ScannedDisk& out) {
  auto* drive = dynamic_cast<CDiskDevice*>(disk);
  if (!drive || drive->GetDiskIndex() < 0) return false;
  const DriveFileId id = drive->GetFileId();
  constexpr int kFake = 3;  // a drive a test installed: in memory
  if (id.kind == kFake) return false;
  out = ScannedDiskFromFileId(id, drive->GetDrivePath(), startByte, byteCount);
  return true;
}

std::vector<ScannedDisk> ScannedAreasOfImage(IStorageDevice* device, const std::string& mainPath) {
  std::vector<ScannedDisk> out;
  auto* image = dynamic_cast<CImageFileDeviceWithDecompress*>(device);
  const DriveFileId id = image ? image->GetMainFileId() : DriveFileId{};
  out.push_back(ScannedDiskFromFileId(id, mainPath.empty() ? "(an image whose path is not recorded)" : mainPath, 0, 0));
  // The other files are found from the main path, so without one the list ends here.
  if (mainPath.empty()) return out;
  ScannedDisk area;
  // The main file is already listed by its open identity; a file that cannot be described is left
  // out.
  for (const std::string& file : ImageFilePaths(mainPath.c_str()))
    if (file != mainPath && ScannedDiskFromPath(file, 0, 0, area)) out.push_back(area);
  return out;
}
