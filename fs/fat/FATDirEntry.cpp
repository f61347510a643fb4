/*
 * Decides whether 32-byte slots look like FAT directory entries, turns their names into UTF-8 and
 * classifies whole sectors. The sector walk checks slot after slot, remembers where a run of
 * long-name slots began, reports 8.3 entries to the callback and draws its verdict from the dot
 * entries and the reason it stopped. CFatDirEntry is only a pointer into the caller's bytes, so
 * the buffer must outlive the view. SetLength must come before a walk, since Length starts at 0
 * and less than one slot is refused; the results stay in the object until the next walk.
 */
#include "fs/fat/FATDirEntry.h"

#include <cstring>

#include "platform/Text.h"
#include "storage/ScanSettings.h"

namespace {
// Code page 437, bytes 0x80-0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

size_t TrimBlanks(const uint8_t* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

}  // namespace

char16_t Cp437ToUnicode(uint8_t byte) { return byte < 0x80 ? byte : kCp437High[byte - 0x80]; }

std::string Cp437ToUtf8(const uint8_t* bytes, size_t count) {
  std::u16string units;
  units.reserve(count);
  for (size_t i = 0; i < count; ++i) units.push_back(Cp437ToUnicode(bytes[i]));
  return Utf16ToUtf8(units);
}


FatEntryChecks FatEntryChecksFrom(const CFatSearchOptions& options) {
  FatEntryChecks checks;
  checks.bCheckDates = options.bCheckFatDates != 0;
  checks.bCheckTimes = options.bCheckFatTimes != 0;
  return checks;
}

bool CFatDirEntry::MatchName(const uint8_t* name8, const uint8_t* ext3) const {
  return std::memcmp(e_, name8, 8) == 0 && std::memcmp(e_ + 8, ext3, 3) == 0;
}

bool CFatDirEntry::IsValid(bool bCheckCluster, const FatEntryChecks& checks) const {
  return IsPlausible(bCheckCluster, checks, false);
}

// Long-name slots pass too, because IsPlausible accepts them before any other test.
bool CFatDirEntry::IsListed(const FatEntryChecks& checks) const {
  return !IsNameEmpty() && IsPlausible(false, checks, true);
}

bool CFatDirEntry::IsPlausible(bool bCheckCluster, const FatEntryChecks& checks, bool anyName) const {
  // A long-name slot holds UTF-16 text where an 8.3 entry has its dates, times and size, so the
  // tests below would judge letters as numbers.
  if (IsLongName()) return true;
  // The one-byte test first: most sectors of a disk are no directory and fail here or below.
  if (u8(11) & 0x40) return false;
  // For a file, size and first cluster must both be 0 or both be set: size 700 with cluster 0
  // fails, and so does size 0 with cluster 5. A directory normally stores size 0; another size is
  // tolerated only while the high cluster word is 0.
  if (bCheckCluster) {
    uint32_t size = GetFileSize();
    if (IsDirectory()) {
      if (size != 0 && u16(20) != 0) return false;
    } else if ((size == 0) != (GetFirstCluster() == 0)) {
      return false;
    }
  }
  if (checks.bCheckDates) {
    // Zero passes as "not recorded", since FAT leaves the creation and access stamps optional.
    for (uint16_t d : {GetCreationDate(), GetModificationDate(), GetAccessDate()})
      if (d != 0 && !IsDosDatePlausible(d)) return false;
  }
  if (checks.bCheckTimes) {
    for (uint16_t t : {GetCreationTime(), GetModificationTime()})
      if (t != 0 && !IsDosTimePlausible(t)) return false;
  }
  if (IsVolumeLabel() || anyName) return true;
  return IsShortNameValid(e_);
}

std::string CFatDirEntry::FormatShortName(bool bNoDot) const {
  uint8_t name[8];
  std::memcpy(name, e_, 8);
  size_t n = TrimBlanks(name, 8);
  if (n > 0 && name[0] == 0xE5) name[0] = '#';
  size_t x = TrimBlanks(e_ + 8, 3);
  std::string text = Cp437ToUtf8(name, n);
  if (x == 0) return text;
  if (!bNoDot) text += '.';
  text += Cp437ToUtf8(e_ + 8, x);
  return text;
}

// Lowers the letters in a copy of the entry and formats that, so blanks and the deleted mark are
// handled in FormatShortName alone. README.TXT with byte 12 at 0x08 becomes readme.TXT, with 0x18
// readme.txt.
std::string CFatDirEntry::FormatShortNameAsShown() const {
  uint8_t bytes[kDirEntryBytes];
  std::memcpy(bytes, e_, kDirEntryBytes);
  const uint8_t caseBits = u8(12);
  for (size_t i = 0; i < 11; ++i) {
    const bool lower = i < 8 ? (caseBits & 0x08) != 0 : (caseBits & 0x10) != 0;
    if (lower && bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<uint8_t>(bytes[i] - 'A' + 'a');
  }
  return CFatDirEntry(bytes).FormatShortName(false);
}

void CFatDirEntry::AppendLongNameUnits(std::u16string& units) const {
  // The gaps step over bytes 11 to 13 (attributes, type, checksum) and 26 to 27 (the cluster
  // field), which lie between the groups of units. A part that uses all 13 units has no
  // terminating 0.
  static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t off : kOffsets) {
    char16_t u = static_cast<char16_t>(u16(off));
    if (u == 0) break;
    units.push_back(u);
  }
}

bool CFatDirEntry::GetLongNamePart(std::string& out) const {
  std::u16string units;
  AppendLongNameUnits(units);
  out = Utf16ToUtf8(units);
  return true;
}

// Reads the 11 stored bytes, which contain no dot. A first byte of 0 fails here, which is how the
// sector walk notices a free slot; the deleted mark 0xE5 passes as a high byte.
bool IsShortNameValid(const uint8_t* e) {
  if (e[0] == 0x20) return false;
  for (int i = 0; i < 11; ++i) {
    uint8_t c = e[i];
    if (c >= 0x80) {
      ++i;  // a double-byte character: its second byte is not looked at
      continue;
    }
    if (c <= 0x19) return false;
    switch (c) {
      case 0x22: case 0x2A: case 0x2F: case 0x3A: case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C:
        return false;
      default:
        break;
    }
  }
  return true;
}

uint8_t ShortNameChecksum(const uint8_t* name11) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit and adds the next byte, dropping the carry: 0x41 rotates to
  // 0xA0 before the addition. Both steps can be undone, so changing only the first byte gives 256
  // different sums, which LongNameChecksumFits relies on.
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
  return sum;
}

bool LongNameChecksumFits(const CFatDirEntry& shortEntry, uint8_t checksum, char16_t firstUnit) {
  const uint8_t* bytes = shortEntry.Bytes();
  if (!bytes) return false;
  if (!shortEntry.IsDeleted()) return ShortNameChecksum(bytes) == checksum;
  // Every checksum fits exactly one first byte: find it, then ask whether an 8.3 name could
  // have begun with it.
  uint8_t name[11];
  std::memcpy(name, bytes, sizeof name);
  for (unsigned c = 0; c < 256; ++c) {
    name[0] = static_cast<uint8_t>(c);
    if (ShortNameChecksum(name) != checksum) continue;
    const bool letterOrDigit = (firstUnit >= u'0' && firstUnit <= u'9') || (firstUnit >= u'A' && firstUnit <= u'Z') ||
                               (firstUnit >= u'a' && firstUnit <= u'z');
    // A long name "readme" accepts only 0x52, 'R'. A name starting with something else, such as a
    // dot or an accented letter, does not fix the short name's first byte, so any legal one will
    // do. There 0x05 is tested separately because IsShortNameValid refuses control bytes.
    if (letterOrDigit) {
      const char16_t upper = (firstUnit >= u'a' && firstUnit <= u'z') ? firstUnit - u'a' + u'A' : firstUnit;
      return c == upper;
    }
    // 0x05 stands for a first byte 0xE5; lower-case letters and '.' never begin a stored name.
    return c == 0x05 || (c != 0xE5 && c != '.' && !(c >= 'a' && c <= 'z') && IsShortNameValid(name));
  }
  return false;
}

bool IsLongNameCharValid(char c) {
  switch (c) {
    case '?': case '*': case '|': case '\\': case '/': case ':': case '"': case '<': case '>':
      return false;
    default:
      return true;
  }
}

bool IsLongNameValid(const char* text) {
  if (!text || !*text) return false;
  // Going byte by byte is sound for UTF-8 as well: its multi-byte characters contain no byte below
  // 0x80, so none can be mistaken for a forbidden character.
  for (const char* p = text; *p; ++p)
    if (!IsLongNameCharValid(*p)) return false;
  return true;
}

bool IsDotEntry(const CFatDirEntry& entry) {
  return entry.MatchName(reinterpret_cast<const uint8_t*>(".       "), reinterpret_cast<const uint8_t*>("   ")) &&
         entry.IsDirectory();
}
bool IsDotDotEntry(const CFatDirEntry& entry) {
  return entry.MatchName(reinterpret_cast<const uint8_t*>("..      "), reinterpret_cast<const uint8_t*>("   ")) &&
         entry.IsDirectory();
}
bool IsEmptyEntry(const uint8_t* e) {
  for (size_t i = 0; i < kDirEntryBytes; ++i)
    if (e[i]) return false;
  return true;
}
// Cluster numbers 0 and 1 are reserved, and the upper bound stays below the FAT32 values kept for
// reserved, bad and end-of-chain marks.
bool IsValidDataCluster(uint64_t cluster) { return cluster >= 2 && cluster <= 0x0FFFFFEF; }

bool CFatDirSectorInfo::IsFATDirectorySector(const uint8_t* data, CFatFolderAnalyzeCB* callback, void* context) {
  EntryCount = OwnCluster = ParentCluster = HighestCluster = 0;
  // Nearly every sector that is no directory fails on its first entry: decide that before
  // setting up the walk (the walk below would stop there with the same answer).
  if (!data || Length < kDirEntryBytes || !CFatDirEntry(data).IsValid(true, Checks)) {
    Result = 0;
    return false;
  }
  // badStop records that the walk ended on something other than free space. It refuses a sector of
  // plain entries, but not one that has shown both dot entries.
  bool dot = false, dotdot = false, badStop = false;
  int lfn = -1;
  uint32_t previous = 0xFFFFFFFF;
  CFatDirEntry view;
  int i = 0;
  for (uint32_t off = 0; data && off + kDirEntryBytes <= Length; off += kDirEntryBytes, ++i) {
    const uint8_t* e = data + off;
    // The cluster test adds to the entry's own checks, so one pass over its fields decides.
    view = CFatDirEntry(e);
    if (!view.IsValid(true, Checks)) {
      // Once an entry was counted or both dot entries were seen, an all-zero slot is the normal
      // end of a directory, and a rejected slot with any other content is foreign data. Before
      // that, even zeros count against the sector.
      if (EntryCount > 0 || (dot && dotdot)) {
        if (!IsEmptyEntry(e)) badStop = true;
      } else {
        badStop = true;
      }
      break;
    }
    if (view.IsLongName()) {
      // Keeps the first slot of the run: long-name slots 4, 5 and 6 before the 8.3 entry in slot 7
      // are reported as index 4.
      if (lfn == -1) lfn = i;
      continue;
    }
    if (view.IsVolumeLabel()) lfn = -1;
    uint32_t fc = view.GetFirstCluster();
    // Done before the dot entries are split off, so their clusters count as well, as do those of
    // deleted entries.
    if (fc > HighestCluster) HighestCluster = fc;
    if (i == 0 && IsDotEntry(view)) {
      OwnCluster = fc;
      lfn = -1;
      dot = true;
      continue;
    }
    if (i == 1 && IsDotDotEntry(view)) {
      ParentCluster = fc;
      lfn = -1;
      dotdot = true;
      continue;
    }
    if (dotdot && lfn != -1 && fc == ParentCluster) lfn = -1;
    // Runs before the verdict is known: a sector that ends with Result 0 may already have reported
    // entries, so only the return value tells whether they stand.
    if (callback) callback->OnDirEntry(this, view, lfn, i, (dot && dotdot) ? 1 : 0, context);
    lfn = -1;
    // Deleted entries stay out of the comparison with the previous cluster, because a live file
    // may since have taken over theirs.
    if (!view.IsDeleted()) {
      if (fc == previous) {
        badStop = true;
        break;
      }
      previous = fc;
    }
    ++EntryCount;
  }
  // The dot pair is proof enough by itself, even with no further entry or after a bad stop.
  if (dot && dotdot) {
    Result = 2;
  } else if (EntryCount > 0 && !badStop) {
    Result = 1;
    // A lone "." in slot 0 may have set OwnCluster; without its partner that number is not
    // reported.
    OwnCluster = ParentCluster = 0;
  } else {
    Result = 0;
    EntryCount = OwnCluster = ParentCluster = HighestCluster = 0;
  }
  return Result != 0;
}
