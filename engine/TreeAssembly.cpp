#include "engine/TreeAssembly.h"

#include <algorithm>
#include <deque>
#include <iterator>

#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace treeassembly {

bool IsFolder(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  return p && (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER);
}

bool IsDeleted(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  return p && (p->GetStatusFlags() & FILE_STATUS_DELETED);
}

CFileNode* ChooseParent(NodeIdMap& folders, uint64_t parentId, CFileNode* node) {
  auto range = folders.equal_range(parentId);
  if (range.first == range.second) return nullptr;
  CFileNode* chosen = range.first->second;
  if (std::next(range.first) != range.second && node->GetProperties()) {
    uint64_t own = 0;
    node->GetProperties()->GetCreationTime(&own);
    for (auto it = range.first; it != range.second; ++it) {
      IFileProperties* fp = it->second->GetProperties();
      if (!fp) continue;
      uint64_t created = 0;
      fp->GetCreationTime(&created);
      if (created <= own) {  // FILETIMEs compare unsigned
        chosen = it->second;
        break;
      }
    }
  }
  chosen->AddChild(node);
  return chosen;
}

void DestroyAll(NodeIdMap& map) {
  for (auto& entry : map) DestroyFileNode(entry.second);
  map.clear();
}

}  // namespace treeassembly

using namespace treeassembly;

CTreeAssembly::~CTreeAssembly() {
  if (FilesOwned == FileOwnership::Linked) DestroyLinkedFiles();
  DestroyAll(Folders);
  DestroyAll(OrphanFolders);
  DestroyAll(OrphanFiles);
  for (CFileNode* n : Files) DestroyFileNode(n);
  Files.clear();
}

// Every attached file hangs under a folder filed here; so does every attached folder, told apart
// by the folder list itself rather than by attributes, which a file's shared properties could
// change after it was filed. A child filed nowhere here (a tree's lost-files folder) must be
// unlinked by its owner before this runs.
void CTreeAssembly::DestroyLinkedFiles() {
  std::vector<CFileNode*> folders;
  folders.reserve(Folders.size());
  for (const auto& entry : Folders) folders.push_back(entry.second);
  std::sort(folders.begin(), folders.end());
  for (const auto& entry : Folders)
    for (CFileNode* c = entry.second->GetFirstChild(); c;) {
      CFileNode* next = c->GetNextSibling();
      if (!std::binary_search(folders.begin(), folders.end(), c)) DestroyFileNode(c);
      c = next;
    }
}

void CTreeAssembly::FileAttached(CFileNode* node, std::vector<CFileNode*>* list) {
  if (IsFolder(node))
    Folders.emplace(static_cast<uint64_t>(node->GetNodeId()), node);
  else if (FilesOwned == FileOwnership::Listed)
    Files.push_back(node);
  if (list) list->push_back(node);
}

void CTreeAssembly::ParkOrphan(CFileNode* node) {
  const uint64_t parentId = static_cast<uint64_t>(node->GetParentId());
  if (IsFolder(node))
    OrphanFolders.emplace(parentId, node);
  else
    OrphanFiles.emplace(parentId, node);
}

void CTreeAssembly::AdoptOrphans(CFileNode* start, const std::function<bool(CFileNode*)>& attach) {
  if (!IsFolder(start)) return;
  std::deque<CFileNode*> queue{start};
  std::vector<CFileNode*> taken;
  while (!queue.empty()) {
    CFileNode* folder = queue.front();
    queue.pop_front();
    const uint64_t id = static_cast<uint64_t>(folder->GetNodeId());
    // Take the waiting nodes out first: attaching may park some of them again under this id.
    auto folders = OrphanFolders.equal_range(id);
    taken.clear();
    for (auto it = folders.first; it != folders.second; ++it) taken.push_back(it->second);
    OrphanFolders.erase(folders.first, folders.second);
    for (CFileNode* f : taken) {
      if (attach(f))
        queue.push_back(f);
      else
        ParkOrphan(f);
    }
    auto files = OrphanFiles.equal_range(id);
    taken.clear();
    for (auto it = files.first; it != files.second; ++it) taken.push_back(it->second);
    OrphanFiles.erase(files.first, files.second);
    for (CFileNode* f : taken)
      if (!attach(f)) ParkOrphan(f);
  }
}
