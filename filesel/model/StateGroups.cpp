#include "filesel/model/StateGroups.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "filesel/model/NodeManager.h"
#include "model/FileNode.h"

namespace FileSelCtrl {

void ForEachFoundFile(CFileVirtualNodeManager& manager, const std::function<void(CFileNode*)>& visit) {
  CSystemRootNode* pathRoot = manager.GetPathRoot();
  if (!pathRoot) return;
  // The roots a name search walks: the registered ones, else each partition folder's.
  std::vector<CFileNode*> folders = *pathRoot->GetRootList();
  if (folders.empty())
    for (CBindingNode* c : *pathRoot->GetChildren())
      if (c->GetFileNode()) folders.push_back(c->GetFileNode());
  // Depth first with an explicit stack: a found tree may be deeper than the thread's stack.
  while (!folders.empty()) {
    CFileNode* folder = folders.back();
    folders.pop_back();
    for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (IsFolderNode(c))
        folders.push_back(c);
      else if (manager.IsAccepted(c))
        visit(c);
    }
  }
}

FileStateCounts CountFileStates(CFileVirtualNodeManager& manager) {
  FileStateCounts counts{};
  std::lock_guard<NodeManagerMutex> lock(manager.GetLock());
  ForEachFoundFile(manager, [&](CFileNode* f) { ++counts[static_cast<size_t>(FileStateOf(f->GetProperties()))]; });
  return counts;
}

CFileStateNode::CFileStateNode(CFileVirtualNodeManager* manager, int state)
    : CBindingNode(manager, nullptr, TREE_KIND_PATH), State(state) {}

bool CFileStateNode::Matches(CFileNode* file) const {
  return State == kAnyState || static_cast<int>(FileStateOf(file->GetProperties())) == State;
}

bool CFileStateNode::CollectFileNodes(std::vector<CFileNode*>& out) {
  const size_t before = out.size();
  ForEachFoundFile(*Manager, [&](CFileNode* f) {
    if (Matches(f)) out.push_back(f);
  });
  EntryCount = static_cast<int32_t>(std::min<size_t>(out.size() - before, INT32_MAX));
  return out.size() == before;
}

void CFileStateNode::SetCheck(int state, bool derive, bool up) {
  (void)up;
  if (derive) state = ComputeCheckState();
  OnCheckChanged(state, true, false);
}

void CFileStateNode::OnCheckChanged(int state, bool down, bool up) {
  (void)up;
  CheckState = state;
  if (!down) return;
  const auto byte = static_cast<uint8_t>(state - 1);
  ForEachFoundFile(*Manager, [&](CFileNode* f) {
    if (Matches(f)) f->SetCheckState(byte);
  });
  // The folders above those files derive theirs now: the path tree shows them, and whether
  // anything is ticked is read from its root while no tree is active.
  if (CSystemRootNode* pathRoot = Manager->GetPathRoot()) pathRoot->SyncCheckState();
}

int CFileStateNode::ComputeCheckState() {
  int result = 0;
  ForEachFoundFile(*Manager, [&](CFileNode* f) {
    if (!Matches(f) || result == FILE_CHECK_PARTLY) return;
    const int s = f->GetCheckState() + 1;
    result = result == 0 || result == s ? s : FILE_CHECK_PARTLY;
  });
  return result == 0 ? FILE_CHECK_UNCHECKED : result;
}

}  // namespace FileSelCtrl
