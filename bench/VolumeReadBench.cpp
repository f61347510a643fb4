// selvo-bench volume-read: how fast a dynamic volume reads through its device, beside the plain
// file its bytes came from.
//
//   selvo-bench volume-read [--runs N] --reference FILE IMAGE...
//
// The IMAGEs (member disks, each a path with an optional @SECTORSIZE) become the drives; each
// dynamic target the collection makes of them is read end to end in 4 MiB requests, and FILE
// (the source volume) in plain 4 MiB preads. Warm: one untimed pass of each first, which also
// compares the volume's bytes with FILE's; then N timed passes of each, alternating, median of
// each. One line per dynamic target:
//   {"kind":"volume-read","target":i,"image":"m0:m1:..","volume_type":..,"extents":..,
//    "bytes":..,"mb_per_s":..,"reference_mb_per_s":..,"ratio":..,"same_bytes":true|false}
// same_bytes: the volume holds FILE's bytes from its start, and nothing but zeros after them.
// MB = 10^6 bytes. Exit: 0 done; 1 a drive or FILE would not open, or no dynamic target; 64 usage.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveIo.h"
#include "platform/DriveTable.h"
#include "storage/DiskDevice.h"
#include "storage/DynamicVolumeDevice.h"
#include "storage/ScanTarget.h"
#include "storage/TargetCollection.h"

namespace {

constexpr size_t kRequestBytes = 4194304;

int VolumeReadUsage(const char* why) {
  std::fprintf(stderr, "selvo-bench volume-read: %s\nusage: selvo-bench volume-read [--runs N] --reference FILE IMAGE...\n",
               why);
  return 64;
}

// One pass over the volume in 4 MiB requests; seconds, or -1 when a read failed. With
// `reference` (the source file's descriptor), also whether the bytes are the file's.
double VolumePass(IStorageDevice* device, std::vector<uint8_t>& buffer, int reference, bool* same) {
  const uint64_t sectorSize = static_cast<uint64_t>(device->GetSectorSize());
  const uint64_t total = device->GetTotalSectors();
  const uint64_t perRequest = kRequestBytes / sectorSize;
  buffer.resize(kRequestBytes);
  std::vector<uint8_t> expected(reference >= 0 ? kRequestBytes : 0);
  bool equal = true;
  const double start = bench::SecondsNow();
  for (uint64_t at = 0; at < total; at += perRequest) {
    const uint64_t count = std::min(perRequest, total - at);
    if (!device->ReadSectors(buffer.data(), at, count)) return -1;
    if (reference < 0 || !equal) continue;
    const size_t bytes = static_cast<size_t>(count * sectorSize);
    const int64_t got = PreadFull(reference, expected.data(), bytes, at * sectorSize);
    const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
    std::memset(expected.data() + have, 0, bytes - have);
    equal = std::memcmp(buffer.data(), expected.data(), bytes) == 0;
  }
  const double seconds = bench::SecondsNow() - start;
  if (same) {
    // A volume shorter than its source has lost bytes.
    const off_t length = reference >= 0 ? ::lseek(reference, 0, SEEK_END) : 0;
    *same = equal && length >= 0 && static_cast<uint64_t>(length) <= total * sectorSize;
  }
  return seconds;
}

// One pass of plain 4 MiB preads of the file; seconds, or -1.
double ReferencePass(int fd, std::vector<uint8_t>& buffer, uint64_t* bytes) {
  buffer.resize(kRequestBytes);
  uint64_t total = 0;
  const double start = bench::SecondsNow();
  for (;;) {
    const int64_t got = PreadFull(fd, buffer.data(), buffer.size(), total);
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
  }
  *bytes = total;
  return bench::SecondsNow() - start;
}

std::string Fixed(double value, int decimals) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", decimals, value);
  return b;
}

int RunVolumeReadBench(const std::vector<std::string>& args) {
  std::string reference;
  long runs = 5;
  std::vector<std::string> images;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--reference" || a == "--runs") {
      if (i + 1 >= args.size()) return VolumeReadUsage("missing value");
      const std::string& v = args[++i];
      if (a == "--reference") {
        reference = v;
      } else {
        char* end = nullptr;
        runs = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || runs < 1 || runs > 1000) return VolumeReadUsage("--runs takes a number from 1");
      }
    } else if (a.rfind("--", 0) == 0) {
      return VolumeReadUsage("unknown option");
    } else {
      images.push_back(a);
    }
  }
  if (reference.empty()) return VolumeReadUsage("no --reference FILE");
  if (images.empty()) return VolumeReadUsage("no IMAGE");
  InstallFileSystemAnalyzers();

  std::vector<DriveEntry> table;
  for (const std::string& image : images) {
    std::vector<DriveEntry> one = ParseDriveList(image);
    if (one.size() != 1) return VolumeReadUsage("an IMAGE is a path with an optional @SECTORSIZE");
    table.push_back(one.front());
  }
  InstallDriveTable(table);
  DiskList disks;
  CCollectAllDisk().CollectAllDisk(disks);
  for (size_t i = 0; i < table.size(); ++i) {
    if (i < disks.size() && disks[i]->GetDiskIndex() == static_cast<int>(i)) continue;
    std::fprintf(stderr, "selvo-bench volume-read: cannot open %s\n", images[i].c_str());
    return 1;
  }
  TargetLists lists;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, lists);

  const int fd = ::open(reference.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "selvo-bench volume-read: cannot open %s: %s\n", reference.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<uint8_t> buffer;
  int measured = 0;
  for (size_t t = 0; t < lists.Targets.size(); ++t) {
    const CDiskVolumeInfo& record = lists.Targets[t];
    auto* device = dynamic_cast<IDynamicDevice*>(record.Device);
    if (record.VolumeClass != 1 || !device) continue;
    std::string type, image;
    GetDynamicVolumeTypeName(device->GetVolumeType(), type);
    for (int e = 0; e < GetExtentCount(record); ++e) {
      for (size_t d = 0; d < disks.size(); ++d) {
        if (disks[d].get() != record.Extents[e].Disk) continue;
        if (!image.empty()) image += ':';
        image += images[d];
      }
    }
    // Warm: both read once untimed; the volume's pass checks its bytes.
    bool same = false;
    uint64_t referenceBytes = 0;
    if (VolumePass(device, buffer, fd, &same) < 0 || ReferencePass(fd, buffer, &referenceBytes) < 0) {
      std::fprintf(stderr, "selvo-bench volume-read: target %zu: a read failed\n", t);
      ::close(fd);
      return 1;
    }
    std::vector<double> volumeSeconds, referenceSeconds;
    for (long r = 0; r < runs; ++r) {
      volumeSeconds.push_back(VolumePass(device, buffer, -1, nullptr));
      referenceSeconds.push_back(ReferencePass(fd, buffer, &referenceBytes));
    }
    const uint64_t volumeBytes = device->GetTotalSectors() * static_cast<uint64_t>(device->GetSectorSize());
    const double v = bench::Median(volumeSeconds), f = bench::Median(referenceSeconds);
    const double volumeRate = v > 0 ? static_cast<double>(volumeBytes) / 1e6 / v : 0.0;
    const double referenceRate = f > 0 ? static_cast<double>(referenceBytes) / 1e6 / f : 0.0;
    std::printf("{\"kind\":\"volume-read\",\"target\":%zu,\"image\":%s,\"volume_type\":%s,\"extents\":%d,"
                "\"bytes\":%llu,\"runs\":%ld,\"mb_per_s\":%s,\"reference_mb_per_s\":%s,\"ratio\":%s,\"same_bytes\":%s}\n",
                t, bench::JsonString(image).c_str(), bench::JsonString(type).c_str(), GetExtentCount(record),
                static_cast<unsigned long long>(volumeBytes), runs, Fixed(volumeRate, 1).c_str(),
                Fixed(referenceRate, 1).c_str(),
                Fixed(referenceRate > 0 ? volumeRate / referenceRate : 0.0, 3).c_str(), same ? "true" : "false");
    std::fflush(stdout);
    ++measured;
  }
  ::close(fd);
  ClearInstalledDriveTable();
  if (measured == 0) {
    std::fprintf(stderr, "selvo-bench volume-read: no dynamic volume on the IMAGEs\n");
    return 1;
  }
  return 0;
}

}  // namespace

static BenchCommand volumeReadCommand("volume-read", "[--runs N] --reference FILE IMAGE...", &RunVolumeReadBench);
