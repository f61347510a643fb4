#include "fs/exfat/ExFatDirSectorAnalyzer.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "fs/exfat/ExFatPartition.h"
#include "model/FileSample.h"
#include "platform/ByteReader.h"
#include "platform/Text.h"

namespace {

template <typename T>
T At(const uint8_t* entry, size_t off) {
  T v = 0;
  ByteReader::PeekLe(entry, kExFatEntryBytes, off, v);
  return v;
}

int Log2Of64(uint64_t v) {
  int n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

bool IsStreamType(uint8_t t) { return t == 0xC0 || t == 0x40; }

// A chain of fragments is walked at most this far: links come from disk bytes.
constexpr size_t kMaxFragmentChain = 1 << 16;

// Whether the entry at position `at` of a set (from its file entry) has the type the set needs
// there: the stream at 1, names after it, with the file entry's in-use bit.
bool SetGoesOnAt(const uint8_t* fileEntry, size_t at) {
  return fileEntry[at * kExFatEntryBytes] == ((at == 1 ? 0x40 : 0x41) | (fileEntry[0] & 0x80));
}

// The first bytes AnalyzeSector accepts an entry with; any other first byte ends a run at once.
constexpr bool IsEntryType(uint8_t type) {
  switch (type) {
    case 0x83: case 0x03: case 0x81: case 0x82: case 0x85: case 0x05: case 0xC0: case 0x40: case 0xC1: case 0x41:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- cluster intervals ----

bool CExFatClusterIntervals::InsertRange(uint64_t first, uint64_t count) {
  if (count == 0) return true;
  const uint64_t end = first + count;
  if (end < first) return false;
  auto next = ranges_.upper_bound(first);
  if (next != ranges_.begin()) {
    auto prev = std::prev(next);
    if (prev->second > first) return false;
  }
  if (next != ranges_.end() && next->first < end) return false;
  uint64_t start = first, stop = end;
  if (next != ranges_.begin()) {
    auto prev = std::prev(next);
    if (prev->second == first) {
      start = prev->first;
      ranges_.erase(prev);
    }
  }
  if (next != ranges_.end() && next->first == end) {
    stop = next->second;
    ranges_.erase(next);
  }
  ranges_[start] = stop;
  return true;
}

bool CExFatClusterIntervals::Contains(uint64_t cluster) const {
  auto next = ranges_.upper_bound(cluster);
  if (next == ranges_.begin()) return false;
  return std::prev(next)->second > cluster;
}

// ---- folder candidate ----

CExFatFolderCandidate::~CExFatFolderCandidate() = default;

void CExFatFolderCandidate::Reset() {
  block_.reset();
  gathering_.reset();
  extra_.reset();
  inUseCount_ = deletedCount_ = subfolderCount_ = 0;
  contiguousSubfolders_ = false;
  MinCluster = 0xFFFFFFF6;
  MaxCluster = 0;
  ClusterSizeLow = 512;
  ClusterSizeHigh = 0x2000000;
  FirstSector = ~0ull;
  SectorCount = 0;
  Flags = 0;
  NextFragment = nullptr;
  PrevFragment = nullptr;
}

CExFatFolderCandidate::Extra& CExFatFolderCandidate::TakeExtra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

std::span<const ExFatHeldSet> CExFatFolderCandidate::InUseEntries() const {
  if (gathering_) return gathering_->inUse;
  return {PackedSets(), inUseCount_};
}

std::span<const ExFatHeldSet> CExFatFolderCandidate::DeletedEntries() const {
  if (gathering_) return gathering_->deleted;
  return {PackedSets() + inUseCount_, deletedCount_};
}

std::span<const uint32_t> CExFatFolderCandidate::SubfolderClusters() const {
  if (gathering_) return gathering_->subfolders;
  return {PackedSubfolders(), subfolderCount_};
}

const char* CExFatFolderCandidate::NameOf(const ExFatHeldSet& set) const {
  return (gathering_ ? gathering_->names.data() : PackedNames()) + set.NameOffset;
}

uint64_t CExFatFolderCandidate::ValidLengthOf(const ExFatHeldSet& set) const {
  if (!set.ValidBelowLength) return set.DataLength;
  uint64_t valid = 0;
  std::memcpy(&valid, NameOf(set) + set.NameBytes + 1, sizeof valid);
  return valid;
}

uint64_t CExFatFolderCandidate::LocationOf(const ExFatHeldSet& set) const {
  if (gathering_) {
    const Gathering& g = *gathering_;
    const std::less_equal<const ExFatHeldSet*> le;
    if (!g.inUse.empty() && le(g.inUse.data(), &set) && le(&set, &g.inUse.back()))
      return g.inUseAt[static_cast<size_t>(&set - g.inUse.data())];
    return g.deletedAt[static_cast<size_t>(&set - g.deleted.data())];
  }
  if (set.LocationOffset != ExFatHeldSet::kLocationAside) return FirstSector + set.LocationOffset;
  const uint32_t index = static_cast<uint32_t>(&set - PackedSets());
  if (extra_) {
    const auto& far = extra_->FarLocations;
    auto it = std::lower_bound(far.begin(), far.end(), index,
                               [](const std::pair<uint32_t, uint64_t>& e, uint32_t i) { return e.first < i; });
    if (it != far.end() && it->first == index) return it->second;
  }
  return FirstSector;
}

CExFatFolderCandidate::Gathering& CExFatFolderCandidate::Gather() {
  if (gathering_) return *gathering_;
  // A set added after Finalize: the packed block is opened up again.
  auto g = std::make_unique<Gathering>();
  const std::span<const ExFatHeldSet> inUse = InUseEntries(), deleted = DeletedEntries();
  g->inUse.assign(inUse.begin(), inUse.end());
  g->deleted.assign(deleted.begin(), deleted.end());
  for (const ExFatHeldSet& e : inUse) g->inUseAt.push_back(LocationOf(e));
  for (const ExFatHeldSet& e : deleted) g->deletedAt.push_back(LocationOf(e));
  const std::span<const uint32_t> subs = SubfolderClusters();
  g->subfolders.assign(subs.begin(), subs.end());
  for (std::vector<ExFatHeldSet>* list : {&g->inUse, &g->deleted})
    for (ExFatHeldSet& e : *list) {
      const char* name = PackedNames() + e.NameOffset;
      e.NameOffset = static_cast<uint32_t>(g->names.size());
      // The name, its 0 and the valid length that may follow.
      g->names.append(name, e.NameBytes + 1u + (e.ValidBelowLength ? sizeof(uint64_t) : 0u));
    }
  block_.reset();
  if (extra_) extra_->FarLocations.clear();
  inUseCount_ = deletedCount_ = subfolderCount_ = 0;
  gathering_ = std::move(g);
  return *gathering_;
}

void CExFatFolderCandidate::Pack() {
  if (!gathering_) return;
  const Gathering& g = *gathering_;
  const size_t sets = g.inUse.size() + g.deleted.size();
  const size_t setBytes = sets * sizeof(ExFatHeldSet);
  const size_t subBytes = g.subfolders.size() * sizeof(uint32_t);
  const size_t bytes = setBytes + subBytes + g.names.size();
  std::unique_ptr<std::byte[]> block;
  if (bytes > 0) {
    block = std::make_unique_for_overwrite<std::byte[]>(bytes);
    std::byte* at = block.get();
    if (!g.inUse.empty()) std::memcpy(at, g.inUse.data(), g.inUse.size() * sizeof(ExFatHeldSet));
    at += g.inUse.size() * sizeof(ExFatHeldSet);
    if (!g.deleted.empty()) std::memcpy(at, g.deleted.data(), g.deleted.size() * sizeof(ExFatHeldSet));
    at += g.deleted.size() * sizeof(ExFatHeldSet);
    if (subBytes) std::memcpy(at, g.subfolders.data(), subBytes);
    at += subBytes;
    if (!g.names.empty()) std::memcpy(at, g.names.data(), g.names.size());
  }
  // The sets' sectors become offsets from the run's first sector, now known.
  auto* packed = reinterpret_cast<ExFatHeldSet*>(block.get());
  if (extra_) extra_->FarLocations.clear();
  for (size_t i = 0; i < sets; ++i) {
    const uint64_t at = i < g.inUse.size() ? g.inUseAt[i] : g.deletedAt[i - g.inUse.size()];
    if (at >= FirstSector && at - FirstSector < ExFatHeldSet::kLocationAside) {
      packed[i].LocationOffset = static_cast<uint16_t>(at - FirstSector);
    } else {
      packed[i].LocationOffset = ExFatHeldSet::kLocationAside;
      TakeExtra().FarLocations.emplace_back(static_cast<uint32_t>(i), at);
    }
  }
  inUseCount_ = static_cast<uint32_t>(g.inUse.size());
  deletedCount_ = static_cast<uint32_t>(g.deleted.size());
  subfolderCount_ = static_cast<uint32_t>(g.subfolders.size());
  block_ = std::move(block);
  gathering_.reset();
}

void CExFatFolderCandidate::SetVolumeLabel(const uint8_t* e) {
  Flags |= kLabel;
  const uint8_t count = std::min<uint8_t>(e[1], static_cast<uint8_t>(kExFatMaxLabelUnits));
  if (count == 0 || At<uint16_t>(e, 2) == 0) return;
  char16_t* label = TakeExtra().VolumeLabel;
  for (uint8_t i = 0; i < count; ++i) label[i] = static_cast<char16_t>(At<uint16_t>(e, 2 + 2 * i));
  label[count] = 0;
}

void CExFatFolderCandidate::SetBitmap(uint32_t firstCluster, uint64_t length) {
  Flags |= kBitmap;
  Extra& x = TakeExtra();
  if (firstCluster + 1 > x.MetaClusterEnd) x.MetaClusterEnd = firstCluster + 1;
  x.BitmapBits = static_cast<uint32_t>(length * 8);
}

void CExFatFolderCandidate::SetUpcase(uint32_t firstCluster, uint64_t length) {
  Flags |= kUpcase;
  Extra& x = TakeExtra();
  if (firstCluster + 1 > x.MetaClusterEnd) x.MetaClusterEnd = firstCluster + 1;
  x.UpcaseCluster = firstCluster;
  x.UpcaseLength = length;
}

void CExFatFolderCandidate::SetSectorRange(uint64_t sector) {
  if (SectorCount == 0) {
    FirstSector = sector;
    SectorCount = 1;
  } else {
    SectorCount = sector - FirstSector + 1;
  }
}

void CExFatFolderCandidate::FinishSet(ExFatFoundEntry&& entry) {
  Gathering& g = Gather();
  // Counts and name offsets are 32 bits; a run that reached them holds nothing more.
  if (g.inUse.size() + g.deleted.size() >= UINT32_MAX || g.names.size() >= UINT32_MAX - 0x10000) return;
  const uint32_t cluster = entry.FirstCluster;
  // An empty file's cluster 0 says nothing about where the directory's neighbours lie.
  if (IsExFatChainCluster(cluster)) {
    MinCluster = std::min(MinCluster, cluster);
    MaxCluster = std::max(MaxCluster, cluster);
  }
  const bool folder = entry.IsDirectory();
  if (folder) {
    // A directory's size is a whole number of clusters: its lowest set bit bounds the cluster.
    const uint32_t low = static_cast<uint32_t>(entry.DataLength);
    const uint64_t bound = low == 0 ? 1 : (uint64_t{1} << __builtin_ctz(low));
    if (bound < ClusterSizeHigh) ClusterSizeHigh = bound;
  }
  ExFatHeldSet held = ExFatHeldSet::From(entry);
  // A name is at most 255 UTF-16 units, so at most 765 bytes of UTF-8.
  const std::string_view name = entry.name.view().substr(0, 0xFFFF);
  held.NameOffset = static_cast<uint32_t>(g.names.size());
  held.NameBytes = static_cast<uint16_t>(name.size());
  g.names.append(name);
  g.names.push_back('\0');
  if (!folder && entry.ValidDataLength < entry.DataLength) {
    held.ValidBelowLength = 1;
    char bytes[sizeof(uint64_t)];
    std::memcpy(bytes, &entry.ValidDataLength, sizeof bytes);
    g.names.append(bytes, sizeof bytes);
  }
  if (!entry.InUse) {
    g.deleted.push_back(held);
    g.deletedAt.push_back(entry.location);
    return;
  }
  if (folder && IsExFatChainCluster(cluster)) {
    g.subfolders.push_back(cluster);
    if (entry.NoFatChain) contiguousSubfolders_ = true;
  }
  auto at = std::upper_bound(g.inUse.begin(), g.inUse.end(), cluster,
                             [](uint32_t c, const ExFatHeldSet& e) { return c < e.FirstCluster; });
  g.inUseAt.insert(g.inUseAt.begin() + (at - g.inUse.begin()), entry.location);
  g.inUse.insert(at, held);
}

void CExFatFolderCandidate::Finalize(int sectorShift) {
  const ExFatHeldSet* prev = nullptr;
  for (const ExFatHeldSet& e : InUseEntries()) {
    if (!IsExFatChainCluster(e.FirstCluster)) continue;
    if (prev && prev->NoFatChain) {
      uint64_t gap = static_cast<uint64_t>(e.FirstCluster) - prev->FirstCluster;
      if (gap == 0) gap = 0xFFFFFFFF;
      // A contiguous file fills every cluster up to the next file's first: the cluster is at
      // least its size over the gap.
      const uint64_t q = prev->DataLength / gap + (prev->DataLength % gap != 0);
      if (q > ClusterSizeLow) {
        if ((q & (q - 1)) == 0) {
          ClusterSizeLow = q;
        } else {
          const int log = Log2Of64(q);
          ClusterSizeLow = log >= 63 ? ~0ull : (uint64_t{1} << (log + 1));
        }
      }
    }
    prev = &e;
  }
  const int shift = std::clamp(sectorShift, 0, 63);
  ClusterSizeLow >>= shift;
  ClusterSizeHigh >>= shift;
  if (ClusterSizeLow == 0) ClusterSizeLow = 1;
  // The candidate is complete and held until the scan ends: one block, no spare room.
  Pack();
}

void CExFatFolderCandidate::NarrowTogether(CExFatFolderCandidate& a, CExFatFolderCandidate& b) {
  const uint64_t low = std::max(a.ClusterSizeLow, b.ClusterSizeLow);
  const uint64_t high = std::min(a.ClusterSizeHigh, b.ClusterSizeHigh);
  a.ClusterSizeLow = b.ClusterSizeLow = low;
  a.ClusterSizeHigh = b.ClusterSizeHigh = high;
}

bool CExFatFolderCandidate::ClustersFit(CExFatClusterIntervals& used, uint64_t clusterBytes) const {
  if (clusterBytes == 0) return false;
  size_t steps = 0;
  for (const CExFatFolderCandidate* c = this; c && steps < kMaxFragmentChain; c = c->NextFragment, ++steps) {
    for (const ExFatHeldSet& e : c->InUseEntries()) {
      if (!IsExFatChainCluster(e.FirstCluster)) continue;
      uint64_t count = 1;
      if (e.NoFatChain) {
        count = std::max<uint64_t>(1, e.DataLength / clusterBytes + (e.DataLength % clusterBytes != 0));
        if (count > 0xFFFFFFF6ull - e.FirstCluster) return false;
      }
      if (!used.InsertRange(e.FirstCluster, count)) return false;
    }
    if (c->NextFragment == this) break;
  }
  return true;
}

void CExFatFolderCandidate::CollectSubfolderClusters(std::vector<uint32_t>& out) const {
  size_t steps = 0;
  for (const CExFatFolderCandidate* c = this; c && steps < kMaxFragmentChain; c = c->NextFragment, ++steps) {
    const std::span<const uint32_t> subs = c->SubfolderClusters();
    out.insert(out.end(), subs.begin(), subs.end());
    if (c->NextFragment == this) break;
  }
}

uint64_t CExFatFolderCandidate::ContiguousSubfolderBytes(uint32_t cluster) const {
  if (!IsExFatChainCluster(cluster)) return 0;
  size_t steps = 0;
  for (const CExFatFolderCandidate* c = this; c && steps < kMaxFragmentChain; c = c->NextFragment, ++steps) {
    if (c->contiguousSubfolders_) {
      // The in-use sets ascend by first cluster, equal ones in the order found: the first
      // contiguous subfolder at this cluster is the one found first.
      const std::span<const ExFatHeldSet> sets = c->InUseEntries();
      auto it = std::lower_bound(sets.begin(), sets.end(), cluster,
                                 [](const ExFatHeldSet& e, uint32_t x) { return e.FirstCluster < x; });
      for (; it != sets.end() && it->FirstCluster == cluster; ++it)
        if (it->IsDirectory() && it->NoFatChain) return it->DataLength;
    }
    if (c->NextFragment == this) break;
  }
  return 0;
}

void CExFatFolderCandidate::CollectSamples(CFileSampleList& samples) const {
  for (const std::span<const ExFatHeldSet> list : {InUseEntries(), DeletedEntries()})
    for (const ExFatHeldSet& e : list) {
      if (e.IsDirectory()) continue;
      samples.AddName(NameOf(e), static_cast<uint8_t>(std::min<size_t>(e.NameBytes, 255)),
                      static_cast<int64_t>(e.FirstCluster) - 2, static_cast<int64_t>(FirstSector));
    }
}

// ---- analyser ----

void CExFatDirSectorAnalyzer::PieceStore::Put(uint64_t key, Piece piece) {
  Erase(key);
  while (byKey.size() >= kMaxStoredPieces && !bySequence.empty()) {
    byKey.erase(bySequence.begin()->second);
    bySequence.erase(bySequence.begin());
  }
  const uint64_t seq = nextSequence++;
  byKey.emplace(key, std::make_pair(seq, std::move(piece)));
  bySequence.emplace(seq, key);
}

void CExFatDirSectorAnalyzer::PieceStore::Erase(uint64_t key) {
  auto it = byKey.find(key);
  if (it == byKey.end()) return;
  bySequence.erase(it->second.first);
  byKey.erase(it);
}

void CExFatDirSectorAnalyzer::SetGeometry(int sectorShift, int clusterShift, uint64_t sectorBound) {
  sectorShift_ = std::clamp(sectorShift, 9, 16);
  clusterShift_ = clusterShift;
  sectorBound_ = sectorBound;
  entriesPerSector_ = 1u << (sectorShift_ - 5);
}

void CExFatDirSectorAnalyzer::Clear() {
  beginnings_.Clear();
  continuations_.Clear();
  fragmentLinks_.clear();
  reverseLinks_.clear();
  current_.reset();
  fresh_ = true;
  pending_.Clear();
}

uint64_t CExFatDirSectorAnalyzer::FindNextFragment(uint64_t firstSector) const {
  auto it = fragmentLinks_.find(firstSector);
  return it == fragmentLinks_.end() ? ~0ull : it->second;
}

uint64_t CExFatDirSectorAnalyzer::FindPrevFragment(uint64_t firstSector) const {
  auto it = reverseLinks_.find(firstSector);
  return it == reverseLinks_.end() ? ~0ull : it->second;
}

void CExFatDirSectorAnalyzer::Link(uint64_t from, uint64_t to) {
  auto old = fragmentLinks_.find(from);
  if (old != fragmentLinks_.end()) reverseLinks_.erase(old->second);
  fragmentLinks_[from] = to;
  reverseLinks_[to] = from;
}

void CExFatDirSectorAnalyzer::AddFileEntry(const uint8_t* e, uint64_t location) {
  pending_.Clear();
  pending_.entries = 1;
  pending_.expected = e[1];
  pending_.inUse = e[0] & 0x80;
  TakeFileEntryFields(pending_.entry, e, location);
}

uint8_t CExFatDirSectorAnalyzer::ExpectedSecondaryType() const {
  if (pending_.entries == 0 || pending_.expected == 0) return 0;
  return static_cast<uint8_t>((pending_.entries == 1 ? 0x40 : 0x41) | pending_.inUse);
}

void CExFatDirSectorAnalyzer::AddStreamEntry(const uint8_t* e) {
  ExFatFoundEntry& f = pending_.entry;
  f.NoFatChain = (e[1] >> 1) & 1;
  f.NameLength = e[3];
  f.FirstCluster = At<uint32_t>(e, 20);
  f.DataLength = At<uint64_t>(e, 24);
  f.ValidDataLength = At<uint64_t>(e, 8);
  if (f.ChecksumFailed == kSetStreamOutOfRange) ExFatClampOutOfRangeStream(f, sectorShift_, sectorBound_);
  ++pending_.entries;
  --pending_.expected;
}

void CExFatDirSectorAnalyzer::AddNameEntry(const uint8_t* e) {
  for (size_t i = 0; i < 15 && pending_.unitCount < std::size(pending_.units); ++i)
    pending_.units[pending_.unitCount++] = static_cast<char16_t>(At<uint16_t>(e, 2 + 2 * i));
  ++pending_.entries;
  if (--pending_.expected == 0) {
    const std::u16string_view units(pending_.units, pending_.unitCount);
    pending_.entry.name = Utf16ToUtf8(units.substr(0, units.find(u'\0')));
    if (current_) current_->FinishSet(std::move(pending_.entry));
    pending_.Clear();
  }
}

void CExFatDirSectorAnalyzer::NoteStraySecondary(bool firstInSector) {
  // The sector opens with the rest of a set whose beginning lies elsewhere.
  if (firstInSector && current_ && !current_->HasEntries()) current_->Flags |= CExFatFolderCandidate::kStartsWithContinuation;
  pending_.Clear();
}

bool CExFatDirSectorAnalyzer::JoinSplitSet(uint64_t key, const Piece& beginning, const Piece& continuation) {
  if (beginning.size() < 2 * kExFatEntryBytes) return false;
  const uint32_t secondaries = beginning[1];
  const uint32_t total = secondaries + 1;
  const PendingSet saved = pending_;
  uint8_t set[19 * kExFatEntryBytes];
  for (uint32_t n = secondaries; n >= 1; --n) {
    const size_t head = static_cast<size_t>(n) * kExFatEntryBytes;
    const size_t tail = static_cast<size_t>(total - n) * kExFatEntryBytes;
    if (head > beginning.size() || tail > continuation.size() || head + tail > sizeof set) continue;
    std::memcpy(set, beginning.data(), head);
    std::memcpy(set + head, continuation.data(), tail);
    if (!IsValidEntrySet(set, total, sectorShift_, clusterShift_, sectorBound_)) continue;
    AddFileEntry(set, key);
    AddStreamEntry(set + kExFatEntryBytes);
    for (uint32_t fed = 2; fed < total; ++fed) AddNameEntry(set + static_cast<size_t>(fed) * kExFatEntryBytes);
    pending_ = saved;
    return true;
  }
  pending_ = saved;
  return false;
}

bool CExFatDirSectorAnalyzer::OnFileEntry(uint64_t sector, const uint8_t* e, uint32_t i, uint32_t& accepted) {
  // A count no set can have starts nothing; the entries after it are read on.
  if (e[1] < 2 || e[1] > 18) return false;
  const size_t setEntries = static_cast<size_t>(e[1]) + 1;
  const bool fits = setEntries <= entriesPerSector_ - i;
  // The set runs on into the next sector of the same cluster unless the run has reached the
  // largest cluster its folders allow; memory holds two more sectors, more than any set needs.
  const uint64_t runLength = current_->SectorCount != 0 ? current_->SectorCount : 1;
  const bool runsOn = fits || runLength != (current_->ClusterSizeHigh >> sectorShift_);
  if (runsOn && IsValidEntrySet(e, setEntries, sectorShift_, clusterShift_, sectorBound_)) {
    ++accepted;
    AddFileEntry(e, sector);
    return false;
  }
  // A deleted set spoiled only in its checksum is still its file's record, wherever it lies
  // whole in memory (running on into the next sector as a sound set does).
  if (runsOn) {
    if (const uint8_t spoiled = CheckDeletedSetWithoutChecksum(e, setEntries, sectorShift_, clusterShift_, sectorBound_)) {
      ++accepted;
      AddFileEntry(e, sector);
      pending_.entry.ChecksumFailed = spoiled;
      return false;
    }
  }
  pending_.Clear();
  if (!IsValidFileEntry(e)) return false;
  ++accepted;
  // A set that lies whole before us but does not hold together is passed over: one that fits
  // the sector, or one that goes on in the next sector with the type it needs there (the rest
  // of a set cut by a cluster's end lies elsewhere).
  if (fits || (runsOn && SetGoesOnAt(e, entriesPerSector_ - i))) return false;
  // Otherwise the end of the cluster cuts the set; its rest is somewhere else.
  return StoreCutSet(sector, e);
}

bool CExFatDirSectorAnalyzer::StoreCutSet(uint64_t sector, const uint8_t* setStart) {
  const bool started = current_->SectorCount != 0;
  const uint64_t key = started ? current_->FirstSector : sector;
  const size_t bytes = (static_cast<size_t>(setStart[1]) + 1) * kExFatEntryBytes;
  current_->Flags |= CExFatFolderCandidate::kEndsWithSplitSet;
  Piece beginning(setStart, setStart + bytes);
  for (auto it = continuations_.byKey.begin(); it != continuations_.byKey.end(); ++it) {
    if (it->first == key) continue;
    if (JoinSplitSet(key, beginning, it->second.second)) {
      Link(key, it->first);
      continuations_.Erase(it->first);
      return true;
    }
  }
  beginnings_.Put(key, std::move(beginning));
  return true;
}

void CExFatDirSectorAnalyzer::KeepContinuation(uint64_t sector, const uint8_t* data) {
  Piece continuation(data, data + 18 * kExFatEntryBytes);
  for (auto it = beginnings_.byKey.begin(); it != beginnings_.byKey.end(); ++it) {
    if (it->first == sector) continue;
    if (JoinSplitSet(it->first, it->second.second, continuation)) {
      Link(it->first, sector);
      beginnings_.Erase(it->first);
      return;
    }
  }
  continuations_.Put(current_->FirstSector, std::move(continuation));
}

bool CExFatDirSectorAnalyzer::AnalyzeSector(uint64_t sector, const uint8_t* data) {
  if (!data) return false;
  // Most sectors of a disk hold no directory: with nothing gathered, a first byte that begins
  // no entry ends the sector as the loop below would, with nothing to reset.
  if (fresh_ && !IsEntryType(data[0])) return true;
  if (!current_) current_ = std::make_unique<CExFatFolderCandidate>();
  CExFatFolderCandidate& cur = *current_;
  uint32_t accepted = 0, labels = 0, bitmaps = 0, upcases = 0;
  bool stopped = false;
  for (uint32_t i = 0; i < entriesPerSector_ && !stopped; ++i) {
    const uint8_t* e = data + static_cast<size_t>(i) * kExFatEntryBytes;
    const bool first = i == 0;
    const uint8_t type = e[0];
    // The secondaries of a set taken whole were judged with it.
    if (const uint8_t expected = ExpectedSecondaryType()) {
      if (type == expected) {
        ++accepted;
        if (IsStreamType(type))
          AddStreamEntry(e);
        else
          AddNameEntry(e);
        continue;
      }
      pending_.Clear();
    }
    // An entry that fails its test is passed over; a second label, bitmap or up-case entry in one
    // sector, or the end of the directory, ends the run.
    switch (type) {
      case 0x00:
        stopped = true;
        break;
      case 0x83:
      case 0x03:
        if (!IsValidLabelEntry(e)) break;
        if (type == 0x83 && labels++ > 0) {
          stopped = true;
          break;
        }
        ++accepted;
        cur.SetVolumeLabel(e);
        break;
      case 0x81:
        if (!IsValidBitmapEntry(e, sectorShift_, clusterShift_, sectorBound_)) break;
        if (bitmaps++ > 0) {
          stopped = true;
          break;
        }
        ++accepted;
        cur.SetBitmap(At<uint32_t>(e, 20), At<uint64_t>(e, 24));
        break;
      case 0x82:
        if (!IsValidUpcaseEntry(e, sectorShift_, clusterShift_, sectorBound_)) break;
        if (upcases++ > 0) {
          stopped = true;
          break;
        }
        ++accepted;
        cur.SetUpcase(At<uint32_t>(e, 20), At<uint64_t>(e, 24));
        break;
      case 0x85:
      case 0x05:
        stopped = OnFileEntry(sector, e, i, accepted);
        break;
      case 0xC0:
      case 0x40:
        if (!IsValidStreamEntry(e, sectorShift_, clusterShift_, sectorBound_)) break;
        ++accepted;
        NoteStraySecondary(first);
        break;
      case 0xC1:
      case 0x41:
        if (!IsValidNameEntry(e)) break;
        ++accepted;
        NoteStraySecondary(first);
        break;
      default:
        break;
    }
  }
  if (accepted > 0) {
    cur.SetSectorRange(sector);
    if (cur.StartsWithContinuation() && cur.SectorCount == 1) KeepContinuation(sector, data);
  } else {
    // A sector without one entry of a directory is none: the run ends before it.
    stopped = true;
    if (!cur.HasEntries()) cur.Reset();
  }
  fresh_ = accepted == 0 && !cur.HasEntries();
  return stopped || (cur.SectorCount << sectorShift_) == cur.ClusterSizeHigh;
}

std::unique_ptr<CExFatFolderCandidate> CExFatDirSectorAnalyzer::TakeFinishedCandidate() {
  if (!current_ || fresh_) return nullptr;
  fresh_ = true;
  if (!current_->HasEntries() && !current_->HasAllMeta()) {
    // Nothing worth keeping; a run begun here must not stretch to the next directory sector.
    current_->Reset();
    return nullptr;
  }
  current_->Finalize(sectorShift_);
  // A set still open belongs to the run just ended.
  pending_.Clear();
  return std::move(current_);
}
