// Carving scans over 200,000,000 marker-free bytes of a memory device: the end-marker search
// and the JPEG end search (memchr over window spans), beside a byte-per-call scan through the
// same window. Each reports bytes per second; all find the same first hit (none here).
// Then the RAW search's AnalyzeSectors over a 4 MiB block offered in place, with the 76
// analysers of the default selection: seeded random bytes through the dispatch table and
// through the plain list walk, and a block of zeros.
// Then a gzip file's length found by inflating it: 16 MiB of words (Huffman-coded blocks, about
// a third of their size) and 16 MiB of random bytes (stored blocks), bytes of the file per second.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "model/FoundFileIndex.h"
#include "raw/RAWSearchController.h"
#include "raw/RawFileAnalysers.h"

#include "model/RawFileInfo.h"
#include "raw/ArchiveAnalysers.h"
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

// A gzip file (one member, zlib at level 6) of 16 MiB of words or of random bytes, then zeros.
testsupport::MemDevice& GzipDevice(bool words) {
  static testsupport::MemDevice* devices[2] = {};
  testsupport::MemDevice*& dev = devices[words ? 1 : 0];
  if (dev) return *dev;
  std::vector<uint8_t> data(16u << 20);
  std::mt19937_64 rng(7);
  static const char* const kWords[] = {"sector ", "stream ", "member ", "window ", "inflate ", "trailer "};
  for (size_t i = 0; i < data.size();) {
    if (!words) {
      data[i++] = static_cast<uint8_t>(rng());
      continue;
    }
    for (const char* w = kWords[rng() % 6]; *w && i < data.size(); ++w) data[i++] = static_cast<uint8_t>(*w);
  }
  std::vector<uint8_t> file = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3};
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const size_t head = file.size();
  file.resize(head + deflateBound(&z, data.size()));
  z.next_in = data.data();
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = file.data() + head;
  z.avail_out = static_cast<uInt>(file.size() - head);
  deflate(&z, Z_FINISH);
  file.resize(head + z.total_out);
  deflateEnd(&z);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  const uint32_t size = static_cast<uint32_t>(data.size());
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  for (int k = 0; k < 4; ++k) file.push_back(static_cast<uint8_t>(size >> (8 * k)));
  file.resize((file.size() + 4096) / 512 * 512, 0);
  dev = new testsupport::MemDevice(std::move(file));
  return *dev;
}

void GzipLength(benchmark::State& state, bool words) {
  GetScanSettings().i64MaxRawFileSize = static_cast<int64_t>(kBytes);
  testsupport::MemDevice& dev = GzipDevice(words);
  FileGZAnalyser gz;
  uint64_t length = 0;
  for (auto _ : state) {
    CRawFileInfo record;
    gz.DetectLength(&record, &dev);
    length = record.GetLength();
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  state.counters["file_bytes"] = static_cast<double>(length);
}
void BM_GzipLengthOfWords(benchmark::State& state) { GzipLength(state, true); }
void BM_GzipLengthOfRandomBytes(benchmark::State& state) { GzipLength(state, false); }

BENCHMARK(BM_FindFileFooter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipLengthOfWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipLengthOfRandomBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeRandomBlockDispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeRandomBlockListWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeZeroBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEndSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytePerCallScan)->Unit(benchmark::kMillisecond);

}  // namespace
