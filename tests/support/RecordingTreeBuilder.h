/*
 * Stands in for the tree builder during a search: calls are logged by name in order, and accepted
 * nodes go into one list of roots and one of found files, which a test reads back as copies. One
 * mutex guards these three lists, so a test may look at them while another thread is still adding.
 * The scripted answers and hooks are read outside that mutex, so set them before the search
 * starts. Accepting a node takes ownership of it; a node answered with 0 is neither kept nor freed
 * here.
 */
#pragma once
// An IDirecotryTreeBuilder for tests of the searches and controllers: it records the calls and
// keeps every root and node it takes (unlinked; they are freed with the builder), without
// building trees. Answers can be scripted. Release() deletes it: one made on the stack must
// not be handed to code that releases its builder.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/IDirecotryTreeBuilder.h"

namespace testsupport {

class RecordingTreeBuilder : public IDirecotryTreeBuilder {
 public:
  struct InitArgs {
    std::string name;
    IDirectoryTree* tree = nullptr;
    IRecoveryFilter* filter = nullptr;
    // Starts at -1, like nLossKind, so a test can tell an Init that passed 0 from one that never
    // came.
    int bComplete = -1;
    IStorageDevice* device = nullptr;
    int nLossKind = -1;
  };
  struct Found {
    CFileNode* node;
    int family;
  };

  // Node pointers returned by the getters die here, so look at them first. The lists are not
  // checked for duplicates: hand over each node once, or it is freed twice.
  ~RecordingTreeBuilder() override {
    if (released) *released = true;
    for (CFileNode* n : roots_) DeleteFileNode(n);
    for (const Found& f : found_) DeleteFileNode(f.node);
  }

  int Init(const std::string& name, IDirectoryTree* tree, IRecoveryFilter* filter, int bComplete,
           IStorageDevice* device, int nLossKind) override {
    Op("Init");
    init = {name, tree, filter, bComplete, device, nLossKind};
    return initResult;
  }
  int AddPartitionNode(CFileNode*, CSearchedPartitionInfo*) override { return Op("AddPartitionNode"), 0; }
  // Logged even when refused; only a non-null file system node is kept, and only while
  // addRootResult is nonzero.
  int AddFileSystemNode(CFileNode* root) override {
    Op("AddFileSystemNode");
    if (!root || !root->IsFileSystemNode() || !addRootResult) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    roots_.push_back(root);
    return 1;
  }
  int AddDeletedFile(CFileNode*, CSearchedPartitionInfo*) override { return Op("AddDeletedFile"), 0; }
  int AddFoundFile(CFileNode* node, int family, int* error) override {
    Op("AddFoundFile");
    // A null node counts as accepted but is not stored, so it does not move the count that
    // refuseAt is compared with.
    if (!node) return 1;
    if (onFound) onFound(node);
    // Compares with the files kept so far: with refuseAt = 2, two files are taken, the third is
    // refused, and the reset to -1 lets a retry of it through. FoundCount() locks the mutex
    // itself, so this must stay above the lock below; std::mutex is not recursive.
    if (refuseAt >= 0 && static_cast<int>(FoundCount()) == refuseAt) {
      if (error) *error = kNoTreeOfFamilyError;
      refuseAt = -1;
      return 0;
    }
    if (error) *error = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    found_.push_back({node, family});
    return 1;
  }
  int AddFileToPartition(CFileNode*, CSearchedPartitionInfo*) override { return Op("AddFileToPartition"), 0; }
  int AddCandidatePartition(CSearchedPartitionInfo*) override { return Op("AddCandidatePartition"), 1; }
  void GetSelectedPartitions(SearchedPartitionList&) override { Op("GetSelectedPartitions"); }
  void FinishSearch() override { Op("FinishSearch"); }
  void FinishPartition(CSearchedPartitionInfo*) override { Op("FinishPartition"); }
  void FinishBuild() override { Op("FinishBuild"); }
  // Not logged, and neither is IsStopped, so polling leaves Ops() unchanged.
  uint64_t GetFoundFileCount() override { return FoundCount(); }
  CFileNode* GetFileSystemRoot(CSearchedPartitionInfo*) override { return nullptr; }
  int IsStopped() override { return stopped.load(); }
  void SetStopped(int s) override { stopped = s; }
  void Release() override { delete this; }
  void SetProgress(IProgress* p) override {
    Op("SetProgress");
    progress = p;
  }
  IRecoveryFilter* GetFilter() override { return init.filter; }

  std::vector<std::string> Ops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
  }
  std::vector<CFileNode*> Roots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roots_;
  }
  std::vector<Found> FoundFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_;
  }
  std::vector<CFileNode*> FoundNodes() const {
    std::vector<CFileNode*> out;
    for (const Found& f : FoundFiles()) out.push_back(f.node);
    return out;
  }
  size_t FoundCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_.size();
  }
  // Paths of the found nodes ("Docs/Nested"), rebuilt from ParentId / NodeId of the found
  // folders; a node whose parent folder was not handed gets "?/" in front.
  std::map<std::string, CFileNode*> ByPath() const {
    const std::vector<CFileNode*> nodes = FoundNodes();
    // Folders are gathered in a pass of their own, so a file that arrived before its folder still
    // gets its full path.
    std::map<int64_t, CFileNode*> folders;
    for (CFileNode* n : nodes)
      if (n->GetProperties()->GetAttributes() & 0x10) folders[n->GetNodeId()] = n;
    std::map<std::string, CFileNode*> out;
    for (CFileNode* n : nodes) {
      std::string path = n->GetProperties()->GetName();
      int64_t parent = n->GetParentId();
      int guard = 0;
      // Climbs until parent 0, the top. A file "a.txt" with parent 7, where folder 7 is "Docs"
      // with parent 0, becomes "Docs/a.txt"; if no folder 7 was found it becomes "?/a.txt". The
      // guard ends the climb after 63 steps, so folders that name each other as parent cannot loop
      // forever.
      while (parent != 0 && ++guard < 64) {
        auto it = folders.find(parent);
        if (it == folders.end()) {
          path = "?/" + path;
          break;
        }
        path = std::string(it->second->GetProperties()->GetName()) + "/" + path;
        parent = it->second->GetParentId();
      }
      // Of two nodes with the same path the later one wins, so the map can be smaller than
      // FoundCount().
      out[path] = n;
    }
    return out;
  }

  InitArgs init;
  int initResult = 1;
  int addRootResult = 1;
  int refuseAt = -1;  // the AddFoundFile call (0-based) answered 0 with kNoTreeOfFamilyError
  IProgress* progress = nullptr;
  std::atomic<int> stopped{0};
  std::function<void(CFileNode*)> onFound;
  bool* released = nullptr;  // set to true when the builder dies

 private:
  void Op(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ops_.push_back(name);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> ops_;
  std::vector<CFileNode*> roots_;
  std::vector<Found> found_;
};

}  // namespace testsupport
