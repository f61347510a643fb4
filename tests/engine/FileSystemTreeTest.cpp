// Complete-mode tree assembly, partition membership and the node walk.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/FileSystemTree.h"
#include "model/IRecoveryFilter.h"
#include "model/PackedDataRuns.h"
#include "model/RawFileInfo.h"
#include "tests/engine/TreeEntries.h"
#include "tests/support/FakeSearches.h"

namespace {

using trees::Entry;

// Parents listed before their children. Two versions of folder 30 share an id and a name.
const std::vector<Entry> kScript = {
    {10, 5, true, false, 100, 0, "Docs"},
    {11, 10, true, false, 100, 0, "Work"},
    {12, 11, false, false, 100, 10, "plan.txt"},
    {13, 10, false, true, 100, 10, "old.doc"},
    {40, 11, true, false, 100, 0, "Deep"},
    {41, 40, true, false, 100, 0, "Deeper"},
    {42, 41, false, false, 100, 10, "z.bin"},
    {20, 5, true, true, 100, 0, "Trash"},
    {21, 20, true, false, 100, 0, "Inner"},
    {22, 21, false, false, 100, 10, "x.jpg"},
    {23, 20, false, false, 100, 10, "y.png"},
    {30, 5, true, false, 100, 0, "Shared"},
    {30, 5, true, false, 200, 0, "Shared"},
    {31, 30, false, false, 150, 10, "between.txt"},
};

// Takes its vector by value, so the caller's list stays untouched; duplicates are kept, which
// matters because "/Shared 0" has to appear twice.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each line is a path and a status, 1 for deleted. Inner, x.jpg and y.png are entered as not
// deleted in kScript and still expect 1, because they lie below the deleted Trash. There are 14
// lines for the 14 entries, both versions of Shared included. Tests compare this list with a
// listing directly, so the listing must come in the same sorted order.
const std::vector<std::string> kExpected = Sorted({
    "/Docs 0",         "/Docs/Work 0",       "/Docs/Work/Deep 0", "/Docs/Work/Deep/Deeper 0", "/Docs/Work/Deep/Deeper/z.bin 0",
    "/Docs/Work/plan.txt 0", "/Docs/old.doc 1", "/Shared 0",       "/Shared 0",                "/Shared/between.txt 0",
    "/Trash 1",        "/Trash/Inner 1",     "/Trash/Inner/x.jpg 1", "/Trash/y.png 1",
});

// Returns strings rather than nodes, so the result can be compared after the local tree has gone.
std::vector<std::string> BuildListing(const std::vector<Entry>& entries) {
  CFileSystemTree tree;
  CFileSystemNode* root = trees::MakeRoot();
  EXPECT_EQ(tree.SetRoot(FS_NTFS, root), 1);
  for (const Entry& e : entries) tree.AddNode(trees::MakeNode(e), nullptr);
  // Called only after the last entry has arrived: by then each parent is present, nothing waits in
  // any order of arrival, and so no lost folder may appear.
  tree.BuildLostFolder(nullptr);
  EXPECT_EQ(tree.GetLostFolder(), nullptr);
  // The extra one is the root, which is not among the entries.
  EXPECT_EQ(tree.GetNodeCount(), entries.size() + 1);
  return trees::Listing(root);
}

// The listing cannot tell which version of Shared took between.txt, since both give the same path;
// SharedIdsChooseByCreationTime checks that choice.
TEST(TreesFileSystemTree, AnyArrivalOrderGivesTheSameTree) {
  EXPECT_EQ(BuildListing(kScript), kExpected) << "parents first";
  EXPECT_EQ(BuildListing({kScript.rbegin(), kScript.rend()}), kExpected) << "children first";
  for (unsigned seed : {1u, 7u, 2024u}) EXPECT_EQ(BuildListing(trees::Shuffled(kScript, seed)), kExpected) << seed;
}

TEST(TreesFileSystemTree, OrphansThreeLevelsDeepAreAdoptedWhenTheirTopArrives) {
  CFileSystemTree tree;
  CFileSystemNode* root = trees::MakeRoot();
  tree.SetRoot(FS_NTFS, root);
  std::vector<CFileNode*> published;
  // Deepest first: 42 waits for 41, 41 for 40, 40 for 11, and 11 for 10, which is still absent.
  // Each of these ids occurs once in kScript, so each pass adds one node, and the 0 says it was
  // not linked to the root yet.
  for (int64_t id : {42, 41, 40, 11})
    for (const Entry& e : kScript)
      if (e.id == id) {
        EXPECT_EQ(tree.AddNode(trees::MakeNode(e), &published), 0);
      }
  EXPECT_TRUE(published.empty());
  // Entry 0 is folder 10, whose parent 5 is the root. Its arrival completes the chain, so this one
  // call publishes Docs, Work, Deep, Deeper and z.bin.
  EXPECT_EQ(tree.AddNode(trees::MakeNode(kScript[0]), &published), 1);
  EXPECT_EQ(published.size(), 5u);  // Docs, then everything that waited below it
  EXPECT_EQ(std::string(trees::NameOf(published[0])), "Docs");
  EXPECT_EQ(trees::Listing(root).size(), 5u);
}

// The child starts with 8 and its parent with 9, yet 1 is expected: the status is replaced,
// neither merged with the child's own bits nor copied whole from the parent.
TEST(TreesFileSystemTree, ChildrenOfADeletedFolderGetStatusExactlyOne) {
  CFileSystemTree tree;
  CFileSystemNode* root = trees::MakeRoot();
  tree.SetRoot(FS_NTFS, root);
  CFileNode* trash = trees::MakeNode({20, 5, true, true, 0, 0, "Trash"});
  trash->GetProperties()->SetStatusFlags(9);  // deleted and rebuilt: bit 1 is what counts
  tree.AddNode(trash, nullptr);
  CFileNode* child = trees::MakeNode({21, 20, false, false, 0, 1, "c"});
  child->GetProperties()->SetStatusFlags(8);
  tree.AddNode(child, nullptr);
  EXPECT_EQ(child->GetProperties()->GetStatusFlags(), 1);
}

// Both folders are in place before any child, so each choice is made between two candidates, tried
// as 200 then 100. A child created at 150 passes over 200 and takes 100; one at 250 takes 200 at
// once; one at 50 matches neither and falls back to 200.
TEST(TreesFileSystemTree, SharedIdsChooseByCreationTime) {
  CFileSystemTree tree;
  tree.SetRoot(FS_NTFS, trees::MakeRoot());
  CFileNode* older = trees::MakeNode({30, 5, true, false, 100, 0, "v1"});
  CFileNode* newer = trees::MakeNode({30, 5, true, false, 200, 0, "v2"});
  tree.AddNode(newer, nullptr);  // inserted first
  tree.AddNode(older, nullptr);
  CFileNode* mid = trees::MakeNode({31, 30, false, false, 150, 1, "mid"});
  CFileNode* late = trees::MakeNode({32, 30, false, false, 250, 1, "late"});
  CFileNode* early = trees::MakeNode({33, 30, false, false, 50, 1, "early"});
  for (CFileNode* n : {mid, late, early}) tree.AddNode(n, nullptr);
  EXPECT_EQ(mid->GetParent(), older);    // the first whose creation is not later
  EXPECT_EQ(late->GetParent(), newer);   // both qualify: the first inserted
  EXPECT_EQ(early->GetParent(), newer);  // none qualifies: the first inserted
}

TEST(TreesFileSystemTree, GetNodeAtVisitsEveryNodeOnce) {
  CFileSystemTree tree;
  tree.SetRoot(FS_NTFS, trees::MakeRoot());
  for (const Entry& e : kScript) tree.AddNode(trees::MakeNode(e), nullptr);
  // Parents 88 and 89 never arrive, so these three stay waiting. They cover a waiting folder and
  // two waiting files under the same missing id, which the walk must tell apart.
  tree.AddNode(trees::MakeNode({90, 88, true, false, 0, 0, "waits"}), nullptr);
  tree.AddNode(trees::MakeNode({91, 89, false, false, 0, 1, "waits too"}), nullptr);
  tree.AddNode(trees::MakeNode({92, 89, false, false, 0, 1, "waits three"}), nullptr);
  std::set<CFileNode*> seen;
  const uint64_t n = tree.GetNodeCount();
  // 14 script entries, the root and the 3 waiting nodes make 18.
  EXPECT_EQ(n, kScript.size() + 4);
  // insert reports false for a node already seen, so a repeated visit fails at its index.
  for (uint64_t i = 0; i < n; ++i) EXPECT_TRUE(seen.insert(tree.GetNodeAt(i)).second) << i;
  EXPECT_EQ(tree.GetNodeAt(n), nullptr);
  EXPECT_EQ(seen.count(nullptr), 0u);
  EXPECT_EQ(tree.GetNodeAt(0), tree.GetRoot());  // walking again starts over
}

// Anything below 2 gives 0, and so does anything above 1 << 24: one more than that limit is not
// rounded up to 1 << 25.
TEST(TreesFileSystemTree, PowerOfTwoAtLeast) {
  const std::pair<int64_t, int64_t> cases[] = {
      {-5, 0}, {0, 0}, {1, 0}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1 << 24, 1 << 24}, {(1 << 24) + 1, 0},
  };
  for (auto [n, p] : cases) EXPECT_EQ(PowerOfTwoAtLeast(n), p) << n;
}

// A carved-style node with one run {start, length} in clusters and the given size, under a root.
CFileNode* RunNode(CFileNode* root, int64_t entry, int64_t start, int64_t length, int64_t size) {
  // The size and the run are set independently, so a case can make them disagree about the cluster
  // size.
  CRAWFileProperties* p = CreateRawFileProperties();
  CRawFileInfo info;
  info.SetLength(static_cast<uint64_t>(size));
  p->SetFromRawFileInfo(info);
  p->SetPackedRuns(CPackedDataRuns::CreateFromRun(start, length));
  CFileNode* n = CreateFileNode();
  n->SetProperties(p);
  n->SetEntryLocation(entry);
  // The root owns the node from here on, so deleting the root's tree frees it.
  root->AddChild(n);
  return n;
}

// The partition covers sectors 1000 to 10999, which is 1250 clusters of 8 sectors. Entry locations
// count from the start of the disk and must lie strictly above 1000; run starts count clusters
// inside the partition. A run of 2 from cluster 1249 would end at 1251, one too far. A quarter of
// the size over the same 4 clusters means 2 sectors per cluster instead of 8. The two huge values
// overflow 64 bits once multiplied by 8, and must be refused rather than wrap into range.
TEST(TreesFileSystemTree, MembershipNeedsTheEntryRunsAndClusterSizeInside) {
  CFileSystemNode* root = trees::MakeRoot();
  testsupport::FakePartition p(FS_NTFS, 1000, 10000);
  p.SectorsPerCluster = 8;
  const int64_t fits = 4 * 8 * 512;  // 4 clusters of 8 sectors
  struct Case {
    const char* what;
    int64_t entry, start, length, size;
    bool inside;
  } cases[] = {
      {"fitting node", 1001, 10, 4, fits, true},
      {"entry at the first sector", 1000, 10, 4, fits, false},
      {"entry at the end", 11000, 10, 4, fits, false},
      {"run past the end", 1001, 1249, 2, fits, false},
      {"cluster size of another partition", 1001, 10, 4, fits / 4, false},
      {"overflowing run start", 1001, INT64_MAX / 4, 4, fits, false},
      {"overflowing run length", 1001, 10, INT64_MAX / 2, fits, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNodeInPartition(&p, RunNode(root, c.entry, c.start, c.length, c.size)), c.inside) << c.what;
  CFileNode* good = RunNode(root, 1001, 10, 4, fits);
  // Same range and type as p; only the cluster size differs, and 16384 bytes in 4 clusters do not
  // fit clusters of 512 bytes.
  testsupport::FakePartition single(FS_NTFS, 1000, 10000);
  single.SectorsPerCluster = 1;
  EXPECT_FALSE(IsNodeInPartition(&single, good));
  // Differs from p only in its type, so the type alone must rule the node out.
  testsupport::FakePartition fat(FS_FAT32, 1000, 10000);
  fat.SectorsPerCluster = 8;
  EXPECT_FALSE(IsNodeInPartition(&fat, good));
  // This root was never given to a tree, so the test has to free it along with the nodes added
  // above.
  DeleteFileTree(root);
}

TEST(TreesFileSystemTree, PartitionRootsKeepWantedNodesAndRawSubTreesPrune) {
  CFileSystemTree tree;
  tree.SetRoot(FS_NTFS, trees::MakeRoot());
  CFileSystemNode* root = trees::MakeRoot(FS_NTFS, 5, "NTFS");
  CFileNode* keep = root->AddChild(trees::MakeNode({6, 5, true, false, 0, 0, "keep"}));
  CFileNode* drop = root->AddChild(trees::MakeNode({7, 5, true, false, 0, 0, "drop"}));
  drop->AddChild(trees::MakeNode({8, 7, false, false, 0, 1, "inside drop"}));
  keep->AddChild(trees::MakeNode({9, 6, false, false, 0, 1, "file"}));
  // Rejects by name only, so "inside drop" is itself wanted; it must vanish because its folder
  // does.
  struct DropByName : IRecoveryFilter {
    int IsEnabled() override { return 1; }
    void SetEnabled(int) override {}
    int IsFileWanted(CFileNode* n) override { return std::string(trees::NameOf(n)) != "drop"; }
    void SetFileTypes(int) override {}
    int GetFileTypeMask(CFileNode*) override { return 0x7F; }
    void Reserved() override {}
  } filter;
  // Replaces the root set above. Of the five nodes, "drop" and its file go, leaving the root,
  // "keep" and "file".
  EXPECT_EQ(tree.SetPartitionRoot(root, &filter), 1);
  EXPECT_EQ(tree.GetRoot(), root);
  EXPECT_EQ(trees::Listing(root), (std::vector<std::string>{"/keep 0", "/keep/file 0"}));
  EXPECT_EQ(tree.GetNodeCount(), 3u);

  // Carved files: only RAW properties are taken.
  CFileNode* notCarved = trees::MakeNode({1, 0, false, false, 0, 1, "ntfs"});
  EXPECT_EQ(tree.AddRawNode(notCarved), -1);
  // A refused node is not taken over by the tree, so the caller still has to destroy it.
  DestroyFileNode(notCarved);
  // The carved files' own root, with id 0; it is added first, and the type folders below name 0 as
  // their parent.
  CFileSystemNode* more = CreateFileSystemNode();
  more->SetFileSystemType(FS_RAW);
  CRAWFileProperties* mp = CreateRawFileProperties();
  mp->SetAttributes(0x10);
  mp->SetRawFileName("More Lost Files");
  more->SetProperties(mp);
  more->SetNodeId(0);
  EXPECT_EQ(tree.AddRawNode(more), 1);
  // Makes a folder (attribute 0x10) that hangs under the carved root through parent id 0.
  auto typeFolder = [](int64_t id, const char* name) {
    CRAWFileProperties* p = CreateRawFileProperties();
    p->SetAttributes(0x10);
    p->SetRawFileName(name);
    CFileNode* n = CreateFileNode();
    n->SetProperties(p);
    n->SetNodeId(id);
    n->SetParentId(0);
    return n;
  };
  EXPECT_EQ(tree.AddRawNode(typeFolder(33, "JPEG Graphics file")), 1);
  EXPECT_EQ(tree.AddRawNode(typeFolder(21, "Microsoft Word Document")), 1);
  CRAWFileProperties* jp = CreateRawFileProperties();
  jp->SetRawFileName("1.JPG");
  CFileNode* jpg = CreateFileNode();
  jpg->SetProperties(jp);
  jpg->SetNodeId(1000);
  // Goes into the JPEG folder, 33, and leaves folder 21 without any file.
  jpg->SetParentId(33);
  EXPECT_EQ(tree.AddRawNode(jpg), 1);
  // Attaching hangs the carved root below the partition root and drops the Word folder from the
  // listing, as it holds no file.
  EXPECT_EQ(tree.AttachRawSubTree(), 1);
  EXPECT_EQ(trees::Listing(more), (std::vector<std::string>{"/JPEG Graphics file 0", "/JPEG Graphics file/1.JPG 0"}));
  EXPECT_EQ(more->GetParent(), root);
  // The four are the carved root, both type folders and 1.JPG.
  EXPECT_EQ(tree.GetRawSubTree()->GetNodeCount(), 4u);  // the empty type folder still counts
}

}  // namespace
