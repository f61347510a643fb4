#include "model/ClusterFileProperties.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "model/DataRunList.h"
#include "model/MappingPairs.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/SmallBlocks.h"
#include "model/StreamIO.h"
#include "platform/Text.h"

// What a tail holds, pointing into it (or into what a new tail is made of).
struct ClusterTailParts {
  const unsigned char* Numbers = nullptr;  // null: the numbers are in the properties' words
  const char* Name = nullptr;              // null: no name
  uint16_t NameLength = 0;
  const uint8_t* Pairs = nullptr;  // null: no runs
  uint32_t PairBytes = 0;
  uint16_t ResidentOffset = 0;
};

namespace {
// The flags word of the stored form.
constexpr uint32_t kStoredRuns = 1;
constexpr uint32_t kStoredValidLength = 2;

// The tail: one small block holding a flags byte, the name's length (one byte below 256, else
// two), the resident offset (two bytes, only when it is not 0), then the four numbers whole
// (only when they do not fit the words), the terminated name (when there is one) and the packed
// runs' mapping pairs (when there are runs), whose length their own terminator gives. A found
// file's name and runs are a dozen bytes each, which as blocks of their own would cost two
// pointers and two roundings; its head is two bytes.
enum TailFlags : uint8_t {
  kTailName = 1,  // an empty name is still a name
  kTailPairs = 2,
  kTailResident = 4,
  kTailNumbers = 8,
  kTailLongName = 16,
};
using Numbers = CClusterFileProperties::Numbers;
constexpr size_t kNumbersBytes = sizeof(Numbers);
static_assert(kNumbersBytes == 4 * sizeof(uint64_t));

// The tail's pairs were whole pairs ending in their terminator when they came in: reading them
// stops there, within the bound any packed list keeps to.
uint32_t PairBytesAt(const unsigned char* pairs) {
  return static_cast<uint32_t>(MappingPairsByteLength(pairs, CPackedDataRuns::kMaxStoredBytes));
}

// The parts of a tail and, in bytes, its length.
ClusterTailParts PartsOf(const unsigned char* tail, size_t* bytes = nullptr) {
  ClusterTailParts parts;
  if (!tail) {
    if (bytes) *bytes = 0;
    return parts;
  }
  const unsigned char* at = tail;
  const uint8_t flags = *at++;
  if (flags & kTailName) {
    parts.NameLength = *at++;
    if (flags & kTailLongName) parts.NameLength = static_cast<uint16_t>(parts.NameLength | *at++ << 8);
  }
  if (flags & kTailResident) {
    parts.ResidentOffset = static_cast<uint16_t>(at[0] | at[1] << 8);
    at += 2;
  }
  if (flags & kTailNumbers) {
    parts.Numbers = at;
    at += kNumbersBytes;
  }
  if (flags & kTailName) {
    parts.Name = reinterpret_cast<const char*>(at);
    at += parts.NameLength + 1u;
  }
  if (flags & kTailPairs) {
    parts.Pairs = at;
    parts.PairBytes = PairBytesAt(at);
    at += parts.PairBytes;
  }
  if (bytes) *bytes = static_cast<size_t>(at - tail);
  return parts;
}

// A new tail holding the parts (copied), or null when there is nothing to hold.
unsigned char* MakeTail(const ClusterTailParts& parts) {
  if (!parts.Numbers && !parts.Name && !parts.Pairs) return nullptr;
  const uint32_t pairBytes = parts.Pairs ? parts.PairBytes : 0;
  const uint16_t resident = pairBytes ? parts.ResidentOffset : 0;
  const uint16_t nameLength = parts.Name ? parts.NameLength : 0;
  const uint8_t flags =
      static_cast<uint8_t>((parts.Name ? kTailName : 0) | (pairBytes ? kTailPairs : 0) | (resident ? kTailResident : 0) |
                           (parts.Numbers ? kTailNumbers : 0) | (nameLength > 0xFF ? kTailLongName : 0));
  const size_t bytes = 1 + (parts.Name ? (nameLength > 0xFF ? 2u : 1u) + nameLength + 1u : 0u) + (resident ? 2u : 0u) +
                       (parts.Numbers ? kNumbersBytes : 0u) + pairBytes;
  auto* tail = static_cast<unsigned char*>(AllocateSmallBlock(bytes));
  unsigned char* at = tail;
  *at++ = flags;
  if (parts.Name) {
    *at++ = static_cast<unsigned char>(nameLength & 0xFF);
    if (nameLength > 0xFF) *at++ = static_cast<unsigned char>(nameLength >> 8);
  }
  if (resident) {
    *at++ = static_cast<unsigned char>(resident & 0xFF);
    *at++ = static_cast<unsigned char>(resident >> 8);
  }
  if (parts.Numbers) {
    std::memcpy(at, parts.Numbers, kNumbersBytes);
    at += kNumbersBytes;
  }
  if (parts.Name) {
    std::memcpy(at, parts.Name, nameLength);
    at[nameLength] = '\0';
    at += nameLength + 1u;
  }
  if (pairBytes) std::memcpy(at, parts.Pairs, pairBytes);
  return tail;
}

void FreeTail(unsigned char* tail) {
  size_t bytes = 0;
  PartsOf(tail, &bytes);
  if (tail) FreeSmallBlock(tail, bytes);
}

// A packed record over the parts' runs, or null when there are none.
std::unique_ptr<CPackedDataRuns> RunsOf(const ClusterTailParts& parts) {
  if (!parts.Pairs) return nullptr;
  return std::unique_ptr<CPackedDataRuns>(
      CPackedDataRuns::CreateFromBytes(parts.Pairs, parts.PairBytes, parts.ResidentOffset));
}

void SetRuns(ClusterTailParts& parts, const CPackedDataRuns* runs) {
  parts.Pairs = runs ? runs->GetMappingPairs() : nullptr;
  parts.PairBytes = runs ? static_cast<uint32_t>(runs->GetByteLength()) : 0;
  parts.ResidentOffset = runs ? runs->GetResidentOffset() : 0;
}

// The words: 160 bits, little-endian across the five, holding the size (42 bits), the creation
// and modification times in 10 ms steps (41 bits each: to 2298) and the access time in seconds
// (35 bits). The times the file systems of this family give are in such steps: Ext2's whole
// seconds, FAT's 2 s (10 ms for creation) and day, exFAT's 10 ms and 2 s. A size field of all
// ones marks numbers that do not fit, kept whole in the tail instead.
constexpr int kSizeBits = 42, kFineBits = 41, kSecondBits = 35;
constexpr int kCreationAt = kSizeBits, kModificationAt = kCreationAt + kFineBits,
              kAccessAt = kModificationAt + kFineBits;
static_assert(kAccessAt + kSecondBits <= 160);
constexpr uint64_t kSizeMark = (uint64_t{1} << kSizeBits) - 1;
constexpr uint64_t kTicksPer10Ms = 100'000, kTicksPerSecond = 10'000'000;

// The fields' places are constants: as templates the shifts and masks fold away, and the size
// and times are read and written for every entry a scan meets.
template <int At, int Count>
uint64_t GetBits(const uint32_t* words) {
  static_assert(Count > 0 && Count < 64 && At + Count <= 160);
  constexpr int kWord = At / 32, kBit = At % 32;
  uint64_t value = uint64_t{words[kWord]} >> kBit;
  if constexpr (32 - kBit < Count) value |= uint64_t{words[kWord + 1]} << (32 - kBit);
  if constexpr (64 - kBit < Count) value |= uint64_t{words[kWord + 2]} << (64 - kBit);
  return value & ((uint64_t{1} << Count) - 1);
}

template <int At, int Count>
void SetBits(uint32_t* words, uint64_t value) {
  static_assert(Count > 0 && Count < 64 && At + Count <= 160);
  constexpr int kWord = At / 32, kBit = At % 32;
  constexpr uint64_t kMask = (uint64_t{1} << Count) - 1;
  value &= kMask;
  const auto put = [&](int word, uint32_t mask, uint32_t bits) { words[word] = (words[word] & ~mask) | (bits & mask); };
  put(kWord, static_cast<uint32_t>(kMask << kBit), static_cast<uint32_t>(value << kBit));
  if constexpr (32 - kBit < Count)
    put(kWord + 1, static_cast<uint32_t>(kMask >> (32 - kBit)), static_cast<uint32_t>(value >> (32 - kBit)));
  if constexpr (64 - kBit < Count)
    put(kWord + 2, static_cast<uint32_t>(kMask >> (64 - kBit)), static_cast<uint32_t>(value >> (64 - kBit)));
}

// A time in steps of `ticks`, when it is a whole number of them that fits in `bits`.
bool Steps(uint64_t time, uint64_t ticks, int bits, uint64_t* steps) {
  if (time % ticks != 0 || (time / ticks) >> bits) return false;
  *steps = time / ticks;
  return true;
}

// The words of the numbers; false (and words untouched) when they do not fit.
bool ToWords(const Numbers& n, uint32_t* words) {
  uint64_t creation = 0, modification = 0, access = 0;
  if (n.Size >= kSizeMark || !Steps(n.CreationTime, kTicksPer10Ms, kFineBits, &creation) ||
      !Steps(n.ModificationTime, kTicksPer10Ms, kFineBits, &modification) ||
      !Steps(n.AccessTime, kTicksPerSecond, kSecondBits, &access))
    return false;
  SetBits<0, kSizeBits>(words, n.Size);
  SetBits<kCreationAt, kFineBits>(words, creation);
  SetBits<kModificationAt, kFineBits>(words, modification);
  SetBits<kAccessAt, kSecondBits>(words, access);
  return true;
}

// The words of the numbers (true), or the words that say the numbers are whole in the tail.
bool WordsFor(const Numbers& n, uint32_t* words) {
  if (ToWords(n, words)) return true;
  std::fill(words, words + 5, 0u);
  SetBits<0, kSizeBits>(words, kSizeMark);
  return false;
}
}  // namespace

void* CClusterFileProperties::operator new(size_t size) { return AllocateSmallBlock(size); }
void CClusterFileProperties::operator delete(void* block, size_t size) { FreeSmallBlock(block, size); }

CClusterFileProperties::~CClusterFileProperties() { FreeTail(Tail); }

bool CClusterFileProperties::NumbersFitWords(const Numbers& numbers) {
  uint32_t words[5] = {};
  return ToWords(numbers, words);
}

void CClusterFileProperties::ReplaceTail(const ClusterTailParts& parts) {
  unsigned char* tail = MakeTail(parts);
  FreeTail(Tail);
  Tail = tail;
}

int CClusterFileProperties::GetNameLength() { return PartsOf(Tail).NameLength; }

const char* CClusterFileProperties::GetName() { return PartsOf(Tail).Name; }

bool CClusterFileProperties::HasDataRuns() const { return Tail && (Tail[0] & kTailPairs); }

bool CClusterFileProperties::InWords() const { return GetBits<0, kSizeBits>(Words) != kSizeMark; }

uint64_t CClusterFileProperties::FileSizeValue() const {
  // Asked of every file many times over (the claims, the tree's counts, the checks of what is
  // found): the size alone, not the times beside it.
  const uint64_t size = GetBits<0, kSizeBits>(Words);
  return size != kSizeMark ? size : GetNumbers().Size;
}

CClusterFileProperties::Numbers CClusterFileProperties::GetNumbers() const {
  Numbers n;
  if (InWords()) {
    n.Size = GetBits<0, kSizeBits>(Words);
    n.CreationTime = GetBits<kCreationAt, kFineBits>(Words) * kTicksPer10Ms;
    n.ModificationTime = GetBits<kModificationAt, kFineBits>(Words) * kTicksPer10Ms;
    n.AccessTime = GetBits<kAccessAt, kSecondBits>(Words) * kTicksPerSecond;
  } else {
    std::memcpy(&n, PartsOf(Tail).Numbers, sizeof n);
  }
  return n;
}

void CClusterFileProperties::SetNumbers(const Numbers& numbers) {
  uint32_t words[5] = {};
  const bool fits = WordsFor(numbers, words);
  if (!fits || !InWords()) {
    ClusterTailParts parts = PartsOf(Tail);
    parts.Numbers = fits ? nullptr : reinterpret_cast<const unsigned char*>(&numbers);
    ReplaceTail(parts);
  }
  std::copy(std::begin(words), std::end(words), Words);
}

void CClusterFileProperties::SetNumber(uint64_t Numbers::*field, uint64_t value) {
  Numbers n = GetNumbers();
  n.*field = value;
  SetNumbers(n);
}

void CClusterFileProperties::StoreName(const char* bytes, size_t length) {
  ClusterTailParts parts = PartsOf(Tail);
  parts.Name = bytes;
  if (length > 0xFFFF) length = TruncateUtf8(std::string_view(bytes, length), 0xFFFF).size();
  parts.NameLength = bytes ? static_cast<uint16_t>(length) : 0;
  ReplaceTail(parts);
}

IDataRunList* CClusterFileProperties::CreateDataRunList() {
  // The pairs decoded straight into the kind's list, as a CPackedDataRuns record over them
  // would decode them (a resident record gives its first run only), without copying them into
  // one first: the checks of a scan ask every file for its runs.
  const ClusterTailParts parts = PartsOf(Tail);
  const size_t count = parts.PairBytes;
  if (!parts.Pairs || count < 2 || count > CPackedDataRuns::kMaxStoredBytes ||
      MappingPairsByteLength(parts.Pairs, count) != count)
    return nullptr;
  MappingPairsReader reader(parts.Pairs, count);
  int64_t start = 0, length = 0;
  if (parts.ResidentOffset != 0 && !reader.Next(start, length)) return nullptr;
  std::unique_ptr<IDataRunList> list(NewRunList());
  if (parts.ResidentOffset != 0) {
    list->AddRun(CDataRun(start, length));
  } else {
    while (reader.Next(start, length)) list->AddRun(CDataRun(start, length));
  }
  return list.release();
}

void CClusterFileProperties::MarkOverwritten(bool overwritten) {
  const int flags = GetStatusFlags();
  SetStatusFlags(overwritten ? flags | FILE_STATUS_OVERWRITTEN : flags & ~FILE_STATUS_OVERWRITTEN);
}

void CClusterFileProperties::MarkUncertain(bool uncertain) {
  const int flags = GetStatusFlags();
  SetStatusFlags(uncertain ? flags | FILE_STATUS_UNCERTAIN : flags & ~FILE_STATUS_UNCERTAIN);
}

void CClusterFileProperties::SetDataRuns(IDataRunList* list) {
  const std::unique_ptr<CPackedDataRuns> packed(list ? CPackedDataRuns::CreateFromList(list) : nullptr);
  delete list;
  ClusterTailParts parts = PartsOf(Tail);
  SetRuns(parts, packed.get());
  ReplaceTail(parts);
}

int CClusterFileProperties::Save(IRSData* stream) {
  const ClusterTailParts parts = PartsOf(Tail);
  const Numbers n = GetNumbers();
  CommonStoredFields common;
  common.Name = parts.Name;
  common.NameLength = parts.NameLength;
  common.Size = static_cast<int64_t>(n.Size);
  common.Attributes = Attributes;
  common.CreationTime = n.CreationTime;
  common.ModificationTime = n.ModificationTime;
  common.AccessTime = n.AccessTime;
  common.Status = static_cast<uint8_t>(GetStatusFlags());
  SaveCommonFields(stream, common);
  uint32_t fields[kMaxKindFields] = {};
  const int count = GetKindFields(fields);
  for (int i = 0; i < count; ++i) WriteU32(stream, fields[i]);
  const int64_t valid = GetStoredValidLength();
  const std::unique_ptr<CPackedDataRuns> runs = RunsOf(parts);
  WriteU32(stream, (runs ? kStoredRuns : 0) | (valid >= 0 ? kStoredValidLength : 0));
  if (runs) runs->Save(stream);
  if (valid >= 0) WriteU64(stream, static_cast<uint64_t>(valid));
  return 1;
}

int CClusterFileProperties::Load(IRSData* stream) {
  CommonStoredFields common;
  std::unique_ptr<char[]> name = LoadCommonFields(stream, common);
  uint32_t fields[kMaxKindFields] = {};
  const int count = GetKindFields(fields);
  for (int i = 0; i < count; ++i) fields[i] = ReadU32(stream);
  const uint32_t flags = ReadU32(stream);
  const bool hasRuns = flags & kStoredRuns;
  std::unique_ptr<CPackedDataRuns> runs(hasRuns ? CPackedDataRuns::LoadNew(stream) : nullptr);
  // Runs promised but not there: the record is cut, and a file without its runs would only
  // fail later as if its data were gone.
  if (hasRuns && !runs) throw CRSException(RS_ERROR_SHORT_READ);
  const uint64_t valid = (flags & kStoredValidLength) ? ReadU64(stream) : UINT64_MAX;
  Numbers n;
  n.Size = static_cast<uint64_t>(common.Size);
  n.CreationTime = common.CreationTime;
  n.ModificationTime = common.ModificationTime;
  n.AccessTime = common.AccessTime;
  uint32_t words[5] = {};
  const bool fits = WordsFor(n, words);
  ClusterTailParts parts;
  parts.Numbers = fits ? nullptr : reinterpret_cast<const unsigned char*>(&n);
  parts.Name = name.get();
  parts.NameLength = name ? common.NameLength : 0;
  SetRuns(parts, runs.get());
  ReplaceTail(parts);
  std::copy(std::begin(words), std::end(words), Words);
  Attributes = common.Attributes;
  SetStatusFlags(common.Status);
  SetKindFields(fields);
  SetStoredValidLength(valid < n.Size ? static_cast<int64_t>(valid) : -1);
  return 1;
}
