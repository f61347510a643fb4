// The end of an NTFS deep scan on a large, damaged disk: 10,000 candidates filled from a
// collector that matched 500,000 scattered sectors and kept 500,000 records. Target: under 1 s.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NTFSCandidateCollectors.h"
#include "fs/ntfs/NTFSSystemImages.h"
#include "tests/support/NtfsDeepImage.h"

namespace {

constexpr int kCandidates = 10000;
constexpr uint64_t kScattered = 500000;

// The collector as a long scan leaves it: every third sector matched (no two matches touch, so
// each starts a run of its own) and a record kept between them.
const CNTFSAttrDefCollector& ScatteredCollector() {
  static const auto collector = [] {
    auto c = std::make_unique<CNTFSAttrDefCollector>();
    std::vector<uint8_t> record = testsupport::NtfsDeepImage::SystemFile(u"$AttrDef", 4, 20, 64, 2560);
    CNTFSRecordView view(record.data(), record.size(), false);
    for (uint64_t i = 0; i < kScattered; ++i) {
      c->OfferSector(static_cast<int64_t>(3 * i), AttrDefImage() + 512 * (i % 5));
      c->OfferRecord(static_cast<int64_t>(3 * i + 1), view);
    }
    return c;
  }();
  return *collector;
}

void BM_FillCandidatesFromScatteredEvidence(benchmark::State& state) {
  const CNTFSAttrDefCollector& collector = ScatteredCollector();
  for (auto _ : state) {
    int64_t total = 0;
    for (int c = 0; c < kCandidates; ++c) {
      CSearchedNTFSPartitionInfo candidate(512);
      candidate.DataStartSector = static_cast<int64_t>(c) * 150;
      candidate.SectorsPerCluster = 8;
      candidate.SectorCount = 1 << 20;
      candidate.MftStartSector = c % 2 ? static_cast<int64_t>(c) * 150 + 32 : -1;
      collector.FillCandidate(candidate);
      total += candidate.AttrDefMatchedSectors;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_FillCandidatesFromScatteredEvidence)->Unit(benchmark::kMillisecond);

}  // namespace
