#pragma once
// The chosen locations of a deleted-file search: the browser shows the folders on the way to
// each chosen folder and the files directly in one. Paths are relative to the file system
// ("/" is its root), end in "/" and are case-folded.

#include <string>
#include <unordered_map>
#include <vector>

#include "filesel/model/LockRank.h"

class CFileNode;

namespace FileSelCtrl {

struct CFileSelFilter {
  std::string Path;
  // True when the folder path begins this location's path.
  bool StartsWith(const std::string& folderPath) const { return Path.compare(0, folderPath.size(), folderPath) == 0; }
};

struct CFileSelFilterItem {
  std::string Path;
  bool Known = false;  // on the way to a location (or one itself)
  bool Pass = false;   // a location itself: its files show
};

class CFileSelFilterManager {
 public:
  // The absolute path the user chose; mapped into its volume by the longest mount point that
  // holds it (the mount's own root joined in front, for bind and subvolume mounts). A path
  // under no mount stays as it is. An empty path is ignored.
  void AddPath(const std::string& absolutePath);
  bool Accepts(CFileNode* node);
  void Clear();
  // Forgets every decision, keeping the locations (the engine is about to free nodes).
  void ClearCache();
  std::vector<std::string> GetPaths();
  bool HasLocations();

  // The path a chosen absolute path maps to (what AddPath keeps).
  static std::string MapToVolumePath(const std::string& absolutePath);

 private:
  // Caller holds mutex_.
  const CFileSelFilterItem* Resolve(CFileNode* folder);

  InnerMutex mutex_;
  std::vector<CFileSelFilter> filters_;
  std::unordered_map<CFileNode*, CFileSelFilterItem> cache_;
};

}  // namespace FileSelCtrl
