#pragma once
// Engine trees built in code, a tree view stand-in that mirrors what the node manager tells it,
// and a list view that counts its calls: the fixtures of the browser model's tests.

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filesel/model/BindingNode.h"
#include "filesel/model/FileListData.h"
#include "filesel/model/NodeManager.h"
#include "filesel/model/TreeSink.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace browsertest {

// 2021-06-15 12:00 UTC as FILETIME.
inline constexpr uint64_t kJune2021 = 132682608000000000ULL;
// One day in FILETIME units.
inline constexpr uint64_t kDay = 864000000000ULL;

// FILETIME of a UTC calendar day at noon.
uint64_t FileTimeOf(int year, int month, int day);

class TestProps : public IFileProperties {
 public:
  TestProps(std::string name, uint16_t attributes, int64_t size, uint64_t mtime)
      : name_(std::move(name)), attributes_(attributes), size_(size), mtime_(mtime) {}
  int GetNameLength() override { return static_cast<int>(name_.size()); }
  void SetName(const char* name) override { name_ = name ? name : ""; }
  const char* GetName() override { return name_.c_str(); }
  int64_t GetFileSize() override { return size_; }
  uint16_t GetAttributes() override { return attributes_; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out, ctime); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out, mtime_); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out, atime); }
  uint16_t GetStatusFlags() override { return status; }
  void SetStatusFlags(int flags) override { status = static_cast<uint16_t>(flags); }
  IDataRunList* CreateDataRunList() override { return nullptr; }
  int GetValidFieldMask() override { return mask; }
  int GetRecoverState() override { return 0; }
  int SetRecoverState(int) override { return 1; }
  int Save(IRSData*) override { return 0; }
  EPropertiesType GetPropertiesType() override { return PROPERTIES_NTFS; }
  int Load(IRSData*) override { return 0; }

  int mask = 0x7F;
  uint16_t status = 1;  // deleted
  uint64_t ctime = 0;
  uint64_t atime = 0;

 private:
  static uint64_t* Put(uint64_t* out, uint64_t v) {
    if (out) *out = v;
    return out;
  }
  std::string name_;
  uint16_t attributes_;
  int64_t size_;
  uint64_t mtime_;
};

// Owns the roots it makes. The engine's AddChild puts a child first, so children list in the
// reverse of the order they were made.
class EngineTree {
 public:
  EngineTree() = default;
  ~EngineTree();
  EngineTree(const EngineTree&) = delete;
  EngineTree& operator=(const EngineTree&) = delete;

  CFileSystemNode* Root(const std::string& name, EFileSystemType type = FS_NTFS);
  CFileNode* Folder(CFileNode* parent, const std::string& name, uint64_t mtime = kJune2021);
  CFileNode* File(CFileNode* parent, const std::string& name, uint64_t mtime = kJune2021, int64_t size = 100);
  // Frees one root's tree (after the browser let go of it).
  void Free(CFileSystemNode* root);

 private:
  std::vector<CFileSystemNode*> roots_;
};

// A GUI tree view stand-in: items for the nodes it was told of, with the labels and checks of
// the notices; one reference per item. Like the real views it shows the root unchecked after a
// reset, and knows that an insert leaves its parents' checks old until the next refresh.
class MirrorSink : public FileSelCtrl::ITreeSink {
 public:
  struct Item {
    FileSelCtrl::CBindingNode* parent = nullptr;
    std::vector<FileSelCtrl::CBindingNode*> children;
    std::string label;
    int check = 1;
    int icon = 0;
  };

  MirrorSink(int kind, FileSelCtrl::CBindingNode* root);
  ~MirrorSink() override;
  int GetKind() const override { return kind_; }
  void ApplyBatch(const std::vector<FileSelCtrl::TreeNotice>& batch) override;
  void BeginRefresh() override { ++beginRefreshes; }
  void EndRefresh(const std::vector<FileSelCtrl::CBindingNode*>& removed,
                  const std::vector<FileSelCtrl::NodeView>& present) override;
  void ResetTree() override;

  // The GUI's own refreshes, read under the manager's lock: `RelabelAll` re-reads every item's
  // label (the periodic relabel and the end-of-scan refresh); `RefreshChecks` derives every
  // item's check again from the model, children first, shows it and clears the stale flag (a
  // stale tree being shown again).
  void RelabelAll(FileSelCtrl::CFileVirtualNodeManager& manager);
  void RefreshChecks(FileSelCtrl::CFileVirtualNodeManager& manager);

  // A click on an item's check image: the view shows the new state itself.
  void ShowClickedCheck(FileSelCtrl::CBindingNode* node, int state) {
    auto it = items_.find(node);
    if (it != items_.end()) it->second.check = state;
  }

  // True when the checks shown may differ from the model's: marked stale, or items were
  // inserted since the last RefreshChecks.
  bool ChecksMayLag() const { return IsStale() || insertedSinceRefresh_; }

  bool Has(FileSelCtrl::CBindingNode* node) const { return items_.count(node) != 0; }
  const Item* Find(FileSelCtrl::CBindingNode* node) const {
    auto it = items_.find(node);
    return it == items_.end() ? nullptr : &it->second;
  }
  size_t Size() const { return items_.size(); }
  // Labels of the children of a node, in the view's order.
  std::vector<std::string> ChildLabels(FileSelCtrl::CBindingNode* node) const;
  // The item whose label starts with the text, under a parent (null when none).
  FileSelCtrl::CBindingNode* Child(FileSelCtrl::CBindingNode* parent, const std::string& labelPrefix) const;
  // "label|child1,child2" lines of the whole mirror, depth first.
  std::string Dump() const;

  int batches = 0;
  int beginRefreshes = 0;
  int resets = 0;

 private:
  void Insert(const FileSelCtrl::NodeView& node, FileSelCtrl::CBindingNode* parent);
  void Erase(FileSelCtrl::CBindingNode* node);
  // A label-only view (a parent's or a path ancestor's) carries no check.
  void Relabel(const FileSelCtrl::NodeView& v, bool withCheck = true);

  int kind_;
  FileSelCtrl::CBindingNode* root_;
  std::map<FileSelCtrl::CBindingNode*, Item> items_;
  std::map<FileSelCtrl::CBindingNode*, int> nodeKinds_;
  bool insertedSinceRefresh_ = false;
};

// Any thread may call a view (the contract: it only posts), so the counts are atomic.
class CountingListView : public FileSelCtrl::IFileListView {
 public:
  void SetItemCount(int count) override { itemCount = count; }
  void PostSetCount(int, int newCount) override {
    itemCount = newCount;
    ++setCounts;
  }
  void ClearRows() override {}
  void EnableCheck(bool) override {}
  void Invalidate(bool) override { ++invalidates; }
  void SetSelectAllMark(int state) override {
    selectAll = state;
    ++selectAllMarks;
  }
  void EnableSelectAll(bool) override {}
  void RedrawItem(int) override { ++redraws; }
  void RedrawRows(int) override { ++redraws; }
  void ClearSortMark() override {}
  void SelectRow(int) override {}
  void ClearPreview() override {}

  std::atomic<int> itemCount{0};
  std::atomic<int> setCounts{0};
  std::atomic<int> invalidates{0};
  std::atomic<int> selectAll{0};
  std::atomic<int> selectAllMarks{0};
  std::atomic<int> redraws{0};
};

class RecordingHost : public FileSelCtrl::IFileSelCtrlSink {
 public:
  void OnCheckStateChanged(bool any) override {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(any);
  }
  void OnSearchClosed() override {}
  void GetScanDevice(IStorageDevice** out) override { *out = nullptr; }
  void RecoverFile(CFileNode*) override {}
  std::mutex mutex;
  std::vector<bool> reports;
};

// Writes a FileType.xml into the folder: txt under Document, jpg and png under Graphics, plus
// the extra lines given.
void WriteFileTypeXml(const std::string& dir, const std::string& extraDocument = "",
                      const std::string& extraGraphics = "");

}  // namespace browsertest
