// Validation plus properties over 100,000 in-memory FILE records: what the quick search does
// for every record of an MFT once it has read the sectors. Target: 500,000 records/s on one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "tests/support/NtfsRecordBuilder.h"

namespace {

constexpr size_t kRecords = 100000;
constexpr size_t kRecordSize = 1024;

// One MFT's worth of records: mostly small files with a Win32 and a DOS name, some resident,
// some folders, every twentieth deleted.
const std::vector<uint8_t>& Mft() {
  static const std::vector<uint8_t> mft = [] {
    std::vector<uint8_t> all;
    all.reserve(kRecords * kRecordSize);
    for (size_t i = 0; i < kRecords; ++i) {
      NtfsRecordBuilder b;
      b.RecordNumber(static_cast<uint32_t>(i)).Flags(i % 20 == 0 ? 0 : (i % 10 == 1 ? 3 : 1));
      b.StandardInformation(132000000000000000ull + i, 0x20);
      b.FileName(5 + i % 100, u"DOCUME~" + std::u16string(1, u'0' + i % 10) + u".TXT", 2);
      b.FileName(5 + i % 100, u"document number " + std::u16string(1, u'A' + i % 26) + u".txt", 1, 4096 * (i % 7));
      if (i % 3 == 0)
        b.Resident(0x80, std::vector<uint8_t>(200, 1));
      else
        b.NonResident(0x80, {0x21, 0x08, 0x00, 0x10, 0x11, 0x02, 0x20, 0x00}, 0, 9, 40960, 40000, 40000);
      std::vector<uint8_t> r = b.Build();
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  }();
  return mft;
}

void BM_ValidateAndBuildProperties(benchmark::State& state) {
  const std::vector<uint8_t>& mft = Mft();
  for (auto _ : state) {
    size_t built = 0;
    for (size_t i = 0; i < kRecords; ++i) {
      CNTFSFileRecord file(mft.data() + i * kRecordSize, kRecordSize, static_cast<int64_t>(i * 2), nullptr, nullptr);
      int64_t parent = -1;
      CNTFSFileProperties* p = BuildNtfsFileProperties(static_cast<int64_t>(i * 2), file, 4096, &parent);
      if (p) {
        ++built;
        p->Release();
      }
    }
    benchmark::DoNotOptimize(built);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_ValidateAndBuildProperties)->Unit(benchmark::kMillisecond);

// Sectors that are not records at all: the header test refuses them without allocating.
void BM_RejectNonRecords(benchmark::State& state) {
  std::vector<uint8_t> junk(kRecordSize, 0x5A);
  for (auto _ : state) {
    size_t valid = 0;
    for (size_t i = 0; i < kRecords; ++i) {
      CNTFSFileRecord file(junk.data(), junk.size(), 0, nullptr, nullptr);
      valid += file.HasRecord();
    }
    benchmark::DoNotOptimize(valid);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_RejectNonRecords)->Unit(benchmark::kMillisecond);

}  // namespace
