#pragma once
// The bytes a scan reads, as destination checks need them (platform/ExportFolder.h): each drive
// as the scan holds it open, never found again by its name, which may name another file by now.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ExportFolder.h"

class IStorageDevice;

// The bytes [startByte, startByte + byteCount) of the drive disk (byteCount 0: to its end): the
// drive by what its first open found (CDiskDevice::GetFileId); Unknown, and named by its path,
// when it was never opened. False for a device that holds nothing of a disk (no drive of the
// table, or one a test installed).
bool ScannedAreaOfDisk(IStorageDevice* disk, uint64_t startByte, uint64_t byteCount, ScannedDisk& out);

// Every file the split image device reads: its main file as the device holds it open (Unknown
// when it holds none: mainPath names it), then its part list and parts by their names in the
// main file's folder, since they are opened by name whenever they are read (a part that is not
// there holds nothing to write onto).
std::vector<ScannedDisk> ScannedAreasOfImage(IStorageDevice* device, const std::string& mainPath);
