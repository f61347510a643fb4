#include "ui/dialogs/ScannedArea.h"

#include <cstring>

#include "platform/DriveTable.h"
#include "storage/ImageFile.h"
#include "storage/ScanTarget.h"
#include "storage/ScannedArea.h"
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
    return ScannedAreasOfImage(target->Device, path);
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
    const uint64_t start = fits ? extent.StartSector * sectorSize : 0, bytes = fits ? extent.SectorCount * sectorSize : 0;
    // The drive as the scan opened it; an extent whose drive the scan holds none of cannot be
    // examined.
    ScannedDisk area;
    if (!extent.Disk) {
      area.ImagePath = drive.path;
      area.Unknown = true;
    } else if (!ScannedAreaOfDisk(extent.Disk, start, bytes, area)) {
      continue;  // held in memory
    }
    out.push_back(area);
  }
  return out;
}

}  // namespace UiDialogs
