/*
 * Recognises a volume by building a short-lived file-system object on the device's 512-byte view
 * and copying its label, size and type; each way of failing leaves the unrecognised state.
 */
#include "fs/ext2/Ext2Volume.h"

#include <cstring>
#include <exception>
#include <memory>

#include "fs/ext2/Ext2Error.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "platform/Log.h"
#include "storage/StorageDevice.h"

CExt2Volume::CExt2Volume(IStorageDevice* device, uint64_t start, bool superBlockOnly, bool fromBackup) {
  if (!device) return;
  const int sectorSize = device->GetSectorSize();
  if (sectorSize < 512 || sectorSize % 512) return;
  // View sectors per device sector: with 4096-byte sectors k is 8, so start 100 leads to view
  // sector 802, which is 1024 bytes into the volume.
  const uint64_t k = static_cast<uint64_t>(sectorSize) / 512;
  try {
    IStorageDevice* view = device->Get512SectorDevice();
    if (!view) return;
    std::unique_ptr<CExt2FileSystem> fs = fromBackup ? OpenExt2FromBackup(view, start * k + 2, superBlockOnly)
                                                     : std::make_unique<CExt2FileSystem>(view, start * k + 2, superBlockOnly);
    if (!fs) return;
    std::memcpy(Label, fs->GetVolumeName(), 16);
    // The copy above takes 16 bytes whether or not a terminator is among them.
    Label[16] = 0;
    TotalSectors = fs->GetFileSystemBytes() / 512 / k;
    Type = fs->GetFileSystemType();
  } catch (const CExt2BadSuperBlock& e) {
    // Only a refusal for unreadable features is worth a line: any other volume fails here too.
    if (std::strncmp(e.what(), "incompat", 8) == 0) LogInfo("%s: sector %llu: %s", __func__, static_cast<unsigned long long>(start), e.what());
    // Puts back all three fields, so a throw partway through the copying cannot leave a label
    // without a type.
    Reset();
  } catch (const std::exception&) {
    Reset();
  }
}

void CExt2Volume::GetVolumeLabel(char* buffer, int size) {
  if (!buffer || size < 1) return;
  // n counts the terminator. A label "video" in a 4-byte buffer copies "vide", and the last byte
  // is then overwritten, leaving "vid".
  const size_t n = std::min<size_t>(std::strlen(Label) + 1, static_cast<size_t>(size));
  std::memcpy(buffer, Label, n);
  buffer[size - 1] = 0;
}
