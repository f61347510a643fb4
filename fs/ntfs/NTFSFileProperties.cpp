#include "fs/ntfs/NTFSFileProperties.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "fs/ntfs/NTFSDataRunList.h"
#include "model/MappingPairs.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/SmallBlocks.h"
#include "model/StreamIO.h"
#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSVolumeBitmap.h"
#include "platform/Text.h"

namespace {

// A cluster of the runs that $Bitmap gives to a file and no record in use names.
bool BitmapAloneHolds(const IDataRunList& runs, CNtfsVolumeBitmap& bits, const ClusterStretch& named) {
  for (const CDataRun& r : runs.Runs()) {
    if (r.Start < 0 || r.Length <= 0) continue;
    const int64_t end = CheckedAdd(r.Start, r.Length);
    for (int64_t lcn = r.Start; lcn < end;) {
      bool used = false;
      const int64_t next = std::max(lcn + 1, bits.Stretch(lcn, end, &used));
      for (int64_t at = lcn; used && at < next;) {
        bool held = false;
        const int64_t after = std::max(at + 1, named(at, next, &held));
        if (!held) return true;
        at = after;
      }
      lcn = next;
    }
  }
  return false;
}

// Clusters a live file took since the file was deleted hold that file's bytes: the rule for who
// owns a cluster settles the runs against what the records in use name (named, when known) or
// else against $Bitmap, and a cluster $Bitmap alone gives to a file is read, doubted.
void SettleDeletedRuns(std::unique_ptr<IDataRunList>& list, uint16_t& status, const ClaimReading& how,
                       CNtfsVolumeBitmap& inUse, const ClusterStretch* named) {
  HeldOutcome held = SettleHeldClusters(
      *list, how, named ? *named : [&inUse](int64_t lcn, int64_t end, bool* h) { return inUse.Stretch(lcn, end, h); });
  if (held.overwritten) status |= FILE_STATUS_OVERWRITTEN;
  if (held.uncertain) status |= FILE_STATUS_UNCERTAIN;
  if (held.changed) list = std::move(held.runs);
  if (named && list && BitmapAloneHolds(*list, inUse, *named)) status |= FILE_STATUS_UNCERTAIN;
}

// The summary's name: a new[] block the properties take over.
char* CopyName(std::string_view text, uint16_t* length) {
  const std::string_view cut = TruncateUtf8(text, 0xFFFF);
  char* name = new char[cut.size() + 1];
  std::memcpy(name, cut.data(), cut.size());
  name[cut.size()] = '\0';
  *length = static_cast<uint16_t>(cut.size());
  return name;
}

// The properties' tail: bytes holding, in this order, a head, the extension records' list (a
// pointer, only when there is one), the five numbers whole (only when they do not fit the
// properties' words), the valid length (only for a file whose data ends before its size), the
// terminated name (when there is one) and the packed runs' mapping pairs (when there are runs).
// A found file's name and runs are a dozen bytes each, which as blocks of their own would cost
// two pointers and two roundings.
//
// The head is a flags byte and then only the lengths there are: the name's and the pairs' in a
// byte each while both are below 256 (4 bytes for the pairs and 2 for the name otherwise), and
// the resident offset in 2 bytes when it is not 0. Most found files are resident in their own
// record: their runs are one sector at the record's location, which the properties' words hold
// already, so such a tail keeps the resident offset and no pairs. A found file's head is 2 to 5
// bytes.
enum TailFlags : uint8_t {
  kTailName = 1,  // an empty name is still a name
  kTailExtensions = 2,
  kTailNumbers = 4,
  kTailPairs = 8,  // a packed run list of at least one byte
  kTailResident = 16,  // without kTailPairs: one sector at the record's location
  kTailLongLengths = 32,
  kTailValid = 64,
};
struct TailHead {
  uint8_t Flags = 0;
  uint16_t NameLength = 0;
  uint32_t PairBytes = 0;  // 0: no runs (a packed run list holds at most 16 MiB)
  uint16_t ResidentOffset = 0;
};
static_assert(CPackedDataRuns::kMaxStoredBytes <= UINT32_MAX);
// Size, three times and the record location, as CNTFSFileProperties::Numbers lays them out.
constexpr size_t kNumbersBytes = 5 * sizeof(int64_t);
constexpr size_t kValidBytes = sizeof(int64_t);
// The pairs of one run of one sector: header, length, start and the final 0.
constexpr size_t kOneRunPairBytes = 3 + kMaxMappingFieldBytes;

// Calls field(value, bytes) for each length the head stores after its flags, in order.
template <class Field>
void ForEachHeadField(TailHead& head, Field&& field) {
  const bool longLengths = head.Flags & kTailLongLengths;
  if (head.Flags & kTailName) field(head.NameLength, longLengths ? 2 : 1);
  if (head.Flags & kTailPairs) field(head.PairBytes, longLengths ? 4 : 1);
  if (head.Flags & kTailResident) field(head.ResidentOffset, 2);
}

// The runs flags of the stored form.
constexpr uint32_t kStoredRuns = 1;
constexpr uint32_t kStoredValidLength = 2;

size_t HeadBytes(TailHead head) {
  size_t bytes = 1;
  ForEachHeadField(head, [&](auto&, int n) { bytes += static_cast<size_t>(n); });
  return bytes;
}

// The pairs of the run {location, 1 sector}; returns their count.
size_t OneSectorPairs(int64_t location, uint8_t* out) {
  const int offsetSize = location == -1 ? 0 : SignedByteCount(location);
  size_t n = EncodeRun(offsetSize, SignedByteCount(1), location, 1, out);
  out[n++] = 0;
  return n;
}

}  // namespace

// What a tail holds, pointing into it (or into what a new tail is made of).
struct NtfsTailParts {
  ExtensionRecordList* Extensions = nullptr;
  const unsigned char* Numbers = nullptr;  // null: the numbers are in the properties' words
  const unsigned char* Valid = nullptr;    // null: the whole size is data
  const char* Name = nullptr;              // null: no name
  uint16_t NameLength = 0;
  const uint8_t* Pairs = nullptr;  // null: no runs, or the record's own sector (OwnSector)
  uint32_t PairBytes = 0;
  uint16_t ResidentOffset = 0;
  // The runs are one sector at the record's location, resident at ResidentOffset; Pairs is null.
  bool OwnSector = false;
};

namespace {
using TailParts = NtfsTailParts;

// The head and the place after it.
TailHead HeadOf(const unsigned char* tail, const unsigned char** body = nullptr) {
  TailHead head;
  head.Flags = *tail++;
  ForEachHeadField(head, [&](auto& value, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(*tail++) << (8 * i);
    value = static_cast<std::remove_reference_t<decltype(value)>>(v);
  });
  if (body) *body = tail;
  return head;
}

size_t TailBytes(const TailHead& head) {
  return HeadBytes(head) + (head.Flags & kTailExtensions ? sizeof(ExtensionRecordList*) : 0) +
         (head.Flags & kTailNumbers ? kNumbersBytes : 0) + (head.Flags & kTailValid ? kValidBytes : 0) +
         (head.Flags & kTailName ? head.NameLength + 1u : 0u) +
         head.PairBytes;
}

TailParts PartsOf(const unsigned char* tail) {
  TailParts parts;
  if (!tail) return parts;
  const unsigned char* at = nullptr;
  const TailHead head = HeadOf(tail, &at);
  if (head.Flags & kTailExtensions) {
    std::memcpy(&parts.Extensions, at, sizeof parts.Extensions);
    at += sizeof parts.Extensions;
  }
  if (head.Flags & kTailNumbers) {
    parts.Numbers = at;
    at += kNumbersBytes;
  }
  if (head.Flags & kTailValid) {
    parts.Valid = at;
    at += kValidBytes;
  }
  if (head.Flags & kTailName) {
    parts.Name = reinterpret_cast<const char*>(at);
    parts.NameLength = head.NameLength;
    at += head.NameLength + 1u;
  }
  if (head.PairBytes) {
    parts.Pairs = at;
    parts.PairBytes = head.PairBytes;
    parts.ResidentOffset = head.ResidentOffset;
  } else if (head.Flags & kTailResident) {
    parts.OwnSector = true;
    parts.ResidentOffset = head.ResidentOffset;
  }
  return parts;
}

bool HasNothing(const TailParts& parts) {
  return !parts.Extensions && !parts.Numbers && !parts.Valid && !parts.Name && !parts.Pairs && !parts.OwnSector;
}

// The head of a tail of the parts (which must hold something).
TailHead HeadFor(const TailParts& parts) {
  TailHead head;
  head.PairBytes = parts.Pairs ? parts.PairBytes : 0;
  head.NameLength = parts.Name ? parts.NameLength : 0;
  head.ResidentOffset = head.PairBytes || parts.OwnSector ? parts.ResidentOffset : 0;
  head.Flags = static_cast<uint8_t>((parts.Name ? kTailName : 0) | (parts.Extensions ? kTailExtensions : 0) |
                                    (parts.Numbers ? kTailNumbers : 0) | (parts.Valid ? kTailValid : 0) |
                                    (head.PairBytes ? kTailPairs : 0) |
                                    (head.ResidentOffset ? kTailResident : 0) |
                                    (head.NameLength > 0xFF || head.PairBytes > 0xFF ? kTailLongLengths : 0));
  return head;
}

// Writes the tail of the parts (copied) to `at`, which has TailBytes(head) bytes.
void WriteTail(unsigned char* at, const TailHead& head, const TailParts& parts) {
  *at++ = head.Flags;
  TailHead fields = head;
  ForEachHeadField(fields, [&](auto value, int n) {
    for (int i = 0; i < n; ++i) *at++ = static_cast<uint8_t>(value >> 8 * i);
  });
  if (parts.Extensions) {
    std::memcpy(at, &parts.Extensions, sizeof parts.Extensions);
    at += sizeof parts.Extensions;
  }
  if (parts.Numbers) {
    std::memcpy(at, parts.Numbers, kNumbersBytes);
    at += kNumbersBytes;
  }
  if (parts.Valid) {
    std::memcpy(at, parts.Valid, kValidBytes);
    at += kValidBytes;
  }
  if (parts.Name) {
    std::memcpy(at, parts.Name, parts.NameLength);
    at[parts.NameLength] = '\0';
    at += parts.NameLength + 1u;
  }
  if (head.PairBytes) std::memcpy(at, parts.Pairs, parts.PairBytes);
}

void FreeTail(unsigned char* tail) {
  if (tail) FreeSmallBlock(tail, TailBytes(HeadOf(tail)));
}

// The parts' runs taken from a packed record (null: none).
void SetRuns(TailParts& parts, const CPackedDataRuns* runs) {
  parts.Pairs = runs ? runs->GetMappingPairs() : nullptr;
  parts.PairBytes = runs ? static_cast<uint32_t>(runs->GetByteLength()) : 0;
  parts.ResidentOffset = runs ? runs->GetResidentOffset() : 0;
  parts.OwnSector = false;
}

// The parts' pairs written out (to `pairs`) where they are the record's own sector.
void SpellOwnSector(TailParts& parts, int64_t location, uint8_t* pairs) {
  if (!parts.OwnSector) return;
  parts.PairBytes = static_cast<uint32_t>(OneSectorPairs(location, pairs));
  parts.Pairs = pairs;
  parts.OwnSector = false;
}

// Resident runs of exactly the pairs of one sector at the location are kept as that.
void FoldOwnSector(TailParts& parts, int64_t location) {
  if (!parts.Pairs || parts.ResidentOffset == 0 || parts.PairBytes > kOneRunPairBytes) return;
  uint8_t own[kOneRunPairBytes];
  const size_t n = OneSectorPairs(location, own);
  if (n != parts.PairBytes || std::memcmp(own, parts.Pairs, n) != 0) return;
  parts.Pairs = nullptr;
  parts.PairBytes = 0;
  parts.OwnSector = true;
}

// A packed record over the parts' runs, or null when there are none; location: the record's.
std::unique_ptr<CPackedDataRuns> RunsOf(TailParts parts, int64_t location) {
  uint8_t own[kOneRunPairBytes];
  SpellOwnSector(parts, location, own);
  if (!parts.Pairs) return nullptr;
  return std::unique_ptr<CPackedDataRuns>(
      CPackedDataRuns::CreateFromBytes(parts.Pairs, parts.PairBytes, parts.ResidentOffset));
}

// The room of a properties object's block for its tail, in its first byte (the room's bytes in
// 8-byte units u):
//   bit 0 set: the tail is in the room, from its second byte; the byte is u << 1 | 1.
//   bits 0-1 clear: the room is 8 bytes and holds a pointer to the tail's own block, or null
//     (a pointer from the pools or the heap is aligned to 8).
//   bits 0-1 = 2: the room is larger and holds such a pointer from its eighth byte; the byte is
//     u << 2 | 2.
constexpr unsigned char kInRoom = 1, kPointerAfter = 2;
// A block of the pools holds the object and a room of at most this many bytes.
constexpr size_t kMostRoomBytes = kMaxSmallBlockBytes - (sizeof(CNTFSFileProperties) - 8);
static_assert(kMostRoomBytes / 8 << 2 <= 0xFF);
}  // namespace

size_t CNTFSFileProperties::RoomBytes() const {
  const unsigned char b = Room[0];
  if (b & kInRoom) return size_t{b} >> 1 << 3;
  if (b & kPointerAfter) return size_t{b} >> 2 << 3;
  return sizeof Room;
}

unsigned char* CNTFSFileProperties::OwnTailBlock() const {
  const unsigned char b = Room[0];
  if (b & kInRoom) return nullptr;
  unsigned char* block = nullptr;
  std::memcpy(&block, RoomStart() + (b & kPointerAfter ? 8 : 0), sizeof block);
  return block;
}

const unsigned char* CNTFSFileProperties::TailData() const {
  return Room[0] & kInRoom ? RoomStart() + 1 : OwnTailBlock();
}

void* CNTFSFileProperties::operator new(size_t size) { return AllocateSmallBlock(size); }

void* CNTFSFileProperties::operator new(size_t size, ExtraRoom extra) { return AllocateSmallBlock(size + extra.bytes); }

void CNTFSFileProperties::operator delete(void* block, size_t size) { FreeSmallBlock(block, size); }

void CNTFSFileProperties::operator delete(void* block, ExtraRoom extra) {
  FreeSmallBlock(block, sizeof(CNTFSFileProperties) + extra.bytes);
}

void CNTFSFileProperties::operator delete(CNTFSFileProperties* properties, std::destroying_delete_t) {
  const size_t bytes = properties->BlockBytes();
  properties->~CNTFSFileProperties();
  FreeSmallBlock(properties, bytes);
}

CNTFSFileProperties::~CNTFSFileProperties() {
  delete PartsOf(TailData()).Extensions;
  FreeTail(OwnTailBlock());
}

void CNTFSFileProperties::ReplaceTail(NtfsTailParts parts, int64_t location) {
  // The parts may point into the tail they replace: it goes only once the new one is written.
  unsigned char* old = OwnTailBlock();
  uint8_t own[kOneRunPairBytes];
  SpellOwnSector(parts, GetNumbers().RecordLocation, own);
  FoldOwnSector(parts, location);
  const size_t room = RoomBytes();
  unsigned char* at = RoomStart();
  if (HasNothing(parts)) {
    if (room > sizeof Room) {
      at[0] = static_cast<unsigned char>(room / 8 << 2 | kPointerAfter);
      std::memset(at + 8, 0, sizeof(void*));
    } else {
      std::memset(at, 0, sizeof Room);
    }
  } else {
    const TailHead head = HeadFor(parts);
    const size_t bytes = TailBytes(head);
    if (bytes < room) {
      unsigned char staged[kMostRoomBytes];
      WriteTail(staged, head, parts);
      at[0] = static_cast<unsigned char>(room / 8 << 1 | kInRoom);
      std::memcpy(at + 1, staged, bytes);
    } else {
      auto* block = static_cast<unsigned char*>(AllocateSmallBlock(bytes));
      WriteTail(block, head, parts);
      if (room > sizeof Room) {
        at[0] = static_cast<unsigned char>(room / 8 << 2 | kPointerAfter);
        std::memcpy(at + 8, &block, sizeof block);
      } else {
        std::memcpy(at, &block, sizeof block);
      }
    }
  }
  FreeTail(old);
}

int CNTFSFileProperties::GetNameLength() { return PartsOf(TailData()).NameLength; }

const char* CNTFSFileProperties::GetName() { return PartsOf(TailData()).Name; }

const ExtensionRecordList* CNTFSFileProperties::GetExtensionRecords() const {
  return PartsOf(TailData()).Extensions;
}

void CNTFSFileProperties::SetName(const char* name) {
  if (!name) return;
  const std::string_view cut = TruncateUtf8(name, 0xFFFF);
  TailParts parts = PartsOf(TailData());
  parts.Name = cut.data();
  parts.NameLength = static_cast<uint16_t>(cut.size());
  ReplaceTail(parts, GetNumbers().RecordLocation);
}

IDataRunList* CNTFSFileProperties::CreateDataRunList() {
  const std::unique_ptr<CPackedDataRuns> runs = RunsOf(PartsOf(TailData()), GetNumbers().RecordLocation);
  return runs ? runs->CreateDataRunList() : nullptr;
}

int CNTFSFileProperties::SetRecoverState(int state) {
  const int previous = GetRecoverState();
  StatusWord = static_cast<uint16_t>((StatusWord & kFileStatusMask) | ((state & 0xF) << kRecoverStateShift));
  return previous;
}

// Real disks give sizes below 256 TiB, times from 1601 to 2057 and record sectors below 2^37
// (64 TiB in 512-byte sectors; NTFS with 4 KiB clusters ends at 16 TiB): those share the words.
bool CNTFSFileProperties::ToWords(const Numbers& n, uint64_t* words) {
  const auto size = static_cast<uint64_t>(n.Size);
  const auto location = static_cast<uint64_t>(n.RecordLocation);
  // A negative size or location reads as a large unsigned value and does not fit either.
  if (size >= kSizeMask || n.CreationTime > kTimeMask || n.ModificationTime > kTimeMask ||
      n.AccessTime > kTimeMask || location >> kLocationBits)
    return false;
  constexpr int first = 64 - kSizeBits, step = 64 - kTimeBits;
  words[0] = size | location << kSizeBits;
  words[1] = n.CreationTime | (location >> first) << kTimeBits;
  words[2] = n.ModificationTime | (location >> (first + step)) << kTimeBits;
  words[3] = n.AccessTime | (location >> (first + 2 * step)) << kTimeBits;
  return true;
}

void CNTFSFileProperties::SetWords(const uint64_t* words) {
  static const uint64_t kInTail[4] = {kSizeMask, 0, 0, 0};
  std::memcpy(Words, words ? words : kInTail, sizeof Words);
}

CNTFSFileProperties::Numbers CNTFSFileProperties::WideNumbers() const {
  Numbers n;
  static_assert(sizeof n == kNumbersBytes);
  std::memcpy(&n, PartsOf(TailData()).Numbers, sizeof n);
  return n;
}

void CNTFSFileProperties::SetNumbers(const Numbers& numbers) {
  uint64_t words[4];
  TailParts parts = PartsOf(TailData());
  // Runs kept as the record's own sector move with the record's location: the tail is remade.
  const bool moves = parts.OwnSector && numbers.RecordLocation != GetNumbers().RecordLocation;
  if (!moves && ToWords(numbers, words) && InWords()) {
    SetWords(words);
    return;
  }
  StoreNumbers(numbers, parts);
}

void CNTFSFileProperties::StoreNumbers(const Numbers& numbers, NtfsTailParts& parts) {
  uint64_t words[4];
  const bool fits = ToWords(numbers, words);
  parts.Numbers = fits ? nullptr : reinterpret_cast<const unsigned char*>(&numbers);
  ReplaceTail(parts, numbers.RecordLocation);
  SetWords(fits ? words : nullptr);
}

void CNTFSFileProperties::SetFileSize(int64_t size) {
  Numbers n = GetNumbers();
  n.Size = size;
  SetNumbers(n);
}

void CNTFSFileProperties::SetRecordLocation(int64_t location) {
  Numbers n = GetNumbers();
  n.RecordLocation = location;
  SetNumbers(n);
}

template <class Fields>
void CNTFSFileProperties::TakeFields(const Fields& fields, int64_t recordLocation, NtfsTailParts& parts) {
  Numbers n;
  n.Size = fields.Size;
  n.CreationTime = fields.CreationTime;
  n.ModificationTime = fields.ModificationTime;
  n.AccessTime = fields.AccessTime;
  n.RecordLocation = recordLocation;
  StoreNumbers(n, parts);
  Attributes = fields.Attributes;
  SetStatusFlags(fields.Status);
}

namespace {
// The parts a summary gives (its name and runs borrowed), beside the extension records in
// `parts`; valid holds the valid length the parts point at.
void TakeSummaryParts(const CNTFSFileInfo& info, TailParts& parts, const int64_t& valid) {
  parts.Name = info.Name;
  parts.NameLength = info.Name ? info.NameLength : 0;
  SetRuns(parts, info.PackedRuns);
  parts.Valid = valid >= 0 && valid < info.Size ? reinterpret_cast<const unsigned char*>(&valid) : nullptr;
}
}  // namespace

CNTFSFileProperties* CNTFSFileProperties::FromRecord(CNTFSFileInfo& info) {
  // The tail InitFromRecord will make, measured as it will be made.
  TailParts parts;
  const int64_t valid = info.ValidLength;
  TakeSummaryParts(info, parts, valid);
  uint64_t words[4];
  const bool fits = ToWords(Numbers{info.Size, info.CreationTime, info.ModificationTime, info.AccessTime,
                                    info.RecordLocation},
                            words);
  static const unsigned char kWide[kNumbersBytes] = {};
  parts.Numbers = fits ? nullptr : kWide;
  FoldOwnSector(parts, info.RecordLocation);
  const size_t bytes = HasNothing(parts) ? 0 : TailBytes(HeadFor(parts));
  CNTFSFileProperties* properties = nullptr;
  // A tail shorter than the plain room, or too long for a pooled block, needs no room made.
  if (bytes < sizeof Room || bytes >= kMostRoomBytes) {
    properties = new CNTFSFileProperties;
  } else {
    const size_t room = (bytes + 1 + 7) / 8 * 8;
    properties = new (ExtraRoom{room - sizeof Room}) CNTFSFileProperties;
    unsigned char* at = properties->RoomStart();
    at[0] = static_cast<unsigned char>(room / 8 << 2 | kPointerAfter);
    std::memset(at + 8, 0, sizeof(void*));
  }
  properties->InitFromRecord(info);
  return properties;
}

void CNTFSFileProperties::InitFromRecord(CNTFSFileInfo& info) {
  const std::unique_ptr<char[]> name(info.Name);
  const std::unique_ptr<CPackedDataRuns> runs(info.PackedRuns);
  TailParts parts = PartsOf(TailData());  // the extension records stay
  const int64_t valid = info.ValidLength;
  TakeSummaryParts(info, parts, valid);
  info.Name = nullptr;
  info.PackedRuns = nullptr;
  TakeFields(info, info.RecordLocation, parts);
}

int64_t CNTFSFileProperties::GetValidLength() const {
  const TailParts parts = PartsOf(TailData());
  if (!parts.Valid) return -1;
  int64_t valid = 0;
  std::memcpy(&valid, parts.Valid, sizeof valid);
  return valid < GetNumbers().Size ? valid : -1;
}

void CNTFSFileProperties::SetExtensionRecords(ExtensionRecordList* list) {
  TailParts parts = PartsOf(TailData());
  if (list == parts.Extensions) return;
  delete parts.Extensions;
  parts.Extensions = list;
  ReplaceTail(parts, GetNumbers().RecordLocation);
}

void CNTFSFileProperties::SetDataRuns(IDataRunList* list) {
  const std::unique_ptr<CPackedDataRuns> runs(list ? CPackedDataRuns::CreateFromList(list) : nullptr);
  TailParts parts = PartsOf(TailData());
  SetRuns(parts, runs.get());
  ReplaceTail(parts, GetNumbers().RecordLocation);
}

int CNTFSFileProperties::Save(IRSData* stream) {
  const TailParts parts = PartsOf(TailData());
  CommonStoredFields common;
  common.Name = parts.Name;
  common.NameLength = parts.NameLength;
  const Numbers n = GetNumbers();
  common.Size = n.Size;
  common.Attributes = Attributes;
  common.CreationTime = n.CreationTime;
  common.ModificationTime = n.ModificationTime;
  common.AccessTime = n.AccessTime;
  common.Status = static_cast<uint8_t>(GetStatusFlags());
  SaveCommonFields(stream, common);
  WriteI64(stream, n.RecordLocation);
  const std::unique_ptr<CPackedDataRuns> runs = RunsOf(parts, n.RecordLocation);
  const int64_t valid = GetValidLength();
  WriteU32(stream, (runs ? kStoredRuns : 0) | (valid >= 0 ? kStoredValidLength : 0));
  if (runs) runs->Save(stream);
  if (valid >= 0) WriteI64(stream, valid);
  const uint64_t count = parts.Extensions ? parts.Extensions->size() : 0;
  WriteU64(stream, count);
  if (parts.Extensions)
    for (const ExtensionRecordRef& r : *parts.Extensions) {
      WriteI64(stream, r.sector);
      WriteI64(stream, r.recordNumber);
    }
  return 1;
}

int CNTFSFileProperties::Load(IRSData* stream) {
  CommonStoredFields common;
  const std::unique_ptr<char[]> name = LoadCommonFields(stream, common);
  const int64_t recordLocation = ReadI64(stream);
  std::unique_ptr<CPackedDataRuns> runs;
  const uint32_t flags = ReadU32(stream);
  if (flags & kStoredRuns) runs.reset(CPackedDataRuns::LoadNew(stream));
  const int64_t valid = (flags & kStoredValidLength) ? ReadI64(stream) : -1;
  const uint64_t count = ReadU64(stream);
  if (count > kMaxStoredExtensionRecords) throw CRSException(RS_ERROR_SHORT_READ);
  std::unique_ptr<ExtensionRecordList> list;
  if (count) {
    // Grown as entries arrive, so a count the stream cannot back costs no large block.
    list = std::make_unique<ExtensionRecordList>();
    for (uint64_t i = 0; i < count; ++i) {
      ExtensionRecordRef r;
      r.sector = ReadI64(stream);
      r.recordNumber = ReadI64(stream);
      list->push_back(r);
    }
  }
  // All read: the object changes only now, so a failed load leaves it as it was.
  TailParts parts;
  // An empty stored name loads as no name, as the properties had before they were saved.
  if (common.NameLength) {
    parts.Name = name.get();
    parts.NameLength = common.NameLength;
  }
  SetRuns(parts, runs.get());
  parts.Valid = valid >= 0 && valid < common.Size ? reinterpret_cast<const unsigned char*>(&valid) : nullptr;
  parts.Extensions = list.get();
  ExtensionRecordList* previous = PartsOf(TailData()).Extensions;
  TakeFields(common, recordLocation, parts);
  list.release();
  delete previous;
  SetRecoverState(0);
  return 1;
}

CNTFSFileProperties* CreateNTFSFileProperties() { return new CNTFSFileProperties; }

void SetNtfsFolderProperties(CNTFSFileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetName(name);
  properties->SetAttributes(NTFS_ATTR_DIRECTORY);
}

// ---------------------------------------------------------------------------------------------
// Building from a record

CResidentNTFSDataRunList* MakeResidentRunList(const NtfsAttribute& attribute, int64_t recordSector,
                                              size_t offsetInRecord, int64_t* valueLength) {
  auto* list = new CResidentNTFSDataRunList;
  list->Set(recordSector, 1, static_cast<int>(offsetInRecord + AttrValueOffset(attribute)));
  if (valueLength) *valueLength = AttrResidentValue(attribute) ? AttrValueLength(attribute) : 0;
  return list;
}

CNoneResidentNTFSDataRunList* MakeNonResidentRunList(const CNTFSRunList& runs, int64_t* totalClusters) {
  if (runs.IsEmpty()) return nullptr;
  auto* list = new CNoneResidentNTFSDataRunList;
  int64_t total = 0;
  for (const CNTFSRun& r : runs) {
    list->AppendRun(r.Lcn, r.Length);
    if (r.Length > 0 && !__builtin_add_overflow(total, r.Length, &total)) continue;
    if (r.Length > 0) total = INT64_MAX;
  }
  if (totalClusters) *totalClusters = total;
  return list;
}

void FixSizeFromRuns(CNTFSFileProperties* properties, int sectorsPerCluster) {
  if (!properties || properties->GetFileSize() >= 0) return;
  std::unique_ptr<IDataRunList> list(properties->CreateDataRunList());
  if (!list || list->GetResidentOffset() != 0) return;
  int64_t clusters = 0;
  for (const CDataRun& r : list->Runs())
    if (r.Length > 0 && __builtin_add_overflow(clusters, r.Length, &clusters)) return;
  const int64_t bytes = CheckedMul(CheckedMul(clusters, sectorsPerCluster), 512);
  if (bytes >= 0) properties->SetFileSize(bytes);
}

bool NtfsSizeWithinReach(CNTFSFileProperties* properties, int64_t clusterBytes, int64_t deviceBytes) {
  if (!properties) return false;
  const int64_t size = properties->GetFileSize();
  if (size < deviceBytes) return true;
  if (clusterBytes <= 0) return false;
  std::unique_ptr<IDataRunList> list(properties->CreateDataRunList());
  if (!list || list->IsResident()) return false;
  int64_t clusters = 0, held = 0;
  for (const CDataRun& r : list->Runs()) {
    if (r.Length <= 0) continue;
    if (__builtin_add_overflow(clusters, r.Length, &clusters)) return false;
    if (r.Start >= 0 && __builtin_add_overflow(held, r.Length, &held)) return false;
  }
  const int64_t reach = CheckedMul(clusters, clusterBytes);
  const int64_t heldBytes = CheckedMul(held, clusterBytes);
  return reach >= size && heldBytes >= 0 && heldBytes <= deviceBytes;
}

namespace {

bool ReadFileNamePart(CNTFSFileRecord& record, CNTFSFileInfo& info, int64_t* parentOut,
                      NtfsDataPlacement* placement) {
  FileNameInfo n0, n1;
  bool has0 = ReadFileNameInfo(record.FindAttributeInFile(ATTR_FILE_NAME, 0), n0);
  const bool has1 = ReadFileNameInfo(record.FindAttributeInFile(ATTR_FILE_NAME, 1), n1);
  uint8_t madeUp[2 * 32] = {};
  if (!has0 && !has1 && !record.IsInUse() && HasAttributeList(record.Record(), record.Length())) {
    // The unlink took the name out of the record it had moved to, which an attribute list
    // makes likely; a copy may be left where it stood, or the folder's index still holds it.
    has0 = record.FindStaleFileNameInFile(n0);
    if (!has0 && placement && placement->indexName) {
      n0 = *placement->indexName;
      has0 = true;
    }
    if (!has0 && placement && placement->madeUpFor >= 0) {
      // Nothing names it any more, yet its records hold its data: it is offered by its record's
      // number, its folder unknown.
      const std::string name = "File-" + std::to_string(placement->madeUpFor);
      for (size_t i = 0; i < name.size() && i < sizeof madeUp / 2; ++i) madeUp[2 * i] = static_cast<uint8_t>(name[i]);
      n0 = FileNameInfo{};
      n0.parent = -1;
      n0.nameSpace = 1;
      n0.nameLength = static_cast<uint8_t>(std::min(name.size(), sizeof madeUp / 2));
      n0.name = madeUp;
      has0 = true;
    }
    if (!has0 && placement) placement->nameless = true;
  }
  if (!has0 && !has1) return false;
  const FileNameInfo& chosen = (has1 && n1.nameSpace == 1) || !has0 ? n1 : n0;
  int64_t parent;
  if (has1 && n1.parent >= kRootFolderRecord)
    parent = n1.parent;
  else if (has0 && n0.parent >= kRootFolderRecord)
    parent = n0.parent;
  else
    parent = chosen.parent;
  if (parentOut && parent != -1) *parentOut = parent;
  if (chosen.nameLength == 0) return false;
  if (chosen.flags & FILE_NAME_FLAG_DIRECTORY) info.Attributes |= NTFS_ATTR_DIRECTORY;
  const std::string name = NtfsNameToUtf8(chosen.name, chosen.nameLength);
  if (name.empty()) return false;
  info.Name = CopyName(name, &info.NameLength);
  info.CreationTime = chosen.creation;
  info.ModificationTime = chosen.modification;
  info.AccessTime = chosen.access;
  info.Size = chosen.dataSize;
  return true;
}

void ReadStandardInfoPart(CNTFSFileRecord& record, CNTFSFileInfo& info) {
  const NtfsAttribute a = record.FindAttributeInFile(ATTR_STANDARD_INFORMATION, 0);
  if (!a) return;
  if (static_cast<uint16_t>(AttrLength(a)) < static_cast<uint32_t>(AttrValueOffset(a)) + 40) return;
  StandardInformation si;
  if (!ReadStandardInformation(a, si)) return;
  info.CreationTime = si.creation;
  info.ModificationTime = si.modification;
  info.AccessTime = si.access;
  info.Attributes |= static_cast<uint16_t>(si.flags & (NTFS_ATTR_READONLY | NTFS_ATTR_HIDDEN | NTFS_ATTR_SYSTEM |
                                                       NTFS_ATTR_ARCHIVE));
}

// The clusters from VCN `vcn` on become sparse: they hold no data of the file.
void MakeSparseFrom(CNTFSRunList& runs, int64_t vcn) {
  CNTFSRunList out;
  for (const CNTFSRun& r : runs) {
    int64_t before = 0;  // the run's clusters before `vcn`; a distance past 64 bits is all of them
    if (__builtin_sub_overflow(vcn, r.Vcn, &before)) before = r.Vcn < 0 ? INT64_MAX : 0;
    const int64_t keep = r.Lcn < 0 ? r.Length : std::clamp<int64_t>(before, 0, r.Length);
    if (keep > 0) out.Append({r.Lcn, r.Vcn, keep});
    if (keep < r.Length) out.Append({-1, r.Vcn + keep, r.Length - keep});
  }
  runs = std::move(out);
}

void ReadDataPart(CNTFSFileRecord& record, CNTFSFileInfo& info, int64_t clusterSize, NtfsDataPlacement* placement) {
  std::unique_ptr<IDataRunList> list;
  bool resident = false;
  CNTFSRunList working;
  // An extent whose runs cannot be placed leaves the file short of data it has: its size must
  // not shrink to what the other extents hold, or the rest would pass for the whole file.
  bool damaged = false;
  int64_t damagedSize = 0;
  int64_t ownClusterBytes = -1;
  int64_t wholeAllocation = -1;  // the extent at VCN 0 states the whole attribute's
  int64_t initialized = -1;      // and its initialized size
  record.ForEachAttributeInFile(ATTR_DATA, [&](const NtfsAttribute& a, int64_t sector) {
    if (AttrNameLength(a) != 0) return true;
    if (AttrFlags(a) & ATTR_FLAG_COMPRESSED) info.Attributes |= NTFS_ATTR_COMPRESSED;
    if (AttrFlags(a) & ATTR_FLAG_ENCRYPTED) info.Attributes |= NTFS_ATTR_ENCRYPTED;
    if (!AttrIsNonResident(a)) {
      int64_t valueLength = 0;
      list.reset(MakeResidentRunList(a, sector, a.offset, &valueLength));
      info.Size = valueLength;
      resident = true;
      return false;
    }
    int64_t extentSize = 0, first = -1;
    if (!CollectExtentRuns(a, working, &extentSize, &first)) {
      damaged = true;
      const int64_t claimed = AttrDataSize(a) > 0 ? AttrDataSize(a) : AttrAllocatedSize(a);
      damagedSize = std::max(damagedSize, claimed);
      return true;
    }
    if (first == 0 && (info.Size <= 0 || info.Size < extentSize)) info.Size = extentSize;
    if (first == 0) {
      ownClusterBytes = ExtentClusterBytes(a);
      wholeAllocation = AttrAllocatedSize(a);
      initialized = AttrInitializedSize(a);
    }
    return true;
  });
  // A record written with other clusters than the volume's belongs to another volume. The
  // extent at VCN 0 tells only when it is the whole attribute: no attribute list.
  if (placement && placement->unplacedWhenClustersDiffer && ownClusterBytes > 0 && clusterSize > 0 &&
      ownClusterBytes != clusterSize && !HasAttributeList(record.Record(), record.Length())) {
    working.Clear();
    damaged = true;
    placement->otherClusterBytes = ownClusterBytes;
    placement->unconfirmed = true;
  }
  // With an attribute list the extents found must fill the whole allocation in the volume's
  // clusters. Short of it, an extension record is lost (the record's own MFT places the rest:
  // the file is partial) or the record was written with other clusters; outside the volume's
  // MFTs nothing tells which, so its runs place nothing.
  if (placement && placement->unplacedWhenClustersDiffer && !resident && wholeAllocation > 0 && clusterSize > 0 &&
      HasAttributeList(record.Record(), record.Length()) &&
      CheckedMul(working.GetTotalClusters(), clusterSize) != wholeAllocation) {
    damaged = true;
    placement->extentsShort = true;
    if (!placement->inOwnMft) {
      working.Clear();
      placement->unconfirmed = true;
    }
  }
  if (!resident) {
    working.SortByVcn();
    if (placement && placement->unplaced) {
      working.Clear();
      damaged = true;
    }
    int64_t totalClusters = 0;
    bool sizeFromAllocation = false;
    list.reset(MakeNonResidentRunList(working, &totalClusters));
    if (info.Size < 0) info.Size = 0;
    if (damaged) {
      // Whatever size the record states stays, so that the copy comes out short (partial) or,
      // with no run left, fails; never a whole file of fewer bytes.
      info.Size = std::max(info.Size, damagedSize);
    } else if (clusterSize != 0 && clusterSize % 512 == 0) {
      const int64_t allocated = CheckedMul(totalClusters, clusterSize);
      // An allocation that overflows bounds nothing: the size stays.
      if (allocated >= 0) {
        if (allocated < info.Size) info.Size = allocated;
        if (info.Size == 0 && allocated != 0) {
          info.Size = allocated;
          sizeFromAllocation = true;
        }
      }
    }
    // Past its initialized size a file reads as zeros, as the driver reads it: its clusters there
    // hold nothing of it (whatever was on them before), and a file that took them since takes
    // nothing from it. Compressed units keep their clusters: the writer zeros their bytes.
    // A size taken from the allocation says the record's sizes are not to be trusted: nor is its
    // initialized size, which would zero all that is read.
    if (initialized >= 0 && initialized < info.Size && !sizeFromAllocation &&
        !(info.Attributes & NTFS_ATTR_ENCRYPTED)) {
      info.ValidLength = initialized;
      if (!(info.Attributes & NTFS_ATTR_COMPRESSED) && clusterSize > 0) {
        MakeSparseFrom(working, initialized / clusterSize + (initialized % clusterSize != 0));
        list.reset(MakeNonResidentRunList(working, nullptr));
      }
    }
    // Clusters a live file took since the file was deleted hold that file's bytes.
    if (placement && placement->inUse && (info.Status & FILE_STATUS_DELETED) && list && clusterSize > 0 &&
        info.Size > 0) {
      ClaimReading how;
      how.clusters = info.Size / clusterSize + (info.Size % clusterSize != 0);
      how.unit = (info.Attributes & NTFS_ATTR_COMPRESSED) ? kCompressionUnitClusters : 1;
      SettleDeletedRuns(list, info.Status, how, *placement->inUse, placement->named);
    }
  }
  if (list) info.PackedRuns = CPackedDataRuns::CreateFromList(list.get());
  if ((info.Attributes & NTFS_ATTR_COMPRESSED) && (info.Attributes & NTFS_ATTR_ENCRYPTED))
    info.Attributes &= static_cast<uint16_t>(~NTFS_ATTR_COMPRESSED);
}

}  // namespace

CNTFSFileProperties* BuildNtfsFileProperties(int64_t recordLocation, CNTFSFileRecord& record, int64_t clusterSize,
                                             int64_t* parent, NtfsDataPlacement* placement) {
  if (!record.HasRecord()) return nullptr;
  CNTFSFileInfo info;
  if (!ReadFileNamePart(record, info, parent, placement)) {
    delete[] info.Name;
    return nullptr;
  }
  ReadStandardInfoPart(record, info);
  info.RecordLocation = recordLocation;
  if (!record.IsInUse() || (placement && placement->formattedOver)) info.Status |= FILE_STATUS_DELETED;
  ReadDataPart(record, info, clusterSize, placement);
  // A sector of its records came from another write: what it held is gone, never read as its.
  if (record.IsTorn()) info.Status |= FILE_STATUS_DAMAGED;
  return CNTFSFileProperties::FromRecord(info);
}

// One exists per found file: the properties stay within 56 bytes on 64-bit builds.
static_assert(sizeof(void*) != 8 || sizeof(CNTFSFileProperties) <= 56);

namespace {

// A deleted file's runs settled with inUse and named into list and status, the properties left
// as they are; replaced tells whether the list is another one (or none). False when there is
// nothing to settle (no bitmap, not deleted, resident, empty).
bool SettleNtfsDeletedRunsInto(CNTFSFileProperties* properties, int64_t clusterSize, CNtfsVolumeBitmap* inUse,
                               const ClusterStretch* named, std::unique_ptr<IDataRunList>& list, uint16_t& status,
                               bool& replaced) {
  if (!properties || !inUse || !(properties->GetStatusFlags() & FILE_STATUS_DELETED) || clusterSize <= 0 ||
      properties->GetFileSize() <= 0)
    return false;
  list.reset(properties->CreateDataRunList());
  if (!list || list->IsResident()) return false;
  const int64_t size = properties->GetFileSize();
  ClaimReading how;
  how.clusters = size / clusterSize + (size % clusterSize != 0);
  how.unit = (properties->GetAttributes() & NTFS_ATTR_COMPRESSED) ? kCompressionUnitClusters : 1;
  status = properties->GetStatusFlags();
  const IDataRunList* before = list.get();
  SettleDeletedRuns(list, status, how, *inUse, named);
  replaced = list.get() != before;
  return true;
}

}  // namespace

bool NtfsDeletedRunsMeetBitmap(CNTFSFileProperties* properties, int64_t clusterSize, CNtfsVolumeBitmap* inUse) {
  std::unique_ptr<IDataRunList> list;
  uint16_t status = 0;
  bool replaced = false;
  if (!SettleNtfsDeletedRunsInto(properties, clusterSize, inUse, nullptr, list, status, replaced)) return false;
  return replaced || status != properties->GetStatusFlags();
}

void SettleNtfsDeletedRuns(CNTFSFileProperties* properties, int64_t clusterSize, CNtfsVolumeBitmap* inUse,
                           const ClusterStretch* named) {
  std::unique_ptr<IDataRunList> list;
  uint16_t status = 0;
  bool replaced = false;
  if (!SettleNtfsDeletedRunsInto(properties, clusterSize, inUse, named, list, status, replaced)) return;
  if (replaced) properties->SetDataRuns(list.get());
  properties->SetStatusFlags(static_cast<int>(status));
}
