#include "filesel/model/BindingNode.h"

#include <algorithm>
#include <mutex>

#include "filesel/model/DisplayNames.h"
#include "filesel/model/FileListData.h"
#include "filesel/model/NodeManager.h"
#include "model/BlockPool.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Language.h"
#include "platform/Text.h"

namespace FileSelCtrl {

const char* const FileSystemTypeNames[9] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "RAW", "EXFAT", "UNKNOWN"};

namespace {
std::mutex g_lostTextMutex;
std::string& LostText() {
  static std::string text = "Losted Partition";
  return text;
}

// Shared rule of the folder states: the first value taken, then 2 on any difference.
struct StateFold {
  int state = FILE_CHECK_UNCHECKED;
  bool taken = false;
  bool partly = false;
  // False once the answer is 2.
  bool Add(int s) {
    if (!taken) {
      state = s;
      taken = true;
    } else if (s != state) {
      state = FILE_CHECK_PARTLY;
    }
    if (state == FILE_CHECK_PARTLY) partly = true;
    return !partly;
  }
};
}  // namespace

std::string GetLostPartitionText() {
  std::lock_guard<std::mutex> lock(g_lostTextMutex);
  return LostText();
}

void SetLostPartitionText(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_lostTextMutex);
  LostText() = std::string(TruncateUtf8(text, 50));
}

bool IsFolderNode(CFileNode* node) {
  if (!node) return false;
  IFileProperties* p = node->GetProperties();
  return p && (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) != 0;
}

CFileNode* FindFileSystemRoot(CFileNode* node) {
  for (CFileNode* n = node; n; n = n->GetParent())
    if (n->IsFileSystemNode()) return n;
  return nullptr;
}

namespace {
// The scope of this thread whose folders' files are set already.
thread_local CheckedFilesScope* t_preset = nullptr;

// The files directly in a folder take the state; its folders follow their display nodes.
void SetFileChildren(CFileNode* folder, int state) {
  const uint8_t byte = static_cast<uint8_t>(state - 1);
  if (t_preset) {
    if (t_preset->Covers(folder, byte)) return;
    // Another state written meanwhile (a root deriving its own): from here on every folder is
    // walked again, as without the scope, so the last write wins as it always did.
    if (byte != t_preset->GetByte()) t_preset = nullptr;
  }
  ForEachChildFetched(folder, [byte](CFileNode* c) {
    if (!IsFolderNode(c)) c->SetCheckState(byte);
  });
}

// The same for many folders at once. Each folder's children are a linked list, one cache miss
// after another: the lists of several folders are followed in turns, each node and its
// properties fetched a step before they are read.
void SetFilesOfFolders(const std::vector<CFileNode*>& folders, uint8_t byte) {
  constexpr size_t kChains = 48;
  struct Chain {
    CFileNode* next = nullptr;     // fetched ahead
    CFileNode* fetched = nullptr;  // its properties fetched ahead
  };
  Chain chains[kChains];
  size_t taken = 0;
  bool busy = true;
  while (busy) {
    busy = false;
    for (Chain& ch : chains) {
      if (!ch.next && !ch.fetched && taken < folders.size()) {
        ch.next = folders[taken++]->GetFirstChild();
        __builtin_prefetch(ch.next);
      }
      if (CFileNode* n = ch.fetched)
        if (!IsFolderNode(n)) n->SetCheckState(byte);
      ch.fetched = ch.next;
      if (ch.fetched) {
        __builtin_prefetch(ch.fetched->GetProperties());
        ch.next = ch.fetched->GetNextSibling();
        __builtin_prefetch(ch.next);
      }
      busy = busy || ch.fetched || ch.next;
    }
  }
}
}  // namespace

CheckedFilesScope::CheckedFilesScope(CBindingNode* node, int state) {
  if (!node || node->GetTreeKind() != TREE_KIND_PATH || t_preset) return;
  // Every folder whose files a check travelling down from the node sets, in the order it sets
  // them: the path root's registered roots, then the engine folders of the display folders
  // below the node, each before its children.
  if (const auto* roots = node->GetRootList()) Folders.assign(roots->begin(), roots->end());
  std::vector<CBindingNode*> stack{node};
  while (!stack.empty()) {
    CBindingNode* n = stack.back();
    stack.pop_back();
    if (CFileNode* bound = n->GetFileNode()) Folders.push_back(bound);
    if (const auto* c = n->GetChildren()) stack.insert(stack.end(), c->rbegin(), c->rend());
  }
  Byte = static_cast<uint8_t>(state - 1);
  SetFilesOfFolders(Folders, Byte);
  t_preset = this;
}

CheckedFilesScope::~CheckedFilesScope() {
  if (t_preset == this) t_preset = nullptr;
}

bool CheckedFilesScope::Covers(CFileNode* folder, uint8_t byte) {
  if (byte != Byte) return false;
  // The travel asks in the order the folders were gathered; anything else (the shown folder's
  // list setting its subtree again) looks the folder up.
  if (Next < Folders.size() && Folders[Next] == folder) {
    ++Next;
    return true;
  }
  if (Sorted.empty()) {
    Sorted = Folders;
    std::sort(Sorted.begin(), Sorted.end());
  }
  return std::binary_search(Sorted.begin(), Sorted.end(), folder);
}

void DeriveNodeCheckState(CFileNode* node) {
  if (!node) return;
  CFileNode* c = node->GetFirstChild();
  if (!c) {
    node->SetCheckState(0);
    return;
  }
  const uint8_t first = c->GetCheckState();
  for (c = c->GetNextSibling(); c; c = c->GetNextSibling()) {
    if (c->GetCheckState() != first) {
      node->SetCheckState(1);
      return;
    }
  }
  node->SetCheckState(first);
}

// ---------------------------------------------------------------------------------------------
// CBindingNode

void CBindingNode::SetCheck(int state, bool derive, bool up) {
  const int d = derive ? ComputeCheckState() : state;
  if (d == GetCheckState()) return;
  StoreCheckState(d);
  Manager->RefreshNode(this);
  if (up && Parent) Parent->SetCheck(state, true, up);
}

void CBindingNode::UpdateCheckFromChildren() {
  const int c = ComputeCheckState();
  if (c == GetCheckState()) return;
  if (Parent && Parent == Manager->GetShownFolder()) Manager->CurrentList()->OnNodeCheckChanged(this, c);
  OnCheckChanged(c, false, false);
  Manager->RefreshNode(this);
  if (Parent) Parent->UpdateCheckFromChildren();
}

void CBindingNode::OnCheckChanged(int state, bool down, bool up) {
  (void)down;
  FinishCheckChange(state, up);
}

void CBindingNode::FinishCheckChange(int state, bool up) {
  if (up && Parent) Parent->UpdateCheckFromChildren();
  if (this == Manager->GetShownFolder()) Manager->CurrentList()->CheckAll(state != FILE_CHECK_UNCHECKED);
}

// ---------------------------------------------------------------------------------------------
// CDirectoryNode

namespace {
constinit BlockPool gDirectoryPool(sizeof(CDirectoryNode));
}  // namespace

void* CDirectoryNode::operator new(size_t size) { return gDirectoryPool.AllocateSized(size); }
void CDirectoryNode::operator delete(void* block, size_t size) { gDirectoryPool.FreeSized(block, size); }

CDirectoryNode::~CDirectoryNode() {
  for (CBindingNode* child : Children) child->Release();
  Children.clear();
}

std::string CDirectoryNode::GetText() {
  if (!Bound) return {};
  IFileProperties* p = Bound->GetProperties();
  // A folder the program made shows in the language chosen, not in the engine's one name.
  if (p && (p->GetStatusFlags() & (FILE_STATUS_LOST_FOLDER | FILE_STATUS_RAW_GROUP))) {
    std::string text = MadeUpFolderText(Bound, Manager->GetIconManager());
    if (!text.empty()) return text;
  }
  const char* name = p ? p->GetName() : nullptr;
  return name ? name : "";
}

int CDirectoryNode::GetNodeKind() {
  return Bound && Bound->GetParent() && Bound->IsFileSystemNode() ? INSERT_LAST : INSERT_FIRST;
}

int CDirectoryNode::GetIconIndex() {
  IconRecord* r = GetIconRecord();
  return r ? r->IconIndex : 0;
}

IconRecord* CDirectoryNode::GetIconRecord() { return Manager->GetFolderIconRecord(); }

void CDirectoryNode::ClearChildren() {
  for (CBindingNode* child : Children) {
    child->ClearChildren();
    child->Release();
  }
  Children.clear();
}

bool CDirectoryNode::ContainsNode(CBindingNode* other) {
  CFileNode* n = other ? other->GetFileNode() : nullptr;
  return n && FindMappedChild(n) != nullptr;
}

void CDirectoryNode::AppendChild(CDirectoryNode* child) { Children.push_back(child); }

CBindingNode* CDirectoryNode::AddChild(CFileNode* node, CBindingNode** outParent) {
  CBindingNode* made = nullptr;
  if (IsFolderNode(node)) {
    auto* child = new CDirectoryNode(Manager, this, node);
    AppendChild(child);
    child->AddRef();
    made = child;
  }
  AddRef();
  *outParent = this;
  ++EntryCount;
  return made;
}

CBindingNode* CDirectoryNode::FindChild(CFileNode* node) {
  for (CBindingNode* child : Children)
    if (child->GetFileNode() == node) return child;
  return nullptr;
}

int CDirectoryNode::ChildrenState(bool* taken) {
  StateFold fold;
  for (CBindingNode* child : Children) {
    CFileNode* n = child->GetFileNode();
    if (!n || !Manager->IsAccepted(n)) continue;
    if (!fold.Add(child->GetCheckState())) break;
  }
  *taken = fold.taken;
  return fold.taken ? fold.state : FILE_CHECK_UNCHECKED;
}

int CDirectoryNode::GetCheckState() {
  if (Bound) return Bound->GetCheckState() + 1;
  bool taken = false;
  return ChildrenState(&taken);
}

int CDirectoryNode::ComputeCheckState() {
  StateFold fold;
  fold.state = Bound ? Bound->GetCheckState() + 1 : FILE_CHECK_UNCHECKED;
  bool taken = false;
  const int children = ChildrenState(&taken);
  if (taken) {
    fold.taken = true;
    fold.state = children;
    if (children == FILE_CHECK_PARTLY) return FILE_CHECK_PARTLY;
  }
  if (!Bound) return fold.state;
  for (CFileNode* c = Bound->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (!Manager->IsAccepted(c)) continue;
    if (!fold.Add(c->GetCheckState() + 1)) return FILE_CHECK_PARTLY;
  }
  return fold.state;
}

void CDirectoryNode::StoreCheckState(int state) {
  if (Bound) Bound->SetCheckState(static_cast<uint8_t>(state - 1));
}

void CDirectoryNode::OnCheckChanged(int state, bool down, bool up) {
  if (Bound) {
    if (up && Parent && Parent == Manager->GetShownFolder()) Manager->CurrentList()->OnNodeCheckChanged(this, state);
    StoreCheckState(state);
    Manager->RefreshNode(this);
    if (down) SetFileChildren(Bound, state);
  }
  if (!down) return;
  CBindingNode* shown = Manager->GetShownFolder();
  for (CBindingNode* child : Children) {
    child->OnCheckChanged(state, true, false);
    if (child == shown) Manager->CurrentList()->CheckAll(state != FILE_CHECK_UNCHECKED);
  }
  FinishCheckChange(state, up);
}

void CDirectoryNode::SetCheck(int state, bool derive, bool up) {
  if (!derive) {
    if (Bound) SetFileChildren(Bound, state);
    for (CBindingNode* child : Children) child->SetCheck(state, false, false);
  }
  CBindingNode::SetCheck(state, derive, up);
}

void CDirectoryNode::SyncCheckState() {
  for (CBindingNode* child : Children) static_cast<CDirectoryNode*>(child)->SyncCheckState();
  if (!Bound) return;
  const int c = ComputeCheckState();
  if (c == GetCheckState()) return;
  // An empty folder keeps the state the user gave it.
  if (c == FILE_CHECK_UNCHECKED && !Bound->GetFirstChild()) return;
  Bound->SetCheckState(static_cast<uint8_t>(c - 1));
  Manager->RefreshNode(this);
}

// ---------------------------------------------------------------------------------------------
// CSystemDirectory

std::string CSystemDirectory::GetText() { return TextIn(CurrentLanguageId()); }

std::string CSystemDirectory::TextIn(int languageId) {
  const int type = Bound ? static_cast<int>(Bound->GetFileSystemType()) : 8;
  // The carved files of a scan that kept no partition are no partition: their folder shows as
  // the folder they are recovered into ("More Lost Files").
  if (type == FS_RAW && Bound->GetProperties() && Bound->GetProperties()->GetName() &&
      *Bound->GetProperties()->GetName()) {
    const std::string made = MadeUpFolderText(Bound, Manager->GetIconManager(), languageId);
    return made.empty() ? CDirectoryNode::GetText() : made;
  }
  if (IsListedVolume()) {
    const char* label = static_cast<CFileSystemNode*>(Bound)->GetVolumeLabel();
    return ListedVolumeText(label ? label : "", type);
  }
  return PartitionFolderText(PartitionNumber, type, languageId);
}

bool CSystemDirectory::IsListedVolume() {
  // "Lost" only for what no table lists: the volume found where a known, listed target starts
  // is that volume (the first found there; a second is another's remains). A target whose name
  // is not known yet counts as unknown.
  auto* root = Bound && Bound->IsFileSystemNode() ? static_cast<CFileSystemNode*>(Bound) : nullptr;
  const auto* target = dynamic_cast<CSystemRootNode*>(Parent);
  if (!root || root->GetVolumeStart() != 0 || !target || target->TargetName().empty() ||
      IsLostTargetName(target->TargetName()))
    return false;
  if (const auto* siblings = Parent->GetChildren())
    for (CBindingNode* other : *siblings) {
      auto* folder = dynamic_cast<CSystemDirectory*>(other);
      if (!folder || folder == this || folder->PartitionNumber > PartitionNumber) continue;
      CFileNode* bound = folder->GetFileNode();
      if (bound && bound->IsFileSystemNode() && static_cast<CFileSystemNode*>(bound)->GetVolumeStart() == 0) return false;
    }
  return true;
}

int CSystemDirectory::GetIconIndex() { return Parent ? Parent->GetIconIndex() : 0; }

IconRecord* CSystemDirectory::GetIconRecord() { return Manager->GetDriveIconRecord(); }

// ---------------------------------------------------------------------------------------------
// CSystemRootNode

CSystemRootNode::CSystemRootNode(CFileVirtualNodeManager* manager, const std::string& text)
    : CDirectoryNode(manager, nullptr, nullptr), Text(text) {}

std::string CSystemRootNode::GetText() { return PathRootText(Text); }

int CSystemRootNode::GetIconIndex() {
  IconRecord* r = Manager->GetDriveIconRecord();
  return r ? r->IconIndex : 0;
}

void CSystemRootNode::ClearChildren() {
  RegisteredRoots.clear();
  FolderIndex.Clear();
  CDirectoryNode::ClearChildren();
  PartitionCounter = 0;
  EntryCount = 0;
}

bool CSystemRootNode::IsRegistered(CFileNode* root) const {
  return std::find(RegisteredRoots.begin(), RegisteredRoots.end(), root) != RegisteredRoots.end();
}

bool CSystemRootNode::HasChild(CFileNode* node) { return node && IsRegistered(node->GetParent()); }

// Every folder filed directly below the root (partition folders and the registered roots'
// child folders) is in the index; the first one filed for a node stays there.
CBindingNode* CSystemRootNode::FindMappedChild(CFileNode* node) {
  CDirectoryNode* folder = FolderIndex.Find(node);
  return folder && folder->GetParent() == this ? folder : nullptr;
}

void CSystemRootNode::RegisterRoot(CFileNode* root) {
  RegisteredRoots.push_back(root);
  PartitionCounter = 0;
}

CDirectoryNode* CSystemRootNode::AddPartitionFolder(CFileNode* root, CBindingNode** outParent) {
  ++PartitionCounter;
  auto* folder = new CSystemDirectory(Manager, this, root, PartitionCounter);
  AppendChild(folder);
  AddRef();
  *outParent = this;
  folder->AddRef();
  FolderIndex.Insert(root, folder);
  return folder;
}


CBindingNode* CSystemRootNode::FileUnder(CDirectoryNode* at, CFileNode* node, CBindingNode** outParent) {
  CBindingNode* made = at->CDirectoryNode::AddChild(node, outParent);
  if (made) FolderIndex.Insert(node, static_cast<CDirectoryNode*>(made));  // the first one stays, as in the child maps
  return made;
}

// A display folder exists only when every folder above it was filed the same way (registered
// roots' children directly under the path root, walked roots' under their partition folder),
// so the display node of the engine parent is the end of the descent from the top.
CBindingNode* CSystemRootNode::AddChild(CFileNode* node, CBindingNode** outParent) {
  *outParent = nullptr;
  if (!node) return nullptr;
  CFileNode* parent = node->GetParent();
  if (IsRegistered(parent)) return FileUnder(this, node, outParent);
  CDirectoryNode* at = FolderIndex.Find(parent);
  return at ? FileUnder(at, node, outParent) : nullptr;
}

CBindingNode* CSystemRootNode::AddChildInPartition(CFileNode* node, CBindingNode** outParent) {
  *outParent = nullptr;
  if (!node) return nullptr;
  CDirectoryNode* at = FolderIndex.Find(node->GetParent());
  return at ? FileUnder(at, node, outParent) : nullptr;
}

void CSystemRootNode::Unindex(CBindingNode* node) {
  std::vector<CBindingNode*> stack{node};
  while (!stack.empty()) {
    CBindingNode* n = stack.back();
    stack.pop_back();
    if (FolderIndex.Find(n->GetFileNode()) == n) FolderIndex.Erase(n->GetFileNode());
    if (const auto* c = n->GetChildren()) stack.insert(stack.end(), c->begin(), c->end());
  }
}

CBindingNode* CSystemRootNode::FindDisplayNode(CFileNode* node) {
  if (!node || !node->GetParent()) return nullptr;
  CFileNode* parent = node->GetParent();
  if (!parent->GetParent()) return FindChild(node);
  std::vector<CFileNode*> way;
  for (CFileNode* n = parent; n && n->GetParent(); n = n->GetParent()) way.push_back(n);
  std::reverse(way.begin(), way.end());
  CDirectoryNode* at = this;
  for (CFileNode* step : way) {
    CBindingNode* next = at->FindChild(step);
    if (!next) return nullptr;
    at = static_cast<CDirectoryNode*>(next);
  }
  return at->FindChild(node);
}

void CSystemRootNode::CollectPartitionNodes(CFileNode* root, std::vector<CBindingNode*>& out) {
  for (CBindingNode* child : Children)
    if (FindFileSystemRoot(child->GetFileNode()) == root && child->RefCount() > 1) out.push_back(child);
}

void CSystemRootNode::RemovePartition(CFileNode* root) {
  for (size_t i = 0; i < Children.size();) {
    CBindingNode* child = Children[i];
    if (FindFileSystemRoot(child->GetFileNode()) == root) {
      Unindex(child);
      Children.erase(Children.begin() + static_cast<std::ptrdiff_t>(i));
      child->Release();
      --EntryCount;
    } else {
      ++i;
    }
  }
  // A deep scan's folders of the file systems it is finding go before the kept partitions
  // are shown: these are numbered from 1 again.
  if (std::none_of(Children.begin(), Children.end(),
                   [](CBindingNode* c) { return dynamic_cast<CSystemDirectory*>(c) != nullptr; }))
    PartitionCounter = 0;
  auto it = std::find(RegisteredRoots.begin(), RegisteredRoots.end(), root);
  if (it != RegisteredRoots.end()) {
    RegisteredRoots.erase(it);
    for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
      if (!IsFolderNode(c)) --EntryCount;
  }
}

int CSystemRootNode::FoldRootChildren(int state, bool taken) {
  StateFold fold;
  fold.state = state;
  fold.taken = taken;
  if (state == FILE_CHECK_PARTLY && taken) return state;
  for (CFileNode* root : RegisteredRoots) {
    for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (!Manager->IsAccepted(c)) continue;
      if (!fold.Add(c->GetCheckState() + 1)) return FILE_CHECK_PARTLY;
    }
  }
  return fold.state;
}

int CSystemRootNode::GetCheckState() {
  bool taken = false;
  const int s = ChildrenState(&taken);
  // The children's rule counts as a first value as soon as the root has a child at all.
  return FoldRootChildren(s, !Children.empty());
}

int CSystemRootNode::ComputeCheckState() { return GetCheckState(); }

void CSystemRootNode::StoreCheckState(int state) {
  const uint8_t byte = static_cast<uint8_t>(state - 1);
  for (CFileNode* root : RegisteredRoots) {
    root->SetCheckState(byte);
    SetFileChildren(root, state);
  }
}

void CSystemRootNode::OnCheckChanged(int state, bool down, bool up) {
  if (down) StoreCheckState(state);
  CDirectoryNode::OnCheckChanged(state, down, up);
}

void CSystemRootNode::UpdateCheckFromChildren() {
  Manager->RefreshNode(this);
  DeriveRootCheckStates();
}

void CSystemRootNode::SetCheck(int state, bool derive, bool up) {
  (void)up;
  CDirectoryNode::SetCheck(state, derive, false);
  Manager->RefreshNode(this);
}

void CSystemRootNode::DeriveRootCheckStates() {
  for (CFileNode* root : RegisteredRoots) DeriveNodeCheckState(root);
}

void CSystemRootNode::SyncCheckState() {
  CDirectoryNode::SyncCheckState();
  DeriveRootCheckStates();
  Manager->RefreshNode(this);
}

}  // namespace FileSelCtrl
