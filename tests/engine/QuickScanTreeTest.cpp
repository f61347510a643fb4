// The quick (deleted-file) tree: deleted entries and the live folders that lead to them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/QuickScanTree.h"
#include "fs/ntfs/NTFSModelHooks.h"
#include "tests/engine/TreeEntries.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingDirectoryTree.h"

namespace {

using trees::Entry;
using trees::MakeNode;

class QuickTree : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNtfsModelHooks();
    root = trees::MakeRoot();
    ASSERT_EQ(tree.SetRoot(FS_NTFS, root, &device, &receiver), 1);
  }
  CFileNode* Add(const Entry& e) {
    CFileNode* n = MakeNode(e);
    tree.AddNode(n, &published);
    return n;
  }
  testsupport::MemDevice device{std::vector<uint8_t>(64 * 512)};
  testsupport::RecordingDirectoryTree receiver;
  CQuickScanTree tree;
  CFileSystemNode* root = nullptr;
  std::vector<CFileNode*> published;
};

TEST_F(QuickTree, SetRootNeedsADeviceAndAKnownType) {
  CQuickScanTree other;
  CFileSystemNode* r = trees::MakeRoot();
  EXPECT_EQ(other.SetRoot(FS_NTFS, r, nullptr, nullptr), 0);
  EXPECT_EQ(other.SetRoot(FS_UNKNOWN, r, &device, nullptr), 0);
  CFileNode* plain = MakeNode({1, 5, true, false, 0, 0, "plain"});
  EXPECT_EQ(other.SetRoot(FS_NTFS, plain, &device, nullptr), 0);
  DestroyFileNode(plain);
  DestroyFileNode(r);
}

TEST_F(QuickTree, SharedIdsChooseByCreationTime) {
  CFileNode* newer = Add({30, 5, true, true, 200, 0, "v2"});
  CFileNode* older = Add({30, 5, true, true, 100, 0, "v1"});
  CFileNode* mid = Add({31, 30, false, true, 150, 1, "mid"});
  CFileNode* early = Add({32, 30, false, true, 50, 1, "early"});
  EXPECT_EQ(mid->GetParent(), older);
  EXPECT_EQ(early->GetParent(), newer);
}

TEST_F(QuickTree, DeletedFilesReachTheRootThroughClonesOfLiveFolders) {
  CFileNode* live = Add({10, 5, true, false, 0, 0, "Live"});
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(tree.GetLiveFolderCount(), 1u);
  CFileNode* file = Add({11, 10, false, true, 0, 5, "gone.txt"});
  ASSERT_NE(file->GetParent(), nullptr);
  EXPECT_NE(file->GetParent(), live);  // a clone of it
  EXPECT_EQ(file->GetParent()->GetNodeId(), 10);
  EXPECT_EQ(file->GetParent()->GetProperties(), live->GetProperties());
  EXPECT_EQ(file->GetParent()->GetParent(), root);
  EXPECT_EQ(published.size(), 2u);
  EXPECT_EQ(tree.GetLiveFolderCount(), 1u);

  // Live files are dropped at once; live folders nobody needed go at Finish.
  EXPECT_EQ(tree.AddNode(MakeNode({12, 10, false, false, 0, 5, "alive.txt"}), nullptr), 0);
  Add({13, 5, true, false, 0, 0, "Unused"});
  std::vector<CFileNode*> list;
  tree.Finish(&list);
  EXPECT_EQ(tree.GetLiveFolderCount(), 0u);
  EXPECT_EQ(tree.GetLostFolder(), nullptr);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(trees::Listing(root), (std::vector<std::string>{"/Live 0", "/Live/gone.txt 1"}));
}

TEST_F(QuickTree, WithoutALiveChainOrphansEndInLostFilesWithNtfsProperties) {
  Add({20, 99, true, false, 0, 0, "NoChain"});
  CFileNode* orphan = Add({21, 20, false, true, 0, 5, "orphan.txt"});
  EXPECT_EQ(orphan->GetParent(), nullptr);
  // Two live folders naming each other as parent: the walk ends.
  Add({1, 2, true, false, 0, 0, "A"});
  Add({2, 1, true, false, 0, 0, "B"});
  CFileNode* looped = Add({3, 1, false, true, 0, 5, "looped.txt"});
  EXPECT_EQ(looped->GetParent(), nullptr);
  std::vector<CFileNode*> list;
  tree.Finish(&list);
  CFileNode* lost = tree.GetLostFolder();
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->GetParent(), root);
  EXPECT_STREQ(trees::NameOf(lost), "LostFiles");
  EXPECT_EQ(lost->GetProperties()->GetPropertiesType(), PROPERTIES_NTFS);
  EXPECT_EQ(lost->GetProperties()->GetAttributes(), 0x10);
  EXPECT_EQ(orphan->GetParent(), lost);
  EXPECT_EQ(looped->GetParent(), lost);
  EXPECT_EQ(list.front(), lost);
}

TEST_F(QuickTree, DeletedFolderArrivingAfterItsChildrenAdoptsThem) {
  CFileNode* child = Add({41, 40, false, true, 0, 5, "child"});
  CFileNode* grandchild = Add({43, 42, false, true, 0, 5, "grandchild"});
  Add({42, 40, true, true, 0, 0, "sub"});
  EXPECT_EQ(child->GetParent(), nullptr);
  Add({40, 5, true, true, 0, 0, "top"});
  EXPECT_NE(child->GetParent(), nullptr);
  EXPECT_NE(grandchild->GetParent(), nullptr);
  EXPECT_EQ(trees::Listing(root),
            (std::vector<std::string>{"/top 1", "/top/child 1", "/top/sub 1", "/top/sub/grandchild 1"}));
}

// The tree owns what it filed and keeps no list of its attached files: going, it must still
// destroy every node exactly once wherever it hangs (under the root, a clone of a live folder,
// a deleted folder, folders sharing an id, the lost-files folder), whether Finish ran or not.
// Each node's properties carry one reference more, held here: all of them must come back to it.
TEST_F(QuickTree, GoingItDestroysEveryNodeOnce) {
  const std::vector<Entry> entries = {
      {10, 5, true, false, 0, 0, "Live"},     {11, 10, false, true, 0, 5, "gone.txt"},
      {12, 5, false, true, 0, 5, "top.txt"},  {41, 40, false, true, 0, 5, "early child"},
      {40, 5, true, true, 0, 0, "del"},       {42, 40, false, true, 0, 5, "late child"},
      {30, 5, true, true, 200, 0, "v2"},      {30, 5, true, true, 100, 0, "v1"},
      {31, 30, false, true, 150, 1, "mid"},   {32, 30, false, true, 50, 1, "early"},
      {20, 99, true, false, 0, 0, "NoChain"}, {21, 20, false, true, 0, 5, "orphan.txt"},
      {13, 5, false, false, 0, 5, "alive.txt"},
  };
  for (bool finish : {false, true}) {
    SCOPED_TRACE(finish ? "finished" : "not finished");
    std::vector<IFileProperties*> held;
    {
      CQuickScanTree local;
      CFileSystemNode* r = trees::MakeRoot();
      r->GetProperties()->AddRef();
      held.push_back(r->GetProperties());
      ASSERT_EQ(local.SetRoot(FS_NTFS, r, &device, nullptr), 1);
      for (const Entry& e : entries) {
        CFileNode* n = MakeNode(e);
        n->GetProperties()->AddRef();
        held.push_back(n->GetProperties());
        local.AddNode(n, nullptr);
      }
      std::vector<CFileNode*> list;
      if (finish) {
        local.Finish(&list);
        ASSERT_NE(local.GetLostFolder(), nullptr);
        EXPECT_EQ(trees::Listing(r).size(), 12u);  // 10 attached, the lost folder and its orphan
      }
    }
    for (IFileProperties* p : held) {
      EXPECT_EQ(p->GetRefCount(), 1u) << p->GetName();
      p->Release();
    }
  }
}

}  // namespace
