// Carving scans over 200,000,000 marker-free bytes of a memory device: the end-marker search
// and the JPEG end search (memchr over window spans), beside a byte-per-call scan through the
// same window. Each reports bytes per second; all find the same first hit (none here).
// Then the RAW search's AnalyzeSectors over a 4 MiB block offered in place, with the 76
// analysers of the default selection: seeded random bytes through the dispatch table and
// through the plain list walk, and a block of zeros.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "model/FoundFileIndex.h"
#include "raw/RAWSearchController.h"
#include "raw/RawFileAnalysers.h"

#include "model/RawFileInfo.h"
#include "raw/PictureAnalysers.h"
#include "raw/RawDataWindow.h"
#include "storage/ScanSettings.h"
#include "tests/support/MemDevice.h"

namespace {

constexpr uint64_t kBytes = 200000000;

// A 65535 x 65535 JPEG header, then marker-free bytes to the device end.
testsupport::MemDevice& Device() {
  static testsupport::MemDevice dev([] {
    std::vector<uint8_t> b((kBytes + 4096) / 512 * 512, 'x');
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 3,
                            1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0};
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
  }());
  return dev;
}

void BM_FindFileFooter(benchmark::State& state) {
  FileFooterSpec spec;
  const char marker[] = "</HTML>";
  std::copy(marker, marker + 7, spec.marker);
  spec.markerLength = 7;
  spec.sizeLimit = kBytes;
  Device();  // made before the clock runs
  for (auto _ : state) {
    CRawFileInfo record;
    CFileFooterFinder().FindFileFooter(&record, &Device(), spec);
    benchmark::DoNotOptimize(record.GetLength());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_JpegEndSearch(benchmark::State& state) {
  GetScanSettings().i64MaxRawFileSize = static_cast<int64_t>(kBytes);
  FileJPGAnalyser jpg;
  Device();
  for (auto _ : state) {
    CRawFileInfo record;
    jpg.DetectLength(&record, &Device());
    benchmark::DoNotOptimize(record.GetLength());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_BytePerCallScan(benchmark::State& state) {
  Device();
  for (auto _ : state) {
    CRawDataWindow w(&Device(), 0);
    uint64_t hits = 0;
    for (uint64_t i = 0; i < kBytes; ++i) {
      const uint8_t* p = w.GetData(i);
      if (!p) break;
      hits += *p == '<';
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

// One 4 MiB block answered in place for every block of a device of 2^40 sectors.
class SameBlockDevice : public IStorageDevice {
 public:
  explicit SameBlockDevice(std::vector<uint8_t> block) : block_(std::move(block)) {}
  int ReadSectors(void*, uint64_t, uint64_t) override { return 0; }
  const uint8_t* GetCachedSectors(uint64_t, uint64_t count) override {
    return count * 512 <= block_.size() ? block_.data() : nullptr;
  }
  uint64_t GetTotalSectors() override { return uint64_t{1} << 40; }
  int GetSectorSize() override { return 512; }
  int Open() override { return 1; }
  int Close() override { return 1; }

 private:
  std::vector<uint8_t> block_;
};

constexpr uint64_t kBlockSectors = 8192;

void AnalyzeBlocks(benchmark::State& state, std::vector<uint8_t> block, bool dispatch) {
  InstallRawFileAnalysers();
  std::vector<int> saved = GetScanSettings().RawFileTypes;
  GetScanSettings().RawFileTypes.clear();
  for (int id = 1; id <= kBuiltInRawFileTypes; ++id) GetScanSettings().RawFileTypes.push_back(id);
  SameBlockDevice device(std::move(block));
  CFoundFileIndex index;
  CRAWSearchController search;
  search.SetUseDispatch(dispatch);
  search.SetDevice(&device);
  search.SetBlockSectors(static_cast<int>(kBlockSectors));
  search.BeginSearch();
  search.SetFoundFileIndex(&index);
  uint64_t first = 0;
  for (auto _ : state) {
    search.AnalyzeSectors(first, kBlockSectors);
    first += kBlockSectors;
  }
  search.EndSearch();
  GetScanSettings().RawFileTypes = saved;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSectors * 512));
  state.counters["records"] = static_cast<double>(index.GetCount());
}

std::vector<uint8_t> RandomBlock() {
  std::vector<uint8_t> b(kBlockSectors * 512);
  std::mt19937_64 rng(4);
  for (size_t i = 0; i < b.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(b.data() + i, &v, sizeof v);
  }
  return b;
}

void BM_AnalyzeRandomBlockDispatch(benchmark::State& state) { AnalyzeBlocks(state, RandomBlock(), true); }
void BM_AnalyzeRandomBlockListWalk(benchmark::State& state) { AnalyzeBlocks(state, RandomBlock(), false); }
void BM_AnalyzeZeroBlock(benchmark::State& state) {
  AnalyzeBlocks(state, std::vector<uint8_t>(kBlockSectors * 512, 0), true);
}

BENCHMARK(BM_FindFileFooter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeRandomBlockDispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeRandomBlockListWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeZeroBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEndSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytePerCallScan)->Unit(benchmark::kMillisecond);

}  // namespace
