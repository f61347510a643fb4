/*
 * Serves sector reads from a byte vector and makes the index-stamped data that lets a test tell
 * which piece it got. ReadSectors goes through the hook, the log, the planned failures and then
 * the copy, in that order. One mutex guards the settings and the log, and the hook is called
 * without it.
 */
#include "tests/support/MemDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace testsupport {

std::vector<uint8_t> StampedBytes(size_t bytes, size_t unit) {
  std::vector<uint8_t> out(bytes);
  for (size_t off = 0; off < bytes; off += 8) {
    uint64_t index = off / unit;
    // Stops at the end of the buffer: with 1029 bytes and unit 512, the step at 1024 writes the
    // low 5 bytes of index 2.
    size_t n = std::min<size_t>(8, std::min(bytes - off, unit - off % unit));
    for (size_t i = 0; i < n; ++i) out[off + i] = static_cast<uint8_t>(index >> (8 * i));
  }
  return out;
}

uint64_t StampAt(const uint8_t* piece) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | piece[i];
  return v;
}

bool IsStamped(const uint8_t* p, size_t bytes, uint64_t first, size_t unit) {
  for (size_t off = 0; off < bytes; off += 8) {
    uint64_t index = first + off / unit;
    size_t n = std::min<size_t>(8, std::min(bytes - off, unit - off % unit));
    for (size_t i = 0; i < n; ++i)
      if (p[off + i] != static_cast<uint8_t>(index >> (8 * i))) return false;
  }
  return true;
}

bool IsZero(const uint8_t* p, size_t bytes) {
  return std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; });
}

void WriteStampedFile(const std::string& path, uint64_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  constexpr uint64_t kChunk = 4 << 20;
  std::vector<uint8_t> chunk(kChunk);
  for (uint64_t off = 0; off < bytes; off += kChunk) {
    uint64_t n = std::min(kChunk, bytes - off);
    // Pieces of 512 bytes hold their index in the whole file.
    for (uint64_t p = 0; p < n; p += 8) {
      uint64_t index = (off + p) / 512;
      std::memcpy(chunk.data() + p, &index, 8);
    }
    std::fwrite(chunk.data(), 1, static_cast<size_t>(n), f);
  }
  std::fclose(f);
}

MemDevice::MemDevice(std::vector<uint8_t> bytes, int sectorSize)
    : bytes_(std::move(bytes)), sectorSize_(sectorSize) {}

std::vector<uint8_t> MemDevice::Stamped(uint64_t sectors, int sectorSize) {
  // The unit stays 512 for larger sectors, so sector 1 of a 4096-byte device starts with index 8.
  return StampedBytes(static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize), 512);
}

uint64_t MemDevice::GetTotalSectors() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The override changes this answer but not the end that ReadSectors applies, which comes from
  // bytes_.
  if (haveTotal_) return total_;
  return sectorSize_ > 0 ? bytes_.size() / static_cast<size_t>(sectorSize_) : 0;
}

int MemDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  std::function<void(uint64_t, uint64_t)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock and called after its release; a hook that blocks or calls the device
    // would otherwise hold up other callers or deadlock on mutex_.
    hook = hook_;
  }
  if (hook) hook(first, count);

  std::lock_guard<std::mutex> lock(mutex_);
  // Logged before the failure checks, so failed reads count in ReadCount and SectorsRead too.
  reads_.push_back(Read{first, count});
  if (failNext_ > 0) {
    --failNext_;
    return 0;
  }
  auto it = failSectors_.lower_bound(first);
  // Subtracting avoids overflow in first + count. With sector 10 failing, a read of 2 from sector
  // 8 passes (2 < 2 is false) and one of 3 fails.
  if (it != failSectors_.end() && *it - first < count) return 0;

  const auto ss = static_cast<uint64_t>(sectorSize_);
  const uint64_t total = bytes_.size() / ss;
  auto* out = static_cast<uint8_t*>(buffer);
  // With 100 sectors, a read of 4 from sector 98 copies 2, zeroes 2 and fails.
  uint64_t inside = first >= total ? 0 : std::min(count, total - first);
  if (inside) std::memcpy(out, bytes_.data() + first * ss, static_cast<size_t>(inside * ss));
  if (inside < count) {
    std::memset(out + inside * ss, 0, static_cast<size_t>((count - inside) * ss));
    return 0;
  }
  return 1;
}

void MemDevice::FailSector(uint64_t s) {
  std::lock_guard<std::mutex> lock(mutex_);
  failSectors_.insert(s);
}

void MemDevice::FailNextReads(int k) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces a count still pending; it does not add to it.
  failNext_ = k;
}

void MemDevice::SetTotalSectors(uint64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  haveTotal_ = true;
  total_ = total;
}

void MemDevice::SetReadHook(std::function<void(uint64_t, uint64_t)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<MemDevice::Read> MemDevice::Reads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

size_t MemDevice::ReadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_.size();
}

uint64_t MemDevice::SectorsRead() {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t n = 0;
  for (const Read& r : reads_) n += r.count;
  return n;
}

void MemDevice::ClearReads() {
  std::lock_guard<std::mutex> lock(mutex_);
  reads_.clear();
}

}  // namespace testsupport
