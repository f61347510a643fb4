#pragma once
// The rows of the browser's right pane: the folder model lists the shown folder, the search
// model the results of a name search. Rows are built Qt-free; a view (IFileListView) reads
// them by index and is told of changes by calls that only post or mark.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "filesel/model/BindingNode.h"
#include "filesel/model/ListWorkers.h"
#include "filesel/model/LockRank.h"

class CFileNode;
class IStorageDevice;

namespace FileSelCtrl {

class CFileVirtualNodeManager;
class CFileSelIconManager;
struct IconRecord;

// The view calls of a list model. Implementations post to the GUI thread (or act directly when
// already there) and never wait for it: they are called with the list lock held.
class IFileListView {
 public:
  virtual ~IFileListView() = default;
  virtual void SetItemCount(int count) = 0;
  // WM_FILESEL_LIST_SETCOUNT: rows were appended during a scan.
  virtual void PostSetCount(int oldCount, int newCount) = 0;
  virtual void ClearRows() = 0;
  virtual void EnableCheck(bool enable) = 0;
  virtual void Invalidate(bool erase) = 0;
  virtual void SetSelectAllMark(int state) = 0;
  virtual void EnableSelectAll(bool enable) = 0;
  virtual void RedrawItem(int row) = 0;
  virtual void RedrawRows(int count) = 0;
  virtual void ClearSortMark() = 0;
  virtual void SelectRow(int row) = 0;
  virtual void ClearPreview() = 0;
  // A listing's counts and its end. A view drops them when generation is no longer the list's
  // (a newer listing or a clear came in between); the end's handler calls OnListFilled.
  virtual void PostListCount(uint64_t generation, int count) {
    (void)generation;
    SetItemCount(count);
  }
  virtual void PostListFilled(uint64_t generation) { (void)generation; }
};

// The host's side of the browser (the scan page).
class IFileSelCtrlSink {
 public:
  virtual ~IFileSelCtrlSink() = default;
  virtual void OnCheckStateChanged(bool anyChecked) = 0;
  virtual void OnSearchClosed() = 0;
  virtual void GetScanDevice(IStorageDevice** out) = 0;
  virtual void RecoverFile(CFileNode* node) = 0;
};

// A search lists a row per hit: the fields are ordered so that none leaves padding (Quality
// fills the reference count's tail, the small ones share the last word), 120 bytes a row.
class FileList_Item : public XUnknown {
 public:
  int Quality = 2;
  std::string Name;
  uint64_t Date = 0;  // FILETIME of the last modification
  IconRecord* TypeRecord = nullptr;
  int64_t Size = 0;
  CBindingNode* FolderNode = nullptr;
  CFileNode* FileNode = nullptr;
  std::string Folder;  // a search hit's folder below its file system ("/Docs/2024"); "" elsewhere
  // Thumbnail, ThumbnailOrderPos and the two flags after Row are guarded by the list lock.
  std::shared_ptr<const ThumbnailPicture> Thumbnail;
  std::list<FileList_Item*>::iterator ThumbnailOrderPos;
  std::atomic<int> Row{-1};  // where a view last drew it; -1 unknown
  bool DateValid = false;
  bool ThumbnailEvicted = false;  // lost to the budget; made again when drawn
  bool InThumbnailOrder = false;
  uint8_t State = 0;  // FileState as of the last sort by state (list lock)
};

// Names of 260 bytes and more are cut to 256 bytes (on a character boundary) plus "~1".
std::string ListedName(const std::string& name);

enum ListSortColumn : int {
  SORT_NAME = 0,
  SORT_DATE = 1,
  SORT_TYPE = 2,
  SORT_SIZE = 3,
  SORT_QUALITY = 4,
  SORT_FOLDER = 5,
  SORT_STATE = 6,  // FileState, whole files first; read afresh at each sort (a check may find more)
};

// The folders from below the file-system root down to the file's own, joined by "/" and led by
// one: "/Docs/2024"; "/" for a file at the root. With icons, folders the program made are named
// as the tree shows them.
std::string FolderPathOf(CFileNode* node, CFileSelIconManager* icons = nullptr);

class CFileListData {
 public:
  CFileListData(CFileVirtualNodeManager* manager, bool search);
  virtual ~CFileListData();
  CFileListData(const CFileListData&) = delete;
  CFileListData& operator=(const CFileListData&) = delete;

  void SetView(IFileListView* view);
  IFileListView* GetView() const { return view_.load(); }
  // One reference for the caller, or null past the end.
  FileList_Item* GetItem(int index);
  int GetCount();
  int GetItemCheckState(FileList_Item* row);
  int GetListCheckState();
  bool IsUniform();
  int GetWeight() const { return weight_.load(); }
  void SetItemChecked(bool check, int row);
  void CheckAll(bool check);
  void OnNodeCheckChanged(CBindingNode* node, int newState);
  void ShowFolder(CBindingNode* node);
  // Whether rows were appended as a scan found them since the last listing: the tree orders
  // them otherwise.
  bool AppendedSinceListing() const { return appendedSinceListing_.load(); }
  void AppendFile(CFileNode* node);
  void AppendFolder(CBindingNode* node);
  void BeginUpdate(bool begin);
  void ShowSearchResults();
  void RefreshFolderLabels();
  // After a change of language: every folder row's name and every search hit's folder, as the
  // tree names them now.
  void ReloadTexts();
  void Sort(bool ascending, int column);
  void Clear();
  bool IsSearchModel() const { return search_; }
  CFileVirtualNodeManager* Manager() const { return manager_; }

  // ---- Workers ----
  CFileListDataCache& Thumbnails() { return thumbs_; }
  CFileListDataUICache& Folders() { return folders_; }
  // Raised by every new listing and every clear; a view drops reports of older ones.
  uint64_t ListGeneration() const { return generation_.load(); }
  // The GUI's handler of a listing's end: the view calls, unless a newer listing came in.
  void OnListFilled(uint64_t generation);
  void SetPaused(bool pause);
  void HoldThumbnail(bool hold);
  // The thumbnail of a row (null when it has none yet).
  std::shared_ptr<const ThumbnailPicture> GetThumbnail(FileList_Item* row);
  // Stores a row's thumbnail when the row is still listed, within the budget; false otherwise.
  bool SetThumbnail(FileList_Item* row, std::shared_ptr<const ThumbnailPicture> picture);
  // A view drew the row: its thumbnail is used now, or, lost to the budget, wanted again.
  void TouchThumbnail(FileList_Item* row);
  // The rows a view shows: their thumbnails are made first.
  void SetVisibleRows(int first, int last);
  void SetThumbnailBudget(size_t bytes);
  size_t ThumbnailBytes();
  // The listing's part under NodeManagerLock: rows in the listing's order, stopping as soon as
  // cancelled is set. The first count goes to onFirstCount before any row is built.
  void FillFolderLocked(CBindingNode* node, const std::atomic<bool>* cancelled,
                        const std::function<void(int)>& onFirstCount);
  void ResetWeight() { weight_.store(0); }
  // Hands the mark to the view and remembers it.
  void PostMark(IFileListView* v, int state);
  // After a row was appended: the view learns the list's mark when it changed (a list filled
  // while empty stayed "clear" while every appended row was checked).
  void PostMarkIfChanged(IFileListView* v);

  // Used by the folder listing (under NodeManagerLock):
  void AddFileItem(CFileNode* node);
  // The files' rows in the given order, appended under one lock (folders and nulls skipped).
  void AddFileItems(CFileNode* const* nodes, size_t count);
  void AddFolderItem(CBindingNode* node);
  void ClearItems();
  void SetItemCheckState(FileList_Item* row, int state);
  // Lists a folder now, on the calling thread: child folders that are shown, the node's own
  // files, the accepted files of its bound engine node and of its registered roots. The caller
  // holds NodeManagerLock.
  void ListFolderLocked(CBindingNode* node);

 private:
  FileList_Item* MakeFileRow(CFileNode* node);
  // A search hit's folder as the path tree names it; NodeManagerLock held.
  std::string SearchFolderOf(CFileNode* node);
  // Asks the host for the scan device when the thumbnail worker has none yet.
  void AskScanDevice();
  // Caller holds the list lock.
  void AppendRowLocked(FileList_Item* row);

  ListModelMutex mutex_;
  CFileVirtualNodeManager* manager_;
  bool search_;
  std::vector<FileList_Item*> rows_;
  std::unordered_map<CFileNode*, FileList_Item*> fileMap_;
  std::unordered_map<CBindingNode*, FileList_Item*> folderMap_;
  int sortColumn_ = SORT_NAME;
  std::atomic<int> weight_{0};
  // The select-all mark last handed to the view: rows appended during a scan post it only when
  // it changes.
  std::atomic<int> postedMark_{0};
  std::atomic<IFileListView*> view_{nullptr};
  std::atomic<uint64_t> generation_{0};
  // Rows came one by one while the scan ran (in the order they were found) since the folder was
  // last listed (in the tree's order).
  std::atomic<bool> appendedSinceListing_{false};
  std::list<FileList_Item*> thumbnailOrder_;  // most recently drawn first
  size_t thumbnailBytes_ = 0;
  size_t thumbnailBudget_ = kThumbnailBudget;
  // Last: they stop before the rows go.
  CFileListDataCache thumbs_{this};
  CFileListDataUICache folders_{this};
};

}  // namespace FileSelCtrl
