#include "model/UnreadFolders.h"

#include <utility>

#include "model/FileNode.h"
#include "model/FileProperties.h"

void CUnreadFolders::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.Clear();
  seenRecords_.Clear();
  list_ = {};
}

void CUnreadFolders::Add(const void* volume, uint64_t where, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!seen_.First(volume, where)) return;
  ++list_.count;
  if (list_.paths.size() < kMostListed) list_.paths.push_back(path);
}

void CUnreadFolders::AddRecordLost(const void* volume, uint64_t record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!seenRecords_.First(volume, record)) return;
  ++list_.recordsLost;
  if (list_.records.size() < kMostListed) list_.records.push_back(record);
}

UnreadFolderList CUnreadFolders::List() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_;
}

CUnreadFolders& GetUnreadFolders() {
  static CUnreadFolders folders;
  return folders;
}

std::string FoundFolderPath(const CFileNode* folder) {
  // Deep enough for any real tree; a longer path is cut at its top, which the user can still
  // place by its last names.
  constexpr int kMostDepth = 256;
  std::vector<std::string> names;
  const CFileNode* n = folder;
  // The file-system root names the volume, not a folder of the path.
  for (int depth = 0; n && !n->IsFileSystemNode() && depth < kMostDepth; ++depth, n = n->GetParent()) {
    IFileProperties* properties = n->GetProperties();
    const char* name = properties ? properties->GetName() : nullptr;
    names.push_back(name ? name : "");
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
  if (path.empty()) path = "/";
  return BoundFolderPath(std::move(path));
}

std::string BoundFolderPath(std::string path) {
  constexpr size_t kMostBytes = 1024;
  if (path.size() <= kMostBytes) return path;
  size_t from = path.size() - kMostBytes;
  while (from < path.size() && (static_cast<unsigned char>(path[from]) & 0xC0) == 0x80) ++from;
  return "..." + path.substr(from);
}
