// selvo-bench exfat-rebuild: the lost-partition rebuild of the exFAT deep search where its cost
// could blow up; printed, not gated.
//
// - root_guess: one Step on a root directory whose entries name only clusters above 10,000,000,
//   every cluster size open (the guesses per root are bounded), each on a builder of its own: the
//   median of five after a first one (root_guess_cold), which also pays for the process heap's
//   first touch of its pages (root_guess_cold_faults, the minor page faults it took). For the
//   five the heap keeps what it frees: otherwise it gives the pages back when a builder goes and
//   each Step pays the first touch again, which is the cold figure.
// - root_guess_next: the median Step over ten more such roots after two in one builder, as in a
//   scan: each root's guesses push the previous root's out.
// - count_tree: CountTree over a folder holding a 1 TiB contiguous file on one-sector clusters
//   (cluster sets are intervals: nothing grows with the file).
// - finish: Finish over --folders one-cluster folders (default 200,000) in a tree up to eight
//   deep, ten sets each, under a volume whose boot sector was seen. heap_per_set is what the
//   candidates hold until Finish (glibc heap in use: candidates, their packed sets and names,
//   the builder's lists) over the sets; name_bytes_per_set is the names' own text in it, so
//   set_apart_from_name (heap_per_set - name_bytes_per_set) is the cost of a set beside it.
//   set_bytes is one held set record.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatDirSectorAnalyzer.h"
#include "fs/exfat/ExFatLostFolderBuilder.h"
#include "tests/support/ExFatTestImages.h"

namespace {

using namespace exfattest;

ExFatFoundEntry Set(uint32_t cluster, uint64_t length, bool folder, bool noFatChain = false) {
  ExFatFoundEntry e;
  e.FirstCluster = cluster;
  e.DataLength = length;
  e.InUse = 1;
  e.NoFatChain = noFatChain ? 1 : 0;
  e.FileAttributes = folder ? 0x10 : 0x20;
  e.name = folder ? "folder" : "file.txt";
  return e;
}

std::unique_ptr<CExFatFolderCandidate> Folder(uint64_t sector, std::vector<ExFatFoundEntry> sets, bool root = false) {
  auto c = std::make_unique<CExFatFolderCandidate>();
  c->SetSectorRange(sector);
  if (root) {
    c->Flags |= CExFatFolderCandidate::kLabel;
    c->SetBitmap(2, 1 << 20);
    c->SetUpcase(3, 5836);
  }
  for (ExFatFoundEntry& e : sets) {
    // As the scan finds it: in the run's own sector.
    e.location = sector;
    c->FinishSet(std::move(e));
  }
  c->Finalize(9);
  return c;
}

std::unique_ptr<CExFatFolderCandidate> HighRoot(uint64_t sector) {
  return Folder(sector, {Set(10000001, 100, false), Set(10000002, 100, false)}, true);
}

double RootGuess() {
  CExFatLostFolderBuilder b;
  b.SetGeometry(512, 1ull << 34);
  b.AddCandidate(HighRoot(1ull << 30), ~0ull, ~0ull);
  const double t0 = bench::SecondsNow();
  b.Step();
  return bench::SecondsNow() - t0;
}

double NextRootGuess() {
  CExFatLostFolderBuilder b;
  b.SetGeometry(512, 1ull << 34);
  const int roots = 12;
  for (int i = 0; i < roots; ++i) b.AddCandidate(HighRoot((1ull << 30) + i * 1000ull), ~0ull, ~0ull);
  std::vector<double> times;
  for (int i = 0; i < roots; ++i) {
    const double t0 = bench::SecondsNow();
    b.Step();
    if (i >= 2) times.push_back(bench::SecondsNow() - t0);
  }
  return bench::Median(times);
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double CountHugeFile() {
  CExFatLostFolderBuilder b;
  b.SetGeometry(512, 1ull << 40);
  b.AddCandidate(Folder(1000, {Set(10, 1ull << 40, false, true), Set(5, 512, true)}), ~0ull, ~0ull);
  std::vector<CExFatFolderCandidate*> list;
  CExFatFolderCandidate* root = b.GetCandidates()[0];
  const double t0 = bench::SecondsNow();
  b.CountTree(root, 996, 1, list, 0);
  return bench::SecondsNow() - t0;
}

// One-cluster folders (8 sectors) numbered breadth-first: folder i's children are
// 4i + 1 .. 4i + 4, up to eight levels; each holds its subfolders and files up to ten sets.
double Finish(uint64_t folders, size_t* kept, double* heapPerSet, double* nameBytesPerSet) {
  const uint64_t heap = 4096, spc = 8;
  const uint32_t firstFolderCluster = 4;
  const uint32_t firstFileCluster = static_cast<uint32_t>(firstFolderCluster + folders + 1);
  CExFatLostFolderBuilder b;
  const uint64_t total = heap + (static_cast<uint64_t>(firstFileCluster) + folders * 10) * spc;
  b.SetGeometry(512, total);
  BootParams g;
  g.heapOffset = static_cast<uint32_t>(heap);
  g.clusterShift = 3;
  g.volumeLength = total;
  g.clusterCount = static_cast<uint32_t>(total / spc);
  g.rootCluster = firstFolderCluster;
  const Bytes boot = MakeBootSector(g);
  b.AddBootSector(0, CExFatBootSector(boot.data(), boot.size()));
  b.AddBootSector(12, CExFatBootSector(boot.data(), boot.size()));
  uint32_t nextFile = firstFileCluster;
  uint64_t nameBytes = 0;
  const size_t heapBefore = mallinfo2().uordblks;
  for (uint64_t i = 0; i < folders; ++i) {
    std::vector<ExFatFoundEntry> sets;
    uint64_t depth = 0;
    for (uint64_t j = i; j > 0; j = (j - 1) / 4) ++depth;
    for (uint64_t k = 4 * i + 1; k <= 4 * i + 4 && k < folders && depth < 7; ++k)
      sets.push_back(Set(static_cast<uint32_t>(firstFolderCluster + k), 4096, true));
    while (sets.size() < 10) sets.push_back(Set(nextFile++, 4096, false, true));
    for (const ExFatFoundEntry& e : sets) nameBytes += e.name.size();
    b.AddCandidate(Folder(heap + (firstFolderCluster + i - 2) * spc, std::move(sets), i == 0), ~0ull, ~0ull);
    b.MaybeStep(heap + (firstFolderCluster + i - 2) * spc);
  }
  *heapPerSet = static_cast<double>(mallinfo2().uordblks - heapBefore) / static_cast<double>(folders * 10);
  *nameBytesPerSet = static_cast<double>(nameBytes) / static_cast<double>(folders * 10);
  std::vector<CExFatPartitionEx*> out;
  const double t0 = bench::SecondsNow();
  b.Finish(out);
  const double seconds = bench::SecondsNow() - t0;
  *kept = out.size();
  for (CExFatPartitionEx* p : out) delete p;
  return seconds;
}

int RunRebuild(const std::vector<std::string>& args) {
  const uint64_t folders = std::stoull(bench::Option(args, "--folders", "200000"));
  // The first Step of the process also pays for the heap's first touch of its pages; the later
  // ones show the work itself (median of five).
  const long faultsBefore = MinorFaults();
  const double guessCold = RootGuess();
  const long guessColdFaults = MinorFaults() - faultsBefore;
  std::vector<double> warm;
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  for (int i = 0; i < 5; ++i) warm.push_back(RootGuess());
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
  std::sort(warm.begin(), warm.end());
  const double guess = warm[2];
  const double guessNext = NextRootGuess();
  const double count = CountHugeFile();
  size_t kept = 0;
  double heapPerSet = 0, nameBytesPerSet = 0;
  const double finish = Finish(folders, &kept, &heapPerSet, &nameBytesPerSet);
  std::printf("{\"bench\":\"exfat-rebuild\",\"root_guess_s\":%.4f,\"root_guess_cold_s\":%.4f,\"root_guess_cold_faults\":%ld,"
              "\"root_guess_next_s\":%.4f,\"count_tree_s\":%.6f,\"folders\":%" PRIu64
              ",\"sets\":%" PRIu64 ",\"finish_s\":%.3f,\"kept\":%zu,\"set_bytes\":%zu,\"heap_per_set\":%.1f,"
              "\"name_bytes_per_set\":%.1f,\"set_apart_from_name\":%.1f}\n",
              guess, guessCold, guessColdFaults, guessNext, count, folders, folders * 10, finish, kept,
              sizeof(ExFatHeldSet), heapPerSet, nameBytesPerSet, heapPerSet - nameBytesPerSet);
  return 0;
}

BenchCommand rebuild("exfat-rebuild", "[--folders N]", &RunRebuild);

}  // namespace
