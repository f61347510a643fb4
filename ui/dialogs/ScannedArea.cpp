#include "ui/dialogs/ScannedArea.h"

#include <cstring>

#include "platform/DriveTable.h"
#include "storage/ImageFile.h"
#include "storage/ScanTarget.h"
#include "storage/StorageDevice.h"

namespace UiDialogs {

std::vector<ScannedDisk> ScannedAreasOf(const CDiskVolumeInfo* target) {
  std::vector<ScannedDisk> out;
  if (!target) return out;
  if (target->Kind == 1) {
    // A target inside an image file (a split image, of a loaded result): every file it is read
    // from. The path lies in the stored form, over the extents.
    uint8_t packed[kDiskVolumeInfoSize];
    PackDiskVolumeInfo(*target, packed);
    const char* field = reinterpret_cast<const char*>(packed + kImagePathOffset);
    const size_t length = strnlen(field, kImageMaxPath + 1);
    const std::string path = length > kImageMaxPath ? std::string() : std::string(field, length);
    ScannedDisk area;
    // A main file that cannot be examined leaves the judgement unsure; a part that is not there
    // holds nothing to write onto.
    area.ImagePath = path.empty() ? std::string("(an image whose path is not recorded)") : path;
    out.push_back(area);
    if (!path.empty())
      for (const std::string& file : ImageFilePaths(path.c_str()))
        if (file != path && ScannedDiskFromPath(file, 0, 0, area)) out.push_back(area);
    return out;
  }
  const int count = GetExtentCount(*target);
  for (int i = 0; i < count; ++i) {
    const CDiskVolumeExtent& extent = target->Extents[i];
    if (extent.DiskToken == 0 || extent.DiskToken == 0xFFFFFFFFu) continue;
    const DriveEntry drive = GetDriveEntry(static_cast<int>(extent.DiskToken - 1));
    if (drive.kind != DriveKind::Block && drive.kind != DriveKind::File) continue;
    uint64_t sectorSize = drive.sectorSize ? drive.sectorSize : 512;
    if (extent.Disk && extent.Disk->GetSectorSize() > 0) sectorSize = static_cast<uint64_t>(extent.Disk->GetSectorSize());
    // A count that would overflow means the whole drive.
    const bool fits = extent.StartSector <= UINT64_MAX / sectorSize && extent.SectorCount <= UINT64_MAX / sectorSize;
    ScannedDisk area;
    if (ScannedDiskFromPath(drive.path, fits ? extent.StartSector * sectorSize : 0,
                            fits ? extent.SectorCount * sectorSize : 0, area))
      out.push_back(area);
  }
  return out;
}

}  // namespace UiDialogs
