#include "fs/ext2/Ext2InodeTableCache.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool IsZeroSector(const uint8_t* p) {
  static const uint8_t kZeros[CExt2InodeTableCache::kSector] = {};
  return std::memcmp(p, kZeros, CExt2InodeTableCache::kSector) == 0;
}

}  // namespace

void CExt2InodeTableCache::AddInterval(std::map<uint64_t, uint64_t>& set, uint64_t first, uint64_t end) {
  if (first >= end) return;
  auto it = set.upper_bound(first);
  if (it != set.begin()) {
    auto prev = std::prev(it);
    if (prev->second >= first) {
      first = prev->first;
      end = std::max(end, prev->second);
      it = set.erase(prev);
    }
  }
  while (it != set.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = set.erase(it);
  }
  set.emplace(first, end);
}

uint64_t CExt2InodeTableCache::EndOfIntervalAt(const std::map<uint64_t, uint64_t>& set, uint64_t s) {
  auto it = set.upper_bound(s);
  if (it == set.begin()) return 0;
  --it;
  return s < it->second ? it->second : 0;
}

uint64_t CExt2InodeTableCache::NextIntervalAfter(const std::map<uint64_t, uint64_t>& set, uint64_t s) {
  auto it = set.upper_bound(s);
  return it == set.end() ? UINT64_MAX : it->first;
}

void CExt2InodeTableCache::Want(uint64_t first, uint64_t end) { AddInterval(Wanted, first, end); }

void CExt2InodeTableCache::Offer(const uint8_t* data, uint64_t first, uint64_t count) {
  if (!data || count == 0 || Full || Wanted.empty() || first > UINT64_MAX - count) return;
  const uint64_t end = first + count;
  uint64_t s = first;
  while (s < end) {
    uint64_t wantedEnd = EndOfIntervalAt(Wanted, s);
    if (!wantedEnd) {
      s = std::min(end, NextIntervalAfter(Wanted, s));
      continue;
    }
    wantedEnd = std::min(wantedEnd, end);
    uint64_t runFirst = s;
    for (; s < wantedEnd; ++s) {
      if (EndOfIntervalAt(Held, s)) continue;  // a sector already held keeps its first bytes
      const uint8_t* p = data + (s - first) * kSector;
      if (IsZeroSector(p)) continue;
      if (Stored + kSector > Budget) {
        // Out of room: what was taken so far stays held, nothing more is.
        AddInterval(Held, runFirst, s);
        Full = true;
        return;
      }
      auto copy = std::make_unique<uint8_t[]>(kSector);
      std::memcpy(copy.get(), p, kSector);
      Sectors.emplace(s, std::move(copy));
      Stored += kSector;
    }
    AddInterval(Held, runFirst, wantedEnd);
  }
}

uint64_t CExt2InodeTableCache::HeldRun(uint64_t first, uint64_t count) const {
  const uint64_t end = EndOfIntervalAt(Held, first);
  if (!end) return 0;
  return std::min(count, end - first);
}

void CExt2InodeTableCache::Copy(uint8_t* out, uint64_t first, uint64_t count) const {
  for (uint64_t i = 0; i < count; ++i) {
    auto it = Sectors.find(first + i);
    if (it == Sectors.end())
      std::memset(out + i * kSector, 0, kSector);
    else
      std::memcpy(out + i * kSector, it->second.get(), kSector);
  }
}

void CExt2InodeTableCache::Clear() {
  Wanted.clear();
  Held.clear();
  Sectors.clear();
  Stored = 0;
  Full = false;
}

int CExt2CachedTableReader::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!Cache || Inner->GetSectorSize() != static_cast<int>(CExt2InodeTableCache::kSector))
    return Inner->ReadSectors(buffer, first, count);
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t end = first + count;
  uint64_t s = first;
  while (s < end) {
    const uint64_t held = Cache->HeldRun(s, end - s);
    if (held) {
      Cache->Copy(out + (s - first) * CExt2InodeTableCache::kSector, s, held);
      s += held;
      continue;
    }
    // The sectors up to the next held one come from the device, in one read.
    uint64_t n = 1;
    while (s + n < end && !Cache->HeldRun(s + n, 1)) ++n;
    uint8_t* at = out + (s - first) * CExt2InodeTableCache::kSector;
    if (!Inner->ReadSectors(at, s, n)) return 0;
    Cache->Offer(at, s, n);
    s += n;
  }
  return 1;
}
