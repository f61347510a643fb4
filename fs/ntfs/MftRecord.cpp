/*
 * Checks and reads NTFS file records from raw bytes. The free functions validate the header, swap
 * the update sequence fixups in and out, walk the attributes and read their fields, with each read
 * bounded by the buffer or attribute size. CNTFSRecordView wraps one record for a short time, in
 * place or as a copy. CNTFSFileRecord keeps a repaired copy of a base record and searches it
 * together with its extension records, which are read from the device when first needed. Fixups
 * must be applied before bytes at the stride ends are used.
 */
#include "fs/ntfs/MftRecord.h"

#include <cstring>

#include "fs/ntfs/NTFSRunList.h"
#include "platform/ByteReader.h"
#include "platform/Text.h"
#include "storage/StorageDevice.h"

// Atomic because it is shared by the whole program: the short Derive functions load it at each
// call.
std::atomic<int> NtfsSearchSectorSize{512};

namespace {

// A read outside the buffer gives 0, so a damaged offset cannot lead past the end. Where 0 must be
// told apart from a failed read, the code calls PeekLe itself.
template <typename T>
T Peek(const uint8_t* data, size_t size, size_t offset) {
  T v = 0;
  if (!ByteReader::PeekLe(data, size, offset, v)) return 0;
  return v;
}

constexpr size_t kStride = 512;
constexpr size_t kHeaderBytes = 48;

uint16_t SequenceOffset(const uint8_t* r, size_t n) { return Peek<uint16_t>(r, n, 4); }
uint16_t SequenceCount(const uint8_t* r, size_t n) { return Peek<uint16_t>(r, n, 6); }

// Strides the two-stride rule touches: i < count - 1 and i < 2.
size_t FirstStrides(uint16_t count) {
  // The count includes the sequence number itself: 3 means two strides, a record of 1024 bytes. A
  // count of 9, for 4096 bytes, still gives 2 here; the later strides are left to the functions
  // that work on copies.
  if (count == 0) return 0;
  return count - 1 < 2 ? count - 1 : 2;
}

// Calls f(offset, length) for each attribute of the walk: from the first-attribute offset while
// the offset is below 1016 and the type and length fields lie in the buffer, up to the end
// marker; an attribute of length 0 is visited and ends the walk. f returns false to stop.
template <typename F>
void WalkAttributes(const uint8_t* record, size_t length, F&& f, size_t limit = kAttributeWalkLimit) {
  if (!record) return;
  size_t offset = Peek<uint16_t>(record, length, 20);
  if (length < kHeaderBytes) return;
  // Both tests are needed: limit says how far attributes may start, length keeps the 8 bytes of
  // type and length inside the buffer.
  while (offset < limit && offset + 8 <= length) {
    const uint32_t type = Peek<uint32_t>(record, length, offset);
    if (type == ATTR_END) return;
    const uint32_t attrLength = Peek<uint32_t>(record, length, offset + 4);
    if (!f(offset, type, attrLength)) return;
    // Without this stop an attribute of length 0 would be visited forever.
    if (attrLength == 0) return;
    offset += attrLength;
  }
}

NtfsAttribute MakeAttribute(const uint8_t* record, size_t length, size_t offset, uint32_t attrLength) {
  NtfsAttribute a;
  a.data = record + offset;
  // The size is cut to the buffer, so reads bounded by a.size stay inside it even when the record
  // claims more. The walk has already made sure that offset lies below length.
  const size_t left = length - offset;
  a.size = attrLength < left ? attrLength : left;
  a.offset = offset;
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Header and fixups

bool IsValidFileRecordHeader(const uint8_t* record, size_t length) {
  // Judges the header alone, before the attributes are looked at or the fixups applied. The limits
  // on count and offset also keep the whole update sequence array inside the first stride: it ends
  // at 256 + 2 x 16 = 288 at the latest.
  if (!record || length < 32) return false;
  if (std::memcmp(record, "FILE", 4) != 0) return false;
  const uint16_t count = SequenceCount(record, length);
  const uint16_t offset = SequenceOffset(record, length);
  const uint32_t allocated = Peek<uint32_t>(record, length, 28);
  if (count > 16) return false;
  if (allocated > 4096 || allocated % 1024 != 0) return false;
  // A count of 0 wraps to a huge number and fails.
  if (static_cast<uint32_t>(count - 1u) > allocated / 512) return false;
  return offset >= 42 && offset <= 256;
}

// The last two bytes of each of the first two strides must equal the sequence number; a stride
// with another value was not written together with the header, or has its fixups applied already.
bool CheckFixups(const uint8_t* record, size_t length) {
  if (!record || length < kInterpretedRecordBytes) return false;
  const uint16_t offset = SequenceOffset(record, length);
  const size_t strides = FirstStrides(SequenceCount(record, length));
  uint16_t sequence;
  if (!ByteReader::PeekLe(record, length, offset, sequence)) return false;
  for (size_t i = 0; i < strides; ++i) {
    uint16_t entry;
    if (!ByteReader::PeekLe(record, length, offset + 2 * (i + 1), entry)) return false;
    if (Peek<uint16_t>(record, length, kStride * (i + 1) - 2) != sequence) return false;
  }
  return true;
}

bool ApplyFixups(uint8_t* record, size_t length) {
  // All strides are checked before the first is changed, so a failure leaves the record as it was.
  if (!CheckFixups(record, length)) return false;
  const uint16_t offset = SequenceOffset(record, length);
  const size_t strides = FirstStrides(SequenceCount(record, length));
  for (size_t i = 0; i < strides; ++i) std::memcpy(record + kStride * (i + 1) - 2, record + offset + 2 * (i + 1), 2);
  return true;
}

// The reverse of ApplyFixups, to be called only after that succeeded. It does not test this: on a
// record still in its disk form it would write the sequence number over the saved bytes and lose
// them.
bool UndoFixups(uint8_t* record, size_t length) {
  if (!record || length < kInterpretedRecordBytes) return false;
  const uint16_t offset = SequenceOffset(record, length);
  const size_t strides = FirstStrides(SequenceCount(record, length));
  // The entries lie at most at 256 + 2 x 2: inside the first 1024 bytes.
  if (static_cast<size_t>(offset) + 2 * (strides + 1) > length) return false;
  for (size_t i = 0; i < strides; ++i) {
    uint8_t* end = record + kStride * (i + 1) - 2;
    // The stride's end is saved first, since the next line overwrites it.
    std::memcpy(record + offset + 2 * (i + 1), end, 2);
    std::memcpy(end, record + offset, 2);
  }
  return true;
}

// Goes on past the two strides that UndoFixups can restore, so it is meant for buffers that need
// not return to their disk form.
bool ApplyFixupsToCopy(uint8_t* record, size_t length) {
  if (!ApplyFixups(record, length)) return false;
  const uint16_t offset = SequenceOffset(record, length);
  const uint16_t count = SequenceCount(record, length);
  const uint32_t allocated = Peek<uint32_t>(record, length, 28);
  const uint16_t sequence = Peek<uint16_t>(record, length, offset);
  // A 4096-byte record has a count of 9, so i runs from 2 to 7. A later stride that does not match
  // stays as it is and does not make the call fail.
  for (size_t i = 2; i + 1 < count; ++i) {
    const size_t end = kStride * (i + 1);
    const size_t entry = offset + 2 * (i + 1);
    if (end > allocated || end > length || entry + 2 > length) break;
    if (Peek<uint16_t>(record, length, end - 2) == sequence) std::memcpy(record + end - 2, record + entry, 2);
  }
  return true;
}

bool FixCopyZeroingTornStrides(uint8_t* record, size_t length) {
  if (!record || length < kInterpretedRecordBytes) return false;
  const uint16_t offset = SequenceOffset(record, length);
  const uint16_t count = SequenceCount(record, length);
  const uint32_t allocated = Peek<uint32_t>(record, length, 28);
  uint16_t sequence = 0;
  if (!ByteReader::PeekLe(record, length, offset, sequence)) return false;
  // The first stride holds the header and the update sequence array, so it is not zeroed. When its
  // end does not match, the record is reported as torn.
  if (Peek<uint16_t>(record, length, kStride - 2) != sequence) {
    ApplyFixupsToCopy(record, length);
    return true;
  }
  bool torn = false;
  for (size_t i = 0; i + 1 < count; ++i) {
    const size_t end = kStride * (i + 1);
    const size_t entry = offset + 2 * (i + 1);
    if (end > allocated || end > length || entry + 2 > length) break;
    if (Peek<uint16_t>(record, length, end - 2) == sequence) {
      std::memcpy(record + end - 2, record + entry, 2);
    } else {
      // Zeroing drops the bytes of another write. An attribute walk that steps into the zeros
      // finds a length of 0 and ends there.
      std::memset(record + end - kStride, 0, kStride);
      torn = true;
    }
  }
  return torn;
}

// Writes to the buffer for a moment, which is why record is not const: the fixups go in for the
// attribute check and come out again. A record whose fixups do not match is judged as it stands,
// so one that is already fixed can pass too.
bool IsValidFileRecord(uint8_t* record, size_t length) {
  if (length < kInterpretedRecordBytes || !IsValidFileRecordHeader(record, length)) return false;
  const bool fixed = ApplyFixups(record, length);
  const bool valid = AreAttributesValid(record, length);
  if (fixed) UndoFixups(record, length);
  return valid;
}

bool AreAttributesValid(const uint8_t* record, size_t length) {
  if (!record || length < kHeaderBytes) return false;
  const uint32_t inUse = Peek<uint32_t>(record, length, 24);
  // The bytes in use bound the attributes, cut to the buffer because the field itself may be
  // damaged.
  const int64_t limit = inUse < length ? inUse : static_cast<int64_t>(length);
  bool valid = true;
  WalkAttributes(record, length, [&](size_t offset, uint32_t type, uint32_t) {
    const int64_t remaining = limit - static_cast<int64_t>(offset);
    const uint8_t* a = record + offset;
    // An attribute that starts past the limit has a negative remainder, which the first test of
    // IsValidAttribute refuses. One bad attribute fails the record; a record without attributes
    // passes.
    if (!IsValidAttribute(a, remaining) ||
        (type == ATTR_FILE_NAME && !IsValidFileNameAttribute(a, remaining))) {
      valid = false;
      return false;
    }
    return true;
  });
  return valid;
}

// ---------------------------------------------------------------------------------------------
// Attribute checks

bool IsValidAttribute(const uint8_t* attribute, int64_t remaining) {
  // The signed test must come before the cast, which would turn a negative remainder into a huge
  // size.
  if (!attribute || remaining < 16) return false;
  const size_t left = static_cast<size_t>(remaining);
  const uint32_t length = Peek<uint32_t>(attribute, left, 4);
  if (length > left) return false;
  const uint8_t nonResident = Peek<uint8_t>(attribute, left, 8);
  if (nonResident == 0) {
    uint32_t valueLength;
    uint16_t valueOffset;
    if (!ByteReader::PeekLe(attribute, left, 16, valueLength) ||
        !ByteReader::PeekLe(attribute, left, 20, valueOffset))
      return false;
    // Summed in 64 bits: in 32 bits an offset of 24 and a length near 4 GiB would wrap to a small
    // number and pass.
    return static_cast<uint64_t>(valueOffset) + valueLength <= length;
  }
  uint16_t pairsOffset;
  if (!ByteReader::PeekLe(attribute, left, 32, pairsOffset)) return false;
  if (pairsOffset > length) return false;
  // Pairs are decoded here for $DATA only; other non-resident attributes pass with just their
  // pairs offset checked.
  if (Peek<uint32_t>(attribute, left, 0) == ATTR_DATA) {
    return ValidateMappingPairs(attribute + pairsOffset, length - pairsOffset);
  }
  return true;
}

bool IsValidFileNameAttribute(const uint8_t* attribute, int64_t remaining) {
  if (!IsValidAttribute(attribute, remaining)) return false;
  const size_t left = static_cast<size_t>(remaining);
  if (Peek<uint32_t>(attribute, left, 0) != ATTR_FILE_NAME) return false;
  const uint32_t length = Peek<uint32_t>(attribute, left, 4);
  uint8_t nameLength;
  // Offsets count from the attribute: 24 bytes of resident header, then the value, whose name
  // length stands at 64 and whose name starts at 66. A name of 12 units needs 90 + 24 = 114 bytes.
  if (!ByteReader::PeekLe(attribute, length, 88, nameLength)) return false;
  if (90u + 2u * nameLength > length) return false;
  // Only '/' is foreign to every NTFS name: a record that holds it is no record a driver wrote.
  // The characters Windows refuses (" * : < > ? \ |) stand in POSIX names, which Linux and
  // macOS drivers write on any USB disk: those files are listed like any other.
  for (size_t i = 0; i < nameLength; ++i) {
    const uint16_t c = Peek<uint16_t>(attribute, length, 90 + 2 * i);
    if (c == 0) break;
    if (c == 0x2F) return false;
  }
  return true;
}

// index counts attributes of this type from 0, in record order. The result points into record and
// is empty when there are fewer.
NtfsAttribute FindAttribute(const uint8_t* record, size_t length, uint32_t type, int index, size_t walkLimit) {
  NtfsAttribute found;
  if (index < 0) return found;
  int seen = 0;
  WalkAttributes(record, length, [&](size_t offset, uint32_t t, uint32_t attrLength) {
    if (t != type) return true;
    if (seen++ == index) {
      found = MakeAttribute(record, length, offset, attrLength);
      return false;
    }
    return true;
  }, walkLimit);
  return found;
}

// The count stops where FindAttribute stops (at the end marker too), so that an index counted
// across a base record and its extension records always names the attribute FindAttribute
// returns: stale bytes after the marker are never counted.
int CountAttributes(const uint8_t* record, size_t length, uint32_t type, size_t walkLimit) {
  int count = 0;
  WalkAttributes(record, length, [&](size_t, uint32_t t, uint32_t attrLength) {
    if (t == type) ++count;
    // Under the standard limit an attribute of 1024 bytes or more puts the next offset past 1016,
    // so the count can end. Longer walks go on, since large records may hold such attributes.
    return walkLimit > kAttributeWalkLimit || attrLength < kInterpretedRecordBytes;
  }, walkLimit);
  return count;
}

size_t WholeRecordWalkLimit(const uint8_t* record, size_t length) {
  const uint32_t allocated = Peek<uint32_t>(record, length, 28);
  // A record of 4096 bytes gives 4088, which leaves room for the last type and length field.
  // Records of up to 1024 bytes keep the standard limit.
  const size_t whole = allocated < length ? allocated : length;
  return whole > kInterpretedRecordBytes ? whole - 8 : kAttributeWalkLimit;
}

// ---------------------------------------------------------------------------------------------
// Header readers

bool IsInUse(const uint8_t* r, size_t n) { return (Peek<uint16_t>(r, n, 22) & 1) != 0; }
// The flags word at 22 has bit 0 for a record in use and bit 1 for a folder.
bool IsDirectoryRecord(const uint8_t* r, size_t n) { return (Peek<uint16_t>(r, n, 22) & 2) != 0; }
// A base record has a base reference of 0; an extension record names its base there.
bool IsExtensionRecord(const uint8_t* r, size_t n) { return Peek<uint64_t>(r, n, 32) != 0; }
bool HasAttributeList(const uint8_t* r, size_t n) { return static_cast<bool>(FindAttribute(r, n, ATTR_ATTRIBUTE_LIST, 0)); }
bool HasRecordNumber(const uint8_t* r, size_t n) {
  // The number stands at 44 to 47, so it exists only when the update sequence array starts at 48
  // or later. With an array at 42 those bytes are array entries.
  return n >= kHeaderBytes && SequenceOffset(r, n) >= 48 && Peek<uint16_t>(r, n, 42) == 0;
}
int64_t GetRecordNumber(const uint8_t* r, size_t n) {
  return HasRecordNumber(r, n) ? static_cast<int64_t>(Peek<uint32_t>(r, n, 44)) : -1;
}
uint64_t GetLogSequenceNumber(const uint8_t* r, size_t n) { return Peek<uint64_t>(r, n, 8); }
uint16_t GetSequenceNumber(const uint8_t* r, size_t n) { return Peek<uint16_t>(r, n, 16); }
uint32_t GetBytesAllocated(const uint8_t* r, size_t n) { return Peek<uint32_t>(r, n, 28); }
bool IsFolderWithIndexAllocation(const uint8_t* r, size_t n) {
  if (!IsDirectoryRecord(r, n)) return false;
  const NtfsAttribute a = FindAttribute(r, n, ATTR_INDEX_ALLOCATION, 0);
  return a && AttrIsNonResident(a);
}

// ---------------------------------------------------------------------------------------------
// Attribute fields

uint32_t AttrType(const NtfsAttribute& a) { return Peek<uint32_t>(a.data, a.size, 0); }
// This is the length the attribute claims, which may be larger than a.size.
uint32_t AttrLength(const NtfsAttribute& a) { return Peek<uint32_t>(a.data, a.size, 4); }
bool AttrIsNonResident(const NtfsAttribute& a) { return Peek<uint8_t>(a.data, a.size, 8) != 0; }
uint8_t AttrNameLength(const NtfsAttribute& a) { return Peek<uint8_t>(a.data, a.size, 9); }
uint16_t AttrFlags(const NtfsAttribute& a) { return Peek<uint16_t>(a.data, a.size, 12); }
bool HasResidentHeader(const NtfsAttribute& a) { return a && a.size >= 24 && !AttrIsNonResident(a); }
// 64 bytes reach to the end of the initialized size, so the non-resident fields read below exist
// once this holds.
bool HasNonResidentHeader(const NtfsAttribute& a) { return a && a.size >= 64 && AttrIsNonResident(a); }

uint32_t AttrValueLength(const NtfsAttribute& a) { return HasResidentHeader(a) ? Peek<uint32_t>(a.data, a.size, 16) : 0; }
uint16_t AttrValueOffset(const NtfsAttribute& a) { return HasResidentHeader(a) ? Peek<uint16_t>(a.data, a.size, 20) : 0; }

NtfsAttribute AttrResidentValue(const NtfsAttribute& a) {
  NtfsAttribute v;
  if (!HasResidentHeader(a)) return v;
  const uint64_t offset = AttrValueOffset(a);
  const uint64_t length = AttrValueLength(a);
  // A value that leaves the attribute gives an empty result instead of a shortened one.
  if (offset + length > a.size) return v;
  v.data = a.data + offset;
  v.size = static_cast<size_t>(length);
  // Kept relative to the record, like the attribute's own offset.
  v.offset = a.offset + static_cast<size_t>(offset);
  return v;
}

namespace {
int64_t NonResidentField(const NtfsAttribute& a, size_t offset) {
  // 0 is also a valid VCN and size, so a caller that must tell them apart checks
  // HasNonResidentHeader first.
  return HasNonResidentHeader(a) ? static_cast<int64_t>(Peek<uint64_t>(a.data, a.size, offset)) : 0;
}
}  // namespace

int64_t AttrFirstVcn(const NtfsAttribute& a) { return NonResidentField(a, 16); }
int64_t AttrLastVcn(const NtfsAttribute& a) { return NonResidentField(a, 24); }
uint16_t AttrMappingPairsOffset(const NtfsAttribute& a) {
  return HasNonResidentHeader(a) ? Peek<uint16_t>(a.data, a.size, 32) : 0;
}
int64_t AttrAllocatedSize(const NtfsAttribute& a) { return NonResidentField(a, 40); }
int64_t AttrDataSize(const NtfsAttribute& a) { return NonResidentField(a, 48); }
int64_t AttrInitializedSize(const NtfsAttribute& a) { return NonResidentField(a, 56); }

NtfsAttribute AttrMappingPairs(const NtfsAttribute& a) {
  NtfsAttribute p;
  if (!HasNonResidentHeader(a)) return p;
  const size_t offset = AttrMappingPairsOffset(a);
  // An offset equal to the size passes and gives a view of 0 bytes, which callers must expect.
  if (offset > a.size) return p;
  p.data = a.data + offset;
  p.size = a.size - offset;
  p.offset = a.offset + offset;
  return p;
}

bool ReadStandardInformation(const NtfsAttribute& a, StandardInformation& out) {
  // 24 bytes of header and the first 36 of the value, up to the end of the flags. The time at 40,
  // the record's own change time, is skipped.
  if (!a || a.size < 60) return false;
  out.creation = Peek<uint64_t>(a.data, a.size, 24);
  out.modification = Peek<uint64_t>(a.data, a.size, 32);
  out.access = Peek<uint64_t>(a.data, a.size, 48);
  out.flags = Peek<uint32_t>(a.data, a.size, 56);
  return true;
}

bool ReadFileNameInfo(const NtfsAttribute& a, FileNameInfo& out) {
  if (!a || a.size < 90) return false;
  const uint8_t nameLength = Peek<uint8_t>(a.data, a.size, 88);
  // Checked before the first field is set, so out is unchanged on failure.
  if (90u + 2u * nameLength > a.size) return false;
  // The upper 16 bits of the reference are the folder's sequence number and are masked off.
  out.parent = static_cast<int64_t>(Peek<uint64_t>(a.data, a.size, 24) & kRecordNumberMask);
  out.creation = Peek<uint64_t>(a.data, a.size, 32);
  out.modification = Peek<uint64_t>(a.data, a.size, 40);
  out.access = Peek<uint64_t>(a.data, a.size, 56);
  out.dataSize = static_cast<int64_t>(Peek<uint64_t>(a.data, a.size, 72));
  out.flags = Peek<uint32_t>(a.data, a.size, 80);
  out.nameLength = nameLength;
  const uint8_t space = Peek<uint8_t>(a.data, a.size, 89);
  out.nameSpace = space > 4 ? 4 : space;
  // Points into the record and is not copied: the name is valid only while that buffer stays.
  out.name = a.data + 90;
  return true;
}

namespace {
// The name of a $FILE_NAME attribute, with the bounds ReadFileNameInfo checks, without reading
// the rest: callers comparing names run for every record found.
bool NameOf(const NtfsAttribute& a, const uint8_t*& name, size_t& length) {
  if (!a || a.size < 90) return false;
  length = Peek<uint8_t>(a.data, a.size, 88);
  if (90u + 2u * length > a.size) return false;
  name = a.data + 90;
  return true;
}

bool SameName(const uint8_t* name, size_t length, std::u16string_view text) {
  if (length != text.size()) return false;
  // Compares UTF-16 units exactly, so names that differ in case are different here.
  for (size_t i = 0; i < length; ++i)
    if (Peek<uint16_t>(name, 2 * length, 2 * i) != text[i]) return false;
  return true;
}
}  // namespace

bool CompareFileName(const NtfsAttribute& a, std::u16string_view name) {
  const uint8_t* chars = nullptr;
  size_t length = 0;
  return NameOf(a, chars, length) && SameName(chars, length, name);
}

// The caller must make sure that 2 x characters bytes are readable. A unit of 0 becomes '_', so it
// cannot cut the text short for code that stops at a zero byte.
std::string NtfsNameToUtf8(const uint8_t* utf16le, size_t characters) {
  std::u16string text(characters, u'\0');
  for (size_t i = 0; i < characters; ++i) {
    const char16_t c = static_cast<char16_t>(utf16le[2 * i] | (utf16le[2 * i + 1] << 8));
    text[i] = c == 0 ? u'_' : c;
  }
  return Utf16ToUtf8(text);
}

namespace {
// A FILETIME no NTFS volume carries before 1990 or after 2200, in 100 ns units since 1601.
constexpr uint64_t kEarliestFileTime = 122192928000000000ull;  // 1988-04-18, a margin before 1990
constexpr uint64_t kLatestFileTime = 189453600000000000ull;    // about 2201
// The fixed part of a $FILE_NAME value, up to the name: the length byte at 64 and the namespace
// byte at 65 are its last two.
constexpr size_t kFileNameValueHead = 66;

// Stricter than IsValidFileNameAttribute, which refuses only '/'. It serves values found in
// leftover bytes, where a doubtful name counts as no name.
bool IsRefusedNameUnit(uint16_t c) {
  switch (c) {
    case 0: case 0x22: case 0x2A: case 0x2F: case 0x3A: case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Reads a bare value with no attribute header, so its offsets are 24 lower than in
// ReadFileNameInfo: creation at 8 instead of 32. Random bytes must fail, so the times, sizes and
// characters are tested before out is changed.
bool ReadFileNameValue(const uint8_t* v, size_t available, FileNameInfo& out) {
  if (!v || available < kFileNameValueHead) return false;
  const uint8_t n = v[64], space = v[65];
  if (n == 0 || space > 3 || kFileNameValueHead + 2u * n > available) return false;
  const uint64_t created = Peek<uint64_t>(v, available, 8);
  if (created < kEarliestFileTime || created > kLatestFileTime) return false;
  const int64_t allocated = static_cast<int64_t>(Peek<uint64_t>(v, available, 40));
  const int64_t size = static_cast<int64_t>(Peek<uint64_t>(v, available, 48));
  // A size above the allocation is accepted only when the allocation is 0.
  if (allocated < 0 || size < 0 || allocated % 8 != 0 || (size > allocated && allocated != 0)) return false;
  for (size_t i = 0; i < n; ++i)
    if (IsRefusedNameUnit(Peek<uint16_t>(v, available, kFileNameValueHead + 2 * i))) return false;
  out.parent = static_cast<int64_t>(Peek<uint64_t>(v, available, 0) & kRecordNumberMask);
  out.creation = created;
  out.modification = Peek<uint64_t>(v, available, 16);
  out.access = Peek<uint64_t>(v, available, 32);
  out.dataSize = size;
  out.flags = Peek<uint32_t>(v, available, 56);
  out.nameLength = n;
  out.nameSpace = space;
  out.name = v + kFileNameValueHead;
  return true;
}

size_t StaleAreaStart(const uint8_t* record, size_t length) {
  // The walk stops at the end marker; the stale area begins where it stands.
  size_t end = 0;
  WalkAttributes(record, length, [&](size_t offset, uint32_t, uint32_t attrLength) {
    // The end marker is not visited, so after the walk end is the offset just past the last
    // attribute, where the marker stands.
    end = offset + attrLength;
    return attrLength != 0;
  }, WholeRecordWalkLimit(record, length));
  // No attribute was visited, so the area starts at the first-attribute offset.
  if (end == 0) end = Peek<uint16_t>(record, length, 20);
  // Attributes start at multiples of 8, so the offset is rounded up: 341 becomes 344.
  return (end + 7) & ~size_t{7};
}

size_t StaleAreaEnd(const uint8_t* record, size_t length) {
  const uint32_t allocated = Peek<uint32_t>(record, length, 28);
  return allocated < length ? allocated : length;
}

bool FindStaleFileName(const uint8_t* record, size_t length, FileNameInfo& out) {
  const size_t end = StaleAreaEnd(record, length);
  // Tries each 8-byte step as the start of an old attribute and takes the first that passes all
  // tests. Reads are bounded by end, not length, so bytes behind the record's allocation are not
  // used.
  for (size_t at = StaleAreaStart(record, length); at + 24 < end; at += 8) {
    // The end marker took the type and length; the value's offset and length stayed.
    if (Peek<uint16_t>(record, end, at + 20) != 24) continue;
    FileNameInfo info;
    if (!ReadFileNameValue(record + at + 24, end - at - 24, info)) continue;
    // The value length left in the old header must agree with the name found: 10 units need 66 +
    // 20 = 86. This rejects values that only look right by chance.
    if (Peek<uint32_t>(record, end, at + 16) != kFileNameValueHead + 2u * info.nameLength) continue;
    if (info.parent < kRootFolderRecord) continue;
    out = info;
    return true;
  }
  return false;
}

int64_t FileRecordSizeFromByte(int8_t n, uint32_t bytesPerSector, uint32_t sectorsPerCluster) {
  // A negative byte is a power of two: -10 gives 1024. A positive one counts clusters: 1 with 8
  // sectors of 512 gives 4096. Below -31 the result is 0, which stands for no usable size.
  if (n < 0) return n < -31 ? 0 : int64_t{1} << -n;
  if (n == 0) return 1024;
  return static_cast<int64_t>(n) * bytesPerSector * sectorsPerCluster;
}

// ---------------------------------------------------------------------------------------------
// View

CNTFSRecordView::CNTFSRecordView(uint8_t* record, size_t length, bool copy) {
  // A refused record leaves the view empty, and its methods then answer with an empty attribute,
  // false, 0 or -1.
  if (!record || !IsValidFileRecord(record, length)) return;
  if (copy) {
    copy_.reset(new uint8_t[length]);
    std::memcpy(copy_.get(), record, length);
    record = copy_.get();
  }
  record_ = record;
  length_ = length;
  // Without a copy this changes the caller's buffer for as long as the view lives; fixed_
  // remembers that the destructor has to undo it.
  if (CheckFixups(record, kInterpretedRecordBytes)) fixed_ = ApplyFixups(record, kInterpretedRecordBytes);
}

CNTFSRecordView::~CNTFSRecordView() {
  // The buffer must still exist at this point. A private copy just goes away and needs no undo.
  if (record_ && fixed_ && !copy_) UndoFixups(record_, kInterpretedRecordBytes);
}

NtfsAttribute CNTFSRecordView::FindAttribute(uint32_t type, int index) const {
  // The leading colons pick the free function; without them the member would hide it.
  return record_ ? ::FindAttribute(record_, length_, type, index) : NtfsAttribute{};
}
int CNTFSRecordView::CountAttributes(uint32_t type) const {
  return record_ ? ::CountAttributes(record_, length_, type) : 0;
}
bool CNTFSRecordView::IsExtensionRecord() const { return record_ && ::IsExtensionRecord(record_, length_); }
bool CNTFSRecordView::IsDirectory() const { return record_ && ::IsDirectoryRecord(record_, length_); }
bool CNTFSRecordView::IsInUse() const { return record_ && ::IsInUse(record_, length_); }
bool CNTFSRecordView::HasRecordNumber() const { return record_ && ::HasRecordNumber(record_, length_); }
int64_t CNTFSRecordView::GetRecordNumber() const { return record_ ? ::GetRecordNumber(record_, length_) : -1; }
uint64_t CNTFSRecordView::GetLogSequenceNumber() const {
  return record_ ? ::GetLogSequenceNumber(record_, length_) : 0;
}

// ---------------------------------------------------------------------------------------------
// System files

int GetSystemFileNumber(const CNTFSRecordView& view) {
  // An extension record is refused even when it holds a $FILE_NAME, since that name belongs to its
  // base record.
  if (!view.IsValid() || view.IsExtensionRecord()) return -1;
  const uint8_t* chars = nullptr;
  size_t length = 0;
  if (!NameOf(view.FindAttribute(ATTR_FILE_NAME, 0), chars, length)) return -1;
  for (const SystemFileName& s : SystemFileNames)
    if (SameName(chars, length, s.name)) return s.number;
  return -1;
}

namespace {
bool HasHiddenSystemFlags(const CNTFSRecordView& view) {
  StandardInformation si;
  // Bits 2 and 4 are hidden and system; both must be set.
  return ReadStandardInformation(view.FindAttribute(ATTR_STANDARD_INFORMATION, 0), si) && (si.flags & 6) == 6;
}
}  // namespace

bool IsSystemFileRecord(const CNTFSRecordView& view) {
  // The name alone proves little, since a user's file in some folder may carry it too; the flags
  // must agree.
  return GetSystemFileNumber(view) != -1 && HasHiddenSystemFlags(view);
}

bool IsSystemFile(uint8_t* record, size_t length) {
  if (length < kInterpretedRecordBytes) return false;
  CNTFSRecordView view(record, length, false);
  return IsSystemFileRecord(view);
}

bool IsNamedSystemFile(const CNTFSRecordView& view, std::u16string_view name) {
  if (!view.IsValid() || !HasHiddenSystemFlags(view)) return false;
  const NtfsAttribute fileName = view.FindAttribute(ATTR_FILE_NAME, 0);
  return fileName && CompareFileName(fileName, name);
}

bool IsNamedSystemFileRecord(uint8_t* record, size_t length, std::u16string_view name) {
  if (length < kInterpretedRecordBytes) return false;
  // Only the first 1024 bytes are viewed, so a longer buffer is neither searched nor changed
  // beyond them.
  CNTFSRecordView view(record, kInterpretedRecordBytes, false);
  return IsNamedSystemFile(view, name);
}

// ---------------------------------------------------------------------------------------------
// Open records

int GetNTFSFileRecordSize(IStorageDevice* device) {
  if (device) {
    const int size = device->GetSectorSize();
    // Sectors of 4096 bytes mean records of 4096 bytes; with 512, or without a device, a record
    // has 1024.
    if (size > 0 && size != 512) return size;
  }
  return 1024;
}

uint8_t* CNTFSExtensionRecord::GetRecord() {
  // The record is read once. A failed read is kept as zeros and not tried again.
  if (buffer_) return buffer_.get();
  if (sector_ < 0 || !device_) return nullptr;
  const int sectorSize = device_->GetSectorSize();
  if (sectorSize <= 0) return nullptr;
  const int size = GetNTFSFileRecordSize(device_);
  length_ = static_cast<size_t>(size);
  buffer_.reset(new uint8_t[length_]());
  // Counted in sectors: 1024 / 512 is 2, 4096 / 4096 is 1.
  if (!device_->ReadSectors(buffer_.get(), static_cast<uint64_t>(sector_), static_cast<uint64_t>(size / sectorSize)))
    std::memset(buffer_.get(), 0, length_);
  // A record that fails the check is returned all the same, without fixups, so the caller has to
  // validate what it gets, as OwnExtension does.
  if (IsValidFileRecord(buffer_.get(), length_)) torn_ = FixCopyZeroingTornStrides(buffer_.get(), length_);
  return buffer_.get();
}

CNTFSFileRecord::CNTFSFileRecord(const uint8_t* record, size_t length, int64_t sector, IStorageDevice* device,
                                 const ExtensionRecordList* extensions)
    : sector_(sector), device_(device) {
  if (!record || length < kInterpretedRecordBytes || !IsValidFileRecordHeader(record, length)) return;
  // The test runs on the copy, so the caller's buffer is never touched.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
  std::memcpy(copy.get(), record, length);
  if (!IsValidFileRecord(copy.get(), length)) return;
  // Must follow the check above, because the repair relies on the array bounds the header check
  // enforces.
  torn_ = FixCopyZeroingTornStrides(copy.get(), length);
  copy_ = std::move(copy);
  length_ = length;
  // Comes last because SetExtensions does nothing until copy_ is set. A null copy_ marks a refused
  // record for the other methods.
  SetExtensions(extensions);
}

void CNTFSFileRecord::SetExtensions(const ExtensionRecordList* extensions) {
  // Frees the buffers of the old extension records, so attributes found in them before must not be
  // used afterwards. The new ones are read only when a search reaches them.
  extensions_.clear();
  if (!copy_ || !extensions || !device_) return;
  extensions_.reserve(extensions->size());
  for (const ExtensionRecordRef& r : *extensions) extensions_.emplace_back(device_, r.sector, r.recordNumber);
}

bool CNTFSFileRecord::IsTorn() const {
  if (torn_) return true;
  // Looks only at what has been read so far: a tear in an extension record shows after a search
  // has loaded it.
  for (const CNTFSExtensionRecord& ext : extensions_)
    if (ext.IsTorn()) return true;
  return false;
}

bool CNTFSFileRecord::IsInUse() const { return copy_ && ::IsInUse(copy_.get(), length_); }

// Numbers the attributes of a type through the base record and then its extensions in list order.
// With one $DATA in the base and two in the first extension, index 2 is that extension's second:
// seen is 1, n is 2, and index - seen is 1. The sector tells which record held it.
NtfsAttribute CNTFSFileRecord::FindAttributeInFile(uint32_t type, int index, int64_t* sector) {
  if (!copy_ || index < 0) return {};
  NtfsAttribute a = FindAttribute(copy_.get(), length_, type, index, WholeRecordWalkLimit(copy_.get(), length_));
  if (a) {
    if (sector) *sector = sector_;
    return a;
  }
  int seen = CountAttributes(copy_.get(), length_, type, WholeRecordWalkLimit(copy_.get(), length_));
  for (CNTFSExtensionRecord& ext : extensions_) {
    uint8_t* r = OwnExtension(ext);
    // A record that is not this file's is passed over without being counted, so it does not shift
    // the index of later attributes.
    if (!r) continue;
    const size_t limit = WholeRecordWalkLimit(r, ext.GetLength());
    // Counted with the same limit as the search, otherwise an index could point at an attribute
    // the search does not reach.
    const int n = CountAttributes(r, ext.GetLength(), type, limit);
    if (index < seen + n) {
      a = FindAttribute(r, ext.GetLength(), type, index - seen, limit);
      if (a && sector) *sector = ext.GetSector();
      return a;
    }
    seen += n;
  }
  return {};
}

// Gives the extension's bytes only when the record still belongs to this file, since a freed
// record may have been taken by another one. The base reference must name this record number and a
// matching sequence, and both records must be in use or both free.
uint8_t* CNTFSFileRecord::OwnExtension(CNTFSExtensionRecord& ext) {
  uint8_t* r = ext.GetRecord();
  if (!r || !copy_ || !IsValidFileRecord(r, ext.GetLength())) return nullptr;
  const uint64_t reference = Peek<uint64_t>(r, ext.GetLength(), 32);
  const int64_t number = GetRecordNumber(copy_.get(), length_);
  // A base record that does not carry its number gives -1, and this test is then left out.
  if (number >= 0 && static_cast<int64_t>(reference & kRecordNumberMask) != number) return nullptr;
  const uint16_t named = static_cast<uint16_t>(reference >> 48);
  const uint16_t sequence = GetSequenceNumber(copy_.get(), length_);
  const bool baseInUse = ::IsInUse(copy_.get(), length_);
  if (::IsInUse(r, ext.GetLength()) != baseInUse) return nullptr;
  // A reference of sequence 0 does not say which use of the base record it means.
  if (named == sequence || named == 0) return r;
  // Sequence numbers skip 0 when they wrap.
  const uint16_t before = sequence == 1 ? 0xFFFF : static_cast<uint16_t>(sequence - 1);
  // Deletion steps the base record's sequence while a freed extension keeps the old reference: a
  // deleted base at 6 accepts an extension that names 5. For a base in use, 5 would mean an
  // earlier file.
  return !baseInUse && named == before ? r : nullptr;
}

bool CNTFSFileRecord::FindStaleFileNameInFile(FileNameInfo& out) {
  if (!copy_) return false;
  // The extension records are searched first and the base record last; the first name found is
  // taken, and out.name points into that record's buffer.
  for (CNTFSExtensionRecord& ext : extensions_)
    if (uint8_t* r = OwnExtension(ext); r && FindStaleFileName(r, ext.GetLength(), out)) return true;
  return FindStaleFileName(copy_.get(), length_, out);
}
