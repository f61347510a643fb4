#include "raw/RAWSearchController.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "raw/RawSectorDispatch.h"
#include "storage/ScanSettings.h"
#include "storage/SectorPrefetch.h"
#include "storage/StorageDevice.h"

namespace {
// Whether sector i of the count at data may start a file: one starting with four zero bytes
// never does. The lines the dispatch reads of a later sector (its head, and the probe at 257)
// are asked for here, ahead.
bool MayStartFile(const uint8_t* data, uint64_t i, uint64_t count, size_t ss) {
  PrefetchSectorAhead(data, i, count, ss, 256);
  uint32_t head;
  std::memcpy(&head, data + i * ss, sizeof head);
  return head != 0;
}
}  // namespace

CRAWSearchController::CRAWSearchController() = default;

CRAWSearchController::~CRAWSearchController() {
  sizing_.Finish();
  pending_.clear();
  delete candidate_;
  delete dispatch_;
}

bool CRAWSearchController::StopRequested() const {
  // Asked for every sector: the flag's address is looked up once.
  static const std::atomic<int>& stop = GetScanSettings().bStopScan;
  return stop.load(std::memory_order_relaxed) != 0;
}

void CRAWSearchController::BeginSearch() {
  // A walk of an earlier search that was not ended reads nothing of the ring made below.
  sizing_.Finish();
  CRawFileAnalyserList* registry = GetRawFileAnalyserList();
  registry->ResetByTypeIds(&GetScanSettings().RawFileTypes);
  const int ss = device_ ? device_->GetSectorSize() : 512;
  sectorSize_ = ss > 0 ? static_cast<uint32_t>(ss) : 512;
  began_ = blockSectors_ > 0 &&
           ring_.Init(device_, 0, static_cast<int>(sectorSize_), static_cast<unsigned>(blockSectors_), kRingBlocks) != 0;
  // A walk of a record in a stopped scan ends at its next read.
  ring_.SetStopFlag(&GetScanSettings().bStopScan);
  // A device that keeps the blocks the ring spans lends them: no block is copied.
  borrow_ = began_ && device_->KeepPastBlocks(kRingBlocks) != 0;
  sizing_.SetRing(&ring_);
  pending_.clear();
  sizeFirst_ = UINT64_MAX;
  sizeEnd_ = 0;
  delete dispatch_;
  dispatch_ = nullptr;
  if (useDispatch_) {
    dispatch_ = new CRawSectorDispatch();
    dispatch_->Build(registry->GetList());
  }
  marks_.assign(began_ ? static_cast<size_t>((blockSectors_ + 63) / 64) : 0, 0);
  prescanned_.store(0);
}

void CRAWSearchController::EndSearch() {
  // Walks still waiting for blocks that will not come read the rest from the drive. Records
  // still waiting keep length 0: the carved-file tree sizes them on the device.
  sizing_.Finish();
  pending_.clear();
  sizeFirst_ = UINT64_MAX;
  sizeEnd_ = 0;
  delete candidate_;
  candidate_ = nullptr;
}

bool CRAWSearchController::Claim(IRawFileAnalyser* analyser, const uint8_t* sector, uint64_t sectorNumber) {
  int claimed = 0;
  try {
    claimed = analyser->MatchFileHeader(sector, candidate_);
  } catch (...) {
    claimed = 0;  // an analyser that fails on these bytes does not claim them
  }
  if (!claimed) return false;
  CRawFileInfo* record = candidate_;
  candidate_ = nullptr;
  record->SetStartSector(static_cast<int64_t>(sectorNumber));
  record->SetAnalyser(analyser);
  record->SetAnalyserType(analyser->GetTypeId());
  const bool unsized = record->GetLength() == 0;
  if (index_) {
    index_->Insert(record);
    if (unsized) pending_.push_back(record);
  } else {
    delete record;  // no index to file it in: nothing could ever use it
  }
  return true;
}

bool CRAWSearchController::OfferSector(const uint8_t* sector, uint64_t sectorNumber, const RawFileAnalysers& list) {
  if (!candidate_) candidate_ = new CRawFileInfo();
  if (dispatch_) {
    bool stop = false;
    dispatch_->ForEachCandidate(sector, [&](size_t i) {
      if (StopRequested()) {
        stop = true;
        return true;
      }
      return Claim(list[i], sector, sectorNumber);
    });
    return !stop;
  }
  for (IRawFileAnalyser* analyser : list) {
    if (StopRequested()) return false;
    if (analyser && Claim(analyser, sector, sectorNumber)) break;
  }
  return true;
}

void CRAWSearchController::BeginBlock(uint64_t firstSector, uint64_t sectorCount, int parts) {
  sizeFirst_ = UINT64_MAX;
  sizeEnd_ = 0;
  sizeNext_.store(0, std::memory_order_relaxed);
  if (!began_ || parts != kPrescanParts || sectorCount == 0 || !ring_.IsFull()) return;
  if (sectorCount > static_cast<uint64_t>(blockSectors_)) sectorCount = static_cast<uint64_t>(blockSectors_);
  // The same records SizePending takes: the queue is in sector order.
  const uint64_t last = ring_.GetWindowStart() + sectorCount - 1;
  size_t n = 0;
  while (n < pending_.size() && static_cast<uint64_t>(pending_[n]->GetStartSector()) <= last) ++n;
  sizeEnd_ = n;
  sizeFirst_ = firstSector;
  unread_.assign(n, 0);
}

void CRAWSearchController::PrescanSectors(uint64_t firstSector, uint64_t sectorCount, int part) {
  if (!device_ || !began_ || sectorCount == 0 || part < 0 || part >= kPrescanParts) return;
  MarkSectors(firstSector, sectorCount, part);
  SizeSideBySide(firstSector);
}

void CRAWSearchController::SizeSideBySide(uint64_t firstSector) {
  if (sizeFirst_ != firstSector) return;
  for (size_t i; (i = sizeNext_.fetch_add(1, std::memory_order_relaxed)) < sizeEnd_;) {
    if (StopRequested()) return;
    CRawFileInfo* record = pending_[i];
    IRawFileAnalyser* analyser = record->GetAnalyser();
    if (!analyser || !analyser->SizesSideBySide()) continue;
    // Each part writes the marks of the records it took only.
    if (!sizing_.TrySize(record, analyser)) unread_[i] = 1;
  }
}

void CRAWSearchController::MarkSectors(uint64_t firstSector, uint64_t sectorCount, int part) {
  if (sectorCount > static_cast<uint64_t>(blockSectors_)) sectorCount = static_cast<uint64_t>(blockSectors_);
  const uint8_t* data = device_->GetCachedSectors(firstSector, sectorCount);
  if (!data) return;  // AnalyzeSectors reads the block and offers every sector itself
  // Each part owns whole words of the marks, so the parts never write the same word.
  const size_t words = static_cast<size_t>((sectorCount + 63) / 64);
  const size_t fromWord = words * static_cast<size_t>(part) / kPrescanParts;
  const size_t toWord = words * static_cast<size_t>(part + 1) / kPrescanParts;
  const uint64_t end = std::min<uint64_t>(sectorCount, toWord * 64);
  const size_t ss = sectorSize_;
  for (size_t w = fromWord; w < toWord; ++w) marks_[w] = 0;
  for (uint64_t i = fromWord * 64; i < end; ++i) {
    if (!MayStartFile(data, i, end, ss) || (dispatch_ && !dispatch_->MayClaim(data + i * ss))) continue;
    marks_[i / 64] |= uint64_t{1} << (i % 64);
  }
  prescanFirst_.store(firstSector, std::memory_order_relaxed);
  prescanCount_.store(sectorCount, std::memory_order_relaxed);
  prescanned_.fetch_add(1, std::memory_order_release);
}

void CRAWSearchController::SizePending(uint64_t firstSector, uint64_t count) {
  // The records the parts may have sized: every part ended before this analysis began.
  size_t sizedAside = sizeFirst_ == firstSector ? sizeEnd_ : 0;
  size_t taken = 0;
  while (!pending_.empty()) {
    if (StopRequested()) return;
    CRawFileInfo* record = pending_.front();
    // Only records of the oldest block, which leaves the ring with this append.
    if (static_cast<uint64_t>(record->GetStartSector()) > ring_.GetWindowStart() + count - 1) return;
    pending_.pop_front();
    const bool aside = sizedAside > 0;
    const bool unread = aside && taken < unread_.size() && unread_[taken] != 0;
    if (aside) {
      --sizedAside;
      ++taken;
    }
    IRawFileAnalyser* analyser = record->GetAnalyser();
    if (!analyser || (aside && analyser->SizesSideBySide() && !unread)) continue;
    // A walk that needs bytes past the newest block goes on as the next blocks come.
    sizing_.Size(record, analyser, unread);
  }
}

int CRAWSearchController::AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) {
  const RawFileAnalysers& list = GetRawFileAnalyserList()->GetList();
  if (list.empty() || !device_ || !began_ || sectorCount == 0) return 1;
  const uint64_t blockSectors = static_cast<uint64_t>(blockSectors_);
  if (sectorCount > blockSectors) sectorCount = blockSectors;
  const size_t ss = sectorSize_;

  // The block in place when the device holds it, else read into the ring's spare slot.
  const uint8_t* data = device_->GetCachedSectors(firstSector, sectorCount);
  bool readIntoSpare = false;
  bool read = true;
  if (!data) {
    uint8_t* spare = ring_.BeginFillBlock();
    if (sectorCount < blockSectors) std::memset(spare, 0, static_cast<size_t>(blockSectors) * ss);
    read = device_->ReadSectors(spare, firstSector, sectorCount) != 0;
    data = spare;
    readIntoSpare = true;
  }

  // The sectors a first pass found worth offering, when every part of it ran for this block.
  const bool prescanned = prescanned_.exchange(0, std::memory_order_acquire) == kPrescanParts &&
                          !readIntoSpare && prescanFirst_.load(std::memory_order_relaxed) == firstSector &&
                          prescanCount_.load(std::memory_order_relaxed) == sectorCount;
  bool stopped = false;
  if (read && prescanned) {
    const size_t words = static_cast<size_t>((sectorCount + 63) / 64);
    for (size_t w = 0; w < words && !stopped; ++w) {
      for (uint64_t bits = marks_[w]; bits != 0; bits &= bits - 1) {
        const uint64_t i = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
        if (StopRequested() || !OfferSector(data + i * ss, firstSector + i, list)) {
          stopped = true;
          break;
        }
      }
    }
  } else if (read) {
    for (uint64_t i = 0; i < sectorCount; ++i) {
      if (StopRequested()) {
        stopped = true;
        break;
      }
      if (!MayStartFile(data, i, sectorCount, ss)) continue;
      if (!OfferSector(data + i * ss, firstSector + i, list)) {
        stopped = true;
        break;
      }
    }
  }
  delete candidate_;
  candidate_ = nullptr;

  if (!stopped && ring_.IsFull()) SizePending(firstSector, sectorCount);
  sizeFirst_ = UINT64_MAX;

  if (!read) {
    ring_.AppendUnreadBlock();
  } else if (readIntoSpare) {
    ring_.CommitFilledBlock();
  } else if (sectorCount < blockSectors) {
    // A short last block: the ring pads it with zeros in its own slot. The bytes past it in
    // `data` are not the disk's, and a padded copy here would be a whole block more of memory
    // held until the search ends, while the slower searches still work through the window.
    ring_.AppendShortBlock(data, sectorCount);
  } else if (borrow_) {
    ring_.AppendBorrowedBlock(data);
  } else {
    ring_.AppendBlock(data);
  }
  if (!stopped) sizing_.Advance();
  return 1;
}

ICompleteFileSystemSearchController* CreateRAWSearchController() { return new CRAWSearchController(); }
