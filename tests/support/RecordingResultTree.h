#pragma once
// An IResultTree (the browser as the scan driver sees it) that records every call in order, for
// tests of the driver and of whole scans. It keeps the roots it was given, accepts every node in
// AddNodesFiltered, and with flag 1 walks a root's subtree breadth-first in AddFileSystemNodeEx,
// calling the callback after each node (the root first) and stopping at a false answer, as the
// browser does. Thread-safe; calls come from the scan thread.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IResultTree.h"
#include "model/FileNode.h"
#include "tests/support/RecordingDirectoryTree.h"

namespace testsupport {

class RecordingResultTree : public IResultTree {
 public:
  using Call = RecordingDirectoryTree::Call;

  int SetRootName(const std::string& name) override { return Record({"SetRootName", name, {}, 0}); }
  int AddNodes(std::vector<CFileNode*>& nodes, int flag) override { return Record({"AddNodes", {}, nodes, flag}); }
  int AddFileSystemNode(CFileSystemNode* root, int flag) override {
    return Record({"AddFileSystemNode", {}, {root}, flag});
  }
  int RemoveFileSystemNode(CFileSystemNode* root) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase(roots_, root);
    }
    return Record({"RemoveFileSystemNode", {}, {root}, 0});
  }
  void SetScanning(bool scanning) override { Record({"SetScanning", {}, {}, scanning ? 1 : 0}); }
  void OnFileFound(CFileNode* node) override { Record({"OnFileFound", {}, {node}, 0}); }
  void RefreshFileNode(CFileNode* node) override { Record({"RefreshFileNode", {}, {node}, 0}); }

  int AddNodesFiltered(std::vector<CFileNode*>& nodes, std::vector<CFileNode*>& accepted, int flag) override {
    accepted.insert(accepted.end(), nodes.begin(), nodes.end());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.insert(received_.end(), nodes.begin(), nodes.end());
    }
    Record({"AddNodesFiltered", {}, nodes, flag});
    return 1;
  }

  int AddFileSystemNodeEx(CFileSystemNode* root, FileNodeCallback callback, void* context, int flag) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::find(roots_.begin(), roots_.end(), root) == roots_.end()) roots_.push_back(root);
    }
    Record({"AddFileSystemNodeEx", {}, {root}, flag});
    if (flag == 0 || !root) return 1;
    std::vector<CFileNode*> walked;
    std::deque<CFileNode*> queue{root};
    while (!queue.empty()) {
      CFileNode* node = queue.front();
      queue.pop_front();
      if (node != root) walked.push_back(node);
      for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
      if (callback && !callback(node, context)) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    received_.insert(received_.end(), walked.begin(), walked.end());
    return 1;
  }

  void AddLocationFilter(const std::string& path) override { Record({"AddLocationFilter", path, {}, 0}); }
  // The roots it was shown, as the browser saves its own.
  bool ExportToRSData(IRSData* writer, IDIRBuildCallback* progress) override {
    return ExportRoots(Roots(), writer, progress);
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> Ops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ops;
    for (const Call& c : calls_) ops.push_back(c.op);
    return ops;
  }
  // Roots shown (and not removed since), in order.
  std::vector<CFileSystemNode*> Roots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roots_;
  }
  // Every node filed by AddNodesFiltered or a flag-1 walk, roots excluded, in arrival order.
  std::vector<CFileNode*> ReceivedNodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  // Runs at the start of every recorded call with its op (to block or to act from the scan
  // thread).
  std::function<void(const std::string& op)> onCall;
  int result = 1;

 private:
  int Record(Call call) {
    if (onCall) onCall(call.op);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    return result;
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<CFileSystemNode*> roots_;
  std::vector<CFileNode*> received_;
};

}  // namespace testsupport
