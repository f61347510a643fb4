// The rule for deleted files that claim the same clusters, applied to a found tree: the files it
// changes get new properties (the old ones stay as they were, for readers that still hold them),
// clones of one file change together, and what is not a deleted file's data is not weighed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/TreeClaims.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/ext2/Ext2FileProperties.h"
#include "fs/fat/FATDataRunList.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileSystemRegistry.h"
#include "tests/support/MemRSData.h"

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

// A FAT file written at the given DOS minute, with its runs.
CFileNode* FatFile(CFileNode* parent, const char* name, int minute, bool deleted, std::vector<CDataRun> runs,
                   uint16_t attributes = 0x20) {
  CFATFileProperties* p = CreateFATFileProperties();
  p->SetName(name);
  p->SetFileSize(4096);
  p->SetAttributes(attributes);
  p->SetModificationTimeFromDos((41 << 9) | (6 << 5) | 15, static_cast<uint16_t>((10 << 11) | (minute << 5)));
  if (deleted) p->SetStatusFlags(FILE_STATUS_DELETED);
  auto* list = new CFATDataRunList();
  for (const CDataRun& r : runs) list->AddRun(r);
  p->SetDataRuns(list);
  CFileNode* node = CreateFileNode();
  node->SetProperties(p);
  parent->AddChild(node);
  return node;
}

std::vector<CDataRun> RunsOf(CFileNode* node) {
  std::unique_ptr<IDataRunList> list(node->GetProperties()->CreateDataRunList());
  if (!list) return {};
  return {list->Runs().begin(), list->Runs().end()};
}

struct Tree {
  CFileSystemNode* root = CreateFileSystemNode();
  std::vector<IFileProperties*> retired;
  Tree() { root->SetFileSystemType(FS_FAT32); }
  ~Tree() {
    DeleteFileTree(root);
    for (IFileProperties* p : retired) p->Release();
  }
};

}  // namespace

TEST(TreeClaims, OlderDeletedFilesLoseWhatNewerOnesClaimAndKeepTheirOldPropertiesForReaders) {
  Tree tree;
  CFileNode* folder = FatFile(tree.root, "DIR", 1, true, {}, FILE_ATTRIBUTE_FOLDER);
  CFileNode* older = FatFile(folder, "older.bin", 1, true, {{10, 4}});
  CFileNode* newer = FatFile(folder, "newer.bin", 2, true, {{12, 4}});
  CFileNode* gone = FatFile(folder, "gone.bin", 1, true, {{13, 2}});
  CFileNode* live = FatFile(folder, "live.bin", 9, false, {{10, 6}});
  CFileNode* apart = FatFile(tree.root, "apart.bin", 1, true, {{100, 2}});
  IFileProperties* before = older->GetProperties();
  before->AddRef();  // a reader's hold

  EXPECT_EQ(ResolveTreeClaims(tree.root, nullptr, tree.retired), 2u);
  EXPECT_NE(older->GetProperties(), before);
  EXPECT_EQ(older->GetProperties()->GetStatusFlags(), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  EXPECT_EQ(RunsOf(older), (std::vector<CDataRun>{{10, 2}, {-1, 2}}));
  EXPECT_STREQ(older->GetProperties()->GetName(), "older.bin");
  // Nothing of its own left: no runs, so the writer fails it.
  EXPECT_EQ(RunsOf(gone), std::vector<CDataRun>{});
  EXPECT_TRUE(gone->GetProperties()->GetStatusFlags() & FILE_STATUS_OVERWRITTEN);
  // The newest, a live file (which is no deleted claim) and a file apart keep what they had.
  for (CFileNode* kept : {newer, live, apart}) EXPECT_EQ(kept->GetProperties()->GetStatusFlags() & ~FILE_STATUS_DELETED, 0);
  // What a reader held before is as it was, and alive until the tree goes.
  EXPECT_EQ(before->GetStatusFlags(), FILE_STATUS_DELETED);
  std::unique_ptr<IDataRunList> old(before->CreateDataRunList());
  EXPECT_EQ(old->Runs().front(), CDataRun(10, 4));
  before->Release();
}

TEST(TreeClaims, ClonesOfOneFileChangeTogetherAndATieLeavesBothUncertain) {
  Tree tree;
  CFileNode* a = FatFile(tree.root, "a.bin", 5, true, {{20, 4}});
  CFileNode* b = FatFile(tree.root, "b.bin", 5, true, {{22, 4}});
  CFileNode* clone = a->Clone();
  tree.root->AddChild(clone);
  EXPECT_EQ(ResolveTreeClaims(tree.root, nullptr, tree.retired), 2u);
  EXPECT_EQ(a->GetProperties(), clone->GetProperties());
  EXPECT_EQ(a->GetProperties()->GetRefCount(), 2u);
  for (CFileNode* n : {a, b}) {
    EXPECT_EQ(n->GetProperties()->GetStatusFlags(), FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN);
  }
  EXPECT_EQ(RunsOf(a), (std::vector<CDataRun>{{20, 4}}));  // the bytes are kept, their owner unsure
}

// An older volume found inside this one counts its runs in clusters of its own: its files are
// weighed among themselves, never against the outer volume's, whose cluster numbers mean other
// bytes.
TEST(TreeClaims, AVolumeInsideAnotherIsWeighedOnItsOwn) {
  Tree tree;
  CFileNode* outer = FatFile(tree.root, "outer.bin", 1, true, {{40, 4}});
  CFileSystemNode* inner = CreateFileSystemNode();
  inner->SetFileSystemType(FS_FAT32);
  tree.root->AddChild(inner);
  CFileNode* newer = FatFile(inner, "newer.bin", 9, true, {{40, 4}});
  CFileNode* older = FatFile(inner, "older.bin", 2, true, {{42, 4}});
  EXPECT_EQ(ResolveTreeClaims(tree.root, nullptr, tree.retired), 1u);
  for (CFileNode* kept : {outer, newer}) EXPECT_EQ(kept->GetProperties()->GetStatusFlags(), FILE_STATUS_DELETED);
  EXPECT_EQ(older->GetProperties()->GetStatusFlags(), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  EXPECT_EQ(RunsOf(older), (std::vector<CDataRun>{{-1, 2}, {44, 2}}));
}

// The new properties are copies through the stored form: whatever a kind stores comes across.
TEST(TreeClaims, CopiesOfEveryKindStoreWhatTheOriginalStores) {
  std::vector<IFileProperties*> kinds;
  CFATFileProperties* fat = CreateFATFileProperties();
  fat->SetFirstCluster(77);
  fat->SetParentCluster(5);
  kinds.push_back(fat);
  CExFatFileProperties* exfat = CreateExFatFileProperties();
  exfat->SetFirstCluster(66);
  exfat->SetFolderMark(3);
  kinds.push_back(exfat);
  kinds.push_back(CreateExt2FileProperties());
  CNTFSFileProperties* ntfs = CreateNTFSFileProperties();
  ntfs->SetRecordLocation(4242);
  kinds.push_back(ntfs);
  for (IFileProperties* p : kinds) {
    p->SetName("name.bin");
    p->SetStatusFlags(FILE_STATUS_DELETED);
    CMappedDataRunList runs;
    runs.AddRun(CDataRun(30, 3));
    runs.AddRun(CDataRun(-1, 2));
    const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(p->GetPropertiesType());
    ASSERT_NE(fs, nullptr);
    ASSERT_NE(fs->setDataRuns, nullptr);
    auto* list = new CMappedDataRunList();
    for (const CDataRun& r : runs.Runs()) list->AddRun(r);
    fs->setDataRuns(p, list);
    IFileProperties* copy = CopyProperties(p);
    ASSERT_NE(copy, nullptr);
    testsupport::MemRSData original, copied;
    p->Save(&original);
    copy->Save(&copied);
    EXPECT_EQ(original.Bytes(), copied.Bytes()) << p->GetPropertiesType();
    EXPECT_EQ(copy->GetRefCount(), 1u);
    copy->Release();
    p->Release();
  }
}
