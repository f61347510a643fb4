#pragma once
// The bytes a scan reads, as destination checks need them: one area per extent of the scan
// target, on the drive the extent names (a block device or an image file).

#include <vector>

#include "platform/ExportFolder.h"

struct CDiskVolumeInfo;

namespace UiDialogs {

// Empty for a null target; extents whose drive cannot be examined are left out.
std::vector<ScannedDisk> ScannedAreasOf(const CDiskVolumeInfo* target);

}  // namespace UiDialogs
