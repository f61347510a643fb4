#pragma once
// The bytes a scan reads, as destination checks need them: one area per extent of the scan
// target, on the drive the extent names (a block device or an image file) as the scan opened it
// (storage/ScannedArea.h), never found again by a path.

#include <vector>

#include "platform/ExportFolder.h"

struct CDiskVolumeInfo;

namespace UiDialogs {

// Empty for a null target; an extent whose drive cannot be examined gives an Unknown area (the
// answer is then unsure), one on a drive held in memory none.
std::vector<ScannedDisk> ScannedAreasOf(const CDiskVolumeInfo* target);

}  // namespace UiDialogs
