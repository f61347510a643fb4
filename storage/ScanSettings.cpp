/*
 * Turns file-system codes and label records into display names, holds the one settings object, and
 * works out how many failed reads a range may cost. That limit reads the shared settings at each
 * call, so a changed rate counts from the next call on.
 */
#include "storage/ScanSettings.h"

#include <algorithm>
#include <cstdio>

#include "platform/Text.h"
#include "storage/CarefulRead.h"

namespace {

// The code is the index, so the order must stay that of EFileSystemType.
const char* const kFileSystemNames[] = {"FAT12", "FAT16", "FAT32", "NTFS",   "EXT2",
                                        "EXT3",  "RAW",   "EXFAT", "UNKONWN"};

// The display buffer of a partition name holds 255 characters including the terminator.
constexpr size_t kMaxPartitionNameBytes = 254;

}  // namespace

const char* GetFileSystemName(int32_t code) {
  if (code < 0 || code > FS_UNKNOWN) return nullptr;
  return kFileSystemNames[code];
}

std::string CVolumeLabelInfo::FormatPartitionName(const std::string& fileSystemName, int number) {
  if (DriveLetter == 0) DriveLetter = 255;
  const bool hasLetter = DriveLetter != 255;
  const bool hasLabel = !Label.empty();
  const char letter = static_cast<char>(DriveLetter);
  const std::string num = std::to_string(number);

  std::string text;
  if (hasLetter && hasLabel)
    text = std::string(1, letter) + ":(" + Label + " - " + fileSystemName + " " + num + ")";
  else if (hasLabel)
    text = Label + "(" + fileSystemName + " " + num + ")";
  else if (hasLetter)
    text = std::string(1, letter) + ":(" + fileSystemName + " " + num + ")";
  else
    text = fileSystemName + " " + num;
  return std::string(TruncateUtf8(text, kMaxPartitionNameBytes));
}

CScanSettings::CScanSettings() {
  RawFileTypes.reserve(kBuiltInRawFileTypes);
  for (int id = 1; id <= kBuiltInRawFileTypes; ++id) RawFileTypes.push_back(id);
}

CScanSettings& GetScanSettings() {
  static CScanSettings settings;
  return settings;
}

uint64_t FinerReadFailureLimit(uint64_t count, int sectorSize) {
  // A negative setting counts as 0; cast unclamped, it would become a huge limit.
  const uint64_t perMiB = static_cast<uint64_t>(std::max(GetScanSettings().nFailedReadsPerMiB, 0));
  // Sectors larger than 1 MiB would give 0 here and a division by zero below, hence the minimum of
  // 1.
  const uint64_t sectorsPerMiB = std::max<uint64_t>(1, (uint64_t{1} << 20) / static_cast<uint64_t>(sectorSize > 0 ? sectorSize : 512));
  // Rounds up to whole MiB: 10000 sectors of 512 bytes make 5, so 80 failures at the default rate
  // of 16. Up to 4 MiB the floor of 64 decides.
  const uint64_t mib = (count + sectorsPerMiB - 1) / sectorsPerMiB;
  // One spot of a few sectors costs about twice the levels of halving plus its own sectors.
  return std::max<uint64_t>(64, perMiB * mib);
}
