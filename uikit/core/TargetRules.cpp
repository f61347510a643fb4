#include "uikit/core/TargetRules.h"

namespace UiCtrl {

namespace {
constexpr const char* kFileSystemNames[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2",
                                            "EXT3",  "RAW",   "EXFAT", "UNKONWN"};

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

bool IsSearchableFileSystem(int type) { return (type >= 0 && type <= 5) || type == 7; }

TargetGroupKind GroupOf(const TargetFacts& facts) {
  if (facts.lostCandidate) return kGroupLostPartitions;
  if (IsSearchableFileSystem(facts.fileSystemType) || !facts.mountPoint.empty())
    return kGroupVolumes;
  return kGroupLostPartitions;
}

TargetTileKind TileKindOf(const TargetFacts& facts) {
  if (GroupOf(facts) == kGroupLostPartitions) return kTileLost;
  if (facts.mountPoint == "/") return kTileSystem;
  if (facts.usb) return kTileUsb;
  return kTileVolume;
}

const char* TargetFileSystemName(int type) {
  return type >= 0 && type <= 8 ? kFileSystemNames[type] : kFileSystemNames[8];
}

std::string TileName(const TargetFacts& facts, const std::string& localDisk) {
  if (facts.lostCandidate) {
    const std::string name = facts.label.empty() ? localDisk : facts.label;
    // A drive where nothing was found is named by its device already.
    if (facts.wholeDisk) return name;
    // Gaps are numbered per run, not per disk: the disk tells two apart.
    return facts.deviceName.empty() ? name : name + " (" + facts.deviceName + ")";
  }
  // The device stands where a drive letter would: two sticks of one label are told apart.
  // Without a label the device is the name itself.
  const std::string& device = facts.deviceName;
  if (facts.label.empty())
    return (device.empty() ? localDisk : device) + " (*:" + TargetFileSystemName(facts.fileSystemType) + ")";
  return facts.label + " (" + (device.empty() ? std::string("*") : device) + ":" +
         TargetFileSystemName(facts.fileSystemType) + ")";
}

const char* LostNoteKey(const TargetFacts& facts) {
  if (!facts.lostCandidate) return nullptr;
  return facts.wholeDisk ? "LostNoVolume" : "LostUnallocated";
}

std::string DisplayName(const TargetFacts& facts, bool special, bool documents,
                        const std::string& tileName, const TargetTexts& texts, bool english) {
  std::string name;
  if (special) {
    name = documents ? texts.documents : texts.desktop;
  } else if (facts.wholeDisk) {
    name = tileName;
  } else if (GroupOf(facts) == kGroupLostPartitions) {
    // A target without a letter: a gap keeps its own name, anything else is an unknown drive.
    name = !texts.lostDesc.empty() && StartsWith(tileName, texts.lostDesc) ? tileName
                                                                          : texts.unknownDrive;
  } else {
    name = texts.drive + " " + facts.deviceName;
  }
  // Other languages show only the device, as the letter stood alone before.
  if (!english) name = " " + (facts.deviceName.empty() ? std::string(" ") : facts.deviceName);
  return name;
}

std::vector<std::string> SpecialFolderLocations(bool documents,
                                                const std::map<std::string, int>& libraries,
                                                const std::string& desktop,
                                                const std::string& mountPoint) {
  std::vector<std::string> out;
  if (documents) {
    for (const auto& [path, count] : libraries) out.push_back(path);
  } else if (!desktop.empty()) {
    out.push_back(desktop);
  }
  const std::string root = mountPoint.empty() || mountPoint.back() != '/' ? mountPoint + "/"
                                                                         : mountPoint;
  out.push_back(root + "LostFiles");
  return out;
}

std::string GroupTitle(int groupKind, const std::string& keyText, int count) {
  if (groupKind == kGroupSpecialFolders) return keyText;
  return keyText + " (" + std::to_string(count) + ")";
}

UsageBar UsageBarOf(int tileKind, float usedPercent, const std::string& spaceText) {
  if (tileKind == kTileLost && usedPercent < 10.0f && spaceText.size() < 16)
    return {true, kUsageBarLength};
  if (usedPercent < 0) usedPercent = 0;
  if (usedPercent > 100) usedPercent = 100;
  return {false, static_cast<int>(usedPercent * kUsageBarLength / 100)};
}

std::string RenamedLostTile(const std::string& oldName, const std::string& lostDesc) {
  const size_t dash = oldName.find('-');
  if (dash == std::string::npos || dash == 0) return lostDesc;
  return lostDesc + oldName.substr(dash);
}

std::string MountPointHolding(const std::string& folder, const std::vector<std::string>& mounts) {
  std::string best;
  for (const std::string& m : mounts) {
    if (m.empty() || m.size() < best.size()) continue;
    const bool holds = m == "/" ? !folder.empty() && folder[0] == '/'
                                : StartsWith(folder, m) &&
                                      (folder.size() == m.size() || folder[m.size()] == '/');
    if (holds && (best.empty() || m.size() > best.size())) best = m;
  }
  return best;
}

}  // namespace UiCtrl
