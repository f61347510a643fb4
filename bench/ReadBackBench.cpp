// selvo-bench readback [--ranges N[,N...]]: what reading back costs as the bad-sector map grows.
//
// A disk with N small damaged spots, each 8 sectors failed in one read with one sector bad
// among them (what a scan leaves of scattered bad sectors), 32 in each MiB: more than the failed
// reads a MiB allows, so the map keeps every spot, as it does once a dying disk spent its limits.
// Then every spot is asked for again on its own, as a recovery of many small files asks for
// them one by one, and the map once whole. The reads are answered from memory at once, so the
// seconds are the map's own: a cost that grows with N squared shows as seconds per spot that grow
// with N.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "platform/DriveIo.h"
#include "storage/BadSectorMap.h"

namespace {

constexpr uint64_t kSpacing = 64;  // sectors from one spot to the next
constexpr uint64_t kSpot = 8;      // sectors of a spot, failed in one read
constexpr uint64_t kBadAt = 3;     // the one bad sector of a spot

int RunReadBackBench(const std::vector<std::string>& args) {
  std::vector<uint64_t> sizes;
  const std::string list = bench::Option(args, "--ranges", "16000,64000");
  for (size_t at = 0; at < list.size();) {
    const size_t comma = list.find(',', at);
    const std::string one = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(one.c_str(), &end, 10);
    if (one.empty() || *end || n == 0 || n > 10000000) {
      std::fprintf(stderr, "selvo-bench readback: --ranges takes counts from 1 to 10000000\n");
      return 64;
    }
    sizes.push_back(n);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  for (uint64_t n : sizes) {
    uint64_t reads = 0;
    const CBadSectorMap::ReadOnce read = [&reads](uint8_t*, uint64_t at, uint64_t count, uint32_t* error) -> int64_t {
      ++reads;
      *error = 0;
      for (uint64_t s = at; s < at + count; ++s)
        if (s % kSpacing == kBadAt) {
          *error = kDriveErrorReadFault;
          return -1;
        }
      return static_cast<int64_t>(count);
    };
    CBadSectorMap map;
    map.SetTotalSectors(n * kSpacing);
    std::vector<uint8_t> buffer(kSpacing * 512);
    uint32_t error = 0;
    const double start = bench::SecondsNow();
    for (uint64_t k = 0; k < n; ++k) {
      // A good read between two spots: each spot is a failure of its own, no damaged area.
      map.ReadSectorWith(read, buffer.data(), k * kSpacing + kSpot, kSpacing - kSpot, 1, &error);
      map.ReadSectorWith(read, buffer.data(), k * kSpacing, kSpot, 1, &error);
    }
    const size_t ranges = map.GetRangeCount();
    const double made = bench::SecondsNow();
    uint64_t back = 0;
    for (uint64_t k = 0; k < n; ++k) back += map.ReadBackWith(read, k * kSpacing, kSpot, {}, true);
    const double each = bench::SecondsNow();
    map.ReadBackWith(read, 0, n * kSpacing, {}, true);
    const double whole = bench::SecondsNow();
    std::printf("{\"bench\":\"readback\",\"spots\":%" PRIu64 ",\"ranges\":%zu,\"came_back\":%" PRIu64
                ",\"bad\":%" PRIu64 ",\"reads\":%" PRIu64 ",\"make_seconds\":%.3f,\"read_back_seconds\":%.3f,"
                "\"us_per_spot\":%.2f,\"whole_map_seconds\":%.4f}\n",
                n, ranges, back, map.CountBadSectors(0, n * kSpacing), reads, made - start, each - made,
                (each - made) * 1e6 / static_cast<double>(n), whole - each);
  }
  return 0;
}

BenchCommand g_readBack("readback",
                        "[--ranges N[,N...]]   reading back N scattered damaged spots one by one: seconds per spot "
                        "as the map grows",
                        &RunReadBackBench);

}  // namespace
