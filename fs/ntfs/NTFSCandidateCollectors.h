#pragma once
// The objects of the NTFS deep search that turn particular NTFS structures into partition
// candidates and evidence counts: the sectors that equal the $AttrDef and $UpCase images, the
// $LogFile restart and log pages, and the first records of every MFT met ($MFT, $MFTMirr and the
// system files after them). Each is fed sector by sector during the scan and asked once per
// candidate at the end.
//
// A candidate's start is the sector of the evidence minus the cluster (LCN) at which the
// structure belongs times the cluster size; two candidates are equal when start and cluster
// size agree.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fs/ntfs/NTFSSearchedPartitionInfo.h"

class CNTFSRecordView;
class IStorageDevice;

// More entries than this in one list of evidence are dropped.
inline constexpr size_t kMaxNtfsEvidence = 500000;

// Runs of consecutive matched sectors, in the order they began.
class CSectorRunList {
 public:
  struct Run {
    uint64_t First = 0;
    uint64_t Count = 0;
  };
  // Extends the first run that ends just before s, else starts a run (dropped when full).
  void AddSector(uint64_t s);
  // Sectors of [a, c] (both inclusive) that the runs hold.
  uint64_t CountSectorsIn(uint64_t a, uint64_t c) const;
  const std::vector<Run>& Runs() const { return runs_; }

 private:
  std::vector<Run> runs_;
  std::multimap<uint64_t, size_t> ends_;  // the sector after a run -> its index
  mutable std::vector<Run> sorted_;       // by first sector, made when counting begins
  mutable uint64_t longest_ = 0;
  mutable bool sortedValid_ = false;
};

// Changes the flags of every candidate equal to a probe.
class CCandidateMarker {
 public:
  explicit CCandidateMarker(NtfsCandidateSet& candidates) : candidates_(candidates) {}
  // Clears `remove`, sets `add`; a candidate left without flags leaves the set and is destroyed.
  // True when at least one candidate equalled the probe.
  bool Apply(const CSearchedNTFSPartitionInfo& probe, uint32_t add, uint32_t remove);
  // Calls f on every candidate equal to the probe, in set order; true when there was one.
  template <typename F>
  bool ForEachEqual(const CSearchedNTFSPartitionInfo& probe, F&& f) {
    auto range = candidates_.equal_range(const_cast<CSearchedNTFSPartitionInfo*>(&probe));
    for (auto it = range.first; it != range.second; ++it) f(**it);
    return range.first != range.second;
  }
  // Inserts c unless an equal candidate exists (then c is dropped); answers whether it went in.
  bool InsertUnlessEqual(std::unique_ptr<CSearchedNTFSPartitionInfo> c, uint32_t addToEqual);
  NtfsCandidateSet& Candidates() { return candidates_; }

 private:
  NtfsCandidateSet& candidates_;
};

// What every collector knows of the search.
struct NtfsEvidenceContext {
  NtfsCandidateSet* Candidates = nullptr;
  CCandidateMarker* Marker = nullptr;
  IStorageDevice* Device = nullptr;
  uint64_t DeviceSectors = 0;
  int SectorSize = 512;
};

// The $AttrDef and $UpCase collectors: their FILE records and the sectors equal to the image.
class CNTFSImageCollector {
 public:
  virtual ~CNTFSImageCollector() = default;
  // The first 512 bytes of a sector.
  void OfferSector(int64_t s, const uint8_t* p) { OfferSectors(s, p, 1, 512); }
  // `count` sectors of `sectorSize` bytes from sector `first` on, as OfferSector on each: one call a
  // block, as nearly every sector is turned away by its first eight bytes.
  virtual void OfferSectors(int64_t first, const uint8_t* data, uint64_t count, size_t sectorSize) = 0;
  void OfferRecord(int64_t s, const CNTFSRecordView& view);
  // Keeps a record read elsewhere; false (and nothing kept) once the list is full.
  bool AddRecord(std::unique_ptr<CFileRecordInfo> info);
  // Sets the record sector and the matched-sector count of the candidate.
  void FillCandidate(CSearchedNTFSPartitionInfo& c) const;
  const CSectorRunList& Matched() const { return matched_; }
  size_t RecordCount() const { return records_.size(); }

 protected:
  explicit CNTFSImageCollector(int recordOffset) : recordOffset_(recordOffset) {}
  virtual void Store(CSearchedNTFSPartitionInfo& c, int64_t recordSector, int64_t matched) const = 0;
  CSectorRunList matched_;

 private:
  int recordOffset_;  // sectors from the $MFT record to this file's record
  std::vector<std::unique_ptr<CFileRecordInfo>> records_;
};

class CNTFSAttrDefCollector : public CNTFSImageCollector {
 public:
  CNTFSAttrDefCollector() : CNTFSImageCollector(8) {}
  void OfferSectors(int64_t first, const uint8_t* data, uint64_t count, size_t sectorSize) override;

 private:
  void Store(CSearchedNTFSPartitionInfo& c, int64_t recordSector, int64_t matched) const override;
};

class CNTFSUpCaseCollector : public CNTFSImageCollector {
 public:
  CNTFSUpCaseCollector() : CNTFSImageCollector(20) {}
  void OfferSectors(int64_t first, const uint8_t* data, uint64_t count, size_t sectorSize) override;

 private:
  void Store(CSearchedNTFSPartitionInfo& c, int64_t recordSector, int64_t matched) const override;
};

// $LogFile records, restart pages and log pages.
class CNTFSLogFileCollector {
 public:
  explicit CNTFSLogFileCollector(const NtfsEvidenceContext& context) : ctx_(context) {}
  void SetDeviceSectors(uint64_t sectors) { ctx_.DeviceSectors = sectors; }
  void AnalyzeRSTRRecord(int64_t s, const uint8_t* p, size_t length);
  void OfferRecord(int64_t s, const CNTFSRecordView& view);
  // Keeps a record read elsewhere and makes the candidates of the restart pages seen so far;
  // false (and nothing kept) once the list is full.
  bool AddRecord(std::unique_ptr<CFileRecordInfo> info);
  // Log pages of a block of `count` device sectors from `first`; a page cut by the block end is
  // carried (under 4096 bytes) and completed by the next block when that follows directly.
  void ScanLogPages(const uint8_t* data, int64_t first, int64_t count);
  bool IsFull() const { return records_.size() >= kMaxNtfsEvidence; }
  void FillCandidate(CSearchedNTFSPartitionInfo& c) const;
  const CSectorRunList& LogPages() const { return pages_; }
  const std::vector<int64_t>& Restarts() const { return restarts_; }

 private:
  void AddRestart(int64_t sector, int64_t lcn, int k, uint32_t flags);
  void RecordPage(const uint8_t* page, int64_t sector);

  NtfsEvidenceContext ctx_;
  std::vector<std::unique_ptr<CFileRecordInfo>> records_;
  std::vector<int64_t> restarts_;
  CSectorRunList pages_;
  uint8_t carry_[4096] = {};
  size_t carryBytes_ = 0;
  int64_t carrySector_ = -1;
  int64_t carrySectors_ = 0;
};

// Watches the first records of each MFT: a window opens at a $MFT record and stays open while
// the system files 1, 2, ... follow two sectors apart, up to 16 sectors on.
class CMftRecordTracker {
 public:
  CMftRecordTracker(const NtfsEvidenceContext& context, std::vector<CMftRecordInfo*>& mftInfos,
                    std::vector<std::unique_ptr<CFileRecordInfo>>& mirrInfos, std::vector<CMftPair>& pairs)
      : ctx_(context), mftInfos_(mftInfos), mirrInfos_(mirrInfos), pairs_(pairs) {}
  void SetDeviceSectors(uint64_t sectors) { ctx_.DeviceSectors = sectors; }
  // view is null for a sector that is no FILE record at all.
  void OfferRecord(int64_t s, const CNTFSRecordView* view);
  bool IsFull(const CNTFSRecordView& view) const;
  void Close();
  // True when a sector that is no record would change nothing: no window open, nothing pending.
  bool IsIdle() const { return windowStart_ < 0 && !currentMft_ && !currentMirr_ && bitmapClusters_ == -1; }
  void CandidatesFromMft(const CMftRecordInfo& m);
  int64_t WindowStart() const { return windowStart_; }
  int64_t BitmapClusters() const { return bitmapClusters_; }

 private:
  void CandidatesFromPair(const CMftPair& pair);
  void ApplyTrackerState(CSearchedNTFSPartitionInfo& c) const;

  NtfsEvidenceContext ctx_;
  std::vector<CMftRecordInfo*>& mftInfos_;
  std::vector<std::unique_ptr<CFileRecordInfo>>& mirrInfos_;
  std::vector<CMftPair>& pairs_;
  CMftRecordInfo* currentMft_ = nullptr;
  CFileRecordInfo* currentMirr_ = nullptr;
  int64_t windowStart_ = -1;
  int64_t bitmapClusters_ = -1;
};
