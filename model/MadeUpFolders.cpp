/*
 * Tells folders apart by bits in their properties, and takes out the made-up ones without files in
 * two passes: a walk that collects them, then the deletion.
 */
#include "model/MadeUpFolders.h"

#include <vector>

#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace {

bool IsFolder(IFileProperties* p) { return p && (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) != 0; }

}  // namespace

bool HasFolderBit(CFileNode* node) { return node && IsFolder(node->GetProperties()); }

bool IsMadeUpFolder(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  return IsFolder(p) && (p->GetStatusFlags() & (FILE_STATUS_LOST_FOLDER | FILE_STATUS_RAW_GROUP)) != 0;
}

bool HoldsAFile(CFileNode* node) {
  if (!node) return false;
  // A node without properties counts as a file here, so a folder holding one is kept.
  for (CFileNode* n = node->GetFirstChild(); n; n = NextInSubtree(n, node))
    if (!IsFolder(n->GetProperties())) return true;
  return false;
}

int PruneEmptyMadeUpFolders(CFileNode* root) {
  if (!root) return 0;
  std::vector<CFileNode*> empty;
  CFileNode* n = root->GetFirstChild();
  while (n) {
    if (IsMadeUpFolder(n) && !HoldsAFile(n)) {
      empty.push_back(n);
      // Nothing below it is kept: the walk goes on after its subtree.
      CFileNode* next = nullptr;
      for (CFileNode* up = n; up && up != root && !next; up = up->GetParent()) next = up->GetNextSibling();
      n = next;
      continue;
    }
    n = NextInSubtree(n, root);
  }
  // Deleting waits until the walk is over, since the walk follows these nodes' links. No collected
  // folder lies inside another, so none is destroyed twice.
  for (CFileNode* folder : empty) DeleteFileTree(folder);
  return static_cast<int>(empty.size());
}
