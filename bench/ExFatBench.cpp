// selvo-bench exfat-quick / exfat-runs: the exFAT paths whose cost grows with the volume.
//
// exfat-quick: the deleted-file search of a generated exFAT volume of 100,000 files in 1,000
// folders (4 KiB clusters, FAT-chained folders of three clusters, one-cluster files without a
// FAT chain), half of them deleted, into a builder that drops every node; time (median of the
// runs) and peak resident memory. exfat-runs: the run list of one deleted 1,000,000-cluster
// FAT-chained file (its chain kept, a fragment every 1,000 clusters), with the bytes read from
// the device against the FAT bytes its chain spans.

#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/CountingTreeBuilder.h"
#include "fs/exfat/ExFatEntrySets.h"
#include "fs/exfat/ExFatPartition.h"
#include "fs/exfat/ExFatQuickSearch.h"
#include "fs/exfat/ExFatDataRunList.h"
#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/ScanInterfaces.h"
#include "storage/StorageDevice.h"
#include "tests/support/ExFatTestImages.h"

namespace {

using namespace exfattest;

long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The first bytes of a volume in memory; every sector past them up to the volume's end reads as
// zeros (the files' data, which no search here reads). Counts the bytes read.
class HeadDevice : public IStorageDevice {
 public:
  HeadDevice(std::vector<uint8_t> head, uint64_t totalSectors) : head_(std::move(head)), total_(totalSectors) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (first > total_ || count > total_ - first) return 0;
    const uint64_t off = first * 512, n = count * 512;
    read_ += n;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t held = off < head_.size() ? std::min<uint64_t>(n, head_.size() - off) : 0;
    if (held) std::memcpy(out, head_.data() + off, held);
    std::memset(out + held, 0, n - held);
    return 1;
  }
  uint64_t GetTotalSectors() override { return total_; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }
  uint64_t BytesRead() const { return read_; }

 private:
  std::vector<uint8_t> head_;
  uint64_t total_;
  uint64_t read_ = 0;
};

using bench::GoProgress;
using bench::NullBuilder;

constexpr uint32_t kClusterBytes = 4096;
constexpr uint32_t kSectorsPerCluster = kClusterBytes / 512;

struct Layout {
  uint32_t fatOffset = 128;
  uint32_t fatLength = 0;
  uint32_t heapOffset = 0;
  uint32_t clusterCount = 0;
  uint64_t VolumeSectors() const { return heapOffset + uint64_t{clusterCount} * kSectorsPerCluster; }
};

Layout MakeLayout(uint32_t clusterCount) {
  Layout l;
  l.clusterCount = clusterCount;
  l.fatLength = ((clusterCount + 2) * 4 + 511) / 512;
  l.heapOffset = (l.fatOffset + l.fatLength + kSectorsPerCluster - 1) / kSectorsPerCluster * kSectorsPerCluster;
  return l;
}

Bytes BootOf(const Layout& l, uint32_t rootCluster) {
  BootParams b;
  b.sectorShift = 9;
  b.clusterShift = 3;
  b.volumeLength = l.VolumeSectors();
  b.fatOffset = l.fatOffset;
  b.fatLength = l.fatLength;
  b.heapOffset = l.heapOffset;
  b.clusterCount = l.clusterCount;
  b.rootCluster = rootCluster;
  return MakeBootSector(b);
}

// Folders of `files` one-cluster files, every second one deleted. Clusters: 2 bitmap, 6 up-case,
// then the root, then the folders (each FAT-chained), then the files' data (not held).
HeadDevice MakeVolume(uint32_t folders, uint32_t files) {
  const uint32_t setBytes = 3 * 32;  // file, stream, one name entry
  const uint32_t folderClusters = (files * setBytes + kClusterBytes - 1) / kClusterBytes;
  const uint32_t rootClusters = (3 * 32 + folders * setBytes + kClusterBytes - 1) / kClusterBytes;
  const uint32_t bitmapClusters = 4, upcaseClusters = 1;
  const uint32_t root = 2 + bitmapClusters + upcaseClusters;
  const uint32_t firstFolder = root + rootClusters;
  const uint32_t firstData = firstFolder + folders * folderClusters;
  const Layout l = MakeLayout(firstData - 2 + folders * files + 16);
  std::vector<uint8_t> head((uint64_t{l.heapOffset} + uint64_t{firstData - 2} * kSectorsPerCluster) * 512, 0);
  const Bytes boot = BootOf(l, root);
  std::memcpy(head.data(), boot.data(), boot.size());
  auto fat = [&](uint32_t c, uint32_t v) { Put32(&head[uint64_t{l.fatOffset} * 512 + 4 * uint64_t{c}], v); };
  auto chain = [&](uint32_t first, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) fat(first + i, i + 1 < n ? first + i + 1 : 0xFFFFFFFF);
  };
  auto at = [&](uint32_t cluster) { return &head[(uint64_t{l.heapOffset} + uint64_t{cluster - 2} * kSectorsPerCluster) * 512]; };
  fat(0, 0xFFFFFFF8);
  fat(1, 0xFFFFFFFF);
  chain(2, bitmapClusters);
  chain(2 + bitmapClusters, upcaseClusters);
  chain(root, rootClusters);
  Bytes rootBytes = Join({LabelEntry(u"BENCH"), TableEntry(0x81, 2, (l.clusterCount + 7) / 8),
                          TableEntry(0x82, 2 + bitmapClusters, 5836)});
  uint32_t data = firstData;
  char name[16];
  for (uint32_t f = 0; f < folders; ++f) {
    const uint32_t dir = firstFolder + f * folderClusters;
    chain(dir, folderClusters);
    std::snprintf(name, sizeof name, "D%07u", f);
    const Bytes folderSet = EntrySet(std::u16string(name, name + std::strlen(name)), Folder(),
                                     Data(dir, uint64_t{folderClusters} * kClusterBytes));
    rootBytes.insert(rootBytes.end(), folderSet.begin(), folderSet.end());
    Bytes dirBytes;
    dirBytes.reserve(uint64_t{folderClusters} * kClusterBytes);
    for (uint32_t i = 0; i < files; ++i) {
      std::snprintf(name, sizeof name, "F%07u.txt", i);
      FileFields ff;
      ff.inUse = i % 2 == 0;
      const Bytes set = EntrySet(std::u16string(name, name + std::strlen(name)), ff, Data(data++, 300, true));
      dirBytes.insert(dirBytes.end(), set.begin(), set.end());
    }
    std::memcpy(at(dir), dirBytes.data(), dirBytes.size());
  }
  std::memcpy(at(root), rootBytes.data(), rootBytes.size());
  return HeadDevice(std::move(head), l.VolumeSectors());
}

int RunQuick(const std::vector<std::string>& args) {
  const int runs = std::stoi(bench::Option(args, "--runs", "5"));
  HeadDevice dev = MakeVolume(1000, 100);
  std::vector<double> seconds;
  uint64_t found = 0;
  for (int r = 0; r < runs; ++r) {
    NullBuilder builder;
    GoProgress progress;
    std::unique_ptr<CExFatQuickSearch> search(CreateExFatQuickSearch());
    search->SetTreeBuilder(&builder);
    const double t0 = bench::SecondsNow();
    search->Search(&dev, &progress);
    seconds.push_back(bench::SecondsNow() - t0);
    found = builder.count;
  }
  std::printf("{\"bench\":\"exfat-quick\",\"files\":100000,\"folders\":1000,\"nodes\":%" PRIu64
              ",\"median_s\":%.4f,\"peak_rss_kib\":%ld}\n",
              found, bench::Median(seconds), PeakRssKiB());
  return 0;
}

// One file of 1,000,000 clusters whose chain skips a cluster after every 1,000, deleted with its
// chain kept.
int RunRuns(const std::vector<std::string>& args) {
  const int runs = std::stoi(bench::Option(args, "--runs", "3"));
  const uint32_t clusters = 1000000;
  const uint32_t first = 10, span = clusters + clusters / 1000;
  const Layout l = MakeLayout(first + span + 16);
  std::vector<uint8_t> head(uint64_t{l.heapOffset} * 512, 0);
  const Bytes boot = BootOf(l, 4);
  std::memcpy(head.data(), boot.data(), boot.size());
  auto fat = [&](uint32_t c, uint32_t v) { Put32(&head[uint64_t{l.fatOffset} * 512 + 4 * uint64_t{c}], v); };
  for (uint32_t i = 0, c = first; i < clusters; ++i) {
    const uint32_t next = c + ((i + 1) % 1000 == 0 ? 2 : 1);
    fat(c, i + 1 < clusters ? next : 0xFFFFFFFF);
    c = next;
  }
  HeadDevice dev(std::move(head), l.VolumeSectors());
  ExFatFoundEntry file;
  file.FirstCluster = first;
  file.DataLength = uint64_t{clusters} * kClusterBytes;
  file.FileAttributes = 0x20;
  std::vector<double> seconds;
  uint64_t read = 0;
  size_t pieces = 0;
  for (int r = 0; r < runs; ++r) {
    CExFatPartition p;
    p.SectorSize = 512;
    p.SectorsPerCluster = kSectorsPerCluster;
    p.ClusterBytes = kClusterBytes;
    p.HeapStartSector = l.heapOffset;
    p.RootCluster = 4;
    p.ClusterBound = l.clusterCount + 2;
    const uint64_t before = dev.BytesRead();
    const double t0 = bench::SecondsNow();
    p.FatCache.Open(&dev, l.fatOffset, l.fatLength);
    std::unique_ptr<CExFatDataRunList> list(p.BuildRunList(file));
    seconds.push_back(bench::SecondsNow() - t0);
    read = dev.BytesRead() - before;
    pieces = list->Runs().size();
  }
  const uint64_t fatBytes = uint64_t{span} * 4;
  std::printf("{\"bench\":\"exfat-runs\",\"clusters\":%u,\"runs\":%zu,\"fat_bytes\":%" PRIu64 ",\"read_bytes\":%" PRIu64
              ",\"within\":%s,\"median_s\":%.4f}\n",
              clusters, pieces, fatBytes, read, read <= fatBytes + (1u << 20) ? "true" : "false", bench::Median(seconds));
  return 0;
}

BenchCommand g_exfatQuick("exfat-quick", "[--runs N]   exFAT deleted-file search of 100,000 files in 1,000 folders",
                          &RunQuick);
BenchCommand g_exfatRuns("exfat-runs", "[--runs N]   run list of a 1,000,000-cluster FAT-chained exFAT file", &RunRuns);

}  // namespace
