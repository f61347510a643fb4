// The Ext2/Ext3 member of the deep scan over the fixture volumes composed into disks: where
// superblock copies become candidates, how descriptors are collected, which copies get a tree,
// the merge of clones, scoring, failed reads, 4096-byte sectors, and what happens after the
// evaluation (attached trees, the node test, carved files).

#include "fs/ext2/Ext2CompleteSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/ext2/Ext2InodeTableCache.h"
#include "fs/ext2/Ext2SearchedPartitionInfo.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDeviceWithCache.h"
#include "tests/fs/ext2/Ext2TestSupport.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScriptedProgress.h"
#include "tests/support/Wait.h"

using ext2test::LoadImage;
using ext2test::PutLe;
using testsupport::MemDevice;

namespace {

// 40 MiB, 1 KiB blocks, 1024 blocks per group: copies at groups 0, 1, 3, 5, 7, 9, 25, 27.
constexpr const char* kVolume = "ext2-128";
constexpr uint64_t kVolumeSectors = 40ull * 1024 * 1024 / 512;

// Keeps the files handed for a partition too (the recording builder refuses them).
class Builder : public testsupport::RecordingTreeBuilder {
 public:
  ~Builder() override {
    for (CFileNode* n : attached_) DeleteFileNode(n);
  }
  int AddDeletedFile(CFileNode* node, CSearchedPartitionInfo* partition) override {
    attached_.push_back(node);
    partitions.insert(partition);
    return 1;
  }
  int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo* partition) override {
    attached_.push_back(node);
    raw.push_back(node->GetProperties()->GetName());
    partitions.insert(partition);
    return 1;
  }
  size_t AttachedCount() const { return attached_.size(); }
  const std::vector<CFileNode*>& Attached() const { return attached_; }
  std::set<CSearchedPartitionInfo*> partitions;
  std::vector<std::string> raw;

 private:
  std::vector<CFileNode*> attached_;
};

// zeros, then the volume; optionally a gap and a byte-identical clone after it.
std::vector<uint8_t> Disk(uint64_t leadSectors, uint64_t cloneGapSectors = 0, bool clone = false) {
  const std::vector<uint8_t>& v = LoadImage(kVolume);
  std::vector<uint8_t> d(leadSectors * 512, 0);
  d.insert(d.end(), v.begin(), v.end());
  if (clone) {
    d.resize(d.size() + cloneGapSectors * 512, 0);
    d.insert(d.end(), v.begin(), v.end());
  }
  return d;
}

// Runs the search over the device in blocks of `block` device sectors.
struct Scan {
  explicit Scan(IStorageDevice* device, IProgress* progress = nullptr) {
    search.reset(CreateExt2SearchController());
    search->SetProgress(progress);
    search->SetDevice(device);
    search->SetBlockSectors(8192);
    search->SetTreeBuilder(&builder);
    search->BeginSearch();
    search->SetFoundFileIndex(&index);
  }
  void Run(IStorageDevice* device, uint64_t block = 8192) {
    const uint64_t total = device->GetTotalSectors();
    for (uint64_t s = 0; s < total; s += block) search->AnalyzeSectors(s, std::min(block, total - s));
    search->EndSearch();
  }
  std::vector<CExt2SearchedPartitionInfo*> Records() {
    SearchedPartitionList list;
    search->GetSearchedPartitions(list);
    std::vector<CExt2SearchedPartitionInfo*> out;
    for (auto* p : list) out.push_back(static_cast<CExt2SearchedPartitionInfo*>(p));
    return out;
  }
  CFoundFileIndex index;
  Builder builder;  // outlives the search: the search borrows it
  std::unique_ptr<CEXT2SearchController> search;
};

std::string NameOf(CFileNode* node) { return node->GetProperties()->GetName(); }

TEST(Ext2CompleteSearch, FindsPrimaryCollectsDescriptorsAndRefusesBackups) {
  MemDevice device(Disk(0));
  Scan scan(&device);
  // What each window start finds left by the one before it.
  struct Seen {
    bool candidate;
    int64_t dataStart;
    uint32_t descriptors;
    size_t records;
    size_t roots;
  };
  std::map<uint64_t, Seen> seen;
  scan.search->SetWindowHookForTesting([&](uint64_t s, const uint8_t*) {
    if (s > 2060) return;
    const CExt2SearchedPartitionInfo* c = scan.search->GetCandidate();
    seen[s] = {c != nullptr, c ? c->DataStartSector : -1, c ? c->GetDescriptorCount() : 0, scan.Records().size(),
               scan.builder.Roots().size()};
  });
  scan.Run(&device, 1000);  // blocks that split the table's windows from nothing in particular

  EXPECT_FALSE(seen[2].candidate);
  ASSERT_TRUE(seen[3].candidate);  // made by the window at 2
  EXPECT_EQ(seen[3].dataStart, 2);
  EXPECT_EQ(seen[4].descriptors, 0u);  // sector 3 is the superblock's second half
  EXPECT_EQ(seen[5].descriptors, 16u);
  EXPECT_EQ(seen[6].descriptors, 32u);
  EXPECT_FALSE(seen[7].candidate);  // 40: validated and taken into the list
  EXPECT_EQ(seen[7].records, 1u);
  EXPECT_EQ(seen[7].roots, 0u);  // its tree waits until its inode tables have streamed by
  // Group 1's copy: collected and validated, then kept out as part of the first file system.
  ASSERT_TRUE(seen[2051].candidate);
  EXPECT_EQ(seen[2051].dataStart, 2050);
  EXPECT_EQ(seen[2055].descriptors, 40u);
  EXPECT_EQ(seen[2055].records, 1u);

  auto records = scan.Records();
  ASSERT_EQ(records.size(), 1u);
  CExt2SearchedPartitionInfo* p = records[0];
  EXPECT_EQ(p->StartSector, 0);
  EXPECT_EQ(p->DataStartSector, 2);
  EXPECT_EQ(p->SectorsPerCluster, 2);
  EXPECT_EQ(p->SectorCount, static_cast<int64_t>(kVolumeSectors));
  EXPECT_EQ(p->GetOwner(), scan.search.get());
  EXPECT_EQ(p->Evidence, 60);
  EXPECT_EQ(p->GetCopyCount(), 1u);
  // One tree for the file system, none for its six backups.
  auto roots = scan.builder.Roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(NameOf(roots[0]), "Ext2 1");
  EXPECT_EQ(scan.search->GetPartitionOfTree(roots[0]), p);
  auto files = scan.builder.ByPath();
  // Found files hang below the root folder (inode 2), which is not a found file itself.
  EXPECT_TRUE(files.count("?/keep.txt"));
  EXPECT_TRUE(files.count("?/docs/old.txt"));  // deleted, found through the slack of docs
  EXPECT_FALSE(p->GetBlockUseMap().empty());
}

TEST(Ext2CompleteSearch, EvidenceTable) {
  struct Row {
    uint32_t copies;
    bool valid, primary, flag;
    int64_t evidence;
  };
  const Row rows[] = {
      {2, true, true, true, 100},   {3, true, false, true, 90},  {2, true, true, false, 90},
      {2, false, true, true, 80},   {2, false, false, false, 70}, {1, true, true, true, 60},
      {1, true, false, true, 45},   {1, false, true, false, 30}, {1, false, false, false, 20},
      {0, true, true, true, 7},  // never found: left as it was
  };
  for (const Row& r : rows)
    EXPECT_EQ(Ext2Evidence(r.copies, r.valid, r.primary, r.flag, 7), r.evidence)
        << r.copies << " copies, valid " << r.valid << " primary " << r.primary << " flag " << r.flag;
}

TEST(Ext2CompleteSearch, ScoresRecordsByTheirStoredSuperblock) {
  struct Row {
    const char* what;
    uint32_t revision;
    uint16_t inodeSize;
    uint16_t group;
    int64_t evidence;
  };
  const Row rows[] = {
      {"primary", 1, 128, 0, 60},
      {"backup of group 1", 1, 128, 1, 45},
      {"revision 0 as mke2fs -r 0 writes it", 0, 128, 0, 60},
      {"revision 0 without an inode size", 0, 0, 0, 30},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> sb = ext2test::SuperBlock();
    PutLe(sb, 76, r.revision, 4);
    PutLe(sb, 88, r.inodeSize, 2);
    PutLe(sb, 90, r.group, 2);
    const uint64_t found = 2 + r.group * 8192ull * 2;  // 8192 blocks of 1 KiB per group
    CExt2SearchedPartitionInfo p(sb.data(), found, 512);
    CEXT2SearchController::ScorePartition(p);
    EXPECT_EQ(p.Evidence, r.evidence) << r.what;
  }
}

TEST(Ext2CompleteSearch, MergesAByteIdenticalCloneAfterTheFirstsEnd) {
  constexpr int64_t kCloneStart = kVolumeSectors + 2048;
  MemDevice device(Disk(0, 2048, true));
  Scan scan(&device);
  scan.Run(&device);
  auto records = scan.Records();
  ASSERT_GE(records.size(), 1u);
  CExt2SearchedPartitionInfo* p = records[0];
  EXPECT_EQ(p->DataStartSector, 2);
  EXPECT_EQ(p->RepeatCount, 1);
  EXPECT_EQ(p->GetCopyCount(), 2u);
  EXPECT_EQ(p->Evidence, 100);
  // The clone's tree was built before the merge: its root now answers no partition.
  auto roots = scan.builder.Roots();
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(scan.search->GetPartitionOfTree(roots[0]), p);
  EXPECT_EQ(scan.search->GetPartitionOfTree(roots[1]), nullptr);
  // The clone's own group-1 backup lies outside the first file system and matches no record
  // (a backup compares by partition start): the clone's place is kept as a record of its own.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]->StartSector, kCloneStart);
  EXPECT_EQ(records[1]->DataStartSector, kCloneStart + 2050);
  EXPECT_EQ(records[1]->Evidence, 45);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(scan.search->GetPartitionOfTree(roots[2]), records[1]);
}

TEST(Ext2CompleteSearch, BackupCopyBeforeItsPartitionStartMakesNoCandidate) {
  // The volume without its first 2048 sectors: group 1's copy lands at sector 2, so the file
  // system would begin before the device; so does every later backup.
  const std::vector<uint8_t>& v = LoadImage(kVolume);
  MemDevice device(std::vector<uint8_t>(v.begin() + 2048 * 512, v.end()));
  Scan scan(&device);
  bool candidate = false;
  scan.search->SetWindowHookForTesting(
      [&](uint64_t, const uint8_t*) { candidate |= scan.search->GetCandidate() != nullptr; });
  scan.Run(&device);
  EXPECT_FALSE(candidate);
  EXPECT_TRUE(scan.Records().empty());
}

TEST(Ext2CompleteSearch, TestsEverySectorOnceInOrderAcrossBlocks) {
  struct Case {
    int sectorSize;
    std::vector<uint64_t> blocks;  // device sectors per call
  };
  const Case cases[] = {
      {512, {1, 1, 3, 7, 8, 9, 100, 1, 2}},
      {512, {4}},
      {4096, {1, 2, 1, 5}},
  };
  for (const Case& c : cases) {
    const uint64_t deviceSectors = 131;
    MemDevice device(MemDevice::Stamped(deviceSectors * c.sectorSize / 512), c.sectorSize);
    Scan scan(&device);
    std::vector<uint64_t> starts;
    bool aligned = true;
    scan.search->SetWindowHookForTesting([&](uint64_t s, const uint8_t* w) {
      starts.push_back(s);
      aligned &= testsupport::IsStamped(w, 1024, s);
    });
    uint64_t at = 0;
    for (size_t i = 0; at < deviceSectors; ++i) {
      const uint64_t n = c.blocks[i % c.blocks.size()];
      scan.search->AnalyzeSectors(at, n);  // the last call asks past the end
      at += n;
    }
    const uint64_t total512 = deviceSectors * c.sectorSize / 512;
    ASSERT_EQ(starts.size(), total512 - 7) << c.sectorSize;
    for (uint64_t i = 0; i < starts.size(); ++i) ASSERT_EQ(starts[i], i);
    EXPECT_TRUE(aligned);
    for (const MemDevice::Read& r : device.Reads()) EXPECT_LE(r.first + r.count, deviceSectors);
  }
}

TEST(Ext2CompleteSearch, SectorRatioScalesTheRange) {
  MemDevice device(MemDevice::Stamped(64 * 8, 4096), 4096);
  Scan scan(&device);
  EXPECT_EQ(scan.search->GetSectorRatio(), 8);
  std::vector<uint64_t> starts;
  scan.search->SetWindowHookForTesting([&](uint64_t s, const uint8_t* w) {
    EXPECT_TRUE(testsupport::IsStamped(w, 1024, s));
    starts.push_back(s);
  });
  scan.search->AnalyzeSectors(10, 2);  // 512-byte sectors 80-95: windows 80-88 are whole
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front(), 80u);
  EXPECT_EQ(starts.back(), 88u);
  for (const MemDevice::Read& r : device.Reads()) {
    EXPECT_GE(r.first, 10u);
    EXPECT_LE(r.first + r.count, 12u);
  }
}

TEST(Ext2CompleteSearch, AFailedSectorReadsAsZeros) {
  struct Row {
    const char* what;
    uint64_t failing;
    int64_t dataStart;
    int64_t evidence;
  };
  const Row rows[] = {
      // Left with another sector's bytes, the superblock would be met again one sector later.
      {"superblock's second half", 3, 2, 60},
      // Zeros for the second descriptor sector fail the table; the next backup is found.
      {"second descriptor sector", 5, 2050, 45},
  };
  for (const Row& r : rows) {
    MemDevice device(Disk(0));
    device.FailSector(r.failing);
    Scan scan(&device);
    // One sector a call at first: a failed read would leave the sector before in the buffer.
    const uint64_t total = device.GetTotalSectors();
    for (uint64_t s = 0; s < total;) {
      const uint64_t n = s < 64 ? 1 : std::min<uint64_t>(8192, total - s);
      scan.search->AnalyzeSectors(s, n);
      s += n;
    }
    scan.search->EndSearch();
    auto records = scan.Records();
    ASSERT_EQ(records.size(), 1u) << r.what;
    EXPECT_EQ(records[0]->StartSector, 0) << r.what;
    EXPECT_EQ(records[0]->DataStartSector, r.dataStart) << r.what;
    EXPECT_EQ(records[0]->Evidence, r.evidence) << r.what;
    EXPECT_EQ(scan.builder.Roots().size(), 1u) << r.what;
  }
}

TEST(Ext2CompleteSearch, SameRecordsAndTreesThroughFourKiBSectors) {
  const std::vector<uint8_t> disk = Disk(2048);
  struct Result {
    int64_t start, dataStart, evidence, sectorCount;
    size_t roots, files;
  };
  auto run = [&](int sectorSize) {
    MemDevice device(disk, sectorSize);
    Scan scan(&device);
    scan.Run(&device, 8192 * 512 / sectorSize);
    auto records = scan.Records();
    EXPECT_EQ(records.size(), 1u) << sectorSize;
    if (records.empty()) return Result{};
    return Result{records[0]->StartSector, records[0]->DataStartSector, records[0]->Evidence,
                  records[0]->SectorCount * records[0]->SectorSize / 512, scan.builder.Roots().size(),
                  scan.builder.FoundCount()};
  };
  const Result a = run(512), b = run(4096);
  EXPECT_EQ(a.start, 2048);
  EXPECT_EQ(a.dataStart, 2050);
  EXPECT_EQ(a.evidence, 60);
  EXPECT_EQ(b.start, a.start);
  EXPECT_EQ(b.dataStart, a.dataStart);
  EXPECT_EQ(b.evidence, a.evidence);
  EXPECT_EQ(b.sectorCount, a.sectorCount);
  // Backups at 4096-byte sectors lie inside the whole partition too: no tree of their own.
  EXPECT_EQ(b.roots, 1u);
  EXPECT_EQ(b.files, a.files);
}

// As the deep scan reads: through the read-ahead cache, each block analysed in place.
TEST(Ext2CompleteSearch, ReadsTheCachesBlocksInPlace) {
  const std::vector<uint8_t> disk = Disk(2048);
  for (int sectorSize : {512, 4096}) {
    MemDevice device(disk, sectorSize);
    CStorageDeviceWithCache cache(&device);
    const int block = BlockSectorsForSectorSize(static_cast<uint32_t>(sectorSize));
    cache.SetCacheBlockSize(block);
    cache.StartCache();
    Scan scan(&cache);
    const uint64_t total = cache.GetTotalSectors();
    for (uint64_t b = 0; b * block < total; ++b) {
      cache.SetCurCacheBlock(static_cast<unsigned>(b));
      scan.search->AnalyzeSectors(b * block, std::min<uint64_t>(block, total - b * block));
    }
    scan.search->EndSearch();
    auto records = scan.Records();
    ASSERT_EQ(records.size(), 1u) << sectorSize;
    EXPECT_EQ(records[0]->StartSector, 2048) << sectorSize;
    EXPECT_EQ(records[0]->Evidence, 60) << sectorSize;
    EXPECT_EQ(scan.builder.Roots().size(), 1u) << sectorSize;
    cache.StopCache();
  }
}

// Both tree builds (the first one while the blocks stream, the one with the files attached at
// the end) take the inode tables from the streamed blocks: no sector of a table is read from the
// device again, and the trees are those the device's own bytes give, whatever part of the tables
// the cache could hold. A sector of a table that cannot be read costs the inodes it holds and no
// other.
TEST(Ext2CompleteSearch, ReadsInodeTablesOnceAndBuildsTheSameTrees) {
  // Every inode table of the volume, in sectors.
  MemDevice clean(Disk(0));
  Scan probe(&clean);
  probe.Run(&clean);
  auto records = probe.Records();
  ASSERT_EQ(records.size(), 1u);
  const CExt2SuperBlock sb = records[0]->Normalized();
  const std::vector<uint8_t>& table = records[0]->GetGroupDescriptors();
  const uint64_t tableSectors = static_cast<uint64_t>(sb.GetInodeTableBlocks()) * sb.GetSectorsPerBlock();
  std::vector<uint64_t> tables;
  for (uint32_t g = 0; g < sb.GetGroupCount(); ++g)
    tables.push_back(GetGroupDescriptor(table.data(), table.size(), g).InodeTable * sb.GetSectorsPerBlock());
  const uint64_t total = clean.GetTotalSectors();
  // The table sectors of reads other than the stream's blocks.
  auto tableSectorsRead = [&](MemDevice& device) {
    uint64_t n = 0;
    for (const MemDevice::Read& r : device.Reads()) {
      if (r.first % 8192 == 0 && r.count == std::min<uint64_t>(8192, total - r.first)) continue;
      for (uint64_t at : tables)
        if (r.first < at + tableSectors && at < r.first + r.count)
          n += std::min(r.first + r.count, at + tableSectors) - std::max(r.first, at);
    }
    device.ClearReads();
    return n;
  };

  struct Result {
    std::set<std::string> found, attached;
    size_t rootsBeforeEnd = 0;
    uint64_t firstBuildReads = 0, lastBuildReads = 0;  // table sectors
  };
  auto run = [&](MemDevice& device, uint64_t budget, uint64_t delay) {
    Scan scan(&device);
    scan.search->SetTableCacheBudgetForTesting(budget);
    scan.search->SetTreeDelayForTesting(delay);
    for (uint64_t s = 0; s < total; s += 8192) scan.search->AnalyzeSectors(s, std::min<uint64_t>(8192, total - s));
    Result r;
    r.rootsBeforeEnd = scan.builder.Roots().size();
    scan.search->EndSearch();
    r.firstBuildReads = tableSectorsRead(device);
    auto records = scan.Records();
    if (records.size() != 1) return r;
    for (const auto& [path, node] : scan.builder.ByPath()) r.found.insert(path);
    scan.search->BuildPartitionTrees({records[0]});
    r.lastBuildReads = tableSectorsRead(device);
    for (CFileNode* n : scan.builder.Attached())
      r.attached.insert(std::to_string(n->GetNodeId()) + " " + NameOf(n) + " " +
                        std::to_string(n->GetProperties()->GetFileSize()));
    return r;
  };

  MemDevice device(Disk(0));
  const Result whole = run(device, CExt2InodeTableCache::kDefaultBudget, CEXT2SearchController::kMaxTreeDelaySectors);
  ASSERT_FALSE(whole.found.empty());
  EXPECT_EQ(whole.rootsBeforeEnd, 1u);  // built once the stream passed its last table
  EXPECT_EQ(whole.firstBuildReads, 0u);
  EXPECT_EQ(whole.lastBuildReads, 0u);

  // A volume whose tables lie too far ahead gets its first tree at once, reading them; the
  // build at the end reads them no more.
  const Result early = run(device, CExt2InodeTableCache::kDefaultBudget, 0);
  EXPECT_GT(early.firstBuildReads, 0u);
  EXPECT_EQ(early.lastBuildReads, 0u);
  EXPECT_EQ(early.found, whole.found);
  EXPECT_EQ(early.attached, whole.attached);

  // A cache with room for none or part of the tables reads the rest from the device, the same.
  for (uint64_t budget : {uint64_t{0}, uint64_t{4096}, uint64_t{64} * 512}) {
    MemDevice small(Disk(0));
    const Result r = run(small, budget, CEXT2SearchController::kMaxTreeDelaySectors);
    EXPECT_EQ(r.found, whole.found) << budget;
    EXPECT_EQ(r.attached, whole.attached) << budget;
  }

  // Group 0's table starts at sector 524, four 128-byte inodes a sector: 529 holds 21-24, among
  // them deleted files. The streamed block that holds it was not read whole, so it is read again.
  auto foundIds = [](const Scan& scan) {
    std::set<uint64_t> ids;
    for (CFileNode* n : scan.builder.FoundNodes()) ids.insert(n->GetNodeId());
    return ids;
  };
  const std::set<uint64_t> all = foundIds(probe);
  ASSERT_TRUE(all.count(22) && all.count(24));
  MemDevice failing(Disk(0));
  failing.FailSector(529);
  Scan damaged(&failing);
  damaged.Run(&failing);
  std::set<uint64_t> expected;
  for (uint64_t id : all)
    if (id < 21 || id > 24) expected.insert(id);
  EXPECT_EQ(foundIds(damaged), expected);
}

TEST(Ext2CompleteSearch, AStreamStoppedBeforeTheTablesStillBuildsTheFoundVolumesTree) {
  // The volume is found within the first 64 sectors; its inode tables lie past them. A scan
  // stopped there keeps its files: the end of the stream builds the tree from the device.
  MemDevice device(Disk(0));
  Scan scan(&device);
  scan.search->AnalyzeSectors(0, 64);
  ASSERT_EQ(scan.Records().size(), 1u);
  EXPECT_TRUE(scan.builder.Roots().empty());
  scan.search->EndStream();
  ASSERT_EQ(scan.builder.Roots().size(), 1u);
  auto files = scan.builder.ByPath();
  EXPECT_TRUE(files.count("?/keep.txt"));
  EXPECT_TRUE(files.count("?/docs/old.txt"));
  scan.search->EndSearch();  // nothing is built twice
  EXPECT_EQ(scan.builder.Roots().size(), 1u);
}

// The cache's reader gives the device's own bytes for any range, held or not, and reads from the
// device only what it does not hold.
TEST(Ext2InodeTableCache, ReadsGiveTheDevicesBytesAndReadOnlyWhatIsNotHeld) {
  std::vector<uint8_t> bytes = MemDevice::Stamped(64);
  std::fill(bytes.begin() + 12 * 512, bytes.begin() + 14 * 512, 0);  // zeros inside a held range
  MemDevice device(bytes);
  // Room for five stored sectors in two runs (every stamped sector but 0 packs to the same size).
  const uint64_t five =
      5 * CExt2InodeTableCache::StoredCost(bytes.data() + 8 * 512) + 2 * CExt2InodeTableCache::kRunIndexBytes;
  CExt2InodeTableCache cache(five);
  cache.Want(8, 20);
  cache.Want(30, 34);
  cache.Offer(bytes.data(), 0, 64);
  // 8-14 are held (five sectors stored: 8-11 and 14; 12-13 are zeros); the budget ends there.
  EXPECT_TRUE(cache.IsFull());
  EXPECT_EQ(cache.GetStoredBytes(), five);
  CExt2CachedTableReader reader(&device, &cache);
  struct Row {
    uint64_t first, count;
    std::vector<MemDevice::Read> deviceReads;
  };
  const Row rows[] = {
      {8, 7, {}},
      {0, 8, {{0, 8}}},
      {6, 12, {{6, 2}, {15, 3}}},
      {14, 1, {}},
      {30, 4, {{30, 4}}},
  };
  for (const Row& r : rows) {
    device.ClearReads();
    std::vector<uint8_t> out(r.count * 512, 0xEE);
    ASSERT_EQ(reader.ReadSectors(out.data(), r.first, r.count), 1) << r.first;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(r.first * 512)))
        << r.first;
    EXPECT_EQ(device.Reads(), r.deviceReads) << r.first;
  }
  // A failed device read fails the read; nothing of it is held.
  device.FailSector(40);
  std::vector<uint8_t> out(4 * 512);
  EXPECT_EQ(reader.ReadSectors(out.data(), 38, 4), 0);
}

// Inode tables are held from the stream's pass to the scan's end: what a used inode leaves zero
// costs nothing, and every sector reads back as it was, whatever its zeros, in whatever order
// its sectors were offered.
TEST(Ext2InodeTableCache, HoldsTheZerosOfInodesForNothingAndGivesEveryByteBack) {
  // Sectors of two 256-byte inodes as a small file's inode is written: mode, size, times, links,
  // one block pointer, the extra size and a creation time; the rest zeros.
  auto inodeSector = [](uint64_t n) {
    std::vector<uint8_t> sector(512, 0);
    for (size_t at : {size_t{0}, size_t{256}}) {
      PutLe(sector, at + 0, 0x81A4, 2);
      PutLe(sector, at + 4, 1000 + n, 4);
      for (size_t t : {8, 12, 16}) PutLe(sector, at + t, 0x6500000 + n, 4);
      PutLe(sector, at + 26, 1, 2);
      PutLe(sector, at + 40, 5000 + n, 4);
      PutLe(sector, at + 128, 32, 2);
      PutLe(sector, at + 144, 0x6500000 + n, 4);
    }
    return sector;
  };
  std::vector<uint8_t> bytes;
  for (uint64_t n = 0; n < 64; ++n) {
    std::vector<uint8_t> sector = inodeSector(n);
    if (n == 3) std::fill(sector.begin(), sector.end(), 0xFF);        // no zero word at all
    if (n == 4) std::fill(sector.begin(), sector.end(), 0), sector[511] = 1;  // the last byte alone
    if (n == 5) std::fill(sector.begin(), sector.end(), 0), sector[0] = 1;    // the first byte alone
    if (n == 6)  // every word with one byte set in turn
      for (size_t i = 0; i < 512; ++i) sector[i] = i % 5 == 0 ? static_cast<uint8_t>(i) | 1 : 0;
    bytes.insert(bytes.end(), sector.begin(), sector.end());
  }
  MemDevice device(bytes);
  CExt2InodeTableCache cache;
  cache.Want(0, 64);
  // Out of order, as a build reading ahead of the stream offers them: the middle first, then
  // the stream's pass over all of it.
  cache.Offer(bytes.data() + 24 * 512, 24, 8);
  cache.Offer(bytes.data(), 0, 64);
  EXPECT_LT(cache.GetStoredBytes(), bytes.size() / 3);
  CExt2CachedTableReader reader(&device, &cache);
  std::vector<uint8_t> out(bytes.size(), 0xEE);
  ASSERT_EQ(reader.ReadSectors(out.data(), 0, 64), 1);
  EXPECT_TRUE(device.Reads().empty());
  for (uint64_t n = 0; n < 64; ++n)
    EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(n * 512),
                           out.begin() + static_cast<std::ptrdiff_t>((n + 1) * 512),
                           bytes.begin() + static_cast<std::ptrdiff_t>(n * 512)))
        << n;
  // A read from inside a run starts at the right sector.
  ASSERT_EQ(reader.ReadSectors(out.data(), 27, 2), 1);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1024, bytes.begin() + 27 * 512));
}

// Sectors of 128-byte inodes as a volume's tables hold them: numbered sizes, times that move on
// from sector to sector, block numbers counting up, a few sizes at random, and a sector all zeros
// now and then (one whose inodes were never used).
std::vector<uint8_t> InodeTables(uint64_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512, 0);
  uint32_t state = 12345;
  auto next = [&] { return (state = state * 1103515245u + 12345u) >> 16; };
  uint32_t block = 1000;
  for (uint64_t n = 0; n < sectors; ++n) {
    if (n % 97 == 50) continue;
    for (size_t at = n * 512; at < (n + 1) * 512; at += 128) {
      PutLe(bytes, at + 0, 0x81A4, 2);
      PutLe(bytes, at + 4, next() % 50000, 4);
      for (size_t t : {8, 12, 16}) PutLe(bytes, at + t, 0x65000000 + n * 3, 4);
      PutLe(bytes, at + 26, 1, 2);
      const uint32_t blocks = next() % 12;
      for (uint32_t b = 0; b < blocks; ++b) PutLe(bytes, at + 40 + b * 4, block++, 4);
    }
  }
  return bytes;
}

// Tables of many chunks, taken out of order (a build reading ahead of the stream takes a range
// first), read back whole, across chunks back and forth, and one sector at a time, every byte as
// it was and none of them from the device; reads that go back and forth between a few chunks
// unpack each of them about once, not once a read.
TEST(Ext2InodeTableCache, ManyCompressedChunksReadBackInAnyOrder) {
  constexpr uint64_t kSectors = 6000;
  const std::vector<uint8_t> bytes = InodeTables(kSectors);
  MemDevice device(bytes);
  CExt2InodeTableCache cache;
  cache.Want(0, kSectors);
  cache.Offer(bytes.data() + 4000 * 512, 4000, 300);
  for (uint64_t s = 0; s < kSectors; s += 256)
    cache.Offer(bytes.data() + s * 512, s, std::min<uint64_t>(256, kSectors - s));
  ASSERT_GE(cache.GetChunkCountForTesting(), 6u);
  // The budget counts the chunks compressed: far less than the sectors packed.
  uint64_t packed = 0;
  for (uint64_t n = 0; n < kSectors; ++n)
    if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(n * 512),
                    bytes.begin() + static_cast<std::ptrdiff_t>((n + 1) * 512), [](uint8_t b) { return b != 0; }))
      packed += CExt2InodeTableCache::StoredCost(bytes.data() + n * 512);
  EXPECT_LT(cache.GetStoredBytes(), packed * 2 / 3);

  CExt2CachedTableReader reader(&device, &cache);
  auto same = [&](const std::vector<uint8_t>& out, uint64_t first) {
    return std::equal(out.begin(), out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first * 512));
  };
  std::vector<uint8_t> out(kSectors * 512);
  ASSERT_EQ(reader.ReadSectors(out.data(), 0, kSectors), 1);
  EXPECT_TRUE(same(out, 0));
  for (uint64_t window : {uint64_t{1}, uint64_t{7}, uint64_t{2048}}) {
    for (uint64_t s = 0; s < kSectors; s += window) {
      const uint64_t n = std::min(window, kSectors - s);
      std::vector<uint8_t> part(n * 512);
      ASSERT_EQ(reader.ReadSectors(part.data(), s, n), 1);
      ASSERT_TRUE(same(part, s)) << window << " " << s;
    }
  }
  // Back and forth between sectors of the first chunks and of the run taken first, in a chunk
  // of its own, and backwards through a run.
  const uint64_t unpacksBefore = cache.GetUnpackCountForTesting();
  for (uint64_t i = 0; i < 200; ++i) {
    for (uint64_t s : {10 + i, 4000 + i, 299 - i}) {
      std::vector<uint8_t> one(512);
      ASSERT_EQ(reader.ReadSectors(one.data(), s, 1), 1);
      ASSERT_TRUE(same(one, s)) << s;
    }
  }
  EXPECT_LT(cache.GetUnpackCountForTesting() - unpacksBefore, 30u);  // of 600 reads
  EXPECT_TRUE(device.Reads().empty());
}

// A budget smaller than the sectors packed holds more than it would uncompressed, and the rest is
// read from the device; a chunk that cannot be unpacked is read from the device, and held again.
TEST(Ext2InodeTableCache, BudgetCountsCompressedChunksAndASpoiledChunkIsReadAgain) {
  constexpr uint64_t kSectors = 6000;
  const std::vector<uint8_t> bytes = InodeTables(kSectors);
  const uint64_t packedEach = CExt2InodeTableCache::StoredCost(bytes.data());
  struct Row {
    const char* what;
    uint64_t budget;
    bool full;
  };
  const Row rows[] = {
      {"room for half the sectors packed", kSectors / 2 * packedEach, false},
      {"room for 192 KiB", 192u << 10, true},
  };
  for (const Row& r : rows) {
    MemDevice device(bytes);
    CExt2InodeTableCache cache(r.budget);
    cache.Want(0, kSectors);
    for (uint64_t s = 0; s < kSectors; s += 256)
      cache.Offer(bytes.data() + s * 512, s, std::min<uint64_t>(256, kSectors - s));
    EXPECT_EQ(cache.IsFull(), r.full) << r.what;
    EXPECT_LE(cache.GetStoredBytes(), r.budget) << r.what;
    CExt2CachedTableReader reader(&device, &cache);
    std::vector<uint8_t> out(kSectors * 512);
    ASSERT_EQ(reader.ReadSectors(out.data(), 0, kSectors), 1) << r.what;
    EXPECT_TRUE(out == bytes) << r.what;
    const auto reads = device.Reads();
    if (!r.full) {
      EXPECT_TRUE(reads.empty()) << r.what;
      continue;
    }
    // Past the budget, the rest comes from the device in one read, after more sectors than the
    // budget would hold packed.
    ASSERT_EQ(reads.size(), 1u) << r.what;
    EXPECT_GT(reads[0].first, (192u << 10) / packedEach) << r.what;
    EXPECT_EQ(reads[0].first + reads[0].count, kSectors) << r.what;
  }

  MemDevice device(bytes);
  CExt2InodeTableCache cache;
  cache.Want(0, kSectors);
  cache.Offer(bytes.data(), 0, kSectors);
  const uint64_t stored = cache.GetStoredBytes();
  cache.CorruptChunkForTesting(1);
  CExt2CachedTableReader reader(&device, &cache);
  std::vector<uint8_t> out(kSectors * 512);
  ASSERT_EQ(reader.ReadSectors(out.data(), 0, kSectors), 1);
  EXPECT_TRUE(out == bytes);
  const auto reads = device.Reads();
  ASSERT_FALSE(reads.empty());
  EXPECT_GT(reads.front().first, 0u);
  EXPECT_LT(reads.back().first + reads.back().count, kSectors);
  // Read from the device once, the chunk's sectors are held again.
  device.ClearReads();
  ASSERT_EQ(reader.ReadSectors(out.data(), 0, kSectors), 1);
  EXPECT_TRUE(out == bytes);
  EXPECT_TRUE(device.Reads().empty());
  EXPECT_GT(cache.GetStoredBytes(), stored * 9 / 10);
}

class AfterScan : public ::testing::Test {
 protected:
  void SetUp() override {
    oldScanRaw_ = GetScanSettings().bScanRaw.load();
    Ext2AddRefusedFlag = 0;
  }
  void TearDown() override { GetScanSettings().bScanRaw = oldScanRaw_; }
  int oldScanRaw_ = 0;
};

TEST_F(AfterScan, AttachedTreeAndNodeTest) {
  MemDevice device(Disk(0));
  Scan scan(&device);
  scan.Run(&device);
  auto records = scan.Records();
  ASSERT_EQ(records.size(), 1u);
  CExt2SearchedPartitionInfo* p = records[0];
  const size_t found = scan.builder.FoundCount();
  scan.search->BuildPartitionTrees({p});
  EXPECT_EQ(scan.builder.FoundCount(), found);  // nothing more as found files
  EXPECT_EQ(scan.builder.AttachedCount(), found);
  EXPECT_EQ(scan.builder.partitions, std::set<CSearchedPartitionInfo*>{p});
  auto roots = scan.builder.Roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(scan.search->GetPartitionOfTree(roots[1]), p);

  CFileNode* node = CreateFileNode();
  struct Row {
    int64_t id;
    int answer;
  };
  for (const Row& r : {Row{5, 0}, Row{10, 0}, Row{11, 1}, Row{static_cast<int64_t>(p->s_inodes_count), 1},
                       Row{static_cast<int64_t>(p->s_inodes_count) + 1, 0}}) {
    node->SetNodeId(r.id);
    EXPECT_EQ(p->IsValidFileNode(node), r.answer) << r.id;
  }
  node->SetNodeId(11);
  CSearchedPartitionInfo stranger(512);
  stranger.FileSystemType = FS_EXT2;
  EXPECT_EQ(scan.search->IsValidFileNode(node, &stranger), 0);
  EXPECT_EQ(scan.search->IsValidFileNode(nullptr, p), 0);
  Ext2AddRefusedFlag = 1;
  EXPECT_EQ(p->IsValidFileNode(node), 0);
  DeleteFileNode(node);
}

TEST_F(AfterScan, RefusedFileMakesEveryNodeInvalid) {
  MemDevice device(Disk(0));
  Scan scan(&device);
  scan.builder.refuseAt = 3;
  scan.Run(&device);
  auto records = scan.Records();
  ASSERT_EQ(records.size(), 1u);
  CFileNode* node = CreateFileNode();
  node->SetNodeId(11);
  EXPECT_EQ(records[0]->IsValidFileNode(node), 0);
  DeleteFileNode(node);
}

TEST_F(AfterScan, CarvedFilesGoUnderThePartitionOnlyOutsideUsedBlocks) {
  GetScanSettings().bScanRaw = 1;
  MemDevice device(Disk(0));
  Scan scan(&device);
  scan.Run(&device);
  auto records = scan.Records();
  ASSERT_EQ(records.size(), 1u);
  CExt2SearchedPartitionInfo* p = records[0];
  scan.search->BuildPartitionTrees({p});

  // Without carved files nothing is opened.
  device.ClearReads();
  scan.search->AddRawFilesToPartitions({p});
  EXPECT_EQ(device.ReadCount(), 0u);
  EXPECT_TRUE(scan.builder.raw.empty());

  const std::vector<bool>& used = p->GetBlockUseMap();
  int64_t usedBlock = -1, freeBlock = -1;
  for (size_t b = 0; b < used.size() && (usedBlock < 0 || freeBlock < 0); ++b) {
    if (used[b] && usedBlock < 0) usedBlock = static_cast<int64_t>(b);
    if (!used[b] && freeBlock < 0 && b > 30000) freeBlock = static_cast<int64_t>(b);
  }
  ASSERT_GE(usedBlock, 0);
  ASSERT_GE(freeBlock, 0);
  for (int64_t block : {usedBlock, freeBlock}) {
    auto* info = new CRawFileInfo();
    info->SetStartSector(block * 2);  // 1 KiB blocks from sector 0
    info->SetLength(1024);
    info->SetFileTypeId(33);  // JPEG
    scan.index.Insert(info);
  }
  scan.search->AddRawFilesToPartitions({p});
  // The root "More Lost Files", its type folder and the one file outside the used blocks.
  ASSERT_EQ(scan.builder.raw.size(), 3u);
  EXPECT_EQ(scan.builder.raw[0], "More Lost Files");
}

TEST_F(AfterScan, StopEndsATreeBuildAndAPauseHoldsIt) {
  MemDevice device(Disk(0));
  {
    testsupport::ScriptedProgress stop(0);
    Scan scan(&device, &stop);
    scan.Run(&device);
    ASSERT_EQ(scan.Records().size(), 1u);
    EXPECT_EQ(scan.builder.Roots().size(), 1u);
    EXPECT_EQ(scan.builder.FoundCount(), 0u);
  }
  testsupport::ScriptedProgress paused;
  paused.BlockAtCall(2);
  Scan scan(&device, &paused);
  std::thread t([&] { scan.Run(&device); });
  ASSERT_TRUE(paused.WaitUntilBlocked());
  const size_t held = scan.builder.FoundCount();
  EXPECT_EQ(scan.builder.FoundCount(), held);
  paused.Release();
  t.join();
  EXPECT_GT(scan.builder.FoundCount(), held);
  EXPECT_EQ(scan.Records().size(), 1u);
}

}  // namespace
