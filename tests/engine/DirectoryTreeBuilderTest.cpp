// The directory-tree builder driven as the controllers drive it, with fake searches and a
// recording receiver.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/DirectoryTreeBuilder.h"
#include "engine/FileSystemTree.h"
#include "engine/QuickScanTree.h"
#include "model/IRecoveryFilter.h"
#include "fs/ntfs/NTFSModelHooks.h"
#include "tests/engine/TreeEntries.h"
#include "tests/support/FakeSearches.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingDirectoryTree.h"
#include "tests/support/ScriptedProgress.h"

namespace {

// The NTFS properties kind, as the file system's registry entry registers it at start (the
// FAT kind stays empty here: tests below rely on a kind that is not registered).
[[maybe_unused]] const bool kNtfsKindRegistered = (RegisterNtfsModelHooks(), true);

using testsupport::FakeCompleteSearch;
using testsupport::FakeExt2Search;
using testsupport::FakePartition;
using testsupport::RecordingDirectoryTree;
using trees::Entry;
using trees::MakeNode;

struct WantAll : IRecoveryFilter {
  int IsEnabled() override { return 1; }
  void SetEnabled(int) override {}
  int IsFileWanted(CFileNode* n) override { return n ? 1 : 0; }
  void SetFileTypes(int) override {}
  int GetFileTypeMask(CFileNode*) override { return 0x7F; }
  void Reserved() override {}
};

// Counts what the receiver is told, without keeping it (for millions of files).
struct CountingTree : IDirectoryTree {
  int SetRootName(const std::string&) override { return 1; }
  int AddNodes(std::vector<CFileNode*>& nodes, int) override {
    added += nodes.size();
    return 1;
  }
  // A walked root shows what it holds (its first node, when a scan shows it).
  int AddFileSystemNode(CFileSystemNode* root, int flag) override {
    std::vector<CFileNode*> stack;
    if (flag)
      for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    while (!stack.empty()) {
      CFileNode* n = stack.back();
      stack.pop_back();
      ++added;
      for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
    }
    return 1;
  }
  int RemoveFileSystemNode(CFileSystemNode*) override { return 1; }
  void OnFileFound(CFileNode*) override { ++found; }
  uint64_t found = 0, added = 0;
};

constexpr uint64_t kDeviceSectors = 1 << 20;

class Builder : public ::testing::Test {
 protected:
  void SetUp() override { device.SetTotalSectors(kDeviceSectors); }
  void TearDown() override {
    if (builder) builder->Release();
  }
  void Start(int complete, int lossKind = 0, IDirectoryTree* receiver = nullptr) {
    builder = static_cast<CDirectoryTreeBuilder*>(CreateDirectoryTreeBuilder());
    builder->SetProgress(&progress);
    ASSERT_EQ(builder->Init("Disk 1", receiver ? receiver : &rec, &filter, complete, &device, lossKind), 1);
  }
  int Found(const Entry& e, int family = 1) {
    int error = -1;
    const int r = builder->AddFoundFile(MakeNode(e), family, &error);
    EXPECT_EQ(error, 0);
    return r;
  }
  std::vector<CFileNode*> CallNodes(const std::string& op) {
    std::vector<CFileNode*> out;
    for (const auto& c : rec.Calls())
      if (c.op == op) out.insert(out.end(), c.nodes.begin(), c.nodes.end());
    return out;
  }
  std::vector<int> CallFlags(const std::string& op) {
    std::vector<int> out;
    for (const auto& c : rec.Calls())
      if (c.op == op) out.push_back(c.flag);
    return out;
  }

  testsupport::MemDevice device{std::vector<uint8_t>(512)};
  RecordingDirectoryTree rec;
  testsupport::ScriptedProgress progress;
  WantAll filter;
  CDirectoryTreeBuilder* builder = nullptr;
};

TEST_F(Builder, InitNeedsTreeFilterAndDevice) {
  std::unique_ptr<IDirecotryTreeBuilder, void (*)(IDirecotryTreeBuilder*)> b(CreateDirectoryTreeBuilder(),
                                                                            [](IDirecotryTreeBuilder* x) { x->Release(); });
  EXPECT_EQ(b->Init("x", nullptr, &filter, 1, &device, 0), 0);
  EXPECT_EQ(b->Init("x", &rec, nullptr, 1, &device, 0), 0);
  EXPECT_EQ(b->Init("x", &rec, &filter, 1, nullptr, 0), 0);
  EXPECT_TRUE(rec.Calls().empty());
  EXPECT_EQ(b->GetFilter(), nullptr);
}

TEST_F(Builder, QuickScanPublishesDeletedNodesAndFinishesWithLostFiles) {
  Start(0);
  EXPECT_EQ(rec.Ops(), std::vector<std::string>{"SetRootName"});
  CFileSystemNode* root = trees::MakeRoot();
  EXPECT_EQ(builder->AddFileSystemNode(root), 1);
  EXPECT_EQ(Found({10, 5, false, false, 0, 10, "alive.txt"}), 1);  // destroyed, nothing told
  EXPECT_EQ(Found({11, 5, false, true, 0, 10, "gone.txt"}), 1);
  EXPECT_EQ(Found({12, 77, false, true, 0, 10, "orphan.txt"}), 1);
  EXPECT_EQ(progress.ContinuedCalls(), 3);
  EXPECT_EQ((std::vector<std::string>{"SetRootName", "OnFileFound", "AddFileSystemNode", "AddNodes", "OnFileFound"}),
            rec.Ops());
  EXPECT_EQ(CallFlags("AddFileSystemNode"), std::vector<int>{0});
  builder->FinishSearch();
  builder->FinishBuild();
  auto calls = rec.Calls();
  ASSERT_EQ(calls.back().op, "AddNodes");
  EXPECT_EQ(calls.back().flag, 1);
  ASSERT_EQ(calls.back().nodes.size(), 2u);
  EXPECT_STREQ(trees::NameOf(calls.back().nodes[0]), "LostFiles");
  EXPECT_STREQ(trees::NameOf(calls.back().nodes[1]), "orphan.txt");
  EXPECT_EQ(CallFlags("AddFileSystemNode"), std::vector<int>{0});  // the root was already registered
}

TEST_F(Builder, QuickScanRegistersAnUnshownRootAtFinish) {
  Start(0);
  CFileSystemNode* root = trees::MakeRoot();
  builder->AddFileSystemNode(root);
  Found({12, 77, false, true, 0, 10, "orphan.txt"});
  builder->FinishSearch();
  builder->FinishBuild();
  EXPECT_EQ((std::vector<std::string>{"SetRootName", "OnFileFound", "AddFileSystemNode", "AddNodes"}), rec.Ops());
  EXPECT_EQ(CallNodes("AddFileSystemNode"), std::vector<CFileNode*>{root});
  EXPECT_EQ(CallFlags("AddFileSystemNode"), std::vector<int>{0});
  EXPECT_EQ(CallFlags("AddNodes"), std::vector<int>{1});
}

TEST_F(Builder, FilesTheSizeOfTheDeviceAndFamiliesWithoutATreeAreRefused) {
  Start(1);
  builder->AddFileSystemNode(trees::MakeRoot(FS_FAT32, 5, "FAT32"));
  const int64_t deviceBytes = static_cast<int64_t>(kDeviceSectors) * 512;
  EXPECT_EQ(Found({10, 5, false, false, 0, deviceBytes, "huge"}, FS_FAMILY_FAT), 1);
  EXPECT_EQ(Found({11, 5, false, false, 0, deviceBytes - 1, "fits"}, FS_FAMILY_FAT), 1);
  EXPECT_EQ(CallNodes("OnFileFound").size(), 1u);
  CFileNode* ext = MakeNode({12, 2, false, false, 0, 1, "ext"});
  int error = 0;
  EXPECT_EQ(builder->AddFoundFile(ext, FS_FAMILY_EXT2, &error), 0);
  EXPECT_EQ(error, 0xDC0014);
  EXPECT_STREQ(trees::NameOf(ext), "ext");  // still the caller's
  DestroyFileNode(ext);
  EXPECT_EQ(builder->GetFoundFileCount(), 2u);
}

// A file whose chain of clusters must cover it cannot be larger than the device; an Ext2 or NTFS
// file may be sparse and larger than its volume (its search bounds it by what its map or runs
// address).
TEST_F(Builder, OnlyExt2AndNtfsFilesMayBeLargerThanTheDevice) {
  Start(0);
  const int64_t deviceBytes = static_cast<int64_t>(kDeviceSectors) * 512;
  EXPECT_EQ(Found({13, 5, false, true, 0, deviceBytes * 4, "sparse"}, FS_FAMILY_EXT2), 1);
  EXPECT_EQ(Found({15, 5, false, true, 0, deviceBytes * 4, "sparse-ntfs"}, FS_FAMILY_NTFS), 1);
  EXPECT_EQ(Found({14, 5, false, true, 0, deviceBytes, "huge"}, FS_FAMILY_FAT), 1);
  EXPECT_EQ(CallNodes("OnFileFound").size(), 2u);
}

TEST_F(Builder, CompleteScanRebuildsOneTreePerKeptPartition) {
  Start(1, 1);
  CFileSystemNode* ntfsRoot = trees::MakeRoot(FS_NTFS, 5, "NTFS");
  CFileSystemNode* fatRoot = trees::MakeRoot(FS_FAT32, 2, "FAT32");
  CFileSystemNode* lonelyRoot = trees::MakeRoot(FS_EXFAT, 9, "EXFAT");
  EXPECT_EQ(builder->AddFileSystemNode(ntfsRoot), 1);
  EXPECT_EQ(builder->AddFileSystemNode(fatRoot), 1);
  EXPECT_EQ(builder->AddFileSystemNode(lonelyRoot), 1);
  CFileNode* notRoot = MakeNode({1, 2, true, false, 0, 0, "not a root"});
  EXPECT_EQ(builder->AddFileSystemNode(notRoot), 0);  // stays the caller's
  DestroyFileNode(notRoot);
  Found({10, 5, true, false, 0, 0, "Docs"});
  Found({11, 10, false, false, 0, 10, "a.txt"});
  Found({12, 2, false, false, 0, 10, "fat.txt"}, FS_FAMILY_FAT);
  Found({13, 9, false, false, 0, 10, "exfat.txt"}, FS_FAMILY_EXFAT);
  // Each file system's root is shown, walked, with its first node: a folder of its own while
  // the scan runs, its later nodes added below it.
  EXPECT_EQ(CallNodes("AddFileSystemNode"), (std::vector<CFileNode*>{ntfsRoot, fatRoot, lonelyRoot}));
  EXPECT_EQ(CallFlags("AddFileSystemNode"), (std::vector<int>{1, 1, 1}));
  ASSERT_EQ(CallNodes("AddNodes").size(), 1u);
  EXPECT_STREQ(trees::NameOf(CallNodes("AddNodes")[0]), "a.txt");

  FakeCompleteSearch ntfs, fat(CONTROLLER_FAT);
  FakePartition pn(FS_NTFS, 2048, 100000, &ntfs, 1000);
  pn.DataStartSector = 2048;
  pn.SectorsPerCluster = 8;
  FakePartition pf(FS_FAT16, 200000, 100000, &fat, 500);
  pf.DataStartSector = 200100;
  pf.SectorsPerCluster = 4;
  builder->AddCandidatePartition(&pn);
  builder->AddCandidatePartition(&pf);
  builder->FinishSearch();
  // Every root shown during the scan was removed before its tree went.
  EXPECT_EQ(CallNodes("RemoveFileSystemNode"),
            (std::vector<CFileNode*>{lonelyRoot, ntfsRoot, fatRoot}));

  SearchedPartitionList kept;
  builder->GetSelectedPartitions(kept);
  EXPECT_EQ(kept, (SearchedPartitionList{&pn, &pf}));
  auto* newNtfs = static_cast<CFileSystemNode*>(builder->GetFileSystemRoot(&pn));
  auto* newFat = static_cast<CFileSystemNode*>(builder->GetFileSystemRoot(&pf));
  ASSERT_NE(newNtfs, nullptr);
  ASSERT_NE(newFat, nullptr);
  EXPECT_STREQ(trees::NameOf(newNtfs), "NTFS");
  EXPECT_EQ(newNtfs->GetBaseSector(), 2048);
  EXPECT_EQ(newNtfs->GetSectorsPerCluster(), 8);
  EXPECT_EQ(newFat->GetProperties(), nullptr);  // no FAT properties kind in these tests: no name
  EXPECT_EQ(newFat->GetFileSystemType(), FS_FAT16);
  EXPECT_EQ(newFat->GetBaseSector(), 200100);
  EXPECT_EQ(newFat->GetSectorsPerCluster(), 4);
  EXPECT_EQ(newNtfs->GetFirstChild(), nullptr);  // the search fills it

  // The partition's search fills the tree; files with no parent end in LostFiles.
  EXPECT_EQ(builder->AddDeletedFile(MakeNode({20, 5, false, true, 0, 10, "found.txt"}), &pn), 1);
  EXPECT_EQ(builder->AddDeletedFile(MakeNode({21, 66, false, true, 0, 10, "lost.txt"}), &pn), 1);
  // Carving kept nothing in the NTFS partition (its type folder stayed empty) and one file in
  // the FAT one: only the FAT partition gets a "More Lost Files".
  auto carvedFolder = [](CFileNode* node, const char* name, bool root) {
    CRAWFileProperties* p = CreateRawFileProperties();
    p->SetAttributes(0x10);
    p->SetRawFileName(name);
    p->SetStatusFlags(FILE_STATUS_RAW_GROUP);
    node->SetProperties(p);
    node->SetNodeId(root ? 0 : 61);
    node->SetParentId(root ? -1 : 0);
    if (root) static_cast<CFileSystemNode*>(node)->SetFileSystemType(FS_RAW);
    return node;
  };
  for (FakePartition* p : {&pn, &pf}) {
    EXPECT_EQ(builder->AddFileToPartition(carvedFolder(CreateFileSystemNode(), "More Lost Files", true), p), 1);
    EXPECT_EQ(builder->AddFileToPartition(carvedFolder(CreateFileNode(), "Zip compression file", false), p), 1);
  }
  CFileNode* zip = CreateFileNode();
  CRAWFileProperties* zp = CreateRawFileProperties();
  zp->SetRawFileName("Bravik_001.zip");
  zip->SetProperties(zp);
  zip->SetNodeId(1);
  zip->SetParentId(61);
  EXPECT_EQ(builder->AddFileToPartition(zip, &pf), 1);
  builder->FinishPartition(&pn);
  builder->FinishPartition(&pf);
  rec.result = 1;
  const size_t before = rec.Calls().size();
  builder->FinishBuild();
  auto calls = rec.Calls();
  ASSERT_EQ(calls.size(), before + 2);
  EXPECT_EQ(calls[before].nodes[0], newNtfs);
  EXPECT_EQ(calls[before].flag, 1);
  EXPECT_EQ(calls[before + 1].nodes[0], newFat);
  // Both files name 10 bytes and hold no data: the finished tree says so (incomplete, 64) before
  // any recovery, as the recovery would count them.
  EXPECT_EQ(trees::Listing(newNtfs), (std::vector<std::string>{"/LostFiles 8", "/LostFiles/lost.txt 65", "/found.txt 65"}));
  EXPECT_EQ(trees::Listing(newFat), (std::vector<std::string>{"/More Lost Files 16", "/More Lost Files/Zip compression file 16",
                                                              "/More Lost Files/Zip compression file/Bravik_001.zip 0"}));
}

TEST_F(Builder, Ext2TreesPairOnlyWithThePartitionTheirSearchNames) {
  Start(1, 1);
  CFileSystemNode* extRoot = trees::MakeRoot(FS_EXT2, 2, "EXT2");
  extRoot->SetFileSystemInfo(77, 4);
  builder->AddFileSystemNode(extRoot);
  EXPECT_EQ(Found({12, 2, false, false, 0, 1, "ext.txt"}, FS_FAMILY_EXT2), 1);
  FakeExt2Search search;
  FakePartition named(FS_EXT2, 1000, 5000, &search, 100);
  FakePartition other(FS_EXT2, 10000, 5000, &search, 90);
  named.DataStartSector = 1000;
  named.SectorsPerCluster = 8;
  search.treeOf[extRoot] = &named;
  builder->AddCandidatePartition(&other);
  builder->AddCandidatePartition(&named);
  builder->FinishSearch();
  auto* clone = static_cast<CFileSystemNode*>(builder->GetFileSystemRoot(&named));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetFileSystemType(), FS_EXT2);  // keeps its own information
  EXPECT_EQ(clone->GetBaseSector(), 77);
  EXPECT_EQ(clone->GetSectorsPerCluster(), 4);
  EXPECT_EQ(builder->GetFileSystemRoot(&other), nullptr);
  // The rebuilt Ext2 tree takes family 2 again.
  EXPECT_EQ(Found({13, 2, false, false, 0, 1, "late.txt"}, FS_FAMILY_EXT2), 1);
}

TEST_F(Builder, WithoutAPairTheFirstKeptPartitionTakesATreeOfItsType) {
  Start(1);
  CFileSystemNode* extRoot = trees::MakeRoot(FS_EXT2, 2, "EXT2");
  builder->AddFileSystemNode(extRoot);
  FakeCompleteSearch notExt2;  // an owner that cannot name the tree's partition
  FakePartition p(FS_EXT2, 1000, 5000, &notExt2, 100);
  builder->AddCandidatePartition(&p);
  builder->FinishSearch();
  EXPECT_EQ(builder->GetTrees().size(), 0u);  // paired, but no tree belongs to it
  EXPECT_EQ(builder->GetFileSystemRoot(&p), nullptr);
  CFileSystemNode* late = trees::MakeRoot(FS_EXT2);
  EXPECT_EQ(builder->AddPartitionNode(late, &p), 0);
  DestroyFileNode(late);
}

// Where each kept volume starts stays on its root through the search's end and the walk that
// replaces that root: the browser calls the volume at the target's start by its own name.
TEST_F(Builder, AKeptVolumesRootKeepsItsStartWhenItsWalkReplacesIt) {
  Start(1);
  builder->AddFileSystemNode(trees::MakeRoot(FS_FAT32, 2, "FAT32"));
  FakeCompleteSearch fat(CONTROLLER_FAT);
  FakePartition p(FS_FAT32, 0, 100000, &fat, 500);
  builder->AddCandidatePartition(&p);
  builder->FinishSearch();
  auto* made = static_cast<CFileSystemNode*>(builder->GetFileSystemRoot(&p));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetVolumeStart(), 0);
  CFileSystemNode* walked = trees::MakeRoot(FS_FAT32, 2, "DATA");
  ASSERT_EQ(walked->GetVolumeStart(), -1);
  ASSERT_EQ(builder->AddPartitionNode(walked, &p), 1);
  ASSERT_EQ(builder->GetFileSystemRoot(&p), walked);
  EXPECT_EQ(walked->GetVolumeStart(), 0);
}

TEST_F(Builder, NothingKeptLeavesOnlyTheRawTree) {
  Start(1);
  CFileSystemNode* root = trees::MakeRoot();
  builder->AddFileSystemNode(root);
  Found({10, 5, false, false, 0, 1, "a"});
  builder->FinishSearch();
  EXPECT_TRUE(builder->GetTrees().empty());
  EXPECT_EQ(CallNodes("RemoveFileSystemNode"), std::vector<CFileNode*>{root});
  SearchedPartitionList kept;
  builder->GetSelectedPartitions(kept);
  EXPECT_TRUE(kept.empty());
  CFileSystemNode* more = CreateFileSystemNode();
  more->SetFileSystemType(FS_RAW);
  CRAWFileProperties* mp = CreateRawFileProperties();
  mp->SetAttributes(0x10);
  mp->SetRawFileName("More Lost Files");
  more->SetProperties(mp);
  more->SetNodeId(0);
  EXPECT_EQ(builder->AddFileToPartition(more, nullptr), 1);
  ASSERT_EQ(builder->GetTrees().size(), 1u);
  EXPECT_EQ(builder->GetTrees()[0]->GetRoot(), more);
  // A root arriving after the end is kept (and freed) by the builder, not shown.
  EXPECT_EQ(builder->AddFileSystemNode(trees::MakeRoot()), 1);
  EXPECT_EQ(builder->GetTrees().size(), 1u);
}

TEST_F(Builder, StoppedBuildersDoNotFinish) {
  Start(1);
  builder->AddFileSystemNode(trees::MakeRoot());
  builder->SetStopped(1);
  EXPECT_EQ(builder->IsStopped(), 1);
  builder->FinishSearch();
  builder->FinishBuild();
  EXPECT_EQ(builder->GetTrees().size(), 1u);
  EXPECT_TRUE(CallNodes("RemoveFileSystemNode").empty());
}

// Millions of nodes: the kept-node limit and the node total that leaves partitions without a tree.
TEST_F(Builder, LimitsOfKeptNodesAndOfPartitionTrees) {
  CountingTree counting;
  Start(1, 1, &counting);
  builder->AddFileSystemNode(trees::MakeRoot());
  const uint32_t limit = CDirectoryTreeBuilder::kMaxKeptNodes;
  for (uint32_t i = 0; i <= limit; ++i) {
    CFileNode* n = CreateFileNode();
    n->SetProperties(CreateRawFileProperties());
    n->SetNodeId(100 + i);
    n->SetParentId(5);
    int error = 0;
    ASSERT_EQ(builder->AddFoundFile(n, FS_FAMILY_NTFS, &error), 1);
  }
  EXPECT_EQ(counting.found, limit + 1u);
  EXPECT_EQ(counting.added, limit);
  EXPECT_EQ(builder->GetTrees()[0]->GetNodeCount(), limit + 1u);  // the root too

  FakeCompleteSearch owner;
  std::vector<std::unique_ptr<FakePartition>> parts;
  for (int i = 0; i < 4; ++i) {
    parts.push_back(std::make_unique<FakePartition>(FS_NTFS, 1000 + i * 10000, 5000, &owner, 1000 - i));
    builder->AddCandidatePartition(parts.back().get());
  }
  builder->FinishSearch();
  SearchedPartitionList kept;
  builder->GetSelectedPartitions(kept);
  EXPECT_EQ(kept.size(), 4u);
  // 3,000,001 nodes each: the third partition reaches 7,000,000 and gets no tree, nor the fourth.
  int withTree = 0;
  for (CSearchedPartitionInfo* p : kept) withTree += builder->GetFileSystemRoot(p) != nullptr;
  EXPECT_EQ(withTree, 2);
  CSearchedPartitionInfo* without = nullptr;
  for (CSearchedPartitionInfo* p : kept)
    if (!builder->GetFileSystemRoot(p)) without = p;
  ASSERT_NE(without, nullptr);
  CFileNode* n = MakeNode({1, 5, false, true, 0, 1, "n"});
  EXPECT_EQ(builder->AddDeletedFile(n, without), 0);
  CFileSystemNode* r = trees::MakeRoot();
  EXPECT_EQ(builder->AddPartitionNode(r, without), 0);
  CRAWFileProperties* rp = CreateRawFileProperties();
  CFileNode* carved = CreateFileNode();
  carved->SetProperties(rp);
  EXPECT_EQ(builder->AddFileToPartition(carved, without), 0);
  builder->FinishPartition(without);
  DestroyFileNode(n);
  DestroyFileNode(r);
  DestroyFileNode(carved);
}

}  // namespace
