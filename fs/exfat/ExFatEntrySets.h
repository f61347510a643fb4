#pragma once
// exFAT directory entries: the tests that decide whether 32 bytes are a plausible entry of each
// kind, the entry-set checksum, the parser that gathers file entry sets while a directory is
// read, and the walk that finds a volume label.
//
// Entry types: 0x85/0x05 file, 0xC0/0x40 stream extension, 0xC1/0x41 file name (in use /
// deleted: bit 7), 0x83/0x03 volume label, 0x81 allocation bitmap, 0x82 up-case table, 0x00 the
// end of the directory. Other types (0xA0 volume GUID, 0xA1 padding, 0xE0.. vendor entries) are
// passed over.
//
// A set is taken when it holds together as a whole (see IsValidEntrySet): its checksum, its
// entry types and counts, and the ranges of its stream. Reserved bytes are not part of that test:
// Windows writes some (file entry bytes 6-7, stream byte 2 and bytes 6-7) in sets whose checksums
// hold. A set that does not hold together is passed over, and the entries after it are read on.
//
// Every test takes a whole 32-byte entry. The single-entry tests judge an entry whose set cannot
// be seen whole (a piece of a set cut by a cluster's end): their reserved-byte tests leave out
// the bytes Windows writes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kExFatEntryBytes = 32;
// A label entry's characters: eleven by the format, fifteen where a formatter used the
// reserved bytes after them too.
inline constexpr size_t kExFatMaxLabelUnits = 15;

// Timestamp (u32): bits 0-4 two-second count, 5-10 minute, 11-15 hour, 16-20 day, 21-24 month,
// 25-31 years since 1980. The year is not tested.
bool IsValidExFatTimestamp(uint32_t stamp);
bool IsValidFileEntry(const uint8_t* entry);
bool IsValidStreamEntry(const uint8_t* entry, int sectorShift, int clusterShift, uint64_t sectorBound);
bool IsValidNameEntry(const uint8_t* entry);
bool IsValidLabelEntry(const uint8_t* entry);
bool IsValidBitmapEntry(const uint8_t* entry, int sectorShift, int clusterShift, uint64_t sectorBound);
bool IsValidUpcaseEntry(const uint8_t* entry, int sectorShift, int clusterShift, uint64_t sectorBound);
// The exFAT set checksum over `bytes` bytes from the file entry (bytes 2 and 3 skipped). A
// deleted set also passes against the sum it had while in use.
bool CheckEntrySetChecksum(const uint8_t* set, size_t bytes, uint16_t stored);
// A whole set of `entries` entries from its file entry: SecondaryCount 2..18 and one less than
// entries, a stream entry then name entries, every type with the file entry's in-use bit, the
// stream's first cluster and lengths in range (as IsValidStreamEntry) and the checksum holding.
bool IsValidEntrySet(const uint8_t* set, size_t entries, int sectorShift, int clusterShift, uint64_t sectorBound);
// A deleted set that fails only its checksum: its types and counts hold, its stream names a
// cluster, and its name entries hold its name whole (its length, and its hash where the name is
// ASCII). Such a set is still the file's record, spoiled in a byte the checksum covers: it is
// offered, marked. kSetChecksumOnly: its stream's fields are in range; kSetStreamOutOfRange:
// its lengths pass the volume or its valid length passes its size; 0: no such set.
inline constexpr uint8_t kSetChecksumOnly = 1;
inline constexpr uint8_t kSetStreamOutOfRange = 2;
uint8_t CheckDeletedSetWithoutChecksum(const uint8_t* set, size_t entries, int sectorShift, int clusterShift,
                                       uint64_t sectorBound);
struct ExFatFoundEntry;
// A spoiled stream's lengths cut to what the volume holds, its valid length to its size.
void ExFatClampOutOfRangeStream(ExFatFoundEntry& f, int sectorShift, uint64_t sectorBound);

// The name of a gathered set in 16 bytes: up to 14 bytes inline, a longer one in one allocation
// of its own. A deep scan holds millions of sets until its end, so the record stays small.
class ExFatSetName {
 public:
  ExFatSetName() { std::memset(raw_, 0, sizeof raw_); }
  ExFatSetName(std::string_view text) : ExFatSetName() { Assign(text); }
  ExFatSetName(const char* text) : ExFatSetName(std::string_view(text)) {}
  ExFatSetName(const ExFatSetName& other) : ExFatSetName() { Assign(other.view()); }
  ExFatSetName(ExFatSetName&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    std::memset(other.raw_, 0, sizeof other.raw_);
  }
  ExFatSetName& operator=(const ExFatSetName& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }
  ExFatSetName& operator=(ExFatSetName&& other) noexcept {
    if (this != &other) {
      Free();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      std::memset(other.raw_, 0, sizeof other.raw_);
    }
    return *this;
  }
  ExFatSetName& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  ExFatSetName& operator=(const char* text) { return *this = std::string_view(text); }
  ~ExFatSetName() { Free(); }

  const char* c_str() const { return OnHeap() ? Heap() : reinterpret_cast<const char*>(raw_); }
  size_t size() const { return OnHeap() ? HeapSize() : std::strlen(reinterpret_cast<const char*>(raw_)); }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {c_str(), size()}; }
  std::string str() const { return std::string(view()); }
  friend bool operator==(const ExFatSetName& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const ExFatSetName& name);

 private:
  static constexpr size_t kInline = 14;  // bytes 0..14 hold the text and its 0; byte 15 the mode
  bool OnHeap() const { return raw_[15] != 0; }
  char* Heap() const {
    char* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  size_t HeapSize() const {
    uint32_t n;
    std::memcpy(&n, raw_ + 8, sizeof n);
    return n;
  }
  void Free() {
    if (OnHeap()) delete[] Heap();
    std::memset(raw_, 0, sizeof raw_);
  }
  void Assign(std::string_view text) {
    // The text may live in this very name: copy it out before freeing.
    if (text.size() <= kInline) {
      unsigned char copy[kInline + 1] = {};
      std::memcpy(copy, text.data(), text.size());
      Free();
      std::memcpy(raw_, copy, text.size() + 1);
      return;
    }
    const uint32_t n = static_cast<uint32_t>(text.size());
    char* p = new char[n + 1];
    std::memcpy(p, text.data(), n);
    p[n] = 0;
    Free();
    std::memcpy(raw_, &p, sizeof p);
    std::memcpy(raw_ + 8, &n, sizeof n);
    raw_[15] = 1;
  }

  unsigned char raw_[16];
};

// One gathered file entry set.
struct ExFatFoundEntry {
  uint64_t DataLength = 0;
  uint64_t ValidDataLength = UINT64_MAX;  // past it the file reads as zeros (not told: all of it)
  uint32_t FirstCluster = 0;
  uint8_t NoFatChain = 0;
  uint8_t InUse = 0;
  // Read from a set that fails its checksum (kSetChecksumOnly or kSetStreamOutOfRange; 0: whole).
  uint8_t ChecksumFailed = 0;
  uint16_t FileAttributes = 0;
  uint32_t CreateTimestamp = 0;
  uint32_t LastModifiedTimestamp = 0;
  uint32_t LastAccessedTimestamp = 0;
  uint8_t Create10ms = 0;
  uint8_t LastModified10ms = 0;
  // Bit 7 set: the low 7 bits are a signed offset from UTC in 15-minute steps.
  uint8_t CreateUtcOffset = 0;
  uint8_t LastModifiedUtcOffset = 0;
  uint8_t LastAccessedUtcOffset = 0;
  uint8_t NameLength = 0;
  uint64_t location = 0;  // the first sector of the directory cluster (quick search)
  ExFatSetName name;      // UTF-8, whole

  bool IsDirectory() const { return (FileAttributes & 0x10) != 0; }
};

// A gathered set as a deep scan holds it until its end, millions at a time: 40 bytes, no
// pointers. The name lives in its holder's name block (NameOffset, NameBytes, then a 0), and
// the sector of the set's file entry is an offset from the holder's first sector; 0xFFFF says
// the holder keeps that sector aside (a set joined from a piece stored elsewhere). The rare
// ValidDataLength below DataLength follows the name's 0 there (8 bytes, ValidBelowLength set).
struct ExFatHeldSet {
  static constexpr uint16_t kLocationAside = 0xFFFF;

  uint64_t DataLength = 0;
  uint32_t FirstCluster = 0;
  uint32_t CreateTimestamp = 0;
  uint32_t LastModifiedTimestamp = 0;
  uint32_t LastAccessedTimestamp = 0;
  uint32_t NameOffset = 0;
  uint16_t NameBytes = 0;
  uint16_t FileAttributes = 0;
  uint16_t LocationOffset = kLocationAside;
  uint8_t Create10ms = 0;
  uint8_t LastModified10ms = 0;
  uint8_t CreateUtcOffset = 0;
  uint8_t LastModifiedUtcOffset = 0;
  uint8_t LastAccessedUtcOffset = 0;
  uint8_t NoFatChain : 1 = 0;
  uint8_t InUse : 1 = 0;
  uint8_t ValidBelowLength : 1 = 0;
  uint8_t ChecksumFailed : 2 = 0;

  // Every field but the name, the location and the valid length.
  static ExFatHeldSet From(const ExFatFoundEntry& e);
  bool IsDirectory() const { return (FileAttributes & 0x10) != 0; }
};
static_assert(sizeof(ExFatHeldSet) == 40, "a held set is 40 bytes");

class CExFatFileProperties;

// New properties of a set's file: first cluster, attributes, times, name, size, valid length and
// deleted status; null when they cannot be made. No data runs: those need the set's partition.
CExFatFileProperties* NewExFatSetProperties(const ExFatHeldSet& set, const char* name, uint64_t validLength);

// Takes the fields of a 32-byte file entry (0x85/0x05) that a set's first entry carries.
void TakeFileEntryFields(ExFatFoundEntry& f, const uint8_t* fileEntry, uint64_t location);

// Gathers sets across the buffers of one directory: a set that straddles two clusters is joined.
class CExFatEntrySetParser {
 public:
  CExFatEntrySetParser() { units_.reserve(kMaxNameUnits); }
  void SetBounds(int sectorShift, int clusterShift, uint64_t sectorCount) {
    sectorShift_ = sectorShift;
    clusterShift_ = clusterShift;
    sectorBound_ = sectorCount;
  }
  // One past the heap's last cluster, when the volume tells it: a set naming a first cluster at
  // or past it is no file of this volume.
  void SetClusterEnd(uint64_t clusterEnd) { clusterEnd_ = clusterEnd; }
  // True when every entry of the buffer was read; false at the end of the directory (an entry
  // of type 0). A set that does not hold together is passed over; completed sets go to Found().
  bool ParseEntries(const uint8_t* buffer, size_t bytes, uint64_t location);
  // Forgets a set in progress (a new directory begins); keeps the found list and the bounds.
  void Reset();
  std::vector<ExFatFoundEntry>& Found() { return found_; }
  // The first valid allocation-bitmap entry read (the root's): its first cluster and length in
  // bytes; cluster 0 when none was read.
  uint32_t BitmapCluster() const { return bitmapCluster_; }
  uint64_t BitmapBytes() const { return bitmapBytes_; }
  // The same of the first valid up-case table entry.
  uint32_t UpcaseCluster() const { return upcaseCluster_; }
  uint64_t UpcaseBytes() const { return upcaseBytes_; }

 private:
  static constexpr size_t kMaxNameUnits = 17 * 15;
  static constexpr size_t kMaxSetEntries = 19;
  uint32_t bitmapCluster_ = 0;
  uint64_t bitmapBytes_ = 0;
  uint32_t upcaseCluster_ = 0;
  uint64_t upcaseBytes_ = 0;
  // Appends an entry to the set being gathered; takes the set when it is whole and holds.
  void Append(const uint8_t* entry);
  void Complete();

  std::vector<ExFatFoundEntry> found_;
  ExFatFoundEntry current_;
  std::u16string units_;
  uint8_t set_[kMaxSetEntries * kExFatEntryBytes] = {};  // the set's entries as read
  uint32_t entries_ = 0;   // entries of the set so far (0: none is being gathered)
  uint32_t expected_ = 0;  // secondaries still expected
  int sectorShift_ = 9;
  int clusterShift_ = 9;
  uint64_t sectorBound_ = 0;
  uint64_t clusterEnd_ = 0;  // 0: not known
};

// Looks for the volume label among a root directory's entries. A valid label with characters
// is copied into label (up to 15 characters and a terminating 0). True when the walk was stopped
// (an entry that ends the directory or fails its test), false when every entry passed.
bool ScanDirectoryEntries(const uint8_t* entries, size_t bytes, char16_t (&label)[kExFatMaxLabelUnits + 1], int sectorShift,
                          int clusterShift, uint64_t sectorBound);
