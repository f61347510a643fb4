// CFatDirectoryWalker, continued: what the walk and the partition tree use to repair a deleted
// FAT32 entry's first cluster and to make and merge the folders of lost directories. Nothing here
// calls back into the walk (FATDirectoryWalker.cpp) or the partition tree
// (FATDirectoryWalkerPartition.cpp): both sit above it.
#include "fs/fat/FATDirectoryWalker.h"

#include <algorithm>
#include <string>

#include "model/FileNode.h"
#include "fs/fat/FATDirEntry.h"
#include "fs/fat/FATFileProperties.h"
#include "platform/Log.h"

// Shared by the whole process: fetch_add gives each rebuilt folder its own number even when
// several walkers run at once.
std::atomic<uint32_t> gLostDirectoryCounter{0};

namespace {
// Seconds of a FILETIME; only differences of two are used, so the zone does not matter.
int64_t Seconds(uint64_t fileTime) { return static_cast<int64_t>(fileTime / 10000000ull); }

// Clusters needed for a byte count, so 10000 bytes in 4096-byte clusters give 3. A zero cluster
// size gives 0 instead of a division by zero.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return b ? (a + b - 1) / b : 0; }
}  // namespace

// Splits the siblings into live and deleted lists sorted by creation second, with list order
// breaking ties, so that Repair can find neighbours in time by binary search. Nodes without FAT
// properties are skipped.
FatRepairIndex::FatRepairIndex(const FatNodeList& siblings, uint64_t clusterBytes) : clusterBytes_(clusterBytes) {
  uint64_t highest = 0;
  size_t order = 0;
  bool anyDeleted = false;
  for (CFileNode* s : siblings) {
    CFATFileProperties* p = FatProps(s);
    if (!p) continue;
    const uint64_t size = static_cast<uint64_t>(p->GetFileSize());
    // Leaves out sizes of 4194304010 bytes and up; a negative size, cast to unsigned, is dropped
    // here too.
    if (size / 10 > 0x19000000) continue;
    uint64_t ct = 0;
    const Entry e{Seconds(*p->GetCreationTime(&ct)), order++, p->GetFirstCluster(), size};
    if (IsDeletedStatus(p->GetStatusFlags())) {
      // First in list order, not in time: Repair falls back on it, so it must be taken before the
      // sort.
      if (!anyDeleted) firstDeleted_ = e;
      anyDeleted = true;
      deleted_.push_back(e);
      continue;
    }
    const bool isDir = (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) != 0;
    if (e.first > highest) {
      highest = e.first;
      // The end belongs to the live sibling with the highest first cluster, and is exclusive: a
      // file at cluster 100 with 3 clusters gives 103. A folder adds nothing for its size.
      liveEnd_ = isDir ? e.first : e.first + CeilDiv(size, clusterBytes_);
    }
    live_.push_back(isDir ? Entry{e.seconds, e.order, e.first, 0} : e);
  }
  const auto byTime = [](const Entry& a, const Entry& b) {
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.order < b.order;
  };
  std::sort(live_.begin(), live_.end(), byTime);
  std::sort(deleted_.begin(), deleted_.end(), byTime);
}

// Guesses the lost high part of a first cluster from siblings created around the same time, on the
// idea that files made together lie close together. A number that still has a high part is
// returned unchanged.
uint64_t FatRepairIndex::Repair(uint64_t size, uint64_t cluster, uint64_t creationTime) const {
  if (cluster >= kFatHighWordStep) return cluster;
  const uint64_t low = cluster % kFatHighWordStep;
  const uint64_t cb = clusterBytes_;
  const int64_t R = Seconds(creationTime);
  const auto after = [](const std::vector<Entry>& v, int64_t t) {
    return std::upper_bound(v.begin(), v.end(), t, [](int64_t x, const Entry& e) { return x < e.seconds; });
  };

  // The deleted sibling created last at or before this one (the first deleted one when it was
  // created later); of equal times the later entry.
  const Entry* D = nullptr;
  // When firstDeleted_ is not later than R, it is itself in deleted_ at or before R, so the step
  // back cannot pass the beginning.
  if (!deleted_.empty()) D = firstDeleted_.seconds > R ? &firstDeleted_ : &*(after(deleted_, R) - 1);

  // The live siblings created nearest before (E) and after (L) this one, at most R seconds off.
  struct Pick {
    bool set = false;
    int64_t diff = 0;
    uint64_t high = 0, first = 0, size = 0, end = 0;
  };
  Pick E, L;
  // A side without a sibling keeps the distance R and high part 0, and the comparisons below rely
  // on both.
  E.diff = L.diff = R;
  const auto take = [&](Pick& p, const Entry& e, int64_t diff) {
    p.set = true;
    p.diff = diff;
    p.high = e.first / kFatHighWordStep;
    p.first = e.first;
    p.size = e.size;
    p.end = e.first + CeilDiv(e.size, cb);
  };
  const auto firstLater = after(live_, R);
  if (firstLater != live_.begin() && R - (firstLater - 1)->seconds <= R) take(E, *(firstLater - 1), R - (firstLater - 1)->seconds);
  if (firstLater != live_.end() && firstLater->seconds - R <= R) {
    // Of several siblings sharing that next second, this picks the last in list order.
    const Entry& l = *(after(live_, firstLater->seconds) - 1);
    take(L, l, l.seconds - R);
  }

  const uint64_t mEnd = liveEnd_;
  // A guessed high part stands only if the result does not lie past the end of the highest live
  // sibling; otherwise the low part is returned alone.
  auto checked = [&](uint64_t candidate) { return (candidate <= mEnd && mEnd >= kFatHighWordStep) ? candidate : low; };
  // The file is assumed to follow D's data. If the step is 0x10000, D at 0x2FFFE with 5 clusters
  // ends at 0x30003, so cluster 0x10 becomes 0x30010.
  if (D && D->first > kFatHighWordStep && size > 0) return (D->first + CeilDiv(D->size, cb)) / kFatHighWordStep * kFatHighWordStep + cluster;
  if (E.high >= 1 && L.high >= 1) return (E.diff > L.diff ? L.high : E.high) * kFatHighWordStep + low;
  // With no later sibling and E's data running over the first step, the next free clusters lay
  // beyond it, so one step is added.
  if (E.high == 0 && L.high == 0) return (E.set && !L.set && E.end > kFatHighWordStep) ? low + kFatHighWordStep : low;
  if (E.high >= 1) {  // L.high == 0
    if (E.diff > L.diff) return low;
    // On equal distance the earlier sibling wins, and its high part is used without the check
    // against liveEnd_.
    if (E.diff == L.diff) return E.high * kFatHighWordStep + low;
    return checked(E.high * kFatHighWordStep + low);
  }
  // E.high == 0, L.high >= 1
  const bool eReachesPast = static_cast<uint64_t>(kFatHighWordStep - E.first) * cb < E.size;
  if (E.diff > L.diff || eReachesPast) return checked(L.high * kFatHighWordStep + low);
  return low;
}

// Builds and sorts a new index on each call; for many entries of one folder, a single
// FatRepairIndex saves that work.
uint64_t CFatDirectoryWalker::RepairFirstCluster(const FatNodeList& siblings, uint64_t size, uint64_t cluster,
                                                 uint64_t creationTime) {
  return FatRepairIndex(siblings, ClusterBytes()).Repair(size, cluster, creationTime);
}

// The node is returned unattached and the caller adds it to the root. 0xFFFFFFFF marks that no
// cluster stands behind it.
CFileNode* CFatDirectoryWalker::CreateLostFoldersNode() {
  CFileNode* node = NewFileNode();
  CFATFileProperties* p = CreateFATFileProperties();
  p->SetName("Lost Folders");
  p->SetAttributes(static_cast<uint16_t>(p->GetAttributes() | FILE_ATTRIBUTE_FOLDER));
  p->SetStatusFlags(FILE_STATUS_LOST_FOLDER | FILE_STATUS_DELETED);
  p->SetFirstCluster(0xFFFFFFFF);
  p->SetParentCluster(0xFFFFFFFF);
  node->SetProperties(p);
  node->SetNodeId(0xFFFFFFFF);
  node->SetParentId(0);
  return node;
}

CFileNode* CFatDirectoryWalker::CreateLostDirectoryNode(uint32_t ownCluster, uint32_t parentCluster) {
  CFileNode* node = NewFileNode();
  CFATFileProperties* p = CreateFATFileProperties();
  const uint32_t number = gLostDirectoryCounter.fetch_add(1);
  p->SetName(("DIR" + std::to_string(number)).c_str());
  p->SetAttributes(static_cast<uint16_t>(p->GetAttributes() | FILE_ATTRIBUTE_FOLDER));
  p->SetStatusFlags(FILE_STATUS_LOST_FOLDER | FILE_STATUS_DELETED);
  p->SetFirstCluster(ownCluster);
  p->SetParentCluster(parentCluster);
  p->ClearCreationTime();
  p->ClearModificationTime();
  p->ClearAccessTime();
  node->SetProperties(p);
  node->SetNodeId(ownCluster);
  node->SetParentId(parentCluster);
  return node;
}

// Gives rebuilt folders back their names by pairing them with childless deleted folders in the
// same parent. Only direct children are handled, so the caller visits each folder itself. The
// result is 1 whenever there are children, swapped or not.
int CFatDirectoryWalker::ReplaceTempDirectories(CFileNode* folder) {
  if (!folder || !folder->GetFirstChild()) return 0;
  FatNodeList lost, emptyDeleted;
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
    CFATFileProperties* p = FatProps(c);
    if (!p || !(p->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) continue;
    const int f = p->GetStatusFlags();
    // Rebuilt folders carry the deleted flag as well, so this test has to come first.
    if (f & FILE_STATUS_LOST_FOLDER)
      lost.push_back(c);
    else if ((f & FILE_STATUS_DELETED) && !c->GetFirstChild())
      emptyDeleted.push_back(c);
  }
  for (CFileNode* b : emptyDeleted) {
    CFATFileProperties* bp = FatProps(b);
    for (auto it = lost.begin(); it != lost.end(); ++it) {
      CFATFileProperties* ap = FatProps(*it);
      // The deleted entry may hold only the low 16 bits: 0x30010 matches an entry with 0x10.
      if (ap->GetFirstCluster() % 0x10000 != bp->GetFirstCluster()) continue;
      ReleaseTrace("Replace a temp directory %s first clusternum %x with directory %s firstclusternum %x!", ap->GetName(),
                   ap->GetFirstCluster(), bp->GetName(), bp->GetFirstCluster());
      // The properties moving to the rebuilt node need the full cluster number, not just its low
      // half.
      bp->SetFirstCluster(ap->GetFirstCluster());
      // Swap the two records: the rebuilt folder shows the deleted folder's name and times.
      bp->AddRef();
      // Both objects change nodes, so each needs a reference of its own while the nodes exchange
      // them.
      ap->AddRef();
      (*it)->SetProperties(bp);
      b->SetProperties(ap);
      // Erasing invalidates the iterator, hence the break; it also keeps one rebuilt folder from
      // serving two deleted ones.
      lost.erase(it);
      break;
    }
  }
  return 1;
}
