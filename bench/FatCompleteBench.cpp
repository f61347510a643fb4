// gbench BM_FatCompleteSmallFiles: the deep scan's FAT search over a generated 1 GiB FAT32
// volume full of small files (a directory cluster before every 15 file clusters, so directory
// sectors lie throughout), read in 4 MiB blocks through the read-ahead cache, with a builder
// that refuses after 10,000 found files. Counters: the records kept, their bytes per recorded
// sector (at most 64 asked), and the nodes made (sampling stops at the refusal).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/CountingTreeBuilder.h"
#include "fs/fat/FatCompleteSearch.h"
#include "model/FileNode.h"
#include "storage/StorageDevice.h"
#include "storage/StorageDeviceWithCache.h"

namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// FAT32, 4 KiB clusters, 1 GiB; sectors made as they are read.
class SmallFilesVolume : public IStorageDevice {
 public:
  static constexpr uint64_t kTotal = 2097152;  // 1 GiB of 512-byte sectors
  static constexpr uint32_t kReserved = 32, kSpc = 8, kFat = 2048;
  static constexpr uint64_t kData = kReserved + 2 * kFat;

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, count * 512);
    for (uint64_t i = 0; i < count; ++i) Make(first + i, out + i * 512);
    return first + count <= kTotal;
  }
  uint64_t GetTotalSectors() override { return kTotal; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }

 private:
  static void Entry(uint8_t* e, const char* name83, uint8_t attr, uint32_t cluster, uint32_t size) {
    std::memcpy(e, name83, 11);
    e[11] = attr;
    Put16(e + 16, (41 << 9) | (6 << 5) | 15);
    Put16(e + 24, (41 << 9) | (6 << 5) | 15);
    Put16(e + 20, cluster >> 16);
    Put16(e + 26, cluster & 0xFFFF);
    Put32(e + 28, size);
  }
  void Make(uint64_t s, uint8_t* p) const {
    if (s == 0) {
      p[0] = 0xEB;
      p[1] = 0x58;
      p[2] = 0x90;
      Put16(p + 11, 512);
      p[13] = kSpc;
      Put16(p + 14, kReserved);
      p[16] = 2;
      p[21] = 0xF8;
      Put32(p + 32, static_cast<uint32_t>(kTotal));
      Put32(p + 36, kFat);
      Put32(p + 44, 2);
      std::memcpy(p + 82, "FAT32   ", 8);
      p[510] = 0x55;
      p[511] = 0xAA;
      return;
    }
    if (s == kReserved || s == kReserved + kFat) {
      const uint8_t start[8] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
      std::memcpy(p, start, 8);
      return;
    }
    if (s < kData) return;
    const uint64_t cluster = (s - kData) / kSpc + 2;
    const uint64_t inCluster = (s - kData) % kSpc;
    if (cluster % 16 != 2) {  // file data
      std::memset(p, static_cast<int>('a' + cluster % 26), 512);
      return;
    }
    // A folder of the 15 files after it; its first sector opens with "." and "..".
    size_t slot = 0;
    if (inCluster == 0) {
      Entry(p, ".          ", 0x10, static_cast<uint32_t>(cluster), 0);
      Entry(p + 32, "..         ", 0x10, 0, 0);
      slot = 2;
    } else if (inCluster > 1) {
      return;
    }
    for (uint32_t i = 1; i <= 15 && slot < 16; ++i, ++slot) {
      char name[12];
      std::snprintf(name, sizeof name, "F%07uTXT", static_cast<unsigned>((cluster + i) % 10000000));
      Entry(p + slot * 32, name, 0x20, static_cast<uint32_t>(cluster + i), 1000);
    }
  }
};

class RefusingBuilder : public bench::NullBuilder {
 public:
  int AddFoundFile(CFileNode* n, int family, int* error) override {
    if (count >= 10000) {
      if (error) *error = kNoTreeOfFamilyError;
      return 0;  // the node stays the caller's
    }
    return NullBuilder::AddFoundFile(n, family, error);
  }
};

void BM_FatCompleteSmallFiles(benchmark::State& state) {
  SmallFilesVolume volume;
  const int block = 8192;
  uint64_t records = 0, recordBytes = 0, nodes = 0;
  for (auto _ : state) {
    CStorageDeviceWithCache cache(&volume);
    cache.SetCacheBlockSize(block);
    cache.StartCache();
    RefusingBuilder builder;
    std::unique_ptr<CFatCompleteSearch> search(CreateFatCompleteSearch());
    search->SetDevice(&cache);
    search->SetBlockSectors(block);
    search->SetTreeBuilder(&builder);
    search->BeginSearch();
    for (uint64_t b = 0; b * block < SmallFilesVolume::kTotal; ++b) {
      cache.SetCurCacheBlock(static_cast<unsigned>(b));
      const uint64_t first = b * block;
      search->AnalyzeSectors(first, std::min<uint64_t>(block, SmallFilesVolume::kTotal - first));
    }
    search->EndSearch();
    SearchedPartitionList partitions;
    search->GetSearchedPartitions(partitions);
    cache.StopCache();
    records = search->GetDirRecords().size();
    recordBytes = search->GetDirRecords().capacity() * sizeof(FatDirSectorRecord);
    nodes = search->GetNodesMade();
    benchmark::DoNotOptimize(partitions.size());
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["bytes_per_record"] = records ? static_cast<double>(recordBytes) / static_cast<double>(records) : 0;
  state.counters["nodes_made"] = static_cast<double>(nodes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SmallFilesVolume::kTotal * 512));
}

}  // namespace

BENCHMARK(BM_FatCompleteSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(1);
