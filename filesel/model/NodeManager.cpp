#include "filesel/model/NodeManager.h"

#include "engine/ScanResultContents.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include "filesel/model/Captions.h"
#include "filesel/model/DisplayNames.h"
#include "filesel/model/SearchFilter.h"
#include "filesel/model/VirtualNode.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "uikit/core/IGuiDispatcher.h"

namespace FileSelCtrl {

namespace {
using Lock = std::lock_guard<NodeManagerMutex>;

// Marks a node and the ancestors a view inserts with it as shown.
void Announce(CBindingNode* node) {
  for (CBindingNode* n = node; n && !n->IsAnnounced(); n = n->GetParent()) n->SetAnnounced(true);
}

void Unannounce(CBindingNode* node) {
  const std::vector<CBindingNode*>* children = node->GetChildren();
  if (!children) return;
  for (CBindingNode* c : *children) {
    c->SetAnnounced(false);
    Unannounce(c);
  }
}
}  // namespace

CFileVirtualNodeManager::CFileVirtualNodeManager() : CFileVirtualNodeManager(Options{}) {}

CFileVirtualNodeManager::CFileVirtualNodeManager(const Options& options)
    : folderList_(std::make_unique<CFileListData>(this, false)),
      searchList_(std::make_unique<CFileListData>(this, true)),
      self_(std::make_shared<CFileVirtualNodeManager*>(this)),
      resourceDir_(options.resourceDir.empty() ? GetModuleDir() + "Resource/" : options.resourceDir),
      dispatcher_(options.dispatcher),
      icons_(options.icons ? options.icons : &CFileSelIconManager::Instance()) {
  if (!resourceDir_.empty() && resourceDir_.back() != '/') resourceDir_ += '/';
  if (options.now) {
    fixedNow_ = true;
    now_ = *options.now;
  }
}

CFileVirtualNodeManager::~CFileVirtualNodeManager() {
  BeginClose();
  self_.reset();
  folderList_->Clear();
  searchList_->Clear();
  ReleaseRoots();
}

CFileVirtualNodeManager& CFileVirtualNodeManager::Instance() {
  static CFileVirtualNodeManager manager;
  return manager;
}

LocalTime CFileVirtualNodeManager::GetNow() const { return fixedNow_ ? now_ : GetLocalTime(); }

// Records never go away, so once found they are kept here and every folder node shares them.
IconRecord* CFileVirtualNodeManager::GetFolderIconRecord() {
  IconRecord* r = folderIcon_.load();
  if (!r) {
    r = icons_->GetFolderIcon(resourceDir_);
    folderIcon_.store(r);
  }
  return r;
}
IconRecord* CFileVirtualNodeManager::GetDriveIconRecord() {
  IconRecord* r = driveIcon_.load();
  if (!r) {
    r = icons_->GetFolderIcon("/");
    driveIcon_.store(r);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------
// Roots and trees

void CFileVirtualNodeManager::CreateRoots() {
  Lock lock(lock_);
  if (typeRoot_ || dateRoot_ || pathRoot_) return;
  typeRoot_ = new CFileTypeNode(this, nullptr, GetTypeCaption(0), 0, false, true, CATEGORY_ROOT, INSERT_LAST);
  typeRoot_->BuildChildren();
  dateRoot_ = new CFileTimeNode(this, nullptr, GetModifiedDateCaption(), 0, false, DATE_RANGE_ROOT, INSERT_LAST);
  dateRoot_->BuildChildren(GetNow());
  pathRoot_ = new CSystemRootNode(this, "Root");
  // The views insert their root item when they start.
  typeRoot_->SetAnnounced(true);
  dateRoot_->SetAnnounced(true);
  pathRoot_->SetAnnounced(true);
}

void CFileVirtualNodeManager::ReleaseRoots() {
  std::vector<CBindingNode*> released;
  {
    Lock lock(lock_);
    DropQueuesLocked(released);
    shownFolder_.store(nullptr);
    if (typeRoot_) released.push_back(typeRoot_);
    if (dateRoot_) released.push_back(dateRoot_);
    if (pathRoot_) released.push_back(pathRoot_);
    typeRoot_ = nullptr;
    dateRoot_ = nullptr;
    pathRoot_ = nullptr;
  }
  for (CBindingNode* n : released) n->Release();
}

void CFileVirtualNodeManager::SetTreeCtrl(ITreeSink* tree, FileTreeKind kind) {
  if (kind >= 0 && kind < 3) trees_[kind].store(tree);
}

ITreeSink* CFileVirtualNodeManager::GetTreeCtrl(FileTreeKind kind) {
  return kind >= 0 && kind < 3 ? trees_[kind].load() : nullptr;
}

void CFileVirtualNodeManager::SetActiveTree(ITreeSink* tree) { activeTree_.store(tree); }
ITreeSink* CFileVirtualNodeManager::GetActiveTree() { return activeTree_.load(); }

CBindingNode* CFileVirtualNodeManager::GetRoot(FileTreeKind kind) {
  switch (kind) {
    case TREE_KIND_TYPE: return typeRoot_;
    case TREE_KIND_DATE: return dateRoot_;
    case TREE_KIND_PATH: return pathRoot_;
  }
  return nullptr;
}

CBindingNode* CFileVirtualNodeManager::GetActiveRoot() {
  ITreeSink* active = activeTree_.load();
  return active ? GetRoot(static_cast<FileTreeKind>(active->GetKind())) : nullptr;
}

void CFileVirtualNodeManager::SetShownFolder(CBindingNode* node) {
  shownFolder_.store(node);
  CurrentList()->ShowFolder(node);
}

void CFileVirtualNodeManager::RefreshNode(CBindingNode* node) {
  if (!node) return;
  Lock lock(lock_);
  if (node->IsAnnounced()) Enqueue(node->GetTreeKind(), TreeNotice::kUpdateCheck, 0, node, nullptr);
}

void CFileVirtualNodeManager::ReloadRootTexts() {
  Lock lock(lock_);
  if (dateRoot_) dateRoot_->ReloadTexts();
  if (typeRoot_) typeRoot_->ReloadTexts();
}

bool CFileVirtualNodeManager::IsAccepted(CFileNode* node) { return filter_.Accepts(node); }

CFileNode* CFileVirtualNodeManager::FileSystemRootOf(CFileNode* node) {
  return node == filingNode_ ? filingRoot_ : FindFileSystemRoot(node);
}

// ---------------------------------------------------------------------------------------------
// Queues

UiCtrl::IGuiDispatcher* CFileVirtualNodeManager::Dispatcher() const {
  return dispatcher_ ? dispatcher_ : UiCtrl::GetGuiDispatcher();
}

bool CFileVirtualNodeManager::OnGuiThread() const {
  UiCtrl::IGuiDispatcher* d = Dispatcher();
  return !d || d->isGuiThread();
}

void CFileVirtualNodeManager::RunOnGui(const std::function<void()>& work) {
  UiCtrl::IGuiDispatcher* d = Dispatcher();
  if (!d || d->isGuiThread())
    work();
  else
    d->invokeBlocking(work);
}

void CFileVirtualNodeManager::Enqueue(FileTreeKind kind, int op, int wParam, CBindingNode* node,
                                      CBindingNode* parent) {
  if (kind < 0 || kind > 2 || !trees_[kind].load()) return;
  node->AddRef();
  if (parent) parent->AddRef();
  queues_[kind].push_back({op, wParam, node, parent, generation_.load()});
  pendingCount_.fetch_add(1);
  if (!drainPosted_.exchange(true)) {
    if (UiCtrl::IGuiDispatcher* d = Dispatcher()) {
      std::weak_ptr<CFileVirtualNodeManager*> weak = self_;
      d->post([weak] {
        if (auto self = weak.lock()) (*self)->DrainPending();
      });
    }
  }
}

void CFileVirtualNodeManager::DropQueuesLocked(std::vector<CBindingNode*>& released) {
  for (auto& q : queues_) {
    for (const Queued& e : q) {
      released.push_back(e.node);
      if (e.parent) released.push_back(e.parent);
    }
    pendingCount_.fetch_sub(q.size());
    q.clear();
  }
}

NodeView CFileVirtualNodeManager::ViewOf(CBindingNode* node, bool labelOnly) {
  NodeView v;
  v.node = node;
  if (!node) return v;
  v.label = node->GetText();
  // A parent's or ancestor's item only gets a new label; its check state may take a walk over
  // all its children, which a batch of a thousand inserts must not repeat.
  if (labelOnly) return v;
  v.icon = node->GetIconIndex();
  v.check = node->GetCheckState();
  v.nodeKind = node->GetNodeKind();
  v.rank = node->GetSortRank();
  v.empty = node->IsEmpty();
  return v;
}

void CFileVirtualNodeManager::DrainPending() {
  drainPosted_.store(false);
  std::vector<Queued> taken[3];
  std::vector<TreeNotice> batches[3];
  {
    Lock lock(lock_);
    const uint64_t gen = generation_.load();
    for (int k = 0; k < 3; ++k) {
      taken[k].swap(queues_[k]);
      pendingCount_.fetch_sub(taken[k].size());
      batches[k].reserve(taken[k].size());
      for (const Queued& e : taken[k]) {
        if (e.generation != gen) continue;
        TreeNotice n;
        n.op = e.op;
        n.wParam = e.wParam;
        n.node = ViewOf(e.node);
        if (e.parent) n.parent = ViewOf(e.parent, true);
        // Type and date ancestors come whole (the view may still lack them); a path
        // ancestor's state could take a walk over all its children, so it brings its label.
        if (e.op == TreeNotice::kUpdateNode && e.wParam == 0)
          for (CBindingNode* a = e.node->GetParent(); a; a = a->GetParent())
            n.ancestors.push_back(ViewOf(a, a->GetTreeKind() == TREE_KIND_PATH));
        batches[k].push_back(std::move(n));
      }
    }
  }
  {
    std::lock_guard<std::mutex> lk(backlogMutex_);
    backlogDrained_.notify_all();
  }
  for (int k = 0; k < 3; ++k) {
    ITreeSink* sink = trees_[k].load();
    if (sink && !batches[k].empty()) sink->ApplyBatch(batches[k]);
  }
  for (auto& q : taken)
    for (const Queued& e : q) {
      e.node->Release();
      if (e.parent) e.parent->Release();
    }
}

void CFileVirtualNodeManager::WaitForBacklog() {
  if (closing_.load()) return;
  if (OnGuiThread()) {
    DrainPending();
    return;
  }
  backlogWaits_.fetch_add(1);
  std::unique_lock<std::mutex> lk(backlogMutex_);
  while (pendingCount_.load() > kBacklogLimit && !closing_.load())
    backlogDrained_.wait_for(lk, std::chrono::milliseconds(20));
}

// ---------------------------------------------------------------------------------------------
// Filing

void CFileVirtualNodeManager::ListFiledNode(CFileNode* node, CBindingNode* parent) {
  if (!parent || parent != shownFolder_.load() || searchListActive_.load()) return;
  folderList_->AppendFile(node);
}

void CFileVirtualNodeManager::ListMadeFolder(CBindingNode* folder, CBindingNode* parent) {
  if (!parent || parent != shownFolder_.load() || searchListActive_.load()) return;
  folderList_->AppendFolder(folder);
}

void CFileVirtualNodeManager::FollowArrivedCheck(CBindingNode* parent, CFileNode* node, int arrived) {
  // The user may have cleared or ticked the folder while the scan was paused: a node found since
  // (checked) then differs, and the folder and those above show their children's state again.
  // The folder's stored byte decides cheaply (the root's is its partition's); partly checked
  // stays so whatever arrives, so a folder is derived again at most once per change of state.
  CFileNode* holder = parent->GetFileNode() ? parent->GetFileNode() : node->GetParent();
  if (!holder) return;
  const int folder = holder->GetCheckState() + 1;
  if (folder != FILE_CHECK_PARTLY && folder != arrived) parent->UpdateCheckFromChildren();
}

bool CFileVirtualNodeManager::AddNode(CFileNode* node) {
  if (!node || closing_.load()) return false;
  if (!IsAccepted(node)) return false;
  bool took = false;
  {
    Lock lock(lock_);
    if (!pathRoot_ || !typeRoot_ || !dateRoot_) return false;
    CBindingNode* parent = nullptr;
    CBindingNode* made = partitionFolders_.load() ? pathRoot_->AddChildInPartition(node, &parent)
                                                  : pathRoot_->AddChild(node, &parent);
    const int arrived = made ? made->GetCheckState() : node->GetCheckState() + 1;
    if (made) {
      Enqueue(TREE_KIND_PATH, TreeNotice::kAddNode, 0, made, parent);
      Announce(made);
      ListMadeFolder(made, parent);
      made->Release();
      took = true;
    }
    if (parent) {
      ListFiledNode(node, parent);
      FollowArrivedCheck(parent, node, arrived);
      parent->Release();
      took = true;
    }
    std::vector<CBindingNode*>& typed = typedScratch_;
    typed.clear();
    filingNode_ = node;
    filingRoot_ = FindFileSystemRoot(node);
    typeRoot_->FileByType(node, typed);
    for (CBindingNode* n : typed) {
      if (!n->IsAnnounced()) {
        Enqueue(TREE_KIND_TYPE, TreeNotice::kUpdateNode, 0, n, nullptr);
        Announce(n);
      }
      ListFiledNode(node, n);
      n->Release();
      took = true;
    }
    if (CFileTimeNode* dated = dateRoot_->FileByDate(node)) {
      if (!dated->IsAnnounced()) {
        Enqueue(TREE_KIND_DATE, TreeNotice::kUpdateNode, 0, dated, nullptr);
        Announce(dated);
      }
      ListFiledNode(node, dated);
      dated->Release();
      took = true;
    }
    typed.clear();
    filingNode_ = nullptr;
  }
  if (pendingCount_.load() > kBacklogLimit) WaitForBacklog();
  return took;
}

void CFileVirtualNodeManager::AddFileSystemNode(CFileNode* root, FileNodeCallback callback, void* context, bool walk) {
  if (!root) return;
  if (!walk) {
    Lock lock(lock_);
    if (pathRoot_) pathRoot_->RegisterRoot(root);
    return;
  }
  if (partitionFolders_.load() == 0) {
    Clear();
    CBindingNode* shown = nullptr;
    if (ITreeSink* active = activeTree_.load()) {
      const int kind = active->GetKind();
      shown = kind == TREE_KIND_PATH ? static_cast<CBindingNode*>(pathRoot_)
              : kind == TREE_KIND_DATE ? static_cast<CBindingNode*>(dateRoot_)
                                       : static_cast<CBindingNode*>(typeRoot_);
    }
    shownFolder_.store(shown);
    partitionFolders_.store(1);
  }
  {
    Lock lock(lock_);
    if (!pathRoot_) return;
    CBindingNode* parent = nullptr;
    CDirectoryNode* folder = pathRoot_->AddPartitionFolder(root, &parent);
    if (folder) {
      Enqueue(TREE_KIND_PATH, TreeNotice::kAddNode, 0, folder, parent);
      Announce(folder);
      // The scan's root is usually the folder shown while the scan runs: its list gets the
      // partition as a row.
      ListMadeFolder(folder, parent);
      folder->Release();
    }
    if (parent) parent->Release();
  }
  LogInfo("P[%04d]:T[%04d] run to %s %d", CurrentProcessId(), CurrentThreadId(), __func__, 1);
  std::deque<CFileNode*> queue{root};
  while (!queue.empty() && !closing_.load()) {
    CFileNode* node = queue.front();
    queue.pop_front();
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
    if (node != root) AddNode(node);
    if (callback && !callback(node, context)) break;
  }
  LogInfo("P[%04d]:T[%04d] run to %s %d", CurrentProcessId(), CurrentThreadId(), __func__, 2);
}

void CFileVirtualNodeManager::RemoveFileSystemNode(CFileNode* root) {
  if (!root) return;
  ResetLists();
  std::vector<CBindingNode*> removed;
  {
    Lock lock(lock_);
    if (!pathRoot_) return;
    pathRoot_->CollectPartitionNodes(root, removed);
    for (CBindingNode* n : removed) n->AddRef();
    // The shown folder may lie in the removed partition.
    for (CBindingNode* s = shownFolder_.load(); s; s = s->GetParent()) {
      if (std::find(removed.begin(), removed.end(), s) != removed.end()) {
        shownFolder_.store(pathRoot_);
        break;
      }
    }
    pathRoot_->RemovePartition(root);
    typeRoot_->RemovePartitionFiles(root);
    dateRoot_->RemovePartitionFiles(root);
    // Cached decisions name engine nodes that are about to be freed.
    filter_.ClearCache();
  }
  // A listing begun between the first reset and the removal (the list shows a folder as soon as
  // scanning ends) may have rows of the removed folders: they go before the folders do.
  ResetLists();
  RemovalHook hook;
  {
    std::lock_guard<std::mutex> lk(listerMutex_);
    hook = removalHook_;
  }
  RunOnGui([&] {
    if (hook) hook(true);
    DrainPending();
    std::vector<NodeView> present[3];
    {
      Lock lock(lock_);
      for (FileTreeKind kind : {TREE_KIND_TYPE, TREE_KIND_DATE}) {
        std::vector<CBindingNode*> stack{GetRoot(kind)};
        while (!stack.empty()) {
          CBindingNode* n = stack.back();
          stack.pop_back();
          if (!n) continue;
          if (!n->IsAnnounced()) continue;
          present[kind].push_back(ViewOf(n));
          if (n->IsEmpty() && n->GetParent()) {
            n->SetAnnounced(false);
            Unannounce(n);
            continue;
          }
          if (const auto* c = n->GetChildren()) stack.insert(stack.end(), c->begin(), c->end());
        }
      }
    }
    for (int k = 0; k < 3; ++k)
      if (ITreeSink* sink = trees_[k].load()) sink->BeginRefresh();
    if (ITreeSink* sink = trees_[TREE_KIND_PATH].load()) sink->EndRefresh(removed, {});
    for (FileTreeKind kind : {TREE_KIND_TYPE, TREE_KIND_DATE})
      if (ITreeSink* sink = trees_[kind].load()) sink->EndRefresh({}, present[kind]);
    if (hook) hook(false);
  });
  for (CBindingNode* n : removed) n->Release();
}

void CFileVirtualNodeManager::SetScanning(bool scanning) {
  if (scanning) {
    // Thumbnails wait while the scan reads the device.
    folderList_->SetPaused(true);
    searchList_->SetPaused(true);
    if (!shownFolder_.load())
      if (CBindingNode* root = GetActiveRoot()) SetShownFolder(root);
    return;
  }
  RunOnGui([this] { DrainPending(); });
  CBindingNode* shown = shownFolder_.load();
  if (!shown) {
    // Nothing chose a folder while the nodes came (a loaded result files them with no scan to
    // start the list): the list shows the active tree's root, as the tree does.
    if (CBindingNode* root = GetActiveRoot()) SetShownFolder(root);
  } else if (shown->GetTreeKind() != TREE_KIND_PATH || folderList_->AppendedSinceListing()) {
    // What the scan appended came in the order it was found: listed again in the tree's.
    SetShownFolder(shown);
  }
  folderList_->SetPaused(false);
  searchList_->SetPaused(false);
  if (IFileSelCtrlSink* sink = sink_.load()) {
    CommitCheckState();
    bool any = false;
    {
      Lock lock(lock_);
      any = pathRoot_ && pathRoot_->GetCheckState() != FILE_CHECK_UNCHECKED;
    }
    sink->OnCheckStateChanged(any);
  }
}

void CFileVirtualNodeManager::RefreshFileNode(CFileNode* node) {
  Lock lock(lock_);
  if (!pathRoot_) return;
  CBindingNode* d = pathRoot_->FindDisplayNode(node);
  if (d && d->IsAnnounced()) Enqueue(TREE_KIND_PATH, TreeNotice::kUpdateNode, 1, d, nullptr);
}

std::string CFileVirtualNodeManager::RecoveredFolderName(CFileNode* node) {
  if (!node) return {};
  Lock lock(lock_);
  if (node->IsFileSystemNode() && pathRoot_)
    if (auto* folder = dynamic_cast<CSystemDirectory*>(pathRoot_->FindMappedChild(node)))
      return folder->TextIn(kDiskNamesLanguage);
  IFileProperties* p = node->GetProperties();
  if (!p || !(p->GetStatusFlags() & (FILE_STATUS_LOST_FOLDER | FILE_STATUS_RAW_GROUP))) return {};
  return MadeUpFolderText(node, GetIconManager(), kDiskNamesLanguage);
}

void CFileVirtualNodeManager::SetRootName(const std::string& text) {
  Lock lock(lock_);
  if (!pathRoot_) return;
  pathRoot_->SetText(text);
  Enqueue(TREE_KIND_PATH, TreeNotice::kUpdateNode, 0, pathRoot_, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Host side

void CFileVirtualNodeManager::ResetLists() {
  // Nothing may still use the nodes about to go: listings end, the picture in work is dropped,
  // and the next file row asks the host for the device again.
  for (CFileListData* list : {folderList_.get(), searchList_.get()}) {
    list->Clear();
    list->Folders().WaitIdle();
    list->Thumbnails().WaitNoWork();
    list->Thumbnails().SetDevice(nullptr);
  }
}

void CFileVirtualNodeManager::ClearModelLocked(std::vector<CBindingNode*>& released) {
  if (pathRoot_) pathRoot_->ClearChildren();
  if (typeRoot_) {
    typeRoot_->ClearChildren();
    Unannounce(typeRoot_);
  }
  if (dateRoot_) {
    dateRoot_->ClearChildren();
    Unannounce(dateRoot_);
  }
  generation_.fetch_add(1);
  DropQueuesLocked(released);
  shownFolder_.store(nullptr);
  filter_.Clear();
}

void CFileVirtualNodeManager::Clear() {
  {
    // Filing appends to the folder list while its folder is shown: a node filed between the
    // emptying of the lists and the model's clear would leave a row on a freed node.
    Lock lock(lock_);
    shownFolder_.store(nullptr);
  }
  ResetLists();
  std::vector<CBindingNode*> released;
  {
    Lock lock(lock_);
    ClearModelLocked(released);
  }
  RunOnGui([this] {
    for (auto& t : trees_)
      if (ITreeSink* sink = t.load()) sink->ResetTree();
  });
  for (CBindingNode* n : released) n->Release();
  std::lock_guard<std::mutex> lk(backlogMutex_);
  backlogDrained_.notify_all();
}

void CFileVirtualNodeManager::AddLocation(const std::string& path) { filter_.AddPath(path); }

void CFileVirtualNodeManager::CommitCheckState() {
  Lock lock(lock_);
  if (pathRoot_) pathRoot_->SyncCheckState();
}

void CFileVirtualNodeManager::SetSearchMode(bool search, bool clearBoth) {
  if (clearBoth) ResetLists();
  CFileListData* before = CurrentList();
  IFileListView* view = before->GetView();
  searchListActive_.store(search);
  // One view shows one model: the one it leaves stops telling it of changes.
  if (view && CurrentList() != before) {
    before->SetView(nullptr);
    CurrentList()->SetView(view);
  }
}

void CFileVirtualNodeManager::SetFolderLister(FolderLister lister) {
  std::lock_guard<std::mutex> lk(listerMutex_);
  lister_ = std::move(lister);
}

void CFileVirtualNodeManager::SetRemovalHook(RemovalHook hook) {
  std::lock_guard<std::mutex> lk(listerMutex_);
  removalHook_ = std::move(hook);
}

bool CFileVirtualNodeManager::ListFolder(CFileListData& list, CBindingNode* node) {
  FolderLister lister;
  {
    std::lock_guard<std::mutex> lk(listerMutex_);
    lister = lister_;
  }
  if (!lister) return false;
  lister(list, node);
  return true;
}

void CFileVirtualNodeManager::SearchRoot(CFileNode* root, CFileSearchFilter& filter) {
  // Breadth first, as the results are listed. A folder's children are a linked list, one cache
  // miss after another; the walk follows several folders' lists at once, each a few steps
  // ahead of its tests (node, then its properties, then its name fetched ahead), and retires
  // the folders in queue order, so the rows and the folders found come in the same order as a
  // walk of one folder after the other.
  constexpr size_t kChains = 48;
  constexpr size_t kHitBatch = 256;
  struct Chain {
    CFileNode* next = nullptr;     // fetched ahead; its properties not yet asked
    CFileNode* fetched = nullptr;  // properties fetched ahead
    CFileNode* named = nullptr;    // a file whose name is fetched ahead: tested next
    std::vector<CFileNode*> folders;
    std::vector<CFileNode*> hits;
    bool Done() const { return !next && !fetched && !named; }
  };
  Chain chains[kChains];
  size_t head = 0, live = 0;
  std::vector<CFileNode*> queue{root};
  size_t started = 0;
  std::vector<CFileNode*> listed;
  listed.reserve(kHitBatch);
  auto list = [&](bool all) {
    if (listed.empty() || (!all && listed.size() < kHitBatch)) return;
    searchList_->AddFileItems(listed.data(), listed.size());
    listed.clear();
  };
  for (;;) {
    while (live < kChains && started < queue.size()) {
      Chain& ch = chains[(head + live++) % kChains];
      ch.next = queue[started++]->GetFirstChild();
      __builtin_prefetch(ch.next);
    }
    if (live == 0) break;
    for (size_t i = 0; i < live; ++i) {
      Chain& ch = chains[(head + i) % kChains];
      CFileNode* test = ch.named;
      ch.named = nullptr;
      if (CFileNode* n = ch.fetched) {
        if (IsFolderNode(n)) {
          ch.folders.push_back(n);
        } else {
          ch.named = n;
          if (IFileProperties* p = n->GetProperties()) __builtin_prefetch(p->GetName());
        }
      }
      ch.fetched = ch.next;
      if (ch.fetched) {
        __builtin_prefetch(ch.fetched->GetProperties());
        ch.next = ch.fetched->GetNextSibling();
        __builtin_prefetch(ch.next);
      }
      // The name test is the cheaper one: the location filter takes a lock per node.
      if (test && filter.Test(test) && IsAccepted(test)) ch.hits.push_back(test);
    }
    while (live > 0 && chains[head].Done()) {
      Chain& ch = chains[head];
      queue.insert(queue.end(), ch.folders.begin(), ch.folders.end());
      listed.insert(listed.end(), ch.hits.begin(), ch.hits.end());
      ch.folders.clear();
      ch.hits.clear();
      list(false);
      head = (head + 1) % kChains;
      --live;
    }
  }
  list(true);
}

bool CFileVirtualNodeManager::ExportTrees(IRSData* writer, IDIRBuildCallback* progress) {
  if (!writer || !progress || !pathRoot_) return false;
  Lock lock(lock_);
  std::vector<CFileSystemNode*> roots;
  if (const std::vector<CFileNode*>* registered = pathRoot_->GetRootList(); registered && !registered->empty()) {
    for (CFileNode* root : *registered)
      if (root && root->IsFileSystemNode()) roots.push_back(static_cast<CFileSystemNode*>(root));
  } else if (const std::vector<CBindingNode*>* children = pathRoot_->GetChildren()) {
    for (CBindingNode* child : *children) {
      CFileNode* root = child ? child->GetFileNode() : nullptr;
      if (root && root->IsFileSystemNode()) roots.push_back(static_cast<CFileSystemNode*>(root));
    }
  }
  return SaveFileTrees(roots, writer, progress);
}

bool CFileVirtualNodeManager::ImportTrees(IRSData* reader, IDIRBuildCallback* progress,
                                         std::vector<CFileSystemNode*>& roots) {
  if (!reader || !progress) return false;
  return LoadFileTrees(reader, roots, progress);
}

bool CFileVirtualNodeManager::QuickSearch(const std::string& text) {
  SetSearchMode(true, true);
  // The name pattern holds at most 259 bytes: "*" + text + "*".
  if (text.size() > kMaxSearchTextBytes) return false;
  const std::string lowered = FoldCase(text);
  FileSearchCriteria criteria{};
  criteria.NamePattern = "*" + lowered + "*";
  criteria.AttributeSelector = 1;
  static const boost::regex kNoPathCharacter("^[^\\x5c/:\"<>|]+$");
  if (!boost::regex_match(criteria.NamePattern, kNoPathCharacter)) return false;

  std::vector<CFileNode*> roots;
  {
    Lock lock(lock_);
    if (!pathRoot_) return false;
    roots = *pathRoot_->GetRootList();
    if (roots.empty())
      for (CBindingNode* c : *pathRoot_->GetChildren())
        if (c->GetFileNode()) roots.push_back(c->GetFileNode());
  }
  searchList_->BeginUpdate(true);
  CFileSearchFilter filter(criteria);
  for (CFileNode* root : roots) {
    Lock lock(lock_);
    // A root removed since it was listed may already be freed.
    const auto* registered = pathRoot_->GetRootList();
    const bool still = std::find(registered->begin(), registered->end(), root) != registered->end() ||
                       pathRoot_->FindMappedChild(root) != nullptr;
    if (still) SearchRoot(root, filter);
  }
  searchList_->BeginUpdate(false);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Checks

bool CFileVirtualNodeManager::ClickCheck(CBindingNode* node) {
  if (!node) return false;
  bool anyChecked = true;
  bool recompute = false;
  {
    Lock lock(lock_);
    if (!node->GetParent()) {
      bool hasChild = false;
      if (const auto* children = node->GetChildren())
        for (CBindingNode* c : *children)
          if (c->IsAnnounced()) hasChild = true;
      if (!hasChild && node->GetTreeKind() != TREE_KIND_PATH) return false;
      if (!hasChild) {
        bool found = false;
        if (CFileNode* bound = node->GetFileNode()) {
          found = bound->GetFirstChild() != nullptr;
        } else if (const auto* roots = node->GetRootList()) {
          for (CFileNode* r : *roots)
            if (r->GetFirstChild()) found = true;
        }
        if (!found) return false;
      }
    }
    const int state = node->GetCheckState() == FILE_CHECK_UNCHECKED ? FILE_CHECK_CHECKED : FILE_CHECK_UNCHECKED;
    {
      CheckedFilesScope files(node, state);
      node->OnCheckChanged(state, true, true);
    }
    CBindingNode* root = node;
    while (root->GetParent()) root = root->GetParent();
    recompute = root->GetCheckState() == FILE_CHECK_UNCHECKED;
  }
  for (int k = 0; k < 3; ++k)
    if (k != node->GetTreeKind())
      if (ITreeSink* sink = trees_[k].load()) sink->SetStale(true);
  ReportCheckState(recompute, anyChecked);
  return true;
}

void CFileVirtualNodeManager::ReportCheckState(bool recompute, bool anyChecked) {
  IFileSelCtrlSink* sink = sink_.load();
  if (!sink) return;
  if (recompute) {
    Lock lock(lock_);
    CBindingNode* root = GetActiveRoot();
    if (!root) root = pathRoot_;
    if (root) anyChecked = root->GetCheckState() != FILE_CHECK_UNCHECKED;
  }
  sink->OnCheckStateChanged(anyChecked);
}

void CFileVirtualNodeManager::MarkTreesStale(bool all) {
  ITreeSink* active = activeTree_.load();
  for (auto& t : trees_) {
    ITreeSink* sink = t.load();
    if (!sink) continue;
    // Without an active tree (the State tab shows) every tree may show old checks.
    if (all || !active || sink->GetKind() != active->GetKind()) sink->SetStale(true);
  }
}

void CFileVirtualNodeManager::UpdateShownFolderCheck() {
  Lock lock(lock_);
  if (CBindingNode* shown = shownFolder_.load()) shown->UpdateCheckFromChildren();
}

}  // namespace FileSelCtrl
