// The deep scan's FAT search: the sector scan and its candidates over hand-made disks read
// through the read-ahead cache, the saved records, the partition trees rebuilt from recorded
// directory sectors, and the fixture images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATQuickSearch.h"
#include "fs/fat/FatCompleteSearch.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/RSData.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDevice.h"
#include "storage/StorageDeviceWithCache.h"
#include "tests/support/FatTestImages.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScriptedProgress.h"

using namespace fattest;
using testsupport::MemDevice;
using testsupport::MemRSData;
using testsupport::RecordingTreeBuilder;

namespace {

[[maybe_unused]] const bool kFatKindRegistered = (RegisterFatPropertiesKind(), true);

// A device of zeros with a few sectors written: large disks for nothing.
class SparseDevice : public IStorageDevice {
 public:
  SparseDevice(uint64_t total, int sectorSize = 512) : total_(total), ss_(sectorSize) {}
  // Bytes from the sector on, over as many sectors as they need.
  void Put(uint64_t sector, const std::vector<uint8_t>& bytes) {
    for (size_t off = 0; off < bytes.size(); off += static_cast<size_t>(ss_)) {
      std::vector<uint8_t>& s = sectors_[sector + off / static_cast<size_t>(ss_)];
      s.assign(static_cast<size_t>(ss_), 0);
      std::memcpy(s.data(), bytes.data() + off, std::min(bytes.size() - off, static_cast<size_t>(ss_)));
    }
  }
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, count * static_cast<uint64_t>(ss_));
    for (auto it = sectors_.lower_bound(first); it != sectors_.end() && it->first < first + count; ++it)
      std::memcpy(out + (it->first - first) * static_cast<uint64_t>(ss_), it->second.data(), static_cast<size_t>(ss_));
    return first + count <= total_ ? 1 : 0;
  }
  uint64_t GetTotalSectors() override { return total_; }
  int GetSectorSize() override { return ss_; }
  int Open() override { return 1; }
  int Close() override { return 1; }

 private:
  uint64_t total_;
  int ss_;
  std::map<uint64_t, std::vector<uint8_t>> sectors_;
};

// Keeps the tree of the built partition.
class TreeBuilder : public RecordingTreeBuilder {
 public:
  ~TreeBuilder() override {
    if (tree) DeleteFileTree(tree);
  }
  int AddPartitionNode(CFileNode* root, CSearchedPartitionInfo*) override {
    tree = root;
    return 1;
  }
  CFileNode* tree = nullptr;
};

const std::vector<uint8_t> kFat32Start = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
const std::vector<uint8_t> kFat16Start = {0xF8, 0xFF, 0xFF, 0xFF};

Entry Dir(const char* name83, uint32_t cluster) {
  Entry e;
  e.name83 = name83;
  e.attr = 0x10;
  e.cluster = cluster;
  return e;
}
Entry File(const char* name83, uint32_t cluster, uint32_t size, bool deleted = false) {
  Entry e;
  e.name83 = name83;
  e.cluster = cluster;
  e.size = size;
  e.deleted = deleted;
  return e;
}
// The first sector of a sub-directory: "." and ".." and the entries.
std::vector<uint8_t> SubDirStart(uint32_t own, uint32_t parent, const std::vector<Entry>& entries = {}) {
  std::vector<uint8_t> s;
  Append(s, MakeEntry(Dir(".          ", own)));
  Append(s, MakeEntry(Dir("..         ", parent)));
  for (const Entry& e : entries) Append(s, MakeEntry(e));
  return s;
}
std::vector<uint8_t> DirSector(const std::vector<Entry>& entries) {
  std::vector<uint8_t> s;
  for (const Entry& e : entries) Append(s, MakeEntry(e));
  return s;
}

// A position-dependent digest of the bytes (a moved or changed byte changes it).
uint64_t Digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 1099511628211ull;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Runs the search over the device as the deep scan does: block by block through the read-ahead
// cache. The shared block must come back untouched from every call.
void ScanDevice(CFatCompleteSearch& search, IStorageDevice& device, IDirecotryTreeBuilder* builder,
                int blockSectors = 2048, bool end = true) {
  CStorageDeviceWithCache cache(&device);
  cache.SetCacheBlockSize(blockSectors);
  cache.StartCache();
  search.SetDevice(&cache);
  search.SetBlockSectors(blockSectors);
  search.SetTreeBuilder(builder);
  search.BeginSearch();
  search.SetFoundFileIndex(nullptr);
  const uint64_t total = device.GetTotalSectors();
  const size_t ss = static_cast<size_t>(device.GetSectorSize());
  for (uint64_t b = 0; b * blockSectors < total; ++b) {
    cache.SetCurCacheBlock(static_cast<unsigned>(b));
    const uint64_t first = b * blockSectors;
    const uint64_t count = std::min<uint64_t>(blockSectors, total - first);
    const uint8_t* view = cache.GetCachedSectors(first, count);
    ASSERT_NE(view, nullptr);
    const uint64_t before = Digest(view, count * ss);
    search.AnalyzeSectors(first, count);
    ASSERT_EQ(Digest(view, count * ss), before) << "block " << b << " was written to";
  }
  if (end) search.EndSearch();
  cache.StopCache();
  search.SetDevice(&device);  // the trees are read from the device itself
}

// Every path below the node, "DIR<n>" written "DIR#" (the counter is process-wide).
void CollectPaths(CFileNode* node, const std::string& prefix, std::set<std::string>& out) {
  static const std::regex dirN("DIR[0-9]+");
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    const std::string path = prefix + std::regex_replace(c->GetProperties()->GetName(), dirN, "DIR#");
    out.insert(path);
    CollectPaths(c, path + "/", out);
  }
}
std::set<std::string> PathsOf(CFileNode* root) {
  std::set<std::string> out;
  if (root) CollectPaths(root, "", out);
  return out;
}

// ---------------- the sector scan ----------------

// A FAT32 layout of one-sector clusters: the boot sector, its two FAT starts.
constexpr uint32_t kF32Reserved = 32, kF32Fat = 520, kF32Total = 66600;
BootParams Fat32Boot(uint32_t total = kF32Total) {
  BootParams b;
  b.type = 2;
  b.sectorsPerCluster = 1;
  b.reserved = kF32Reserved;
  b.sectorsPerFat = kF32Fat;
  b.totalSectors = total;
  return b;
}
void PutFat32(SparseDevice& d, uint64_t at, bool fats = true, uint32_t total = kF32Total) {
  d.Put(at, MakeBootSector(Fat32Boot(total)));
  if (!fats) return;
  d.Put(at + kF32Reserved, kFat32Start);
  d.Put(at + kF32Reserved + kF32Fat, kFat32Start);
}
// FAT16 with one-sector clusters and clusters data clusters, its FATs just large enough.
BootParams Fat16Boot(uint32_t clusters) {
  BootParams b;
  b.type = 1;
  b.sectorsPerCluster = 1;
  b.sectorsPerFat = (clusters * 4 - 1 + 1024) / 1024;
  b.totalSectors = 1 + 2 * b.sectorsPerFat + 32 + clusters;
  return b;
}

struct Expected {
  int64_t start;
  int type;
  uint32_t flags;
  int64_t evidence;
  int64_t repeat;
  int spc;
};

struct ScanCase {
  const char* name;
  uint64_t sectors;
  std::function<void(SparseDevice&)> build;
  int analyzeBoot;
  std::vector<Expected> kept;
};

TEST(FatCompleteScan, CandidatesTable) {
  const uint32_t f32Main = FAT_EVIDENCE_FAT32_BOOT | FAT_EVIDENCE_FIRST_FAT | FAT_EVIDENCE_USE_FIRST_FAT |
                           FAT_EVIDENCE_SECOND_FAT | FAT_EVIDENCE_USE_SECOND_FAT;
  const uint32_t f32DataStart = kF32Reserved + 2 * kF32Fat;
  const std::vector<ScanCase> cases = {
      {"boot sectors switched off", 70000, [](SparseDevice& d) { PutFat32(d, 0); }, 0, {}},
      {"FAT32 at 6: main there, its backup reading at 0 unconfirmed",
       70000, [](SparseDevice& d) { PutFat32(d, 6); }, 1, {{6, FS_FAT32, f32Main, 95, 0, 1}}},
      {"main at 0 and backup at 6 are one candidate; a sub-directory confirms it",
       70000,
       [&](SparseDevice& d) {
         PutFat32(d, 0);
         d.Put(6, MakeBootSector(Fat32Boot()));
         d.Put(f32DataStart + 3, SubDirStart(5, 0));  // cluster 5
       },
       1,
       {{0, FS_FAT32, f32Main | FAT_EVIDENCE_FAT32_BACKUP | FAT_EVIDENCE_DIRECTORY, 100, 1, 1}}},
      {"FAT32 with fewer than 0xFFF4 clusters", 70000,
       [&](SparseDevice& d) { PutFat32(d, 0, true, f32DataStart + 0xFFF3); }, 1, {}},
      {"FAT16 with 0xFFF4 clusters", 70000,
       [](SparseDevice& d) {
         const BootParams b = Fat16Boot(0xFFF4);
         d.Put(0, MakeBootSector(b));
         d.Put(1, kFat16Start);
         d.Put(1 + b.sectorsPerFat, kFat16Start);
       },
       1, {}},
      {"FAT16 with 0xFFF3 clusters", 70000,
       [](SparseDevice& d) {
         const BootParams b = Fat16Boot(0xFFF3);
         d.Put(0, MakeBootSector(b));
         d.Put(1, kFat16Start);
         d.Put(1 + b.sectorsPerFat, kFat16Start);
       },
       1,
       {{0, FS_FAT16,
         FAT_EVIDENCE_FAT16_BOOT | FAT_EVIDENCE_FIRST_FAT | FAT_EVIDENCE_USE_FIRST_FAT | FAT_EVIDENCE_SECOND_FAT |
             FAT_EVIDENCE_USE_SECOND_FAT,
         100, 0, 1}}},
      {"a boot sector nothing confirms is dropped", 70000,
       [](SparseDevice& d) { d.Put(0, MakeBootSector(Fat16Boot(0x8000))); }, 1, {}},
      {"one sub-directory alone confirms nothing", 200000, [](SparseDevice& d) { d.Put(5000, SubDirStart(5, 0)); }, 1,
       {}},
      // d = 5000 - 3 * 4; the 48,753 clusters of 4 left on the disk make a FAT16 of 191 sectors,
      // behind one reserved sector, and 32 root sectors before the data.
      {"a second sub-directory of the same geometry scores 20", 200000,
       [](SparseDevice& d) {
         d.Put(5000, SubDirStart(5, 0));
         d.Put(5004, SubDirStart(6, 0));
       },
       1, {{4988 - 2 * 191 - 1 - 32, FS_FAT16, FAT_EVIDENCE_DIRECTORY, 20, 1, 4}}},
  };
  CScanSettings& settings = GetScanSettings();
  const int savedBoot = settings.bAnalyzeBootSectors;
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings.bAnalyzeBootSectors = c.analyzeBoot;
    SparseDevice device(c.sectors);
    c.build(device);
    RecordingTreeBuilder builder;
    CFatCompleteSearch search;
    ScanDevice(search, device, &builder);
    SearchedPartitionList out;
    search.GetSearchedPartitions(out);
    ASSERT_EQ(out.size(), c.kept.size());
    for (size_t i = 0; i < out.size(); ++i) {
      auto* p = static_cast<CFATSearchedPartitionInfo*>(out[i]);
      EXPECT_EQ(p->StartSector, c.kept[i].start);
      EXPECT_EQ(p->FileSystemType, c.kept[i].type);
      EXPECT_EQ(p->GetFlags(), c.kept[i].flags);
      EXPECT_EQ(p->Evidence, c.kept[i].evidence);
      EXPECT_EQ(p->RepeatCount, c.kept[i].repeat);
      EXPECT_EQ(p->SectorsPerCluster, c.kept[i].spc);
      EXPECT_EQ(p->GetOwner(), &search);
    }
    EXPECT_EQ(search.GetCandidateCount(), 0u);  // handed out or dropped at the end
  }
  settings.bAnalyzeBootSectors = savedBoot;
}

TEST(FatCompleteScan, LargeDotClusterDoesNotWrapOntoAnEarlierSector) {
  // In 32 bits (0x02000003 - 2) * 128 is 128, and a candidate would land 128 sectors back.
  SparseDevice device(300000);
  device.Put(200000, SubDirStart(0x02000003, 0));
  CFatCompleteSearch search;
  ScanDevice(search, device, nullptr, 2048, false);
  for (const CFATSearchedPartitionInfo* c : search.GetCandidates()) {
    EXPECT_GE(c->DataStartSector, 0);
    EXPECT_NE(c->SectorsPerCluster, 128);
  }
  ASSERT_EQ(search.GetDirRecords().size(), 1u);
  EXPECT_EQ(search.GetDirRecords()[0].OwnCluster, 0x02000003u);
}

TEST(FatCompleteScan, SampledEntriesNameTheirFolderAndStopWhenTheBuilderIsFull) {
  SparseDevice device(4096);
  // A sub-directory at cluster 9 over two sectors, then a sector of nothing, then a loose
  // directory sector that belongs to no known folder.
  device.Put(1000, SubDirStart(9, 0, {File("FIRST   TXT", 40, 10)}));
  device.Put(1001, DirSector({File("SECOND  TXT", 41, 10)}));
  device.Put(1002, std::vector<uint8_t>(512, 0x41));
  device.Put(1003, DirSector({File("LOOSE   TXT", 42, 10)}));
  RecordingTreeBuilder builder;
  CFatCompleteSearch search;
  ScanDevice(search, device, &builder);
  std::map<std::string, int64_t> parentOf;
  for (CFileNode* n : builder.FoundNodes()) parentOf[n->GetProperties()->GetName()] = n->GetParentId();
  EXPECT_EQ(parentOf["FIRST.TXT"], 9);
  EXPECT_EQ(parentOf["SECOND.TXT"], 9);  // the folder's second sector: its "." cluster
  EXPECT_EQ(parentOf["LOOSE.TXT"], 0xFFFFFFFF);
  ASSERT_EQ(builder.Roots().size(), 1u);
  EXPECT_STREQ(builder.Roots()[0]->GetProperties()->GetName(), "FAT32");

  // A builder that refuses: sampling stops, no node is made any more, records go on.
  SparseDevice many(20000);
  for (uint64_t s = 100; s < 10100; ++s) many.Put(s, DirSector({File("F       TXT", static_cast<uint32_t>(s), 10)}));
  RecordingTreeBuilder refusing;
  refusing.refuseAt = 5;
  CFatCompleteSearch full;
  ScanDevice(full, many, &refusing);
  EXPECT_FALSE(full.IsSampling());
  EXPECT_EQ(refusing.FoundCount(), 5u);
  EXPECT_EQ(full.GetNodesMade(), 6u);  // the refused one was freed
  EXPECT_EQ(full.GetDirRecords().size(), 10000u);
  EXPECT_LE(full.GetDirRecords().capacity() * sizeof(FatDirSectorRecord), 10000u * 64);
}

TEST(FatCompleteScan, StoppedScanFreesItsCandidates) {
  // No EndSearch, no GetSearchedPartitions: the destructor must free them (the leak checker
  // watches).
  SparseDevice device(70000);
  PutFat32(device, 0);
  device.Put(5000, SubDirStart(5, 0));
  auto* search = CreateFatCompleteSearch();
  ScanDevice(*search, device, nullptr, 2048, false);
  EXPECT_GT(search->GetCandidateCount(), 1u);
  SearchedPartitionList paused;
  search->GetSearchedPartitions(paused);  // a paused scan asks too: nothing is dropped yet
  EXPECT_GT(search->GetCandidateCount(), 1u);
  delete search;
}

TEST(FatCompleteScan, SearchStateRoundTripsAndHostileCountsThrow) {
  SparseDevice device(4096);
  device.Put(3000, DirSector({File("B       TXT", 50, 10)}));
  device.Put(1000, SubDirStart(9, 3, {File("A       TXT", 40, 10)}));
  device.Put(2000, SubDirStart(10, 9));
  CFatCompleteSearch search;
  ScanDevice(search, device, nullptr);
  const std::vector<FatDirSectorRecord> records = search.GetDirRecords();
  ASSERT_EQ(records.size(), 3u);
  MemRSData out;
  search.SaveSearchState(&out);
  CFatCompleteSearch loaded;
  MemRSData in = out.Reader();
  loaded.LoadSearchState(&in);
  ASSERT_EQ(loaded.GetDirRecords().size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(loaded.GetDirRecords()[i].Sector, records[i].Sector);
    EXPECT_EQ(loaded.GetDirRecords()[i].OwnCluster, records[i].OwnCluster);
    EXPECT_EQ(loaded.GetDirRecords()[i].ParentCluster, records[i].ParentCluster);
  }
  EXPECT_EQ(records[0].Sector, 1000u);
  EXPECT_EQ(records[0].OwnCluster, 9u);
  EXPECT_EQ(records[0].ParentCluster, 3u);
  EXPECT_EQ(records[2].OwnCluster, 0xFFFFFFFFu);

  // A count the stream does not hold: a short read, nothing reserved by the count.
  for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>{0x02, 0, 0, 0, 1},
                                     std::vector<uint8_t>{0x01}}) {
    MemRSData hostile(bytes);
    CFatCompleteSearch victim;
    try {
      victim.LoadSearchState(&hostile);
      ADD_FAILURE() << "no exception";
    } catch (const IRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), RS_ERROR_SHORT_READ);
    }
  }
}

// ---------------- the trees ----------------

CFATSearchedPartitionInfo* Partition(int type, int64_t start, int64_t dataStart, int spc, int64_t sectors,
                                     uint32_t flags) {
  CFATSearchedPartitionInfo* p = CreateFATSearchedPartitionInfo(512);
  p->FileSystemType = type;
  p->StartSector = start;
  p->DataStartSector = dataStart;
  p->SectorsPerCluster = spc;
  p->SectorCount = sectors;
  p->SetReservedSectors(1);
  p->AddFlags(flags);
  return p;
}

TEST(FatCompleteTrees, LostRootFoldersByDotDotLoopsAndLoneClusters) {
  // FAT32, one-sector clusters, data at 100, the root and the FATs gone.
  constexpr uint64_t kData = 100;
  auto at = [](uint32_t cluster) { return kData + cluster - 2; };
  SparseDevice device(400);
  device.Put(at(10), SubDirStart(10, 0, {Dir("B          ", 11), File("A1      TXT", 20, 100)}));
  device.Put(at(11), SubDirStart(11, 10, {File("B1      TXT", 21, 600)}));
  // C's entry in A is gone; its ".." still names A.
  device.Put(at(12), SubDirStart(12, 10, {File("C1      TXT", 24, 10)}));
  // Two folders naming each other, and one naming itself.
  device.Put(at(30), SubDirStart(30, 31, {File("L1      TXT", 32, 10)}));
  device.Put(at(31), SubDirStart(31, 30, {File("L2      TXT", 33, 10)}));
  device.Put(at(40), SubDirStart(40, 40, {File("SELF    TXT", 41, 10)}));
  // A directory cluster no chain reaches and no "." names.
  device.Put(at(50), DirSector({File("LONE    TXT", 51, 10)}));

  TreeBuilder builder;
  CFatCompleteSearch search;
  ScanDevice(search, device, &builder);
  std::unique_ptr<CFATSearchedPartitionInfo> p(Partition(FS_FAT32, 0, kData, 1, 400, FAT_EVIDENCE_DIRECTORY));
  search.BuildPartitionTrees({p.get()});
  ASSERT_NE(builder.tree, nullptr);
  const std::set<std::string> want = {
      "DIR#",
      "DIR#/A1.TXT",
      "DIR#/B",
      "DIR#/B/B1.TXT",
      "DIR#/DIR#",
      "DIR#/DIR#/C1.TXT",
      "Lost Folders",
      "Lost Folders/DIR#",
      "Lost Folders/DIR#/L2.TXT",
      "Lost Folders/DIR#/DIR#",
      "Lost Folders/DIR#/DIR#/L1.TXT",
      "Lost Folders/DIR#/SELF.TXT",
      "Lost Folders/DIR#/LONE.TXT",
  };
  EXPECT_EQ(PathsOf(builder.tree), want);
  // The runs of the files were taken from their first clusters: cluster 21 (bit 19) and 22.
  const std::vector<uint64_t>& bits = search.GetClusterBitmap();
  ASSERT_FALSE(bits.empty());
  EXPECT_EQ((bits[0] >> 19) & 3, 3u);
}

TEST(FatCompleteTrees, NoRecordsGiveTheRootAlone) {
  SparseDevice device(400);
  TreeBuilder builder;
  CFatCompleteSearch search;
  ScanDevice(search, device, &builder);
  std::unique_ptr<CFATSearchedPartitionInfo> p(Partition(FS_FAT32, 0, 100, 1, 400, FAT_EVIDENCE_DIRECTORY));
  search.BuildPartitionTrees({p.get()});
  ASSERT_NE(builder.tree, nullptr);
  EXPECT_EQ(builder.tree->GetFirstChild(), nullptr);
}

TEST(FatCompleteTrees, RunsOfSampledFilesUntilTheScanEnds) {
  CFatCompleteSearch search;
  std::unique_ptr<CFATSearchedPartitionInfo> p(Partition(FS_FAT32, 0, 0, 8, 100000, 0));
  auto runsOf = [&](CFileNode* node) {
    std::vector<std::pair<int64_t, int64_t>> out;
    IDataRunList* list = node->GetProperties()->CreateDataRunList();
    if (!list) return out;
    for (const CDataRun& r : list->Runs()) out.emplace_back(r.Start, r.Length);
    delete list;
    return out;
  };
  auto makeNode = [] {
    CFileNode* n = NewFileNode();
    CFATFileProperties* props = CreateFATFileProperties();
    props->SetName("F.TXT");
    props->SetFileSize(10000);
    n->SetProperties(props);
    n->SetNodeId(100);
    return n;
  };
  CFileNode* before = makeNode();
  EXPECT_EQ(search.BuildFileDataRuns(before, p.get()), 1);
  EXPECT_EQ(runsOf(before), (std::vector<std::pair<int64_t, int64_t>>{{98, 3}}));
  search.EndSearch();
  CFileNode* after = makeNode();
  EXPECT_EQ(search.BuildFileDataRuns(after, p.get()), 1);
  EXPECT_TRUE(runsOf(after).empty());
  DeleteFileNode(before);
  DeleteFileNode(after);
}

// ---------------- a deleted file written around live ones ----------------

TEST(FatContiguousRule, DeletedFileWrittenAroundLiveFilesSkipsTheirClusters) {
  // FAT16, one-sector clusters: live one-cluster files at 3 and 5, and a deleted file of three
  // clusters that was written into the holes 2, 4 and 6 around them.
  BootParams b;
  b.type = 1;
  b.sectorsPerCluster = 1;
  b.sectorsPerFat = 17;
  b.totalSectors = 1 + 2 * 17 + 32 + 4100;
  const uint64_t data = 1 + 2 * 17 + 32;
  std::vector<uint8_t> disk(static_cast<size_t>(b.totalSectors) * 512, 0);
  auto put = [&](uint64_t sector, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), disk.begin() + static_cast<std::ptrdiff_t>(sector * 512));
  };
  put(0, MakeBootSector(b));
  std::vector<uint8_t> fat = {0xF8, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
  put(1, fat);
  put(1 + 17, fat);
  put(1 + 34, DirSector({File("LIVE1   TXT", 3, 512), File("LIVE2   TXT", 5, 512), File("DEL     BIN", 2, 1536, true)}));
  std::vector<uint8_t> want;
  for (uint32_t c = 2; c <= 6; ++c) {
    const std::vector<uint8_t> bytes(512, static_cast<uint8_t>(c % 2 ? 'L' : '0' + c));
    put(data + c - 2, bytes);
    if (c % 2 == 0) want.insert(want.end(), bytes.begin(), bytes.end());
  }
  MemDevice device(disk);
  RecordingTreeBuilder builder;
  testsupport::ScriptedProgress progress;
  std::unique_ptr<CFATQuickSearch> search(CreateFATQuickSearch());
  search->SetTreeBuilder(&builder);
  search->SetWalkOptions(FatWalkOptions{});
  ASSERT_EQ(search->Search(&device, &progress), 0);
  auto found = builder.ByPath();
  ASSERT_TRUE(found.count("#EL.BIN"));
  EXPECT_EQ(ReadThroughRuns(&device, found["#EL.BIN"], static_cast<int64_t>(data), 1), want);
}

// ---------------- the fixture images ----------------

// Scans the image and builds the tree of each partition the search hands out.
struct ImageScan {
  explicit ImageScan(std::vector<uint8_t> bytes, int sectorSize = 512) : device(std::move(bytes), sectorSize) {
    ScanDevice(search, device, &builder, 1024);
    search.GetSearchedPartitions(partitions);
  }
  std::set<std::string> Tree(size_t i) {
    if (builder.tree) DeleteFileTree(builder.tree);
    builder.tree = nullptr;
    search.BuildPartitionTrees({partitions.at(i)});
    return PathsOf(builder.tree);
  }
  MemDevice device;
  TreeBuilder builder;
  CFatCompleteSearch search;
  SearchedPartitionList partitions;
};

TEST(FatCompleteImages, IntactFat32HasEveryKindOfEvidence) {
  ImageScan scan(LoadImage("fat32"));
  ASSERT_EQ(scan.partitions.size(), 1u);
  auto* p = static_cast<CFATSearchedPartitionInfo*>(scan.partitions[0]);
  EXPECT_EQ(p->StartSector, 2048);
  EXPECT_EQ(p->GetFlags(), 4u | 8u | 16u | 64u | 128u | 256u | 512u);
  EXPECT_EQ(p->Evidence, 100);
  const std::set<std::string> paths = scan.Tree(0);
  for (const ListingRow& row : LoadListing("fat32")) EXPECT_TRUE(paths.count(row.path)) << row.path;
  EXPECT_TRUE(paths.count("Frag/Padding long name 03.txt"));
  // Nothing was lost: no empty "Lost Folders" to tick and recover.
  EXPECT_FALSE(paths.count("Lost Folders"));
}

TEST(FatCompleteImages, WipedFat16TakesTheRootFromLooseSectors) {
  ImageScan scan(LoadImage("fat16_wiped"));
  ASSERT_EQ(scan.partitions.size(), 1u);
  CSearchedPartitionInfo* p = scan.partitions[0];
  EXPECT_EQ(p->FileSystemType, FS_FAT16);
  EXPECT_EQ(p->SectorsPerCluster, 4);
  EXPECT_EQ(p->Evidence, 20);
  const std::set<std::string> paths = scan.Tree(0);
  for (const ListingRow& row : LoadListing("fat16_wiped")) EXPECT_TRUE(paths.count(row.path)) << row.path;
  // "Frag" is fragmented and the FAT is gone: the straddling name's 8.3 entry lies in the
  // folder's second cluster, which comes back as a lone cluster under "Lost Folders".
  for (const ListingRow& row : LoadListing("fat16"))
    if (row.path != "Frag/Straddling long name.txt") {
      EXPECT_TRUE(paths.count(row.path)) << row.path;
    }
  // The root's entries came from the sectors before the data area, its label among them.
  EXPECT_TRUE(paths.count("LIVE.TXT"));
  EXPECT_TRUE(paths.count("Frag"));
  ASSERT_NE(scan.builder.tree, nullptr);
  ASSERT_TRUE(scan.builder.tree->IsFileSystemNode());
  auto* root = static_cast<CFileSystemNode*>(scan.builder.tree);
  ASSERT_NE(root->GetVolumeLabel(), nullptr);
  EXPECT_STREQ(root->GetVolumeLabel(), "FAT16");
}

TEST(FatCompleteImages, FourKibSectorsAndEightKibSectors) {
  ImageScan scan(LoadImage("fat16_4k"), 4096);
  ASSERT_EQ(scan.partitions.size(), 1u);
  EXPECT_EQ(scan.partitions[0]->FileSystemType, FS_FAT16);
  EXPECT_EQ(scan.partitions[0]->StartSector, 0);
  EXPECT_EQ(scan.partitions[0]->Evidence, 100);
  const std::set<std::string> paths = scan.Tree(0);
  for (const ListingRow& row : LoadListing("fat16_4k")) EXPECT_TRUE(paths.count(row.path)) << row.path;

  // 8192-byte sectors: boot sector, directory sectors and the range buffer fit.
  SparseDevice big(4096, 8192);
  BootParams b;
  b.type = 2;
  b.bytesPerSector = 8192;
  b.sectorsPerCluster = 1;
  b.reserved = 2;
  b.sectorsPerFat = 70;
  b.totalSectors = 70000;
  std::vector<uint8_t> boot = MakeBootSector(b);
  boot.resize(8192, 0x7A);
  big.Put(0, boot);
  std::vector<uint8_t> dir = SubDirStart(5, 0, {File("BIG     TXT", 9, 100)});
  dir.resize(8192, 0);
  big.Put(300, dir);
  CFatCompleteSearch search;
  ScanDevice(search, big, nullptr, 64);
  EXPECT_EQ(search.GetDirRecords().size(), 1u);
}

}  // namespace
