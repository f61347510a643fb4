/*
 * Works out where exFAT volumes lay on a device from the boot sectors, FAT starts, up-case tables
 * and directory pieces a scan reports, then builds file nodes for them. A guess is a partition
 * keyed by heap start and sectors per cluster; directories claim it loosely while guesses compete
 * and firmly once Resolve weighs them. Call SetGeometry first, feed the scan's findings in
 * ascending sector order with MaybeStep in between, then call Finish, then BuildTreeNodes for a
 * chosen partition. Candidates stay the builder's until Clear, so trees must be built before it;
 * partitions returned by Finish belong to the caller.
 */
#include "fs/exfat/ExFatLostFolderBuilder.h"

#include <algorithm>
#include <climits>
#include <deque>

#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "model/FileNode.h"
#include "storage/StorageDevice.h"

namespace {

// No exFAT cluster is larger than 32 MiB, and sectors are at least 512 bytes.
constexpr uint64_t kMaxSectorsPerCluster = 65536;
// A directory is at most 256 MiB; a folder's cluster list is never longer.
constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;
// Caps walks along NextFragment, so that a loop in the links ends after 65536 steps instead of
// hanging the search.
constexpr size_t kMaxFragmentChain = 1 << 16;

uint64_t AbsDiff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// ---- claims ----

bool CExFatClaimSet::insert(CExFatFolderCandidate* c) {
  // One claim is kept in one_ without an allocation. The second distinct candidate moves both into
  // many_, whose list keeps the order of arrival and whose index answers membership. A null one_
  // means empty, so null is no valid member.
  if (!many_) {
    if (!one_) {
      one_ = c;
      return true;
    }
    if (one_ == c) return false;
    many_ = std::make_unique<Many>();
    many_->list.push_back(one_);
    many_->index.insert(one_);
    one_ = nullptr;
  }
  // The index is asked first, so a repeated claim never reaches the list and its size stays a
  // count of distinct candidates, which SortPartitions ranks by.
  if (!many_->index.insert(c).second) return false;
  many_->list.push_back(c);
  return true;
}

size_t CExFatClaimSet::count(CExFatFolderCandidate* c) const {
  if (!many_) return one_ && one_ == c ? 1 : 0;
  return many_->index.count(c);
}

void CExFatClaimSet::clear() {
  one_ = nullptr;
  many_.reset();
}

// ---- partition ----

void CExFatPartitionEx::Claim(CExFatFolderCandidate* candidate, bool mark, int value) {
  // Claims the candidate and the fragments after it; fragments before it are left alone. With mark
  // set the claim is firm: the candidate itself is marked and value is recorded under its first
  // sector, replacing an earlier value there. FinalChoice compares these values.
  size_t steps = 0;
  for (CExFatFolderCandidate* c = candidate; c && steps < kMaxFragmentChain; c = c->NextFragment, ++steps) {
    Claimed.insert(c);
    if (mark) {
      c->MarkClaimed();
      FirmClaims()[c->FirstSector] = value;
    }
    // A chain that comes back to its start ends here, before the start is claimed twice.
    if (c->NextFragment == candidate) break;
  }
}

void CExFatPartitionEx::ClaimList(const std::vector<CExFatFolderCandidate*>& list, bool mark, int value) {
  for (CExFatFolderCandidate* c : list) Claim(c, mark, value);
}

// ---- partitions by key ----

size_t CExFatPartitionIndex::Home(const Key& key) const {
  // Heap starts often share their low bits, and the mask at the end keeps only low bits, so the
  // shifts and multiplications bring the high bits down. The mask works because the table size is
  // a power of two: Grow starts at 16 and doubles.
  uint64_t h = static_cast<uint64_t>(key.first) * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(key.second) << 17);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<size_t>(h) & (slots_.size() - 1);
}

size_t CExFatPartitionIndex::Slot(const Key& key) const {
  // Ends at the key's slot or at the empty slot where it would go. The table must not be empty,
  // and Put keeps half of it free, so the probe always meets an end.
  size_t i = Home(key);
  while (slots_[i] && slots_[i]->GetKey() != key) i = (i + 1) & (slots_.size() - 1);
  return i;
}

CExFatPartitionEx* CExFatPartitionIndex::Find(const Key& key) const {
  return slots_.empty() ? nullptr : slots_[Slot(key)];
}

void CExFatPartitionIndex::Grow() {
  std::vector<CExFatPartitionEx*> old;
  old.swap(slots_);
  // A key's home depends on the table size, so the partitions are placed again rather than copied
  // slot by slot.
  slots_.assign(old.empty() ? 16 : old.size() * 2, nullptr);
  for (CExFatPartitionEx* p : old)
    if (p) slots_[Slot(p->GetKey())] = p;
}

void CExFatPartitionIndex::Put(CExFatPartitionEx* p) {
  // Grows before the table would be more than half full: 16 slots take 8 partitions, and the ninth
  // makes 18 > 16 and doubles them.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  CExFatPartitionEx*& slot = slots_[Slot(p->GetKey())];
  // A partition already under this key is replaced without being counted again or freed; its owner
  // must still hold it.
  if (!slot) ++count_;
  slot = p;
}

void CExFatPartitionIndex::Erase(CExFatPartitionEx* p) {
  if (slots_.empty()) return;
  const size_t mask = slots_.size() - 1;
  size_t i = Slot(p->GetKey());
  // The key may since have gone to another partition, which must stay; only this very pointer is
  // taken out.
  if (slots_[i] != p) return;
  slots_[i] = nullptr;
  --count_;
  // Linear probing without tombstones: entries after the hole that could sit in it move back,
  // so that no probe stops early at the hole.
  for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
    const size_t home = Home(slots_[j]->GetKey());
    // An entry stays when its home lies after the hole and up to its own slot, counted around the
    // table's end. With 16 slots, the hole at 14 and an entry at 1: home 15 stays, home 14 moves
    // into the hole.
    const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (between) continue;
    slots_[i] = slots_[j];
    slots_[j] = nullptr;
    i = j;
  }
}

void CExFatPartitionIndex::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  count_ = 0;
}

// ---- builder: bookkeeping ----

void CExFatLostFolderBuilder::SetGeometry(uint32_t sectorSize, uint64_t totalSectors) {
  // The sector size is a divisor later on, so zero becomes 512.
  SectorSize = sectorSize ? sectorSize : 512;
  TotalSectors = totalSectors;
}

void CExFatLostFolderBuilder::Clear() {
  // Absorb takes candidates out of Candidates but not out of CandidatesBySector, so they are freed
  // from the latter. The three partition lists do not share members, and PartitionsByKey merely
  // borrows them.
  for (CExFatFolderCandidate* c : CandidatesBySector) delete c;
  for (CExFatPartitionEx* p : Partitions) delete p;
  for (CExFatPartitionEx* p : Rejected) delete p;
  for (CExFatPartitionEx* p : Accepted) delete p;
  CandidatesBySector.clear();
  Candidates.clear();
  Absorbed.clear();
  Partitions.clear();
  Rejected.clear();
  RejectedKeys.clear();
  Accepted.clear();
  PartitionsByKey.Clear();
  UpcasePositions.clear();
  NextToStep = 0;
  LastEnd = 0;
}

CExFatFolderCandidate* CExFatLostFolderBuilder::FindCandidate(uint64_t firstSector) const {
  // The search relies on the ascending order that AddCandidate enforces.
  auto it = std::lower_bound(CandidatesBySector.begin(), CandidatesBySector.end(), firstSector,
                             [](const CExFatFolderCandidate* c, uint64_t s) { return c->FirstSector < s; });
  return it != CandidatesBySector.end() && (*it)->FirstSector == firstSector ? *it : nullptr;
}

CExFatPartitionEx* CExFatLostFolderBuilder::FindPartition(const Key& key) const {
  return PartitionsByKey.Find(key);
}

void CExFatLostFolderBuilder::File(CExFatPartitionEx* partition) {
  // Index and list must change together. The key should be free: Put would otherwise push the
  // older partition out of the index while the list still held it.
  PartitionsByKey.Put(partition);
  Partitions.push_back(partition);
}

void CExFatLostFolderBuilder::Unfile(CExFatPartitionEx* partition) {
  // The partition is not freed, so the caller owns it afterwards. It must still be alive here,
  // because Erase reads its key.
  PartitionsByKey.Erase(partition);
  Partitions.erase(std::remove(Partitions.begin(), Partitions.end(), partition), Partitions.end());
}

void CExFatLostFolderBuilder::SortPartitions(std::vector<CExFatPartitionEx*>& list) {
  // Flags are compared as one number, so a higher bit outranks any mix of lower ones. The claim
  // count breaks ties, and the stable sort leaves full ties in their earlier order.
  std::stable_sort(list.begin(), list.end(), [](const CExFatPartitionEx* a, const CExFatPartitionEx* b) {
    if (a->SourceFlags != b->SourceFlags) return a->SourceFlags > b->SourceFlags;
    return a->Claimed.size() > b->Claimed.size();
  });
}

CExFatPartitionEx* CExFatLostFolderBuilder::NewGuess(int64_t heap, uint64_t spc, uint32_t flags) {
  auto* p = new CExFatPartitionEx();
  p->SectorsPerCluster = static_cast<uint32_t>(spc);
  p->HeapStartSector = static_cast<uint64_t>(heap);
  // Without a boot sector the guess runs to the end of the device, and has zero length when the
  // heap starts past it. The caller owns the result until it is filed.
  p->SectorTotal = TotalSectors > static_cast<uint64_t>(heap) ? TotalSectors - static_cast<uint64_t>(heap) : 0;
  p->SourceFlags = flags;
  p->SectorSize = SectorSize;
  p->ClusterBytes = static_cast<uint32_t>(SectorSize * spc);
  return p;
}

bool CExFatLostFolderBuilder::InRange(const CExFatPartitionEx& p, const CExFatFolderCandidate& c) const {
  // Starts at cluster 4, since the bitmap and the up-case table normally hold the first clusters.
  // With the heap at 1000 and 8 sectors per cluster, directories count from sector 1016.
  const uint64_t start = p.HeapStartSector + 2ull * p.SectorsPerCluster;
  const uint64_t end = p.HeapStartSector + p.SectorTotal;
  // The count is tested before 1 is subtracted, so an empty candidate cannot wrap the sum.
  return c.FirstSector >= start && c.SectorCount > 0 && c.FirstSector + c.SectorCount - 1 < end;
}

// ---- what the scan reports ----

void CExFatLostFolderBuilder::AddBootSector(uint64_t s, const CExFatBootSector& boot) {
  const uint64_t spc = boot.GetSectorsPerCluster();
  if (spc == 0 || spc > kMaxSectorsPerCluster) return;
  // A boot sector may be the main one or its backup 12 sectors later, so both readings are filed.
  // Main at 2048 with heap offset 4096 files heaps 6144 and 6132. The backup at 2060 then gives
  // 6156: 12 less finds the main guess, 24 less finds the wrong one at 6132.
  const uint64_t heap = s + boot.GetClusterHeapOffset();
  if (heap >= 12) {
    if (CExFatPartitionEx* main = FindPartition({static_cast<int64_t>(heap - 12), static_cast<uint32_t>(spc)})) {
      // This is the backup of a boot sector seen 12 sectors before; the guess that took that
      // one for a backup is wrong.
      main->SourceFlags |= CExFatPartitionEx::kFromBackup;
      if (heap >= 24) {
        CExFatPartitionEx* guess = FindPartition({static_cast<int64_t>(heap - 24), static_cast<uint32_t>(spc)});
        // Equality, not a bit test: a guess that gained other evidence meanwhile is kept.
        if (guess && guess->SourceFlags == CExFatPartitionEx::kFromBackup) {
          Unfile(guess);
          delete guess;
        }
      }
      // The flags have changed, and the list is kept best first for MatchWorkingPartition.
      SortPartitions(Partitions);
      return;
    }
  }
  // A FAT entry takes 4 bytes: 128 FAT sectors of 512 bytes hold 16384 entries.
  const uint64_t fatEntries = static_cast<uint64_t>(boot.GetFatLength()) * SectorSize / 4;
  auto make = [&](uint64_t first, uint64_t heapStart, uint32_t flags, uint64_t bound) {
    const Key key{static_cast<int64_t>(heapStart), static_cast<uint32_t>(spc)};
    // The first partition under a key keeps it; a later boot sector does not overwrite its fields.
    if (FindPartition(key)) return;
    CExFatPartitionEx* p = NewGuess(static_cast<int64_t>(heapStart), spc, flags);
    p->SectorTotal = boot.GetVolumeLength();
    p->FatLength = boot.GetFatLength();
    // Cluster numbers end at 0xFFFFFFF6; the next value is the bad-cluster mark.
    p->ClusterBound = std::min<uint64_t>(bound, 0xFFFFFFF6);
    p->FirstSector = first;
    p->FatOffset = boot.GetFatOffset();
    p->NumberOfFats = boot.GetNumberOfFats();
    p->RootCluster = boot.GetRootCluster();
    p->HeapClusters = boot.GetClusterCount();
    File(p);
  };
  make(s, heap, CExFatPartitionEx::kFromBootSector, std::max<uint64_t>(boot.GetClusterCount(), fatEntries));
  // Below sector 12 no main boot sector could lie in front, and the subtraction would wrap.
  if (s >= 12) make(s - 12, heap - 12, CExFatPartitionEx::kFromBackup, boot.GetClusterCount());
  SortPartitions(Partitions);
}

void CExFatLostFolderBuilder::OnFatStart(uint64_t s) {
  // Only partitions from a boot region know where their FAT should lie. The first one that matches
  // takes the mark, which later lets FinalizePartition say that the volume stands intact.
  for (CExFatPartitionEx* p : Partitions) {
    if (!(p->SourceFlags & (CExFatPartitionEx::kFromBootSector | CExFatPartitionEx::kFromBackup))) continue;
    const uint64_t fat = p->FirstSector + p->FatOffset;
    if (s == fat) {
      p->SourceFlags |= CExFatPartitionEx::kFirstFatSeen;
      return;
    }
    // The second FAT follows the first directly, so it starts FatLength sectors later.
    if (p->NumberOfFats >= 2 && s == fat + p->FatLength) {
      p->SourceFlags |= CExFatPartitionEx::kSecondFatSeen;
      return;
    }
  }
}

void CExFatLostFolderBuilder::AddCandidate(std::unique_ptr<CExFatFolderCandidate> owned, uint64_t prevFragment,
                                           uint64_t nextFragment) {
  // A fragment position of ~0 means that none is known. A candidate turned away here or below is
  // freed by its unique_ptr; past the release the builder owns it.
  if (!owned) return;
  // Candidates come in ascending order of first sector; one out of order (a caller feeding
  // blocks backwards) is not kept, so that the binary searches stay sound.
  if (!CandidatesBySector.empty() && CandidatesBySector.back()->FirstSector >= owned->FirstSector) return;
  CExFatFolderCandidate* c = owned.release();
  Candidates.push_back(c);
  CandidatesBySector.push_back(c);
  LastEnd = c->FirstSector + c->MaxCluster;
  // Tells whether a walk from one candidate arrives at the other. It is asked before linking,
  // because a link between two ends already joined the other way round would close a loop.
  auto reaches = [](CExFatFolderCandidate* from, CExFatFolderCandidate* to) {
    size_t steps = 0;
    for (CExFatFolderCandidate* x = from; x && steps < kMaxFragmentChain; x = x->NextFragment, ++steps)
      if (x == to) return true;
    return false;
  };
  if (prevFragment != ~0ull) {
    CExFatFolderCandidate* prev = FindCandidate(prevFragment);
    // The earlier piece must have no successor yet: the first link made stays.
    if (prev && prev != c && !prev->NextFragment && !reaches(c, prev)) {
      prev->LinkNextFragment(c);
      c->LinkPrevFragment(prev);
      CExFatFolderCandidate::NarrowTogether(*prev, *c);
    }
  }
  if (nextFragment != ~0ull) {
    // Candidates arrive in ascending order, so a next fragment found here lies at a lower sector.
    // One at a higher sector is linked when it arrives, if it names this candidate as its previous
    // fragment.
    CExFatFolderCandidate* next = FindCandidate(nextFragment);
    if (next && next != c && !next->PrevFragment && !c->NextFragment && !reaches(next, c)) {
      c->LinkNextFragment(next);
      next->LinkPrevFragment(c);
      CExFatFolderCandidate::NarrowTogether(*c, *next);
    }
  }
}

void CExFatLostFolderBuilder::MaybeStep(uint64_t s) {
  // Works off one candidate when too many wait, or when the scan has gone 0x2000000 sectors past
  // LastEnd (16 GiB at 512 bytes a sector). LastEnd is tested against the limit first, so that the
  // sum cannot wrap.
  const size_t waiting = Candidates.size() - std::min(NextToStep, Candidates.size());
  if (waiting > kWaitingBeforeStep || (LastEnd <= UINT64_MAX - 0x2000000 && s > LastEnd + 0x2000000)) Step();
}

void CExFatLostFolderBuilder::CollectPartitions(SearchedPartitionList& out) {
  // The pointers remain the builder's: a later Step may merge or cut the list and delete them, so
  // they must not be kept across it.
  for (CExFatPartitionEx* p : Partitions) {
    p->SectorSize = SectorSize;
    p->ClusterBytes = static_cast<uint32_t>(SectorSize * p->SectorsPerCluster);
    p->SyncBaseFields();
    out.push_back(p);
  }
}

// ---- hypotheses ----

int CExFatLostFolderBuilder::CountTree(CExFatFolderCandidate* root, int64_t heap, uint64_t spc,
                                       std::vector<CExFatFolderCandidate*>& out, int threshold) {
  // Tests a heap start and cluster size by walking the folder tree they would give, breadth first
  // from root. A contradiction returns 0, which refutes the guess for this root. The list out may
  // then be partly filled, so callers use it only when the score is not 0.
  out.clear();
  if (!root || spc == 0 || spc > kMaxSectorsPerCluster || heap < 0 || root->FirstSector < static_cast<uint64_t>(heap))
    return 0;
  // A folder without subfolders scores nothing: no need to walk it.
  if (threshold > 0 && !root->HasSubfolders() && !root->NextFragment) return 0;
  const uint64_t h = static_cast<uint64_t>(heap);
  const uint64_t clusterBytes = spc * SectorSize;
  // Cluster 2 is the first of the heap, hence the 2 added here and subtracted in the conversions
  // back to sectors.
  const uint64_t rootCluster = (root->FirstSector - h) / spc + 2;
  if (!IsExFatChainCluster(rootCluster)) return 0;
  // The root counts as visited, so a subfolder that names the root's cluster refutes the guess.
  std::unordered_set<uint32_t> visited{static_cast<uint32_t>(rootCluster)};
  CExFatClusterIntervals used;
  used.Insert(rootCluster);
  out.push_back(root);
  std::deque<std::pair<CExFatFolderCandidate*, int64_t>> queue{{root, 1}};
  std::vector<uint32_t> subs;
  int64_t score = 0;
  while (!queue.empty()) {
    auto [folder, depth] = queue.front();
    queue.pop_front();
    subs.clear();
    folder->CollectSubfolderClusters(subs);
    int64_t found = 0;
    for (uint32_t c : subs) {
      // Two folders cannot start in the same cluster; a repeat means the geometry, or the tree, is
      // wrong.
      if (!visited.insert(c).second) return 0;
      if (c < 2) return 0;
      const uint64_t sector = h + static_cast<uint64_t>(c - 2) * spc;
      if (sector >= TotalSectors) return 0;
      CExFatFolderCandidate* q = FindCandidate(sector);
      // A subfolder whose directory was not seen proves nothing either way: it adds no score but
      // does not refute.
      if (!q) continue;
      const uint64_t contiguous = std::min(folder->ContiguousSubfolderBytes(c), kMaxDirectoryBytes);
      if (q->IsClaimed() || q->StartsWithContinuation()) return 0;
      // Read with this geometry, the subfolder's highest cluster would lie past the device's end.
      if (q->MaxCluster >= 2 && h + static_cast<uint64_t>(q->MaxCluster - 2) * spc > TotalSectors) return 0;
      if (!q->FitsCluster(spc, contiguous, SectorSize)) return 0;
      out.push_back(q);
      if (q->HasSubfolders()) queue.emplace_back(q, depth + 1);
      ++found;
      // A folder without a FAT chain goes on in the clusters after its first; a run of them
      // that reads as its own candidate belongs to it too.
      const uint64_t clusters = contiguous / clusterBytes + (contiguous % clusterBytes != 0);
      // The length was rounded up to clusters: 10000 bytes in clusters of 4096 make 3. With fewer
      // than two there is nothing after the first to look for.
      if (clusters < 2) continue;
      const uint64_t end = sector + clusters * spc;
      auto it = std::upper_bound(CandidatesBySector.begin(), CandidatesBySector.end(), sector,
                                 [](uint64_t s, const CExFatFolderCandidate* x) { return s < x->FirstSector; });
      for (; it != CandidatesBySector.end() && (*it)->FirstSector < end; ++it) {
        CExFatFolderCandidate* more = *it;
        if ((more->FirstSector - sector) % spc != 0) continue;
        const uint64_t cluster = c + (more->FirstSector - sector) / spc;
        // A piece in the run that does not fit is passed over, whereas a named subfolder that does
        // not fit refutes the guess. The pieces taken here do not add to the score.
        if (more->IsClaimed() || more->StartsWithContinuation() || !more->FitsCluster(spc, contiguous, SectorSize) ||
            !visited.insert(static_cast<uint32_t>(cluster)).second)
          continue;
        out.push_back(more);
        if (more->HasSubfolders()) queue.emplace_back(more, depth + 1);
      }
    }
    // Deeper finds weigh more: three subfolders of the root, one of them with two of its own,
    // score 1 * 3 + 2 * 2 = 7.
    score += depth * found;
    if (score > INT_MAX) score = INT_MAX;
  }
  if (score < threshold) return 0;
  // The folders of the tree are tested against one shared set of used clusters, which begins with
  // the root's own, so that their contents are judged together and not folder by folder.
  for (CExFatFolderCandidate* c : out)
    if (!c->ClustersFit(used, clusterBytes)) return 0;
  return static_cast<int>(score);
}

void CExFatLostFolderBuilder::AddGuess(int64_t heap, uint64_t spc, uint64_t clusters, uint32_t rootCluster,
                                       std::vector<CExFatPartitionEx*>& results, bool& stop) {
  if (CExFatPartitionEx* p = FindPartition({heap, static_cast<uint32_t>(spc)})) {
    // The key is taken by a partition with another root, and that partition stands; this guess is
    // dropped.
    if (p->RootCluster != rootCluster) return;
    // A partition already there is confirmed: the other guesses of this root go.
    p->SourceFlags |= CExFatPartitionEx::kFromRoot;
    p->RootCluster = rootCluster;
    for (CExFatPartitionEx* r : results)
      if (r != p) delete r;
    // The confirmed partition is already filed, yet it goes into results so that MergeResults can
    // claim the root for it. The stop flag ends the caller's loops.
    results.assign(1, p);
    stop = true;
    return;
  }
  // Within one procedure every (heap, cluster size) is tried once, so results never repeat a key.
  CExFatPartitionEx* p = NewGuess(heap, spc, CExFatPartitionEx::kFromRoot);
  p->ClusterBound = clusters;
  const uint64_t left = TotalSectors > static_cast<uint64_t>(heap) ? TotalSectors - static_cast<uint64_t>(heap) : 0;
  // The bitmap's bit count gives the volume's size: 1000 clusters of 8 sectors make 8000 sectors,
  // if that many are left after the heap start. A count of 0 falls back to the rest of the device.
  const uint64_t span = spc * clusters;
  p->SectorTotal = span != 0 && span < left ? span : left;
  p->RootCluster = rootCluster;
  results.push_back(p);
}

void CExFatLostFolderBuilder::GuessFromUpcase(CExFatFolderCandidate* r) {
  // The root's up-case entry names the table's cluster, and the scan knows sectors where such
  // tables lie. Each pairing of the two, with a cluster size, fixes the heap start.
  if (UpcasePositions.empty() || r->UpcaseLength() == 0 || r->UpcaseCluster() < 2) return;
  const uint64_t u = r->UpcaseLength() / SectorSize + (r->UpcaseLength() % SectorSize != 0);
  std::vector<CExFatPartitionEx*> results;
  bool stop = false;
  size_t guesses = 0;
  for (uint64_t p : UpcasePositions) {
    if (stop || guesses >= kMaxGuessesPerRoot) break;
    const uint64_t d = AbsDiff(r->FirstSector, p);
    // The table fills u sectors, so a root closer behind it would lie inside it.
    if (d < u || d == 0) continue;
    // Root and table both start on a cluster boundary, so the cluster size divides their distance.
    // The bit expression keeps the lowest set bit, the largest power of two that divides it: 24
    // gives 8.
    const uint64_t largest = std::min<uint64_t>({d & (~d + 1), r->ClusterSizeHigh, kMaxSectorsPerCluster});
    for (uint64_t spc = r->ClusterSizeLow; spc <= largest && !stop && guesses < kMaxGuessesPerRoot; spc *= 2) {
      if (d % spc != 0) break;
      const uint64_t back = static_cast<uint64_t>(r->UpcaseCluster() - 2) * spc;
      if (back > p) break;
      // With the table at sector 5000, up-case cluster 3 and 8 sectors per cluster, the heap
      // starts at 5000 - 8 = 4992. A root at 5016 is then cluster 24 / 8 + 2 = 5.
      const uint64_t heap = p - back;
      if (r->FirstSector < heap) continue;
      const uint64_t rootCluster = (r->FirstSector - heap) / spc + 2;
      // The root is expected before the clusters its entries name; a number at or above the lowest
      // of them is no guess.
      if (rootCluster < r->MinCluster) {
        AddGuess(static_cast<int64_t>(heap), spc, r->BitmapBits(), static_cast<uint32_t>(rootCluster), results, stop);
        ++guesses;
      }
    }
  }
  MergeResults(results, r);
}

void CExFatLostFolderBuilder::GuessFromOwnCluster(CExFatFolderCandidate* r) {
  // Needs no up-case table on the device: it tries cluster numbers for the root itself and derives
  // the heap from each.
  if (!IsExFatChainCluster(r->MinCluster)) return;
  std::vector<CExFatPartitionEx*> results;
  bool stop = false;
  size_t guesses = 0;
  // At least 1, because the bound below divides by it and the loop doubles it.
  const uint64_t low = std::max<uint64_t>(r->ClusterSizeLow, 1);
  const uint64_t high = std::min<uint64_t>(r->ClusterSizeHigh, kMaxSectorsPerCluster);
  // The root's own cluster lies on the device before the root: with the smallest cluster at
  // most FirstSector / low clusters after cluster 2, however high the clusters its entries name
  // (a subfolder at 0x80000006 would otherwise make two billion turns without one guess).
  const uint64_t end = std::min<uint64_t>(r->MinCluster, r->FirstSector / low + 3);
  // Real roots lie just after the bitmap and the up-case table: the lowest clusters first. The
  // turns are counted too, whether they guess or not.
  size_t turns = 0;
  for (uint64_t c = r->MetaClusterEnd(); c < end && !stop && guesses < kMaxGuessesPerRoot && turns < kMaxGuessesPerRoot;
       ++c, ++turns) {
    for (uint64_t spc = low; spc <= high && !stop && guesses < kMaxGuessesPerRoot; spc *= 2) {
      // A root at sector 1000 taken as cluster 5 with 8 sectors per cluster puts the heap at 1000
      // - 24 = 976. Once the heap would start before sector 0, larger clusters only push it
      // further back.
      const uint64_t back = (c - 2) * spc;
      if (back > r->FirstSector) break;
      AddGuess(static_cast<int64_t>(r->FirstSector - back), spc, r->BitmapBits(), static_cast<uint32_t>(c), results, stop);
      ++guesses;
    }
  }
  MergeResults(results, r);
}

void CExFatLostFolderBuilder::MergeResults(std::vector<CExFatPartitionEx*>& results, CExFatFolderCandidate* root) {
  // Takes over the partitions in results: each ends up filed or deleted, and the list is emptied.
  // The cut comes before new ones are filed.
  if (Partitions.size() > kPartitionsBeforeCut) {
    // The list is ranked best first: the weakest guesses go.
    SortPartitions(Partitions);
    // A confirmed partition is in both lists; deleting it in the cut would leave results with a
    // dangling pointer.
    std::unordered_set<CExFatPartitionEx*> inResults(results.begin(), results.end());
    std::vector<CExFatPartitionEx*> kept;
    std::vector<CExFatPartitionEx*> dropped;
    for (CExFatPartitionEx* p : Partitions)
      (kept.size() < kPartitionsAfterCut || inResults.count(p) ? kept : dropped).push_back(p);
    for (CExFatPartitionEx* p : dropped) {
      // The index reads the key from the partition, so it must let go before the delete.
      PartitionsByKey.Erase(p);
      delete p;
    }
    Partitions.swap(kept);
  }
  std::vector<CExFatFolderCandidate*> list;
  for (CExFatPartitionEx* r : results) {
    if (root && !r->Claimed.count(root)) {
      // These claims are not firm: several guesses may hold the same directory until Resolve
      // decides. They still count in the ranking, so they are made before the sort.
      r->Claim(root, false, 0);
      if (CountTree(root, static_cast<int64_t>(r->HeapStartSector), r->SectorsPerCluster, list, 1))
        r->ClaimList(list, false, 0);
    }
    CExFatPartitionEx* existing = FindPartition(r->GetKey());
    if (!existing) {
      // A partition already filed under the key wins and the newcomer goes. Where both are the
      // same object, neither branch may touch it.
      File(r);
    } else if (existing != r) {
      delete r;
    }
  }
  results.clear();
  SortPartitions(Partitions);
}

bool CExFatLostFolderBuilder::MatchWorkingPartition(CExFatFolderCandidate* c) {
  // True when a partition already filed explains the candidate, so that Step need not invent more
  // guesses for it.
  size_t looked = 0;
  const std::vector<CExFatPartitionEx*> snapshot = Partitions;
  std::vector<CExFatFolderCandidate*> list;
  for (CExFatPartitionEx* p : snapshot) {
    if (!InRange(*p, *c)) continue;
    // The list is ranked, so the best 16 partitions that cover the candidate are asked; those out
    // of its range do not count.
    if (++looked > 16) break;
    const uint64_t spc = p->SectorsPerCluster;
    if (c->IsClusterSizeIncompatible(spc) || c->FirstSector < p->HeapStartSector ||
        (c->FirstSector - p->HeapStartSector) % spc != 0)
      continue;
    if (p->Claimed.count(c)) return true;
    if (!c->HasSubfolders()) continue;
    // A guess with no evidence ranked above pairing needs a tree scoring 7 before it takes the
    // candidate; a better founded one needs just one subfolder found.
    const int threshold = p->SourceFlags <= CExFatPartitionEx::kFromPairing ? 7 : 1;
    if (CountTree(c, static_cast<int64_t>(p->HeapStartSector), spc, list, threshold)) {
      p->ClaimList(list, false, 0);
      SortPartitions(Partitions);
      return true;
    }
  }
  return false;
}

void CExFatLostFolderBuilder::Pairing(CExFatFolderCandidate* parent, CExFatFolderCandidate* other, int threshold) {
  // Supposes that other is one of parent's subfolders and tries each subfolder cluster and cluster
  // size for it. Scores below 5 are passed over even where the caller's threshold is smaller.
  int best = 5;
  std::vector<CExFatPartitionEx*> results;
  std::vector<uint32_t> subs;
  parent->CollectSubfolderClusters(subs);
  std::vector<CExFatFolderCandidate*> list;
  const uint64_t high = std::min<uint64_t>(parent->ClusterSizeHigh, kMaxSectorsPerCluster);
  for (uint64_t spc = parent->ClusterSizeLow; spc <= high; spc *= 2) {
    if (other->IsClusterSizeIncompatible(spc) || spc < parent->SectorCount) continue;
    // A distance that this size does not divide is not divided by its doubles either, so the
    // search ends.
    if (AbsDiff(other->FirstSector, parent->FirstSector) % spc != 0) break;
    for (uint32_t c : subs) {
      if (c > other->MaxCluster || c < 2) continue;
      // If other is subfolder cluster 10 and a cluster has 8 sectors, the heap starts 64 sectors
      // before it: 2064 gives 2000.
      const uint64_t back = static_cast<uint64_t>(c - 2) * spc;
      if (back > other->FirstSector) break;
      const uint64_t heap = other->FirstSector - back;
      if (heap + 3 * spc > parent->FirstSector) break;
      const Key key{static_cast<int64_t>(heap), static_cast<uint32_t>(spc)};
      // Resolve has turned this geometry down already; guessing it again would repeat the work.
      if (RejectedKeys.count(key)) continue;
      if ((parent->FirstSector - heap) / spc + 2 > parent->MaxCluster) continue;
      const int score = CountTree(parent, static_cast<int64_t>(heap), spc, list, threshold);
      if (score == 0 || score < best) continue;
      // A better score discards the guesses gathered so far, while equal scores stand side by
      // side. Partitions already filed are not in results, so they are not deleted here.
      if (score > best) {
        for (CExFatPartitionEx* r : results) delete r;
        results.clear();
      }
      best = score;
      CExFatPartitionEx* p = FindPartition(key);
      if (p) {
        p->SourceFlags |= CExFatPartitionEx::kFromPairing;
      } else {
        for (CExFatPartitionEx* r : results)
          if (r->GetKey() == key) p = r;
        if (!p) {
          p = NewGuess(static_cast<int64_t>(heap), spc, CExFatPartitionEx::kFromPairing);
          results.push_back(p);
        }
      }
      p->ClaimList(list, false, 0);
    }
  }
  // No root is passed, because the claims were made above.
  MergeResults(results, nullptr);
}

void CExFatLostFolderBuilder::GuessFromDirectory(CExFatFolderCandidate* d) {
  if (!IsExFatChainCluster(d->MinCluster) || !IsExFatChainCluster(d->MaxCluster)) return;
  // Guesses are noted first and filed after the loop: if any cluster size meets a partition
  // already filed, that one takes the directory and none of the noted ones are made.
  std::vector<Key> noted;
  const uint64_t high = std::min<uint64_t>(d->ClusterSizeHigh, kMaxSectorsPerCluster);
  for (uint64_t spc = d->ClusterSizeLow; spc <= high; spc *= 2) {
    if (spc < d->SectorCount) continue;
    // The directory taken as the cluster just before its lowest entry's.
    const int64_t ownIndex = static_cast<int64_t>(d->MinCluster) - 3;
    // With lowest cluster 10 the directory is taken as cluster 9, which is 7 clusters into the
    // heap. At sector 1056 and 8 sectors per cluster that gives 1056 - 56 = 1000. The sum is
    // signed, as it may fall below 0.
    const int64_t heap = static_cast<int64_t>(d->FirstSector) - ownIndex * static_cast<int64_t>(spc);
    if (heap < 0) break;
    // The highest cluster the entries name must still start on the device; larger clusters move it
    // further out, so the loop ends.
    if (static_cast<uint64_t>(heap) + static_cast<uint64_t>(d->MaxCluster - 2) * spc > TotalSectors) break;
    const Key key{heap, static_cast<uint32_t>(spc)};
    if (CExFatPartitionEx* p = FindPartition(key)) {
      p->Claim(d, false, 0);
      p->SourceFlags |= CExFatPartitionEx::kFromDirectory;
      return;
    }
    noted.push_back(key);
  }
  for (const Key& key : noted) {
    CExFatPartitionEx* p = NewGuess(key.first, key.second, CExFatPartitionEx::kFromDirectory);
    p->Claim(d, false, 0);
    File(p);
  }
}

void CExFatLostFolderBuilder::Step() {
  if (NextToStep >= Candidates.size()) return;
  // Moves on before the work, so each call deals with one candidate whichever way it returns.
  const size_t i = NextToStep++;
  CExFatFolderCandidate* c = Candidates[i];
  // A root with its metadata entries fixes a geometry by itself and needs no partner.
  if (c->HasAllMeta()) {
    GuessFromUpcase(c);
    GuessFromOwnCluster(c);
    return;
  }
  if (MatchWorkingPartition(c) || !c->HasSubfolders()) return;
  // Looks up to 31 candidates back and 128 ahead. Both need subfolders, and a tree must score 7,
  // since so wide a window offers many chance matches.
  const size_t from = i >= 31 ? i - 31 : 0;
  const size_t to = std::min(Candidates.size() - 1, i + 128);
  for (size_t j = from; j <= to; ++j) {
    CExFatFolderCandidate* q = Candidates[j];
    if (q == c || q->HasAllMeta() || !q->HasSubfolders() || q->StartsWithContinuation()) continue;
    Pairing(c, q, 7);
  }
}

void CExFatLostFolderBuilder::PairingNearby() {
  // Runs on the directories that the first Resolve left over. The window is narrow, 8 back and 7
  // ahead, so a lower threshold of 3 is given and the partner may be without subfolders.
  for (size_t i = 0; i < Candidates.size(); ++i) {
    CExFatFolderCandidate* d = Candidates[i];
    if (!d->StartsWithContinuation()) GuessFromDirectory(d);
    if (!d->HasSubfolders()) continue;
    const size_t from = i >= 8 ? i - 8 : 0;
    const size_t to = std::min(Candidates.size() - 1, i + 7);
    for (size_t j = from; j <= to; ++j) {
      CExFatFolderCandidate* e = Candidates[j];
      if (e == d || e->StartsWithContinuation()) continue;
      Pairing(d, e, 3);
    }
  }
}

// ---- choosing ----

void CExFatLostFolderBuilder::Attach(CExFatPartitionEx& x, CExFatFolderCandidate* c) {
  // Makes firm claims for the partition. The caller has checked that the candidate lies in range,
  // so the subtraction below cannot wrap.
  const uint64_t heap = x.HeapStartSector, spc = x.SectorsPerCluster;
  if ((c->FirstSector - heap) % spc != 0 || c->StartsWithContinuation() || x.Claimed.count(c)) return;
  std::vector<CExFatFolderCandidate*> list;
  const int score = CountTree(c, static_cast<int64_t>(heap), spc, list, 1);
  if (score) {
    // The tree's score becomes the value of each claim, so FinalChoice can tell a strong claim on
    // a sector from a weak one.
    x.ClaimList(list, true, score);
    return;
  }
  const uint64_t own = (c->FirstSector - heap) / spc + 2;
  CExFatClusterIntervals used;
  used.Insert(own);
  // Without a tree the directory is still taken if its entries start in the cluster right after
  // it: heap 1000, 8 sectors per cluster and sector 1056 make it cluster 9, so its lowest entry
  // must be in 10.
  if (c->ClustersFit(used, SectorSize * spc) && c->MinCluster == own + 1) x.Claim(c, true, 1);
}

void CExFatLostFolderBuilder::Absorb(CExFatPartitionEx& x) {
  // Needs at least one aligned position, in ascending order. Resolve guarantees both, and
  // FinalizePartition appends other positions only later.
  const uint64_t first = x.AlignedPositions().front(), last = x.AlignedPositions().back();
  std::vector<CExFatFolderCandidate*> left;
  left.reserve(Candidates.size());
  size_t i = 0;
  for (; i < Candidates.size(); ++i) {
    CExFatFolderCandidate* c = Candidates[i];
    if (c->FirstSector > last) break;
    if (c->FirstSector >= first && x.Claimed.count(c)) {
      // The candidate leaves the working list but stays in CandidatesBySector, where the tree
      // building finds it.
      Absorbed.insert(c);
    } else {
      left.push_back(c);
    }
  }
  left.insert(left.end(), Candidates.begin() + static_cast<std::ptrdiff_t>(i), Candidates.end());
  Candidates.swap(left);
  // The list may have shrunk below the old position.
  NextToStep = std::min(NextToStep, Candidates.size());
}

void CExFatLostFolderBuilder::Resolve() {
  // Partitions leaves this method empty, its members accepted or rejected. Clearing the index as
  // well lets the next round guess without meeting them.
  PartitionsByKey.Clear();
  // Order decides here: the best partition is weighed first and absorbs its directories before
  // weaker ones are looked at.
  SortPartitions(Partitions);
  std::vector<CExFatPartitionEx*> intactOnes;
  for (CExFatPartitionEx* x : Partitions)
    if (x->IsIntact()) intactOnes.push_back(x);
  // A candidate inside the range of an intact volume that lies within x's (an image file of a
  // volume kept on x) is that volume's, not x's.
  auto insideNested = [&](const CExFatPartitionEx& x, const CExFatFolderCandidate& c) {
    const uint64_t xEnd = x.FirstSector + x.SectorTotal;
    for (const CExFatPartitionEx* y : intactOnes) {
      if (y == &x) continue;
      const uint64_t yEnd = y->FirstSector + y->SectorTotal;
      // Nested means strictly smaller in extent: two volumes with the same range do not shut each
      // other out.
      const bool nested = y->FirstSector >= x.FirstSector && yEnd <= xEnd && (y->FirstSector > x.FirstSector || yEnd < xEnd);
      if (nested && c.FirstSector >= y->HeapStartSector && c.FirstSector < yEnd) return true;
    }
    return false;
  };
  std::vector<CExFatPartitionEx*> kept;
  for (CExFatPartitionEx* x : Partitions) {
    bool absorbed = false;
    for (CExFatFolderCandidate* c : x->Claimed)
      if (Absorbed.count(c)) {
        absorbed = true;
        break;
      }
    if (absorbed) {
      // One directory lost to a better partition refutes the whole guess. Its key is kept so that
      // Pairing does not try it again; the object stays in Rejected until Clear.
      RejectedKeys.insert(x->GetKey());
      Rejected.push_back(x);
      continue;
    }
    // The loose claims have served for ranking and the test above. The claims that count are built
    // anew from the candidates in range.
    x->Claimed.clear();
    x->ClearPlacement();
    const bool intact = x->IsIntact();
    const uint64_t heap = x->HeapStartSector, spc = x->SectorsPerCluster;
    const uint64_t start = heap + 2 * spc, end = heap + x->SectorTotal;
    auto it = std::lower_bound(CandidatesBySector.begin(), CandidatesBySector.end(), start,
                               [](const CExFatFolderCandidate* c, uint64_t s) { return c->FirstSector < s; });
    for (; it != CandidatesBySector.end() && (*it)->FirstSector < end; ++it) {
      CExFatFolderCandidate* c = *it;
      if (!InRange(*x, *c)) continue;
      const bool aligned = (c->FirstSector - heap) % spc == 0;
      if (c->IsClusterSizeIncompatible(spc)) {
        // A directory grown without a FAT chain lies in consecutive clusters and reads as one
        // run longer than a cluster. It claims nothing, but its files belong in the tree.
        if (aligned && c->ClusterSizeLow <= spc && spc <= c->ClusterSizeHigh && c->SectorCount > spc) {
          x->AlignedPositions().push_back(c->FirstSector);
          if (intact && !insideNested(*x, *c)) x->Claim(c, true, 1);
        } else if (intact && aligned && !insideNested(*x, *c)) {
          // The sizes a folder's entries suggest rest on their flags (a file without a FAT chain
          // fills every cluster up to the next file's), and one flag set by a faulty driver is
          // enough to mislead them. An intact boot sector's geometry is not overruled by them:
          // the folder on its clusters is this volume's.
          x->AlignedPositions().push_back(c->FirstSector);
          x->Claim(c, true, 1);
        }
        continue;
      }
      (aligned ? x->AlignedPositions() : x->OtherPositions()).push_back(c->FirstSector);
      Attach(*x, c);
      if (c->HasAllMeta() && aligned) {
        const uint64_t own = (c->FirstSector - heap) / spc + 2;
        // A root cluster of 0xFFFFFFFF means not known, so a directory with root metadata is
        // accepted at any cluster; otherwise it must be the one named.
        if (x->RootCluster == 0xFFFFFFFF || x->RootCluster == own) x->Claim(c, true, 1);
      }
      // An intact boot sector places the heap: every directory on its clusters is this volume's,
      // whatever its entries seem to say of another geometry. A guess that reads them otherwise
      // (one cluster off, or a second volume of smaller clusters) loses them and is dropped.
      if (intact && aligned && !x->Claimed.count(c) && !insideNested(*x, *c)) x->Claim(c, true, 1);
    }
    // This also protects Absorb, which reads the first and last aligned position.
    if (x->AlignedPositions().empty() || x->Claimed.empty()) {
      RejectedKeys.insert(x->GetKey());
      Rejected.push_back(x);
      continue;
    }
    Absorb(*x);
    kept.push_back(x);
  }
  Partitions.clear();
  Accepted.insert(Accepted.end(), kept.begin(), kept.end());
}

// Adds to out the sectors in [from, to) of the volume's FAT copies that still read as a FAT, as
// half-open stretches.
void CExFatPartitionEx::GetStandingRecords(IStorageDevice* device, int64_t from, int64_t to,
                                           std::vector<SectorStretch>& out) {
  // The format writes the whole FAT, and the volume keeps every entry a cluster number, a mark
  // or 0: a sector another volume's file wrote over since rarely reads so.
  if (!StandsIntact || !device || FatLength == 0 || from >= to || device->GetSectorSize() != static_cast<int>(SectorSize))
    return;
  const uint64_t clusters = HeapClusters ? HeapClusters : ClusterBound;
  const uint64_t fat = FirstSector + FatOffset;
  const uint64_t copies = NumberOfFats >= 2 ? 2 : 1;
  constexpr uint64_t kChunk = 64;
  std::vector<uint8_t> buffer(static_cast<size_t>(kChunk) * SectorSize);
  for (uint64_t copy = 0; copy < copies; ++copy) {
    // Cuts the copy's extent to the range asked for; outside it, begin is not below end and the
    // loop does not run.
    const int64_t begin = std::max<int64_t>(from, static_cast<int64_t>(fat + copy * FatLength));
    const int64_t end = std::min<int64_t>(to, static_cast<int64_t>(fat + (copy + 1) * FatLength));
    for (int64_t s = begin; s < end; s += static_cast<int64_t>(kChunk)) {
      const uint64_t n = std::min<uint64_t>(kChunk, static_cast<uint64_t>(end - s));
      // A failed read skips its 64 sectors, which are then not reported as standing.
      if (!device->ReadSectors(buffer.data(), static_cast<uint64_t>(s), n)) continue;
      for (uint64_t i = 0; i < n; ++i) {
        bool entries = true;
        for (uint32_t at = 0; entries && at + 4 <= SectorSize; at += 4) {
          const uint8_t* e = buffer.data() + i * SectorSize + at;
          const uint32_t v = static_cast<uint32_t>(e[0]) | static_cast<uint32_t>(e[1]) << 8 |
                             static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[3]) << 24;
          // With 1000 clusters, 0, the numbers 2 to 1001 and marks from 0xFFFFFFF7 up are
          // accepted. A single other value, such as 1 or 1002, rules the sector out.
          entries = v == 0 || (v >= 2 && v < clusters + 2) || v >= 0xFFFFFFF7u;
        }
        if (!entries) continue;
        const int64_t sector = s + static_cast<int64_t>(i);
        // Joins sectors across chunks too, and across the two copies where they adjoin.
        if (!out.empty() && out.back().End == sector) {
          ++out.back().End;
        } else {
          out.push_back({sector, sector + 1});
        }
      }
    }
  }
}

void CExFatLostFolderBuilder::FinalizePartition(CExFatPartitionEx& k) {
  k.SectorSize = SectorSize;
  k.ClusterBytes = static_cast<uint32_t>(SectorSize * k.SectorsPerCluster);
  const bool boot = (k.SourceFlags & (CExFatPartitionEx::kFromBootSector | CExFatPartitionEx::kFromBackup)) != 0;
  // A boot region tells its own extent; a guess ends at its last aligned directory. The position
  // exists because Resolve rejects partitions without one.
  const uint64_t end = boot ? k.HeapStartSector + k.SectorTotal : k.AlignedPositions().back();
  k.RepeatCount = static_cast<int64_t>(k.Claimed.size());
  auto part = [](bool both, bool one) { return both ? 50 : one ? 45 : 10; };
  const uint32_t f = k.SourceFlags;
  // Each pair of flags gives 50 for both, 45 for one and 10 for none, so evidence runs from 20 to
  // 100. One high flag with both low ones makes 45 + 50 = 95.
  k.Evidence = part((f & 0xC0000000) == 0xC0000000, (f & 0xC0000000) != 0) + part((f & 3) == 3, (f & 3) != 0);
  // A boot region (or its backup) whose FAT was found where it says stands on its own, whatever
  // was formatted over it since.
  k.StandsIntact = boot && (f & 3) != 0;
  for (uint64_t pos : k.OtherPositions()) {
    if (pos >= end) break;
    // Directories off the cluster grid join the list for BuildTreeNodes. From here on it is no
    // longer ascending as a whole.
    k.AlignedPositions().push_back(pos);
  }
  // The cluster numbers (and the map of used clusters) end where the device does, unless a boot
  // sector counts them: a volume cut short by the device's end keeps its clusters past the cut,
  // so that its files there read as lost rather than as ending early.
  const uint64_t deviceClusters =
      TotalSectors > k.HeapStartSector ? (TotalSectors - k.HeapStartSector) / k.SectorsPerCluster + 2 : 2;
  // With the heap at 1000, 9000 sectors and 8 per cluster, the device holds 1000 clusters, so the
  // bound is 1002.
  if (k.ClusterBound == 0 || (!boot && k.ClusterBound > deviceClusters))
    k.ClusterBound = std::min<uint64_t>(deviceClusters, 0xFFFFFFF6);
  k.SyncBaseFields();
}

void CExFatLostFolderBuilder::FinalChoice(std::vector<CExFatPartitionEx*>& out) {
  SortPartitions(Accepted);
  std::vector<CExFatPartitionEx*> left = std::move(Accepted);
  Accepted.clear();
  for (size_t i = 0; i < left.size(); ++i) {
    CExFatPartitionEx* k = left[i];
    if (!k) continue;
    for (size_t j = i + 1; j < left.size(); ++j) {
      CExFatPartitionEx* l = left[j];
      // A partition with more firm claims than k cannot be covered by it.
      if (!l || l->FirmClaims().size() > k->FirmClaims().size()) continue;
      bool covered = true;
      for (const auto& [sector, value] : l->FirmClaims()) {
        auto it = k->FirmClaims().find(sector);
        // A claim is covered when k holds the same sector with at least the same value: 7 covers
        // 3, but a 9 keeps the other partition alive.
        if (it == k->FirmClaims().end() || it->second < value) {
          covered = false;
          break;
        }
      }
      if (covered) {
        delete l;
        // The empty slot keeps the outer loop from using the deleted partition.
        left[j] = nullptr;
      }
    }
    FinalizePartition(*k);
    // Ownership passes to the caller; Clear no longer reaches this partition.
    out.push_back(k);
  }
}

void CExFatLostFolderBuilder::Finish(std::vector<CExFatPartitionEx*>& out) {
  while (NextToStep < Candidates.size()) Step();
  // The first round settles the well-founded volumes and removes their directories. The looser
  // guesses of PairingNearby then see just the remainder, and a second round judges them.
  Resolve();
  PairingNearby();
  Resolve();
  FinalChoice(out);
  PartitionsByKey.Clear();
}

// ---- trees ----

void CExFatLostFolderBuilder::BuildTreeNodes(CExFatPartitionEx& k, std::vector<CFileNode*>& out) {
  const uint64_t spc = k.SectorsPerCluster ? k.SectorsPerCluster : 1;
  // ~0 equals no candidate's sector, so without a known root none is taken for it.
  const uint64_t rootSector = IsExFatChainCluster(k.RootCluster) ? k.ClusterToSector(k.RootCluster) : ~0ull;
  std::map<uint64_t, int64_t> chainSectors;  // sector of a folder's cluster -> the folder's node id
  // Bounds a folder's cluster list: with 4096-byte clusters 65536 of them reach the 256 MiB limit.
  const uint64_t maxChain = std::max<uint64_t>(1, kMaxDirectoryBytes / std::max<uint32_t>(k.ClusterBytes, 1));

  auto folderNodes = [&](const CExFatFolderCandidate& folder, std::span<const ExFatHeldSet> entries, int64_t parent) {
    // The folder's sets in use ascend by first cluster.
    k.FolderFirstClusters.clear();
    for (const ExFatHeldSet& rec : folder.InUseEntries())
      if (IsExFatChainCluster(rec.FirstCluster)) k.FolderFirstClusters.push_back(rec.FirstCluster);
    for (const ExFatHeldSet& rec : entries) {
      CFileNode* node = k.BuildFileNode(rec, folder.NameOf(rec), folder.LocationOf(rec), folder.ValidLengthOf(rec));
      if (!node) continue;
      // The id is the sector of the item's first cluster, so a directory found at that sector can
      // name its folder without a search.
      const int64_t id = static_cast<int64_t>(k.ClusterToSector(rec.FirstCluster));
      node->SetNodeId(id);
      node->SetParentId(parent);
      out.push_back(node);
      if (!rec.IsDirectory() || !IsExFatChainCluster(rec.FirstCluster)) continue;
      uint64_t left = std::min(rec.DataLength, kMaxDirectoryBytes);
      if (rec.NoFatChain) {
        // No FAT chain: the folder's clusters follow one another.
        const uint64_t n = std::min(maxChain, std::max<uint64_t>(1, (left + k.ClusterBytes - 1) / k.ClusterBytes));
        // 10000 bytes in 4096-byte clusters give three turns. A sector already entered keeps its
        // first folder, and only a set in use marks clusters live.
        for (uint64_t i = 0; i < n && IsExFatChainCluster(rec.FirstCluster + i); ++i) {
          chainSectors.emplace(k.ClusterToSector(static_cast<uint32_t>(rec.FirstCluster + i)), id);
          if (rec.InUse) k.MarkLive(rec.FirstCluster + i, 1);
        }
        continue;
      }
      uint32_t c = rec.FirstCluster;
      for (uint64_t steps = 0; IsExFatChainCluster(c) && steps < maxChain; ++steps) {
        // A sector already entered ends the walk, which also stops a looping chain. The first
        // cluster is exempt, since another set may name the same folder.
        if (!chainSectors.emplace(k.ClusterToSector(c), id).second && steps > 0) break;
        if (rec.InUse) k.MarkLive(c, 1);
        left = left > k.ClusterBytes ? left - k.ClusterBytes : 0;
        // The folder's length ends the walk even if the FAT goes on; a length of 0 still covers
        // the first cluster.
        if (left == 0) break;
        c = k.GetNextCluster(c, false);
      }
    }
  };

  std::vector<CExFatFolderCandidate*> pendingOrder;
  std::unordered_set<CExFatFolderCandidate*> pending, done;
  for (uint64_t pos : k.AlignedPositions()) {
    CExFatFolderCandidate* c = FindCandidate(pos);
    if (!c) continue;
    // A later fragment belongs under its first one's parent, so it waits until that chain has been
    // walked.
    if (c->PrevFragment) {
      if (!done.count(c) && pending.insert(c).second) pendingOrder.push_back(c);
      continue;
    }
    // By default the parent is the directory's own sector, which is the id of its folder's node if
    // one exists. Otherwise the entries share a parent id that names a lost folder.
    int64_t parent = static_cast<int64_t>(c->FirstSector);
    if (c->FirstSector == rootSector) {
      parent = -1;
      k.RootFolderFound = true;
    } else {
      // Finds the nearest folder cluster at or before the directory. With one at 2000 and 8
      // sectors per cluster, a directory at 2004 belongs to that folder and one at 2008 does not.
      auto it = chainSectors.upper_bound(c->FirstSector);
      if (it != chainSectors.begin()) {
        --it;
        if (c->FirstSector < it->first + spc) parent = it->second;
      }
    }
    size_t steps = 0;
    // The fragments of one directory share its parent. Those done leave the pending set, so their
    // entries are not added twice.
    for (CExFatFolderCandidate* f = c; f && steps < kMaxFragmentChain; f = f->NextFragment, ++steps) {
      if (done.count(f)) break;
      pending.erase(f);
      done.insert(f);
      folderNodes(*f, f->InUseEntries(), parent);
      folderNodes(*f, f->DeletedEntries(), parent);
    }
  }
  for (CExFatFolderCandidate* c : pendingOrder) {
    // What still waits here has a first fragment that was not reached from the positions above, so
    // it becomes a folder of its own.
    if (!pending.count(c)) continue;
    const int64_t parent = c->FirstSector == rootSector ? -1 : static_cast<int64_t>(c->FirstSector);
    folderNodes(*c, c->InUseEntries(), parent);
    folderNodes(*c, c->DeletedEntries(), parent);
  }
  k.FolderFirstClusters = {};
}
