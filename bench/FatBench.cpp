// selvo-bench fat-validate / fat-quick: the FAT paths whose cost grows with the volume.
//
// fat-validate: Validate of a FAT32 copy of 16 M entries (chains of 1 to 64 clusters and one
// chain of 1 M clusters running backwards). fat-quick: the deleted-file search of a generated
// FAT32 volume of 100,000 files in 1,000 folders, half of them deleted, into a builder that
// drops every node; time (median of the runs) and peak resident memory.

#include <sys/resource.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/CountingTreeBuilder.h"
#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/ScanInterfaces.h"
#include "fs/fat/FATQuickSearch.h"
#include "fs/fat/FATTable.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "storage/StorageDevice.h"

namespace {

// Stores the low 16 bits of v, low byte first whatever the host's byte order. It writes byte by
// byte, so p may be any odd offset in a sector, such as the boot sector's field at 11.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// On Linux ru_maxrss is in KiB and is the high-water mark of the whole process, so the figure
// includes building the volume image as well as the searches.
long PeakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class BytesDevice : public IStorageDevice {
 public:
  explicit BytesDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    uint64_t off = first * 512, n = count * 512;
    // A read is all or nothing: one that runs past the end returns 0 and leaves the buffer
    // untouched.
    if (off + n > bytes_.size()) return 0;
    std::memcpy(buffer, bytes_.data() + off, n);
    return 1;
  }
  uint64_t GetTotalSectors() override { return bytes_.size() / 512; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }

 private:
  std::vector<uint8_t> bytes_;
};

using bench::GoProgress;
using bench::NullBuilder;

// A FAT32 volume: 1,000 folders of 100 one-cluster files, every second file deleted.
std::vector<uint8_t> MakeVolume(uint32_t folders, uint32_t filesPerFolder) {
  const uint32_t perCluster = 16;  // 512-byte clusters
  // Two more entries for "." and "..", rounded up: 100 files give (2 + 100 + 15) / 16 = 7
  // clusters, 112 slots for 102 entries.
  const uint32_t folderClusters = (2 + filesPerFolder + perCluster - 1) / perCluster;
  const uint32_t rootClusters = (folders + perCluster - 1) / perCluster;
  const uint32_t clusters = rootClusters + folders * folderClusters + folders * filesPerFolder + 16;
  // Four bytes per entry, with two entries more than clusters because numbering starts at 2. The
  // default volume has 63 + 7000 + 100000 + 16 = 107079 clusters, so 428324 / 512 + 1 = 837
  // sectors.
  const uint32_t fatSectors = (clusters + 2) * 4 / 512 + 1;
  const uint32_t reserved = 32;
  const uint64_t dataStart = reserved + 2ull * fatSectors;
  const uint64_t total = dataStart + clusters;
  std::vector<uint8_t> img(total * 512, 0);
  uint8_t* b = img.data();
  Put16(b + 11, 512);
  b[13] = 1;
  Put16(b + 14, reserved);
  b[16] = 2;
  b[21] = 0xF8;
  Put32(b + 32, uint32_t(total));
  Put32(b + 36, fatSectors);
  // The root folder starts at cluster 2, which holds only while its chain is the first one
  // allocated below.
  Put32(b + 44, 2);
  std::memcpy(b + 82, "FAT32   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  uint8_t* fat = b + reserved * 512;
  Put32(fat, 0x0FFFFFF8);
  Put32(fat + 4, 0x0FFFFFFF);
  auto link = [&](uint32_t c, uint32_t next) { Put32(fat + 4 * size_t(c), next); };
  auto cluster = [&](uint32_t c) { return b + (dataStart + c - 2) * 512; };
  auto entry = [&](uint8_t* at, const char* name11, uint8_t attr, uint32_t first, uint32_t size, bool deleted) {
    std::memcpy(at, name11, 11);
    // Only the first name byte changes; the first cluster and size stay in the entry, as they do
    // after a real deletion.
    if (deleted) at[0] = 0xE5;
    at[11] = attr;
    Put16(at + 14, 0x528F);
    Put16(at + 16, 0x52CF);
    Put16(at + 18, 0x52CF);
    // The first cluster is split in two halves: 107000 (0x1A1F8) is stored as 1 here and 0xA1F8 at
    // offset 26.
    Put16(at + 20, first >> 16);
    Put16(at + 22, 0x528F);
    Put16(at + 24, 0x52CF);
    Put16(at + 26, first & 0xFFFF);
    Put32(at + 28, size);
  };
  uint32_t next = 2;
  // Takes the next n clusters in a row, links each to the one after it and ends the last. With
  // next at 2, chain(3) writes 2 to 3, 3 to 4, 4 to end, returns 2 and leaves next at 5.
  auto chain = [&](uint32_t n) {
    uint32_t first = next;
    for (uint32_t i = 0; i < n; ++i) link(next + i, i + 1 < n ? next + i + 1 : 0x0FFFFFFF);
    next += n;
    return first;
  };
  const uint32_t root = chain(rootClusters);
  std::vector<uint8_t> rootBytes(size_t(rootClusters) * 512, 0);
  for (uint32_t f = 0; f < folders; ++f) {
    const uint32_t dir = chain(folderClusters);
    char name[12];
    // Seven digits keep the 8.3 name at 11 characters (the counts stay far below 10^7).
    std::snprintf(name, sizeof name, "D%07u   ", f % 10000000u);
    entry(&rootBytes[size_t(f) * 32], name, 0x10, dir, 0, false);
    std::vector<uint8_t> dirBytes(size_t(folderClusters) * 512, 0);
    entry(&dirBytes[0], ".          ", 0x10, dir, 0, false);
    // By FAT convention ".." holds cluster 0, not 2, when the parent is the root.
    entry(&dirBytes[32], "..         ", 0x10, 0, 0, false);
    for (uint32_t i = 0; i < filesPerFolder; ++i) {
      const bool deleted = i % 2 == 1;
      // A deleted file still uses up a cluster number, so no live file shares it, but its FAT
      // entry stays 0, which means free.
      const uint32_t data = deleted ? next++ : chain(1);
      std::snprintf(name, sizeof name, "F%07uTXT", i % 10000000u);
      entry(&dirBytes[size_t(2 + i) * 32], name, 0x20, data, 300, deleted);
    }
    for (uint32_t k = 0; k < folderClusters; ++k) std::memcpy(cluster(dir + k), &dirBytes[size_t(k) * 512], 512);
  }
  for (uint32_t k = 0; k < rootClusters; ++k) std::memcpy(cluster(root + k), &rootBytes[size_t(k) * 512], 512);
  // The second FAT is copied last, once every link is in the first; an earlier copy would miss
  // later chains.
  std::memcpy(b + (reserved + fatSectors) * 512, fat, size_t(fatSectors) * 512);
  return img;
}

int RunQuick(const std::vector<std::string>& args) {
  const int runs = std::stoi(bench::Option(args, "--runs", "5"));
  InstallFileSystemAnalyzers();
  BytesDevice dev(MakeVolume(1000, 100));
  std::vector<double> seconds;
  uint64_t found = 0;
  for (int r = 0; r < runs; ++r) {
    NullBuilder builder;
    GoProgress progress;
    // Each run gets a new search and a new builder, so found is the count of one run and not a
    // sum.
    std::unique_ptr<CFATQuickSearch> search(CreateFATQuickSearch());
    search->SetTreeBuilder(&builder);
    double t0 = bench::SecondsNow();
    search->Search(&dev, &progress);
    seconds.push_back(bench::SecondsNow() - t0);
    found = builder.count;
  }
  std::printf("{\"bench\":\"fat-quick\",\"files\":100000,\"folders\":1000,\"nodes\":%" PRIu64
              ",\"median_s\":%.4f,\"peak_rss_kib\":%ld}\n",
              found, bench::Median(seconds), PeakRssKiB());
  return 0;
}

int RunValidate(const std::vector<std::string>& args) {
  const int runs = std::stoi(bench::Option(args, "--runs", "3"));
  const uint32_t n = 16u << 20;
  std::vector<uint8_t> bytes(size_t(n) * 4, 0);
  Put32(&bytes[0], 0x0FFFFFF8);
  Put32(&bytes[4], 0x0FFFFFFF);
  const uint32_t back = 1u << 20;
  uint32_t c = 2, len = 1;
  // The bound leaves room for the longest chain: the last start possible is n - back - 65, and 64
  // clusters from there end at n - back - 2, below the backward chain.
  while (c < n - back - 64) {
    for (uint32_t i = 0; i < len; ++i) Put32(&bytes[4 * size_t(c + i)], i + 1 < len ? c + i + 1 : 0x0FFFFFFF);
    c += len + 1;  // a free cluster between chains
    // Lengths go 1, 2, up to 64, then 1 again.
    len = len % 64 + 1;
  }
  // Each entry points to the one below it, so the chain's head is n - 1 and its end is n - back,
  // 1,048,576 clusters in all.
  for (uint32_t i = n - back + 1; i < n; ++i) Put32(&bytes[4 * size_t(i)], i - 1);
  Put32(&bytes[4 * size_t(n - back)], 0x0FFFFFFF);
  std::vector<double> seconds;
  bool ok = false;
  for (int r = 0; r < runs; ++r) {
    // The table is made anew for each run and before the clock starts, so only Validate is timed.
    CFAT32Table t(bytes.data(), bytes.size());
    double t0 = bench::SecondsNow();
    ok = t.Validate();
    seconds.push_back(bench::SecondsNow() - t0);
  }
  std::printf("{\"bench\":\"fat-validate\",\"entries\":%u,\"valid\":%s,\"median_s\":%.4f}\n", n, ok ? "true" : "false",
              bench::Median(seconds));
  return 0;
}

BenchCommand g_fatQuick("fat-quick", "[--runs N]   FAT32 deleted-file search of 100,000 files in 1,000 folders", &RunQuick);
BenchCommand g_fatValidate("fat-validate", "[--runs N]   Validate of a 16 M-entry FAT32 copy", &RunValidate);

}  // namespace
