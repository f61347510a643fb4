#pragma once
// What an exFAT volume says of itself: its size and the label in its root directory.

#include <cstdint>

class IStorageDevice;

struct ExFatVolumeFacts {
  uint64_t TotalSectors = 0;  // the boot sector's VolumeLength
  char16_t Label[16] = {};    // up to 15 characters, 0-terminated
};

// False when the sector at start is no exFAT boot sector for the device (or cannot be read).
// The label is looked for along the root directory's FAT chain; a chain that loops ends at the
// repeated cluster.
// With backup set the boot sector is the backup boot region's, 12 sectors in (the main region
// zeroed or overwritten): its offsets count from start all the same.
bool AnalyzeExFatVolume(IStorageDevice* device, uint64_t start, ExFatVolumeFacts* out, bool backup = false);

// The sector of the backup boot region's boot sector, counted from the volume's start.
inline constexpr uint64_t kExFatBackupBootSector = 12;

// The label as UTF-8 with its terminator; nothing for a null buffer or unless size is above the
// label's bytes + 1 (the buffer is then left as it was): 11 ASCII characters need 13 bytes.
// Up to 15 characters are taken.
void GetExFatVolumeLabel(const char16_t* label, char* buffer, int size);
