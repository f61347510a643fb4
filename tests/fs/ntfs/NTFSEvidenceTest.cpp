// Single pieces of NTFS evidence placed at chosen sectors and what candidates they give: the
// candidate arithmetic, boot sectors and their backups, $LogFile restart pages and records in
// either order, the MFT tracker's window, and the cluster-size series of an MFT record.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSCandidateCollectors.h"
#include "fs/ntfs/NTFSSearchController.h"
#include "model/StreamIO.h"
#include "storage/ScanSettings.h"
#include "tests/fs/ntfs/NtfsDeepScan.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/NtfsDeepImage.h"
#include "tests/support/RecordingTreeBuilder.h"

using testsupport::MemDevice;
using testsupport::MemRSData;
using testsupport::NtfsDeepImage;
using testsupport::RecordingTreeBuilder;

namespace {

// start -> (cluster size, flags) of every candidate.
using CandidateMap = std::multimap<int64_t, std::pair<int, uint32_t>>;

CandidateMap Summary(const NtfsCandidateSet& set) {
  CandidateMap out;
  for (const CSearchedNTFSPartitionInfo* c : set) out.emplace(c->DataStartSector, std::make_pair(c->SectorsPerCluster, c->Flags));
  return out;
}

CandidateMap ScanImage(NtfsDeepImage& image, uint64_t block = 64, CNTFSSearchController* keep = nullptr) {
  MemDevice device(image.Bytes(), 512);
  RecordingTreeBuilder builder;
  CNTFSSearchController local;
  CNTFSSearchController& search = keep ? *keep : local;
  ntfsdeep::Scan(search, &device, &builder, block);
  return Summary(search.Candidates());
}

TEST(NtfsCandidate, StartClustersAndRefusals) {
  struct Row {
    int64_t sector, lcn, k;
    uint64_t deviceSectors;
    int sectorSize;
    int64_t start, clusters;  // start -1: none
  } rows[] = {
      {100, 1, 8, 1000, 512, 92, 113},          // lcn x k = 8: the nearest start allowed
      {100, 7, 1, 1000, 512, -1, 0},            // 7 sectors before the evidence: too close
      {100, 1, 8, 95, 512, 92, 0},              // the device ends within the first cluster
      {100, int64_t{1} << 62, 8, 1000, 512, -1, 0},  // lcn x k overflows
      {100, -1, 8, 1000, 512, -1, 0},           // no LCN
      {100, 13, 8, 1000, 512, -1, 0},           // would start before sector 0
      {100, 1, 0, 1000, 512, -1, 0},            // no cluster size
      {20, 4, 1, 1000, 4096, 16, 984},          // 4096-byte sectors: one sector is 4 KiB in
      {20, 4, 1, 1000, 512, -1, 0},
  };
  for (const Row& r : rows) {
    auto c = MakeNtfsCandidate(r.sector, r.lcn, r.k, FolderIndex, r.deviceSectors, r.sectorSize);
    SCOPED_TRACE(std::to_string(r.sector) + " " + std::to_string(r.lcn) + " " + std::to_string(r.k));
    if (r.start < 0) {
      EXPECT_EQ(c, nullptr);
      continue;
    }
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->DataStartSector, r.start);
    EXPECT_EQ(c->ClusterCount, r.clusters);
    EXPECT_EQ(c->SectorCount, r.clusters * r.k);
    EXPECT_EQ(c->Flags, FolderIndex);
    EXPECT_EQ(c->FileSystemType, FS_NTFS);
  }
}

TEST(NtfsBootEvidence, PrimaryBackupAndUsableLength) {
  struct Row {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> boots;  // sector, total sectors
    CandidateMap want;
  } rows[] = {
      // The backup at P + T meets the primary's candidate; the primary's own backup reading
      // (start P - T) loses its only flag.
      {"primary and backup", {{150, 100}, {250, 100}}, {{150, {8, PrimaryBootSector | BackupBootSector}}}},
      {"before its length", {{3, 100}}, {{3, {8, PrimaryBootSector}}}},
      {"cut at the device end", {{390, 100}}, {{290, {8, BackupBootSector}}, {390, {8, PrimaryBootSector}}}},
      {"seven usable sectors", {{393, 1000}}, {}},
      {"eight usable sectors", {{392, 1000}}, {{392, {8, PrimaryBootSector}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NtfsDeepImage image(400);
    for (auto [sector, total] : r.boots) image.Put(sector, NtfsDeepImage::BootSector(total, 8, 0xABCD));
    CNTFSSearchController search;
    EXPECT_EQ(ScanImage(image, 64, &search), r.want);
    for (const CSearchedNTFSPartitionInfo* c : search.Candidates()) {
      EXPECT_EQ(c->VolumeSerial, 0xABCD);
      EXPECT_NE(c->PartitionKey, 0u);
      EXPECT_EQ(c->SectorCount % 8, 0);
      if (r.boots[0].first == 390 && c->DataStartSector == 390) {
        EXPECT_EQ(c->SectorCount, 8);
      }
    }
  }
}

TEST(NtfsBootEvidence, BootSectorsNotAnalysedWhenSwitchedOff) {
  NtfsDeepImage image(400);
  image.Put(150, NtfsDeepImage::BootSector(100, 8, 1));
  CScanSettings& settings = GetScanSettings();
  settings.bAnalyzeBootSectors = 0;
  const CandidateMap found = ScanImage(image);
  settings.bAnalyzeBootSectors = 1;
  EXPECT_TRUE(found.empty());
}

// ---- $LogFile ----

// A $LogFile record whose data is 16 clusters of 8 sectors at LCN 10: start = page - 80.
std::vector<uint8_t> LogFileRecord() { return NtfsDeepImage::SystemFile(u"$LogFile", 2, 10, 16, 16 * 4096); }

TEST(NtfsLogFileEvidence, RestartPagesMeetTheRecordInEitherOrder) {
  struct Row {
    const char* what;
    std::vector<uint64_t> pages;
    uint64_t record;
    CandidateMap want;
  } rows[] = {
      {"pages first", {200, 208}, 300, {{120, {8, LogFileFirstRestart | LogFileSecondRestart}}}},
      // Met after the record: the first page also reads as a second page (start 8 earlier),
      // and the second page's own first-page reading is taken back.
      {"record first", {200, 208}, 40,
       {{112, {8, LogFileSecondRestart}}, {120, {8, LogFileFirstRestart | LogFileSecondRestart}}}},
      {"one page, record first", {200}, 40, {{112, {8, LogFileSecondRestart}}, {120, {8, LogFileFirstRestart}}}},
      {"one page, record after", {200}, 300, {{112, {8, LogFileSecondRestart}}, {120, {8, LogFileFirstRestart}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    NtfsDeepImage image(400);
    for (uint64_t p : r.pages) image.Put(p, NtfsDeepImage::RestartPage());
    image.Put(r.record, LogFileRecord());
    EXPECT_EQ(ScanImage(image), r.want);
  }
}

TEST(NtfsLogFileEvidence, PageAtSectorEightHasNoSecondPageReading) {
  for (uint64_t record : {2u, 40u}) {
    NtfsDeepImage image(400);
    image.Put(8, NtfsDeepImage::RestartPage());
    // One cluster of 8 sectors at LCN 1: the volume starts at 0.
    image.Put(record, NtfsDeepImage::SystemFile(u"$LogFile", 2, 1, 16, 16 * 4096));
    const CandidateMap want{{0, {8, LogFileFirstRestart}}};
    EXPECT_EQ(ScanImage(image), want) << record;
  }
}

TEST(NtfsLogFileEvidence, LogPagesCountInsideTheRecordsRuns) {
  NtfsDeepImage image(400);
  image.Put(200, NtfsDeepImage::RestartPage());
  image.Put(208, NtfsDeepImage::RestartPage());
  image.Put(130, LogFileRecord());  // inside the volume that starts at 120
  image.Put(216, NtfsDeepImage::LogPage());
  image.Put(224, NtfsDeepImage::LogPage());
  std::vector<uint8_t> broken = NtfsDeepImage::LogPage();
  broken[511] ^= 1;  // a sector end without the sequence number
  image.Put(232, broken);
  CNTFSSearchController search;
  ScanImage(image, 64, &search);
  search.EndSearch();
  bool seen = false;
  for (const CSearchedNTFSPartitionInfo* c : search.Candidates())
    if (c->DataStartSector == 120) {
      seen = true;
      EXPECT_EQ(c->LogFileRecordSector, 130);
      EXPECT_EQ(c->LogFileMatchedSectors, 16);
    }
  EXPECT_TRUE(seen);
}

// ---- The MFT tracker ----

struct TrackerRig {
  NtfsCandidateSet set;
  CCandidateMarker marker{set};
  std::vector<CMftRecordInfo*> mfts;
  std::vector<std::unique_ptr<CFileRecordInfo>> mirrors;
  std::vector<CMftPair> pairs;
  CMftRecordTracker tracker{NtfsEvidenceContext{&set, &marker, nullptr, 100000, 512}, mfts, mirrors, pairs};
  ~TrackerRig() {
    for (auto* c : set) delete c;
    for (auto* m : mfts) delete m;
  }
  void Offer(int64_t s, std::vector<uint8_t> record) {
    record.resize(1024);
    CNTFSRecordView view(record.data(), record.size(), false);
    tracker.OfferRecord(s, &view);
  }
  void OfferNothing(int64_t s) { tracker.OfferRecord(s, nullptr); }
};

// $MFT (16 clusters at LCN 4, 8 sectors a cluster) and the files after it.
std::vector<uint8_t> Mft() { return NtfsDeepImage::SystemFile(u"$MFT", 0, 4, 16, 16 * 4096); }
std::vector<uint8_t> Mirr(int64_t lcn) { return NtfsDeepImage::SystemFile(u"$MFTMirr", 1, lcn, 1, 4096); }
std::vector<uint8_t> Sys(const char16_t* name, uint32_t n) { return NtfsDeepImage::SystemFile(name, n, 50 + n, 1, 4096); }

TEST(NtfsMftTracker, WindowSkipsOddGapsClosesAndPairsConfirmTheMainMft) {
  TrackerRig rig;
  rig.Offer(100, Mft());
  rig.Offer(102, Mirr(10));
  rig.OfferNothing(103);  // the second half of a record: ignored
  EXPECT_EQ(rig.tracker.WindowStart(), 100);
  rig.Offer(104, Sys(u"$LogFile", 2));
  rig.Offer(106, Sys(u"$Volume", 3));
  rig.OfferNothing(108);  // an even gap closes the window: a pair is made
  EXPECT_EQ(rig.tracker.WindowStart(), -1);
  ASSERT_EQ(rig.pairs.size(), 1u);
  CandidateMap want{{68, {8, MftRecordRun}}};
  EXPECT_EQ(Summary(rig.set), want);
  EXPECT_EQ((*rig.set.begin())->MftStartSector, 100);

  // The copies in $MFTMirr at LCN 10 (sector 148): their mirror reading finds the main MFT.
  rig.Offer(148, Mft());
  rig.Offer(150, Mirr(10));
  rig.Offer(152, Sys(u"$LogFile", 2));
  rig.Offer(154, Sys(u"$Bitmap", 6));  // not record 3: closes
  EXPECT_EQ(rig.pairs.size(), 2u);
  want = {{68, {8, MftConfirmed}}};
  EXPECT_EQ(Summary(rig.set), want);
}

TEST(NtfsMftTracker, AnUnknownClusterSizeTriesAllEightUntilOneExists) {
  // A $MFT info whose cluster size could not be derived (stored form with 0): record 0 at
  // sector 5000, its data at LCN 8.
  MemRSData out;
  WriteI64(&out, 5000);
  WriteU8(&out, 2);
  WriteU8(&out, 0);
  WriteU64(&out, 1);
  WriteI64(&out, 8);
  WriteI64(&out, 16);
  WriteI64(&out, 0);
  MemRSData in = out.Reader();
  CMftRecordInfo m;
  m.Load(&in);

  TrackerRig all;
  all.tracker.CandidatesFromMft(m);
  CandidateMap want;
  for (int k = 1; k <= 128; k *= 2) want.emplace(5000 - 8 * k, std::make_pair(k, uint32_t{MftRecordRun}));
  EXPECT_EQ(Summary(all.set), want);

  TrackerRig stops;
  auto existing = MakeNtfsCandidate(5000, 8, 4, PrimaryBootSector, 100000, 512);
  stops.set.insert(existing.release());
  stops.tracker.CandidatesFromMft(m);
  want = {{4968, {4, PrimaryBootSector | MftRecordRun}}, {4984, {2, MftRecordRun}}, {4992, {1, MftRecordRun}}};
  EXPECT_EQ(Summary(stops.set), want);
}

TEST(NtfsMftTracker, BitmapSizeLimitsTheClustersUnlessSwitchedOff) {
  for (int use : {1, 0}) {
    GetScanSettings().bUseBitmapSize = use;
    TrackerRig rig;
    rig.Offer(100, Mft());
    rig.Offer(102, Sys(u"$MFTMirr", 1));
    rig.Offer(104, Sys(u"$LogFile", 2));
    rig.Offer(106, Sys(u"$Volume", 3));
    rig.Offer(108, Sys(u"$AttrDef", 4));
    rig.Offer(110, Sys(u".", 5));
    // $Bitmap: 64 bytes of bitmap, 512 clusters.
    rig.Offer(112, NtfsDeepImage::SystemFile(u"$Bitmap", 6, 60, 1, 64));
    rig.OfferNothing(114);
    GetScanSettings().bUseBitmapSize = 1;
    ASSERT_EQ(rig.set.size(), 1u) << use;
    const CSearchedNTFSPartitionInfo& c = **rig.set.begin();
    EXPECT_EQ(c.DataStartSector, 68);
    EXPECT_EQ(c.BitmapSectors, use ? 512 * 8 : -8) << use;
    EXPECT_EQ(c.ClusterCount, use ? 512 : (100000 - 68) / 8) << use;
  }
}

// ---- Limits ----

TEST(NtfsEvidenceLimits, TheFiveHundredThousandFirstIsDropped) {
  NtfsCandidateSet set;
  CCandidateMarker marker(set);
  CNTFSLogFileCollector log(NtfsEvidenceContext{&set, &marker, nullptr, uint64_t{1} << 40, 512});
  for (uint64_t i = 0; i <= kMaxNtfsEvidence; ++i) log.AnalyzeRSTRRecord(static_cast<int64_t>(1000 + 16 * i), nullptr, 0);
  ASSERT_EQ(log.Restarts().size(), kMaxNtfsEvidence);
  EXPECT_EQ(log.Restarts().back(), static_cast<int64_t>(1000 + 16 * (kMaxNtfsEvidence - 1)));
}

// FILE records at the real limit: 500,000 kept records (made directly, which is cheap), then
// the 500,001st offered as a record read from the disk. A candidate past every kept record
// finds that last one only when it was not dropped.
constexpr int64_t kLastRecordSector = 2 * static_cast<int64_t>(kMaxNtfsEvidence);

std::unique_ptr<CFileRecordInfo> KeptRecord(int64_t sector) {
  auto info = std::make_unique<CFileRecordInfo>();
  info->Sector = sector;
  return info;
}

CSearchedNTFSPartitionInfo PastTheKeptRecords(int64_t mftStart) {
  CSearchedNTFSPartitionInfo probe(512);
  probe.DataStartSector = kLastRecordSector - 1;
  probe.SectorsPerCluster = 8;
  probe.SectorCount = 1024;
  probe.MftStartSector = mftStart;
  return probe;
}

TEST(NtfsEvidenceLimits, TheFiveHundredThousandFirstAttrDefRecordIsDropped) {
  std::vector<uint8_t> record = NtfsDeepImage::SystemFile(u"$AttrDef", 4, 60, 1, 2560);
  record.resize(1024);
  CNTFSRecordView view(record.data(), record.size(), false);
  // $AttrDef is record 4, eight sectors past the MFT's start.
  CSearchedNTFSPartitionInfo probe = PastTheKeptRecords(kLastRecordSector - 8);
  CNTFSAttrDefCollector roomy;
  roomy.OfferRecord(kLastRecordSector, view);
  roomy.FillCandidate(probe);
  EXPECT_EQ(probe.AttrDefRecordSector, kLastRecordSector);

  probe = PastTheKeptRecords(kLastRecordSector - 8);
  CNTFSAttrDefCollector full;
  for (int64_t s = 0; s < kLastRecordSector; s += 2) ASSERT_TRUE(full.AddRecord(KeptRecord(s)));
  full.OfferRecord(kLastRecordSector, view);
  EXPECT_EQ(full.RecordCount(), kMaxNtfsEvidence);
  full.FillCandidate(probe);
  EXPECT_EQ(probe.AttrDefRecordSector, -1);
}

TEST(NtfsEvidenceLimits, TheFiveHundredThousandFirstLogFileRecordIsDropped) {
  std::vector<uint8_t> record = LogFileRecord();
  record.resize(1024);
  CNTFSRecordView view(record.data(), record.size(), false);
  NtfsCandidateSet set;
  CCandidateMarker marker(set);
  const NtfsEvidenceContext context{&set, &marker, nullptr, uint64_t{1} << 40, 512};
  // $LogFile is record 2, four sectors past the MFT's start.
  CSearchedNTFSPartitionInfo probe = PastTheKeptRecords(kLastRecordSector - 4);
  CNTFSLogFileCollector roomy(context);
  roomy.OfferRecord(kLastRecordSector, view);
  roomy.FillCandidate(probe);
  EXPECT_EQ(probe.LogFileRecordSector, kLastRecordSector);

  probe = PastTheKeptRecords(kLastRecordSector - 4);
  CNTFSLogFileCollector full(context);
  for (int64_t s = 0; s < kLastRecordSector; s += 2) ASSERT_TRUE(full.AddRecord(KeptRecord(s)));
  EXPECT_TRUE(full.IsFull());
  full.OfferRecord(kLastRecordSector, view);
  EXPECT_FALSE(full.AddRecord(KeptRecord(kLastRecordSector + 2)));
  full.FillCandidate(probe);
  EXPECT_EQ(probe.LogFileRecordSector, -1);
  EXPECT_EQ(probe.LogFileMatchedSectors, 0);
  EXPECT_TRUE(set.empty());
}

// ---- INDX blocks ----

TEST(NtfsIndexBlock, TestReadsOnlyInsideTheBlockAndChangesNothing) {
  const std::vector<uint8_t> good = NtfsDeepImage::IndexBlock(40, 3, {u"a.txt", u"b.txt"});
  auto with = [&](size_t offset, uint32_t value, int bytes) {
    std::vector<uint8_t> b = good;
    for (int i = 0; i < bytes; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return b;
  };
  const size_t firstEntry = 24 + 40;
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    size_t length;
    bool valid;
  } rows[] = {
      {"as built", good, 4096, true},
      {"seven sectors given", good, 7 * 512, false},
      {"entries far past the block", with(24, 0xFFFFFF00u, 4), 4096, false},
      {"an entry of length 0", with(firstEntry + 8, 0, 2), 4096, false},
      {"an entry running past the block", with(firstEntry + 8, 0xFFF0, 2), 4096, false},
      {"a sector end without the sequence number", with(1022, 0x5555, 2), 4096, false},
  };
  for (const auto& r : rows) {
    const std::vector<uint8_t> before = r.block;
    EXPECT_EQ(IsValidIndexRecord(r.block.data(), r.length), r.valid) << r.what;
    EXPECT_EQ(r.block, before) << r.what;
  }
  auto info = MakeIndexRecordInfo(77, good.data(), good.size());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ParentRecordNumber, 40);
  EXPECT_EQ(info->Vcn, 3);
  EXPECT_EQ(MakeIndexRecordInfo(77, NtfsDeepImage::IndexBlock(5, 0, {u"a.txt"}).data(), 4096), nullptr);
}

}  // namespace
