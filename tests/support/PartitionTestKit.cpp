/*
 * Builds partition-table test disks in memory and turns xz images and tool listings into data that
 * tests can compare. The GPT builders write through SparseDisk::Sector, and ReadSectors later
 * serves those bytes. GPT entries are set first and SealGpt runs after them, because its checksums
 * and backup copy are taken from the array as it stands. Both fixture loaders share DecompressXz
 * and differ in the sink that receives the chunks.
 */
#include "tests/support/PartitionTestKit.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "storage/PartitionTable.h"
#include "tests/support/Files.h"

#ifndef SELVO_PARTITION_FIXTURES
#error "SELVO_PARTITION_FIXTURES must name tests/fixtures/partitions"
#endif

namespace targetstest {

// Every call is logged, even one that fails. The buffer must hold count sectors; a failing sector
// makes the result 0 while the data is still copied. The lock covers only the log, so sectors and
// failures must be set up before other threads read.
int SparseDisk::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(first);
  }
  const size_t ss = static_cast<size_t>(sectorSize_);
  std::memset(buffer, 0, ss * count);
  // Subtracting, rather than adding first + count, keeps huge values from wrapping: on 100
  // sectors, first 90 with count 11 fails because 11 > 10.
  if (first > total_ || count > total_ - first) return 0;
  int ok = 1;
  for (uint64_t i = 0; i < count; ++i) {
    if (failing_.count(first + i)) ok = 0;
    auto it = sectors_.find(first + i);
    if (it != sectors_.end()) std::memcpy(static_cast<uint8_t*>(buffer) + i * ss, it->second.data(), ss);
  }
  return ok;
}

// s is not checked against the disk size. The vector must keep its length, since ReadSectors
// copies a full sector from it; the reference stays valid while other sectors are added to the
// map.
std::vector<uint8_t>& SparseDisk::Sector(uint64_t s) {
  auto& v = sectors_[s];
  if (v.empty()) v.assign(static_cast<size_t>(sectorSize_), 0);
  return v;
}

std::vector<uint64_t> SparseDisk::ReadLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void SetMbrEntry(std::vector<uint8_t>& sector, int i, uint8_t type, uint32_t start,
                 uint32_t count, uint8_t bootFlag) {
  // Entries are 16 bytes each from 446, so entry 3 ends at 510, where the signature begins. The
  // CHS fields stay zero.
  uint8_t* e = sector.data() + 446 + 16 * i;
  std::memset(e, 0, 16);
  e[0] = bootFlag;
  e[4] = type;
  for (int k = 0; k < 4; ++k) {
    e[8 + k] = static_cast<uint8_t>(start >> (8 * k));
    e[12 + k] = static_cast<uint8_t>(count >> (8 * k));
  }
}

void SetMbrSignature(std::vector<uint8_t>& sector) {
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

std::vector<uint8_t> MbrSector(std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::vector<uint8_t> s(512, 0);
  int i = 0;
  for (const auto& e : entries) SetMbrEntry(s, i++, static_cast<uint8_t>(e[0]), e[1], e[2]);
  SetMbrSignature(s);
  return s;
}

std::vector<uint8_t> GuidBytes(const std::string& text) {
  std::string hex;
  for (char c : text)
    if (c != '-') hex += c;
  if (hex.size() != 32) throw std::invalid_argument("bad GUID text " + text);
  std::vector<uint8_t> raw(16);
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  // The first three groups are stored little-endian.
  std::vector<uint8_t> out = raw;
  // C12A7328 is stored as 28 73 2A C1 and F81F as 1F F8; the last eight bytes keep their text
  // order.
  out[0] = raw[3]; out[1] = raw[2]; out[2] = raw[1]; out[3] = raw[0];
  out[4] = raw[5]; out[5] = raw[4];
  out[6] = raw[7]; out[7] = raw[6];
  return out;
}

void SetGptEntry(SparseDisk& disk, int i, const std::string& typeGuidText, uint64_t first,
                 uint64_t last) {
  const size_t ss = static_cast<size_t>(disk.GetSectorSize());
  const size_t byte = static_cast<size_t>(i) * 128;
  // Entry 5 lies at byte 640: sector 3, offset 128 with 512-byte sectors, but sector 2, offset 640
  // with 4096-byte ones.
  std::vector<uint8_t>& s = disk.Sector(2 + byte / ss);
  uint8_t* e = s.data() + byte % ss;
  std::memset(e, 0, 128);
  if (!typeGuidText.empty()) {
    const std::vector<uint8_t> g = GuidBytes(typeGuidText);
    std::memcpy(e, g.data(), 16);
  }
  for (int k = 0; k < 8; ++k) {
    e[32 + k] = static_cast<uint8_t>(first >> (8 * k));
    e[40 + k] = static_cast<uint8_t>(last >> (8 * k));
  }
}

void SealGpt(SparseDisk& disk) {
  const size_t ss = static_cast<size_t>(disk.GetSectorSize());
  const uint64_t total = disk.GetTotalSectors();
  constexpr size_t kArrayBytes = 128 * 128;
  const uint64_t arraySectors = (kArrayBytes + ss - 1) / ss;
  std::vector<uint8_t> array(arraySectors * ss, 0);
  for (uint64_t i = 0; i < arraySectors; ++i) std::memcpy(array.data() + i * ss, disk.Sector(2 + i).data(), ss);
  // The array takes 32 sectors of 512 bytes or 4 of 4096. On a disk of 2048 sectors of 512 bytes
  // the backup array starts at 2015, and the usable range in the headers is 34 to 2014.
  const uint64_t backupArray = total - 1 - arraySectors;
  for (uint64_t i = 0; i < arraySectors; ++i) std::memcpy(disk.Sector(backupArray + i).data(), array.data() + i * ss, ss);
  const uint32_t arrayCrc = GptCrc32(array.data(), kArrayBytes);
  auto put = [](uint8_t* p, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
  };
  auto header = [&](uint64_t self, uint64_t other, uint64_t entries) {
    std::vector<uint8_t>& h = disk.Sector(self);
    std::memset(h.data(), 0, h.size());
    std::memcpy(h.data(), "EFI PART", 8);
    put(h.data() + 8, 0x00010000, 4);
    put(h.data() + 12, 92, 4);
    put(h.data() + 24, self, 8);
    put(h.data() + 32, other, 8);
    put(h.data() + 40, 2 + arraySectors, 8);
    put(h.data() + 48, backupArray - 1, 8);
    put(h.data() + 72, entries, 8);
    put(h.data() + 80, 128, 4);
    put(h.data() + 84, 128, 4);
    put(h.data() + 88, arrayCrc, 4);
    // This must come last: the CRC covers all 92 header bytes, with its own field still zero from
    // the memset.
    put(h.data() + 16, GptCrc32(h.data(), 92), 4);
  };
  header(1, total - 1, 2);
  header(total - 1, 1, backupArray);
}

void SetProtectiveMbr(SparseDisk& disk) {
  std::vector<uint8_t>& s = disk.Sector(0);
  SetMbrEntry(s, 0, 0xEE, 1, 0xFFFFFFFFu);
  SetMbrSignature(s);
}

std::string FixturePath(const std::string& name) {
  return std::string(SELVO_PARTITION_FIXTURES) + "/" + name;
}

namespace {

// Streams the decompressed bytes of an xz file to sink(offset, data, size).
template <typename Sink>
void DecompressXz(const std::string& xzPath, Sink sink) {
  const std::vector<uint8_t> in = testsupport::ReadFileBytes(xzPath);
  if (in.empty()) throw std::runtime_error("missing fixture " + xzPath);
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK)
    throw std::runtime_error("lzma_stream_decoder");
  std::vector<uint8_t> out(1 << 20);
  strm.next_in = in.data();
  strm.avail_in = in.size();
  uint64_t offset = 0;
  for (;;) {
    strm.next_out = out.data();
    strm.avail_out = out.size();
    // All the input is in memory, so LZMA_FINISH is passed from the first call. The sink gets its
    // bytes before rc is examined, because the last chunk can arrive together with
    // LZMA_STREAM_END.
    const lzma_ret rc = lzma_code(&strm, LZMA_FINISH);
    const size_t n = out.size() - strm.avail_out;
    sink(offset, out.data(), n);
    offset += n;
    if (rc == LZMA_STREAM_END) break;
    // A truncated file ends here too: once no progress is possible, lzma_code returns
    // LZMA_BUF_ERROR.
    if (rc != LZMA_OK) {
      lzma_end(&strm);
      throw std::runtime_error("xz decode failed: " + xzPath);
    }
  }
  lzma_end(&strm);
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

void LoadXzIntoDisk(const std::string& xzPath, SparseDisk*& out, uint64_t& totalSectors) {
  // Sectors are collected first because the disk's size is known only after the last chunk.
  std::map<uint64_t, std::vector<uint8_t>> sectors;
  uint64_t size = 0;
  DecompressXz(xzPath, [&](uint64_t offset, const uint8_t* p, size_t n) {
    // Chunks are 1 MiB, so 512-byte sectors never straddle two of them.
    for (size_t i = 0; i + 512 <= n; i += 512)
      if (!AllZero(p + i, 512)) sectors[(offset + i) / 512].assign(p + i, p + i + 512);
    size = offset + n;
  });
  // A tail shorter than 512 bytes is not counted. The caller owns the disk created next.
  totalSectors = size / 512;
  out = new SparseDisk(totalSectors, 512);
  for (auto& [s, bytes] : sectors) out->Sector(s) = bytes;
}

uint64_t DecompressXzToFile(const std::string& xzPath, const std::string& outPath) {
  // O_TRUNC matters because all-zero chunks are skipped below: old bytes would otherwise show
  // through the holes.
  const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + outPath);
  uint64_t size = 0;
  DecompressXz(xzPath, [&](uint64_t offset, const uint8_t* p, size_t n) {
    if (!AllZero(p, n) && pwrite(fd, p, n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n))
      throw std::runtime_error("write failed");
    size = offset + n;
  });
  // Gives the file its full length when it ends in skipped zero chunks.
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("ftruncate");
  ::close(fd);
  return size;
}

std::vector<ListedPartition> ParseSfdiskJson(const std::string& text) {
  std::vector<ListedPartition> out;
  // The three keys must stand in this order, and the type must be hex digits alone: "83" matches,
  // a GUID with dashes does not.
  const std::regex re(R"re("start":\s*(\d+),\s*"size":\s*(\d+),\s*"type":\s*"([0-9a-fA-F]+)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), (*it)[3]});
  return out;
}

std::vector<ListedPartition> ParseSgdiskListing(const std::string& text) {
  std::vector<ListedPartition> out;
  // Matches rows such as "  1  2048  206847  100.0 MiB  EF00", which gives size 204800; lines of
  // another shape are skipped.
  const std::regex re(R"re(^\s+\d+\s+(\d+)\s+(\d+)\s+[\d.]+ \S+\s+([0-9A-F]{4}))re");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, re)) {
      const uint64_t first = std::stoull(m[1]), last = std::stoull(m[2]);
      out.push_back({first, last - first + 1, m[3]});
    }
  }
  return out;
}

}  // namespace targetstest
