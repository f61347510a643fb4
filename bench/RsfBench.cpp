// Saved scan-result container against bare zlib loops over the same 64 MiB of node-like
// records (4- and 8-byte fields and short names, written and read one field at a time as the
// found-file model does). The container should reach at least 70 % of the bare loops' MB/s
// both ways.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "engine/RSDataEx.h"

namespace {

// A threshold rather than the exact size: whole records are added until it is reached. A record is
// 84 bytes, so 798915 of them give 67108860, 4 short, and one more ends the data at 67108944.
constexpr size_t kDataBytes = 64u << 20;
// Writer and reader must name the section by this same id.
constexpr GUID kSection = {0xD208F26C, 0x078C, 0x4E34, {0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}};

struct NodeData {
  std::vector<uint8_t> bytes;
  // The sizes add up to bytes.size(), so walking bytes by them meets every field exactly once.
  std::vector<uint16_t> fields;  // the size of every Write, in order
};

const NodeData& Data() {
  // Built on the first call and kept, so the benchmarks call Data() ahead of their timed loops.
  // The fixed seed gives the same bytes in every run.
  static const NodeData data = [] {
    NodeData d;
    d.bytes.reserve(kDataBytes + 256);
    std::mt19937_64 rng(99);
    auto put = [&](const void* p, size_t n) {
      const auto* b = static_cast<const uint8_t*>(p);
      d.bytes.insert(d.bytes.end(), b, b + n);
      d.fields.push_back(static_cast<uint16_t>(n));
    };
    uint64_t id = 1000, sector = 2048;
    while (d.bytes.size() < kDataBytes) {
      uint32_t marker = (rng() % 8) ? 1 : 0;
      put(&marker, 4);
      put(&id, 8);
      ++id;
      // id has already moved on: the first record stores id 1000 and parent 1001 / 16 = 62.
      uint64_t parent = id / 16;
      put(&parent, 8);
      uint64_t size = rng() % 5000000;
      put(&size, 8);
      uint32_t attrs = (rng() % 10) ? 0x20 : 0x10;
      put(&attrs, 4);
      uint64_t times[3] = {132000000000000000ull + rng() % 1000000000, 0, 0};
      times[1] = times[0] + 10000000;
      times[2] = times[1];
      for (uint64_t t : times) put(&t, 8);
      char name[32];
      int n = std::snprintf(name, sizeof name, "IMG_%04u.JPG", static_cast<unsigned>(rng() % 10000));
      uint32_t len = static_cast<uint32_t>(n);
      put(&len, 4);
      // The name goes without its terminating zero, 12 bytes for IMG_0042.JPG; the length field
      // before it says where it ends.
      put(name, len);
      sector += 8 + rng() % 64;
      put(&sector, 8);
      uint32_t kind = 3;
      put(&kind, 4);
    }
    return d;
  }();
  return data;
}

std::string TempPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/selvo-bench-rsf-XXXXXX";
  // mkstemp fills in the X's inside path itself and creates the file. Only the name is needed, as
  // the container opens the file by path.
  int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}

void WriteContainer(const std::string& path) {
  const NodeData& d = Data();
  CRSDataEx w(1);
  w.Open(path.c_str(), 1);
  RSFileHeader h;
  w.WriteHeader(&h);
  w.OpenSection(&kSection);
  const uint8_t* p = d.bytes.data();
  for (uint16_t n : d.fields) {
    w.Write(p, n);
    p += n;
  }
  w.CloseSection();
  w.Close();
}

void BM_RsfWrite(benchmark::State& state) {
  Data();
  const std::string path = TempPath();
  for (auto _ : state) WriteContainer(path);
  std::remove(path.c_str());
  // Counts the bytes before compression, as the bare loops do, so that the MB/s figures compare.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().bytes.size()));
}

void BM_RsfRead(benchmark::State& state) {
  const NodeData& d = Data();
  const std::string path = TempPath();
  // Written once outside the loop; the timing covers opening, reading and closing only.
  WriteContainer(path);
  // The longest field is the 12-byte name, so every read fits.
  uint8_t field[64];
  for (auto _ : state) {
    CRSDataEx r(0);
    r.Open(path.c_str(), 0);
    r.OpenSection(&kSection);
    for (uint16_t n : d.fields) r.Read(field, n);
    benchmark::DoNotOptimize(field);
    r.CloseSection();
    r.Close();
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.bytes.size()));
}

// The bare loops: level 5, 4 KiB slices, one stream per slice with deflateReset / inflateReset.
// Deflate writes each slice's stream behind the previous one in one output area, as the
// container's flush does.
size_t DeflateSlices(std::vector<uint8_t>& out, std::vector<uint32_t>* sizes) {
  const NodeData& d = Data();
  z_stream z{};
  deflateInit(&z, 5);
  size_t used = 0;
  for (size_t off = 0; off < d.bytes.size(); off += 4096) {
    size_t n = std::min<size_t>(4096, d.bytes.size() - off);
    // Growing may move the buffer, so next_out is taken from out.data() only after this. The extra
    // 16 MiB keeps such growth rare.
    if (out.size() < used + 8190) out.resize(used + 8190 + (16u << 20));
    deflateReset(&z);
    z.next_in = const_cast<uint8_t*>(d.bytes.data() + off);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data() + used;
    // More than zlib needs for 4096 bytes even if they do not compress, so one Z_FINISH call ends
    // the stream. With 6000 left over, the slice took 2190 bytes.
    z.avail_out = 8190;
    deflate(&z, Z_FINISH);
    used += 8190 - z.avail_out;
    // The streams lie end to end with no lengths between them; inflating finds each start from
    // these sizes.
    if (sizes) sizes->push_back(8190 - z.avail_out);
  }
  deflateEnd(&z);
  return used;
}

void BM_BareDeflate(benchmark::State& state) {
  Data();
  std::vector<uint8_t> out(96u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(DeflateSlices(out, nullptr));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().bytes.size()));
}

void BM_BareInflate(benchmark::State& state) {
  std::vector<uint8_t> packed(96u << 20);
  std::vector<uint32_t> sizes;
  DeflateSlices(packed, &sizes);
  // One slice unpacks to at most 4096 bytes, so each stream fits whole.
  uint8_t out[4096];
  for (auto _ : state) {
    z_stream z{};
    inflateInit(&z);
    const uint8_t* p = packed.data();
    for (uint32_t n : sizes) {
      inflateReset(&z);
      z.next_in = const_cast<uint8_t*>(p);
      z.avail_in = n;
      z.next_out = out;
      z.avail_out = sizeof out;
      inflate(&z, Z_NO_FLUSH);
      benchmark::DoNotOptimize(out);
      p += n;
    }
    inflateEnd(&z);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Data().bytes.size()));
}

BENCHMARK(BM_BareDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsfWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsfRead)->Unit(benchmark::kMillisecond);

}  // namespace
