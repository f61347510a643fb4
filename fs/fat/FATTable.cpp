#include "fs/fat/FATTable.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "platform/ByteReader.h"
#include "storage/CarefulRead.h"
#include "storage/StorageDevice.h"

namespace {
// The little-endian value at offset; 0 when its bytes are not all held.
template <typename T>
T LeAt(const uint8_t* bytes, size_t size, size_t offset) {
  T v = 0;
  return ByteReader::PeekLe(bytes, size, offset, v) ? v : 0;
}
uint32_t DeviceSectorSize(IStorageDevice* device) {
  if (!device) return 512;
  int s = device->GetSectorSize();
  return s > 0 ? static_cast<uint32_t>(s) : 512;
}

// The entry test: no entry is 1, points at itself, or points past the table without being a
// reserved, bad or end mark.
template <typename EntryFn>
bool EntriesAreSound(uint32_t count, uint32_t limit, EntryFn entry) {
  for (uint32_t i = 2; i < count; ++i) {
    uint32_t e = entry(i);
    if (e == 1 || e == i) return false;
    if (e >= count && e <= limit) return false;
  }
  return true;
}
}  // namespace

namespace {
// Every cluster may have one predecessor. A walk from each unreached start follows the chain,
// noting predecessors; meeting a cluster that already has another predecessor is a merge.
// A walk that reaches a cluster an earlier walk already passed (with the same predecessor) stops
// there: the rest of that chain was checked. A loop shows as a cluster met twice in one walk,
// recognised by a per-walk stamp. Every link is therefore followed at most once.
template <typename EntryFn>
bool FatChainsAreSound(uint32_t count, uint32_t limit, EntryFn entry) {
  if (count < 3) return true;
  // From the kernel, as the copy itself (FATTable.h).
  const LargeBuffer predBytes(size_t{count} * sizeof(uint32_t)), walkBytes(size_t{count} * sizeof(uint32_t));
  uint32_t* pred = reinterpret_cast<uint32_t*>(predBytes.get());
  uint32_t* walkOf = reinterpret_cast<uint32_t*>(walkBytes.get());  // the walk (start index) that passed each cluster
  for (uint32_t start = 2; start < count; ++start) {
    if (pred[start] != 0 || walkOf[start] != 0) continue;
    uint32_t cur = start;
    walkOf[cur] = start;
    uint64_t steps = 0;
    while (steps < count) {
      uint32_t next = entry(cur);
      if (next < 2 || next > limit) break;
      if (next >= count) return false;  // the entry test forbids it; stay in bounds regardless
      if (pred[next] == 0) {
        pred[next] = cur;
      } else if (pred[next] != cur) {
        return false;  // two clusters point to the same cluster
      }
      if (walkOf[next] == start) return false;  // met again in this walk: a loop
      if (walkOf[next] != 0) break;             // an earlier walk went on from here
      walkOf[next] = start;
      ++steps;
      cur = next;
    }
    if (steps >= count - 2) return false;
  }
  return true;
}
}  // namespace

IRealFATTable::IRealFATTable(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors,
                             uint32_t entryWidth)
    : device_(device), firstSector_(firstSector), lengthSectors_(lengthSectors), sectorSize_(DeviceSectorSize(device)) {
  entryCount_ = static_cast<uint32_t>(static_cast<uint64_t>(lengthSectors) * sectorSize_ / entryWidth);
}

IRealFATTable::IRealFATTable(const uint8_t* bytes, size_t size, uint32_t entryCount)
    : device_(nullptr), firstSector_(0), lengthSectors_(0), entryCount_(entryCount), sectorSize_(512) {
  buffer_ = LargeBuffer(size ? size : 1);
  if (size) std::memcpy(buffer_.get(), bytes, size);
  bufferBytes_ = size;
}

uint16_t IRealFATTable::ReadLe16(size_t offset) const { return LeAt<uint16_t>(buffer_.get(), bufferBytes_, offset); }
uint32_t IRealFATTable::ReadLe32(size_t offset) const { return LeAt<uint32_t>(buffer_.get(), bufferBytes_, offset); }

void IRealFATTable::LoadIfInScaledRange(uint32_t minLen512, uint32_t maxLen512) {
  uint32_t k = sectorSize_ / 512;
  if (k == 0) k = 1;
  LoadIfInRange(minLen512 / k, maxLen512 / k);
}

void IRealFATTable::LoadIfInRange(uint32_t minLen, uint32_t maxLen) {
  if (lengthSectors_ < minLen || lengthSectors_ > maxLen || lengthSectors_ == 0) return;
  // A copy the device cannot hold is not loaded: its length comes from a boot sector.
  if (device_ && firstSector_ + lengthSectors_ > device_->GetTotalSectors()) return;
  size_t bytes = static_cast<size_t>(lengthSectors_) * sectorSize_;
  buffer_ = LargeBuffer(bytes);
  bufferBytes_ = bytes;
  Load(0);
}

int IRealFATTable::Load(uint64_t offset) {
  if (!buffer_ || !device_) return 0;
  std::memset(buffer_.get(), 0, bufferBytes_);
  // A failed read is read again, finer: a bad sector of the table costs the chains that pass
  // through it, not the whole window.
  const uint64_t unread = ReadSectorsFiner(device_, buffer_.get(), firstSector_ + offset, lengthSectors_);
  if (unread == lengthSectors_) std::memset(buffer_.get(), 0, bufferBytes_);
  return unread < lengthSectors_ ? 1 : 0;
}

namespace {
// Entry values from GetEntry, compared without the FAT32 top bits; the reserved, bad and end
// marks all lie at or above the first reserved value of the width.
constexpr uint32_t kEntryMask = 0x0FFFFFFF;
uint32_t FirstReservedValue(uint32_t bits) { return bits == 12 ? 0xFF0 : bits == 16 ? 0xFFF0 : 0x0FFFFFF0; }
}  // namespace

void IRealFATTable::MendFrom(uint64_t otherFirstSector) {
  if (!buffer_ || !device_ || lengthSectors_ == 0) return;
  const size_t ss = sectorSize_;
  // The other copy's sectors that differ from ours; nothing else of it is kept.
  std::map<uint32_t, std::vector<uint8_t>> differing;
  constexpr uint32_t kStretch = 64;
  std::vector<uint8_t> stretch(static_cast<size_t>(kStretch) * ss);
  for (uint32_t s = 0; s < lengthSectors_; s += kStretch) {
    const uint32_t n = std::min(kStretch, lengthSectors_ - s);
    if (!device_->ReadSectors(stretch.data(), otherFirstSector + s, n)) continue;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* theirs = stretch.data() + i * ss;
      if (std::memcmp(buffer_.get() + (s + i) * ss, theirs, ss) != 0)
        differing.emplace(s + i, std::vector<uint8_t>(theirs, theirs + ss));
    }
  }
  if (differing.empty()) return;

  const uint32_t bits = EntryBits();
  const uint64_t count = std::min<uint64_t>(entryCount_, bufferBytes_ * 8 / bits);
  const uint32_t reserved = FirstReservedValue(bits);
  const auto sectorOf = [&](uint64_t i) { return static_cast<uint32_t>(i * bits / 8 / ss); };
  const auto value = [&](uint64_t i) { return GetEntry(static_cast<uint32_t>(i)) & kEntryMask; };
  const auto isLink = [&](uint32_t v) { return v >= 2 && v < reserved; };
  // The links from sectors both copies agree on into each differing one, read once.
  std::map<uint32_t, std::vector<uint32_t>> incoming;
  for (uint64_t i = 2; i < count; ++i) {
    if (differing.count(sectorOf(i))) continue;
    const uint32_t v = value(i);
    if (isLink(v) && v < count && differing.count(sectorOf(v))) incoming[sectorOf(v)].push_back(static_cast<uint32_t>(i));
  }
  // How sector s reads as the buffer holds it now: links that break there, clusters in use.
  const auto judge = [&](uint32_t s, uint64_t& breaks, uint64_t& used) {
    breaks = used = 0;
    const uint64_t first = std::max<uint64_t>(2, static_cast<uint64_t>(s) * ss * 8 / bits);
    const uint64_t last = std::min<uint64_t>(count, (static_cast<uint64_t>(s + 1) * ss * 8 + bits - 1) / bits);
    for (uint64_t i = first; i < last; ++i) {
      const uint32_t v = value(i);
      if (v == 0) continue;
      ++used;
      if (v >= reserved) continue;
      if (!isLink(v) || v >= count || v == i || value(v) == 0) ++breaks;
    }
    for (const uint32_t from : incoming[s])
      if (value(value(from)) == 0) ++breaks;
  };
  // Each copy is judged whole, all its differing sectors in place at once, so that a chain
  // crossing from one such sector into another reads that copy's own links; then each sector
  // goes to the copy that reads better there.
  struct Verdict {
    uint64_t breaks = 0, used = 0;
  };
  std::map<uint32_t, Verdict> ours, theirs;
  const auto swapSector = [&](uint32_t s, std::vector<uint8_t>& other) {
    uint8_t* held = buffer_.get() + static_cast<size_t>(s) * ss;
    std::swap_ranges(held, held + ss, other.begin());
  };
  for (const auto& entry : differing) judge(entry.first, ours[entry.first].breaks, ours[entry.first].used);
  for (auto& [s, other] : differing) swapSector(s, other);
  for (const auto& entry : differing) judge(entry.first, theirs[entry.first].breaks, theirs[entry.first].used);
  for (auto& [s, other] : differing) {
    const Verdict& o = ours[s];
    const Verdict& t = theirs[s];
    if (t.breaks > o.breaks || (t.breaks == o.breaks && t.used <= o.used)) swapSector(s, other);
  }
}

uint64_t FatEntryOffset(uint32_t bits, uint32_t index) {
  return bits == 12 ? uint64_t{index} * 3 / 2 : uint64_t{index} * (bits / 8);
}

uint32_t DecodeFatEntry(uint32_t bits, uint32_t index, const uint8_t* at) {
  if (bits == 32) return LeAt<uint32_t>(at, 4, 0);
  const uint32_t word = LeAt<uint16_t>(at, 2, 0);
  if (bits == 16) return word == 0xFFF7 ? kFatBadCluster : word >= 0xFFF8 ? kFatChainEnd : word;
  const uint32_t v = (index & 1) ? (word >> 4) : (word & 0xFFF);
  return v == 0xFFF ? 0xFFFFFFFF : v >= 0xFF8 ? kFatChainEnd : v;
}

// ---- FAT12 ----
CFAT12Table::CFAT12Table(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors)
    : IRealFATTable(device, firstSector, lengthSectors, 4) {
  LoadIfInRange(1, 12);
}
CFAT12Table::CFAT12Table(const uint8_t* bytes, size_t size)
    : IRealFATTable(bytes, size, static_cast<uint32_t>(size * 2 / 3)) {}
uint32_t CFAT12Table::GetEntry(uint32_t index) {
  if (!buffer_) return 0;
  const uint64_t off = FatEntryOffset(12, index);
  if (off + 2 > bufferBytes_) return 0;
  return DecodeFatEntry(12, index, buffer_.get() + off);
}
bool CFAT12Table::Validate() { return buffer_ && IsFat12Media(buffer_.get(), bufferBytes_); }

// ---- FAT16 ----
CFAT16Table::CFAT16Table(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors)
    : IRealFATTable(device, firstSector, lengthSectors, 2) {
  LoadIfInScaledRange(12, 256);
}
CFAT16Table::CFAT16Table(const uint8_t* bytes, size_t size)
    : IRealFATTable(bytes, size, static_cast<uint32_t>(size / 2)) {}
uint32_t CFAT16Table::GetEntry(uint32_t index) {
  const uint64_t off = FatEntryOffset(16, index);
  if (!buffer_ || index >= entryCount_ || off + 2 > bufferBytes_) return 0;
  return DecodeFatEntry(16, index, buffer_.get() + off);
}
bool CFAT16Table::Validate() {
  if (!buffer_ || !IsFat16Media(buffer_.get(), bufferBytes_)) return false;
  auto raw = [this](uint32_t i) { return ReadLe16(2 * static_cast<size_t>(i)); };
  return EntriesAreSound(entryCount_, 0xFFF6, raw) && FatChainsAreSound(entryCount_, 0xFFF6, raw);
}

// ---- FAT32 ----
CFAT32Table::CFAT32Table(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors)
    : IRealFATTable(device, firstSector, lengthSectors, 4) {
  LoadIfInScaledRange(256, 128000);
}
CFAT32Table::CFAT32Table(const uint8_t* bytes, size_t size)
    : IRealFATTable(bytes, size, static_cast<uint32_t>(size / 4)) {}
uint32_t CFAT32Table::RawEntry(uint32_t index) const { return ReadLe32(4 * static_cast<size_t>(index)); }
uint32_t CFAT32Table::GetEntry(uint32_t index) {
  if (!buffer_ || index >= entryCount_) return 0;
  return RawEntry(index);
}
bool CFAT32Table::Validate() {
  if (!buffer_ || !IsFat32Media(buffer_.get(), bufferBytes_)) return false;
  auto raw = [this](uint32_t i) { return RawEntry(i); };
  return EntriesAreSound(entryCount_, kFatBadCluster - 1, raw) && FatChainsAreSound(entryCount_, kFatBadCluster - 1, raw);
}

uint64_t IRealFATTable::EntryLimit() const {
  return buffer_ ? std::min<uint64_t>(uint64_t{UINT32_MAX} + 1, bufferBytes_ * 8 / EntryBits() + 1) : 0;
}

// ---- pair ----
CDoubleFATTable::CDoubleFATTable(IRealFATTable* first, IRealFATTable* second) : hasCopy_(first || second) {
  const std::unique_ptr<IRealFATTable> a(first), b(second);
  if (first) {
    Condense(*first);
  } else if (second) {
    Condense(*second);
  }
}

void CDoubleFATTable::Condense(IRealFATTable& copy) {
  entries_ = copy.EntryLimit();
  // The chain end most used (a majority vote; any other value is looked up like the rest).
  uint64_t votes = 0;
  for (uint64_t i = 0; i < entries_; ++i) {
    const uint32_t v = copy.GetEntry(static_cast<uint32_t>(i));
    if (v == 0 || v == i + 1) continue;
    if (votes == 0) end_ = v;
    if (v == end_) {
      ++votes;
    } else {
      --votes;
    }
  }
  const size_t blocks = static_cast<size_t>((entries_ + 63) / 64);
  next_.assign(blocks, 0);
  other_.assign(blocks, 0);
  before_.assign(blocks, 0);
  for (uint64_t i = 0; i < entries_; ++i) {
    const size_t block = static_cast<size_t>(i / 64);
    if (i % 64 == 0) before_[block] = static_cast<uint32_t>(values_.size());
    const uint32_t v = copy.GetEntry(static_cast<uint32_t>(i));
    const uint64_t bit = uint64_t{1} << (i % 64);
    if (v == 0) continue;
    if (v == i + 1) {
      next_[block] |= bit;
    } else if (v == end_) {
      next_[block] |= bit;
      other_[block] |= bit;
    } else {
      other_[block] |= bit;
      values_.push_back(v);
    }
  }
  values_.shrink_to_fit();
}

uint32_t CDoubleFATTable::GetNext(uint32_t cluster) {
  if (cluster >= entries_) return 0;
  const size_t block = cluster / 64;
  const uint64_t bit = uint64_t{1} << (cluster % 64);
  const bool next = next_[block] & bit, other = other_[block] & bit;
  if (!other) return next ? cluster + 1 : 0;
  if (next) return end_;
  const uint64_t lookedUp = other_[block] & ~next_[block] & (bit - 1);
  return values_[before_[block] + static_cast<size_t>(std::popcount(lookedUp))];
}

size_t CDoubleFATTable::HeldBytes() const {
  return (next_.size() + other_.size()) * sizeof(uint64_t) + (before_.size() + values_.size()) * sizeof(uint32_t);
}

IRealFATTable* CreateFATTable(IStorageDevice* device, EFileSystemType fatType, uint64_t firstSector, uint32_t length) {
  IRealFATTable* t = nullptr;
  switch (fatType) {
    case FS_FAT12: t = new (std::nothrow) CFAT12Table(device, firstSector, length); break;
    case FS_FAT16: t = new (std::nothrow) CFAT16Table(device, firstSector, length); break;
    case FS_FAT32: t = new (std::nothrow) CFAT32Table(device, firstSector, length); break;
    default: return nullptr;
  }
  if (t && !t->Validate()) {
    delete t;
    t = nullptr;
  }
  return t;
}

CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* device, uint64_t firstFatSector, EFileSystemType fatType,
                                      uint32_t sectorsPerFat, bool bUseFirst, bool bUseSecond) {
  IRealFATTable* first = bUseFirst ? CreateFATTable(device, fatType, firstFatSector, sectorsPerFat) : nullptr;
  if (first && bUseSecond) {
    // A stretch of the first copy wiped or written over reads as free clusters or broken chains
    // while the second still holds them: take the second there, as repair tools do. A mend that
    // makes chains merge or loop is dropped.
    first->MendFrom(firstFatSector + sectorsPerFat);
    if (!first->Validate()) first->Load(0);
  }
  IRealFATTable* second = nullptr;
  if (bUseSecond && !first) second = CreateFATTable(device, fatType, firstFatSector + sectorsPerFat, sectorsPerFat);
  return new CDoubleFATTable(first, second);
}

namespace {
// The first two 32-bit words of a copy; false when it holds fewer than 8 bytes.
bool MediaWords(const uint8_t* b, size_t size, uint32_t& w0, uint32_t& w1) {
  ByteReader r(b, size);
  return r.u32le(w0) && r.u32le(w1);
}
}  // namespace

bool IsFat32Media(const uint8_t* b, size_t size) {
  uint32_t w0, w1;
  return MediaWords(b, size, w0, w1) && (w0 & 0x0FFFFFFF) == kFatChainEnd && (w1 & kFatChainEnd) == kFatChainEnd;
}
bool IsFat16Media(const uint8_t* b, size_t size) {
  uint32_t w0, w1;
  return MediaWords(b, size, w0, w1) && w0 == 0xFFFFFFF8;
}
bool IsFat12Media(const uint8_t* b, size_t size) {
  uint32_t w0, w1;
  return MediaWords(b, size, w0, w1) && (w0 & 0x00FFFFF0) == 0x00FFFFF0;
}

bool DetectFATTypeFromTable(const uint8_t* bytes, size_t length, EFileSystemType* fatType) {
  if (!bytes) return false;
  if (IsFat32Media(bytes, length)) {
    if (fatType) *fatType = FS_FAT32;
    return true;
  }
  if (IsFat16Media(bytes, length)) {
    if (fatType) *fatType = FS_FAT16;
    return true;
  }
  return false;
}
