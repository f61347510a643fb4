#pragma once
// Process-wide search options shared by the devices, the searches and the scan driver, the
// file-system type codes and the display name of a found partition.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// File-system code kept by found partitions, nodes, scan targets and searches.
enum EFileSystemType : int32_t {
  FS_FAT12 = 0,
  FS_FAT16 = 1,
  FS_FAT32 = 2,
  FS_NTFS = 3,
  FS_EXT2 = 4,
  FS_EXT3 = 5,
  FS_RAW = 6,
  FS_EXFAT = 7,
  FS_UNKNOWN = 8,  // none or not recognised: the default of every node and partition record
};

// Display name of a code ("FAT12" ... "EXFAT", 8 "UNKONWN"); nullptr for codes above 8 and
// below 0, which the callers show as an empty name.
const char* GetFileSystemName(int32_t code);

// Label record given to FormatPartitionName. DriveLetter 255 means none; 0 is read as none.
struct CVolumeLabelInfo {
  std::string Label;
  unsigned char DriveLetter = 255;

  // "E:(DATA - NTFS 2)", "DATA(NTFS 2)", "E:(NTFS 2)" or "NTFS 2". At most 254 bytes, cut on a
  // UTF-8 character boundary. A DriveLetter of 0 becomes 255.
  std::string FormatPartitionName(const std::string& fileSystemName, int number);
};

struct CSearchOptions {
  int bAnalyzeBootSectors = 1;
  int bSkipBadSectors = 1;
  // Failed reads a failing disk may cost when what was skipped is read back: at most this many
  // in each MiB of the disk, and this many in all. A failed read may take seconds on a dying
  // disk and wears its weak area; what the limits leave untried is "not read yet".
  int nFailedReadsPerMiB = 16;
  int nMaxFailedReads = 4096;
};

struct CFatSearchOptions {
  int bCheckFatDates = 1;
  int bCheckFatTimes = 1;
  int bConfirmFirstFat = 1;
  int bConfirmSecondFat = 1;
};

struct CNtfsSearchOptions {
  int bUseBitmapSize = 1;
  int nNtfsPartitionOption1 = 1;
  int nNtfsPartitionOption2 = 0;
};

struct CRawSearchOptions {
  // Written by the scan thread and the user interface while other threads read them.
  std::atomic<int> bScanRaw{1};
  std::atomic<int> bStopScan{0};
  int64_t i64MaxRawFileSize = 200000000;  // bytes: 200,000,000, not 200 MiB
  std::vector<int> RawFileTypes;          // selected carving types, 1..73 by default
};

class CScanSettings : public CSearchOptions,
                      public CFatSearchOptions,
                      public CNtfsSearchOptions,
                      public CRawSearchOptions {
 public:
  CScanSettings();
  CScanSettings(const CScanSettings&) = delete;
  CScanSettings& operator=(const CScanSettings&) = delete;

  // Never filled: partition names built from it are the file-system name and the number.
  CVolumeLabelInfo VolumeLabel;
};

inline constexpr int kBuiltInRawFileTypes = 73;

// The process-wide settings, built once on first use (thread-safe) and kept to process exit.
CScanSettings& GetScanSettings();
