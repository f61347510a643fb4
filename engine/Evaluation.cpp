#include "engine/Evaluation.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Start and length come from boot sectors: only a range that is non-negative and ends within
// 63 bits is a range at all.
bool IsSound(const CSectorRange& r) {
  return r.Start >= 0 && r.Length >= 0 && static_cast<__int128>(r.Start) + r.Length <= INT64_MAX;
}

// Ext2/Ext3 records place themselves in 512-byte sectors (their search reads a 512-byte view of
// the device) and measure their length in sectors of SectorSize, as every record does: their
// start is brought to the device's sectors before it meets the device's size.
CSectorRange RangeOf(const CSearchedPartitionInfo* p) {
  int64_t start = p->StartSector;
  if ((p->FileSystemType == FS_EXT2 || p->FileSystemType == FS_EXT3) && p->SectorSize > 512)
    start /= p->SectorSize / 512;
  return {start, p->SectorCount};
}

// The sectors of the device a partition holds: one that runs past the device's end (an image
// cut short) holds those up to it, and competes for them alone.
CSectorRange HeldRange(const CSearchedPartitionInfo* p, uint64_t totalSectors) {
  CSectorRange r = RangeOf(p);
  const int64_t total = static_cast<int64_t>(std::min<uint64_t>(totalSectors, INT64_MAX));
  if (IsSound(r) && r.Start < total && r.Length > total - r.Start) r.Length = total - r.Start;
  return r;
}

// FAT12, FAT16 and FAT32 are one file system, as are Ext2 and Ext3: a volume found as either is
// the same volume.
int FamilyOf(int type) {
  if (type == FS_FAT12 || type == FS_FAT16 || type == FS_FAT32) return FS_FAT32;
  if (type == FS_EXT3) return FS_EXT2;
  return type;
}

int64_t SaturatingValue(const CSearchedPartitionInfo* p) {
  const __int128 v = static_cast<__int128>(p->Evidence) + static_cast<__int128>(p->RepeatCount) * 50 + p->MatchedFiles;
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// A partition within 32,768 sectors (16 MiB of 512-byte sectors) of the whole device.
bool SpansDevice(const CSearchedPartitionInfo* p, uint64_t totalSectors) {
  if (!IsSound(RangeOf(p))) return false;
  const __int128 diff = static_cast<__int128>(p->SectorCount) - static_cast<__int128>(totalSectors);
  return (diff < 0 ? -diff : diff) <= 32768;
}

}  // namespace

bool CSectorRange::Contains(const CSectorRange& other) const {
  if (!IsSound(*this) || !IsSound(other)) return false;
  return other.Start >= Start && static_cast<__int128>(other.Start) + other.Length <= static_cast<__int128>(Start) + Length;
}

bool CFreeSectorRanges::Fits(const CSectorRange& range) const {
  for (const CSectorRange& f : Ranges)
    if (f.Contains(range)) return true;
  return false;
}

void CFreeSectorRanges::Take(const CSectorRange& r) {
  for (auto it = Ranges.begin(); it != Ranges.end(); ++it) {
    if (!it->Contains(r)) continue;
    const CSectorRange f = *it;
    it = Ranges.erase(it);
    const int64_t rEnd = r.Start + r.Length;  // sound: Contains checked it
    const int64_t fEnd = f.Start + f.Length;
    if (fEnd > rEnd) it = Ranges.insert(it, CSectorRange{rEnd, fEnd - rEnd});
    if (f.Start < r.Start) Ranges.insert(it, CSectorRange{f.Start, r.Start - f.Start});
    return;
  }
}

void CEvaluation::Init(uint64_t totalSectors, int lossKind) {
  TotalSectors = totalSectors;
  nLossKind = lossKind;
}

int CEvaluation::AddCandidate(CSearchedPartitionInfo* partition) {
  if (partition) Candidates.push_back(partition);
  return 1;
}

int CEvaluation::GetKeepCount() const {
  // A lost partition may be any of many: every volume the choice keeps is returned, however many
  // the disk held (nine behind an extended partition, twenty on a GPT).
  if (nLossKind) return static_cast<int>(std::min<size_t>(Candidates.size(), INT_MAX));
  for (size_t i = 1; i < Candidates.size(); ++i)
    if (Candidates[i]->SizeMatchesTarget) return 2;
  return 1;
}

void CEvaluation::GetSelected(SearchedPartitionList& out) {
  if (!bEvaluated) Evaluate();
  const size_t keep = static_cast<size_t>(GetKeepCount());
  size_t taken = 0;
  for (CSearchedPartitionInfo* c : Candidates) {
    if (c->IsSelected != 1 || taken >= keep) break;
    out.push_back(c);
    ++taken;
  }
}

void CEvaluation::Evaluate() {
  ComputeScores();
  std::stable_sort(Candidates.begin(), Candidates.end(),
                   [](const CSearchedPartitionInfo* a, const CSearchedPartitionInfo* b) { return a->Score > b->Score; });
  SelectPartitions();
  bEvaluated = 1;
}

void CEvaluation::ComputeScores() {
  int64_t best = 0;
  for (CSearchedPartitionInfo* c : Candidates) best = std::max(best, SaturatingValue(c));
  const double d = best <= 1 ? 1.0 : std::log(static_cast<double>(best));
  for (CSearchedPartitionInfo* c : Candidates) {
    const int64_t v = SaturatingValue(c);
    const double x = v <= 1 ? static_cast<double>(v) : std::log(static_cast<double>(v));
    c->Score = x / d;
  }
}

void CEvaluation::SelectPartitions() {
  std::vector<CSearchedPartitionInfo*> work = Candidates;
  CFreeSectorRanges free(CSectorRange{0, static_cast<int64_t>(std::min<uint64_t>(TotalSectors, INT64_MAX))});
  while (!work.empty()) {
    CSearchedPartitionInfo* pick = nullptr;
    double best = 0.0;
    for (CSearchedPartitionInfo* c : work)
      if (c->Score > best && free.Fits(HeldRange(c, TotalSectors))) {
        pick = c;
        best = c->Score;
      }
    if (!pick) break;
    pick->IsSelected = 1;
    work.erase(std::find(work.begin(), work.end(), pick));
    free.Take(HeldRange(pick, TotalSectors));
    std::erase_if(work, [&](CSearchedPartitionInfo* c) { return !free.Fits(HeldRange(c, TotalSectors)); });
    MoveToSecond(pick);
  }
  KeepIntactOverlapped();
  for (size_t j = 0; j < Candidates.size(); ++j) {
    CSearchedPartitionInfo* c = Candidates[j];
    if (!SpansDevice(c, TotalSectors)) continue;
    if (j > 0) {
      c->SizeMatchesTarget = 1;
      c->IsSelected = 1;
      MoveToSecond(c);
    }
    break;
  }
}

// A volume whose own boot record and metadata stand intact at its start is kept even where a
// chosen one overlaps it (a disk repartitioned and formatted again: the format wrote its own
// metadata and left the rest), on every file system: the intact records say the newer volume did
// not write over them. Where the two volumes' files meet, their files are weighed, not a volume
// dropped. Each is its own folder, behind the ones chosen before. One of the same file system
// that starts where a chosen one starts is that volume seen again, not another; one of another
// file system there is an older volume the newer one's format left standing.
void CEvaluation::KeepIntactOverlapped() {
  std::vector<CSearchedPartitionInfo*> extra;
  const auto same = [](const CSearchedPartitionInfo* a, const CSearchedPartitionInfo* b) {
    return RangeOf(a).Start == RangeOf(b).Start && FamilyOf(a->FileSystemType) == FamilyOf(b->FileSystemType);
  };
  for (CSearchedPartitionInfo* c : Candidates) {
    if (c->IsSelected == 1 || !c->StandsIntact || !IsSound(RangeOf(c))) continue;
    const CSectorRange held = HeldRange(c, TotalSectors);
    if (held.Start >= static_cast<int64_t>(std::min<uint64_t>(TotalSectors, INT64_MAX))) continue;
    bool seen = false;
    for (CSearchedPartitionInfo* s : Candidates)
      if (s->IsSelected == 1 && same(s, c)) seen = true;
    for (CSearchedPartitionInfo* s : extra)
      if (same(s, c)) seen = true;
    if (!seen) extra.push_back(c);
  }
  for (CSearchedPartitionInfo* c : extra) {
    c->IsSelected = 1;
    // Right behind the chosen ones, which stand first.
    Candidates.erase(std::find(Candidates.begin(), Candidates.end(), c));
    auto at = std::find_if(Candidates.begin(), Candidates.end(),
                           [](const CSearchedPartitionInfo* x) { return x->IsSelected != 1; });
    Candidates.insert(at, c);
  }
}

void CEvaluation::MoveToSecond(CSearchedPartitionInfo* candidate) {
  auto it = std::find(Candidates.begin(), Candidates.end(), candidate);
  if (it == Candidates.end() || it - Candidates.begin() < 2) return;
  Candidates.erase(it);
  candidate->Score = Candidates[1]->Score;
  Candidates.insert(Candidates.begin() + 1, candidate);
}
