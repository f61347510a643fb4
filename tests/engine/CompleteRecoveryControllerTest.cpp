// The complete controller with scripted searches in its five slots and a scripted builder: the
// block plan and the zero-copy view, the progress records, the result codes, the order of the
// end steps, stops from either side, and where a found file lies while the scan is paused.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/CompleteRecoveryController.h"
#include "engine/RecoveryFilter.h"
#include "engine/RecoveryGraph.h"
#include "storage/ScanTarget.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "model/SearchController.h"
#include "storage/ScanSettings.h"
#include "engine/DeletedRecoveryController.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingDirectoryTree.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/Wait.h"
#include "platform/Alloc.h"

using testsupport::IsStamped;
using testsupport::MemDevice;
using testsupport::RecordingDirectoryTree;
using testsupport::RecordingTreeBuilder;
using testsupport::TestProgressStrip;
using testsupport::WaitUntil;

namespace {

const char* const kSlotNames[COMPLETE_SLOT_COUNT] = {"ntfs", "fat", "ext2", "exfat", "raw"};
const EControllerType kSlotTypes[COMPLETE_SLOT_COUNT] = {CONTROLLER_NTFS, CONTROLLER_FAT, CONTROLLER_EXT2,
                                                         CONTROLLER_EXFAT, CONTROLLER_RAW};

struct Block {
  uint64_t first;
  uint64_t count;
  bool operator==(const Block&) const = default;
};

// A partition record with a scripted BuildFileDataRuns.
class ScriptedPartition : public CSearchedPartitionInfo {
 public:
  ScriptedPartition(EPartitionInfoType type, int fileSystemType, int64_t start, int64_t dataStart, int spc)
      : CSearchedPartitionInfo(512), type_(type) {
    FileSystemType = fileSystemType;
    StartSector = start;
    DataStartSector = dataStart;
    SectorsPerCluster = spc;
    SectorCount = 1000;
  }
  EPartitionInfoType GetPartitionInfoType() override { return type_; }
  int BuildFileDataRuns(CFileNode*) override {
    ++runsBuilt;
    if (onBuildRuns) onBuildRuns();
    return 1;
  }
  std::atomic<int> runsBuilt{0};
  std::function<void()> onBuildRuns;

 private:
  EPartitionInfoType type_;
};

// What the search of each slot does; reset for every test.
struct SlotScript {
  std::vector<CSearchedPartitionInfo*> candidates;
  std::function<void(uint64_t block)> onBlock;  // inside AnalyzeSectors
  bool takesParts = false;                      // answers TakesBlockParts with 1
  int parts = 0;                                // of a first pass (PrescanParts)
  bool overlaps = false;                        // answers AnalysisOverlapsParts with 1
  std::function<void(uint64_t block, int part)> onPart;  // inside PrescanSectors
  std::thread::id thread;                       // of the last AnalyzeSectors
  std::function<void()> onBuild;                // inside BuildPartitionTrees
  std::vector<std::pair<int64_t, uint64_t>> carve;  // JPEG records (start, length) put in the index
  std::vector<Block> blocks;
  int viewMismatches = 0;
  IProgress* progressGiven = nullptr;
  IDirecotryTreeBuilder* builderGiven = nullptr;
  IStorageDevice* deviceGiven = nullptr;
  int blockSectorsGiven = 0;
};

std::mutex g_mutex;
std::vector<std::string> g_events;
SlotScript g_slots[COMPLETE_SLOT_COUNT];
std::atomic<int> g_searchesAlive{0};

void Note(const std::string& e) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events.push_back(e);
}
std::vector<std::string> Events() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_events;
}
std::vector<std::string> EventsWith(const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& e : Events())
    if (e.find(part) != std::string::npos) out.push_back(e);
  return out;
}

class ScriptedSearch : public ICompleteFileSystemSearchController {
 public:
  ScriptedSearch(int slot, IProgress* progress) : slot_(slot), name_(kSlotNames[slot]) {
    g_slots[slot].progressGiven = progress;
    ++g_searchesAlive;
    Note(name_ + ":made");
  }
  ~ScriptedSearch() override {
    --g_searchesAlive;
    Note(name_ + ":deleted");
  }
  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override {
    Script().builderGiven = builder;
    Note(name_ + ":SetTreeBuilder");
  }
  int GetSearchedPartitions(SearchedPartitionList& list) override {
    Note(name_ + ":GetSearchedPartitions");
    for (CSearchedPartitionInfo* p : Script().candidates) list.push_back(p);
    return 1;
  }
  void SetDevice(IStorageDevice* device) override {
    device_ = device;
    Script().deviceGiven = device;
    Note(name_ + ":SetDevice");
  }
  void SetBlockSectors(int sectors) override {
    blockSectors_ = sectors;
    Script().blockSectorsGiven = sectors;
    Note(name_ + ":SetBlockSectors");
  }
  void BeginSearch() override { Note(name_ + ":BeginSearch"); }
  void EndSearch() override { Note(name_ + ":EndSearch"); }
  // Analyses from the view as a real search does, and checks that it shows the device's bytes
  // and ends where the block ends.
  int AnalyzeSectors(uint64_t first, uint64_t count) override {
    SlotScript& s = Script();
    s.blocks.push_back({first, count});
    s.thread = std::this_thread::get_id();
    const uint64_t block = first / static_cast<uint64_t>(blockSectors_);
    Note(name_ + ":Analyze" + std::to_string(block) + (s.takesParts ? "@" + std::to_string(first) : ""));
    const size_t ss = static_cast<size_t>(device_->GetSectorSize());
    const uint8_t* view = device_->GetCachedSectors(first, count);
    if (!view || !IsStamped(view, static_cast<size_t>(count) * ss, first * (ss / 512))) ++s.viewMismatches;
    // What is given stays inside one block; a whole block ends where the view ends.
    if ((first + count - 1) / static_cast<uint64_t>(blockSectors_) != block) ++s.viewMismatches;
    if (!s.takesParts && device_->GetCachedSectors(first + count - 1, 2) != nullptr) ++s.viewMismatches;
    if (s.onBlock) s.onBlock(block);
    return 1;
  }
  int TakesBlockParts() override { return Script().takesParts ? 1 : 0; }
  int PrescanParts() override { return Script().parts; }
  int AnalysisOverlapsParts() override { return Script().overlaps ? 1 : 0; }
  void BeginBlock(uint64_t first, uint64_t, int parts) override {
    Note(name_ + ":Begin" + std::to_string(first / static_cast<uint64_t>(blockSectors_)) + "/" + std::to_string(parts));
  }
  void PrescanSectors(uint64_t first, uint64_t, int part) override {
    const uint64_t block = first / static_cast<uint64_t>(blockSectors_);
    const std::string name = name_ + ":Part" + std::to_string(block) + "." + std::to_string(part);
    Note(name + ":start");
    if (Script().onPart) Script().onPart(block, part);
    Note(name + ":end");
  }
  void SetFoundFileIndex(CFoundFileIndex* index) override {
    Note(name_ + ":SetFoundFileIndex");
    for (const auto& [start, length] : Script().carve) {
      auto* record = new CRawFileInfo();
      record->SetStartSector(start);
      record->SetLength(length);
      record->SetFileTypeId(33);
      record->SetAnalyserType(33);
      index->Insert(record);
    }
  }
  void BuildPartitionTrees(const SearchedPartitionList& list) override {
    Note(name_ + ":BuildPartitionTrees@" + std::to_string(list.size() == 1 ? list[0]->StartSector : -1));
    if (Script().onBuild) Script().onBuild();
  }
  void AddRawFilesToPartitions(const SearchedPartitionList& list) override {
    Note(name_ + ":AddRawFiles@" + std::to_string(list.size() == 1 ? list[0]->StartSector : -1));
  }
  int IsValidFileNode(CFileNode*, CSearchedPartitionInfo*) override { return 1; }
  int BuildFileDataRuns(CFileNode*, CSearchedPartitionInfo*) override { return 1; }
  void SaveSearchState(IRSData*) override {}
  void LoadSearchState(IRSData*) override {}
  EControllerType GetControllerType() override { return kSlotTypes[slot_]; }

 private:
  SlotScript& Script() { return g_slots[slot_]; }
  int slot_;
  std::string name_;
  IStorageDevice* device_ = nullptr;
  int blockSectors_ = 1;
};

template <int Slot>
ICompleteFileSystemSearchController* MakeSearch(IProgress* progress) {
  return new ScriptedSearch(Slot, progress);
}
const CompleteSearchFactory kFactories[COMPLETE_SLOT_COUNT] = {&MakeSearch<0>, &MakeSearch<1>, &MakeSearch<2>,
                                                               &MakeSearch<3>, &MakeSearch<4>};

// The builder: records the end steps, keeps what the evaluation is scripted to keep.
SearchedPartitionList g_kept;
uint64_t g_foundCount = 7;
// Found files filed, counted without a lock of the builder's own; and how often a filing began
// while another was still inside.
int g_filed = 0;
std::atomic<int> g_filingOverlaps{0};
int g_builderInitResult = 1;
std::atomic<int> g_buildersAlive{0};

class ScriptedBuilder : public RecordingTreeBuilder {
 public:
  ScriptedBuilder() { ++g_buildersAlive; }
  ~ScriptedBuilder() override {
    --g_buildersAlive;
    for (CFileNode* n : taken_) DeleteFileNode(n);
  }
  int AddCandidatePartition(CSearchedPartitionInfo* p) override {
    Note("builder:AddCandidatePartition@" + std::to_string(p->StartSector));
    return 1;
  }
  void GetSelectedPartitions(SearchedPartitionList& list) override {
    Note("builder:GetSelectedPartitions");
    list.insert(list.end(), g_kept.begin(), g_kept.end());
  }
  void FinishSearch() override { Note("builder:FinishSearch"); }
  void FinishPartition(CSearchedPartitionInfo* p) override {
    Note("builder:FinishPartition@" + std::to_string(p->StartSector));
  }
  void FinishBuild() override { Note("builder:FinishBuild"); }
  uint64_t GetFoundFileCount() override { return g_foundCount; }
  // Not safe to call from two threads at once, as the real builder is not.
  int AddFoundFile(CFileNode* node, int, int*) override {
    if (inside_.exchange(true)) ++g_filingOverlaps;
    std::this_thread::yield();  // a wider window for a second caller
    ++g_filed;
    DeleteFileNode(node);
    inside_ = false;
    return 1;
  }
  int AddFileToPartition(CFileNode* node, CSearchedPartitionInfo*) override {
    Note(std::string("builder:AddFileToPartition:") + node->GetProperties()->GetName());
    taken_.push_back(node);
    return 1;
  }

 private:
  std::vector<CFileNode*> taken_;
  std::atomic<bool> inside_{false};
};

IDirecotryTreeBuilder* MakeScriptedBuilder() {
  auto* b = new ScriptedBuilder();
  b->initResult = g_builderInitResult;
  return b;
}
IDirecotryTreeBuilder* MakeNoBuilder() { return nullptr; }

std::vector<std::vector<uint64_t>> Triples(const std::vector<ScanProgressInfo>& records) {
  std::vector<std::vector<uint64_t>> out;
  for (const auto& r : records) out.push_back({r.Kind, r.TotalUnits, r.DoneUnits});
  return out;
}

// A device that claims any sector size and sector count, reads zeros, and counts what it is
// asked; optionally slow, as a failing disk is.
class ClaimingDevice : public IStorageDevice {
 public:
  ClaimingDevice(int sectorSize, uint64_t sectors) : sectorSize_(sectorSize), sectors_(sectors) {}
  int ReadSectors(void* buffer, uint64_t, uint64_t count) override {
    ++reads;
    std::memset(buffer, 0, static_cast<size_t>(count) * static_cast<size_t>(sectorSize_));
    if (readDelay.count() > 0) std::this_thread::sleep_for(readDelay);
    return 1;
  }
  uint64_t GetTotalSectors() override {
    ++totalAsked;
    return sectors_;
  }
  int GetSectorSize() override {
    ++sizeAsked;
    return sectorSize_;
  }
  int Open() override { return 1; }
  int Close() override { return 1; }

  std::atomic<int> reads{0};
  std::atomic<int> totalAsked{0};
  std::atomic<int> sizeAsked{0};
  std::chrono::milliseconds readDelay{0};

 private:
  int sectorSize_;
  uint64_t sectors_;
};

class CompleteScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_events.clear();
    }
    for (SlotScript& s : g_slots) s = SlotScript{};
    g_kept.clear();
    g_foundCount = 7;
    g_filed = 0;
    g_filingOverlaps = 0;
    g_builderInitResult = 1;
    oldBuilderFactory_ = SetTreeBuilderFactoryForTesting(&MakeScriptedBuilder);
    for (int slot = 0; slot < COMPLETE_SLOT_COUNT; ++slot)
      oldSlots_[slot] = SetCompleteSearchFactoryForTesting(slot, kFactories[slot]);
    oldScanRaw_ = GetScanSettings().bScanRaw.load();
    GetScanSettings().bScanRaw = 1;
    controller_ = new CCompleteRecoveryController();
    ASSERT_EQ(controller_->Init(&filter_), 1);
    // A window of one block: every search ends a block before any starts the next, so the
    // tests can say which block each search is in. Wider windows have tests of their own.
    controller_->SetBlockSharing(1, 0);
  }
  void TearDown() override {
    if (controller_) controller_->Release();
    EXPECT_EQ(g_searchesAlive.load(), 0);
    EXPECT_EQ(g_buildersAlive.load(), 0);
    SetTreeBuilderFactoryForTesting(oldBuilderFactory_);
    for (int slot = 0; slot < COMPLETE_SLOT_COUNT; ++slot) SetCompleteSearchFactoryForTesting(slot, oldSlots_[slot]);
    GetScanSettings().bScanRaw = oldScanRaw_;
  }
  void OnlySlots(std::initializer_list<int> slots) {
    for (int slot = 0; slot < COMPLETE_SLOT_COUNT; ++slot) SetCompleteSearchFactoryForTesting(slot, nullptr);
    for (int slot : slots) SetCompleteSearchFactoryForTesting(slot, kFactories[slot]);
  }
  // A fresh controller and fresh scripts, for tables of whole scans.
  void NewController() {
    if (controller_) controller_->Release();
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_events.clear();
    }
    for (SlotScript& s : g_slots) s = SlotScript{};
    controller_ = new CCompleteRecoveryController();
    ASSERT_EQ(controller_->Init(&filter_), 1);
    // A window of one block: every search ends a block before any starts the next, so the
    // tests can say which block each search is in. Wider windows have tests of their own.
    controller_->SetBlockSharing(1, 0);
  }
  int Scan(IStorageDevice& device) { return controller_->Scan(&device, &strip_, &tree_, "Disk", 0); }

  CRecoveryFilter filter_{"/nonexistent/FileFilter.xml"};
  TestProgressStrip strip_;
  RecordingDirectoryTree tree_;
  CCompleteRecoveryController* controller_ = nullptr;
  TreeBuilderFactory oldBuilderFactory_ = nullptr;
  CompleteSearchFactory oldSlots_[COMPLETE_SLOT_COUNT] = {};
  int oldScanRaw_ = 1;
};

// ---- Block plans ----

TEST_F(CompleteScanTest, BlockPlansReadEverySectorOnceAndShowItThroughTheView) {
  struct Case {
    uint64_t sectors;
    int sectorSize;
    uint64_t total;  // of the progress records
  };
  const Case cases[] = {
      {8192, 512, 2}, {8193, 512, 2}, {1, 512, 1}, {20000, 512, 4}, {10000, 4096, 11}, {100, 65536, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectors) + " sectors of " + std::to_string(c.sectorSize));
    NewController();
    OnlySlots({COMPLETE_SLOT_NTFS});
    MemDevice device(MemDevice::Stamped(c.sectors, c.sectorSize), c.sectorSize);
    TestProgressStrip strip;
    ASSERT_EQ(controller_->Scan(&device, &strip, &tree_, "Disk", 0), 0);

    const uint64_t n = static_cast<uint64_t>(4194304 / c.sectorSize);
    std::vector<Block> blocks;
    for (uint64_t first = 0; first < c.sectors; first += n) blocks.push_back({first, std::min(n, c.sectors - first)});
    EXPECT_EQ(g_slots[0].blocks, blocks);
    EXPECT_EQ(g_slots[0].blockSectorsGiven, static_cast<int>(n));
    EXPECT_EQ(g_slots[0].viewMismatches, 0);
    // Every sector came from the device exactly once, and nothing else was read. The readers
    // read side by side, so the reads are put in order first.
    std::vector<MemDevice::Read> reads = device.Reads();
    std::sort(reads.begin(), reads.end(), [](const MemDevice::Read& a, const MemDevice::Read& b) { return a.first < b.first; });
    uint64_t next = 0;
    for (const MemDevice::Read& r : reads) {
      EXPECT_EQ(r.first, next);
      next = r.first + r.count;
    }
    EXPECT_EQ(next, c.sectors);

    std::vector<std::vector<uint64_t>> expected{{2, 1, 0}, {0, c.total, 0}};
    for (uint64_t done = 1; done <= blocks.size(); ++done)
      expected.push_back({2, c.total, static_cast<uint64_t>(static_cast<double>(done) * 0.8)});
    expected.push_back({3, 7, 100});
    expected.push_back({4, 1, 1});
    EXPECT_EQ(Triples(strip.Records()), expected);
  }
}

TEST_F(CompleteScanTest, SearchesTakingPartsSeeEachPartInOrderAndTheOthersTheWholeBlock) {
  struct Case {
    uint64_t sectors;
    int sectorSize;
    uint64_t part;  // 128 KiB in sectors, at least one
  };
  const Case cases[] = {{8192 + 300, 512, 256}, {70, 65536, 2}, {3, 512, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectors) + " sectors of " + std::to_string(c.sectorSize));
    NewController();
    OnlySlots({COMPLETE_SLOT_NTFS, COMPLETE_SLOT_FAT, COMPLETE_SLOT_RAW});
    g_slots[COMPLETE_SLOT_NTFS].takesParts = true;
    g_slots[COMPLETE_SLOT_FAT].takesParts = true;
    MemDevice device(MemDevice::Stamped(c.sectors, c.sectorSize), c.sectorSize);
    TestProgressStrip strip;
    ASSERT_EQ(controller_->Scan(&device, &strip, &tree_, "Disk", 0), 0);

    const uint64_t n = static_cast<uint64_t>(4194304 / c.sectorSize);
    std::vector<Block> blocks, parts;
    for (uint64_t first = 0; first < c.sectors; first += n) {
      const uint64_t end = std::min(first + n, c.sectors);
      blocks.push_back({first, end - first});
      for (uint64_t at = first; at < end; at += c.part) parts.push_back({at, std::min(c.part, end - at)});
    }
    EXPECT_EQ(g_slots[COMPLETE_SLOT_NTFS].blocks, parts);
    EXPECT_EQ(g_slots[COMPLETE_SLOT_FAT].blocks, parts);
    EXPECT_EQ(g_slots[COMPLETE_SLOT_RAW].blocks, blocks);
    // The searches share each block: none starts on the next block before all have ended this one.
    uint64_t seen = 0;
    for (const std::string& e : EventsWith(":Analyze")) {
      const uint64_t block = std::stoull(e.substr(e.find(":Analyze") + 8));
      EXPECT_GE(block, seen) << e;
      seen = std::max(seen, block);
    }
    for (int slot : {COMPLETE_SLOT_NTFS, COMPLETE_SLOT_FAT, COMPLETE_SLOT_RAW}) EXPECT_EQ(g_slots[slot].viewMismatches, 0);
  }
}

// Two searches run side by side, each on a thread of its own, on the same block: here each of
// the two waits, inside every block, until the other is in it too, which one after the other
// could never be. Neither sees the next block before both are done with this one (each checks its
// view of the block).
TEST_F(CompleteScanTest, SearchesRunSideBySideOnEachBlock) {
  NewController();
  OnlySlots({COMPLETE_SLOT_NTFS, COMPLETE_SLOT_RAW});
  g_slots[COMPLETE_SLOT_NTFS].takesParts = true;
  std::mutex m;
  std::condition_variable cv;
  int64_t ntfsIn = -1, rawIn = -1;
  int met = 0;
  auto meet = [&](int64_t& mine, const int64_t& other, uint64_t block) {
    std::unique_lock<std::mutex> lock(m);
    if (mine == static_cast<int64_t>(block)) return;  // a later part of the same block
    mine = static_cast<int64_t>(block);
    cv.notify_all();
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return other >= static_cast<int64_t>(block); })) ++met;
  };
  g_slots[COMPLETE_SLOT_NTFS].onBlock = [&](uint64_t b) { meet(ntfsIn, rawIn, b); };
  g_slots[COMPLETE_SLOT_RAW].onBlock = [&](uint64_t b) { meet(rawIn, ntfsIn, b); };
  MemDevice device(MemDevice::Stamped(3 * 8192 + 100));
  TestProgressStrip strip;
  ASSERT_EQ(controller_->Scan(&device, &strip, &tree_, "Disk", 0), 0);

  EXPECT_EQ(met, 2 * 4) << "the two met in every one of the 4 blocks";
  EXPECT_EQ(g_slots[COMPLETE_SLOT_RAW].blocks,
            (std::vector<Block>{{0, 8192}, {8192, 8192}, {16384, 8192}, {24576, 100}}));
  EXPECT_EQ(g_slots[COMPLETE_SLOT_NTFS].blocks.size(), 3u * 32 + 1);
  for (int slot : {COMPLETE_SLOT_NTFS, COMPLETE_SLOT_RAW}) EXPECT_EQ(g_slots[slot].viewMismatches, 0);
  EXPECT_NE(g_slots[COMPLETE_SLOT_RAW].thread, g_slots[COMPLETE_SLOT_NTFS].thread);
  // The end steps come after the reading, as ever.
  EXPECT_EQ(EventsWith("EndSearch"), (std::vector<std::string>{"ntfs:EndSearch", "raw:EndSearch"}));
}

// With a window of three blocks no search waits for the others at each block: here NTFS stays in
// block 0 until carving has ended block 2, which a barrier per block would never allow; and
// carving, three blocks ahead, waits for NTFS before it takes block 3.
TEST_F(CompleteScanTest, AWindowLetsASearchRunAheadOfASlowOneByAtMostTheWindow) {
  NewController();
  controller_->SetBlockSharing(3, 2);
  OnlySlots({COMPLETE_SLOT_NTFS, COMPLETE_SLOT_RAW});
  std::mutex m;
  std::condition_variable cv;
  int64_t rawEnded = -1;
  bool ntfsInBlock0 = false, met = false, rawTooFar = false;
  g_slots[COMPLETE_SLOT_NTFS].onBlock = [&](uint64_t b) {
    std::unique_lock<std::mutex> lock(m);
    if (b != 0) return;
    ntfsInBlock0 = true;
    met = cv.wait_for(lock, std::chrono::seconds(10), [&] { return rawEnded >= 2; });
    // A while longer in block 0: carving must not take block 3 meanwhile.
    cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return rawTooFar; });
    ntfsInBlock0 = false;
  };
  // Carving's onBlock is the last of its block: as good as ended.
  g_slots[COMPLETE_SLOT_RAW].onBlock = [&](uint64_t b) {
    std::lock_guard<std::mutex> lock(m);
    if (b >= 3 && ntfsInBlock0) rawTooFar = true;
    rawEnded = static_cast<int64_t>(b);
    cv.notify_all();
  };
  MemDevice device(MemDevice::Stamped(6 * 8192));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_TRUE(met) << "carving ended block 2 while NTFS was still in block 0";
  EXPECT_FALSE(rawTooFar) << "carving took block 3 before NTFS ended block 0";
  for (int slot : {COMPLETE_SLOT_NTFS, COMPLETE_SLOT_RAW}) {
    EXPECT_EQ(g_slots[slot].blocks.size(), 6u);
    EXPECT_EQ(g_slots[slot].viewMismatches, 0) << "each search sees its own block through its view";
  }
}

// A search whose analysis waits for its parts by itself begins the analysis as soon as every part
// is handed out; a block's next one begins only once its analysis and every part have ended (the
// search drops the block's leftovers there, which a part still running would be writing). Without
// that answer the analysis follows the parts, as before.
TEST_F(CompleteScanTest, AnAnalysisOverlapsItsPartsOnlyWhenTheSearchWaitsForThem) {
  for (const bool overlaps : {false, true}) {
    SCOPED_TRACE(overlaps ? "overlaps" : "follows");
    NewController();
    controller_->SetBlockSharing(3, 4);
    OnlySlots({COMPLETE_SLOT_NTFS});
    SlotScript& script = g_slots[COMPLETE_SLOT_NTFS];
    script.parts = 4;
    script.overlaps = overlaps;
    std::mutex m;
    std::condition_variable cv;
    std::set<uint64_t> analysing;
    int met = 0;
    // The last part of each block stays until the block's analysis has begun, or 5 s.
    script.onPart = [&](uint64_t block, int part) {
      if (part != 3 || !overlaps) return;
      std::unique_lock<std::mutex> lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return analysing.count(block) != 0; })) ++met;
    };
    script.onBlock = [&](uint64_t block) {
      std::lock_guard<std::mutex> lock(m);
      analysing.insert(block);
      cv.notify_all();
    };
    MemDevice device(MemDevice::Stamped(3 * 8192 + 100));
    ASSERT_EQ(Scan(device), 0);

    const std::vector<std::string> events = EventsWith("ntfs:");
    auto at = [&](const std::string& e) {
      auto it = std::find(events.begin(), events.end(), e);
      EXPECT_NE(it, events.end()) << e;
      return it - events.begin();
    };
    for (int b = 0; b < 4; ++b) {
      const std::string block = std::to_string(b);
      const auto begin = at("ntfs:Begin" + block + "/4");
      const auto analysis = at("ntfs:Analyze" + block);
      for (int p = 0; p < 4; ++p) {
        const std::string part = "ntfs:Part" + block + "." + std::to_string(p);
        EXPECT_LT(begin, at(part + ":start"));
        if (!overlaps) {
          EXPECT_LT(at(part + ":end"), analysis) << part;
        }
        if (b < 3) {
          EXPECT_LT(at(part + ":end"), at("ntfs:Begin" + std::to_string(b + 1) + "/4")) << part;
        }
      }
      if (b < 3) {
        EXPECT_LT(analysis, at("ntfs:Begin" + std::to_string(b + 1) + "/4"));
      }
    }
    if (overlaps) {
      EXPECT_EQ(met, 4) << "every block's analysis began while its last part still ran";
    }
    EXPECT_EQ(script.viewMismatches, 0);
  }
}

// Searches side by side file their found files into one builder, which takes one call at a time:
// here two searches meet in each block and then each file many files at once.
TEST_F(CompleteScanTest, SearchesSideBySideFileThroughOneBuilderCallAtATime) {
  OnlySlots({COMPLETE_SLOT_NTFS, COMPLETE_SLOT_FAT});
  std::mutex m;
  std::condition_variable cv;
  std::map<uint64_t, int> arrived;
  constexpr int kFiles = 300;
  auto fileMany = [&](int slot, uint64_t block) {
    {
      std::unique_lock<std::mutex> lock(m);
      ++arrived[block];
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived[block] == 2; });
    }
    for (int i = 0; i < kFiles; ++i) {
      int error = 0;
      g_slots[slot].builderGiven->AddFoundFile(CreateFileNode(), FS_FAMILY_FAT, &error);
    }
  };
  g_slots[COMPLETE_SLOT_NTFS].onBlock = [&](uint64_t b) { fileMany(COMPLETE_SLOT_NTFS, b); };
  g_slots[COMPLETE_SLOT_FAT].onBlock = [&](uint64_t b) { fileMany(COMPLETE_SLOT_FAT, b); };
  MemDevice device(MemDevice::Stamped(2 * 8192));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_EQ(arrived, (std::map<uint64_t, int>{{0, 2}, {1, 2}})) << "both searches were in each block at once";
  EXPECT_EQ(g_filed, 2 * 2 * kFiles);
  EXPECT_EQ(g_filingOverlaps.load(), 0);
  EXPECT_NE(g_slots[COMPLETE_SLOT_NTFS].thread, g_slots[COMPLETE_SLOT_FAT].thread);
}

// ---- Result codes ----

TEST_F(CompleteScanTest, NullArgumentsAnswerTheirCodeAndTouchNothing) {
  MemDevice device(MemDevice::Stamped(16));
  EXPECT_EQ(controller_->Scan(nullptr, &strip_, &tree_, "n", 0), 0x360005);
  EXPECT_EQ(controller_->Scan(&device, nullptr, &tree_, "n", 0), 0x360005);
  EXPECT_EQ(controller_->Scan(&device, &strip_, nullptr, "n", 0), 0x360005);
  EXPECT_TRUE(strip_.Records().empty());
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(device.ReadCount(), 0u);
}

TEST_F(CompleteScanTest, BuilderFailuresReleaseWhatWasMade) {
  MemDevice device(MemDevice::Stamped(16));
  SetTreeBuilderFactoryForTesting(&MakeNoBuilder);
  EXPECT_EQ(Scan(device), 0x1590004);
  SetTreeBuilderFactoryForTesting(&MakeScriptedBuilder);
  g_builderInitResult = 0;
  EXPECT_EQ(Scan(device), 0x15E0002);
  EXPECT_EQ(g_buildersAlive.load(), 0);
  EXPECT_EQ(g_searchesAlive.load(), 0);
  EXPECT_TRUE(Events().empty());  // no search was made
  EXPECT_EQ(device.ReadCount(), 0u);
}

TEST_F(CompleteScanTest, AllSlotsEmptyReadsNothing) {
  OnlySlots({});
  MemDevice device(MemDevice::Stamped(16));
  EXPECT_EQ(Scan(device), 0x14F0010);
  EXPECT_EQ(device.ReadCount(), 0u);
  EXPECT_EQ(g_buildersAlive.load(), 0);
  // Carving off and only the RAW slot filled: no search either.
  OnlySlots({COMPLETE_SLOT_RAW});
  GetScanSettings().bScanRaw = 0;
  EXPECT_EQ(Scan(device), 0x14F0010);
  EXPECT_TRUE(Events().empty());
}

TEST_F(CompleteScanTest, ADeviceOfNoSectorsEndsWithoutTheStartRecord) {
  MemDevice device(std::vector<uint8_t>{});
  EXPECT_EQ(Scan(device), 0xEA0011);
  EXPECT_EQ(Triples(strip_.Records()), (std::vector<std::vector<uint64_t>>{{2, 1, 0}, {4, 1, 1}}));
  EXPECT_TRUE(EventsWith("EndSearch").empty());
  EXPECT_EQ(g_searchesAlive.load(), 0);
}

TEST_F(CompleteScanTest, ImplausibleSectorSizesAreRefusedBeforeTheCacheExists) {
  for (int size : {1000, 131072, 8 * 1024 * 1024, 256, -512}) {
    SCOPED_TRACE(size);
    ClaimingDevice device(size, 4);
    TestProgressStrip strip;
    // A block of a thousand such sectors would be gigabytes: nothing near a block is asked for,
    // from the heap or as a mapped buffer.
    ResetLargestAllocationForTesting();
    EXPECT_EQ(controller_->Scan(&device, &strip, &tree_, "Disk", 0), 0xEA0011);
    EXPECT_LE(LargestAllocationForTesting(), size_t{1} << 20);
    EXPECT_EQ(device.reads.load(), 0);
    // The cache asks the size again when it is made and the count when it starts.
    EXPECT_EQ(device.sizeAsked.load(), 1);
    EXPECT_EQ(device.totalAsked.load(), 0);
    EXPECT_EQ(Triples(strip.Records()), (std::vector<std::vector<uint64_t>>{{2, 1, 0}, {4, 1, 1}}));
    EXPECT_EQ(g_searchesAlive.load(), 0);
  }
  ClaimingDevice zero(0, 10);  // a size of 0 is read as 512
  EXPECT_EQ(Scan(zero), 0);
  EXPECT_EQ(g_slots[0].blockSectorsGiven, 8192);
  EXPECT_EQ(g_slots[0].blocks, (std::vector<Block>{{0, 10}}));
}

// ---- Order of the steps ----

TEST_F(CompleteScanTest, StepsRunInSlotOrderAndKeptPartitionsGoToTheirSearch) {
  ScriptedPartition ntfs(PARTITION_INFO_NTFS, FS_NTFS, 100, 100, 8);
  ScriptedPartition ext2(PARTITION_INFO_EXT2, FS_EXT2, 200, 200, 8);
  ScriptedPartition raw(PARTITION_INFO_RAW, FS_RAW, 300, 300, 1);
  ScriptedPartition plain(PARTITION_INFO_BASE, FS_UNKNOWN, 400, 400, 1);
  g_slots[COMPLETE_SLOT_NTFS].candidates = {&ntfs, &plain};
  g_slots[COMPLETE_SLOT_EXT2].candidates = {&ext2};
  g_slots[COMPLETE_SLOT_RAW].candidates = {&raw};
  g_kept = {&ntfs, nullptr, &ext2, &raw, &plain};
  SetCompleteSearchFactoryForTesting(COMPLETE_SLOT_FAT, nullptr);  // an empty slot is skipped

  MemDevice device(MemDevice::Stamped(8193));
  ASSERT_EQ(Scan(device), 0);

  const std::vector<std::string> live = {"ntfs", "ext2", "exfat", "raw"};
  std::vector<std::string> expected;
  for (const std::string& s : live) expected.push_back(s + ":made");
  for (const std::string& s : live)
    for (const char* step : {"SetDevice", "SetBlockSectors", "SetTreeBuilder", "BeginSearch", "SetFoundFileIndex"})
      expected.push_back(s + ":" + step);
  for (int block = 0; block < 2; ++block)
    for (const std::string& s : live) expected.push_back(s + ":Analyze" + std::to_string(block));
  for (const std::string& s : live) expected.push_back(s + ":EndSearch");
  for (const std::string& s : live) expected.push_back(s + ":GetSearchedPartitions");
  for (const char* at : {"100", "400", "200", "300"}) expected.push_back(std::string("builder:AddCandidatePartition@") + at);
  expected.push_back("builder:FinishSearch");
  expected.push_back("builder:GetSelectedPartitions");
  // Record type 2 (Ext2/Ext3) reaches controller type 3, record type 3 (RAW) controller type 2;
  // the null entry and the partition of no file system get nothing.
  for (const auto& [search, at] : std::vector<std::pair<std::string, std::string>>{
           {"ntfs", "100"}, {"ext2", "200"}, {"raw", "300"}}) {
    expected.push_back(search + ":BuildPartitionTrees@" + at);
    expected.push_back("builder:FinishPartition@" + at);
    expected.push_back(search + ":AddRawFiles@" + at);
  }
  expected.push_back("builder:FinishBuild");
  for (const std::string& s : live) expected.push_back(s + ":deleted");
  // The searches share each block side by side, so within a block they start in any order.
  // (When each block begins for a search has a test of its own.)
  std::vector<std::string> events = Events();
  std::erase_if(events, [](const std::string& e) {
    return e.find(":Begin") != std::string::npos && e.find(":BeginSearch") == std::string::npos;
  });
  const size_t analyses = live.size() * 6;  // made and five set-up steps each, then block 0
  ASSERT_GE(events.size(), analyses + 2 * live.size());
  for (size_t block = 0; block < 2; ++block) {
    auto from = events.begin() + static_cast<std::ptrdiff_t>(analyses + block * live.size());
    std::sort(from, from + static_cast<std::ptrdiff_t>(live.size()));
    auto want = expected.begin() + static_cast<std::ptrdiff_t>(analyses + block * live.size());
    std::sort(want, want + static_cast<std::ptrdiff_t>(live.size()));
  }
  EXPECT_EQ(events, expected);

  // The searches read the cache, not the device; the Ext2/Ext3 search got the progress
  // receiver that sees a stop.
  EXPECT_NE(g_slots[COMPLETE_SLOT_NTFS].deviceGiven, &device);
  ASSERT_NE(g_slots[COMPLETE_SLOT_EXT2].progressGiven, nullptr);
  EXPECT_NE(g_slots[COMPLETE_SLOT_EXT2].progressGiven, &strip_);

  const auto summaries = controller_->GetPartitionSummaries();
  ASSERT_EQ(summaries.size(), 4u);
  EXPECT_EQ(summaries[0].startSector, 100);
  EXPECT_EQ(summaries[1].fileSystemType, FS_EXT2);
}

TEST_F(CompleteScanTest, WithoutCarvingTheRawSlotIsNeverMade) {
  GetScanSettings().bScanRaw = 0;
  MemDevice device(MemDevice::Stamped(10));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_TRUE(EventsWith("raw:").empty());
  EXPECT_EQ(EventsWith(":made").size(), 4u);
}

TEST_F(CompleteScanTest, NoKeptPartitionPutsTheCarvedFilesUnderOneTreeOfTheDevice) {
  // The RAW search carves two files while reading.
  g_slots[COMPLETE_SLOT_RAW].carve = {{3, 1000}, {7, 2000}};
  MemDevice device(MemDevice::Stamped(10));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_EQ(EventsWith("builder:AddFileToPartition"),
            (std::vector<std::string>{"builder:AddFileToPartition:More Lost Files",
                                      "builder:AddFileToPartition:JPEG Graphics file",
                                      "builder:AddFileToPartition:Bravik_000.JPG",
                                      "builder:AddFileToPartition:Bravik_001.JPG"}));
  EXPECT_TRUE(EventsWith("BuildPartitionTrees").empty());
  EXPECT_EQ(EventsWith("builder:FinishBuild").size(), 1u);
}

TEST_F(CompleteScanTest, NothingCarvedShowsNoEmptyLostFilesTree) {
  MemDevice device(MemDevice::Stamped(10));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_TRUE(EventsWith("builder:AddFileToPartition").empty());
  EXPECT_EQ(EventsWith("builder:FinishBuild").size(), 1u);
}

// ---- Stops ----

TEST_F(CompleteScanTest, StopDuringABlockSkipsTheRestAndTheEndSteps) {
  g_slots[COMPLETE_SLOT_NTFS].onBlock = [this](uint64_t block) {
    if (block == 3) controller_->Stop();
  };
  MemDevice device(MemDevice::Stamped(8192 * 6));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_EQ(g_slots[COMPLETE_SLOT_NTFS].blocks.size(), 4u);  // block 3 finishes, block 4 never starts
  // No search starts a block after the stop: carving ends block 3 if it had begun it.
  EXPECT_GE(g_slots[COMPLETE_SLOT_RAW].blocks.size(), 3u);
  EXPECT_LE(g_slots[COMPLETE_SLOT_RAW].blocks.size(), 4u);
  EXPECT_TRUE(EventsWith("EndSearch").empty());
  const auto records = strip_.Records();
  for (const auto& r : records) EXPECT_NE(r.Kind, 3u);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(Triples({records.back()}), (std::vector<std::vector<uint64_t>>{{4, 1, 1}}));
  EXPECT_EQ(g_searchesAlive.load(), 0);
}

TEST_F(CompleteScanTest, AStripStopEndsReadingButStillBuildsWhatWasRead) {
  // Continued calls: 2 records before the loop, then per block one Continued and one record;
  // the eleventh is block 4's Continued.
  TestProgressStrip strip(10);
  MemDevice device(MemDevice::Stamped(8192 * 6));
  ASSERT_EQ(controller_->Scan(&device, &strip, &tree_, "Disk", 0), 0);
  EXPECT_EQ(g_slots[COMPLETE_SLOT_NTFS].blocks.size(), 4u);
  EXPECT_EQ(EventsWith("EndSearch").size(), 5u);
  EXPECT_EQ(EventsWith("builder:FinishBuild").size(), 1u);
}

TEST_F(CompleteScanTest, StopWhileBuildingAPartitionSkipsTheRest) {
  ScriptedPartition a(PARTITION_INFO_FAT, FS_FAT32, 100, 100, 8);
  ScriptedPartition b(PARTITION_INFO_FAT, FS_FAT32, 200, 200, 8);
  ScriptedPartition c(PARTITION_INFO_FAT, FS_FAT32, 300, 300, 8);
  g_slots[COMPLETE_SLOT_FAT].candidates = {&a, &b, &c};
  g_kept = {&a, &b, &c};
  int builds = 0;
  g_slots[COMPLETE_SLOT_FAT].onBuild = [&] {
    if (++builds == 2) controller_->Stop();
  };
  MemDevice device(MemDevice::Stamped(10));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_EQ(EventsWith("BuildPartitionTrees"),
            (std::vector<std::string>{"fat:BuildPartitionTrees@100", "fat:BuildPartitionTrees@200"}));
  EXPECT_TRUE(EventsWith("FinishBuild").empty());
  EXPECT_EQ(Triples({strip_.Records().back()}), (std::vector<std::vector<uint64_t>>{{4, 1, 1}}));
}

// ---- Where a found file lies ----

// A node under a file-system root of the given type.
struct NodeUnder {
  explicit NodeUnder(EFileSystemType type) {
    root = CreateFileSystemNode();
    root->SetFileSystemType(type);
    root->SetFileSystemInfo(5, 2);
    file = CreateFileNode();
    root->AddChild(file);
  }
  ~NodeUnder() { DeleteFileTree(root); }
  CFileSystemNode* root;
  CFileNode* file;
};

TEST_F(CompleteScanTest, FileSystemInfoOutsideAScanAnswersNothing) {
  NodeUnder n(FS_NTFS);
  int64_t base = -7;
  int spc = -7;
  EXPECT_EQ(controller_->GetFileSystemInfo(n.file, &base, &spc), 0);
  MemDevice device(MemDevice::Stamped(10));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_EQ(controller_->GetFileSystemInfo(n.file, &base, &spc), 0);
  EXPECT_EQ(controller_->GetFileSystemInfo(nullptr, &base, &spc), 0);
  EXPECT_EQ(base, -7);
  EXPECT_EQ(spc, -7);
}

TEST_F(CompleteScanTest, FileSystemInfoDuringAPauseComesFromThePartitions) {
  ScriptedPartition fat16(PARTITION_INFO_FAT, FS_FAT16, 2048, 2100, 4);
  ScriptedPartition ntfs(PARTITION_INFO_NTFS, FS_NTFS, 9000, 9000, 8);
  ScriptedPartition holder(PARTITION_INFO_NTFS, FS_NTFS, 50000, 50016, 8);
  g_slots[COMPLETE_SLOT_FAT].candidates = {&fat16};
  g_slots[COMPLETE_SLOT_NTFS].candidates = {&ntfs, &holder};
  // Park the scan in block 1's Continued (call 5).
  strip_.Scripted().BlockAtCall(5);
  MemDevice device(MemDevice::Stamped(8192 * 3));
  std::thread scan([&] { EXPECT_EQ(Scan(device), 0); });
  ASSERT_TRUE(strip_.Scripted().WaitUntilBlocked());
  ASSERT_EQ(strip_.GetState(), 2);

  struct Case {
    EFileSystemType type;
    int answer;
    int64_t base;
    int spc;
  };
  const Case cases[] = {
      {FS_FAT32, 1, 2100, 4},  // FAT16 counts as FAT32
      {FS_NTFS, 1, 9000, 8},
      {FS_EXFAT, 0, 0, 1},      // no partition of its family
      {FS_EXT2, 1, 5, 2},       // the node's own answer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    NodeUnder n(c.type);
    int64_t base = -1;
    int spc = -1;
    EXPECT_EQ(controller_->GetFileSystemInfo(n.file, &base, &spc), c.answer);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(spc, c.spc);
  }
  // The FAT node's runs were built by its partition: once while looking for the partition that
  // holds it, once for the partition of its family.
  EXPECT_EQ(fat16.runsBuilt.load(), 2);
  {
    // A node whose record and clusters lie inside the second NTFS partition: that one answers,
    // not the first of its family.
    NodeUnder held(FS_NTFS);
    held.file->SetEntryLocation(50010);
    CRAWFileProperties* properties = CreateRawFileProperties();
    CRawFileInfo run;
    run.SetStartSector(1);
    run.SetLength(512);
    properties->SetFromRawFileInfo(run);
    held.file->SetProperties(properties);
    int64_t base = -1;
    int spc = -1;
    EXPECT_EQ(controller_->GetFileSystemInfo(held.file, &base, &spc), 1);
    EXPECT_EQ(base, 50016);
    EXPECT_EQ(spc, 8);
  }
  EXPECT_EQ(ntfs.runsBuilt.load(), 0);   // NTFS runs live in the node

  // A slow BuildFileDataRuns holds the scan back after Continue until it returns.
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, letGo = false;
  fat16.onBuildRuns = [&] {
    std::unique_lock<std::mutex> lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return letGo; });
  };
  NodeUnder fatNode(FS_FAT32);
  std::thread recovery([&] {
    int64_t base = 0;
    int spc = 0;
    EXPECT_EQ(controller_->GetFileSystemInfo(fatNode.file, &base, &spc), 1);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  strip_.Scripted().Release();
  ASSERT_TRUE(WaitUntil([&] { return strip_.GetState() != 2; }));
  const size_t analysed = g_slots[COMPLETE_SLOT_NTFS].blocks.size();
  EXPECT_EQ(analysed, 1u);  // block 1 waits for the recovery thread
  {
    std::lock_guard<std::mutex> lock(m);
    letGo = true;
  }
  cv.notify_all();
  recovery.join();
  scan.join();
  EXPECT_EQ(g_slots[COMPLETE_SLOT_NTFS].blocks.size(), 3u);
}

// Parked inside a block (the first search, on the scan thread, meets the pause as it files a
// found file) while the second is still reading the block on its worker: that search's
// partitions are left alone until it has ended, and asked after.
TEST_F(CompleteScanTest, FileSystemInfoLeavesTheSearchesAloneWhileAWorkerIsInsideTheBlock) {
  ScriptedPartition fat16(PARTITION_INFO_FAT, FS_FAT16, 2048, 2100, 4);
  g_slots[COMPLETE_SLOT_FAT].candidates = {&fat16};
  std::mutex m;
  std::condition_variable cv;
  bool fatInside = false, letFatGo = false;
  g_slots[COMPLETE_SLOT_FAT].onBlock = [&](uint64_t b) {
    if (b != 1) return;
    std::unique_lock<std::mutex> lock(m);
    fatInside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return letFatGo; });
  };
  bool filed = false;
  g_slots[COMPLETE_SLOT_NTFS].onBlock = [&](uint64_t b) {
    if (b != 1 || filed) return;
    filed = true;
    g_slots[COMPLETE_SLOT_NTFS].progressGiven->Continued();  // as the builder does for a found file
  };
  strip_.Scripted().BlockAtCall(6);  // that call: the first after block 1's own Continued
  MemDevice device(MemDevice::Stamped(8192 * 3));
  std::thread scan([&] { EXPECT_EQ(Scan(device), 0); });
  ASSERT_TRUE(strip_.Scripted().WaitUntilBlocked());
  ASSERT_EQ(strip_.GetState(), 2);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return fatInside; }));
  }
  NodeUnder n(FS_FAT32);
  int64_t base = -1;
  int spc = -1;
  EXPECT_EQ(controller_->GetFileSystemInfo(n.file, &base, &spc), 1);
  EXPECT_EQ(base, 5) << "the node's own answer while FAT still reads";
  EXPECT_EQ(spc, 2);
  EXPECT_EQ(fat16.runsBuilt.load(), 0);
  {
    std::lock_guard<std::mutex> lock(m);
    letFatGo = true;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitUntil([&] {
    controller_->GetFileSystemInfo(n.file, &base, &spc);
    return base == 2100 && spc == 4;
  })) << "still paused, FAT done: its partition answers";
  strip_.Scripted().Release();
  scan.join();
  EXPECT_EQ(g_slots[COMPLETE_SLOT_FAT].blocks.size(), 3u);
}

TEST_F(CompleteScanTest, FileSystemInfoWhileRunningAsksTheNode) {
  ScriptedPartition fat(PARTITION_INFO_FAT, FS_FAT32, 2048, 2100, 4);
  g_slots[COMPLETE_SLOT_FAT].candidates = {&fat};
  NodeUnder n(FS_FAT32);
  g_slots[COMPLETE_SLOT_NTFS].onBlock = [&](uint64_t) {
    int64_t base = 0;
    int spc = 0;
    EXPECT_EQ(controller_->GetFileSystemInfo(n.file, &base, &spc), 1);
    EXPECT_EQ(base, 5);
    EXPECT_EQ(spc, 2);
  };
  MemDevice device(MemDevice::Stamped(10));
  ASSERT_EQ(Scan(device), 0);
  EXPECT_EQ(fat.runsBuilt.load(), 0);
}

// ---- A second target ----

TEST_F(CompleteScanTest, ASecondScanWorksLikeTheFirstAndKeepsTheFirstTrees) {
  MemDevice one(MemDevice::Stamped(10));
  MemDevice two(MemDevice::Stamped(20));
  ASSERT_EQ(Scan(one), 0);
  IDirecotryTreeBuilder* first = controller_->GetBuilder();
  ASSERT_EQ(Scan(two), 0);
  EXPECT_NE(controller_->GetBuilder(), first);
  EXPECT_EQ(g_buildersAlive.load(), 2);
  EXPECT_EQ(EventsWith("ntfs:SetFoundFileIndex").size(), 2u);
  EXPECT_EQ(g_slots[0].blocks.back(), (Block{0, 20}));
}

// ---- Through the driver ----

TEST_F(CompleteScanTest, ReleasingTheDriverDuringADeepScanEndsItWithinOneBlock) {
  testsupport::ProgramDirOverride programDir;
  testsupport::FakeClock clock;
  // Four gigabytes of a slow disk: read to the end, it would take seconds.
  ClaimingDevice device(512, 8192ull * 1024);
  device.readDelay = std::chrono::milliseconds(2);
  CDiskVolumeInfo target;
  target.Device = &device;
  target.FileSystemType = FS_UNKNOWN;
  TestProgressStrip strip;
  testsupport::RecordingResultTree tree;
  auto graph = std::make_unique<RecoveryGraph>();
  graph->SetProgressSink(&strip);
  graph->SetResultTree(&tree);
  graph->SelectPartition(&target);

  // Block 2 waits until the release has stopped the controller (the receiver the searches were
  // given then answers 0), so the block in flight is the last one.
  std::atomic<bool> reached{false};
  g_slots[COMPLETE_SLOT_NTFS].onBlock = [&](uint64_t block) {
    if (block != 2) return;
    reached = true;
    IProgress* p = g_slots[COMPLETE_SLOT_EXT2].progressGiven;
    EXPECT_TRUE(WaitUntil([&] { return p->Continued() == 0; }));
  };
  ASSERT_EQ(graph->DoScan(1), 0);
  ASSERT_TRUE(WaitUntil([&] { return reached.load(); }));
  graph->ReleaseController(false);
  ASSERT_TRUE(WaitUntil([&] { return g_buildersAlive.load() == 0 && g_searchesAlive.load() == 0; }));
  EXPECT_EQ(g_slots[COMPLETE_SLOT_NTFS].blocks.size(), 3u);
  EXPECT_TRUE(EventsWith("EndSearch").empty());
  graph.reset();
}

}  // namespace
