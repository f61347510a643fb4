#pragma once
// FAT directory entries: the 32-byte entry view, the name and time conversions, and the
// classification of directory sectors.
//
// Entry (little-endian):
//    0  8  name, blank-padded; 0xE5 deleted, 0 free      8  3  extension
//   11  1  attributes: 0x0F long name, 0x08 label, 0x10 directory, 0x40 rejected
//   14  2  creation time      16  2  creation date      18  2  last-access date
//   20  2  first cluster, high word                      22  2  modification time
//   24  2  modification date  26  2  first cluster, low word   28  4  size
// Long-name entry: 0 order (0x40 on the last part, 0xE5 deleted), 13 UTF-16 units, 5 at 1,
// 6 at 14, 2 at 28; 13 the checksum of the 8.3 name it belongs to.
// Dates: day bits 0-4, month 5-8, years since 1980 9-15. Times: seconds/2 0-4, minute 5-10,
// hour 11-15. Both are local wall-clock time.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ByteReader.h"
#include "platform/DosTime.h"

inline constexpr size_t kDirEntryBytes = 32;

struct CFatSearchOptions;

// The checks of an entry's dates and times; the search reads them from the settings once and
// hands them to every check.
struct FatEntryChecks {
  bool bCheckDates = true;
  bool bCheckTimes = true;
};
FatEntryChecks FatEntryChecksFrom(const CFatSearchOptions& options);
// 8 + '.' + 3 characters of code page 437, each up to 3 bytes of UTF-8, and the terminator.
inline constexpr size_t kShortNameBufferBytes = 40;

class CFatDirEntry {
 public:
  explicit CFatDirEntry(const uint8_t* entry = nullptr) : e_(entry) {}
  bool AttachAndCheck(const uint8_t* entry, const FatEntryChecks& checks = {}) {
    e_ = entry;
    return IsValid(false, checks);
  }
  const uint8_t* Bytes() const { return e_; }

  bool IsDeleted() const { return u8(0) == 0xE5; }
  bool IsDirectory() const { return (u8(11) & 0x10) != 0; }
  bool IsLongName() const { return u8(11) == 0x0F; }
  bool IsVolumeLabel() const { return u8(11) == 0x08; }
  bool IsNameEmpty() const { return u8(0) == 0; }
  uint8_t GetAttributes() const { return u8(11); }
  uint32_t GetFirstCluster() const { return (static_cast<uint32_t>(u16(20)) << 16) | u16(26); }
  uint32_t GetFileSize() const { return Field<uint32_t>(28); }
  uint16_t GetCreationTime() const { return u16(14); }
  uint16_t GetCreationDate() const { return u16(16); }
  uint16_t GetAccessDate() const { return u16(18); }
  uint16_t GetModificationTime() const { return u16(22); }
  uint16_t GetModificationDate() const { return u16(24); }
  bool MatchName(const uint8_t* name8, const uint8_t* ext3) const;

  // The entry's own plausibility; checks default to the settings' defaults (both on).
  bool IsValid(bool bCheckCluster, const FatEntryChecks& checks = {}) const;
  // An entry of a folder the file system lists (read from the folder's own clusters): a slot in
  // use whatever its 8.3 name holds ('/', control bytes), as long as its other fields pass the
  // checks of IsValid. Only a guess at sectors of unknown use needs the name's characters to
  // tell an entry from other data.
  bool IsListed(const FatEntryChecks& checks = {}) const;
  // The 8.3 name as UTF-8 (bytes >= 0x80 read as code page 437); a deleted entry's first byte
  // becomes '#'. bNoDot joins name and extension without the dot (volume labels).
  std::string FormatShortName(bool bNoDot) const;
  // The 8.3 name as Windows shows it: byte 12 bit 0x08 lowers the name, 0x10 the extension
  // (how "live.txt" is stored without a long name).
  std::string FormatShortNameAsShown() const;
  // The 13 units of a long-name entry up to its own terminating 0, appended to units.
  void AppendLongNameUnits(std::u16string& units) const;
  // The part as UTF-8 (unpaired surrogates '_'); true.
  bool GetLongNamePart(std::string& out) const;
  // A long-name entry's checksum of the 8.3 name it was written with.
  uint8_t GetLongNameChecksum() const { return u8(13); }

 private:
  bool IsPlausible(bool bCheckCluster, const FatEntryChecks& checks, bool anyName) const;
  template <typename T>
  T Field(size_t off) const {
    T v = 0;
    ByteReader::PeekLe(e_, kDirEntryBytes, off, v);
    return v;
  }
  uint8_t u8(size_t off) const { return Field<uint8_t>(off); }
  uint16_t u16(size_t off) const { return Field<uint16_t>(off); }
  const uint8_t* e_;
};

bool IsShortNameValid(const uint8_t* entry);
// The checksum long-name entries carry of the 11 name bytes of their 8.3 entry, as stored.
uint8_t ShortNameChecksum(const uint8_t* name11);
// Whether long-name entries with this checksum can belong to the 8.3 entry: the checksum of a
// live entry must match; a deleted entry lost its first byte, so some valid first character
// must make it match, and where the long name begins with a letter or digit (firstUnit), that
// character in capitals.
bool LongNameChecksumFits(const CFatDirEntry& shortEntry, uint8_t checksum, char16_t firstUnit);
bool IsLongNameCharValid(char c);
bool IsLongNameValid(const char* text);
bool IsDotEntry(const CFatDirEntry& entry);
bool IsDotDotEntry(const CFatDirEntry& entry);
bool IsEmptyEntry(const uint8_t* entry);
bool IsValidDataCluster(uint64_t cluster);

// Code page 437 byte to its Unicode character.
char16_t Cp437ToUnicode(uint8_t byte);
// Bytes of code page 437 to UTF-8.
std::string Cp437ToUtf8(const uint8_t* bytes, size_t count);


class CFatDirSectorInfo;
class CFatFolderAnalyzeCB {
 public:
  virtual ~CFatFolderAnalyzeCB() = default;
  virtual void OnDirEntry(CFatDirSectorInfo* info, const CFatDirEntry& entry, int longNameIndex, int entryIndex,
                          int bSubDirectory, void* context) = 0;
};

// Classifies a run of 32-byte slots: 0 no directory data, 1 directory entries, 2 the first
// sector of a sub-directory (begins with "." and "..").
class CFatDirSectorInfo {
 public:
  void SetLength(uint32_t bytes) { Length = bytes; }
  void SetChecks(const FatEntryChecks& checks) { Checks = checks; }
  bool IsFATDirectorySector(const uint8_t* data, CFatFolderAnalyzeCB* callback, void* context);
  int GetResult() const { return Result; }
  uint32_t GetEntryCount() const { return EntryCount; }
  uint32_t GetOwnCluster() const { return OwnCluster; }
  uint32_t GetParentCluster() const { return ParentCluster; }
  uint32_t GetHighestCluster() const { return HighestCluster; }

 private:
  int Result = 0;
  uint32_t EntryCount = 0;
  uint32_t OwnCluster = 0;
  uint32_t ParentCluster = 0;
  uint32_t HighestCluster = 0;
  uint32_t Length = 0;
  FatEntryChecks Checks;
};
