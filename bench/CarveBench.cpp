// Carving scans over 200,000,000 marker-free bytes of a memory device: the end-marker search
// and the JPEG end search (memchr over window spans), beside a byte-per-call scan through the
// same window. Each reports bytes per second; all find the same first hit (none here).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

BENCHMARK(BM_FindFileFooter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEndSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytePerCallScan)->Unit(benchmark::kMillisecond);

}  // namespace
