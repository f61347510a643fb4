#include "engine/LostFilesBuilder.h"

#include <unordered_map>
#include <unordered_set>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/MadeUpFolders.h"

namespace {

int PropertiesKindOfType(int type) {
  switch (type) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
      return PROPERTIES_FAT;
    case FS_NTFS:
      return PROPERTIES_NTFS;
    case FS_EXT2:
    case FS_EXT3:
      return PROPERTIES_EXT2;
    case FS_RAW:
      return PROPERTIES_RAW;
    case FS_EXFAT:
      return PROPERTIES_EXFAT;
    default:
      return -1;
  }
}

// The top of a node's parent chain. Links are only added while the lost folder is built (a
// parentless node goes under another), so every ancestor a node once had stays its ancestor:
// remembered jumps stay valid and the walk is near constant time even for deep chains.
class ChainTops {
 public:
  CFileNode* TopOf(CFileNode* node) {
    CFileNode* n = node;
    std::vector<CFileNode*> path;
    for (;;) {
      auto it = jump_.find(n);
      CFileNode* up = it != jump_.end() ? it->second : n->GetParent();
      if (!up) break;
      path.push_back(n);
      n = up;
    }
    for (CFileNode* p : path) jump_[p] = n;
    return n;
  }

 private:
  std::unordered_map<CFileNode*, CFileNode*> jump_;
};

}  // namespace

CFileNode* CreateLostFilesFolder(int fileSystemType) {
  const int kind = PropertiesKindOfType(fileSystemType);
  if (kind < 0) return nullptr;
  IFileProperties* properties = CreateFolderPropertiesOfKind(kind, CLostFilesBuilder::kFolderName);
  if (!properties) return nullptr;
  // Marked as made up: the browser names it in the user's language and leaves it out when empty.
  properties->SetStatusFlags(FILE_STATUS_LOST_FOLDER);
  CFileNode* folder = CreateFileNode();
  folder->SetProperties(properties);
  return folder;
}

CFileNode* CLostFilesBuilder::Build(std::vector<CFileNode*>* list) {
  CFileNode* lost = CreateLostFilesFolder(Type);
  if (!lost) return nullptr;

  std::unordered_set<CFileNode*> published;  // P: added to the list as a child
  std::vector<CFileNode*> front;             // inserted at the front, in insertion order
  std::vector<CFileNode*> back;              // appended
  ChainTops tops;

  for (auto& [parentId, folder] : OrphanFolders) {
    (void)parentId;
    const uint64_t id = static_cast<uint64_t>(folder->GetNodeId());
    bool attached = false;
    auto children = OrphanFolders.equal_range(id);
    for (auto it = children.first; it != children.second; ++it) {
      CFileNode* child = it->second;
      if (child->GetParent() || child == folder) continue;
      // A parentless child is the folder's ancestor exactly when it tops the folder's chain.
      if (tops.TopOf(folder) == child) continue;
      folder->AddChild(child);
      attached = true;
      if (list && published.insert(child).second) back.push_back(child);
    }
    auto files = OrphanFiles.equal_range(id);
    for (auto it = files.first; it != files.second; ++it) {
      CFileNode* file = it->second;
      if (file->GetParent()) continue;
      folder->AddChild(file);
      attached = true;
      if (list) back.push_back(file);
    }
    if (attached && list && !published.count(folder)) front.push_back(folder);
  }

  for (auto& entry : OrphanFolders) {
    CFileNode* folder = entry.second;
    if (folder->GetParent()) continue;
    lost->AddChild(folder);
    if (list && !folder->GetFirstChild()) back.push_back(folder);
  }
  for (auto& entry : OrphanFiles) {
    CFileNode* file = entry.second;
    if (file->GetParent()) continue;
    lost->AddChild(file);
    if (list) back.push_back(file);
  }

  if (!HoldsAFile(lost)) {
    // Nothing here to recover: no folder. What it held stays waiting, filed in the maps.
    while (CFileNode* child = lost->GetFirstChild()) lost->RemoveChild(child);
    DestroyFileNode(lost);
    return nullptr;
  }
  if (list) {
    std::vector<CFileNode*> result;
    result.reserve(1 + front.size() + list->size() + back.size());
    result.push_back(lost);
    result.insert(result.end(), front.rbegin(), front.rend());
    result.insert(result.end(), list->begin(), list->end());
    result.insert(result.end(), back.begin(), back.end());
    list->swap(result);
  }
  return lost;
}
