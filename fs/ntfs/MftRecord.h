#pragma once
// FILE records of the master file table: the header test, the update-sequence fixups, the
// attribute walks and checks, the attribute field readers and the system-file tests, and the
// open file record (CNTFSFileRecord) that reads a base record together with its extensions.
//
// Every function takes the record buffer and its length in bytes and never reads outside it.
// Only the first 1024 bytes of a record are interpreted: fixups are applied to the first two
// 512-byte strides and attribute walks stop before byte 1016, whatever the record size; longer
// records are accepted and read that far. Private copies that hand out content (resident values,
// mapping pairs past byte 1024 of a 4096-byte record) are fixed in every stride instead
// (ApplyFixupsToCopy).
//
// FILE record header (little-endian):
//   0   4  "FILE"
//   4   2  update-sequence offset            42..256; 48 or more for a trusted record number
//   6   2  update-sequence count             entries incl. the sequence number, at most 16
//   8   8  $LogFile sequence number
//   20  2  offset of the first attribute
//   22  2  flags                             1 in use, 2 directory
//   24  4  bytes in use                      bounds the attribute check
//   28  4  bytes allocated                   at most 4096, a multiple of 1024
//   32  8  base-record reference             non-zero: an extension record
//   42  2  (reserved)                        0 for a trusted record number
//   44  4  this record's number
//
// Attribute header (offsets from the attribute):
//   0   4  type (0xFFFFFFFF ends the list)   8   1  non-resident flag
//   4   4  length                            9   1  name length in characters
//   12  2  flags: 0x0001 compressed, 0x4000 encrypted
//   resident:      16 4 value length, 20 2 value offset                       (24-byte header)
//   non-resident:  16 8 first VCN, 24 8 last VCN, 32 2 mapping-pairs offset,
//                  40 8 allocated size, 48 8 data size, 56 8 initialized size  (64-byte header)
//
// $STANDARD_INFORMATION value (read at attribute offset 24, whatever the value offset says):
//   attribute 24 creation, 32 modification, 48 access time, 56 4 flags (1, 2, 4, 0x20)
// $FILE_NAME value (likewise at attribute offset 24):
//   24 6 parent record number (the sequence number above it is dropped), 32 creation,
//   40 modification, 56 access time, 72 8 data size, 80 4 flags (0x10000000 directory),
//   88 1 name length in characters, 89 1 name space (above 4 reads as 4), 90 UTF-16 name

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class IStorageDevice;

// Attribute types the program reads.
inline constexpr uint32_t ATTR_STANDARD_INFORMATION = 0x10;
inline constexpr uint32_t ATTR_ATTRIBUTE_LIST = 0x20;
inline constexpr uint32_t ATTR_FILE_NAME = 0x30;
inline constexpr uint32_t ATTR_VOLUME_NAME = 0x60;
inline constexpr uint32_t ATTR_DATA = 0x80;
inline constexpr uint32_t ATTR_INDEX_ROOT = 0x90;
inline constexpr uint32_t ATTR_INDEX_ALLOCATION = 0xA0;
inline constexpr uint32_t ATTR_LOGGED_UTILITY_STREAM = 0x100;
inline constexpr uint32_t ATTR_END = 0xFFFFFFFF;

inline constexpr uint16_t ATTR_FLAG_COMPRESSED = 0x0001;
inline constexpr uint16_t ATTR_FLAG_ENCRYPTED = 0x4000;
inline constexpr uint32_t FILE_NAME_FLAG_DIRECTORY = 0x10000000;

// The part of a record that is interpreted, and where walks stop.
inline constexpr size_t kInterpretedRecordBytes = 1024;
inline constexpr size_t kAttributeWalkLimit = 1016;
// Record sizes a reader accepts from a boot sector before it allocates.
inline constexpr int kMinFileRecordSize = 1024;
inline constexpr int kMaxFileRecordSize = 4096;
// Record numbers are 48 bits; the root folder is 5 and smaller parents count as missing.
inline constexpr uint64_t kRecordNumberMask = 0xFFFFFFFFFFFFull;
inline constexpr int64_t kRootFolderRecord = 5;

// Sector size the cluster-size derivations of the complete search assume; 512 at start, set to
// the scanned device's sector size when a complete search begins.
extern std::atomic<int> NtfsSearchSectorSize;

// ---- Header and fixups ----
bool IsValidFileRecordHeader(const uint8_t* record, size_t length);
bool CheckFixups(const uint8_t* record, size_t length);
// First two strides only; false (nothing changed) when the length is below 1024 or a stride end
// does not carry the sequence number.
bool ApplyFixups(uint8_t* record, size_t length);
// Puts the first two strides back into their on-disk form.
bool UndoFixups(uint8_t* record, size_t length);
// For a private copy whose content is handed out: the first two strides as ApplyFixups, then
// every further stride the record holds (below the update-sequence count, the allocated size and
// the length) whose end carries the sequence number. A stride end that does not match stays as
// read. False when the first two strides did not match (then nothing is changed).
bool ApplyFixupsToCopy(uint8_t* record, size_t length);
// For a private copy of a record that passed IsValidFileRecord: every stride whose end carries
// the sequence number is fixed; a torn one (its end does not: the sector came from another
// write) holds nothing trusted and is zeroed, so that no attribute reads another record's bytes.
// A torn first stride (the header's own) leaves the record as ApplyFixupsToCopy does. True when
// a stride was torn.
bool FixCopyZeroingTornStrides(uint8_t* record, size_t length);

// Header test, attribute check with the fixups applied for the duration (a record whose fixups
// do not match is examined as it is). The buffer is left exactly as it was found.
bool IsValidFileRecord(uint8_t* record, size_t length);
bool AreAttributesValid(const uint8_t* record, size_t length);

// ---- Attributes ----

// One attribute inside a record buffer. `size` is what may be read from `data`: the attribute's
// own length, cut at the end of the buffer. Absent when data is null.
struct NtfsAttribute {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;  // from the start of its record
  explicit operator bool() const { return data != nullptr; }
};

// `remaining` is signed: an attribute that starts beyond the limit has a negative remainder.
bool IsValidAttribute(const uint8_t* attribute, int64_t remaining);
bool IsValidFileNameAttribute(const uint8_t* attribute, int64_t remaining);

// The attribute of the type with the 0-based index among those of its type, or absent. Walks
// start at the first-attribute offset and stop at walkLimit (1016 unless the caller reads a
// whole record, see WholeRecordWalkLimit).
NtfsAttribute FindAttribute(const uint8_t* record, size_t length, uint32_t type, int index,
                            size_t walkLimit = kAttributeWalkLimit);
// How many attributes of the type the same walk meets.
int CountAttributes(const uint8_t* record, size_t length, uint32_t type, size_t walkLimit = kAttributeWalkLimit);
// The walk limit for a private copy fixed in every stride: the whole allocated record (a
// 4096-byte record can hold $DATA past byte 1016, behind long names), never below 1016.
size_t WholeRecordWalkLimit(const uint8_t* record, size_t length);

// Header readers; out-of-range fields read as "no".
bool IsInUse(const uint8_t* record, size_t length);
bool IsDirectoryRecord(const uint8_t* record, size_t length);
bool IsExtensionRecord(const uint8_t* record, size_t length);
bool HasAttributeList(const uint8_t* record, size_t length);
bool HasRecordNumber(const uint8_t* record, size_t length);
int64_t GetRecordNumber(const uint8_t* record, size_t length);  // -1 when not trusted
uint64_t GetLogSequenceNumber(const uint8_t* record, size_t length);
uint16_t GetSequenceNumber(const uint8_t* record, size_t length);
uint32_t GetBytesAllocated(const uint8_t* record, size_t length);
bool IsFolderWithIndexAllocation(const uint8_t* record, size_t length);

// Attribute header fields. Each reads only what the attribute holds: 16 bytes for the common
// part, 24 for the resident and 64 for the non-resident header; a field it does not hold reads
// as 0 (and HasResidentHeader / HasNonResidentHeader say so).
uint32_t AttrType(const NtfsAttribute& a);
uint32_t AttrLength(const NtfsAttribute& a);
bool AttrIsNonResident(const NtfsAttribute& a);
uint8_t AttrNameLength(const NtfsAttribute& a);
uint16_t AttrFlags(const NtfsAttribute& a);
bool HasResidentHeader(const NtfsAttribute& a);
bool HasNonResidentHeader(const NtfsAttribute& a);
uint32_t AttrValueLength(const NtfsAttribute& a);
uint16_t AttrValueOffset(const NtfsAttribute& a);
// The resident value when the attribute holds all of it; absent otherwise.
NtfsAttribute AttrResidentValue(const NtfsAttribute& a);
int64_t AttrFirstVcn(const NtfsAttribute& a);
int64_t AttrLastVcn(const NtfsAttribute& a);
uint16_t AttrMappingPairsOffset(const NtfsAttribute& a);
int64_t AttrAllocatedSize(const NtfsAttribute& a);
int64_t AttrDataSize(const NtfsAttribute& a);
int64_t AttrInitializedSize(const NtfsAttribute& a);
// The mapping-pairs bytes: from their offset to the attribute's end; empty when the offset lies
// outside what the attribute holds.
NtfsAttribute AttrMappingPairs(const NtfsAttribute& a);

// $STANDARD_INFORMATION: false when the attribute does not hold the field.
struct StandardInformation {
  uint64_t creation = 0, modification = 0, access = 0;
  uint32_t flags = 0;
};
bool ReadStandardInformation(const NtfsAttribute& a, StandardInformation& out);

// $FILE_NAME: false unless the attribute holds the whole value, name included (90 + 2n bytes).
struct FileNameInfo {
  int64_t parent = 0;  // 48 bits
  uint64_t creation = 0, modification = 0, access = 0;
  int64_t dataSize = 0;
  uint32_t flags = 0;
  uint8_t nameLength = 0;  // characters
  uint8_t nameSpace = 0;   // above 4 reads as 4
  const uint8_t* name = nullptr;  // UTF-16LE, nameLength characters
};
bool ReadFileNameInfo(const NtfsAttribute& a, FileNameInfo& out);
// True when the name has the text's length and the same characters, compared exactly.
bool CompareFileName(const NtfsAttribute& a, std::u16string_view name);

// ---- Stale names past the end of a record's attributes ----
// Removing an attribute moves the ones after it down and leaves the old tail of the record past
// the new end marker: a $FILE_NAME removed by an unlink, or the keys of index entries removed
// from a resident $INDEX_ROOT, may still stand there. value points at a $FILE_NAME value (the
// attribute's offset 24, or an index key); it is taken when its name is whole and legal (1 to
// 255 characters, none 0 or one Windows refuses), its name space known and its sizes sound.
// out.parent is filled from the value's first bytes, which an index entry's move may have
// overwritten.
bool ReadFileNameValue(const uint8_t* value, size_t available, FileNameInfo& out);
// The first $FILE_NAME attribute past the end marker whose value header fields survived (value
// offset 24, value length that of its name) and whose value names a parent folder.
bool FindStaleFileName(const uint8_t* record, size_t length, FileNameInfo& out);
// Calls f(FileNameInfo) for each $FILE_NAME value past the end marker at an 8-byte boundary, as
// index keys stand; f returns false to stop.
template <typename F>
void ForEachStaleFileNameValue(const uint8_t* record, size_t length, F&& f);
size_t StaleAreaStart(const uint8_t* record, size_t length);
size_t StaleAreaEnd(const uint8_t* record, size_t length);

// UTF-16LE text from disk to UTF-8: unpaired surrogates and U+0000 become "_".
std::string NtfsNameToUtf8(const uint8_t* utf16le, size_t characters);

// Record size in bytes from byte 64 of a boot sector (n): 2^-n for n < 0 (0 below -31),
// 1024 for 0, n clusters for n > 0.
int64_t FileRecordSizeFromByte(int8_t n, uint32_t bytesPerSector, uint32_t sectorsPerCluster);

template <typename F>
void ForEachStaleFileNameValue(const uint8_t* record, size_t length, F&& f) {
  const size_t end = StaleAreaEnd(record, length);
  for (size_t at = StaleAreaStart(record, length); at < end; at += 8) {
    FileNameInfo info;
    if (ReadFileNameValue(record + at, end - at, info) && !f(info)) return;
  }
}

// ---- Record view ----

// A scoped view of one record: while it lives, the first 1024 bytes carry their fixups when
// they matched; its end undoes them and frees a private copy. Invalid for a null record or one
// that fails IsValidFileRecord, and then answers absent / false to everything. A view changes
// its buffer in place: a buffer must not be shared by two views or threads at once.
class CNTFSRecordView {
 public:
  CNTFSRecordView(uint8_t* record, size_t length, bool copy);
  ~CNTFSRecordView();
  CNTFSRecordView(const CNTFSRecordView&) = delete;
  CNTFSRecordView& operator=(const CNTFSRecordView&) = delete;

  bool IsValid() const { return record_ != nullptr; }
  const uint8_t* Record() const { return record_; }
  size_t Length() const { return length_; }
  NtfsAttribute FindAttribute(uint32_t type, int index) const;
  int CountAttributes(uint32_t type) const;
  bool IsExtensionRecord() const;
  bool IsDirectory() const;
  bool IsInUse() const;
  bool HasRecordNumber() const;
  int64_t GetRecordNumber() const;
  uint64_t GetLogSequenceNumber() const;

 private:
  uint8_t* record_ = nullptr;
  size_t length_ = 0;
  std::unique_ptr<uint8_t[]> copy_;
  bool fixed_ = false;
};

// ---- System files ----
struct SystemFileName {
  int number;
  const char16_t* name;
};
inline constexpr SystemFileName SystemFileNames[15] = {
    {0, u"$MFT"},      {1, u"$MFTMirr"}, {2, u"$LogFile"}, {3, u"$Volume"}, {4, u"$AttrDef"},
    {5, u"."},         {6, u"$Bitmap"},  {7, u"$Boot"},    {8, u"$BadClus"}, {9, u"$Secure"},
    {10, u"$UpCase"},  {11, u"$Extend"}, {32, u"$Quota"},  {33, u"$ObjId"},  {34, u"$Reparse"},
};

int GetSystemFileNumber(const CNTFSRecordView& view);
bool IsSystemFileRecord(const CNTFSRecordView& view);
bool IsSystemFile(uint8_t* record, size_t length);
bool IsNamedSystemFile(const CNTFSRecordView& view, std::u16string_view name);
// On a view of the first 1024 bytes, made in place.
bool IsNamedSystemFileRecord(uint8_t* record, size_t length, std::u16string_view name);

inline bool IsMftRecord(const CNTFSRecordView& v) { return IsNamedSystemFile(v, u"$MFT"); }
inline bool IsMftMirrRecord(const CNTFSRecordView& v) { return IsNamedSystemFile(v, u"$MFTMirr"); }
inline bool IsLogFileRecord(const CNTFSRecordView& v) { return IsNamedSystemFile(v, u"$LogFile"); }
inline bool IsVolumeRecord(const CNTFSRecordView& v) { return IsNamedSystemFile(v, u"$Volume"); }
inline bool IsAttrDefRecord(const CNTFSRecordView& v) { return IsNamedSystemFile(v, u"$AttrDef"); }
inline bool IsUpCaseRecord(const CNTFSRecordView& v) { return IsNamedSystemFile(v, u"$UpCase"); }
inline bool IsBitmapRecord(const CNTFSRecordView& v) { return IsNamedSystemFile(v, u"$Bitmap"); }
inline bool IsMftRecord(uint8_t* r, size_t n) { return IsNamedSystemFileRecord(r, n, u"$MFT"); }
inline bool IsMftMirrRecord(uint8_t* r, size_t n) { return IsNamedSystemFileRecord(r, n, u"$MFTMirr"); }
inline bool IsLogFileRecord(uint8_t* r, size_t n) { return IsNamedSystemFileRecord(r, n, u"$LogFile"); }
inline bool IsVolumeRecord(uint8_t* r, size_t n) { return IsNamedSystemFileRecord(r, n, u"$Volume"); }
inline bool IsAttrDefRecord(uint8_t* r, size_t n) { return IsNamedSystemFileRecord(r, n, u"$AttrDef"); }
inline bool IsUpCaseRecord(uint8_t* r, size_t n) { return IsNamedSystemFileRecord(r, n, u"$UpCase"); }
inline bool IsBitmapRecord(uint8_t* r, size_t n) { return IsNamedSystemFileRecord(r, n, u"$Bitmap"); }

// ---- Open records ----

// One extension record of a file: its sector (-1 while not located) and its record number.
struct ExtensionRecordRef {
  int64_t sector = -1;
  int64_t recordNumber = 0;
  bool operator==(const ExtensionRecordRef&) const = default;
};
using ExtensionRecordList = std::vector<ExtensionRecordRef>;

// Record size where no boot sector is at hand: the device's sector size when it is not 512,
// else 1024.
int GetNTFSFileRecordSize(IStorageDevice* device);

// One extension record of an open file, read on first use.
class CNTFSExtensionRecord {
 public:
  CNTFSExtensionRecord(IStorageDevice* device, int64_t sector, int64_t recordNumber)
      : device_(device), sector_(sector), recordNumber_(recordNumber) {}
  // The record (fixed in every stride when it is valid), or null when it cannot be located.
  uint8_t* GetRecord();
  size_t GetLength() const { return length_; }
  // A stride of the record was torn (FixCopyZeroingTornStrides), once read.
  bool IsTorn() const { return torn_; }
  int64_t GetSector() const { return sector_; }
  int64_t GetRecordNumber() const { return recordNumber_; }

 private:
  IStorageDevice* device_;
  int64_t sector_;
  int64_t recordNumber_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t length_ = 0;
  bool torn_ = false;
};

// One open base record with its extension records.
class CNTFSFileRecord {
 public:
  // Keeps a private copy of a valid record, fixed in every stride; an invalid one gives a
  // record whose HasRecord is false. Extension records come from the list when a device is given.
  CNTFSFileRecord(const uint8_t* record, size_t length, int64_t sector, IStorageDevice* device,
                  const ExtensionRecordList* extensions);
  CNTFSFileRecord(const CNTFSFileRecord&) = delete;
  CNTFSFileRecord& operator=(const CNTFSFileRecord&) = delete;

  bool HasRecord() const { return copy_ != nullptr; }
  // The extension records, where they were not known when the record was opened (the quick
  // walk opens it first, to read the clusters it names from the same copy).
  void SetExtensions(const ExtensionRecordList* extensions);
  // A stride of the base record, or of an extension record of this file read so far, was torn:
  // the attributes it held are gone, and the file can never come back whole.
  bool IsTorn() const;
  bool IsInUse() const;
  const uint8_t* Record() const { return copy_.get(); }
  size_t Length() const { return length_; }
  int64_t Sector() const { return sector_; }
  IStorageDevice* Device() const { return device_; }
  // The index counts attributes of the type across the base record first, then the extension
  // records in list order. The copies are fixed in every stride, so their whole records are
  // walked (a 4096-byte record can hold $DATA past byte 1016). The attribute's offset is its NtfsAttribute::offset inside its
  // record; sector receives that record's sector.
  NtfsAttribute FindAttributeInFile(uint32_t type, int index, int64_t* sector = nullptr);
  // Visits the attributes of the type in the order FindAttributeInFile numbers them, in one
  // pass over the records; f(attribute, sector of its record) returns false to stop.
  template <typename F>
  void ForEachAttributeInFile(uint32_t type, F&& f);
  size_t ExtensionRecordCount() const { return extensions_.size(); }
  // A $FILE_NAME the unlink removed but left past the end of one of the file's records, its
  // extension records first (where a full base record put the name); false when none is left.
  // out.name points into the record, valid while it lives.
  bool FindStaleFileNameInFile(FileNameInfo& out);

 private:
  // The extension record when it is a valid record of this file: it names this base record
  // (number and sequence, unless that is 0) and is in use exactly when the base record is. A
  // deleted base record had its sequence number stepped when it was freed, so its extensions
  // name the one before.
  // Null otherwise: a record given to another file since holds none of this file's attributes.
  uint8_t* OwnExtension(CNTFSExtensionRecord& ext);

  std::unique_ptr<uint8_t[]> copy_;
  size_t length_ = 0;
  bool torn_ = false;
  int64_t sector_;
  IStorageDevice* device_;
  std::vector<CNTFSExtensionRecord> extensions_;
};

template <typename F>
void CNTFSFileRecord::ForEachAttributeInFile(uint32_t type, F&& f) {
  if (!copy_) return;
  const size_t baseLimit = WholeRecordWalkLimit(copy_.get(), length_);
  const int base = CountAttributes(copy_.get(), length_, type, baseLimit);
  for (int i = 0; i < base; ++i)
    if (!f(FindAttribute(copy_.get(), length_, type, i, baseLimit), sector_)) return;
  for (CNTFSExtensionRecord& ext : extensions_) {
    uint8_t* r = OwnExtension(ext);
    if (!r) continue;
    const size_t limit = WholeRecordWalkLimit(r, ext.GetLength());
    const int n = CountAttributes(r, ext.GetLength(), type, limit);
    for (int i = 0; i < n; ++i)
      if (!f(FindAttribute(r, ext.GetLength(), type, i, limit), ext.GetSector())) return;
  }
}
