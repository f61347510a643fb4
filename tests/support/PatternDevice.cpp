/*
 * Serves reads computed from a device id and sector number instead of stored data. ReadSectors
 * stamps each sector through Fill, and IsSector, IdAt and SectorAt read the stamp back. One mutex
 * guards the read log and the set of failing sectors.
 */
#include "tests/support/PatternDevice.h"

#include <cstring>

namespace testsupport {

namespace {

void PutLe(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLe(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void PatternDevice::Fill(uint8_t* p, size_t sectorSize, uint64_t id, uint64_t sector) {
  // A tail shorter than 16 bytes is left unwritten here and unchecked by IsSector.
  for (size_t at = 0; at + 16 <= sectorSize; at += 16) {
    PutLe(p + at, id);
    PutLe(p + at + 8, sector);
  }
}

bool PatternDevice::IsSector(const uint8_t* p, size_t sectorSize, uint64_t id, uint64_t sector) {
  for (size_t at = 0; at + 16 <= sectorSize; at += 16)
    if (GetLe(p + at) != id || GetLe(p + at + 8) != sector) return false;
  return true;
}

uint64_t PatternDevice::IdAt(const uint8_t* p) { return GetLe(p); }
uint64_t PatternDevice::SectorAt(const uint8_t* p) { return GetLe(p + 8); }

int PatternDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged before the checks, so refused reads appear too. A refused read leaves the buffer
  // untouched, even when only one of its sectors is set to fail.
  reads_.push_back({first, count});
  if (first > total_ || count > total_ - first) return 0;
  for (uint64_t s = first; s < first + count; ++s)
    if (fail_.count(s)) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const size_t ss = static_cast<size_t>(sectorSize_);
  for (uint64_t i = 0; i < count; ++i) Fill(out + i * ss, ss, id_, first + i);
  return 1;
}

void PatternDevice::FailSector(uint64_t s) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_.insert(s);
}

std::vector<PatternDevice::Read> PatternDevice::Reads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

}  // namespace testsupport
