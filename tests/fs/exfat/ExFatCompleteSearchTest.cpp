// The exFAT deep search over small disks composed in memory: partitions from boot sectors or
// rebuilt from the up-case table and the root, the lost-files folder during the scan, the
// partition trees with runs, blocks and their seams, unreadable blocks, carved files; and the
// lost-partition rebuild's choices over hand-made candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatCompleteSearch.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileSample.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "storage/ScanSettings.h"
#include "tests/support/ExFatTestImages.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/TempDir.h"

using namespace exfattest;
using testsupport::MemDevice;
using testsupport::RecordingTreeBuilder;

namespace {

constexpr uint64_t kAt = 64;  // the volume's first sector on the disk

// A recording builder that also keeps partition trees and carved files.
class TreeBuilder : public RecordingTreeBuilder {
 public:
  ~TreeBuilder() override {
    for (CFileNode* n : partitionRoots) DeleteFileNode(n);
    for (CFileNode* n : treeNodes) DeleteFileNode(n);
    for (CFileNode* n : carved) DeleteFileNode(n);
  }
  int AddPartitionNode(CFileNode* root, CSearchedPartitionInfo*) override {
    partitionRoots.push_back(root);
    return 1;
  }
  int AddDeletedFile(CFileNode* node, CSearchedPartitionInfo*) override {
    if (refuseTreeAt >= 0 && static_cast<int>(treeNodes.size()) == refuseTreeAt) return 0;
    treeNodes.push_back(node);
    return 1;
  }
  int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo*) override {
    carved.push_back(node);
    return 1;
  }
  std::vector<CFileNode*> partitionRoots, treeNodes, carved;
  int refuseTreeAt = -1;
};

// A device that shows the current block in place, as the read-ahead cache does.
class ViewDevice : public MemDevice {
 public:
  ViewDevice(std::vector<uint8_t> bytes) : MemDevice(bytes), bytes_(std::move(bytes)) {}
  const uint8_t* GetCachedSectors(uint64_t first, uint64_t count) override {
    if ((first + count) * 512 > bytes_.size()) return nullptr;
    return bytes_.data() + first * 512;
  }

 private:
  std::vector<uint8_t> bytes_;
};

struct DiskOptions {
  bool boot = true;
  bool backup = true;
  uint8_t fats = 1;
};

// The small volume: 512-byte sectors, 2-sector clusters, heap at 32. Root (cluster 4): label,
// bitmap (2), up-case (3), Sub/ (5), a.txt (6-7, contiguous), gone.txt (8, deleted), empty.txt,
// frag.bin (20 -> 30 through the FAT), Grown/ (12-13, contiguous). Sub: b.txt (9), Deep/ (10),
// IMG_0001.JPG (18). Deep: c.txt (11). Grown: S/ (14) and g1.txt (15) in its first cluster,
// g2.txt (16) in its second. S: s.txt (17).
std::vector<uint8_t> MakeDisk(const DiskOptions& o = {}) {
  BootParams b = VolumeImage::SmallGeometry();
  b.fats = o.fats;
  VolumeImage v(b);
  v.Put(3, 0, Bytes{0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0});
  const Bytes root = Join({LabelEntry(u"T"), TableEntry(0x81, 2, 13), TableEntry(0x82, 3, 1000),
                           EntrySet(u"Sub", Folder(), Data(5, 1024)), EntrySet(u"a.txt", {}, Data(6, 1500, true)),
                           EntrySet(u"gone.txt", FileFields{false}, Data(8, 500, true)),
                           EntrySet(u"empty.txt", {}, Data(0, 0)), EntrySet(u"frag.bin", {}, Data(20, 2048)),
                           EntrySet(u"Grown", Folder(), Data(12, 2048, true))});
  v.Put(4, 0, root);
  v.Put(5, 0,
        Join({EntrySet(u"b.txt", {}, Data(9, 100)), EntrySet(u"Deep", Folder(), Data(10, 1024)),
              EntrySet(u"IMG_0001.JPG", {}, Data(18, 1000, true))}));
  v.Put(10, 0, EntrySet(u"c.txt", {}, Data(11, 700, true)));
  v.Put(12, 0, Join({EntrySet(u"S", Folder(), Data(14, 1024)), EntrySet(u"g1.txt", {}, Data(15, 300, true))}));
  v.Put(13, 0, EntrySet(u"g2.txt", {}, Data(16, 300, true)));
  v.Put(14, 0, EntrySet(u"s.txt", {}, Data(17, 50, true)));
  for (uint32_t c : {4u, 5u, 9u, 10u, 14u}) v.Chain({c});
  v.Chain({20, 30});
  for (uint32_t c = 20; c <= 30; c += 10) v.Put(c, 0, Bytes(1024, static_cast<uint8_t>(c)));
  const size_t ss = 512;
  if (o.fats == 2)
    std::copy_n(v.bytes.begin() + b.fatOffset * ss, b.fatLength * ss, v.bytes.begin() + (b.fatOffset + b.fatLength) * ss);
  if (o.backup) std::copy_n(v.bytes.begin(), ss, v.bytes.begin() + 12 * ss);
  if (!o.boot) std::fill_n(v.bytes.begin(), 24 * ss, 0);
  std::vector<uint8_t> disk(kAt * ss, 0);
  disk.insert(disk.end(), v.bytes.begin(), v.bytes.end());
  disk.resize(disk.size() + 64 * ss, 0);
  return disk;
}

struct Scan {
  explicit Scan(std::unique_ptr<MemDevice> dev) : device(std::move(dev)) {
    search.SetDevice(device.get());
    search.SetTreeBuilder(&tree);
    search.BeginSearch();
  }
  // Every block in order; the answers of AnalyzeSectors.
  std::vector<int> Read(uint64_t blockSectors) {
    search.SetBlockSectors(static_cast<int>(blockSectors));
    std::vector<int> answers;
    const uint64_t total = device->GetTotalSectors();
    for (uint64_t first = 0; first < total; first += blockSectors)
      answers.push_back(search.AnalyzeSectors(first, std::min(blockSectors, total - first)));
    return answers;
  }
  CExFatPartitionEx* Kept() {
    return search.GetFoundPartitions().empty() ? nullptr : search.GetFoundPartitions().front();
  }
  std::map<std::string, CFileNode*> TreeByName() {
    std::map<std::string, CFileNode*> out;
    for (CFileNode* n : tree.treeNodes) out[n->GetProperties()->GetName()] = n;
    return out;
  }
  std::unique_ptr<MemDevice> device;
  TreeBuilder tree;
  CExFatCompleteSearch search;
};

std::vector<CDataRun> RunsOf(CFileNode* node) {
  std::vector<CDataRun> runs;
  std::unique_ptr<IDataRunList> list(node->GetProperties()->CreateDataRunList());
  if (list) runs.assign(list->Runs().begin(), list->Runs().end());
  return runs;
}

TEST(ExFatCompleteSearch, PartitionFromBootSectorsOrRebuilt) {
  struct Case {
    const char* what;
    DiskOptions disk;
    uint32_t flags;  // all of these are set
    int64_t evidence;
    int64_t start;
  } cases[] = {
      {"boot sector and backup, one FAT", {true, true, 1}, 0xC0000001, 95, kAt},
      {"two FATs", {true, true, 2}, 0xC0000003, 100, kAt},
      {"the root confirms the boot sector", {true, true, 1}, 0x10000000, 95, kAt},
      {"boot region zeroed: from the up-case table and the root", {false, false, 1}, 0x10000000, 20, 0},
  };
  for (const Case& c : cases) {
    Scan scan(std::make_unique<MemDevice>(MakeDisk(c.disk)));
    scan.Read(64);
    scan.search.EndSearch();
    CExFatPartitionEx* p = scan.Kept();
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->SourceFlags & c.flags, c.flags) << c.what;
    EXPECT_EQ(p->Evidence, c.evidence) << c.what;
    EXPECT_EQ(p->StartSector, c.start) << c.what;
    EXPECT_EQ(p->DataStartSector, static_cast<int64_t>(kAt + 32)) << c.what;
    EXPECT_EQ(p->CSearchedPartitionInfo::SectorsPerCluster, 2) << c.what;
    EXPECT_EQ(p->RootCluster, 4u) << c.what;
    // The guesses the end of the scan makes from single directories claim directories this
    // partition absorbed in the first round: the second round rejects them.
    EXPECT_EQ(scan.search.GetFoundPartitions().size(), 1u) << c.what;
  }
}

TEST(ExFatCompleteSearch, LostFilesDuringTheScanThenRunsInTheTree) {
  Scan scan(std::make_unique<MemDevice>(MakeDisk()));
  scan.Read(64);
  // During the scan: one "EXFAT" folder of lost files, every set under it, no runs.
  ASSERT_EQ(scan.tree.Roots().size(), 1u);
  CFileNode* lost = scan.tree.Roots()[0];
  EXPECT_STREQ(lost->GetProperties()->GetName(), "EXFAT");
  EXPECT_EQ(static_cast<CFileSystemNode*>(lost)->GetFileSystemType(), FS_EXFAT);
  std::map<std::string, CFileNode*> found;
  for (CFileNode* n : scan.tree.FoundNodes()) {
    found[n->GetProperties()->GetName()] = n;
    EXPECT_EQ(n->GetParentId(), lost->GetNodeId());
    EXPECT_TRUE(RunsOf(n).empty()) << n->GetProperties()->GetName();
  }
  for (const char* name : {"Sub", "a.txt", "gone.txt", "empty.txt", "frag.bin", "Grown", "b.txt", "Deep", "c.txt",
                           "S", "g1.txt", "g2.txt", "s.txt", "IMG_0001.JPG"})
    EXPECT_TRUE(found.count(name)) << name;
  EXPECT_EQ(found["gone.txt"]->GetProperties()->GetStatusFlags(), FILE_STATUS_DELETED);

  // Paused: a recovery asks for runs through a working partition; one run from the first
  // cluster.
  SearchedPartitionList working;
  scan.search.GetSearchedPartitions(working);
  ASSERT_FALSE(working.empty());
  CFileNode* a = found["a.txt"];
  EXPECT_EQ(working[0]->BuildFileDataRuns(a), 1);
  ASSERT_EQ(RunsOf(a).size(), 1u);
  EXPECT_EQ(RunsOf(a)[0].Start, 4);
  EXPECT_EQ(RunsOf(a)[0].Length, 2);

  scan.search.EndSearch();
  CFileNode* b = found["b.txt"];
  EXPECT_EQ(scan.search.BuildFileDataRuns(b, scan.Kept()), 1);
  EXPECT_TRUE(RunsOf(b).empty());  // nothing once the scan has ended

  testsupport::MemRSData state;
  scan.search.SaveSearchState(&state);
  EXPECT_TRUE(state.Bytes().empty());

  // The kept partition's tree: the same files, with runs, under their folders.
  scan.search.BuildPartitionTrees({scan.Kept()});
  ASSERT_EQ(scan.tree.partitionRoots.size(), 1u);
  auto tree = scan.TreeByName();
  auto id = [&](const char* name) { return tree.count(name) ? tree[name]->GetNodeId() : -2; };
  auto parent = [&](const char* name) { return tree.count(name) ? tree[name]->GetParentId() : -2; };
  for (const char* name : {"Sub", "a.txt", "gone.txt", "empty.txt", "frag.bin", "Grown"}) EXPECT_EQ(parent(name), -1) << name;
  EXPECT_EQ(parent("b.txt"), id("Sub"));
  EXPECT_EQ(parent("c.txt"), id("Deep"));
  EXPECT_EQ(parent("s.txt"), id("S"));
  // Grown's second cluster is its own candidate; without a FAT chain it still belongs to Grown.
  EXPECT_EQ(parent("g1.txt"), id("Grown"));
  EXPECT_EQ(parent("g2.txt"), id("Grown"));
  EXPECT_EQ(tree["gone.txt"]->GetProperties()->GetStatusFlags(), FILE_STATUS_DELETED);
  ASSERT_EQ(RunsOf(tree["a.txt"]).size(), 1u);
  EXPECT_EQ(RunsOf(tree["a.txt"])[0].Length, 2);
  // The first FAT was seen where the boot sector puts it: the fragmented file's chain is read.
  const std::vector<CDataRun> frag = RunsOf(tree["frag.bin"]);
  ASSERT_EQ(frag.size(), 2u);
  EXPECT_EQ(frag[0].Start, 18);
  EXPECT_EQ(frag[1].Start, 28);
}

TEST(ExFatCompleteSearch, LostFilesAfterTheScanFailToRecoverAndWriteNothing) {
  Scan scan(std::make_unique<MemDevice>(MakeDisk()));
  scan.Read(64);
  scan.search.EndSearch();
  testsupport::TempDir dest;
  testsupport::QuietRecoverCallback cb;
  int failed = 0;
  for (CFileNode* n : scan.tree.FoundNodes()) {
    IFileProperties* p = n->GetProperties();
    if (p->GetAttributes() & 0x10 || p->GetFileSize() == 0) continue;
    // What the recovery asks first: the partition builds no runs for a set found during the scan.
    EXPECT_EQ(scan.search.BuildFileDataRuns(n, scan.Kept()), 1);
    EXPECT_TRUE(RunsOf(n).empty()) << p->GetName();
    CFileRecoverer writer;
    const std::string at = dest.path() + "/" + p->GetName();
    EXPECT_EQ(writer.RecoverOneFile(&cb, scan.device.get(), n, at.c_str(), 0), 0) << p->GetName();
    EXPECT_EQ(writer.GetResult(), RECOVER_FAILED) << p->GetName();
    std::error_code ec;
    EXPECT_EQ(std::filesystem::exists(at) ? std::filesystem::file_size(at, ec) : 0u, 0u) << p->GetName();
    ++failed;
  }
  EXPECT_EQ(failed, 9);  // every file of the volume with content
}

TEST(ExFatCompleteSearch, RefusedTreeNodeEndsThePartitionsTree) {
  Scan scan(std::make_unique<MemDevice>(MakeDisk()));
  scan.Read(64);
  scan.search.EndSearch();
  scan.tree.refuseTreeAt = 3;
  scan.search.BuildPartitionTrees({scan.Kept()});
  EXPECT_EQ(scan.tree.treeNodes.size(), 3u);  // the rest were destroyed (ASan sees no leak)
}

TEST(ExFatCompleteSearch, SameFindingsWhateverTheBlocks) {
  // The root's frag.bin set straddles sectors 100 and 101: a block boundary at 101 puts it
  // across two blocks.
  std::vector<std::string> want;
  for (uint64_t block : {1000u, 101u, 64u, 37u, 8u, 3u, 1u})
    for (bool view : {false, true}) {
      std::vector<uint8_t> disk = MakeDisk();
      Scan scan(view ? std::make_unique<ViewDevice>(disk) : std::make_unique<MemDevice>(disk));
      scan.Read(block);
      std::vector<std::string> names;
      for (CFileNode* n : scan.tree.FoundNodes()) names.push_back(n->GetProperties()->GetName());
      std::sort(names.begin(), names.end());
      scan.search.EndSearch();
      const std::string where = "block " + std::to_string(block) + (view ? " in place" : " read");
      ASSERT_TRUE(scan.Kept()) << where;
      EXPECT_EQ(scan.Kept()->Evidence, 95) << where;
      if (want.empty()) want = names;
      EXPECT_EQ(names, want) << where;
      EXPECT_NE(std::find(names.begin(), names.end(), "frag.bin"), names.end()) << where;
    }
}

// A block whose read fails is read again, finer: only the bad sector's sets are lost, the rest of
// its block (here the root's) is analysed, and the scan goes on.
TEST(ExFatCompleteSearch, UnreadableSectorCostsOnlyItsOwnSets) {
  auto device = std::make_unique<MemDevice>(MakeDisk());
  device->FailSector(102);  // Sub's cluster; its block (96-103) also holds the root
  Scan scan(std::move(device));
  const std::vector<int> answers = scan.Read(8);
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], 1) << i;
  std::vector<std::string> names;
  for (CFileNode* n : scan.tree.FoundNodes()) names.push_back(n->GetProperties()->GetName());
  // b.txt's set lies in the bad sector; the root's frag.bin in the same block is found.
  EXPECT_EQ(std::count(names.begin(), names.end(), "b.txt"), 0);
  for (const char* kept : {"frag.bin", "c.txt", "s.txt", "g2.txt"})
    EXPECT_EQ(std::count(names.begin(), names.end(), kept), 1) << kept;
  scan.search.EndSearch();
  EXPECT_TRUE(scan.Kept());
}

TEST(ExFatCompleteSearch, CarvedFilesStayOutOfUsedClusters) {
  const int saved = GetScanSettings().bScanRaw.load();
  GetScanSettings().bScanRaw = 1;
  CFoundFileIndex index;
  const int jpeg = FileTypeOfExtension("JPG");
  auto record = [&](uint32_t cluster) {
    auto* r = new CRawFileInfo();
    r->SetStartSector(static_cast<int64_t>(kAt + 32 + (cluster - 2) * 2));
    r->SetLength(1000);
    r->SetFileTypeId(jpeg);
    index.Insert(r);
  };
  record(18);  // IMG_0001.JPG's own first cluster: in use
  record(60);  // free
  Scan scan(std::make_unique<MemDevice>(MakeDisk()));
  scan.search.SetFoundFileIndex(&index);
  scan.Read(64);
  scan.search.EndSearch();
  CExFatPartitionEx* p = scan.Kept();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->MatchedFiles, 1);  // the sampled IMG_0001.JPG starts where a JPEG was carved
  scan.search.BuildPartitionTrees({p});
  scan.search.AddRawFilesToPartitions({p});
  std::vector<int64_t> carvedAt;
  for (CFileNode* n : scan.tree.carved)
    if (!n->IsFileSystemNode() && !(n->GetProperties()->GetAttributes() & FILE_ATTRIBUTE_FOLDER))
      carvedAt.push_back(n->GetEntryLocation());
  GetScanSettings().bScanRaw = saved;
  ASSERT_EQ(carvedAt.size(), 1u);
}

// ---- the rebuild over hand-made candidates ----

std::unique_ptr<CExFatFolderCandidate> Candidate(uint64_t firstSector, const Bytes& entries) {
  CExFatDirSectorAnalyzer a;
  a.SetGeometry(9, 25, 1 << 20);
  Bytes s = entries;
  s.resize(((s.size() + 511) / 512 + 3) * 512, 0);
  for (uint64_t i = 0; i * 512 < entries.size(); ++i) a.AnalyzeSector(firstSector + i, s.data() + i * 512);
  return a.TakeFinishedCandidate();
}

TEST(ExFatLostFolderBuilder, BackupBootSectorConfirmsAndDropsTheWrongGuess) {
  const Bytes boot = MakeBootSector(VolumeImage::SmallGeometry());
  CExFatBootSector view(boot.data(), boot.size());
  CExFatLostFolderBuilder b;
  b.SetGeometry(512, 4096);
  b.AddBootSector(1000, view);
  // Without its backup the main boot sector may be a backup itself: both stay.
  std::vector<uint32_t> flags;
  for (CExFatPartitionEx* p : b.GetWorkingPartitions()) flags.push_back(p->SourceFlags);
  EXPECT_EQ(flags, (std::vector<uint32_t>{0x80000000, 0x40000000}));
  b.AddBootSector(1012, view);
  ASSERT_EQ(b.GetWorkingPartitions().size(), 1u);
  EXPECT_EQ(b.GetWorkingPartitions()[0]->SourceFlags, 0xC0000000);
  EXPECT_EQ(b.GetWorkingPartitions()[0]->FirstSector, 1000u);
}

TEST(ExFatLostFolderBuilder, TwoFoldersClaimingOneSubfolderRejectTheTree) {
  CExFatLostFolderBuilder b;
  b.SetGeometry(512, 4096);
  // Heap at 100, one sector per cluster: R at cluster 4, A at 5, B at 6, both naming 7.
  b.AddCandidate(Candidate(102, Join({EntrySet(u"A", Folder(), Data(5, 512)), EntrySet(u"B", Folder(), Data(6, 512))})),
                 ~0ull, ~0ull);
  b.AddCandidate(Candidate(103, EntrySet(u"X", Folder(), Data(7, 512))), ~0ull, ~0ull);
  b.AddCandidate(Candidate(104, EntrySet(u"X", Folder(), Data(7, 512))), ~0ull, ~0ull);
  b.AddCandidate(Candidate(105, EntrySet(u"f", {}, Data(8, 10))), ~0ull, ~0ull);
  std::vector<CExFatFolderCandidate*> list;
  CExFatFolderCandidate* r = b.GetCandidates()[0];
  EXPECT_EQ(b.CountTree(r, 100, 1, list, 1), 0);
  // Without the second claim the same tree counts.
  CExFatLostFolderBuilder ok;
  ok.SetGeometry(512, 4096);
  ok.AddCandidate(Candidate(102, Join({EntrySet(u"A", Folder(), Data(5, 512)), EntrySet(u"B", Folder(), Data(6, 512))})),
                  ~0ull, ~0ull);
  ok.AddCandidate(Candidate(103, EntrySet(u"X", Folder(), Data(7, 512))), ~0ull, ~0ull);
  ok.AddCandidate(Candidate(104, EntrySet(u"f", {}, Data(9, 10))), ~0ull, ~0ull);
  ok.AddCandidate(Candidate(105, EntrySet(u"g", {}, Data(8, 10))), ~0ull, ~0ull);
  EXPECT_EQ(ok.CountTree(ok.GetCandidates()[0], 100, 1, list, 1), 1 + 1 + 2);
  EXPECT_EQ(list.size(), 4u);
}

// Two boot-sector volumes whose geometries both explain directory D (at sector 1040, its file at
// cluster 8) as the cluster just before its file's: heap 1000 with 8-sector clusters (main and
// backup boot sector seen) and heap 1020 with 4-sector clusters (main only). Both keep D after
// the two rounds; the weaker goes at the end when the stronger's firm claims cover all of its.
TEST(ExFatLostFolderBuilder, PartitionCoveredByAStrongerOnesFirmClaimsIsDeleted) {
  const struct {
    bool ownDirectory;  // E at 1060: cluster 12 under the weaker geometry, no cluster start under the other
    std::vector<uint64_t> heaps;
  } rows[] = {{false, {1000}}, {true, {1000, 1020}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ownDirectory);
    BootParams strong = VolumeImage::SmallGeometry();
    strong.heapOffset = 1000;
    strong.clusterShift = 3;
    strong.volumeLength = 4096;
    strong.clusterCount = (4096 - 1000) / 8;
    BootParams weak = strong;
    weak.clusterShift = 2;
    weak.clusterCount = (4096 - 1000) / 4;
    const Bytes strongBoot = MakeBootSector(strong), weakBoot = MakeBootSector(weak);
    CExFatLostFolderBuilder b;
    b.SetGeometry(512, 8192);
    b.AddBootSector(0, CExFatBootSector(strongBoot.data(), strongBoot.size()));
    b.AddBootSector(12, CExFatBootSector(strongBoot.data(), strongBoot.size()));
    b.AddBootSector(20, CExFatBootSector(weakBoot.data(), weakBoot.size()));
    b.AddCandidate(Candidate(1040, EntrySet(u"d.txt", {}, Data(8, 100))), ~0ull, ~0ull);
    if (row.ownDirectory) b.AddCandidate(Candidate(1060, EntrySet(u"e.txt", {}, Data(13, 100))), ~0ull, ~0ull);
    std::vector<CExFatPartitionEx*> out;
    b.Finish(out);
    std::vector<uint64_t> heaps;
    for (CExFatPartitionEx* p : out) heaps.push_back(p->HeapStartSector);
    EXPECT_EQ(heaps, row.heaps);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0]->SectorsPerCluster, 8u);
    EXPECT_EQ(out[0]->FirmClaims().count(1040), 1u);
    for (CExFatPartitionEx* p : out) delete p;
  }
}

TEST(ExFatLostFolderBuilder, BootPartitionSurvivesThousandsOfRootGuesses) {
  BootParams g = VolumeImage::SmallGeometry();
  g.volumeLength = 1 << 20;
  const Bytes boot = MakeBootSector(g);
  CExFatLostFolderBuilder b;
  b.SetGeometry(512, 1ull << 24);
  b.AddBootSector(0, CExFatBootSector(boot.data(), boot.size()));
  // A root far into the disk whose entries name only clusters above 10,000,000: every cluster
  // below them could be its own.
  b.AddCandidate(Candidate(8000000, Join({LabelEntry(u"R"), TableEntry(0x81, 2, 100), TableEntry(0x82, 3, 5836),
                                          EntrySet(u"f", {}, Data(10000001, 10))})),
                 ~0ull, ~0ull);
  b.AddCandidate(Candidate(9000000, Join({LabelEntry(u"Q"), TableEntry(0x81, 2, 100), TableEntry(0x82, 3, 5836),
                                          EntrySet(u"g", {}, Data(10000001, 10))})),
                 ~0ull, ~0ull);
  b.Step();
  b.Step();
  const auto& parts = b.GetWorkingPartitions();
  EXPECT_LE(parts.size(), CExFatLostFolderBuilder::kPartitionsAfterCut + CExFatLostFolderBuilder::kMaxGuessesPerRoot);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts[0]->SourceFlags, 0x80000000u);
  EXPECT_EQ(parts[0]->FirstSector, 0u);
}

// The index is open-addressed with linear probing: erasing must move later entries back into
// the hole, across the table's wrap too, or keys behind it stop being found. Many keys share
// probe runs here (one heap, every cluster size; neighbouring heaps), and a random sequence of
// puts and erases is checked against an ordered map after each step.
TEST(ExFatPartitionIndex, FindsEveryKeyThroughPutsAndErases) {
  std::vector<std::unique_ptr<CExFatPartitionEx>> owned;
  auto make = [&](int64_t heap, uint32_t spc) {
    auto p = std::make_unique<CExFatPartitionEx>();
    p->HeapStartSector = static_cast<uint64_t>(heap);
    p->SectorsPerCluster = spc;
    owned.push_back(std::move(p));
    return owned.back().get();
  };
  CExFatPartitionIndex index;
  std::map<CExFatPartitionEx::Key, CExFatPartitionEx*> model;
  std::mt19937 random(7);
  for (int i = 0; i < 6000; ++i) {
    const int64_t heap = 1000 + static_cast<int64_t>(random() % 64);
    const uint32_t spc = 1u << (random() % 17);
    const CExFatPartitionEx::Key key{heap, spc};
    if (random() % 3 == 0) {
      auto it = model.find(key);
      if (it == model.end()) continue;
      index.Erase(make(heap, spc));  // a partition with the key that does not hold it: no change
      index.Erase(it->second);
      model.erase(it);
    } else {
      CExFatPartitionEx* p = make(heap, spc);
      index.Put(p);  // a second partition with a key takes its place
      model[key] = p;
    }
    ASSERT_EQ(index.Size(), model.size()) << i;
    if (i % 97 != 0) continue;
    for (int64_t h = 1000; h < 1064; ++h)
      for (uint32_t c = 1; c <= 65536; c *= 2) {
        auto it = model.find({h, c});
        ASSERT_EQ(index.Find({h, c}), it == model.end() ? nullptr : it->second) << i << " " << h << " " << c;
      }
  }
  index.Clear();
  EXPECT_EQ(index.Find({1000, 1}), nullptr);
}

TEST(ExFatClaimSet, HoldsEachCandidateOnceInClaimOrder) {
  CExFatFolderCandidate a, b, c;
  CExFatClaimSet set;
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.count(&a), 0u);
  EXPECT_TRUE(set.insert(&a));
  EXPECT_FALSE(set.insert(&a));
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.count(&b), 0u);
  EXPECT_TRUE(set.insert(&b));
  EXPECT_TRUE(set.insert(&c));
  EXPECT_FALSE(set.insert(&a));
  EXPECT_FALSE(set.insert(&c));
  EXPECT_EQ(std::vector<CExFatFolderCandidate*>(set.begin(), set.end()), (std::vector<CExFatFolderCandidate*>{&a, &b, &c}));
  EXPECT_EQ(set.count(&b), 1u);
  set.clear();
  EXPECT_TRUE(set.begin() == set.end());
  EXPECT_EQ(set.count(&a), 0u);
  EXPECT_TRUE(set.insert(&c));
  EXPECT_EQ(std::vector<CExFatFolderCandidate*>(set.begin(), set.end()), std::vector<CExFatFolderCandidate*>{&c});
}

}  // namespace
