// selvo-bench read FILE: how fast a complete scan can read a disk image.
//
// (a) plain sequential pread of the file in 4 MiB blocks; (b) the file as a drive through
// CDiskDevice and CStorageDeviceWithCache, driven as a complete scan drives it (SetCurCacheBlock,
// then one ReadSectors of the block); (c) the same, but the block looked at in place through the
// cache's view (GetCachedSectors), as the searches of a complete scan do: the first 8 bytes of
// every sector. Each warm (file in the page cache) and cold (the page cache dropped for the file
// first), median of the runs. MB = 10^6 bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "platform/DriveIo.h"
#include "platform/DriveTable.h"
#include "storage/DiskDevice.h"
#include "storage/StorageDeviceWithCache.h"

namespace {

constexpr size_t kBlockBytes = 4194304;

bool DropCache(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::fdatasync(fd);
  bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return ok;
}

bool CreateFile(const std::string& path, uint64_t mib) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<uint8_t> chunk(1 << 20);
  for (uint64_t m = 0; m < mib; ++m) {
    for (size_t i = 0; i < chunk.size(); i += 8) {
      uint64_t v = (m << 20 | i) * 0x9E3779B97F4A7C15ull;
      for (int b = 0; b < 8; ++b) chunk[i + static_cast<size_t>(b)] = static_cast<uint8_t>(v >> (8 * b));
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

// Seconds for one plain pass; -1 on failure.
double PlainPass(const std::string& path, uint8_t* buffer, uint64_t* bytesOut) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  uint64_t total = 0;
  double start = bench::SecondsNow();
  for (;;) {
    int64_t got = PreadFull(fd, buffer, kBlockBytes, total);
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
  }
  double seconds = bench::SecondsNow() - start;
  ::close(fd);
  *bytesOut = total;
  return seconds;
}

// Seconds for one pass through the disk device and the read-ahead cache; -1 on failure.
// `block` is the consumer's buffer of kBlockBytes (a scan's searches read into their own).
double CachePass(uint8_t* block, uint64_t* bytesOut) {
  CDiskDevice disk(0);
  if (!disk.IsOpen()) return -1;
  const int sectorSize = disk.GetSectorSize() > 0 ? disk.GetSectorSize() : 512;
  const uint64_t total = disk.GetTotalSectors();
  int n = static_cast<int>(kBlockBytes / static_cast<size_t>(sectorSize));
  if (n == 0) n = 8192;
  uint64_t bytes = 0;
  double start = bench::SecondsNow();
  {
    CStorageDeviceWithCache cache(&disk);
    cache.SetCacheBlockSize(n);
    cache.StartCache();
    const uint64_t last = total ? total - 1 : 0;
    for (uint64_t b = 0; total && b <= last / static_cast<uint64_t>(n); ++b) {
      cache.SetCurCacheBlock(static_cast<unsigned>(b));
      const uint64_t first = b * static_cast<uint64_t>(n);
      const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), last - first + 1);
      if (!cache.ReadSectors(block, first, count)) return -1;

      bytes += count * static_cast<uint64_t>(sectorSize);
    }
    cache.StopCache();
  }
  double seconds = bench::SecondsNow() - start;
  *bytesOut = bytes;
  return seconds;
}

// Seconds for one pass that looks at each block through the cache's view instead of copying it
// out; -1 on failure.
// What the view pass read goes here, so that the reading is not optimised away.
std::atomic<uint64_t> g_viewSink{0};

double ViewPass(uint64_t* bytesOut) {
  CDiskDevice disk(0);
  if (!disk.IsOpen()) return -1;
  const int sectorSize = disk.GetSectorSize() > 0 ? disk.GetSectorSize() : 512;
  const uint64_t total = disk.GetTotalSectors();
  int n = static_cast<int>(kBlockBytes / static_cast<size_t>(sectorSize));
  if (n == 0) n = 8192;
  uint64_t bytes = 0, sum = 0;
  double start = bench::SecondsNow();
  {
    CStorageDeviceWithCache cache(&disk);
    cache.SetCacheBlockSize(n);
    cache.StartCache();
    const uint64_t last = total ? total - 1 : 0;
    for (uint64_t b = 0; total && b <= last / static_cast<uint64_t>(n); ++b) {
      cache.SetCurCacheBlock(static_cast<unsigned>(b));
      const uint64_t first = b * static_cast<uint64_t>(n);
      const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), last - first + 1);
      const uint8_t* view = cache.GetCachedSectors(first, count);
      if (!view) return -1;
      for (uint64_t i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, view + i * static_cast<uint64_t>(sectorSize), sizeof v);
        sum ^= v;
      }
      bytes += count * static_cast<uint64_t>(sectorSize);
    }
    cache.StopCache();
  }
  double seconds = bench::SecondsNow() - start;
  *bytesOut = bytes;
  g_viewSink.fetch_xor(sum, std::memory_order_relaxed);
  return seconds;
}

int RunReadBench(const std::vector<std::string>& args) {
  if (args.empty() || args[0].rfind("--", 0) == 0) {
    std::fprintf(stderr, "selvo-bench read FILE [--create-mib N] [--runs N]\n");
    return 2;
  }
  const std::string path = args[0];
  const int runs = std::max(1, std::atoi(bench::Option(args, "--runs", "3").c_str()));
  const uint64_t createMib = std::strtoull(bench::Option(args, "--create-mib", "0").c_str(), nullptr, 10);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (createMib == 0 || !CreateFile(path, createMib)) {
      std::fprintf(stderr, "selvo-bench read: cannot open %s (give --create-mib N to make it)\n", path.c_str());
      return 1;
    }
  }

  DriveEntry entry;
  entry.kind = DriveKind::File;
  entry.path = path;
  entry.sectorSize = 512;
  InstallDriveTable({entry});

  // Both paths read into one buffer each, allocated and touched before any timing.
  std::vector<uint8_t> plainBuffer(kBlockBytes, 1), cacheBuffer(kBlockBytes, 1);
  uint64_t plainBytes = 0, cacheBytes = 0, viewBytes = 0;
  // Warm: one pass to fill the page cache, then the measured runs.
  PlainPass(path, plainBuffer.data(), &plainBytes);
  std::vector<double> plainWarm, cacheWarm, plainCold, cacheCold, viewWarm, viewCold;
  for (int r = 0; r < runs; ++r) {
    plainWarm.push_back(PlainPass(path, plainBuffer.data(), &plainBytes));
    cacheWarm.push_back(CachePass(cacheBuffer.data(), &cacheBytes));
    viewWarm.push_back(ViewPass(&viewBytes));
  }
  bool coldOk = true;
  for (int r = 0; r < runs; ++r) {
    coldOk = DropCache(path) && coldOk;
    plainCold.push_back(PlainPass(path, plainBuffer.data(), &plainBytes));
    coldOk = DropCache(path) && coldOk;
    cacheCold.push_back(CachePass(cacheBuffer.data(), &cacheBytes));
    coldOk = DropCache(path) && coldOk;
    viewCold.push_back(ViewPass(&viewBytes));
  }
  for (const auto* v : {&plainWarm, &cacheWarm, &plainCold, &cacheCold, &viewWarm, &viewCold}) {
    for (double s : *v) {
      if (s < 0) {
        std::fprintf(stderr, "selvo-bench read: a pass failed\n");
        return 1;
      }
    }
  }
  if (plainBytes != cacheBytes || plainBytes != viewBytes) {
    std::fprintf(stderr, "selvo-bench read: plain read %" PRIu64 " bytes, cache %" PRIu64 "\n", plainBytes, cacheBytes);
    return 1;
  }
  auto rate = [&](double seconds) { return seconds > 0 ? static_cast<double>(plainBytes) / 1e6 / seconds : 0.0; };
  const double pw = rate(bench::Median(plainWarm)), cw = rate(bench::Median(cacheWarm));
  const double pc = rate(bench::Median(plainCold)), cc = rate(bench::Median(cacheCold));
  const double vw = rate(bench::Median(viewWarm)), vc = rate(bench::Median(viewCold));
  std::printf("{\"bench\":\"read\",\"file\":%s,\"bytes\":%" PRIu64 ",\"block_bytes\":%zu,\"runs\":%d,"
              "\"plain_mb_per_s\":%.1f,\"cache_mb_per_s\":%.1f,\"ratio\":%.3f,"
              "\"plain_cold_mb_per_s\":%.1f,\"cache_cold_mb_per_s\":%.1f,\"ratio_cold\":%.3f,"
              "\"cache_view_mb_per_s\":%.1f,\"ratio_view\":%.3f,\"cache_view_cold_mb_per_s\":%.1f,"
              "\"ratio_view_cold\":%.3f,\"cold_dropped\":%s}\n",
              bench::JsonString(path).c_str(), plainBytes, kBlockBytes, runs, pw, cw, pw > 0 ? cw / pw : 0.0, pc,
              cc, pc > 0 ? cc / pc : 0.0, vw, pw > 0 ? vw / pw : 0.0, vc, pc > 0 ? vc / pc : 0.0,
              coldOk ? "true" : "false");
  return 0;
}

BenchCommand g_read("read",
                    "FILE [--create-mib N] [--runs N]   sequential read: plain pread vs disk device + read-ahead "
                    "cache, copied and viewed in place",
                    &RunReadBench);

}  // namespace
