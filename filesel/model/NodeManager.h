#pragma once
// The browser's model: the roots of the path, type and date trees, the filing of every found
// node the engine hands over, the shown folder, the location filter, check reporting and the
// quick name search.
//
// Threads. One NodeManagerLock (re-entrant) guards the display trees, the filter's use and the
// engine's child lists while a scan or load may add to them. The filing thread never waits for
// the GUI while it holds it: what the trees must learn is queued per tree and drained on the
// GUI thread (one drain posted through IGuiDispatcher when a queue turns non-empty). Above
// kBacklogLimit queued notices the filing thread waits for a drain, outside the lock. A removal
// or a reset changes the model under the lock, then applies itself to the views through one
// blocking call made after unlocking, so it returns only when the views hold nothing of the
// removed nodes.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IResultTree.h"
#include "filesel/model/BindingNode.h"
#include "filesel/model/FileListData.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/LocationFilter.h"
#include "filesel/model/LockRank.h"
#include "filesel/model/TreeSink.h"
#include "platform/Clock.h"

class CFileNode;
class CFileSystemNode;

namespace UiCtrl {
class IGuiDispatcher;
}

namespace FileSelCtrl {

class CFileTypeNode;
class CFileTimeNode;

inline constexpr size_t kBacklogLimit = 50000;
inline constexpr size_t kMaxSearchTextBytes = 257;

class CFileVirtualNodeManager {
 public:
  struct Options {
    std::string resourceDir;                       // with a trailing "/"; empty: the program's
    const LocalTime* now = nullptr;                // the date tree's today; null: the clock's
    UiCtrl::IGuiDispatcher* dispatcher = nullptr;  // null: the process's
    CFileSelIconManager* icons = nullptr;          // null: the process's
  };

  CFileVirtualNodeManager();
  explicit CFileVirtualNodeManager(const Options& options);
  ~CFileVirtualNodeManager();
  CFileVirtualNodeManager(const CFileVirtualNodeManager&) = delete;
  CFileVirtualNodeManager& operator=(const CFileVirtualNodeManager&) = delete;

  static CFileVirtualNodeManager& Instance();

  // ---- Model and trees ----
  void CreateRoots();
  void ReleaseRoots();
  void SetTreeCtrl(ITreeSink* tree, FileTreeKind kind);
  ITreeSink* GetTreeCtrl(FileTreeKind kind);
  void SetActiveTree(ITreeSink* tree);
  ITreeSink* GetActiveTree();
  CBindingNode* GetActiveRoot();
  CBindingNode* GetRoot(FileTreeKind kind);
  CSystemRootNode* GetPathRoot() { return pathRoot_; }
  CFileTypeNode* GetTypeRoot() { return typeRoot_; }
  CFileTimeNode* GetDateRoot() { return dateRoot_; }
  void SetShownFolder(CBindingNode* node);
  CBindingNode* GetShownFolder() { return shownFolder_.load(); }
  // Queues a check-image refresh of the node for its tree.
  void RefreshNode(CBindingNode* node);
  void ReloadRootTexts();
  bool IsAccepted(CFileNode* node);
  // FindFileSystemRoot, answered once per node being filed (its type and date folders both
  // ask). Called with the manager's lock held.
  CFileNode* FileSystemRootOf(CFileNode* node);
  NodeManagerMutex& GetLock() { return lock_; }
  // The name a recovery writes a folder under: a found partition's and a made-up folder's as
  // the tree shows them, in English; empty for every other node (its own name). Any thread.
  std::string RecoveredFolderName(CFileNode* node);

  // ---- Engine side ----
  bool AddNode(CFileNode* node);
  void AddFileSystemNode(CFileNode* root, FileNodeCallback callback, void* context, bool walk);
  void RemoveFileSystemNode(CFileNode* root);
  void SetScanning(bool scanning);
  void RefreshFileNode(CFileNode* node);
  void SetRootName(const std::string& text);

  // ---- Host side ----
  void Clear();
  void AddLocation(const std::string& path);
  void CommitCheckState();
  // False (and nothing searched, the search list emptied) for a text that holds a path
  // character or is longer than kMaxSearchTextBytes.
  bool QuickSearch(const std::string& text);
  // Saves the found trees: the path root's registered roots or, when there are none, the
  // file-system roots of its partition folders. False when an argument is null or nothing was
  // saved. Runs on the saver's thread, holding the lock so the scan cannot change the trees.
  bool ExportTrees(IRSData* writer, IDIRBuildCallback* progress);
  // Loads stored trees into new roots appended to `roots`; the caller files them afterwards.
  // False when the reader or the progress receiver is null or the stored trees are refused; a
  // damaged stream throws IRSException to the loader, with no root left behind.
  bool ImportTrees(IRSData* reader, IDIRBuildCallback* progress, std::vector<CFileSystemNode*>& roots);
  void SetPartitionFolderFlag(int flag) { partitionFolders_.store(flag); }
  int GetPartitionFolderFlag() const { return partitionFolders_.load(); }
  void SetFileSelCtrlSink(IFileSelCtrlSink* sink) { sink_.store(sink); }
  IFileSelCtrlSink* GetFileSelCtrlSink() const { return sink_.load(); }

  // ---- Checks (GUI thread) ----
  // A click on a node's check image: 1 becomes 3, 2 and 3 become 1; the other trees go stale
  // and the host learns whether anything is checked. Refused (false) on a root without children.
  bool ClickCheck(CBindingNode* node);
  void ReportCheckState(bool recompute, bool anyChecked);
  void MarkTreesStale(bool all);
  void UpdateShownFolderCheck();
  void OnFileCheckChanged(CFileNode*) {}

  // ---- Lists ----
  CFileListData& FolderList() { return *folderList_; }
  CFileListData& SearchList() { return *searchList_; }
  CFileListData* CurrentList() { return searchListActive_.load() ? searchList_.get() : folderList_.get(); }
  void SetSearchMode(bool search, bool clearBoth);
  bool SearchListActive() const { return searchListActive_.load(); }
  void ResetLists();
  // Who lists a shown folder in place of the list's folder worker (tests list synchronously).
  using FolderLister = std::function<void(CFileListData& list, CBindingNode* node)>;
  void SetFolderLister(FolderLister lister);
  // True when a lister was installed and ran; otherwise the list's own folder worker lists.
  bool ListFolder(CFileListData& list, CBindingNode* node);

  // Runs on the GUI thread around the views' part of a partition's removal (true before,
  // false after), inside the blocking call: the browser's windows are disabled and their
  // preview cleared while the views drop the removed nodes.
  using RemovalHook = std::function<void(bool before)>;
  void SetRemovalHook(RemovalHook hook);

  // ---- Queues (GUI thread) ----
  // Applies every queued notice to its tree; called by the posted drain and by anyone on the
  // GUI thread who needs the views current.
  void DrainPending();
  size_t PendingCount() const { return pendingCount_.load(); }
  uint64_t BacklogWaits() const { return backlogWaits_.load(); }
  uint64_t Generation() const { return generation_.load(); }
  // Filing stops: AddNode answers false and nobody waits for the backlog any more.
  void BeginClose() { closing_.store(true); }
  bool IsClosing() const { return closing_.load(); }

  const std::string& GetResourceDir() const { return resourceDir_; }
  LocalTime GetNow() const;
  CFileSelIconManager& GetIconManager() { return *icons_; }
  IconRecord* GetFolderIconRecord();
  IconRecord* GetDriveIconRecord();

 private:
  struct Queued {
    int op;
    int wParam;
    CBindingNode* node;
    CBindingNode* parent;
    uint64_t generation;
  };

  UiCtrl::IGuiDispatcher* Dispatcher() const;
  bool OnGuiThread() const;
  // Runs work on the GUI thread and returns when it ran. Caller holds no lock.
  void RunOnGui(const std::function<void()>& work);
  // Caller holds the lock. The references of node and parent are taken here.
  void Enqueue(FileTreeKind kind, int op, int wParam, CBindingNode* node, CBindingNode* parent);
  // Caller holds the lock: drops every queued notice (their references are released after
  // the caller unlocks, through `released`).
  void DropQueuesLocked(std::vector<CBindingNode*>& released);
  void WaitForBacklog();
  NodeView ViewOf(CBindingNode* node, bool labelOnly = false);
  void ClearModelLocked(std::vector<CBindingNode*>& released);
  // After a node was filed under parent (lock held): parent follows when the node differs.
  void FollowArrivedCheck(CBindingNode* parent, CFileNode* node, int arrived);
  // Caller holds the lock. A node filed, or a folder made, under the shown folder gets its row.
  void ListFiledNode(CFileNode* node, CBindingNode* parent);
  void ListMadeFolder(CBindingNode* folder, CBindingNode* parent);
  void SearchRoot(CFileNode* root, class CFileSearchFilter& filter);

  NodeManagerMutex lock_;
  CFileTypeNode* typeRoot_ = nullptr;
  CFileTimeNode* dateRoot_ = nullptr;
  CSystemRootNode* pathRoot_ = nullptr;
  std::atomic<CBindingNode*> shownFolder_{nullptr};
  std::atomic<int> partitionFolders_{0};
  CFileNode* filingNode_ = nullptr;  // guarded by lock_, with the root found for it
  CFileNode* filingRoot_ = nullptr;
  std::vector<CBindingNode*> typedScratch_;  // guarded by lock_: AddNode's type folders
  CFileSelFilterManager filter_;
  std::atomic<ITreeSink*> trees_[3] = {};
  std::atomic<ITreeSink*> activeTree_{nullptr};
  std::atomic<IFileSelCtrlSink*> sink_{nullptr};

  std::unique_ptr<CFileListData> folderList_;
  std::unique_ptr<CFileListData> searchList_;
  std::atomic<bool> searchListActive_{false};
  std::mutex listerMutex_;
  FolderLister lister_;
  RemovalHook removalHook_;

  std::vector<Queued> queues_[3];
  std::atomic<size_t> pendingCount_{0};
  std::atomic<bool> drainPosted_{false};
  std::atomic<uint64_t> generation_{1};
  std::atomic<uint64_t> backlogWaits_{0};
  std::atomic<bool> closing_{false};
  std::mutex backlogMutex_;
  std::condition_variable backlogDrained_;
  // Posted drains hold this weakly, so a drain that runs after the manager died does nothing.
  std::shared_ptr<CFileVirtualNodeManager*> self_;

  std::string resourceDir_;
  bool fixedNow_ = false;
  LocalTime now_{};
  UiCtrl::IGuiDispatcher* dispatcher_ = nullptr;
  CFileSelIconManager* icons_ = nullptr;
  std::atomic<IconRecord*> folderIcon_{nullptr};
  std::atomic<IconRecord*> driveIcon_{nullptr};
};

}  // namespace FileSelCtrl
