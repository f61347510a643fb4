/*
 * Keeps the rows of the browser's file list, for one folder or for search hits, and tells the
 * attached view when to redraw. Rows are built from nodes, appended under the list's mutex and
 * handed to the thumbnail worker if they are files. A running check weight gives the select-all
 * mark without walking the rows, and a generation number turns away listings overtaken by a newer
 * one. Where the manager's lock and the list's are held together, the manager's is taken first.
 */
#include "filesel/model/FileListData.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "filesel/model/DisplayNames.h"
#include "filesel/model/FileState.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Language.h"
#include "platform/Text.h"

namespace FileSelCtrl {

namespace {
using ListLock = std::lock_guard<ListModelMutex>;
// A walk up a found tree never longer than the deepest tree a scan builds.
constexpr size_t kMaxFolderDepth = 4096;
}

// Names under 260 bytes stay whole. A 300-byte name is cut by TruncateUtf8 with a limit of 256 and
// gets "~1", so long names that differ only near the end can read alike in the list.
std::string ListedName(const std::string& name) {
  if (name.size() < 260) return name;
  return std::string(TruncateUtf8(name, 256)) + "~1";
}

CFileListData::CFileListData(CFileVirtualNodeManager* manager, bool search) : manager_(manager), search_(search) {}

// The folder worker is stopped and waited for first, since it may still be adding rows; the
// thumbnail worker ends before Clear releases the rows. Clear still calls the view if one is set,
// so a view that goes away earlier must be detached with SetView(nullptr).
CFileListData::~CFileListData() {
  folders_.CancelCurrent();
  folders_.WaitIdle();
  thumbs_.Shutdown();
  Clear();
}

void CFileListData::SetView(IFileListView* view) {
  view_.store(view);
  if (view) view->SetItemCount(GetCount());
}

// The reference is added while the list is locked, so a clear on another thread cannot drop the
// row first. The caller must Release it; an index out of range gives null and nothing to release.
FileList_Item* CFileListData::GetItem(int index) {
  ListLock lock(mutex_);
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return nullptr;
  FileList_Item* row = rows_[static_cast<size_t>(index)];
  row->AddRef();
  return row;
}

int CFileListData::GetCount() {
  ListLock lock(mutex_);
  return static_cast<int>(rows_.size());
}

// A file node keeps its state one lower than the list's constants, hence the + 1 here and the - 1
// in SetItemCheckState. A folder node already uses the list's scale. The state is read from the
// node each time, so the row holds no copy to refresh.
int CFileListData::GetItemCheckState(FileList_Item* row) {
  if (!row) return FILE_CHECK_UNCHECKED;
  if (row->FileNode) return row->FileNode->GetCheckState() + 1;
  if (row->FolderNode) return row->FolderNode->GetCheckState();
  return FILE_CHECK_UNCHECKED;
}

// The weight sums each row's state less one, which is 0 for an unchecked row and 2 for a checked
// one. With three rows, 0 is unchecked, 6 is checked and anything between is partly. Zero is
// tested first, so an empty list reads as unchecked although 0 also equals 2 * 0.
int CFileListData::GetListCheckState() {
  const int w = weight_.load();
  const int n = GetCount();
  if (w == 0) return FILE_CHECK_UNCHECKED;
  return w == 2 * n ? FILE_CHECK_CHECKED : FILE_CHECK_PARTLY;
}

bool CFileListData::IsUniform() {
  const int w = weight_.load();
  return w == 0 || w == 2 * GetCount();
}

// Builds a row that is not yet in the list; AppendRowLocked hands it over. For a search it takes
// the manager's lock, so the callers make their rows before they lock the list.
FileList_Item* CFileListData::MakeFileRow(CFileNode* node) {
  auto* row = new FileList_Item;
  row->FileNode = node;
  if (IFileProperties* p = node->GetProperties()) {
    const char* name = p->GetName();
    row->Name = ListedName(name ? name : "");
    uint64_t t = 0;
    p->GetModificationTime(&t);
    row->Date = t;
    row->DateValid = t != 0;
    row->Size = p->GetFileSize();
  }
  row->TypeRecord = manager_->GetIconManager().GetFileIcon(row->Name);
  // A search lists hits from every folder and every partition: each says where it is, as the
  // path tree shows it (a partition's own folder first when the tree gives it one).
  if (search_) {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    row->Folder = SearchFolderOf(node);
  }
  return row;
}

// Both callers hold the manager's lock, as the walk reads the tree and the path root. A file in
// "/Docs" of a partition shown as "Lost partition-2 (NTFS)" gives "Lost partition-2 (NTFS)/Docs";
// one directly in the root gives the partition's text without a trailing slash.
std::string CFileListData::SearchFolderOf(CFileNode* node) {
  std::string folder = FolderPathOf(node, &manager_->GetIconManager());
  CSystemRootNode* pathRoot = manager_->GetPathRoot();
  CFileNode* top = node;
  for (size_t depth = 0; top && top->GetParent() && depth < kMaxFolderDepth; ++depth) top = top->GetParent();
  if (CBindingNode* partition = pathRoot && top ? pathRoot->FindMappedChild(top) : nullptr)
    folder = partition->GetText() + (folder == "/" ? std::string() : folder);
  return folder;
}

// Names are gathered from the innermost folder outwards and joined in reverse: for root > A > B >
// file they are B, A and the path is "/A/B". The root's own name is left out, so a file directly
// below it, or a null node, gives "/". Without icons the folders keep the names their nodes carry.
std::string FolderPathOf(CFileNode* node, CFileSelIconManager* icons) {
  std::vector<std::string> names;
  // Below the root only.
  for (CFileNode* n = node ? node->GetParent() : nullptr; n && n->GetParent() && names.size() < kMaxFolderDepth;
       n = n->GetParent()) {
    IFileProperties* p = n->GetProperties();
    std::string shown = icons ? MadeUpFolderText(n, *icons) : std::string();
    if (shown.empty() && p && p->GetName()) shown = p->GetName();
    names.push_back(std::move(shown));
  }
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
  return path.empty() ? "/" : path;
}

void CFileListData::PostMark(IFileListView* v, int state) {
  postedMark_.store(state);
  v->SetSelectAllMark(state);
}

// The exchange lets an append post only when the mark differs from the last one posted. An
// unchecked file added to an unchecked list costs the view nothing, which matters when a scan
// appends thousands of rows.
void CFileListData::PostMarkIfChanged(IFileListView* v) {
  if (!v) return;
  const int state = GetListCheckState();
  if (postedMark_.exchange(state) == state) return;
  v->EnableSelectAll(true);
  v->SetSelectAllMark(state);
}

// Needs the list's mutex held. The list takes over the reference the row was made with, and
// ClearItems gives it back. The maps lead from a node to its row for check changes, duplicates and
// finished thumbnails.
void CFileListData::AppendRowLocked(FileList_Item* row) {
  rows_.push_back(row);
  if (row->FileNode) fileMap_[row->FileNode] = row;
  if (row->FolderNode) folderMap_[row->FolderNode] = row;
}

void CFileListData::AddFileItem(CFileNode* node) { AddFileItems(&node, 1); }

// Skips null and folder nodes but does not look for nodes already listed, as AppendFile does. The
// view is not told either: whoever fills the list sets the count afterwards, as OnListFilled and
// ShowSearchResults do.
void CFileListData::AddFileItems(CFileNode* const* nodes, size_t count) {
  // The rows are made before the list is locked and appended under one lock: a search lists
  // its hits in batches, and the view may read the list meanwhile.
  std::vector<FileList_Item*> made;
  made.reserve(count);
  int weight = 0;
  for (size_t i = 0; i < count; ++i) {
    CFileNode* node = nodes[i];
    if (!node || IsFolderNode(node)) continue;
    FileList_Item* row = MakeFileRow(node);
    weight += GetItemCheckState(row) - 1;
    // Held until the thumbnail worker has it: a clear may drop the list's own reference.
    row->AddRef();
    made.push_back(row);
  }
  if (made.empty()) return;
  weight_.fetch_add(weight);
  AskScanDevice();
  {
    ListLock lock(mutex_);
    for (FileList_Item* row : made) AppendRowLocked(row);
  }
  for (FileList_Item* row : made) {
    thumbs_.Enqueue(row);
    row->Release();
  }
}

// Asked before files are queued, so that the thumbnail worker has a device to read from. Once it
// has one, the sink is not asked again.
void CFileListData::AskScanDevice() {
  if (thumbs_.GetDevice()) return;
  if (IFileSelCtrlSink* sink = manager_->GetFileSelCtrlSink()) {
    IStorageDevice* device = nullptr;
    sink->GetScanDevice(&device);
    thumbs_.SetDevice(device);
  }
}

namespace {

// A folder's row dates it as the file system does (NTFS and FAT folders keep their times); a
// folder the program made has none of its own and takes the newest of what it holds directly.
void DateFolderRow(FileList_Item* row, CBindingNode* node) {
  constexpr int kMostChildrenLooked = 10000;
  CFileNode* bound = node->GetFileNode();
  if (!bound) return;
  uint64_t t = 0;
  if (IFileProperties* p = bound->GetProperties()) p->GetModificationTime(&t);
  if (t == 0 && bound->GetProperties() &&
      (bound->GetProperties()->GetStatusFlags() & (FILE_STATUS_LOST_FOLDER | FILE_STATUS_RAW_GROUP))) {
    // Only the first 10000 children are looked at, which bounds the time a huge folder takes.
    // Children dated 5, 0 and 9 give 9; if none has a date, t stays 0 and the row is marked as
    // undated.
    int looked = 0;
    for (CFileNode* c = bound->GetFirstChild(); c && looked < kMostChildrenLooked; c = c->GetNextSibling(), ++looked) {
      uint64_t child = 0;
      if (IFileProperties* p = c->GetProperties()) p->GetModificationTime(&child);
      t = std::max(t, child);
    }
  }
  row->Date = t;
  row->DateValid = t != 0;
}

}  // namespace

void CFileListData::AddFolderItem(CBindingNode* node) {
  if (!node) return;
  auto* row = new FileList_Item;
  row->FolderNode = node;
  row->Name = node->GetText();
  row->TypeRecord = node->GetIconRecord();
  DateFolderRow(row, node);
  weight_.fetch_add(node->GetCheckState() - 1);
  ListLock lock(mutex_);
  AppendRowLocked(row);
}

// Adds one file to a list already on show, as opposed to AddFileItems, which fills a list before
// the view hears of it.
void CFileListData::AppendFile(CFileNode* node) {
  if (!node || IsFolderNode(node)) return;
  {
    // The engine links a node before it files it: a listing made in between has its row
    // already. (Filing and listing both hold the manager's lock, so nothing comes between.)
    ListLock lock(mutex_);
    if (fileMap_.count(node)) return;
  }
  FileList_Item* row = MakeFileRow(node);
  weight_.fetch_add(GetItemCheckState(row) - 1);
  AskScanDevice();
  row->AddRef();
  {
    ListLock lock(mutex_);
    const int before = static_cast<int>(rows_.size());
    AppendRowLocked(row);
    appendedSinceListing_.store(true);
    // Posted while the list is still locked, so the counts reach the view in the order of the
    // rows: one append reports 5 to 6, the next 6 to 7.
    if (IFileListView* v = view_.load()) v->PostSetCount(before, before + 1);
  }
  PostMarkIfChanged(view_.load());
  thumbs_.Enqueue(row);
  row->Release();
}

void CFileListData::AppendFolder(CBindingNode* node) {
  if (!node) return;
  auto* row = new FileList_Item;
  row->FolderNode = node;
  row->Name = node->GetText();
  row->TypeRecord = node->GetIconRecord();
  DateFolderRow(row, node);
  weight_.fetch_add(node->GetCheckState() - 1);
  {
    ListLock lock(mutex_);
    const int before = static_cast<int>(rows_.size());
    AppendRowLocked(row);
    appendedSinceListing_.store(true);
    if (IFileListView* v = view_.load()) v->PostSetCount(before, before + 1);
  }
  PostMarkIfChanged(view_.load());
}

// The rows are swapped out under the lock and released after it. Someone else may still hold a
// row, so its place in the thumbnail order is cleared too; otherwise TouchThumbnail would later
// use an iterator into an emptied list. The weight is left to the callers.
void CFileListData::ClearItems() {
  std::vector<FileList_Item*> rows;
  {
    ListLock lock(mutex_);
    rows.swap(rows_);
    fileMap_.clear();
    folderMap_.clear();
    for (FileList_Item* r : thumbnailOrder_) {
      r->InThumbnailOrder = false;
      r->Thumbnail.reset();
    }
    thumbnailOrder_.clear();
    thumbnailBytes_ = 0;
  }
  for (FileList_Item* r : rows) r->Release();
}

void CFileListData::Clear() {
  // Raised before anything is emptied, so a listing that ends from now on fails the check in
  // OnListFilled and does not announce its rows.
  generation_.fetch_add(1);
  folders_.CancelCurrent();
  thumbs_.ClearQueue();
  ClearItems();
  weight_.store(0);
  if (IFileListView* v = view_.load()) v->SetItemCount(0);
}

// Changes the node only. The caller must correct the weight, and row must not be null.
void CFileListData::SetItemCheckState(FileList_Item* row, int state) {
  if (row->FileNode) {
    row->FileNode->SetCheckState(static_cast<uint8_t>(state - 1));
  } else if (row->FolderNode) {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    row->FolderNode->SetCheck(state, false, true);
  }
}

void CFileListData::SetItemChecked(bool check, int index) {
  FileList_Item* row = GetItem(index);
  if (!row) return;
  // Read before the weight moves, to be compared with the state afterwards. The mark can change
  // only on entering or leaving a uniform list: with three files, going from weight 2 to 4 stays
  // partly and posts nothing, while 4 to 6 posts the checked mark.
  const bool wasUniform = IsUniform();
  const int oldState = GetItemCheckState(row);
  const int newState = check ? FILE_CHECK_CHECKED : FILE_CHECK_UNCHECKED;
  if (oldState == newState) {
    row->Release();
    return;
  }
  weight_.fetch_add(newState - oldState);
  SetItemCheckState(row, newState);
  row->Release();
  manager_->MarkTreesStale(manager_->SearchListActive());
  const bool nowUniform = IsUniform();
  if ((wasUniform || nowUniform)) {
    if (IFileListView* v = view_.load()) {
      PostMark(v, GetListCheckState());
      if (!manager_->SearchListActive()) manager_->UpdateShownFolderCheck();
    }
  }
  manager_->ReportCheckState(weight_.load() == 0, true);
}

// In a folder list, one SetCheck on the shown folder's node does the work, and rows read their
// state from the nodes. Search hits have no common folder, so each row is set by itself, from a
// referenced copy, because SetItemCheckState may take the manager's lock and the list's must not
// be held then.
void CFileListData::CheckAll(bool check) {
  CBindingNode* shown = manager_->GetShownFolder();
  if (!shown && !search_) return;
  manager_->MarkTreesStale(manager_->SearchListActive());
  const int state = check ? FILE_CHECK_CHECKED : FILE_CHECK_UNCHECKED;
  std::vector<FileList_Item*> rows;
  if (!search_) {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    shown->SetCheck(state, false, true);
  } else {
    {
      ListLock lock(mutex_);
      rows = rows_;
      for (FileList_Item* r : rows) r->AddRef();
    }
    for (FileList_Item* r : rows) {
      SetItemCheckState(r, state);
      r->Release();
    }
  }
  const int count = GetCount();
  // Set outright rather than adjusted row by row: five checked rows weigh 10. Checking an empty
  // list leaves 0 and is reported below as nothing checked.
  weight_.store(check ? 2 * count : 0);
  manager_->ReportCheckState(!check || count == 0, check && count > 0);
  if (IFileListView* v = view_.load()) PostMark(v, state);
  if (!search_) manager_->UpdateShownFolderCheck();
  if (IFileListView* v = view_.load()) v->RedrawRows(count);
}

// Must be called before the node takes its new state: the weight moves by newState less the state
// the node still has, which would be zero afterwards.
void CFileListData::OnNodeCheckChanged(CBindingNode* node, int newState) {
  IFileListView* v = view_.load();
  if (!v) return;
  FileList_Item* row = nullptr;
  {
    ListLock lock(mutex_);
    auto it = folderMap_.find(node);
    if (it == folderMap_.end() || it->second->Row.load() == -1) return;
    row = it->second;
    row->AddRef();
  }
  const bool wasUniform = IsUniform();
  weight_.fetch_add(newState - node->GetCheckState());
  v->RedrawItem(row->Row.load());
  row->Release();
  if (wasUniform || IsUniform()) PostMark(v, GetListCheckState());
}

// Takes a new generation and empties the view, but leaves the old rows in place; ListFolderLocked,
// for one, clears them itself. If the manager does not list the folder, the worker gets it
// together with the generation, by which OnListFilled recognises a late result.
void CFileListData::ShowFolder(CBindingNode* node) {
  const uint64_t generation = generation_.fetch_add(1) + 1;
  appendedSinceListing_.store(false);
  weight_.store(0);
  IFileListView* v = view_.load();
  if (v) {
    v->SetItemCount(0);
    PostMark(v, FILE_CHECK_UNCHECKED);
  }
  if (manager_->ListFolder(*this, node)) return;
  // Without a view nobody would see the rows.
  if (v) folders_.ShowFolder(node, generation);
}

// Appends to whatever the list holds, folders first, then files, so the caller clears it
// beforehand. A null cancelled means the fill runs to its end; a cancelled one leaves the rows
// added so far.
void CFileListData::FillFolderLocked(CBindingNode* node, const std::atomic<bool>* cancelled,
                                     const std::function<void(int)>& onFirstCount) {
  auto stop = [cancelled] { return cancelled && cancelled->load(); };
  if (!node || stop()) return;
  const auto* children = node->GetChildren();
  if (onFirstCount) {
    int first = 0;
    if (children)
      for (CBindingNode* c : *children)
        if (c->IsAnnounced()) ++first;
    // The first count is an early figure, taken before any row exists: three announced folders and
    // 40 entries give 43. The final count comes from the rows.
    if (node->IsFolder()) first += node->GetEntryCount();
    onFirstCount(first);
  }
  if (children) {
    // The folders in the tree's order, which the list shows without a sort mark: those the
    // tree keeps on top newest first, then the others as they came.
    std::vector<CBindingNode*> onTop;
    for (CBindingNode* c : *children)
      if (c->IsAnnounced() && c->GetNodeKind() == INSERT_FIRST) onTop.push_back(c);
    // Walked backwards to put the latest first. Children A, T1, B, T2, with T1 and T2 kept on top,
    // are listed as T2, T1, A, B.
    for (auto it = onTop.rbegin(); it != onTop.rend(); ++it) {
      if (stop()) return;
      AddFolderItem(*it);
    }
    for (CBindingNode* c : *children) {
      if (stop()) return;
      if (c->IsAnnounced() && c->GetNodeKind() != INSERT_FIRST) AddFolderItem(c);
    }
  }
  std::vector<CFileNode*> own;
  // These nodes are listed without asking IsAccepted, unlike the children of the bound node and of
  // the roots below. Folder nodes among any of them are dropped by AddFileItem.
  node->CollectFileNodes(own);
  for (CFileNode* f : own) {
    if (stop()) return;
    AddFileItem(f);
  }
  if (CFileNode* bound = node->GetFileNode())
    for (CFileNode* c = bound->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (stop()) return;
      if (manager_->IsAccepted(c)) AddFileItem(c);
    }
  if (const auto* roots = node->GetRootList())
    for (CFileNode* r : *roots)
      for (CFileNode* c = r->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (stop()) return;
        if (manager_->IsAccepted(c)) AddFileItem(c);
      }
}

void CFileListData::OnListFilled(uint64_t generation) {
  // If folder 7's fill ends after ShowFolder has moved on to generation 8, its result is ignored
  // here and the view keeps waiting for 8.
  if (generation != generation_.load()) return;
  IFileListView* v = view_.load();
  if (!v) return;
  const int count = GetCount();
  v->SetItemCount(count);
  v->ClearSortMark();
  v->EnableSelectAll(count > 0);
  if (count == 0) PostMark(v, FILE_CHECK_UNCHECKED);
  v->Invalidate(count == 0);
  PostMark(v, GetListCheckState());
}

void CFileListData::SetPaused(bool pause) {
  thumbs_.SetPaused(pause);
  if (!pause)
    if (IFileListView* v = view_.load()) v->EnableSelectAll(GetCount() > 0);
}

void CFileListData::HoldThumbnail(bool hold) { thumbs_.Hold(hold); }

// Returns a shared pointer, so a picture being drawn stays alive even if the budget takes it from
// the row meanwhile.
std::shared_ptr<const ThumbnailPicture> CFileListData::GetThumbnail(FileList_Item* row) {
  ListLock lock(mutex_);
  return row ? row->Thumbnail : nullptr;
}

bool CFileListData::SetThumbnail(FileList_Item* row, std::shared_ptr<const ThumbnailPicture> picture) {
  if (!row || !row->FileNode || !picture) return false;
  int drawnAt = -1;
  {
    ListLock lock(mutex_);
    auto it = fileMap_.find(row->FileNode);
    // The worker may finish after the list was cleared or the node was listed again under a new
    // row. Only the row now mapped to the node takes the picture, so rows outside the list never
    // count against the budget.
    if (it == fileMap_.end() || it->second != row) return false;
    if (row->Thumbnail) thumbnailBytes_ -= row->Thumbnail->Bytes();
    if (row->InThumbnailOrder) thumbnailOrder_.erase(row->ThumbnailOrderPos);
    row->Thumbnail = std::move(picture);
    row->ThumbnailEvicted = false;
    thumbnailBytes_ += row->Thumbnail->Bytes();
    // The front is the most recently used. With a budget of 100, 60 bytes held and a new picture
    // of 50, the total is 110, so rows are dropped from the back until it fits or only this row is
    // left.
    thumbnailOrder_.push_front(row);
    row->ThumbnailOrderPos = thumbnailOrder_.begin();
    row->InThumbnailOrder = true;
    // The least recently drawn give theirs up; the new one stays even when alone above it.
    while (thumbnailBytes_ > thumbnailBudget_ && thumbnailOrder_.back() != row) {
      FileList_Item* old = thumbnailOrder_.back();
      thumbnailOrder_.pop_back();
      old->InThumbnailOrder = false;
      thumbnailBytes_ -= old->Thumbnail->Bytes();
      old->Thumbnail.reset();
      old->ThumbnailEvicted = true;
    }
    drawnAt = row->Row.load();
  }
  if (drawnAt != -1)
    if (IFileListView* v = view_.load()) v->RedrawItem(drawnAt);
  return true;
}

void CFileListData::TouchThumbnail(FileList_Item* row) {
  if (!row) return;
  bool again = false;
  {
    ListLock lock(mutex_);
    if (row->InThumbnailOrder) {
      // Splicing moves the list node without invalidating its iterator, so ThumbnailOrderPos needs
      // no update.
      thumbnailOrder_.splice(thumbnailOrder_.begin(), thumbnailOrder_, row->ThumbnailOrderPos);
    } else if (row->ThumbnailEvicted) {
      // Cleared under the lock, so repeated draws of an evicted row queue it once, not each time.
      // It is set again only when a later picture is evicted.
      row->ThumbnailEvicted = false;
      again = true;
    }
  }
  if (again) {
    thumbs_.Enqueue(row);
    thumbs_.PutFirst({row});
    thumbs_.Kick();
  }
}

// Both ends are inclusive and clamped: -2 to 5 in a list of four rows takes rows 0 to 3. The
// references keep those rows alive while the worker is called without the lock.
void CFileListData::SetVisibleRows(int first, int last) {
  std::vector<FileList_Item*> rows;
  {
    ListLock lock(mutex_);
    const int n = static_cast<int>(rows_.size());
    for (int i = std::max(first, 0); i <= last && i < n; ++i) rows.push_back(rows_[static_cast<size_t>(i)]);
    for (FileList_Item* r : rows) r->AddRef();
  }
  thumbs_.PutFirst(rows);
  for (FileList_Item* r : rows) r->Release();
}

// Evicts nothing by itself; a smaller budget takes effect at the next SetThumbnail.
void CFileListData::SetThumbnailBudget(size_t bytes) {
  ListLock lock(mutex_);
  thumbnailBudget_ = bytes;
}

size_t CFileListData::ThumbnailBytes() {
  ListLock lock(mutex_);
  return thumbnailBytes_;
}

// Fills the list in one go on the calling thread. It uses ClearItems rather than Clear, which
// would also raise the generation and empty the thumbnail queue.
void CFileListData::ListFolderLocked(CBindingNode* node) {
  ClearItems();
  weight_.store(0);
  FillFolderLocked(node, nullptr, {});
  if (IFileListView* v = view_.load()) {
    const int count = GetCount();
    v->SetItemCount(count);
    v->ClearSortMark();
    v->EnableSelectAll(count > 0);
    PostMark(v, GetListCheckState());
  }
}

void CFileListData::BeginUpdate(bool begin) {
  IFileListView* v = view_.load();
  if (!v) return;
  if (begin) {
    v->ClearRows();
    v->EnableCheck(true);
    v->Invalidate(true);
  } else {
    PostMark(v, GetListCheckState());
    v->Invalidate(GetCount() == 0);
  }
}

void CFileListData::ShowSearchResults() {
  IFileListView* v = view_.load();
  const int count = GetCount();
  if (!v) return;
  v->SetItemCount(count);
  v->ClearSortMark();
  // Counted afresh from the nodes in place of the running sum, and stored before the mark is
  // posted. A row that is not unchecked counts as 2, so two checked hits of three weigh 4 and show
  // partly.
  int weight = 0;
  {
    ListLock lock(mutex_);
    for (FileList_Item* r : rows_)
      if (GetItemCheckState(r) != FILE_CHECK_UNCHECKED) weight += 2;
  }
  weight_.store(weight);
  if (count > 0)
    v->SelectRow(0);
  else
    v->ClearPreview();
  PostMark(v, GetListCheckState());
  v->Invalidate(false);
}

// Folder rows get a new Name and search hits a new Folder; files in a plain folder list have no
// text that depends on the language. The texts are made under the manager's lock alone, and the
// list is locked only to move them in.
void CFileListData::ReloadTexts() {
  std::vector<FileList_Item*> rows;
  {
    ListLock lock(mutex_);
    for (FileList_Item* r : rows_)
      if (r->FolderNode || (search_ && r->FileNode)) {
        r->AddRef();
        rows.push_back(r);
      }
  }
  if (rows.empty()) return;
  {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (FileList_Item* r : rows) texts.push_back(r->FolderNode ? r->FolderNode->GetText() : SearchFolderOf(r->FileNode));
    ListLock listLock(mutex_);
    for (size_t i = 0; i < rows.size(); ++i) (rows[i]->FolderNode ? rows[i]->Name : rows[i]->Folder) = std::move(texts[i]);
  }
  for (FileList_Item* r : rows) r->Release();
  if (IFileListView* v = view_.load()) v->Invalidate(false);
}

void CFileListData::RefreshFolderLabels() {
  std::vector<FileList_Item*> rows;
  {
    ListLock lock(mutex_);
    for (FileList_Item* r : rows_)
      if (r->FolderNode && r->Row.load() != -1) {
        r->AddRef();
        rows.push_back(r);
      }
  }
  {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    ListLock listLock(mutex_);
    for (FileList_Item* r : rows) r->Name = r->FolderNode->GetText();
  }
  // Redrawn only after both locks are released; the references taken above keep the rows valid
  // until then.
  IFileListView* v = view_.load();
  for (FileList_Item* r : rows) {
    if (v) v->RedrawItem(r->Row.load());
    r->Release();
  }
}

namespace {

// A total order for every column: rows with a type record sort by the column's key, then by
// name; rows without one by name and before them. Descending is the exact mirror.
struct RowOrder {
  int column;
  int language;  // the type names' language, fixed for one sort
  static int Group(const FileList_Item* r) { return r->TypeRecord ? 1 : 0; }
  bool operator()(const FileList_Item* a, const FileList_Item* b) const {
    if (column == SORT_NAME) return a->Name < b->Name;
    // A search's rows, typed or not, by where they lie.
    if (column == SORT_FOLDER) return a->Folder != b->Folder ? a->Folder < b->Folder : a->Name < b->Name;
    // Folders and whole files share state 0; within a state, by name.
    if (column == SORT_STATE) return a->State != b->State ? a->State < b->State : a->Name < b->Name;
    // An unknown column makes all rows equal, and the stable sort then leaves them as they were.
    if (column < SORT_NAME || column > SORT_QUALITY) return false;
    const int ga = Group(a), gb = Group(b);
    if (ga != gb) return ga < gb;
    if (ga == 1) {
      switch (column) {
        case SORT_DATE:
          // Rows with a date come before those without: 5, none, 3 sorts to 3, 5, none, and
          // descending to none, 5, 3. Equal dates fall through to the name.
          if (a->DateValid != b->DateValid) return a->DateValid;
          if (a->DateValid && a->Date != b->Date) return a->Date < b->Date;
          break;
        case SORT_TYPE:
          if (a->TypeRecord->TypeName(language) != b->TypeRecord->TypeName(language))
            return a->TypeRecord->TypeName(language) < b->TypeRecord->TypeName(language);
          break;
        case SORT_SIZE:
          if (a->Size != b->Size) return a->Size < b->Size;
          break;
        case SORT_QUALITY:
          // Reversed against the other columns: ascending puts the higher Quality value first.
          if (a->Quality != b->Quality) return a->Quality > b->Quality;
          break;
        default: break;
      }
    }
    return a->Name < b->Name;
  }
};

}  // namespace

void CFileListData::Sort(bool ascending, int column) {
  {
    ListLock lock(mutex_);
    sortColumn_ = column;
    // The old positions no longer hold once the rows move. Until a row has a new one, -1 keeps
    // SetThumbnail and OnNodeCheckChanged from redrawing the wrong line.
    for (FileList_Item* r : rows_) r->Row.store(-1);
    // A state can change after its row was made (a recovery's check finds a carved file damaged):
    // each sort by state reads it afresh.
    if (column == SORT_STATE)
      for (FileList_Item* r : rows_)
        r->State = static_cast<uint8_t>(r->FileNode ? FileStateOf(r->FileNode->GetProperties()) : FileState::Whole);
    // Types sort by the names the list shows.
    const RowOrder order{column, CurrentLanguageId()};
    // Descending swaps the arguments instead of reversing the result, so rows that compare equal
    // keep their present order in both directions.
    if (ascending)
      std::stable_sort(rows_.begin(), rows_.end(), order);
    else
      std::stable_sort(rows_.begin(), rows_.end(),
                       [&order](const FileList_Item* a, const FileList_Item* b) { return order(b, a); });
  }
  if (IFileListView* v = view_.load()) v->Invalidate(true);
}

}  // namespace FileSelCtrl
