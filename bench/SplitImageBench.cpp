// selvo-bench split-image: the split, compressed image device against a bare loop over the same
// stored chunks.
//
//   selvo-bench split-image SOURCE [--compression none|bzip2|zlib|lzma] [--parts N] [--runs N]
//                           [--sector-size N] [--limit-mib N]
//
// Writes the split image of SOURCE (the first --limit-mib MiB when given) into a temporary
// folder, then, warm, the median of N runs of:
//   device_mb_per_s  the device read whole in requests of 8192 sectors (the deep scan's pattern);
//   bare_mb_per_s    a loop that reads each chunk's stored bytes from its part and decompresses
//                    them, nothing else: what any reader of the format has to do;
// and once: a walk of single-sector reads over the whole device (walk_decompressions against
// chunks: each chunk should be decoded once) and same_bytes (the device's bytes are SOURCE's,
// zero-padded to whole chunks).

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "storage/Compressor.h"
#include "storage/ImageFileDevice.h"
#include "tests/support/SplitImageWriter.h"

namespace {

// Prints the reason and the synopsis to stderr and hands back exit code 64, so a caller can write
// "return Usage(...)" and leave with a status distinct from the 1 used for an unreadable source or
// a byte mismatch.
int Usage(const char* why) {
  std::fprintf(stderr,
               "selvo-bench split-image: %s\nusage: selvo-bench split-image SOURCE [--compression none|bzip2|zlib|lzma] "
               "[--parts N] [--runs N] [--sector-size N] [--limit-mib N]\n",
               why);
  return 64;
}

// Assembles a little-endian 32-bit value byte by byte, so it works at any alignment and on any
// host byte order: bytes 00 02 00 00 give 512.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The bare loop: every chunk's stored bytes read from its part and decompressed into one buffer.
// Returns the bytes produced.
uint64_t BareLoop(const testsupport::SplitImage& image, int compression, size_t chunkBytes,
                  const std::vector<int32_t>& partChunks) {
  std::ifstream mainIn(image.main, std::ios::binary);
  // The whole main file is loaded up front so that looking up a chunk's end offset costs no read
  // of its own. This load happens on each call, so it counts in every timed run.
  std::vector<uint8_t> main((std::istreambuf_iterator<char>(mainIn)), {});
  std::unique_ptr<IDecompressor> decompressor(CreateDecompressor(compression));
  // Leaves 1% above the chunk size for the stored form; with 512-byte sectors that is 131072 +
  // 1310 = 132382 bytes. A longer length is refused before the read.
  std::vector<uint8_t> stored(chunkBytes + chunkBytes / 100);
  std::vector<uint8_t> out(chunkBytes);
  uint64_t produced = 0;
  // Runs on across all parts, because the index in the main file is one table for the whole image,
  // while the byte offsets restart at 0 in each part.
  int64_t chunk = 0;
  for (size_t p = 0; p < partChunks.size(); ++p) {
    const int fd = ::open(image.parts[p].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint32_t start = 0;
    for (int32_t k = 0; k < partChunks[p]; ++k, ++chunk) {
      // The table starts at byte 512 and holds one 4-byte end offset per chunk, so chunk 3 is
      // found at 524. A chunk's start is the previous chunk's end, which is why the chunks have to
      // be visited in order.
      const uint32_t end = U32(main.data() + 512 + 4 * static_cast<size_t>(chunk));
      const size_t length = end - start;
      // Offsets count from the end of the part's first 512 bytes, hence the 512 added to start. A
      // short read is treated like an error.
      if (length > stored.size() || ::pread(fd, stored.data(), length, 512 + static_cast<off_t>(start)) != static_cast<ssize_t>(length)) {
        ::close(fd);
        // Zero can't equal the device size of a non-empty image, so the caller's comparison turns
        // this failure into same_bytes false.
        return 0;
      }
      start = end;
      int made = static_cast<int>(chunkBytes);
      // A stored length equal to the chunk size marks a chunk kept uncompressed, which must be
      // copied and not decoded. Without a decompressor every chunk takes the copy path.
      if (decompressor && length < chunkBytes) {
        decompressor->Init();
        decompressor->SetInput(stored.data(), static_cast<int>(length));
        decompressor->SetOutput(out.data(), static_cast<int>(chunkBytes));
        decompressor->Decompress();
        // What was produced is the output space offered minus the space left over, so a chunk that
        // decodes short lowers the total.
        made = static_cast<int>(chunkBytes) - decompressor->GetAvailOut();
        decompressor->End();
      } else {
        std::memcpy(out.data(), stored.data(), length);
      }
      produced += static_cast<uint64_t>(made);
    }
    ::close(fd);
  }
  return produced;
}

std::string Fixed(double v, int digits) {
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}

// Checks the arguments, writes the image, runs an untimed checking pass, then the timed rounds and
// the single-sector walk, and prints one JSON line. Returns 0 when the bytes matched.
int RunSplitImageBench(const std::vector<std::string>& args) {
  std::string sourcePath;
  for (size_t i = 0; i < args.size(); ++i) {
    // Every option is assumed to take a value, so the argument after it is skipped too. In
    // "--parts 4 disk.img" the 4 is therefore not mistaken for SOURCE.
    if (args[i].rfind("--", 0) == 0) {
      ++i;
      continue;
    }
    if (!sourcePath.empty()) return Usage("one SOURCE");
    sourcePath = args[i];
  }
  if (sourcePath.empty()) return Usage("no SOURCE");
  const std::string compressionName = bench::Option(args, "--compression", "zlib");
  // The position in names is the number handed to both the writer and CreateDecompressor, so the
  // order of the list matters. An unknown name leaves -1.
  int compression = -1;
  const char* names[] = {"none", "bzip2", "zlib", "lzma"};
  for (int c = 0; c < 4; ++c)
    if (compressionName == names[c]) compression = c;
  if (compression < 0) return Usage("--compression none, bzip2, zlib or lzma");
  // atoi gives 0 for text that isn't a number, which the range checks below reject.
  const int parts = std::atoi(bench::Option(args, "--parts", "3").c_str());
  const int runs = std::atoi(bench::Option(args, "--runs", "3").c_str());
  const int sectorSize = std::atoi(bench::Option(args, "--sector-size", "512").c_str());
  // The shift turns MiB into bytes; 0, the default, means no limit.
  const uint64_t limit = std::strtoull(bench::Option(args, "--limit-mib", "0").c_str(), nullptr, 10) << 20;
  if (parts < 1 || parts > kImageMaxParts) return Usage("--parts 1 to 58");
  if (runs < 1) return Usage("--runs from 1");
  if (sectorSize != 512 && sectorSize != 1024 && sectorSize != 2048 && sectorSize != 4096)
    return Usage("--sector-size 512, 1024, 2048 or 4096");

  std::vector<uint8_t> source;
  {
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "selvo-bench split-image: cannot read %s\n", sourcePath.c_str());
      return 1;
    }
    in.seekg(0, std::ios::end);
    uint64_t size = static_cast<uint64_t>(in.tellg());
    if (limit && size > limit) size = limit;
    in.seekg(0);
    source.resize(size);
    in.read(reinterpret_cast<char*>(source.data()), static_cast<std::streamsize>(size));
  }
  // A chunk is 256 sectors, so its byte size follows the sector size: 131072 bytes at 512, 1048576
  // at 4096.
  const size_t chunkBytes = 256 * static_cast<size_t>(sectorSize);
  // Rounds up so that a partial tail gets its own chunk: 300000 bytes at 512-byte sectors make 3
  // chunks.
  const int64_t chunks = static_cast<int64_t>((source.size() + chunkBytes - 1) / chunkBytes);
  testsupport::SplitImageSpec spec;
  spec.compression = compression;
  spec.sectorSize = sectorSize;
  // Differences of running totals, so the counts always add up to chunks: 10 chunks in 3 parts
  // give 3, 3 and 4. With fewer chunks than parts, some parts get 0.
  for (int p = 0; p < parts; ++p) spec.partChunks.push_back(static_cast<int32_t>(chunks * (p + 1) / parts - chunks * p / parts));

  // mkdtemp fills in the X's in place, so this must be a writable array, and folder points into it
  // for the rest of the function.
  char folderTemplate[] = "/tmp/selvo-split-XXXXXX";
  const char* folder = ::mkdtemp(folderTemplate);
  if (!folder) return Usage("no temporary folder");
  const double writeStart = bench::SecondsNow();
  const testsupport::SplitImage image = testsupport::WriteSplitImage(folder, source, spec);
  const double writeSeconds = bench::SecondsNow() - writeStart;
  // The comparison below uses image.padded, so this copy of the source can be given back before
  // measuring.
  source.clear();
  source.shrink_to_fit();
  uint64_t storedBytes = 0;
  for (const std::string& p : image.parts) storedBytes += std::filesystem::file_size(p);

  CImageFileDeviceWithDecompress device(image.main.c_str());
  const uint64_t total = device.GetTotalSectors();
  const uint64_t bytes = total * static_cast<uint64_t>(sectorSize);
  const uint64_t request = 8192;
  std::vector<uint8_t> buffer(request * static_cast<size_t>(sectorSize));

  // Warm: one untimed pass of each, which also checks the bytes.
  bool same = device.IsImageComplete() && total == static_cast<uint64_t>(chunks) * 256;
  // The last request is cut to the sectors that remain. A failed read or a differing byte clears
  // same, but the pass goes on.
  for (uint64_t at = 0; at < total; at += request) {
    const uint64_t n = std::min(request, total - at);
    if (!device.ReadSectors(buffer.data(), at, n) ||
        std::memcmp(buffer.data(), image.padded.data() + at * static_cast<uint64_t>(sectorSize), n * static_cast<uint64_t>(sectorSize)))
      same = false;
  }
  BareLoop(image, compression, chunkBytes, spec.partChunks);

  std::vector<double> deviceRates, bareRates;
  // Device and bare loop alternate within each round, so a slow spell of the machine tends to
  // touch both. Both rates divide the same byte count, which makes their ratio purely one of
  // elapsed times.
  for (int r = 0; r < runs; ++r) {
    double t = bench::SecondsNow();
    for (uint64_t at = 0; at < total; at += request) device.ReadSectors(buffer.data(), at, std::min(request, total - at));
    deviceRates.push_back(static_cast<double>(bytes) / 1e6 / (bench::SecondsNow() - t));
    t = bench::SecondsNow();
    const uint64_t produced = BareLoop(image, compression, chunkBytes, spec.partChunks);
    if (produced != bytes) same = false;
    bareRates.push_back(static_cast<double>(bytes) / 1e6 / (bench::SecondsNow() - t));
  }

  // A walk of single sectors: each chunk decoded once, served from the kept chunk after that.
  CImageFileDeviceWithDecompress walker(image.main.c_str());
  // A fresh device is used so that no chunk kept from the earlier passes hides a decode, and the
  // count is taken as a difference to leave out any made while opening.
  const uint64_t before = walker.GetChunkDecodeCount();
  for (uint64_t s = 0; s < total; ++s) walker.ReadSectors(buffer.data(), s, 1);
  const uint64_t walkDecodes = walker.GetChunkDecodeCount() - before;

  const double deviceRate = bench::Median(deviceRates);
  const double bareRate = bench::Median(bareRates);
  // Both devices still exist here; POSIX lets files be removed while they are open.
  std::filesystem::remove_all(folder);
  // source_bytes is the device's size, padding included: the 300000-byte example reports 393216.
  // stored_bytes sums whole part files, so it includes the 512 bytes ahead of each part's chunks.
  std::printf("{\"kind\":\"split-image\",\"source\":%s,\"compression\":%s,\"sector_size\":%d,\"parts\":%d,\"runs\":%d,"
              "\"chunks\":%lld,\"source_bytes\":%llu,\"stored_bytes\":%llu,\"write_seconds\":%s,"
              "\"device_mb_per_s\":%s,\"bare_mb_per_s\":%s,\"ratio\":%s,\"walk_decompressions\":%llu,\"same_bytes\":%s}\n",
              bench::JsonString(sourcePath).c_str(), bench::JsonString(compressionName).c_str(), sectorSize, parts, runs,
              static_cast<long long>(chunks), static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(storedBytes), Fixed(writeSeconds, 3).c_str(), Fixed(deviceRate, 1).c_str(),
              Fixed(bareRate, 1).c_str(), Fixed(bareRate > 0 ? deviceRate / bareRate : 0, 3).c_str(),
              static_cast<unsigned long long>(walkDecodes), same ? "true" : "false");
  return same ? 0 : 1;
}

// selvo-bench split-write SOURCE FOLDER [--compression ..] [--parts N] [--sector-size N]: the
// split image of SOURCE in FOLDER, for scripts that scan it (bench/compare_split.sh).
int RunSplitWrite(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      ++i;
      continue;
    }
    positional.push_back(args[i]);
  }
  // Exactly two arguments must remain once options and their values are dropped; their order
  // decides which is read and which is written to.
  if (positional.size() != 2) return Usage("split-write takes SOURCE and FOLDER");
  testsupport::SplitImageSpec spec;
  const std::string compressionName = bench::Option(args, "--compression", "zlib");
  spec.compression = -1;
  const char* names[] = {"none", "bzip2", "zlib", "lzma"};
  for (int c = 0; c < 4; ++c)
    if (compressionName == names[c]) spec.compression = c;
  spec.sectorSize = std::atoi(bench::Option(args, "--sector-size", "512").c_str());
  const int parts = std::atoi(bench::Option(args, "--parts", "3").c_str());
  if (spec.compression < 0 || parts < 1 || parts > kImageMaxParts ||
      (spec.sectorSize != 512 && spec.sectorSize != 1024 && spec.sectorSize != 2048 && spec.sectorSize != 4096))
    return Usage("bad --compression, --parts or --sector-size");
  std::ifstream in(positional[0], std::ios::binary);
  if (!in) return Usage("cannot read SOURCE");
  std::vector<uint8_t> source((std::istreambuf_iterator<char>(in)), {});
  const size_t chunkBytes = 256 * static_cast<size_t>(spec.sectorSize);
  const int64_t chunks = static_cast<int64_t>((source.size() + chunkBytes - 1) / chunkBytes);
  // The same split as in split-image, so equal options give the same number of chunks in each
  // part.
  for (int p = 0; p < parts; ++p) spec.partChunks.push_back(static_cast<int32_t>(chunks * (p + 1) / parts - chunks * p / parts));
  const testsupport::SplitImage image = testsupport::WriteSplitImage(positional[1], source, spec);
  // The main file's path is the only output on stdout, so a script can capture it directly. The
  // image stays in FOLDER for the caller to use and remove.
  std::printf("%s\n", image.main.c_str());
  return 0;
}

}  // namespace

// The command functions are local to this file, so these static objects, built during static
// initialization, are what carries their pointers out, along with the command name and its
// argument synopsis.
static BenchCommand splitWriteCommand("split-write", "SOURCE FOLDER [--compression none|bzip2|zlib|lzma] [--parts N] [--sector-size N]",
                                      &RunSplitWrite);
static BenchCommand splitImageCommand("split-image",
                                      "SOURCE [--compression none|bzip2|zlib|lzma] [--parts N] [--runs N] [--sector-size N] [--limit-mib N]",
                                      &RunSplitImageBench);
