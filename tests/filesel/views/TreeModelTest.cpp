// The Qt mirror of a tree: what the node manager's notices make of it, in what order, and what
// a removal, a reset and the refreshes leave, under QAbstractItemModelTester.

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "tests/filesel/views/TreeTestKit.h"

namespace treetest {
namespace {

using browsertest::FileTimeOf;

// A display node of our own making: label and position are whatever the notice says.
class FakeNode : public CBindingNode {
 public:
  // The manager and parent go straight to the base class, so making a FakeNode shows nothing in a
  // model; a row appears only once a notice naming the node is applied.
  FakeNode(CFileVirtualNodeManager* m, CBindingNode* parent, FileTreeKind kind, bool empty = false)
      : CBindingNode(m, parent, kind), empty_(empty) {}
  // The answer is fixed, so a checked row in these tests can only have got its state from the
  // notice. AMissingChainIsInsertedTopDownThenTheNode relies on that.
  int GetCheckState() override { return FILE_CHECK_UNCHECKED; }
  bool IsEmpty() override { return empty_; }

 private:
  bool empty_;
};

NodeView View(CBindingNode* node, const std::string& label, int nodeKind, int check = FILE_CHECK_UNCHECKED) {
  NodeView v;
  v.node = node;
  v.label = label;
  v.nodeKind = nodeKind;
  v.check = check;
  return v;
}

// Builds an add notice for one node under one parent. The parent's view carries a label too, so a
// test that later checks the parent's label passes the expected one instead of the default "root".
TreeNotice Add(CBindingNode* node, const std::string& label, int nodeKind, CBindingNode* parent,
               const std::string& parentLabel = "root") {
  TreeNotice n;
  n.op = TreeNotice::kAddNode;
  n.node = View(node, label, nodeKind);
  n.parent = View(parent, parentLabel, INSERT_LAST);
  return n;
}

// Reads the direct children only, in row order, so comparing the result checks both which rows
// exist and where they stand.
std::vector<std::string> ChildLabels(const BrowserTreeModel& model, const QModelIndex& parent) {
  std::vector<std::string> out;
  for (int r = 0; r < model.rowCount(parent); ++r) out.push_back(model.LabelOf(model.index(r, 0, parent)).toStdString());
  return out;
}

// A manager with roots and no tree registered: a model made here owns the root's item.
class SyntheticTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The type file has to be in the directory before the manager is given that directory and
    // creates its roots.
    browsertest::WriteFileTypeXml(resource_.path());
    CFileVirtualNodeManager::Options o;
    o.resourceDir = resource_.dirWithSlash();
    o.icons = &icons_;
    manager_ = std::make_unique<CFileVirtualNodeManager>(o);
    manager_->CreateRoots();
    model_ = std::make_unique<BrowserTreeModel>(*manager_, TREE_KIND_TYPE);
    // In Fatal mode the tester ends the program at the first breach of the model contract, so each
    // batch applied in these tests is checked for correct row signals without an assertion of its
    // own.
    tester_ = std::make_unique<QAbstractItemModelTester>(model_.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  // Teardown runs from observer to owner: the tester watches the model, the model's items hold
  // references on nodes, and the nodes were made with a pointer to the manager. The manager
  // therefore goes last.
  void TearDown() override {
    tester_.reset();
    model_.reset();
    for (CBindingNode* n : made_) n->Release();
    manager_.reset();
  }
  CBindingNode* Root() { return manager_->GetTypeRoot(); }
  // The fixture keeps one reference for each node it makes and releases it in TearDown, so a node
  // outlives the removal of its item and can still be queried. A null parent makes a node that
  // hangs under no root.
  CBindingNode* Node(CBindingNode* parent, bool empty = false) {
    made_.push_back(new FakeNode(manager_.get(), parent, TREE_KIND_TYPE, empty));
    return made_.back();
  }

  testsupport::TempDir resource_;
  testsupport::FakeGuiDispatcher gui_;
  CFileSelIconManager icons_;
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::unique_ptr<BrowserTreeModel> model_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
  std::vector<CBindingNode*> made_;
};

TEST_F(SyntheticTree, SiblingsTakeTheirPlaceByKind) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> arrivals;
    std::vector<std::string> expected;
    size_t batches;  // the arrivals split into this many batches
  } cases[] = {
      {"first kind on top, newest first", {{"f1", INSERT_FIRST}, {"f2", INSERT_FIRST}, {"f3", INSERT_FIRST}},
       {"f3", "f2", "f1"}, 1},
      {"last kind appended", {{"l1", INSERT_LAST}, {"l2", INSERT_LAST}}, {"l1", "l2"}, 1},
      {"sorted without case", {{"c", INSERT_SORTED}, {"B", INSERT_SORTED}, {"a", INSERT_SORTED}}, {"a", "B", "c"}, 1},
      {"mixed, one batch",
       {{"f1", INSERT_FIRST}, {"b", INSERT_SORTED}, {"l1", INSERT_LAST}, {"f2", INSERT_FIRST}, {"A", INSERT_SORTED},
        {"l2", INSERT_LAST}, {"c", INSERT_SORTED}},
       {"f2", "f1", "A", "b", "c", "l1", "l2"}, 1},
      {"mixed, one notice per batch",
       {{"l1", INSERT_LAST}, {"f1", INSERT_FIRST}, {"m", INSERT_SORTED}, {"f2", INSERT_FIRST}, {"a", INSERT_SORTED}},
       {"f2", "f1", "a", "m", "l1"}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One model serves all cases, so the previous case's rows must go first or they would show up
    // among the expected labels.
    model_->ResetTree();
    std::vector<TreeNotice> all;
    for (const auto& [label, kind] : c.arrivals) all.push_back(Add(Node(Root()), label, kind, Root()));
    // Rounded up so that no arrival is left over: 5 arrivals in 5 batches give (5 + 4) / 5 = 1
    // notice each, and 7 arrivals in 1 batch give 7.
    const size_t per = (all.size() + c.batches - 1) / c.batches;
    for (size_t i = 0; i < all.size(); i += per)
      model_->ApplyBatch(std::vector<TreeNotice>(all.begin() + static_cast<long>(i),
                                                 all.begin() + static_cast<long>(std::min(all.size(), i + per))));
    EXPECT_EQ(ChildLabels(*model_, model_->RootIndex()), c.expected);
  }
}

TEST_F(SyntheticTree, AMissingChainIsInsertedTopDownThenTheNode) {
  CBindingNode* a = Node(Root());
  CBindingNode* b = Node(a);
  CBindingNode* c = Node(b);
  TreeNotice n;
  n.op = TreeNotice::kUpdateNode;
  n.node = View(c, "c", INSERT_LAST, FILE_CHECK_CHECKED);
  // Ancestors are listed from the nearest upwards, ending at the root. The rows must be inserted
  // in the opposite order, since each needs its parent's row first.
  n.ancestors = {View(b, "b", INSERT_LAST), View(a, "a", INSERT_LAST), View(Root(), "All", INSERT_LAST)};
  std::vector<std::string> order;
  // Records the first row of each insertion, which is enough here because every level of the chain
  // gains a single row. The label is read inside the signal, so it must already be set when the
  // row is announced.
  QObject::connect(model_.get(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex& parent, int first, int) {
    order.push_back(model_->LabelOf(model_->index(first, 0, parent)).toStdString());
  });
  model_->ApplyBatch({n});
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  const QModelIndex ci = model_->IndexOf(c);
  ASSERT_TRUE(ci.isValid());
  EXPECT_EQ(model_->NodeOf(ci.parent()), b);
  EXPECT_EQ(model_->CheckOf(ci), FILE_CHECK_CHECKED);
  // A chain whose top is not shown hangs nowhere.
  CBindingNode* stray = Node(nullptr);
  CBindingNode* under = Node(stray);
  // The notice is reused with its update operation unchanged; only the node and its chain differ,
  // and this chain never reaches the root.
  n.node = View(under, "under", INSERT_LAST);
  n.ancestors = {View(stray, "stray", INSERT_LAST)};
  model_->ApplyBatch({n});
  EXPECT_FALSE(model_->IndexOf(under).isValid());
  // The root, a, b and c; neither stray nor under added an item.
  EXPECT_EQ(model_->ItemCount(), 4u);
}

TEST_F(SyntheticTree, AnUpdateRelabelsTheChainOrTheNodeAlone) {
  CBindingNode* a = Node(Root());
  CBindingNode* b = Node(a);
  model_->ApplyBatch({Add(a, "a", INSERT_LAST, Root()), Add(b, "b", INSERT_LAST, a, "a")});
  // With wParam 1 only the node takes its new label and the chain keeps the old ones; with 0 the
  // labels of the ancestors, root included, are taken from the notice as well.
  struct Case {
    int wParam;
    std::vector<std::string> labels;  // root, a, b afterwards
  } cases[] = {{1, {"All", "a", "b2"}}, {0, {"All2", "a2", "b2"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wParam);
    model_->ResetTree();
    model_->ApplyBatch({Add(a, "a", INSERT_LAST, Root(), "All"), Add(b, "b", INSERT_LAST, a, "a")});
    TreeNotice n;
    n.op = TreeNotice::kUpdateNode;
    n.wParam = c.wParam;
    n.node = View(b, "b2", INSERT_LAST);
    n.ancestors = {View(a, "a2", INSERT_LAST), View(Root(), "All2", INSERT_LAST)};
    model_->ApplyBatch({n});
    EXPECT_EQ(model_->LabelOf(model_->RootIndex()).toStdString(), c.labels[0]);
    EXPECT_EQ(model_->LabelOf(model_->IndexOf(a)).toStdString(), c.labels[1]);
    EXPECT_EQ(model_->LabelOf(model_->IndexOf(b)).toStdString(), c.labels[2]);
  }
}

TEST_F(SyntheticTree, ItemsHoldTheirNodesAndLetGoWhenTheyGo) {
  CBindingNode* a = Node(Root());
  CBindingNode* b = Node(a);
  // Taken after b was made under a, so any reference that b's construction might take on its
  // parent is already counted and the difference below belongs to the items alone.
  const int before = a->RefCount();
  model_->ApplyBatch({Add(a, "a", INSERT_LAST, Root()), Add(b, "b", INSERT_LAST, a, "a")});
  // Exactly one more, although b's item now hangs below a's: a child's item takes no reference on
  // the parent's node.
  EXPECT_EQ(a->RefCount(), before + 1);
  EXPECT_EQ(a->GetTreeItem() != nullptr, true);
  // A removal of a parent takes its subtree; items already gone are skipped.
  model_->EndRefresh({a, b}, {});
  // The reference is given back and the nodes' pointers to their items are cleared, b's too,
  // although b went as part of a's subtree.
  EXPECT_EQ(a->RefCount(), before);
  EXPECT_EQ(a->GetTreeItem(), nullptr);
  EXPECT_EQ(b->GetTreeItem(), nullptr);
  EXPECT_EQ(model_->ItemCount(), 1u);
  // The root stays whatever a refresh says.
  model_->EndRefresh({Root()}, {View(Root(), "All", INSERT_LAST)});
  EXPECT_EQ(model_->ItemCount(), 1u);
}

// ---------------------------------------------------------------------------------------------

class MirroredScan : public TreeViews {
 protected:
  void SetUp() override {
    TreeViews::SetUp();
    // The base fixture must have run first, as it provides the trees whose models are watched
    // here.
    for (int k = 0; k < 3; ++k)
      testers_.push_back(std::make_unique<QAbstractItemModelTester>(
          Tree(k).Model(), QAbstractItemModelTester::FailureReportingMode::Fatal));
  }
  void TearDown() override {
    // The testers refer to the trees' models, so they go before the base fixture is torn down.
    testers_.clear();
    TreeViews::TearDown();
  }
  // Once as the notices left the trees, once after each derived its checks again.
  void ExpectAllEqual() {
    for (int k = 0; k < 3; ++k) {
      ExpectModelEqualsManager(*Tree(k).Model(), M());
      Tree(k).SetBrowseMode(true);
      Tree(k).RefreshChecks(false);
      // The second comparison means something only if the refresh really brought the checks up to
      // date. A failed ASSERT leaves this helper only, so the remaining trees go uncompared while
      // the calling test runs on.
      ASSERT_FALSE(Tree(k).IsStale());
      ExpectModelEqualsManager(*Tree(k).Model(), M());
    }
  }
  std::vector<std::unique_ptr<QAbstractItemModelTester>> testers_;
};

TEST_F(MirroredScan, TheTreesFollowFilingRemovalAndReset) {
  // Partition "pics" holds only pictures of 2019; "docs" text files of 2026 and one of 2019.
  CFileSystemNode* pics = engine_.Root("pics");
  // Twelve pictures in three folders, each folder with one for January to April 2019.
  for (int i = 0; i < 3; ++i) {
    CFileNode* d = engine_.Folder(pics, "album" + std::to_string(i));
    for (int j = 0; j < 4; ++j) engine_.File(d, "p" + std::to_string(j) + ".jpg", FileTimeOf(2019, 1 + j, 3));
  }
  CFileSystemNode* docs = engine_.Root("docs");
  CFileNode* sub = engine_.Folder(engine_.Folder(docs, "work"), "sub");
  engine_.File(sub, "a.txt", FileTimeOf(2026, 3, 2));
  engine_.File(sub, "b.TXT", FileTimeOf(2026, 5, 2));
  engine_.File(docs, "c.txt", FileTimeOf(2019, 2, 2));
  Walk(pics);
  Walk(docs);
  ExpectAllEqual();
  // This index is used again after the removal, which works because the root's item stays while
  // rows below it go.
  const QModelIndex pathRoot = Path().Model()->RootIndex();
  EXPECT_EQ(ChildLabels(*Path().Model(), pathRoot).size(), 2u);

  // The pictures' partition goes: its folder leaves the path tree, the Graphics category and
  // its jpg node (nested, both empty now) leave the type tree, the 2019 months of pictures
  // leave the date tree while 2019 itself stays for c.txt.
  M().RemoveFileSystemNode(pics);
  // The engine's nodes are freed only after the manager has dropped the partition, and the notices
  // are drained before the trees are compared.
  engine_.Free(pics);
  Drain();
  ExpectAllEqual();
  EXPECT_EQ(ChildLabels(*Path().Model(), pathRoot).size(), 1u);
  for (const std::string& label : ChildLabels(*Type().Model(), Type().Model()->RootIndex()))
    EXPECT_EQ(label.find("Graphics"), std::string::npos) << label;

  M().Clear();
  Drain();
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Tree(k).Model()->ItemCount(), 1u);
    EXPECT_EQ(Tree(k).Model()->CheckOf(Tree(k).Model()->RootIndex()), FILE_CHECK_UNCHECKED);
  }
  // Only the manager was cleared; the engine still has docs, so it can be walked again to show
  // that the trees refill from a bare root.
  Walk(docs);
  ExpectAllEqual();
}

TEST_F(MirroredScan, ARefreshDropsEmptiedItemsAndRelabelsVariableOnes) {
  CFileSystemNode* docs = engine_.Root("docs");
  engine_.File(engine_.Folder(docs, "work"), "a.txt", FileTimeOf(2026, 3, 2));
  CFileNode* photo = engine_.File(docs, "p.jpg", FileTimeOf(2020, 3, 2));
  Walk(docs);
  BrowserTreeModel& type = *Type().Model();
  // Category constants count from one and the children from zero, hence the minus one.
  CFileTypeNode* jpg = static_cast<CFileTypeNode*>((*M().GetTypeRoot()->GetChildren())[CATEGORY_GRAPHICS - 1])->FindExtension("jpg");
  // Without this, the later check that the item is gone would also pass if it had never been
  // shown.
  ASSERT_TRUE(type.IndexOf(jpg).isValid());
  // The model loses the picture behind the views' back (as a removed partition would).
  {
    // The root is changed directly instead of through a manager call, so the test takes the lock
    // itself; the braces release it before RefreshAll runs.
    std::lock_guard<NodeManagerMutex> lock(M().GetLock());
    // This takes every file of docs, the text file as well as the picture, which is why no
    // category is left after the refresh.
    M().GetTypeRoot()->RemovePartitionFiles(docs);
  }
  (void)photo;
  type.RefreshAll();
  EXPECT_FALSE(type.IndexOf(jpg).isValid());
  EXPECT_EQ(type.ItemCount(), 1u);  // every category emptied; the root stays
  EXPECT_EQ(type.LabelOf(type.RootIndex()).toStdString(), M().GetTypeRoot()->GetText());
}

}  // namespace
}  // namespace treetest
