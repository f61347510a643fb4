#pragma once
// The scan target page's rules without widgets or storage types: which group a target joins,
// its tile kind and name, the display name the scan gets, the folders a special-folder tile
// scans, the group titles and the usage bar. The page fills TargetFacts from the enumerator's
// records and their side table.

#include <map>
#include <string>
#include <vector>

namespace UiCtrl {

enum TargetGroupKind { kGroupSpecialFolders = 0, kGroupVolumes = 1, kGroupLostPartitions = 2 };

// TargetTileKind.
enum TargetTileKind {
  kTileVolume = 0,
  kTileSystem = 1,
  kTileUsb = 2,
  kTileLost = 3,
  kTileDocuments = 4,
  kTileDesktop = 5,
};

struct TargetFacts {
  int fileSystemType = 8;   // 0 FAT12 ... 3 NTFS, 4 EXT2, 5 EXT3, 6 RAW, 7 EXFAT, 8 unknown
  std::string mountPoint;   // "" when not mounted
  bool usb = false;
  std::string label;
  std::string deviceName;   // "sdb1", or an image drive's file name; "" when unknown
  std::string devicePath;   // "/dev/sdb1", or the image file's path; "" when unknown
  bool lostCandidate = false;  // an unallocated gap, not a record of a volume
  bool wholeDisk = false;      // a gap that is the whole disk: no volume was found on it
};

// The languages' texts the names use.
struct TargetTexts {
  std::string localDisk, documents, desktop, lostDesc, unknownDrive, drive;
};

// The file systems the deleted-file search reads.
bool IsSearchableFileSystem(int type);
// The volume group takes what an analyser recognised or what is mounted; the lost group the
// rest and the gaps.
TargetGroupKind GroupOf(const TargetFacts& facts);
TargetTileKind TileKindOf(const TargetFacts& facts);
// The name of a file-system type in tile names ("UNKONWN" past the table).
const char* TargetFileSystemName(int type);
// "label (sdb1:NTFS)" (the device in a letter's place, "*" when unknown), or "sdb1 (*:NTFS)"
// with the device name or localDisk standing in for an empty label; a gap gets
// "label (disk)" (label or localDisk, then the disk it lies on when known).
std::string TileName(const TargetFacts& facts, const std::string& localDisk);
// The language key of what a gap's tile says was found there: no volume on the whole disk, or
// space between volumes; null for every other tile (its name says its file system).
const char* LostNoteKey(const TargetFacts& facts);
// The name the scan shows. special: the tile is one of the special folders (documents says
// which). english: the UI language is 0.
std::string DisplayName(const TargetFacts& facts, bool special, bool documents,
                        const std::string& tileName, const TargetTexts& texts, bool english);
// Where a special-folder scan looks: the folders in ascending path order (documents), or the
// desktop folder, then the volume's lost-files folder.
std::vector<std::string> SpecialFolderLocations(bool documents,
                                                const std::map<std::string, int>& libraries,
                                                const std::string& desktop,
                                                const std::string& mountPoint);
// "text (n)" for the counted groups, "text" for the special folders.
std::string GroupTitle(int groupKind, const std::string& keyText, int count);
// A lost tile showing only its size (under 10 % used, a short text) gets the full orange bar;
// others a green part as long as their use.
struct UsageBar {
  bool full;    // orange, the whole length
  int length;   // of the green part
};
inline constexpr int kUsageBarLength = 187;
UsageBar UsageBarOf(int tileKind, float usedPercent, const std::string& spaceText);
// A lost-partition tile's name in a new language: the new text, then the old name from its
// first '-' on (nothing when there is none or the name starts with it).
std::string RenamedLostTile(const std::string& oldName, const std::string& lostDesc);
// The mount point (of those given) that holds the folder: the longest that is a whole-component
// prefix of it; "" for none.
std::string MountPointHolding(const std::string& folder, const std::vector<std::string>& mounts);

}  // namespace UiCtrl
