/*
 * Limits what the browser shows to a set of chosen folders. Each chosen path is translated into a
 * path inside its volume and stored; a node is then judged by rebuilding its folder's path from
 * the engine's parent links and comparing that with the stored ones. Folder decisions are cached
 * by node pointer, so the cache has to be emptied before the engine frees nodes. One mutex guards
 * both the locations and the cache.
 */
#include "filesel/model/LocationFilter.h"

#include <mutex>

#include "filesel/model/BindingNode.h"
#include "filesel/model/IconManager.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/MountInfo.h"

namespace FileSelCtrl {

namespace {

// True when mount point `mount` holds `path` as a whole component prefix.
bool MountHolds(const std::string& mount, const std::string& path) {
  if (mount == "/") return !path.empty() && path[0] == '/';
  if (path.compare(0, mount.size(), mount) != 0) return false;
  // "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab", where the next character is 'b'.
  return path.size() == mount.size() || path[mount.size()] == '/';
}

std::string JoinPath(const std::string& root, const std::string& rest) {
  std::string out = root;
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (rest.empty() || rest[0] != '/') out += '/';
  out += rest;
  return out.empty() ? "/" : out;
}

}  // namespace

std::string CFileSelFilterManager::MapToVolumePath(const std::string& absolutePath) {
  std::string path = absolutePath;
  const MountInfoEntry* best = nullptr;
  std::vector<MountInfoEntry> mounts = ReadMountInfo();
  for (const MountInfoEntry& m : mounts) {
    if (!MountHolds(m.MountPoint, path)) continue;
    // The later of two equal mount points is the one on top.
    if (!best || m.MountPoint.size() >= best->MountPoint.size()) best = &m;
  }
  if (best) {
    // With "/home" mounted from root "/@home", "/home/bob" leaves "/bob" and becomes "/@home/bob".
    std::string rest = best->MountPoint == "/" ? path : path.substr(best->MountPoint.size());
    if (rest.empty()) rest = "/";
    path = (best->Root.empty() || best->Root == "/") ? rest : JoinPath(best->Root, rest);
  }
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  // The closing slash makes later prefix tests stop at whole names: "/a/" does not begin "/ab/".
  if (path.back() != '/') path += '/';
  return FoldCase(path);
}

void CFileSelFilterManager::AddPath(const std::string& absolutePath) {
  if (absolutePath.empty()) return;
  // Mapped before locking, so the mount table is not read while the mutex is held.
  CFileSelFilter filter{MapToVolumePath(absolutePath)};
  std::lock_guard<InnerMutex> lock(mutex_);
  filters_.push_back(std::move(filter));
  // Decisions made before may change with the new location.
  cache_.clear();
}

void CFileSelFilterManager::Clear() {
  std::lock_guard<InnerMutex> lock(mutex_);
  filters_.clear();
  cache_.clear();
}

void CFileSelFilterManager::ClearCache() {
  std::lock_guard<InnerMutex> lock(mutex_);
  cache_.clear();
}

std::vector<std::string> CFileSelFilterManager::GetPaths() {
  std::lock_guard<InnerMutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& f : filters_) out.push_back(f.Path);
  return out;
}

bool CFileSelFilterManager::HasLocations() {
  std::lock_guard<InnerMutex> lock(mutex_);
  return !filters_.empty();
}

// The folder must not be null. The result points into cache_, so it may be used only while the
// lock is held and before the cache is cleared.
const CFileSelFilterItem* CFileSelFilterManager::Resolve(CFileNode* folder) {
  auto hit = cache_.find(folder);
  if (hit != cache_.end()) return &hit->second;
  // Climb to the nearest folder already decided (or the top), then decide downwards: one
  // string join per folder, no recursion however deep the tree.
  std::vector<CFileNode*> way;
  CFileNode* n = folder;
  const CFileSelFilterItem* base = nullptr;
  while (n) {
    auto it = cache_.find(n);
    if (it != cache_.end()) {
      base = &it->second;
      break;
    }
    way.push_back(n);
    n = n->GetParent();
  }
  // Nothing on the way up was decided, so the last node collected is the top. Unless it is a file
  // system node it stays unknown, and so does everything below it.
  if (!base) {
    CFileNode* top = way.back();
    way.pop_back();
    CFileSelFilterItem item;
    if (top->IsFileSystemNode()) {
      item.Path = "/";
      for (const auto& f : filters_) {
        item.Known = true;
        if (f.Path == "/") item.Pass = true;
      }
    }
    // Later insertions may rehash the map, but its elements keep their addresses, so base stays
    // valid.
    base = &cache_.emplace(top, std::move(item)).first->second;
  }
  for (auto it = way.rbegin(); it != way.rend(); ++it) {
    CFileSelFilterItem item;
    if (base->Known) {
      IFileProperties* p = (*it)->GetProperties();
      const char* name = p ? p->GetName() : nullptr;
      item.Path = base->Path + FoldCase(name ? name : "") + "/";
      for (const auto& f : filters_) {
        // For location "/a/b/", folder "/a/" is only known, "/a/b/" also passes, and "/a/b/c/" is
        // neither, being longer than the location.
        if (f.StartsWith(item.Path)) {
          item.Known = true;
          if (f.Path == item.Path) item.Pass = true;
        }
      }
    }
    // A rejected folder keeps no path: nothing below it can be known.
    base = &cache_.emplace(*it, std::move(item)).first->second;
  }
  return base;
}

bool CFileSelFilterManager::Accepts(CFileNode* node) {
  if (!node) return false;
  std::lock_guard<InnerMutex> lock(mutex_);
  // Without locations every node except null is accepted, and nothing is cached.
  if (filters_.empty()) return true;
  if (IsFolderNode(node)) return Resolve(node)->Known;
  CFileNode* parent = node->GetParent();
  if (!parent) return false;
  const CFileSelFilterItem* item = Resolve(parent);
  return item->Known && item->Pass;
}

}  // namespace FileSelCtrl
