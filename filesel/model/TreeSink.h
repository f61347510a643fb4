#pragma once
// What the node manager tells a tree view. The views run on the GUI thread; the manager calls a
// sink only there and never while it holds NodeManagerLock. Every label, icon and check a notice
// carries was read under the lock when the batch was taken, so a view never reads the model.

#include <atomic>
#include <string>
#include <vector>

namespace FileSelCtrl {

class CBindingNode;

// What a view shows of one node.
struct NodeView {
  CBindingNode* node = nullptr;
  std::string label;
  int icon = 0;
  int check = 1;
  int nodeKind = 0;  // insert position among the siblings
  int rank = 0;      // sorted nodes: a lower rank first (months in their order), then the label
  bool empty = false;
};

struct TreeNotice {
  enum Op : int {
    kAddNode = 2035,     // node under parent
    kUpdateNode = 2037,  // wParam 0: node inserted when missing, node and ancestors relabelled;
                         // wParam 1: the node only
    kUpdateCheck = 1,    // the node's check image and label
  };
  int op = kAddNode;
  int wParam = 0;
  NodeView node;
  NodeView parent;                  // kAddNode; its label only
  std::vector<NodeView> ancestors;  // kUpdateNode 0: parent first, up to the root (path
                                    // ancestors: labels only)
};

class ITreeSink {
 public:
  virtual ~ITreeSink() = default;
  virtual int GetKind() const = 0;
  // Applies notices in order. A view that keeps a node takes a reference (AddRef) and releases
  // it when it drops the item.
  virtual void ApplyBatch(const std::vector<TreeNotice>& batch) = 0;
  // A partition's nodes were removed: the path tree drops the items of `removed`; the other two
  // get every node they may show with its present label and empty flag, and drop the empty ones.
  virtual void BeginRefresh() = 0;
  virtual void EndRefresh(const std::vector<CBindingNode*>& removed, const std::vector<NodeView>& present) = 0;
  // Drops every item but the root's, which shows unchecked from then on.
  virtual void ResetTree() = 0;
  // Set when a check change in another tree or the list made the labels' states old; any
  // thread may set or read it.
  bool IsStale() const { return stale_.load(); }
  void SetStale(bool stale) { stale_.store(stale); }

 private:
  std::atomic<bool> stale_{false};
};

}  // namespace FileSelCtrl
