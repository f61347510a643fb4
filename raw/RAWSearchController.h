#pragma once
// The complete search that carves files out of raw sectors. Every block of the scan is offered
// sector by sector to the analysers of the selected file types; a sector an analyser claims
// becomes a record in the scan's found-file index. Records whose header gave no length wait in
// a queue and are sized just before the block they start in leaves the ring of the last
// kRingBlocks blocks, so their walks mostly read memory; a walk that needs bytes past the newest
// block waits for them and goes on as the blocks come (raw/StreamedSizing.h), so the drive is
// read once.
// When the deep scan gives a block's first pass in parts to several threads, those parts also
// size the leaving block's records whose analyser sizes side by side (gzip's inflating walk
// above all), each part taking the next record not yet taken; the block's analysis sizes the
// rest, in order, as before.
//
// A block is analysed in place when the device offers a view of it (the deep scan's read-ahead
// cache), else it is read into the ring's spare slot; either way it is copied at most once. A
// block that cannot be read still enters the ring, marked unread, so the ring's window stays in
// step with the device; none of its sectors is carved.

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "model/RawFileAnalyser.h"
#include "model/SearchController.h"
#include "raw/StreamedSizing.h"
#include "storage/BufferStorageDevice.h"

class CRawFileInfo;
class CRawSectorDispatch;

class CRAWSearchController : public ICompleteFileSystemSearchController {
 public:
  // Four blocks of 4 MiB: a file starting in the oldest block has 12 to 16 MiB of it in memory,
  // more than most files need to be sized. The ring's blocks are the read-ahead's own buffers,
  // kept for as long as the ring spans them, so each one more is 4 MiB more of the scan's peak
  // memory whatever it finds; a longer walk costs reads of bytes just read, not a result.
  static constexpr int kRingBlocks = 4;

  CRAWSearchController();
  ~CRAWSearchController() override;
  CRAWSearchController(const CRAWSearchController&) = delete;
  CRAWSearchController& operator=(const CRAWSearchController&) = delete;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { treeBuilder_ = builder; }
  int GetSearchedPartitions(SearchedPartitionList&) override { return 0; }
  void SetDevice(IStorageDevice* device) override { device_ = device; }
  void SetBlockSectors(int sectors) override { blockSectors_ = sectors; }
  void BeginSearch() override;
  void EndSearch() override;
  int AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) override;
  // The first pass marks the sectors that have a candidate analyser: a sector's first bytes and
  // probes decide it alone, so parts of a block can be marked side by side. AnalyzeSectors then
  // offers only the marked sectors.
  static constexpr int kPrescanParts = 4;
  int PrescanParts() override { return began_ ? kPrescanParts : 0; }
  void PrescanSectors(uint64_t firstSector, uint64_t sectorCount, int part) override;
  void BeginBlock(uint64_t firstSector, uint64_t sectorCount, int parts) override;
  void SetFoundFileIndex(CFoundFileIndex* index) override { index_ = index; }
  void BuildPartitionTrees(const SearchedPartitionList&) override {}
  void AddRawFilesToPartitions(const SearchedPartitionList&) override {}
  int IsValidFileNode(CFileNode*, CSearchedPartitionInfo*) override { return 1; }
  int BuildFileDataRuns(CFileNode*, CSearchedPartitionInfo*) override { return 1; }
  void SaveSearchState(IRSData*) override {}
  void LoadSearchState(IRSData*) override {}
  EControllerType GetControllerType() override { return CONTROLLER_RAW; }

  // Offers sectors through the dispatch table (default) or to every analyser in list order (the
  // reference the table must agree with). Takes effect at the next BeginSearch.
  void SetUseDispatch(bool use) { useDispatch_ = use; }
  size_t PendingCount() const { return pending_.size(); }
  CBufferStorageDevice& Ring() { return ring_; }
  CStreamedSizing& Sizing() { return sizing_; }

 private:
  // Offers one sector; the claimed candidate is filed and the next one made afresh. False when
  // a stop was seen.
  bool OfferSector(const uint8_t* sector, uint64_t sectorNumber, const RawFileAnalysers& list);
  bool Claim(IRawFileAnalyser* analyser, const uint8_t* sector, uint64_t sectorNumber);
  // Sizes the records of the block that leaves the ring as `count` sectors are appended; those
  // the first pass's parts sized for the block at `firstSector` are only taken off the queue.
  void SizePending(uint64_t firstSector, uint64_t count);
  void MarkSectors(uint64_t firstSector, uint64_t sectorCount, int part);
  // A part's share of the side-by-side sizing that BeginBlock handed out for the block.
  void SizeSideBySide(uint64_t firstSector);
  bool StopRequested() const;

  IStorageDevice* device_ = nullptr;
  int blockSectors_ = 0;
  CFoundFileIndex* index_ = nullptr;
  CBufferStorageDevice ring_;
  CStreamedSizing sizing_;  // after ring_: its walks end before the ring goes
  std::deque<CRawFileInfo*> pending_;  // records of the index, not owned
  IDirecotryTreeBuilder* treeBuilder_ = nullptr;
  uint32_t sectorSize_ = 512;
  bool began_ = false;
  bool borrow_ = false;  // the device keeps the ring's blocks: they are appended uncopied
  bool useDispatch_ = true;
  CRawFileInfo* candidate_ = nullptr;  // owned until claimed
  CRawSectorDispatch* dispatch_ = nullptr;
  // The first pass's marks, one bit per sector of the block, and which block they are for; the
  // count of parts that ran is taken back to 0 by AnalyzeSectors.
  std::vector<uint64_t> marks_;
  std::atomic<uint64_t> prescanFirst_{0};
  std::atomic<uint64_t> prescanCount_{0};
  std::atomic<int> prescanned_{0};
  // pending_[0, sizeEnd_) leave the ring with the block at sizeFirst_ (none: UINT64_MAX); the
  // parts take them by sizeNext_. Set by BeginBlock before any part runs, read by the parts,
  // and by AnalyzeSectors once they have all ended.
  uint64_t sizeFirst_ = UINT64_MAX;
  size_t sizeEnd_ = 0;
  std::atomic<size_t> sizeNext_{0};
  // Per record of pending_[0, sizeEnd_): its walk by a part met bytes not yet read.
  std::vector<uint8_t> unread_;
};

// A new controller; the caller deletes it through the interface.
ICompleteFileSystemSearchController* CreateRAWSearchController();
