// The NTFS deep search as the deep scan drives it: over the disk whose table was wiped (the
// evidence of the kept candidate, the rebuilt tree against the truth listing, the re-reading of
// a found file's record), the scoring and pruning at the end of the scan, and the saved state.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSSearchController.h"
#include "fs/ntfs/NTFSTreeBuilder.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/RSData.h"
#include "model/StreamIO.h"
#include "storage/ScanSettings.h"
#include "tests/fs/ntfs/NtfsDeepScan.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/RecordingTreeBuilder.h"

using testsupport::MemDevice;
using testsupport::MemRSData;
using testsupport::RecordingTreeBuilder;

namespace {

// Keeps the partition trees it is given.
class TreeKeepingBuilder : public RecordingTreeBuilder {
 public:
  ~TreeKeepingBuilder() override {
    for (CFileNode* r : trees_) DeleteFileTree(r);
  }
  int AddPartitionNode(CFileNode* root, CSearchedPartitionInfo*) override {
    trees_.push_back(root);
    return 1;
  }
  std::vector<CFileNode*> trees_;
};

std::string NameOf(CFileNode* n) { return n->GetProperties()->GetName(); }

// Every node below root by its path ("a/b/c/deep.txt").
void CollectPaths(CFileNode* node, const std::string& prefix, std::map<std::string, CFileNode*>& out) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    const std::string path = prefix.empty() ? NameOf(c) : prefix + "/" + NameOf(c);
    out[path] = c;
    CollectPaths(c, path, out);
  }
}

CSearchedNTFSPartitionInfo* CandidateAt(CNTFSSearchController& search, int64_t start) {
  for (CSearchedNTFSPartitionInfo* c : search.Candidates())
    if (c->DataStartSector == start) return c;
  return nullptr;
}

class LostTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    device_ = new MemDevice(ntfsdeep::LostTableImage(), 512);
    builder_ = new TreeKeepingBuilder();
    search_ = new CNTFSSearchController();
    ntfsdeep::Scan(*search_, device_, builder_, 8192);
    search_->EndSearch();
    if (CSearchedNTFSPartitionInfo* kept = CandidateAt(*search_, 2048)) search_->BuildPartitionTrees({kept});
  }
  static void TearDownTestSuite() {
    delete search_;
    delete builder_;
    delete device_;
  }
  static MemDevice* device_;
  static TreeKeepingBuilder* builder_;
  static CNTFSSearchController* search_;
};
MemDevice* LostTableTest::device_ = nullptr;
TreeKeepingBuilder* LostTableTest::builder_ = nullptr;
CNTFSSearchController* LostTableTest::search_ = nullptr;

TEST_F(LostTableTest, KeptCandidateCarriesBootMirrorAndAttrDefEvidence) {
  CSearchedNTFSPartitionInfo* c = CandidateAt(*search_, 2048);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->SectorsPerCluster, 8);
  // Primary and backup boot sector, the mirror confirming the main MFT (which replaces the MFT's
  // own reading).
  EXPECT_EQ(c->Flags & (PrimaryBootSector | BackupBootSector | MftConfirmed | MftRecordRun),
            PrimaryBootSector | BackupBootSector | MftConfirmed);
  EXPECT_EQ(c->AttrDefMatchedSectors, 5);
  EXPECT_EQ(c->MftStartSector, 2048 + 4 * 8);
  EXPECT_EQ(c->UseMftRuns, 1u);
  EXPECT_EQ(c->StartSector, 2048);
  EXPECT_EQ(c->GetOwner(), search_);
  EXPECT_GE(c->Evidence, 60);
  // What the end of the scan keeps for the trees; the scan-time lists are gone.
  EXPECT_FALSE(search_->MftInfos().empty());
  EXPECT_FALSE(search_->RecordRuns().empty());
  EXPECT_EQ(search_->FolderRecordCount(), 0u);
  EXPECT_EQ(search_->IndexRecordCount(), 0u);
  EXPECT_EQ(search_->LogFileCollector(), nullptr);
}

TEST_F(LostTableTest, TreeHasTheTruthsRecordNumbersAndDeletedStatus) {
  ASSERT_EQ(builder_->trees_.size(), 1u);
  CFileNode* root = builder_->trees_[0];
  int64_t base = -1;
  int spc = 0;
  ASSERT_TRUE(root->GetFileSystemInfo(&base, &spc));
  EXPECT_EQ(base, 2048);
  EXPECT_EQ(spc, 8);
  EXPECT_STREQ(static_cast<CFileSystemNode*>(root)->GetVolumeLabel(), "TESTVOL");
  std::map<std::string, CFileNode*> byPath;
  CollectPaths(root, "", byPath);

  int compared = 0;
  for (const JsonValue& e : NtfsTruth("ntfs512")["entries"].items) {
    const bool deleted = e["deleted"].boolean;
    if (deleted && !FoundDeleted(e)) continue;
    const std::string path = e["path"].text.substr(1);
    auto it = byPath.find(path);
    ASSERT_NE(it, byPath.end()) << path;
    EXPECT_EQ(it->second->GetNodeId(), static_cast<int64_t>(e["record"].number)) << path;
    EXPECT_EQ(it->second->GetProperties()->GetStatusFlags() & FILE_STATUS_DELETED, deleted ? 1 : 0) << path;
    ++compared;
  }
  EXPECT_GT(compared, 800);
  // A deleted folder keeps what it held.
  ASSERT_TRUE(byPath.count("gone/sub/grandchild.txt"));
  EXPECT_EQ(byPath["gone/sub/grandchild.txt"]->GetParent(), byPath["gone/sub"]);
  EXPECT_EQ(byPath["gone/child.txt"]->GetParent(), byPath["gone"]);
  // Every node's user object was cleared when the record infos died.
  for (auto& [path, node] : byPath) EXPECT_EQ(node->GetUserObject(), nullptr) << path;
}

TEST_F(LostTableTest, BuildFileDataRunsRereadsOrChecksTheRootParent) {
  CSearchedNTFSPartitionInfo* c = CandidateAt(*search_, 2048);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(builder_->trees_.size(), 1u);
  std::map<std::string, CFileNode*> byPath;
  CollectPaths(builder_->trees_[0], "", byPath);
  CFileNode* original = byPath.at("data.bin");

  // A node whose recovery went wrong reads its record again: ids and new properties.
  CFileNode* node = NewFileNode();
  IFileProperties* stale = CreateNTFSFileProperties();
  stale->SetRecoverState(1);
  node->SetProperties(stale);
  node->SetEntryLocation(original->GetEntryLocation());
  EXPECT_EQ(c->BuildFileDataRuns(node), 1);
  EXPECT_EQ(node->GetNodeId(), original->GetNodeId());
  EXPECT_EQ(node->GetParentId(), 5);
  ASSERT_NE(node->GetProperties(), stale);
  EXPECT_STREQ(node->GetProperties()->GetName(), "data.bin");
  EXPECT_EQ(node->GetProperties()->GetFileSize(), original->GetProperties()->GetFileSize());

  // A root child whose record no MFT of the partition holds loses its parent.
  node->GetProperties()->SetRecoverState(0);
  node->SetParentId(5);
  EXPECT_EQ(c->BuildFileDataRuns(node), 1);
  EXPECT_EQ(node->GetParentId(), 5);
  node->SetEntryLocation(2048 + 30000);
  EXPECT_EQ(c->BuildFileDataRuns(node), 1);
  EXPECT_EQ(node->GetParentId(), -1);

  // Another file system's partition, or none: nothing.
  CSearchedNTFSPartitionInfo fat(512);
  fat.FileSystemType = FS_FAT32;
  EXPECT_EQ(search_->BuildFileDataRuns(node, &fat), 0);
  EXPECT_EQ(search_->BuildFileDataRuns(node, nullptr), 0);
  DeleteFileNode(node);
}

TEST_F(LostTableTest, SavedStateLoadsBackExactly) {
  MemRSData out;
  search_->SaveSearchState(&out);
  CNTFSSearchController fresh;
  MemRSData in = out.Reader();
  fresh.LoadSearchState(&in);
  EXPECT_EQ(in.Remaining(), 0u);
  ASSERT_EQ(fresh.MftInfos().size(), search_->MftInfos().size());
  for (size_t i = 0; i < fresh.MftInfos().size(); ++i) {
    const CMftRecordInfo& a = *fresh.MftInfos()[i];
    const CMftRecordInfo& b = *search_->MftInfos()[i];
    EXPECT_EQ(a.GetRecord0Sector(), b.GetRecord0Sector());
    EXPECT_EQ(a.GetSectorsPerCluster(), b.GetSectorsPerCluster());
    EXPECT_EQ(a.GetSectorsPerRecord(), b.GetSectorsPerRecord());
    EXPECT_TRUE(a.GetRuns().Equals(b.GetRuns()));
  }
  ASSERT_EQ(fresh.RecordRuns().size(), search_->RecordRuns().size());
  for (size_t i = 0; i < fresh.RecordRuns().size(); ++i) {
    EXPECT_EQ(fresh.RecordRuns()[i].FirstSector, search_->RecordRuns()[i].FirstSector);
    EXPECT_EQ(fresh.RecordRuns()[i].RecordCount, search_->RecordRuns()[i].RecordCount);
  }
}

TEST(NtfsSearchState, HugeCountsEndInShortReadWithoutReserving) {
  for (int which = 0; which < 2; ++which) {
    MemRSData out;
    if (which == 1) WriteU64(&out, 0);  // no MFT infos, then the runs' count
    WriteU64(&out, uint64_t{1} << 63);
    WriteU64(&out, 7);  // a few bytes of a first entry, then the stream ends
    MemRSData in = out.Reader();
    CNTFSSearchController search;
    try {
      search.LoadSearchState(&in);
      FAIL() << "no exception";
    } catch (const CRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), RS_ERROR_SHORT_READ);
    }
  }
}

// ---- The end of the scan ----

std::unique_ptr<CSearchedNTFSPartitionInfo> Candidate(int64_t start, uint32_t flags) {
  auto c = std::make_unique<CSearchedNTFSPartitionInfo>(512);
  c->DataStartSector = start;
  c->SectorsPerCluster = 8;
  c->Flags = flags;
  return c;
}

TEST(NtfsScore, EachLineOfEvidence) {
  struct Row {
    uint32_t flags;
    int64_t upcase, logfile, attrdef;
    int64_t score;
  } rows[] = {
      {PrimaryBootSector, 0, 0, 0, 10},
      {BackupBootSector, 0, 0, 0, 10},
      {MftConfirmed, 0, 0, 0, 30},
      {MftRecordRun, 0, 0, 0, 10},
      {MftMirrRecordRun, 0, 0, 0, 10},
      {FolderIndex, 0, 0, 0, 0},
      {LogFileFirstRestart, 0, 0, 0, 10},
      {LogFileSecondRestart, 0, 0, 0, 10},
      {0, 255, 9999, 4, 0},
      {0, 256, 0, 0, 10},
      {0, 0, 10000, 0, 10},
      {0, 0, 0, 5, 10},
      {0, 100000, 100000000, 5000, 30},  // each content line counts once
      {0, -1, -1, -1, 0},                // not filled
      {255, 256, 10000, 5, 120},
  };
  for (const Row& r : rows) {
    auto c = Candidate(0, r.flags);
    c->UpCaseMatchedSectors = r.upcase;
    c->LogFileMatchedSectors = r.logfile;
    c->AttrDefMatchedSectors = r.attrdef;
    EXPECT_EQ(CNTFSSearchController::ScoreCandidate(*c), r.score) << r.flags << " " << r.upcase;
  }
}

// Candidates put straight into a search that has begun on an empty device.
void FillAndEnd(CNTFSSearchController& search, MemDevice& device, const std::vector<uint32_t>& flags,
                std::vector<CSearchedNTFSPartitionInfo*>* order = nullptr) {
  search.SetDevice(&device);
  search.SetBlockSectors(64);
  search.BeginSearch();
  for (size_t i = 0; i < flags.size(); ++i) {
    auto c = Candidate(static_cast<int64_t>(i) * 16, flags[i]);
    if (order) order->push_back(c.get());
    search.MutableCandidates().insert(c.release());
  }
  search.EndSearch();
}

TEST(NtfsEndSearch, FirstPassDropsWeakCandidatesOnlyBeyondAThousand) {
  MemDevice device(std::vector<uint8_t>(64 * 512), 512);
  struct Case {
    size_t count;
    uint32_t lastFlags;
    size_t kept;
  } cases[] = {
      {1000, PrimaryBootSector, 1000},                    // none dropped
      {1001, PrimaryBootSector, 1000},                    // the 1001st scores 10: dropped
      {1001, PrimaryBootSector | BackupBootSector, 1001},  // 20 keeps it
  };
  for (const Case& k : cases) {
    // Strong candidates first, so that the second pass has nothing to take.
    std::vector<uint32_t> flags(k.count - 1, MftRecordRun | PrimaryBootSector);
    flags.push_back(k.lastFlags);
    CNTFSSearchController search;
    std::vector<CSearchedNTFSPartitionInfo*> order;
    FillAndEnd(search, device, flags, &order);
    EXPECT_EQ(search.Candidates().size(), k.kept) << k.count;
    for (CSearchedNTFSPartitionInfo* c : search.Candidates()) {
      EXPECT_EQ(c->GetOwner(), &search);
      EXPECT_EQ(c->StartSector, c->DataStartSector);
    }
  }
}

TEST(NtfsEndSearch, SecondPassDropsLoneFolderIndexFromFiftyOn) {
  MemDevice device(std::vector<uint8_t>(64 * 512), 512);
  for (size_t count : {49u, 50u}) {
    std::vector<uint32_t> flags(count, FolderIndex);
    flags[0] = FolderIndex | MftRecordRun;
    CNTFSSearchController search;
    std::vector<CSearchedNTFSPartitionInfo*> order;
    search.SetDevice(&device);
    search.SetBlockSectors(64);
    search.BeginSearch();
    for (size_t i = 0; i < flags.size(); ++i) {
      auto c = Candidate(static_cast<int64_t>(i) * 16, flags[i]);
      if (i == 1) c->RepeatCount = 1;  // a repeated finding stays
      search.MutableCandidates().insert(c.release());
    }
    search.EndSearch();
    EXPECT_EQ(search.Candidates().size(), count == 49 ? 49u : 2u) << count;
  }
}

TEST(NtfsEndSearch, OptionsOnlyForCandidatesWithAnMft) {
  MemDevice device(std::vector<uint8_t>(64 * 512), 512);
  CNTFSSearchController search;
  search.SetDevice(&device);
  search.SetBlockSectors(64);
  search.BeginSearch();
  auto with = Candidate(0, MftRecordRun);
  with->MftStartSector = 32;
  auto without = Candidate(16, PrimaryBootSector);
  CSearchedNTFSPartitionInfo* a = with.get();
  CSearchedNTFSPartitionInfo* b = without.get();
  search.MutableCandidates().insert(with.release());
  search.MutableCandidates().insert(without.release());
  search.EndSearch();
  EXPECT_EQ(a->UseMftRuns, static_cast<uint32_t>(GetScanSettings().nNtfsPartitionOption1));
  EXPECT_EQ(a->OnlyMftRecords, static_cast<uint32_t>(GetScanSettings().nNtfsPartitionOption2));
  EXPECT_EQ(b->UseMftRuns, 0u);
  EXPECT_EQ(b->OnlyMftRecords, 0u);
  // Nothing filled the content counts: no record of those files.
  EXPECT_EQ(b->AttrDefMatchedSectors, 0);
  EXPECT_EQ(b->AttrDefRecordSector, -1);
}

TEST(NtfsTrees, CounterGoesOnAndAnEmptyListBuildsNothing) {
  TreeKeepingBuilder builder;
  MemDevice device(std::vector<uint8_t>(64 * 512), 512);
  CNTFSSearchController search;
  search.SetDevice(&device);
  search.SetTreeBuilder(&builder);
  search.BuildPartitionTrees({});
  EXPECT_TRUE(builder.trees_.empty());
  auto c = Candidate(0, PrimaryBootSector);
  c->SectorCount = 64;
  search.BuildPartitionTrees({c.get()});
  search.BuildPartitionTrees({c.get()});
  ASSERT_EQ(builder.trees_.size(), 2u);
  const std::string first = NameOf(builder.trees_[0]);
  const std::string second = NameOf(builder.trees_[1]);
  ASSERT_EQ(first.rfind("NTFS ", 0), 0u);
  EXPECT_EQ(std::stoi(second.substr(5)), std::stoi(first.substr(5)) + 1);
  // Without an MFT start no label is read, and the root has none.
  EXPECT_EQ(static_cast<CFileSystemNode*>(builder.trees_[0])->GetVolumeLabel(), nullptr);
  EXPECT_EQ(device.ReadCount(), 0u);
}

// Once the builder answers that no tree takes NTFS files, the search offers none any more (each
// would only be made and destroyed); the partitions and their trees come out the same.
TEST(NtfsFoundFiles, NoTreeAnswerStopsTheOffers) {
  struct Run {
    MemDevice device{ntfsdeep::LostTableImage(), 512};
    TreeKeepingBuilder builder;
    CNTFSSearchController search;
    std::map<std::string, int64_t> paths;  // path -> record number of the rebuilt tree
    size_t offers = 0;
    explicit Run(int refuseAt) {
      builder.refuseAt = refuseAt;
      ntfsdeep::Scan(search, &device, &builder, 8192);
      search.EndSearch();
      for (const std::string& op : builder.Ops()) offers += op == "AddFoundFile";
      CSearchedNTFSPartitionInfo* kept = CandidateAt(search, 2048);
      if (!kept) return;
      search.BuildPartitionTrees({kept});
      std::map<std::string, CFileNode*> byPath;
      for (CFileNode* root : builder.trees_) CollectPaths(root, "", byPath);
      for (auto& [path, node] : byPath) paths[path] = node->GetNodeId();
    }
  };
  Run taking(-1);
  Run refusing(3);
  EXPECT_GT(taking.offers, 100u);
  EXPECT_EQ(refusing.offers, 4u);  // three taken, the fourth refused, then none
  EXPECT_EQ(refusing.builder.FoundCount(), 3u);
  EXPECT_EQ(refusing.search.Candidates().size(), taking.search.Candidates().size());
  ASSERT_GT(taking.paths.size(), 800u);
  EXPECT_EQ(refusing.paths, taking.paths);
}

}  // namespace
