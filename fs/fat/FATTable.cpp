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

namespace {
// The other copy as read for a mend: its sectors that differ from the base's, the rest read
// from the base (where the two agree, or where the other could not be read).
class OtherFatCopy {
 public:
  OtherFatCopy(const uint8_t* base, size_t baseBytes, uint32_t bits, uint64_t entryCount)
      : base_(base), baseBytes_(baseBytes), bits_(bits), entryCount_(entryCount) {}
  // Reads the other copy a stretch at a time; only the sectors that differ are kept.
  void Read(IStorageDevice* device, uint64_t firstSector, uint32_t lengthSectors, size_t sectorSize) {
    ss_ = sectorSize;
    constexpr uint32_t kStretch = 64;
    std::vector<uint8_t> stretch(static_cast<size_t>(kStretch) * ss_);
    for (uint32_t s = 0; s < lengthSectors; s += kStretch) {
      const uint32_t n = std::min(kStretch, lengthSectors - s);
      if (!device->ReadSectors(stretch.data(), firstSector + s, n)) continue;
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* theirs = stretch.data() + static_cast<size_t>(i) * ss_;
        const size_t at = static_cast<size_t>(s + i) * ss_;
        if (at + ss_ <= baseBytes_ && std::memcmp(base_ + at, theirs, ss_) != 0)
          differing_.emplace(s + i, std::vector<uint8_t>(theirs, theirs + ss_));
      }
    }
  }
  // The entry as the other copy's bytes hold it; for a sector both hold alike, the base's
  // original bytes are kept aside before any mend writes there (KeepOriginal).
  uint32_t Entry(uint32_t index) const {
    if (index >= entryCount_) return 0;
    const uint64_t off = FatEntryOffset(bits_, index);
    const size_t width = bits_ == 32 ? 4 : 2;
    if (off + width > baseBytes_) return 0;
    uint8_t bytes[4] = {};
    for (size_t k = 0; k < width; ++k) bytes[k] = ByteAt(static_cast<size_t>(off + k));
    return DecodeFatEntry(bits_, index, bytes);
  }
  // Called before the base's bytes at [offset, offset + n) change: the other copy's view of
  // them stays what was read.
  void KeepOriginal(size_t offset, size_t n) {
    for (size_t k = 0; k < n && offset + k < baseBytes_; ++k) {
      const uint32_t sector = static_cast<uint32_t>((offset + k) / ss_);
      if (differing_.count(sector)) continue;
      const uint8_t* from = base_ + static_cast<size_t>(sector) * ss_;
      differing_.emplace(sector, std::vector<uint8_t>(from, from + ss_));
    }
  }
  // The differing sectors' entries (index order) where the base reads free and this copy holds
  // something else.
  template <typename Fn>
  void ForEachDifferingEntry(Fn fn) const {
    uint64_t last = 0;
    for (const auto& entry : differing_) {
      const uint64_t first = std::max<uint64_t>(last, uint64_t{entry.first} * ss_ * 8 / bits_);
      const uint64_t end = std::min<uint64_t>(entryCount_, (uint64_t{entry.first + 1} * ss_ * 8 + bits_ - 1) / bits_);
      for (uint64_t i = std::max<uint64_t>(first, 2); i < end; ++i) fn(static_cast<uint32_t>(i));
      last = std::max(last, end);
    }
  }

 private:
  uint8_t ByteAt(size_t offset) const {
    const auto it = differing_.find(static_cast<uint32_t>(offset / ss_));
    return it != differing_.end() ? it->second[offset % ss_] : base_[offset];
  }
  const uint8_t* base_;
  size_t baseBytes_;
  uint32_t bits_;
  uint64_t entryCount_;
  size_t ss_ = 512;
  std::map<uint32_t, std::vector<uint8_t>> differing_;
};
}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> IRealFATTable::MendEntries(const uint64_t* otherFirstSector) {
  std::vector<std::pair<uint32_t, uint32_t>> differ;
  if (!buffer_) return differ;
  const uint32_t bits = EntryBits();
  const uint64_t count = std::min<uint64_t>(entryCount_, bufferBytes_ * 8 / bits);
  if (count < 3) return differ;
  std::unique_ptr<OtherFatCopy> other;
  if (otherFirstSector && device_ && lengthSectors_ > 0) {
    other = std::make_unique<OtherFatCopy>(buffer_.get(), bufferBytes_, bits, count);
    other->Read(device_, *otherFirstSector, lengthSectors_, sectorSize_);
  }
  const uint32_t reserved = FirstReservedValue(bits);
  enum class Kind { Free, Link, Stop, Damaged };
  const auto kind = [&](uint64_t i, uint32_t v) {
    const uint32_t m = v & kEntryMask;
    if (m == 0) return Kind::Free;
    if (m >= reserved) return m <= reserved + 6 ? Kind::Damaged : Kind::Stop;  // 0x..F0-F6 reserved
    if (m == 1 || m == i || m >= count) return Kind::Damaged;
    return Kind::Link;
  };
  const auto cur = [&](uint64_t i) { return GetEntry(static_cast<uint32_t>(i)); };
  const auto theirs = [&](uint64_t i) { return other ? other->Entry(static_cast<uint32_t>(i)) : 0u; };
  const auto set = [&](uint64_t i, uint32_t v) {
    if (other) other->KeepOriginal(static_cast<size_t>(FatEntryOffset(bits, static_cast<uint32_t>(i))), bits == 32 ? 4 : 2);
    SetEntry(static_cast<uint32_t>(i), v);
  };
  const uint32_t broken = FatBrokenMark(bits);
  // Damaged values first: the other copy's entry when it is whole, else the chain breaks.
  for (uint64_t i = 2; i < count; ++i) {
    if (kind(i, cur(i)) != Kind::Damaged) continue;
    const uint32_t b = theirs(i);
    const Kind k = kind(i, b);
    set(i, k == Kind::Link || k == Kind::Stop ? b : broken);
  }
  // Then links into free clusters: the zeros lie inside a used chain. The other copy's entry
  // there carries the chain on (and may lead into more zeros); where it has none either, the
  // link itself is the damage: the other's own link from here if that one leads somewhere held,
  // else the chain breaks here.
  for (uint64_t i = 2; i < count; ++i) {
    uint64_t from = i;
    for (;;) {
      const uint32_t v = cur(from);
      if (kind(from, v) != Kind::Link || cur(v) != 0) break;
      const uint32_t b = theirs(v);
      const Kind k = kind(v, b);
      if (k == Kind::Link || k == Kind::Stop) {
        set(v, b);
        from = v;  // each step fills a free entry: the walk ends
        continue;
      }
      const uint32_t bf = theirs(from);
      const Kind kf = kind(from, bf);
      const bool leads = (kf == Kind::Stop) || (kf == Kind::Link && cur(bf) != 0);
      set(from, bf != v && leads ? bf : broken);
      break;
    }
  }
  if (other) {
    other->ForEachDifferingEntry([&](uint32_t i) {
      const uint32_t b = other->Entry(i);
      if (b == cur(i) || kind(i, b) == Kind::Damaged) return;
      differ.emplace_back(i, b);
    });
    // Past the cap a first cluster in a lost stretch is not looked up: the file breaks off there.
    if (differ.size() > kMaxOtherEntries) differ = {};
  }
  return differ;
}

void IRealFATTable::SetEntry(uint32_t index, uint32_t value) {
  const uint32_t bits = EntryBits();
  const uint64_t off = FatEntryOffset(bits, index);
  if (!buffer_ || off + (bits == 32 ? 4 : 2) > bufferBytes_) return;
  uint8_t* at = buffer_.get() + off;
  if (bits == 32) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
    return;
  }
  uint16_t word;
  if (bits == 16) {
    word = value == kFatChainEnd ? 0xFFFF : value == kFatBadCluster ? 0xFFF7 : static_cast<uint16_t>(value);
  } else {
    const uint16_t v = value == 0xFFFFFFFF ? 0xFFF : value == kFatChainEnd ? 0xFF8 : static_cast<uint16_t>(value & 0xFFF);
    const uint16_t old = static_cast<uint16_t>(at[0] | at[1] << 8);
    word = (index & 1) ? static_cast<uint16_t>((old & 0x000F) | v << 4) : static_cast<uint16_t>((old & 0xF000) | v);
  }
  at[0] = static_cast<uint8_t>(word), at[1] = static_cast<uint8_t>(word >> 8);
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
bool CFAT12Table::Validate() { return HasFatHead(); }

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
  if (!HasFatHead()) return false;
  auto raw = [this](uint32_t i) { return ReadLe16(2 * static_cast<size_t>(i)); };
  // The broken mark a mend leaves (0xFFF6) ends a chain like any reserved value.
  return EntriesAreSound(entryCount_, 0xFFF5, raw) && FatChainsAreSound(entryCount_, 0xFFF5, raw);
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
  if (!HasFatHead()) return false;
  auto raw = [this](uint32_t i) { return RawEntry(i); };
  return EntriesAreSound(entryCount_, kFatBadCluster - 2, raw) && FatChainsAreSound(entryCount_, kFatBadCluster - 2, raw);
}

namespace {
EFileSystemType TypeOfBits(uint32_t bits) { return bits == 12 ? FS_FAT12 : bits == 16 ? FS_FAT16 : FS_FAT32; }
}  // namespace

bool IRealFATTable::HasFatHead() const {
  return buffer_ && ::HasFatHead(buffer_.get(), bufferBytes_, TypeOfBits(EntryBits()));
}

bool IRealFATTable::SaysUnclean() const {
  return buffer_ && FatHeadSaysUnclean(buffer_.get(), bufferBytes_, TypeOfBits(EntryBits()));
}

uint64_t IRealFATTable::EntryLimit() const {
  return buffer_ ? std::min<uint64_t>(uint64_t{UINT32_MAX} + 1, bufferBytes_ * 8 / EntryBits() + 1) : 0;
}

// ---- pair ----
CDoubleFATTable::CDoubleFATTable(IRealFATTable* first, IRealFATTable* second,
                                 std::vector<std::pair<uint32_t, uint32_t>> other, bool mirrored)
    : hasCopy_(first || second), otherEntries_(std::move(other)), mirrored_(mirrored) {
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

bool CDoubleFATTable::OtherEntry(uint32_t cluster, uint32_t* value) const {
  const auto it = std::lower_bound(otherEntries_.begin(), otherEntries_.end(), std::make_pair(cluster, uint32_t{0}));
  if (it == otherEntries_.end() || it->first != cluster) return false;
  *value = it->second;
  return true;
}

bool CDoubleFATTable::OtherHoldsFree(uint32_t first, uint64_t end) {
  if (!mirrored_) return false;
  for (auto it = std::lower_bound(otherEntries_.begin(), otherEntries_.end(), std::make_pair(first, uint32_t{0}));
       it != otherEntries_.end() && it->first < end; ++it)
    if (it->second != 0 && GetNext(it->first) == 0) return true;
  return false;
}

size_t CDoubleFATTable::HeldBytes() const {
  return (next_.size() + other_.size()) * sizeof(uint64_t) + (before_.size() + values_.size()) * sizeof(uint32_t) +
         otherEntries_.size() * sizeof(otherEntries_[0]);
}

namespace {
IRealFATTable* NewFATTable(IStorageDevice* device, EFileSystemType fatType, uint64_t firstSector, uint32_t length) {
  switch (fatType) {
    case FS_FAT12: return new (std::nothrow) CFAT12Table(device, firstSector, length);
    case FS_FAT16: return new (std::nothrow) CFAT16Table(device, firstSector, length);
    case FS_FAT32: return new (std::nothrow) CFAT32Table(device, firstSector, length);
    default: return nullptr;
  }
}
}  // namespace

IRealFATTable* CreateFATTable(IStorageDevice* device, EFileSystemType fatType, uint64_t firstSector, uint32_t length) {
  IRealFATTable* t = NewFATTable(device, fatType, firstSector, length);
  if (t && !t->Validate()) {
    delete t;
    t = nullptr;
  }
  return t;
}

CDoubleFATTable* CreateDoubleFATTable(IStorageDevice* device, uint64_t firstFatSector, EFileSystemType fatType,
                                      uint32_t sectorsPerFat, bool bUseFirst, bool bUseSecond, int activeCopy) {
  const bool use[2] = {bUseFirst, bUseSecond};
  const uint64_t at[2] = {firstFatSector, firstFatSector + sectorsPerFat};
  const uint32_t active = activeCopy == 1 ? 1 : 0;
  const bool mirrored = activeCopy != 0 && activeCopy != 1;
  // The active copy is the table; the other one only mends it (or stands in when it does not
  // begin as a FAT). A copy whose mend makes chains merge or loop is read with its damage broken
  // off.
  for (const uint32_t base : {active, 1 - active}) {
    if (!use[base]) continue;
    std::unique_ptr<IRealFATTable> t(NewFATTable(device, fatType, at[base], sectorsPerFat));
    if (!t || !t->HasFatHead()) continue;
    const bool unclean = t->SaysUnclean();
    const uint32_t otherIndex = 1 - base;
    std::vector<std::pair<uint32_t, uint32_t>> other = t->MendEntries(use[otherIndex] ? &at[otherIndex] : nullptr);
    if (!t->Validate()) {
      other.clear();
      t->Load(0);
      t->MendEntries(nullptr);
      if (!t->Validate()) continue;
    }
    auto* table = new CDoubleFATTable(t.release(), nullptr, std::move(other), mirrored);
    table->SetSaysUnclean(unclean);
    return table;
  }
  return new CDoubleFATTable(nullptr, nullptr);
}

int ActiveFatCopy(const uint8_t* boot, size_t size, EFileSystemType fatType) {
  uint16_t extFlags = 0;
  uint8_t copies = 0;
  if (fatType != FS_FAT32 || !ByteReader::PeekLe(boot, size, 40, extFlags) || !ByteReader::PeekLe(boot, size, 16, copies))
    return kFatCopiesMirrored;
  const int named = extFlags & 0x0F;
  if (!(extFlags & 0x80) || copies < 2 || named > 1) return kFatCopiesMirrored;
  return named;
}

namespace {
// The first two 32-bit words of a copy; false when it holds fewer than 8 bytes.
bool HeadWords(const uint8_t* b, size_t size, uint32_t& w0, uint32_t& w1) {
  ByteReader r(b, size);
  return r.u32le(w0) && r.u32le(w1);
}
// The media bytes a boot sector may name: 0xF0 (removable) and 0xF8-0xFF.
bool IsMediaByte(uint32_t b) { return b == 0xF0 || b >= 0xF8; }
}  // namespace

// Head layout (little-endian):
//   FAT12  bytes 0-2: entry 0 = 0xF00 | media, entry 1 = 0xFFF
//   FAT16  u16 0: 0xFF00 | media;  u16 2: entry 1, 0xFFF8-0xFFFF with bit 15 (clean shutdown)
//          and bit 14 (no hard error) either way
//   FAT32  u32 0: 0x?FFFFF00 | media;  u32 4: entry 1, 0x?FFFFFF8-F with bit 27 (clean shutdown)
//          and bit 26 (no hard error) either way; the top four bits ("?") are not the entry's
bool HasFatHead(const uint8_t* b, size_t size, EFileSystemType type) {
  uint32_t w0 = 0, w1 = 0;
  if (!b || !HeadWords(b, size, w0, w1) || !IsMediaByte(w0 & 0xFF)) return false;
  switch (type) {
    case FS_FAT12: return (w0 & 0x00FFFF00) == 0x00FFFF00;
    case FS_FAT16: return (w0 & 0x0000FF00) == 0x0000FF00 && ((w0 >> 16) & 0x3FF8) == 0x3FF8;
    case FS_FAT32: return (w0 & 0x0FFFFF00) == 0x0FFFFF00 && (w1 & 0x03FFFFF8) == 0x03FFFFF8;
    default: return false;
  }
}

bool FatHeadSaysUnclean(const uint8_t* b, size_t size, EFileSystemType type) {
  uint32_t w0 = 0, w1 = 0;
  if (!HasFatHead(b, size, type) || !HeadWords(b, size, w0, w1)) return false;
  if (type == FS_FAT16) return ((w0 >> 16) & 0xC000) != 0xC000;
  if (type == FS_FAT32) return (w1 & 0x0C000000) != 0x0C000000;
  return false;
}

bool MayBeginFat(const uint8_t* b, size_t size) {
  return HasFatHead(b, size, FS_FAT32) || HasFatHead(b, size, FS_FAT16) || HasFatHead(b, size, FS_FAT12);
}

bool DetectFATTypeFromTable(const uint8_t* bytes, size_t length, EFileSystemType* fatType) {
  for (const EFileSystemType type : {FS_FAT32, FS_FAT16}) {
    if (!HasFatHead(bytes, length, type)) continue;
    if (fatType) *fatType = type;
    return true;
  }
  return false;
}
