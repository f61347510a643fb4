#pragma once
// The NTFS member of the deep scan. Fed every block of the device in order, it collects evidence
// of NTFS partitions no table lists any more (boot sectors and their backups, $MFT and $MFTMirr
// records, $LogFile pages, $AttrDef and $UpCase contents, folder index blocks) as scored
// candidates, offers every ordinary FILE record as a found file while the scan runs, and later
// rebuilds the folder tree of each partition the evaluation keeps.
//
// Blocks are analysed in place through the device's read-only block view when it has one; record
// and index tests work on private copies. Structures cut by a block end are held (in bytes, under
// 4096) and completed by the next block when it follows directly.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fs/ntfs/NTFSCandidateCollectors.h"
#include "fs/ntfs/NTFSSearchedPartitionInfo.h"
#include "model/FileSample.h"
#include "model/SearchController.h"

class CFileNode;
class CNTFSRecordView;
class CNTFSDBR;

class CNTFSSearchController : public CCompleteSearchBase {
 public:
  CNTFSSearchController();
  ~CNTFSSearchController() override;
  CNTFSSearchController(const CNTFSSearchController&) = delete;
  CNTFSSearchController& operator=(const CNTFSSearchController&) = delete;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { TreeBuilder = builder; }
  int GetSearchedPartitions(SearchedPartitionList& partitions) override;
  void SetDevice(IStorageDevice* device) override { Device = device; }
  void SetBlockSectors(int sectors) override { SectorsPerBlock = sectors; }
  void BeginSearch() override;
  void EndSearch() override;
  int AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) override;
  int PrescanParts() override;
  void PrescanSectors(uint64_t firstSector, uint64_t sectorCount, int part) override;
  int AnalysisOverlapsParts() override { return 1; }
  void BeginBlock(uint64_t firstSector, uint64_t sectorCount, int parts) override;
  void SetFoundFileIndex(CFoundFileIndex* index) override { FoundFileIndex = index; }
  void BuildPartitionTrees(const SearchedPartitionList& partitions) override;
  void AddRawFilesToPartitions(const SearchedPartitionList& partitions) override;
  int BuildFileDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) override;
  void SaveSearchState(IRSData* stream) override;
  // Entries are read one at a time, nothing reserved by a stored count; a short stream throws
  // CRSException 5.
  void LoadSearchState(IRSData* stream) override;
  EControllerType GetControllerType() override { return CONTROLLER_NTFS; }

  // Score of a candidate's evidence, 0 to 120.
  static int64_t ScoreCandidate(const CSearchedNTFSPartitionInfo& c);

  // What the scan collected (tests and benchmarks).
  const NtfsCandidateSet& Candidates() const { return Candidates_; }
  NtfsCandidateSet& MutableCandidates() { return Candidates_; }
  const std::vector<CMftRecordInfo*>& MftInfos() const { return MftInfos_; }
  const std::vector<CMftRecordRun>& RecordRuns() const { return RecordRuns_; }
  size_t FolderRecordCount() const { return FolderRecords.size(); }
  size_t IndexRecordCount() const { return IndexRecords.size(); }
  const CFileSampleList& FileSamples() const { return FileSamples_; }
  CNTFSLogFileCollector* LogFileCollector() { return LogFileCollector_.get(); }
  CMftRecordTracker* MftTracker() { return MftTracker_.get(); }

  // One FILE record as a found-file node (null for system files, extension records and records
  // without a usable name). With a partition and an MFT the record number comes from the
  // record's place in the MFT and extension records are found through its runs.
  CFileNode* MakeFileNode(const uint8_t* record, size_t length, int64_t s, CSearchedNTFSPartitionInfo* partition,
                          const CMftRecordInfo* mft);

 private:
  void AnalyzeBlock(const uint8_t* data, uint64_t first, uint64_t count);
  void AnalyzeNTFSDBRSector(int64_t s, const uint8_t* p);
  // The boot sector's size and cluster in the device's sectors; false when its clusters are no
  // whole number of them.
  bool BootGeometryInDeviceSectors(const CNTFSDBR& dbr, int64_t* totalSectors, int* spc) const;
  std::unique_ptr<CSearchedNTFSPartitionInfo> MakeBootSectorCandidate(const CNTFSDBR& dbr, int64_t start,
                                                                      uint32_t flag);
  int IsBackupDBR(const CSearchedNTFSPartitionInfo& b);
  void AdjustPartitionSizeAccordingtoDBR(const CSearchedNTFSPartitionInfo& b);
  void AnalyzeIndexStep(int64_t s, const uint8_t* p, size_t len);
  void AnalyzeIndexBlock(int64_t s, const uint8_t* p, size_t len);
  bool MergeFolderCandidate(const CSearchedNTFSPartitionInfo& c);
  void AnalyzeNTFSFileRecordSector(int64_t s, const uint8_t* p, size_t len);
  void AnalyzeRecord(int64_t s, const uint8_t* p, size_t len);
  void AnalyzeFolderFileRecordHavingIndexAllocation(int64_t s, const CNTFSRecordView& view);
  void BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(const CFolderRecordInfo& f);
  void AnalyzeOrdinaryFileRecord(int64_t s, const CNTFSRecordView& view);
  bool ExtendRecordRun(int64_t s);
  void MakeFileSample(const CNTFSRecordView& view, int64_t s);
  void OfferFoundFile(CFileNode* node);
  void FreeScanState();

  void SelectPartitionMfts(CSearchedNTFSPartitionInfo* partition);
  const CMftRecordInfo* FindMftOfRecord(int64_t entryLocation, const CSearchedNTFSPartitionInfo& partition) const;
  void CheckRootParent(CFileNode* node, CSearchedNTFSPartitionInfo* partition);
  int RereadFileRecord(CFileNode* node, CSearchedNTFSPartitionInfo* partition);

  IDirecotryTreeBuilder* TreeBuilder = nullptr;
  int bAddFoundFiles = 1;
  std::vector<const CMftRecordInfo*> PartitionMfts;
  CSearchedNTFSPartitionInfo* CurrentPartition = nullptr;
  int SectorsPerBlock = 0;
  IStorageDevice* Device = nullptr;
  int SectorSize = 512;
  uint64_t DeviceSectors = 0;
  std::vector<uint8_t> Buffer;         // the block, when the device has no view of it
  std::vector<uint8_t> RecordScratch;  // a private copy of one record
  CFoundFileIndex* FoundFileIndex = nullptr;
  std::multimap<int64_t, std::unique_ptr<CIndexRecordInfo>> IndexRecords;
  NtfsCandidateSet Candidates_;
  std::multimap<int64_t, std::unique_ptr<CFolderRecordInfo>> FolderRecords;
  std::vector<std::unique_ptr<CFileRecordInfo>> MftMirrInfos;
  std::vector<CMftPair> MftPairs;
  std::vector<CMftRecordInfo*> MftInfos_;  // owned
  std::vector<CMftRecordRun> RecordRuns_;
  std::unique_ptr<CMftRecordTracker> MftTracker_;
  std::unique_ptr<CNTFSAttrDefCollector> AttrDefCollector;
  std::unique_ptr<CNTFSUpCaseCollector> UpCaseCollector;
  std::unique_ptr<CNTFSLogFileCollector> LogFileCollector_;
  CCandidateMarker Marker{Candidates_};
  CFileSampleList FileSamples_;

  // A FILE record whose second half lies in the next block.
  uint8_t fileHold_[1024] = {};
  int64_t fileHeldSector_ = -1;
  // The start of an INDX block the block end cut off (under 4096 bytes).
  uint8_t indexHold_[4096] = {};
  int64_t indexHeldSector_ = -1;
  int64_t indexHeldSectors_ = 0;
  size_t indexHeldBytes_ = 0;
  // The record being analysed as the block holds it (before fixups).
  const uint8_t* rawRecord_ = nullptr;
  size_t rawLength_ = 0;

  // Found-file nodes a first pass over the block made ahead, a list per part, in sector order.
  struct PreMadeNode {
    int64_t sector;
    const uint8_t* record;  // in the block
    size_t length;
    CFileNode* node;        // null: the record makes none
  };
  static constexpr int kPrescanParts = 8;
  std::vector<PreMadeNode> preMade_[kPrescanParts];
  // The block the parts are of, and which parts have ended (the analysis waits for a part
  // before it takes the part's nodes).
  uint64_t blockFirst_ = 0;
  uint64_t blockCount_ = 0;
  int blockParts_ = 0;
  std::atomic<bool> partEnded_[kPrescanParts];
  CFileNode* FoundFileNode(int64_t s);
  void DropPreMade(int part);
};

ICompleteFileSystemSearchController* CreateNTFSSearchController(IProgress* progress);
// Puts the NTFS search in the deep scan's slot.
void InstallNtfsCompleteSearch();
