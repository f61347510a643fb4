#pragma once
// What file system lies at a sector of a device: the volume-analyser interface and the hook
// through which the file-system layer (above this one) supplies its analysers.
//
// Until a list maker is installed nothing is recognised: type 8, size 0, empty label.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "storage/StorageDevice.h"
#include "storage/ScanSettings.h"

// One volume analyser: what it found at the sector it was built for.
class IVolume {
 public:
  virtual ~IVolume() = default;
  virtual int GetFileSystemType() = 0;  // EFileSystemType; 8 when not recognised
  virtual uint64_t GetTotalSectors() = 0;  // the file system's own size, in device sectors
  // Copies the label into buffer, at most size bytes (callers pass 100).
  virtual void GetVolumeLabel(char* buffer, int size) = 0;
};

// The analysers built for one (device, start sector); owns them.
class IVolumeAnalyzerList {
 public:
  virtual ~IVolumeAnalyzerList() = default;
  // The first analyser whose type is not 8; else the last one; null for an empty list.
  virtual IVolume* GetRecognizedVolume() = 0;
};

// sectors: how many sectors the table gives the volume from start, 0 when nothing tells; a
// backup boot record kept at the volume's end is looked for in its last sector.
using VolumeAnalyzerListMaker = std::function<std::unique_ptr<IVolumeAnalyzerList>(IStorageDevice* device,
                                                                                   uint64_t start, uint64_t sectors)>;

// Installed at program start by the file-system layer (and by tests); an empty function
// uninstalls. Not to be changed while an enumeration runs.
void SetVolumeAnalyzerListMaker(VolumeAnalyzerListMaker maker);

// The outcome of analysing one volume, as the partition reader uses it.
struct VolumeAnalysis {
  int32_t FileSystemType = FS_UNKNOWN;
  uint64_t TotalSectors = 0;
  char Label[100] = {};
  // The volume's own sector size where its boot record names one larger than the device's (a
  // volume made on a 4Kn disk, imaged to a file of 512-byte sectors); 0 when it reads in the
  // device's sectors. TotalSectors counts the device's sectors either way.
  int SectorSize = 0;
  bool Recognised() const { return FileSystemType != FS_UNKNOWN; }
};

// Builds the analyser list for (device, start, sectors), asks the recognised analyser and
// destroys the list again. A volume whose first sector names a larger sector size than the
// device's (FAT and NTFS at byte 11, exFAT by its shift at byte 108) is analysed in its own
// sectors first, through a window that reads them. Without an installed maker, or when nothing recognises the volume,
// the result is type 8, size 0 and an empty label.
VolumeAnalysis AnalyzeVolumeAt(IStorageDevice* device, uint64_t start, uint64_t sectors = 0);

// Where a volume's own first record stands near a sector that holds none, as when a table entry
// starts a few sectors off its volume. The file-system layer installs the search; unset, none
// is found.
using NearbyVolumeFinder = std::function<bool(IStorageDevice* device, uint64_t start, uint64_t* found)>;
void SetNearbyVolumeFinder(NearbyVolumeFinder finder);
bool FindVolumeNear(IStorageDevice* device, uint64_t start, uint64_t* found);

// What the dynamic-volume step asks of a volume's first sector and of a built volume. The
// file-system layer installs these beside the analyser list maker; unset, nothing is
// recognised (type 8, size 0) and no label is read.
struct BootSectorHooks {
  // EFileSystemType of a first sector: FAT16/FAT32 or NTFS, else 8.
  std::function<int32_t(const uint8_t* sector, size_t sectorSize)> typeOf;
  // The size the boot sector claims for that type, in sectors (NTFS: total + 1 for the backup
  // boot sector); 0 when the sector is not a boot sector of that type.
  std::function<uint64_t(const uint8_t* sector, size_t sectorSize, int32_t type)> sizeOf;
  // Reads the label of a FAT (0..2) or NTFS (3) volume that starts at sector 0 of device.
  std::function<bool(IStorageDevice* device, int32_t type, char (&label)[100])> readLabel;
};
void SetBootSectorHooks(BootSectorHooks hooks);

int32_t GetFileSystemTypeFromBootSector(const uint8_t* sector, size_t sectorSize);
uint64_t GetVolumeSizeFromBootSector(const uint8_t* sector, size_t sectorSize, int32_t type);
// True when a label was read into label (zero-filled first); types outside 0..3 read nothing.
bool ReadDynamicVolumeLabel(IStorageDevice* device, int32_t type, char (&label)[100]);

// Set while the disk and volume collectors run: the Ext2/Ext3 reader then skips its group
// descriptors (the analysers only need the superblock).
extern std::atomic<int> EnumCollectingFlag;
