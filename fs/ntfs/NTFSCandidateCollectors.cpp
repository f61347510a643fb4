/*
 * Gathers evidence of NTFS partitions from the sectors and MFT records offered to it and turns it
 * into candidate partitions. The image collectors note sectors equal to $AttrDef or $UpCase pages,
 * and the log collector notes restart and log pages; FillCandidate later counts how many noted
 * sectors lie under the runs of the fitting system record. The tracker follows the records after
 * an $MFT record and proposes partitions on Close. Log collector and tracker meet in ctx_, where
 * the marker merges the flags of equal candidates. Sectors must arrive in ascending order, as
 * restart pairing, carried pages and record lookup depend on it.
 */
#include "fs/ntfs/NTFSCandidateCollectors.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NTFSSystemImages.h"
#include "storage/ScanSettings.h"

namespace {

constexpr size_t kImagePage = 512;

uint64_t FirstWord(const uint8_t* p) {
  uint64_t v;
  // memcpy allows any alignment. Both sides of a comparison are loaded this way, so the host's
  // byte order does not matter.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The first eight bytes of every page of an image, taken once: nearly every sector differs from
// each page there, and a word compare rejects it without calling memcmp.
template <size_t Pages>
std::array<uint64_t, Pages> PageKeys(const uint8_t* image) {
  std::array<uint64_t, Pages> keys{};
  for (size_t i = 0; i < Pages; ++i) keys[i] = FirstWord(image + i * kImagePage);
  return keys;
}

// `key` is the page's first word: it decides before the rest of the page is compared.
bool SamePage(const uint8_t* p, uint64_t key, const uint8_t* page) {
  if (FirstWord(p) != key) return false;
  return std::memcmp(p + 8, page + 8, kImagePage - 8) == 0;
}

// A second word of a page that is not zero, and where it lies. Pages of the attribute-definition
// table that begin inside the zero tail of a name have a first word of zero, as has every empty
// sector of a disk: the probe turns those sectors away with one load instead of a compare of the
// page. A page with no such word keeps its second word, and the compare decides.
struct PageProbe {
  size_t at = 8;
  uint64_t word = 0;
};

template <size_t Pages>
std::array<PageProbe, Pages> PageProbes(const uint8_t* image) {
  std::array<PageProbe, Pages> probes{};
  for (size_t i = 0; i < Pages; ++i) {
    const uint8_t* page = image + i * kImagePage;
    probes[i].word = FirstWord(page + 8);
    // The search starts at 8 because the page's key already tests the first word; the first
    // non-zero word ends it.
    for (size_t at = 8; at < kImagePage; at += 8) {
      if (FirstWord(page + at) == 0) continue;
      probes[i] = PageProbe{at, FirstWord(page + at)};
      break;
    }
  }
  return probes;
}


// The system record a candidate names among those collected (in sector order): the one
// `offset` sectors past its MFT start, else the first one inside the partition.
const CFileRecordInfo* FindSystemRecord(const std::vector<std::unique_ptr<CFileRecordInfo>>& records,
                                        const CSearchedNTFSPartitionInfo& c, int64_t offset) {
  auto bySector = [](const std::unique_ptr<CFileRecordInfo>& r, int64_t v) { return r->Sector < v; };
  if (c.MftStartSector != -1) {
    const int64_t want = CheckedAdd(c.MftStartSector, offset);
    auto it = std::lower_bound(records.begin(), records.end(), want, bySector);
    // Only an exact hit counts here. The test for a negative sum keeps a failed addition from
    // matching anything.
    if (want >= 0 && it != records.end() && (*it)->Sector == want) return it->get();
  }
  // The end is exclusive: start 2048 with 1000 sectors gives 3048, so a record at 3047 is taken
  // and one at 3048 is not. A negative count is treated as 0, and a negative end sets no upper
  // limit.
  const int64_t end = CheckedAdd(c.DataStartSector, std::max<int64_t>(c.SectorCount, 0));
  auto it = std::lower_bound(records.begin(), records.end(), c.DataStartSector, bySector);
  if (it != records.end() && (end < 0 || (*it)->Sector < end)) return it->get();
  return nullptr;
}

// The sectors of `list` the record's runs cover, placed in the candidate's partition.
int64_t SectorsUnderRuns(const CSectorRunList& list, const CFileRecordInfo& record,
                         const CSearchedNTFSPartitionInfo& c) {
  int64_t matched = 0;
  for (const CNTFSRun& run : record.Runs) {
    // A run without a place on the disk, or without length, covers no sectors to count.
    if (run.Lcn < 0 || run.Length <= 0) continue;
    const int64_t first = ClusterToSector(c.DataStartSector, run.Lcn, c.SectorsPerCluster);
    const int64_t sectors = CheckedMul(run.Length, c.SectorsPerCluster);
    // The sum is checked here so that the plain addition below cannot overflow. CountSectorsIn
    // takes an inclusive last sector, hence the - 1 there.
    if (first < 0 || sectors <= 0 || CheckedAdd(first, sectors) < 0) continue;
    matched += static_cast<int64_t>(
        list.CountSectorsIn(static_cast<uint64_t>(first), static_cast<uint64_t>(first + sectors - 1)));
  }
  return matched;
}
}  // namespace

// ---- CSectorRunList ----

void CSectorRunList::AddSector(uint64_t s) {
  // Each addition makes the sorted copy stale; CountSectorsIn rebuilds it when next asked.
  sortedValid_ = false;
  // ends_ maps the sector just past a run to the run's index. Adding 100 creates a run filed under
  // 101; adding 101 then finds it, raises its count to 2 and files it under 102.
  auto range = ends_.equal_range(s);
  if (range.first != range.second) {
    // Several runs can end at the same sector, for instance when a sector was added twice. The one
    // with the lowest index grows, so the choice does not depend on the map's order.
    auto best = range.first;
    for (auto it = range.first; it != range.second; ++it)
      if (it->second < best->second) best = it;
    const size_t index = best->second;
    ends_.erase(best);
    runs_[index].Count += 1;
    ends_.emplace(s + 1, index);
    return;
  }
  // At the limit no new run begins, but the branch above still lets existing runs grow.
  if (runs_.size() >= kMaxNtfsEvidence) return;
  runs_.push_back({s, 1});
  ends_.emplace(s + 1, runs_.size() - 1);
}

// Counts the noted sectors from a to c, both included, by adding up each run's overlap with that
// range.
uint64_t CSectorRunList::CountSectorsIn(uint64_t a, uint64_t c) const {
  if (c < a) return 0;
  if (!sortedValid_) {
    sorted_ = runs_;
    std::sort(sorted_.begin(), sorted_.end(), [](const Run& x, const Run& y) { return x.First < y.First; });
    longest_ = 0;
    for (const Run& r : sorted_) longest_ = std::max(longest_, r.Count);
    sortedValid_ = true;
  }
  // Only runs that start after a - longest can reach a.
  const uint64_t from = a >= longest_ ? a - longest_ : 0;
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), from,
                             [](const Run& r, uint64_t v) { return r.First < v; });
  uint64_t total = 0;
  for (; it != sorted_.end() && it->First <= c; ++it) {
    if (it->Count == 0) continue;
    const uint64_t e = it->First;
    const uint64_t o = e + it->Count - 1;
    if (o < a) continue;
    // One run that covers the whole range settles the answer, and what earlier runs added is
    // dropped.
    if (e <= a && o >= c) return c - a + 1;
    // A run over 90 to 105 against the range 100 to 200 adds 105 - 100 + 1 = 6.
    total += std::min(o, c) - std::max(e, a) + 1;
  }
  return total;
}

// ---- CCandidateMarker ----

bool CCandidateMarker::Apply(const CSearchedNTFSPartitionInfo& probe, uint32_t add, uint32_t remove) {
  // The cast only fits the set's key type; the probe is used for the lookup and is not changed
  // through it.
  auto range = candidates_.equal_range(const_cast<CSearchedNTFSPartitionInfo*>(&probe));
  const bool any = range.first != range.second;
  for (auto it = range.first; it != range.second;) {
    CSearchedNTFSPartitionInfo* e = *it;
    // Bits are removed before others are added, so a bit in both masks ends up set.
    e->Flags = (e->Flags & ~remove) | add;
    // A candidate without flags has no evidence left. It leaves the set before it is deleted, so
    // the set holds no dangling pointer.
    if (e->Flags == 0) {
      it = candidates_.erase(it);
      delete e;
    } else {
      ++it;
    }
  }
  // True means equals were found, even if all of them were just deleted.
  return any;
}

// Either marks the equal candidates and lets c be destroyed, or hands ownership of c to the set; a
// true result means it was inserted.
bool CCandidateMarker::InsertUnlessEqual(std::unique_ptr<CSearchedNTFSPartitionInfo> c, uint32_t addToEqual) {
  if (Apply(*c, addToEqual, 0)) return false;
  candidates_.insert(c.release());
  return true;
}

// ---- $AttrDef and $UpCase ----

void CNTFSImageCollector::OfferRecord(int64_t s, const CNTFSRecordView& view) {
  // Tested before the record is parsed, so a full list costs no further work.
  if (records_.size() >= kMaxNtfsEvidence) return;
  if (auto info = MakeFileRecordInfo(view, s, false)) AddRecord(std::move(info));
}

bool CNTFSImageCollector::AddRecord(std::unique_ptr<CFileRecordInfo> info) {
  if (!info || records_.size() >= kMaxNtfsEvidence) return false;
  records_.push_back(std::move(info));
  return true;
}

// Each derived collector supplies Store and its record's offset from the MFT start; the search and
// the count are shared here. A sector of -1 tells Store that no record was found.
void CNTFSImageCollector::FillCandidate(CSearchedNTFSPartitionInfo& c) const {
  const CFileRecordInfo* found = FindSystemRecord(records_, c, recordOffset_);
  if (!found) {
    Store(c, -1, 0);
    return;
  }
  Store(c, found->Sector, SectorsUnderRuns(matched_, *found, c));
}

void CNTFSAttrDefCollector::OfferSectors(int64_t first, const uint8_t* data, uint64_t count, size_t sectorSize) {
  constexpr size_t kPages = kAttrDefImageBytes / kImagePage;
  static const std::array<uint64_t, kPages> pageKeys = PageKeys<kPages>(AttrDefImage());
  static const std::array<PageProbe, kPages> probes = PageProbes<kPages>(AttrDefImage());
  // A local copy stays in registers across the loop.
  const std::array<uint64_t, kPages> keys = pageKeys;
  const uint8_t* image = AttrDefImage();
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = data + i * sectorSize;
    const uint64_t word = FirstWord(p);
    for (size_t page = 0; page < kPages; ++page) {
      // Several pages may share a first word, so a failed compare goes on to the next page instead
      // of giving up on the sector.
      if (word != keys[page] || FirstWord(p + probes[page].at) != probes[page].word) continue;
      if (std::memcmp(p + 8, image + page * kImagePage + 8, kImagePage - 8) == 0) {
        matched_.AddSector(static_cast<uint64_t>(first) + i);
        // One match is enough: a second one would add the same sector twice.
        break;
      }
    }
  }
}

void CNTFSAttrDefCollector::Store(CSearchedNTFSPartitionInfo& c, int64_t recordSector, int64_t matched) const {
  // Without a record, an earlier AttrDefRecordSector is kept, while the matched count is
  // overwritten in either case.
  if (recordSector != -1) c.AttrDefRecordSector = recordSector;
  c.AttrDefMatchedSectors = matched;
}

void CNTFSUpCaseCollector::OfferSectors(int64_t first, const uint8_t* data, uint64_t count, size_t sectorSize) {
  // A sector's second byte picks the one page it may match.
  constexpr size_t kPages = kUpCaseImageBytes / kImagePage;
  static_assert(kPages == 256, "a sector's second byte picks its page");
  static const std::array<uint64_t, kPages> keys = PageKeys<kPages>(UpCaseImage());
  const uint8_t* image = UpCaseImage();
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = data + i * sectorSize;
    // A page holds 256 two-byte entries, so page 4 begins with the entry for 0x0400, stored as 00
    // 04, and its second byte is 4. One compare per sector therefore replaces a search through 256
    // pages.
    const size_t page = p[1];
    if (SamePage(p, keys[page], image + page * kImagePage)) matched_.AddSector(static_cast<uint64_t>(first) + i);
  }
}

void CNTFSUpCaseCollector::Store(CSearchedNTFSPartitionInfo& c, int64_t recordSector, int64_t matched) const {
  if (recordSector != -1) c.UpCaseRecordSector = recordSector;
  c.UpCaseMatchedSectors = matched;
}

// ---- $LogFile ----

void CNTFSLogFileCollector::AddRestart(int64_t sector, int64_t lcn, int k, uint32_t flags) {
  // When no candidate can be made nothing happens; when an equal one exists it just gains the
  // flags.
  if (auto c = MakeNtfsCandidate(sector, lcn, k, flags, ctx_.DeviceSectors, ctx_.SectorSize))
    ctx_.Marker->InsertUnlessEqual(std::move(c), flags);
}

// Pairs a new restart page with the records known so far; AddRecord does the same for records that
// come later, so either may arrive first. A page exactly 8 sectors after the previous one is taken
// as the second of a pair.
void CNTFSLogFileCollector::AnalyzeRSTRRecord(int64_t s, const uint8_t*, size_t) {
  if (restarts_.size() >= kMaxNtfsEvidence) return;
  const bool second = !restarts_.empty() && s == restarts_.back() + 8;
  for (const auto& r : records_) {
    const int64_t l = r->FirstLcn();
    const int k = r->SectorsPerCluster;
    if (l == -1 || k == 0) continue;
    if (second) {
      // With pages at 1000 and 1008, the candidate whose log starts at 1000 gains the second flag.
      // A candidate whose log would start at 1008 loses its first flag and goes away if it has no
      // other.
      if (auto p = MakeNtfsCandidate(s - 8, l, k, LogFileSecondRestart, ctx_.DeviceSectors, ctx_.SectorSize))
        ctx_.Marker->Apply(*p, LogFileSecondRestart, 0);
      if (auto p = MakeNtfsCandidate(s, l, k, LogFileFirstRestart, ctx_.DeviceSectors, ctx_.SectorSize))
        ctx_.Marker->Apply(*p, 0, LogFileFirstRestart);
    } else {
      // A lone page may be the first or the second restart page, so both placings are entered: a
      // log starting at s and one starting at s - 8.
      AddRestart(s, l, k, LogFileFirstRestart);
      if (s > 8) AddRestart(s - 8, l, k, LogFileSecondRestart);
    }
  }
  restarts_.push_back(s);
}

void CNTFSLogFileCollector::OfferRecord(int64_t s, const CNTFSRecordView& view) {
  if (records_.size() >= kMaxNtfsEvidence) return;
  AddRecord(MakeFileRecordInfo(view, s, true));
}

// Matches the new record against the restart pages already seen, then stores it. A record without
// a first LCN or cluster size is stored too, but yields no candidates.
bool CNTFSLogFileCollector::AddRecord(std::unique_ptr<CFileRecordInfo> r) {
  if (!r || records_.size() >= kMaxNtfsEvidence) return false;
  const int k = r->SectorsPerCluster;
  const int64_t l = r->FirstLcn();
  if (k != 0 && l != -1) {
    for (size_t i = 0; i < restarts_.size(); ++i) {
      const int64_t e = restarts_[i];
      if (i + 1 < restarts_.size() && restarts_[i + 1] == e + 8) {
        // Steps over the second page of the pair, which would otherwise be taken as a lone page in
        // the next round.
        ++i;
        AddRestart(e, l, k, LogFileFirstRestart | LogFileSecondRestart);
      } else {
        AddRestart(e, l, k, LogFileFirstRestart);
        if (e != 8) AddRestart(e - 8, l, k, LogFileSecondRestart);
      }
    }
  }
  records_.push_back(std::move(r));
  return true;
}

void CNTFSLogFileCollector::RecordPage(const uint8_t* page, int64_t sector) {
  if (!IsLogPage(page, 4096)) return;
  // A page counts as 8 sectors of 512 bytes, or as one sector when sectors hold 4096 bytes or
  // more.
  const int64_t sectors = std::max<int64_t>(1, 4096 / ctx_.SectorSize);
  for (int64_t i = 0; i < sectors; ++i) pages_.AddSector(static_cast<uint64_t>(sector + i));
}

// Looks for log pages in one buffer and joins a page that is cut by the buffer's end with the
// start of the next buffer.
void CNTFSLogFileCollector::ScanLogPages(const uint8_t* data, int64_t first, int64_t count) {
  const int64_t S = ctx_.SectorSize;
  // A page is 4096 bytes: several small sectors, or a part of one large sector.
  const int64_t perPage = std::max<int64_t>(1, 4096 / S);
  int64_t pos = 0;
  if (carrySector_ >= 0) {
    const int64_t missing = perPage - carrySectors_;
    // With 512-byte sectors, a page that had 3 sectors in the last buffer needs 5 from this one.
    // The halves are joined only if this buffer follows directly and holds all 5.
    if (carrySector_ + carrySectors_ == first && count >= missing) {
      std::memcpy(carry_ + carryBytes_, data, static_cast<size_t>(missing * S));
      RecordPage(carry_, carrySector_);
      pos = missing;
    }
    // The carried part is dropped whether or not it was completed, so it can't be joined to a
    // later buffer.
    carrySector_ = -1;
    carryBytes_ = 0;
    carrySectors_ = 0;
  }
  while (pos < count) {
    const uint8_t* p = data + pos * S;
    if (std::memcmp(p, "RCRD", 4) != 0) {
      ++pos;
      continue;
    }
    // Too few sectors are left for a whole page, so they are kept for the next call. With one
    // sector per page this never happens.
    if (count - pos < perPage) {
      carrySectors_ = count - pos;
      carryBytes_ = static_cast<size_t>(carrySectors_ * S);
      carrySector_ = first + pos;
      std::memcpy(carry_, p, carryBytes_);
      return;
    }
    RecordPage(p, first + pos);
    // Jumps past the whole page, even if RecordPage turned it down.
    pos += perPage;
  }
}

void CNTFSLogFileCollector::FillCandidate(CSearchedNTFSPartitionInfo& c) const {
  // $LogFile is MFT record 2, which lies 4 sectors past the MFT start when a record takes 2
  // sectors.
  const CFileRecordInfo* found = FindSystemRecord(records_, c, 4);
  if (!found) {
    // Only the count is reset; LogFileRecordSector keeps what it had.
    c.LogFileMatchedSectors = 0;
    return;
  }
  c.LogFileRecordSector = found->Sector;
  c.LogFileMatchedSectors = SectorsUnderRuns(pages_, *found, c);
}

// ---- The MFT tracker ----

bool CMftRecordTracker::IsFull(const CNTFSRecordView& view) const {
  // Full applies per kind: a full $MFT list matters only for another $MFT record, and likewise for
  // $MFTMirr.
  if (mftInfos_.size() >= kMaxNtfsEvidence && IsMftRecord(view)) return true;
  return mirrInfos_.size() >= kMaxNtfsEvidence && IsMftMirrRecord(view);
}

// Follows a window that opens at an $MFT record and stays open while system records appear where
// their numbers put them, two sectors apart.
void CMftRecordTracker::OfferRecord(int64_t s, const CNTFSRecordView* view) {
  const bool valid = view && view->IsValid();
  const int64_t d = windowStart_ < 0 ? INT64_MAX : s - windowStart_;
  // The second sector of a two-sector record has no valid header, so an invalid view at an odd
  // distance does not end the window.
  if (!valid && currentMft_ && d >= 1 && d <= 16 && (d & 1)) return;
  const int number = valid ? GetSystemFileNumber(*view) : -1;
  // Record n is expected 2n sectors after the $MFT record: with $MFT at 1000, $MFTMirr (1) belongs
  // at 1002 and $Bitmap (6) at 1012. Anything else ends the window, which builds its candidates
  // before the new record is looked at.
  if (!valid || number == -1 || !currentMft_ || d > 16 || d < 0 || number != d / 2) Close();
  if (!valid) return;
  if (IsMftRecord(*view)) {
    windowStart_ = s;
    if (mftInfos_.size() >= kMaxNtfsEvidence) return;
    CMftRecordInfo* info = CMftRecordInfo::CreateMftInfo(*view, s);
    if (!info) {
      Close();
      return;
    }
    mftInfos_.push_back(info);
    currentMft_ = info;
    return;
  }
  if (!IsMftMirrRecord(*view)) {
    if (GetScanSettings().bUseBitmapSize && IsBitmapRecord(*view)) {
      CNTFSRunList runs;
      int64_t size = 0;
      CollectDataRuns(*view, runs, false, &size);
      // Each bitmap bit stands for one cluster, so 12800 bytes give 102400 clusters.
      if (size > 0 && runs.GetTotalClusters() > 0) bitmapClusters_ = CheckedMul(size, 8);
    }
    return;
  }
  if (mirrInfos_.size() >= kMaxNtfsEvidence) return;
  std::unique_ptr<CFileRecordInfo> mirr = MakeFileRecordInfo(*view, s, true);
  if (!mirr) {
    Close();
    return;
  }
  // Only a borrowed pointer: mirrInfos_ owns the object, whose address stays the same when the
  // vector grows.
  currentMirr_ = mirr.get();
  mirrInfos_.push_back(std::move(mirr));
}

// Turns the open window into candidates and resets the state. The last window has no following
// record to end it, so it needs a Close of its own.
void CMftRecordTracker::Close() {
  if (currentMft_) {
    if (currentMirr_) {
      const CMftPair pair{currentMft_, currentMirr_};
      CandidatesFromPair(pair);
      // Stored after the candidates are made, so CandidatesFromPair compares the pair with earlier
      // pairs only.
      pairs_.push_back(pair);
    } else {
      CandidatesFromMft(*currentMft_);
    }
  }
  // Reset only now, because ApplyTrackerState reads windowStart_ and bitmapClusters_ while
  // candidates are made.
  currentMft_ = nullptr;
  currentMirr_ = nullptr;
  windowStart_ = -1;
  bitmapClusters_ = -1;
}

void CMftRecordTracker::ApplyTrackerState(CSearchedNTFSPartitionInfo& c) const {
  if (c.MftStartSector == -1) c.MftStartSector = windowStart_;
  // The bitmap can only shrink the size, and not at all for a candidate that has the primary boot
  // sector flag.
  if (!(c.Flags & PrimaryBootSector) && bitmapClusters_ > 0) {
    c.ClusterCount = std::min(c.ClusterCount, bitmapClusters_);
    c.SectorCount = c.ClusterCount * c.SectorsPerCluster;
  }
  // An unknown bitmap size is stored as minus one cluster, so 8 sectors per cluster give -8;
  // 102400 known clusters give 819200.
  c.BitmapSectors = bitmapClusters_ < 0 ? -c.SectorsPerCluster : CheckedMul(bitmapClusters_, c.SectorsPerCluster);
}

// First assumes that the pair found is the mirror copy, so the place of its records is matched
// with the first LCN of $MFTMirr. If nothing supports this, the pair is treated as the main MFT.
void CMftRecordTracker::CandidatesFromPair(const CMftPair& pair) {
  const int64_t l = pair.MftMirr->FirstLcn();
  const int k = pair.Mft->GetSectorsPerCluster();
  std::unique_ptr<CSearchedNTFSPartitionInfo> p;
  if (l != -1 && k != 0)
    p = MakeNtfsCandidate(pair.Mft->GetRecord0Sector(), l, k, MftMirrRecordRun, ctx_.DeviceSectors, ctx_.SectorSize);
  if (!p) {
    CandidatesFromMft(*pair.Mft);
    return;
  }
  ApplyTrackerState(*p);
  // Where the main MFT would lie under that assumption: data start 2048, first LCN 4 and 8 sectors
  // per cluster give 2048 + 32 = 2080.
  const int64_t mainAt = ClusterToSector(p->DataStartSector, pair.Mft->GetFirstLcn(), k);
  const bool mainSeen = mainAt >= 0 && std::any_of(pairs_.begin(), pairs_.end(), [&](const CMftPair& e) {
                          return e.Mft->GetRecord0Sector() == mainAt;
                        });
  // An earlier pair at that sector shows that this one is the mirror, so equal candidates are
  // confirmed and no partition is proposed from it as a main MFT.
  if (mainSeen) {
    ctx_.Marker->Apply(*p, MftConfirmed, MftRecordRun);
    return;
  }
  ctx_.Marker->Apply(*p, MftMirrRecordRun, 0);
  const bool any = ctx_.Marker->ForEachEqual(*p, [&](CSearchedNTFSPartitionInfo& e) { ApplyTrackerState(e); });
  if (!any) CandidatesFromMft(*pair.Mft);
}

void CMftRecordTracker::CandidatesFromMft(const CMftRecordInfo& m) {
  const int64_t l = m.GetFirstLcn();
  const int64_t s = m.GetRecord0Sector();
  std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>> list;
  if (m.GetSectorsPerCluster() != 0) {
    if (auto c = MakeNtfsCandidate(s, l, m.GetSectorsPerCluster(), MftRecordRun, ctx_.DeviceSectors, ctx_.SectorSize))
      list.push_back(std::move(c));
  } else {
    // With the cluster size unknown, several sizes are tried, each giving its own partition start.
    MakeNtfsCandidatesForAllClusterSizes(s, l, MftRecordRun, ctx_.DeviceSectors, ctx_.SectorSize, list);
  }
  for (auto& c : list) {
    ApplyTrackerState(*c);
    // The first size that meets an existing candidate ends the search. Sizes tried before it stay
    // in the set, and the rest are freed with the list.
    if (ctx_.Marker->Apply(*c, MftRecordRun, 0)) {
      ctx_.Marker->ForEachEqual(*c, [&](CSearchedNTFSPartitionInfo& e) { ApplyTrackerState(e); });
      return;
    }
    // Ownership passes to the candidate set; the list keeps an empty pointer.
    ctx_.Candidates->insert(c.release());
  }
}
