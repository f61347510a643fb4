// Who owns a cluster, among the deleted files of a found tree: the files it changes get new
// properties (the old ones stay as they were, for readers that still hold them), clones of one
// file change together, each file system gives its own recorded clusters and clocks, and what is
// not a deleted file's data is not weighed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/TreeClaims.h"
#include "fs/exfat/ExFatDataRunList.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/ext2/Ext2FileProperties.h"
#include "fs/fat/FATDataRunList.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileSystemRegistry.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

constexpr uint64_t kMinute = 600000000ull;
constexpr uint64_t kDay = 1440 * kMinute;
constexpr uint64_t kT0 = 133000000000000000ull;

template <class Props>
CFileNode* Hang(CFileNode* parent, Props* p, const char* name, bool deleted, std::vector<CDataRun> runs, IDataRunList* list) {
  p->SetName(name);
  p->SetFileSize(4096);
  if (deleted) p->SetStatusFlags(FILE_STATUS_DELETED);
  for (const CDataRun& r : runs) list->AddRun(r);
  p->SetDataRuns(list);
  CFileNode* node = CreateFileNode();
  node->SetProperties(p);
  parent->AddChild(node);
  return node;
}

// An exFAT file without a FAT chain (all of it recorded), created `minute` minutes after kT0.
CFileNode* ExFatFile(CFileNode* parent, const char* name, int minute, bool deleted, std::vector<CDataRun> runs) {
  CExFatFileProperties* p = CreateExFatFileProperties();
  p->SetFollowFatChain(0);
  p->SetCreationTime(kT0 + static_cast<uint64_t>(minute) * kMinute);
  return Hang(parent, p, name, deleted, std::move(runs), new CExFatDataRunList());
}

// A FAT file (its first cluster recorded, the rest the undelete rule's guess) with a modification
// date `day` days after kT0: a date programs set, which settles nothing.
CFileNode* FatFile(CFileNode* parent, const char* name, int day, bool deleted, std::vector<CDataRun> runs) {
  CFATFileProperties* p = CreateFATFileProperties();
  p->SetModificationTime(kT0 + static_cast<uint64_t>(day) * kDay);
  p->SetCreationTime(kT0 + static_cast<uint64_t>(day) * kDay);
  return Hang(parent, p, name, deleted, std::move(runs), new CFATDataRunList());
}

std::vector<CDataRun> RunsOf(CFileNode* node) {
  std::unique_ptr<IDataRunList> list(node->GetProperties()->CreateDataRunList());
  if (!list) return {};
  return {list->Runs().begin(), list->Runs().end()};
}

int StatusOf(CFileNode* node) { return node->GetProperties()->GetStatusFlags(); }

struct Tree {
  CFileSystemNode* root = CreateFileSystemNode();
  std::vector<IFileProperties*> retired;
  explicit Tree(EFileSystemType type = FS_EXFAT) { root->SetFileSystemType(type); }
  ~Tree() {
    DeleteFileTree(root);
    for (IFileProperties* p : retired) p->Release();
  }
};

}  // namespace

TEST(TreeClaims, EarlierFilesLoseWhatLaterOnesRecordAndKeepTheirOldPropertiesForReaders) {
  Tree tree;
  CFileNode* folder = ExFatFile(tree.root, "DIR", 1, true, {});
  static_cast<CExFatFileProperties*>(folder->GetProperties())->SetAttributes(FILE_ATTRIBUTE_FOLDER);
  CFileNode* earlier = ExFatFile(folder, "earlier.bin", 1, true, {{10, 4}});
  CFileNode* later = ExFatFile(folder, "later.bin", 2, true, {{12, 4}});
  CFileNode* gone = ExFatFile(folder, "gone.bin", 1, true, {{13, 2}});
  CFileNode* live = ExFatFile(folder, "live.bin", 9, false, {{10, 6}});
  CFileNode* apart = ExFatFile(tree.root, "apart.bin", 1, true, {{100, 2}});
  IFileProperties* before = earlier->GetProperties();
  before->AddRef();  // a reader's hold

  EXPECT_EQ(ResolveTreeClaims(tree.root, nullptr, tree.retired), 2u);
  EXPECT_NE(earlier->GetProperties(), before);
  // earlier and gone have the same clock: where they meet (13) they are unsure, but later took it.
  EXPECT_EQ(StatusOf(earlier), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  EXPECT_EQ(RunsOf(earlier), (std::vector<CDataRun>{{10, 2}, {-1, 2}}));
  EXPECT_STREQ(earlier->GetProperties()->GetName(), "earlier.bin");
  // Nothing of its own left: no runs, so the writer fails it.
  EXPECT_EQ(RunsOf(gone), std::vector<CDataRun>{});
  EXPECT_EQ(StatusOf(gone), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  // The latest, a live file (which is no deleted claim) and a file apart keep what they had.
  for (CFileNode* kept : {later, live, apart}) EXPECT_EQ(StatusOf(kept) & ~FILE_STATUS_DELETED, 0);
  // What a reader held before is as it was, and alive until the tree goes.
  EXPECT_EQ(before->GetStatusFlags(), FILE_STATUS_DELETED);
  std::unique_ptr<IDataRunList> old(before->CreateDataRunList());
  EXPECT_EQ(old->Runs().front(), CDataRun(10, 4));
  before->Release();
}

TEST(TreeClaims, ClonesOfOneFileChangeTogetherAndEqualClocksLeaveBothUncertain) {
  Tree tree;
  CFileNode* a = ExFatFile(tree.root, "a.bin", 5, true, {{20, 4}});
  CFileNode* b = ExFatFile(tree.root, "b.bin", 5, true, {{22, 4}});
  CFileNode* clone = a->Clone();
  tree.root->AddChild(clone);
  EXPECT_EQ(ResolveTreeClaims(tree.root, nullptr, tree.retired), 2u);
  EXPECT_EQ(a->GetProperties(), clone->GetProperties());
  EXPECT_EQ(a->GetProperties()->GetRefCount(), 2u);
  for (CFileNode* n : {a, b}) EXPECT_EQ(StatusOf(n), FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN);
  EXPECT_EQ(RunsOf(a), (std::vector<CDataRun>{{20, 4}}));  // the bytes are kept, their owner unsure
}

// FAT keeps no clock of its driver's, and past its first cluster a deleted file's runs are a
// guess: dates settle nothing, and nobody loses a cluster.
TEST(TreeClaims, FatDatesSettleNothingAndGuessesTakeNoRecordedCluster) {
  Tree tree(FS_FAT32);
  // frag3's guess (its second cluster) meets mult2's first, recorded one; mult2 is older by date.
  CFileNode* frag3 = FatFile(tree.root, "frag3.dat", 9, true, {{14, 2}});
  CFileNode* mult2 = FatFile(tree.root, "mult2.dat", 1, true, {{15, 2}});
  // Two entries naming the same first cluster, years apart by their dates.
  CFileNode* older = FatFile(tree.root, "older.dat", 1, true, {{40, 1}});
  CFileNode* newer = FatFile(tree.root, "newer.dat", 900, true, {{40, 3}});
  // A guess that meets nobody stays whole.
  CFileNode* alone = FatFile(tree.root, "alone.dat", 3, true, {{60, 5}});
  EXPECT_EQ(ResolveTreeClaims(tree.root, nullptr, tree.retired), 4u);
  for (CFileNode* n : {frag3, mult2, older, newer}) {
    EXPECT_EQ(StatusOf(n), FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN) << n->GetProperties()->GetName();
  }
  EXPECT_EQ(RunsOf(mult2), (std::vector<CDataRun>{{15, 2}}));
  EXPECT_EQ(RunsOf(frag3), (std::vector<CDataRun>{{14, 2}}));
  EXPECT_EQ(StatusOf(alone), FILE_STATUS_DELETED);
}

// Ext2/Ext3 orders by the inode change time its driver sets (kept as the creation time), whatever
// the modification time says.
TEST(TreeClaims, Ext2OrdersByTheChangeTimeNotTheModificationTime) {
  Tree tree(FS_EXT2);
  const auto file = [&](const char* name, uint64_t changed, uint64_t modified, std::vector<CDataRun> runs) {
    CExt2FileProperties* p = CreateExt2FileProperties();
    p->SetCreationTime(changed);
    p->SetModificationTime(modified);
    CMappedDataRunList* list = new CMappedDataRunList();
    return Hang(tree.root, p, name, true, std::move(runs), list);
  };
  // x's modification time was set into the future; y took its blocks later.
  CFileNode* x = file("x.bin", kT0, kT0 + 3650 * kDay, {{500, 3}});
  CFileNode* y = file("y.bin", kT0 + kMinute, kT0 + kMinute, {{500, 3}});
  EXPECT_EQ(ResolveTreeClaims(tree.root, nullptr, tree.retired), 1u);
  EXPECT_EQ(StatusOf(x), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  EXPECT_EQ(RunsOf(x), std::vector<CDataRun>{});
  EXPECT_EQ(StatusOf(y), FILE_STATUS_DELETED);
}

// NTFS reads its clocks from the record on the device: the $LogFile sequence number in its
// header and the MFT change time of its $STANDARD_INFORMATION.
TEST(TreeClaims, NtfsClocksComeFromTheRecord) {
  const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(PROPERTIES_NTFS);
  ASSERT_NE(fs, nullptr);
  ASSERT_NE(fs->claimClocks, nullptr);
  // A record at sector 2: header, then $STANDARD_INFORMATION at 0x38, then the end marker.
  std::vector<uint8_t> disk(8 * 512, 0);
  uint8_t* r = disk.data() + 2 * 512;
  const auto put = [](uint8_t* at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::memcpy(r, "FILE", 4);
  put(r + 8, 0x1234, 8);    // $LogFile sequence number
  put(r + 0x14, 0x38, 2);   // first attribute
  uint8_t* si = r + 0x38;
  put(si, 0x10, 4);         // $STANDARD_INFORMATION
  put(si + 4, 0x60, 4);     // its length
  put(si + 0x10, 0x48, 4);  // value length
  put(si + 0x14, 0x18, 2);  // value offset
  put(si + 0x18 + 16, kT0 + 7, 8);  // MFT change time
  put(si + 0x60, 0xFFFFFFFF, 4);
  testsupport::MemDevice device(disk);
  // One at the record, one where no record is (no clocks), none at all (no clocks).
  CNTFSFileProperties* at = CreateNTFSFileProperties();
  at->SetRecordLocation(2);
  CNTFSFileProperties* elsewhere = CreateNTFSFileProperties();
  elsewhere->SetRecordLocation(4);
  IFileProperties* files[] = {elsewhere, at, nullptr};
  ClaimClock clocks[3];
  fs->claimClocks(files, 3, &device, clocks);
  EXPECT_EQ(clocks[1].sequence, 0x1234u);
  EXPECT_EQ(clocks[1].time, kT0 + 7);
  for (int i : {0, 2}) {
    EXPECT_EQ(clocks[i].sequence, 0u) << i;
    EXPECT_EQ(clocks[i].time, 0u) << i;
  }
  at->Release();
  elsewhere->Release();
}

// An older volume found inside this one counts its runs in clusters of its own: its files are
// weighed among themselves, never against the outer volume's, whose cluster numbers mean other
// bytes.
TEST(TreeClaims, AVolumeInsideAnotherIsWeighedOnItsOwn) {
  Tree tree;
  CFileNode* outer = ExFatFile(tree.root, "outer.bin", 1, true, {{40, 4}});
  CFileSystemNode* inner = CreateFileSystemNode();
  inner->SetFileSystemType(FS_EXFAT);
  tree.root->AddChild(inner);
  CFileNode* later = ExFatFile(inner, "later.bin", 9, true, {{40, 4}});
  CFileNode* earlier = ExFatFile(inner, "earlier.bin", 2, true, {{42, 4}});
  EXPECT_EQ(ResolveTreeClaims(tree.root, nullptr, tree.retired), 1u);
  for (CFileNode* kept : {outer, later}) EXPECT_EQ(StatusOf(kept), FILE_STATUS_DELETED);
  EXPECT_EQ(StatusOf(earlier), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  EXPECT_EQ(RunsOf(earlier), (std::vector<CDataRun>{{-1, 2}, {44, 2}}));
}

// The new properties are copies through the stored form: whatever a kind stores comes across, and
// so do the status flags past the eight the stored form keeps; each kind keeps its own bits (a
// chain flag, a recovery state) beside the twelve flags, untouched by them.
TEST(TreeClaims, CopiesOfEveryKindStoreWhatTheOriginalStores) {
  std::vector<IFileProperties*> kinds;
  CFATFileProperties* fat = CreateFATFileProperties();
  fat->SetFirstCluster(77);
  fat->SetParentCluster(5);
  kinds.push_back(fat);
  CExFatFileProperties* exfat = CreateExFatFileProperties();
  exfat->SetFirstCluster(66);
  exfat->SetFolderMark(3);
  exfat->SetFollowFatChain(0);
  kinds.push_back(exfat);
  kinds.push_back(CreateExt2FileProperties());
  CNTFSFileProperties* ntfs = CreateNTFSFileProperties();
  ntfs->SetRecordLocation(4242);
  kinds.push_back(ntfs);
  constexpr int kStatus = FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN | 0x400;
  for (IFileProperties* p : kinds) {
    p->SetName("name.bin");
    p->SetRecoverState(1);
    p->SetStatusFlags(kFileStatusMask);
    p->SetStatusFlags(kStatus);
    EXPECT_EQ(p->GetStatusFlags(), kStatus) << p->GetPropertiesType();
    if (p->GetPropertiesType() != PROPERTIES_FAT) {
      EXPECT_EQ(p->GetRecoverState(), 1) << p->GetPropertiesType();
    }
    const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(p->GetPropertiesType());
    ASSERT_NE(fs, nullptr);
    ASSERT_NE(fs->setDataRuns, nullptr);
    auto* list = new CMappedDataRunList();
    list->AddRun(CDataRun(30, 3));
    list->AddRun(CDataRun(-1, 2));
    fs->setDataRuns(p, list);
    IFileProperties* copy = CopyProperties(p);
    ASSERT_NE(copy, nullptr);
    testsupport::MemRSData original, copied;
    p->Save(&original);
    copy->Save(&copied);
    EXPECT_EQ(original.Bytes(), copied.Bytes()) << p->GetPropertiesType();
    EXPECT_EQ(copy->GetStatusFlags(), kStatus) << p->GetPropertiesType();
    EXPECT_EQ(copy->GetRefCount(), 1u);
    if (p == exfat) {
      EXPECT_EQ(exfat->GetFollowFatChain(), 0);
    }
    copy->Release();
    p->Release();
  }
}

// Clusters a quick search learnt files hold only after it listed deleted files that read them
// (a record in use met later in the walk): step 1 again over the tree. A file that reads one
// loses it, overwritten, its clones with it, and its old properties go to the caller for the
// readers that still hold them; a compressed NTFS file loses the whole unit it lies in; files
// that read none, live files and a volume found inside this one are left as they are.
TEST(TreeClaims, ClustersLearntHeldLaterSettleTheFilesListedBefore) {
  constexpr int kSpc = 8, kSectorBytes = 512;
  Tree tree(FS_NTFS);
  tree.root->SetFileSystemInfo(0, kSpc);
  testsupport::MemDevice device(std::vector<uint8_t>(64 * kSectorBytes, 0), kSectorBytes);
  const auto ntfsFile = [&](CFileNode* parent, const char* name, bool deleted, uint16_t attributes,
                            std::vector<CDataRun> runs, int64_t size) {
    CNTFSFileProperties* p = CreateNTFSFileProperties();
    p->SetName(name);
    p->SetAttributes(attributes);
    p->SetFileSize(size);
    if (deleted) p->SetStatusFlags(FILE_STATUS_DELETED);
    CMappedDataRunList list;
    for (const CDataRun& r : runs) list.AddRun(r);
    p->SetDataRuns(&list);
    CFileNode* node = CreateFileNode();
    node->SetProperties(p);
    parent->AddChild(node);
    return node;
  };
  const int64_t cluster = kSpc * kSectorBytes;
  CFileNode* under = ntfsFile(tree.root, "under.bin", true, 0, {{100, 4}}, 4 * cluster);
  CFileNode* clone = under->Clone();
  tree.root->AddChild(clone);
  CFileNode* packed = ntfsFile(tree.root, "packed.bin", true, NTFS_ATTR_COMPRESSED, {{200, 32}}, 32 * cluster);
  CFileNode* apart = ntfsFile(tree.root, "apart.bin", true, 0, {{300, 4}}, 4 * cluster);
  CFileNode* live = ntfsFile(tree.root, "live.bin", false, 0, {{101, 2}}, 2 * cluster);
  CFileSystemNode* inner = CreateFileSystemNode();
  inner->SetFileSystemType(FS_NTFS);
  tree.root->AddChild(inner);
  CFileNode* innerFile = ntfsFile(inner, "inner.bin", true, 0, {{101, 2}}, 2 * cluster);
  IFileProperties* before = under->GetProperties();
  before->AddRef();  // a reader's hold

  // Clusters 101-102 and 220 are held.
  const ClusterStretch held = [](int64_t c, int64_t end, bool* h) -> int64_t {
    *h = (c >= 101 && c < 103) || c == 220;
    if (c < 101) return std::min<int64_t>(end, 101);
    if (c < 103) return std::min<int64_t>(end, 103);
    if (c < 220) return std::min<int64_t>(end, 220);
    return std::min<int64_t>(end, c + 1);
  };
  EXPECT_EQ(SettleTreeAgainstHeld(tree.root, &device, held, tree.retired), 2u);
  EXPECT_EQ(tree.retired.size(), 3u);  // under's two nodes and packed's
  EXPECT_NE(under->GetProperties(), before);
  EXPECT_EQ(under->GetProperties(), clone->GetProperties());
  EXPECT_EQ(before->GetStatusFlags(), FILE_STATUS_DELETED);
  before->Release();
  EXPECT_EQ(StatusOf(under), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  EXPECT_EQ(RunsOf(under), (std::vector<CDataRun>{{100, 1}, {-1, 2}, {103, 1}}));
  EXPECT_EQ(StatusOf(packed), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  EXPECT_EQ(RunsOf(packed), (std::vector<CDataRun>{{200, 16}, {-1, 16}}));
  for (CFileNode* same : {apart, live, innerFile}) EXPECT_EQ(StatusOf(same) & FILE_STATUS_OVERWRITTEN, 0) << same->GetProperties()->GetName();
  EXPECT_EQ(RunsOf(innerFile), (std::vector<CDataRun>{{101, 2}}));
  // Nothing held: nothing to do.
  EXPECT_EQ(SettleTreeAgainstHeld(tree.root, &device, ClusterStretch{}, tree.retired), 0u);
}

// A loaded result's deleted files settled against what holds clusters now, as the family tells
// it: a cluster a live record holds is lost (overwritten), one the allocation bits alone give to
// a file keeps its bytes and leaves the file uncertain, as a fresh scan leaves it.
TEST(TreeClaims, ALoadedTreeLosesWhatRecordsHoldAndDoubtsWhatBitsAloneGive) {
  const FileSystemEntry original = *FindFileSystemOfType(FS_EXFAT);
  FileSystemEntry entry = original;
  entry.heldNow = [](CFileSystemNode*, IStorageDevice*) -> HeldNowStretch {
    return [](int64_t c, int64_t end, HeldNow* state) -> int64_t {
      *state = c == 11 ? HeldNow::Record : c == 21 ? HeldNow::BitsOnly : HeldNow::Free;
      return std::min(end, c + 1);
    };
  };
  RegisterFileSystem(entry);
  {
    Tree tree;
    tree.root->SetFileSystemInfo(0, 1);
    testsupport::MemDevice device(std::vector<uint8_t>(64 * 512, 0), 512);
    CFileNode* taken = ExFatFile(tree.root, "taken.bin", 1, true, {{10, 4}});
    CFileNode* doubted = ExFatFile(tree.root, "doubted.bin", 1, true, {{20, 4}});
    CFileNode* apart = ExFatFile(tree.root, "apart.bin", 1, true, {{30, 4}});
    EXPECT_EQ(SettleLoadedTreeClaims(tree.root, &device), 2u);
    EXPECT_EQ(StatusOf(taken), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
    EXPECT_EQ(RunsOf(taken), (std::vector<CDataRun>{{10, 1}, {-1, 1}, {12, 2}}));
    EXPECT_EQ(StatusOf(doubted), FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN);
    EXPECT_EQ(RunsOf(doubted), (std::vector<CDataRun>{{20, 4}}));
    EXPECT_EQ(StatusOf(apart), FILE_STATUS_DELETED);
  }
  RegisterFileSystem(original);
}
