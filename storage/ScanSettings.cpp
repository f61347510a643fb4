#include "storage/ScanSettings.h"

#include <cstdio>

#include "platform/Text.h"

namespace {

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
