#pragma once
// An IDirectoryTree that records every call in order, for tests of what a scan hands to the
// browser. Results are 1 unless set otherwise.

#include <mutex>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/ScanInterfaces.h"

namespace testsupport {

class RecordingDirectoryTree : public IDirectoryTree {
 public:
  struct Call {
    std::string op;                 // "SetRootName", "AddNodes", "AddFileSystemNode", ...
    std::string text;               // the root name of SetRootName
    std::vector<CFileNode*> nodes;  // the nodes or root of the call
    int flag = 0;                   // the flag, or the bool of SetScanning
  };

  int SetRootName(const std::string& name) override {
    Record({"SetRootName", name, {}, 0});
    return result;
  }
  int AddNodes(std::vector<CFileNode*>& nodes, int flag) override {
    Record({"AddNodes", {}, nodes, flag});
    return result;
  }
  int AddFileSystemNode(CFileSystemNode* root, int flag) override {
    Record({"AddFileSystemNode", {}, {root}, flag});
    return result;
  }
  int RemoveFileSystemNode(CFileSystemNode* root) override {
    Record({"RemoveFileSystemNode", {}, {root}, 0});
    return result;
  }
  void SetScanning(bool scanning) override { Record({"SetScanning", {}, {}, scanning ? 1 : 0}); }
  void OnFileFound(CFileNode* node) override { Record({"OnFileFound", {}, {node}, 0}); }
  void RefreshFileNode(CFileNode* node) override { Record({"RefreshFileNode", {}, {node}, 0}); }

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

  int result = 1;

 private:
  void Record(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace testsupport
