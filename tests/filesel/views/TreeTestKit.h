#pragma once
// A node manager over a temporary resource folder (the kit's FileType.xml) and a fixed today,
// the fake GUI dispatcher, and the three tree controls over it, shown offscreen with the
// generated check-state strip.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCollator>
#include <QSize>

#include <algorithm>
#include <array>
#include <mutex>
#include <memory>

#include "filesel/model/NodeManager.h"
#include "filesel/model/VirtualNode.h"
#include "filesel/views/BrowserBitmaps.h"
#include "filesel/views/TreeCtrl.h"
#include "tests/filesel/BrowserTestKit.h"
#include "tests/support/FakeGuiDispatcher.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/TempDir.h"

namespace treetest {

using namespace FileSelCtrl;

// The generated strip beside the program (selvo-skingen).
inline const CImageStrip& ShippedCheckStrip() {
  static CImageStrip strip = [] {
    CImageStrip s;
    s.Load(std::string(SELVO_SHIPPED_RESOURCE) + "Eng/CheckState.bmp", 16, 0xFF00FF);
    return s;
  }();
  return strip;
}

// True for a node the model shows in its tree.
inline bool Shown(CBindingNode* n, int kind) {
  return n->IsAnnounced() && !(n->IsEmpty() && n->GetParent() && kind != TREE_KIND_PATH);
}

// The path tree's display node bound to an engine node, or null.
inline CBindingNode* BoundNode(CFileVirtualNodeManager& manager, CFileNode* engineNode) {
  std::lock_guard<NodeManagerMutex> lock(manager.GetLock());
  std::vector<CBindingNode*> stack{manager.GetPathRoot()};
  while (!stack.empty()) {
    CBindingNode* n = stack.back();
    stack.pop_back();
    if (n->GetFileNode() == engineNode) return n;
    if (const auto* c = n->GetChildren()) stack.insert(stack.end(), c->begin(), c->end());
  }
  return nullptr;
}

// Every item of the model, depth first.
inline std::vector<QModelIndex> AllIndexes(const BrowserTreeModel& model) {
  std::vector<QModelIndex> out;
  std::vector<QModelIndex> stack{model.RootIndex()};
  while (!stack.empty()) {
    QModelIndex i = stack.back();
    stack.pop_back();
    out.push_back(i);
    for (int r = model.rowCount(i) - 1; r >= 0; --r) stack.push_back(model.index(r, 0, i));
  }
  return out;
}

// The Qt model holds exactly the nodes the node manager shows, under the same parents, with
// their present labels (after one relabel, as the timers do) and, unless the model is stale
// (inserts show each node's own state only), their stored checks. Siblings: "first" nodes on top (path folders newest first), sorted ones
// by rank, then in text order, appended ones in the model's order.
inline void ExpectModelEqualsManager(BrowserTreeModel& model, CFileVirtualNodeManager& manager) {
  const int kind = model.GetKind();
  const bool checks = !model.IsStale();
  SCOPED_TRACE(kind);
  model.RelabelItems(AllIndexes(model));
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::lock_guard<NodeManagerMutex> lock(manager.GetLock());
  size_t shown = 0;
  std::vector<CBindingNode*> stack{manager.GetRoot(static_cast<FileTreeKind>(kind))};
  while (!stack.empty()) {
    CBindingNode* n = stack.back();
    stack.pop_back();
    if (!Shown(n, kind)) continue;
    ++shown;
    const QModelIndex i = model.IndexOf(n);
    ASSERT_TRUE(i.isValid()) << n->GetText();
    if (n->GetParent()) {
      EXPECT_EQ(model.NodeOf(i.parent()), n->GetParent()) << n->GetText();
      EXPECT_EQ(model.LabelOf(i).toStdString(), n->GetText());
    }
    if (checks) {
      EXPECT_EQ(model.CheckOf(i), n->GetCheckState()) << n->GetText();
    }
    const auto* c = n->GetChildren();
    if (!c) continue;
    stack.insert(stack.end(), c->begin(), c->end());
    std::vector<CBindingNode*> first, last, viewFirst, viewLast;
    for (CBindingNode* child : *c) {
      if (!Shown(child, kind)) continue;
      if (child->GetNodeKind() == INSERT_FIRST) first.push_back(child);
      if (child->GetNodeKind() == INSERT_LAST) last.push_back(child);
    }
    QString prevSorted;
    int prevRank = 0;
    bool pastFirst = false, pastSorted = false;
    for (int r = 0; r < model.rowCount(i); ++r) {
      const QModelIndex ci = model.index(r, 0, i);
      CBindingNode* child = model.NodeOf(ci);
      switch (child->GetNodeKind()) {
        case INSERT_FIRST:
          EXPECT_FALSE(pastFirst) << "a first node below others: " << child->GetText();
          viewFirst.push_back(child);
          break;
        case INSERT_SORTED:
          pastFirst = true;
          EXPECT_FALSE(pastSorted) << "a sorted node below appended ones: " << child->GetText();
          // By rank (months in the calendar's order), then by text.
          if (!prevSorted.isEmpty() && prevRank == child->GetSortRank()) {
            EXPECT_LE(collator.compare(prevSorted, model.LabelOf(ci)), 0) << child->GetText();
          }
          EXPECT_LE(prevRank, child->GetSortRank()) << child->GetText();
          prevSorted = model.LabelOf(ci);
          prevRank = child->GetSortRank();
          break;
        default:
          pastFirst = pastSorted = true;
          viewLast.push_back(child);
          break;
      }
    }
    EXPECT_EQ(viewLast, last);
    if (kind == TREE_KIND_PATH) {
      std::reverse(first.begin(), first.end());
      EXPECT_EQ(viewFirst, first);
    } else {
      std::sort(first.begin(), first.end());
      std::sort(viewFirst.begin(), viewFirst.end());
      EXPECT_EQ(viewFirst, first);
    }
  }
  EXPECT_EQ(model.ItemCount(), shown);
}

// The node manager over fresh roots, with the file-type table in `resource`, and its three tree
// controls made at `size` and shown: where every fixture over the real trees starts. False when a
// tree could not be made.
inline bool MakeManagerAndTrees(const testsupport::TempDir& resource, LocalTime* now, CFileSelIconManager* icons,
                                std::unique_ptr<CFileVirtualNodeManager>& manager,
                                std::array<std::unique_ptr<CFileTreeCtrl>, 3>& trees, QSize size) {
  browsertest::WriteFileTypeXml(resource.path());
  CFileVirtualNodeManager::Options o;
  o.resourceDir = resource.dirWithSlash();
  o.now = now;
  o.icons = icons;
  manager = std::make_unique<CFileVirtualNodeManager>(o);
  manager->CreateRoots();
  for (int k = 0; k < 3; ++k) {
    trees[k] = std::make_unique<CFileTreeCtrl>(static_cast<FileTreeKind>(k));
    if (!trees[k]->CreateTree(nullptr, k == TREE_KIND_PATH ? 2032 : 2033 + k, *manager)) return false;
    trees[k]->resize(size);
    trees[k]->show();
  }
  return true;
}

class TreeViews : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeManagerAndTrees(resource_, &now_, &icons_, manager_, trees_, QSize(320, 480)));
    for (auto& t : trees_) t->SetCheckImages(&ShippedCheckStrip());
    manager_->SetActiveTree(Path().Model());
  }
  void TearDown() override {
    BrowserResetInProgress = 0;
    for (auto& t : trees_) t.reset();
    manager_.reset();
    // Icons hold pixmaps, which must not outlive the application.
    ShutdownBrowserPictures();
  }
  CFileVirtualNodeManager& M() { return *manager_; }
  CFileTreeCtrl& Tree(int kind) { return *trees_[static_cast<size_t>(kind)]; }
  CFileTreeCtrl& Path() { return Tree(TREE_KIND_PATH); }
  CFileTreeCtrl& Type() { return Tree(TREE_KIND_TYPE); }
  CFileTreeCtrl& Date() { return Tree(TREE_KIND_DATE); }
  void Drain() {
    gui_.RunPending();
    QCoreApplication::processEvents();
  }
  // The item of a node in its tree (invalid when it has none).
  QModelIndex IndexOf(CBindingNode* node) {
    return Tree(node->GetTreeKind()).Model()->IndexOf(node);
  }
  // A walked partition: the browser files it as a scan does.
  void Walk(CFileSystemNode* root) {
    M().AddFileSystemNode(root, nullptr, nullptr, true);
    Drain();
  }

  LocalTime now_{2026, 12, 14, 10, 0, 0, 0};
  testsupport::TempDir resource_;
  testsupport::FakeMountTable mounts_;
  testsupport::FakeGuiDispatcher gui_;
  CFileSelIconManager icons_;
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::array<std::unique_ptr<CFileTreeCtrl>, 3> trees_;
  browsertest::EngineTree engine_;
};

}  // namespace treetest
