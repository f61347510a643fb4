#include "fs/ext2/Ext2InodeTableCache.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

uint32_t Word(const uint8_t* p, uint32_t i) {
  uint32_t w;
  std::memcpy(&w, p + i * 4, 4);
  return w;
}

}  // namespace

uint32_t CExt2InodeTableCache::MaskOf(const uint8_t* sector, uint8_t* mask) {
  uint32_t words = 0;
  for (uint32_t m = 0; m < kMaskBytes; ++m) {
    uint32_t bits = 0;
    for (uint32_t b = 0; b < 8; ++b) bits |= static_cast<uint32_t>(Word(sector, m * 8 + b) != 0) << b;
    mask[m] = static_cast<uint8_t>(bits);
    words += static_cast<uint32_t>(__builtin_popcount(bits));
  }
  return words;
}

uint64_t CExt2InodeTableCache::StoredCost(const uint8_t* sector) {
  uint8_t mask[kMaskBytes];
  return kMaskBytes + MaskOf(sector, mask) * 4ull + kIndexBytes;
}

uint32_t CExt2InodeTableCache::Pack(const uint8_t* sector, const uint8_t* mask, uint32_t packedBytes) {
  if (kChunkBytes - ChunkUsed < packedBytes) {
    Chunks.push_back(std::make_unique<uint8_t[]>(kChunkBytes));
    ChunkUsed = 0;
  }
  const auto offset = static_cast<uint32_t>((Chunks.size() - 1) * kChunkBytes + ChunkUsed);
  uint8_t* to = Chunks.back().get() + ChunkUsed;
  std::memcpy(to, mask, kMaskBytes);
  uint8_t* words = to + kMaskBytes;
  for (uint32_t m = 0; m < kMaskBytes; ++m)
    for (uint32_t bits = mask[m]; bits != 0; bits &= bits - 1) {
      std::memcpy(words, sector + (m * 8 + static_cast<uint32_t>(__builtin_ctz(bits))) * 4, 4);
      words += 4;
    }
  ChunkUsed += packedBytes;
  return offset;
}

void CExt2InodeTableCache::Unpack(uint8_t* out, uint32_t offset) const {
  const uint8_t* mask = Chunks[offset / kChunkBytes].get() + offset % kChunkBytes;
  const uint8_t* words = mask + kMaskBytes;
  std::memset(out, 0, kSector);
  for (uint32_t i = 0; i < kWords; ++i) {
    if (!(mask[i / 8] & (1u << (i % 8)))) continue;
    std::memcpy(out + i * 4, words, 4);
    words += 4;
  }
}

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
    // Sectors stored between two held ones go into the index in one insert, where they keep it
    // ascending.
    std::vector<uint64_t> keys;
    std::vector<uint32_t> offsets;
    auto insertRun = [&] {
      if (keys.empty()) return;
      const auto at = std::lower_bound(SectorKeys.begin(), SectorKeys.end(), keys.front()) - SectorKeys.begin();
      SectorKeys.insert(SectorKeys.begin() + at, keys.begin(), keys.end());
      SectorOffsets.insert(SectorOffsets.begin() + at, offsets.begin(), offsets.end());
      keys.clear();
      offsets.clear();
    };
    for (; s < wantedEnd; ++s) {
      if (EndOfIntervalAt(Held, s)) {  // a sector already held keeps its first bytes
        insertRun();
        continue;
      }
      const uint8_t* p = data + (s - first) * kSector;
      // One look at the sector's words gives both what it costs and how it packs.
      uint8_t mask[kMaskBytes];
      const uint32_t words = MaskOf(p, mask);
      if (words == 0) continue;  // all zeros: held for nothing
      const uint64_t cost = kMaskBytes + words * 4ull + kIndexBytes;
      if (Stored + cost > Budget) {
        // Out of room: what was taken so far stays held, nothing more is.
        insertRun();
        AddInterval(Held, runFirst, s);
        Full = true;
        return;
      }
      keys.push_back(s);
      offsets.push_back(Pack(p, mask, static_cast<uint32_t>(cost - kIndexBytes)));
      Stored += cost;
    }
    insertRun();
    AddInterval(Held, runFirst, wantedEnd);
  }
}

uint64_t CExt2InodeTableCache::HeldRun(uint64_t first, uint64_t count) const {
  const uint64_t end = EndOfIntervalAt(Held, first);
  if (!end) return 0;
  return std::min(count, end - first);
}

void CExt2InodeTableCache::Copy(uint8_t* out, uint64_t first, uint64_t count) const {
  auto it = std::lower_bound(SectorKeys.begin(), SectorKeys.end(), first);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* to = out + i * kSector;
    if (it == SectorKeys.end() || *it != first + i) {
      std::memset(to, 0, kSector);
      continue;
    }
    Unpack(to, SectorOffsets[static_cast<size_t>(it - SectorKeys.begin())]);
    ++it;
  }
}

void CExt2InodeTableCache::Clear() {
  Wanted.clear();
  Held.clear();
  SectorKeys.clear();
  SectorOffsets.clear();
  Chunks.clear();
  ChunkUsed = kChunkBytes;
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
