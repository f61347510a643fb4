#include "raw/OfficeAnalysers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/CarveBytes.h"
#include "raw/RawDataWindow.h"
#include "storage/StorageDevice.h"

using carve::Le16;
using carve::Le32;
using carve::StartOf;

// ---------------- Compound files ----------------
// Header (512 bytes): D0 CF 11 E0 A1 B1 1A E1; first directory sector u32 at 48; first
// allocation-table extension sector u32 at 68; 109 allocation-table sector numbers from 76.
// Compound sector s lies at file offset 512 x (s + 1). Each allocation-table sector holds 128
// entries; an extension sector lists 127 table sectors and links the next in entry 127.
// Directory entries are 128 bytes: a UTF-16 name at 0, the class id at 80.

namespace {

const uint8_t kOleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;  // numbers above it mark the chain's end and kinds
constexpr uint64_t kUnreadableDirectoryLimit = 0xA00000;
// The root's entries are looked for in no more of the directory's chain than this (256 entries).
constexpr unsigned kMaxDirectorySectors = 64;
constexpr unsigned kEntriesPerTableSector = 128;

// The entry's name, read as UTF-16 up to its first NUL (at most 32 units), equals `name`.
bool EntryNamed(const uint8_t* entry, const std::u16string& name) {
  size_t n = 0;
  while (n < 32 && Le16(entry + 2 * n) != 0) ++n;
  if (n != name.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (Le16(entry + 2 * i) != name[i]) return false;
  return true;
}

bool EntryStartsWith(const uint8_t* entry, const std::u16string& prefix) {
  for (size_t i = 0; i < prefix.size() && i < 32; ++i)
    if (Le16(entry + 2 * i) != prefix[i]) return false;
  return true;
}

// The names of the root storage's own entries: the tree of siblings that starts at the root's
// child (left sibling at 68, right at 72, child at 76), within the entries read. Streams of
// embedded objects sit in storages below and are not among them.
class RootNames {
 public:
  RootNames(const std::vector<uint8_t>& directory) : directory_(directory) {
    const size_t entries = directory.size() / kEntryBytes;
    if (entries == 0) return;
    std::vector<bool> seen(entries, false);
    std::vector<uint32_t> stack{Le32(directory.data() + 76)};
    while (!stack.empty()) {
      const uint32_t id = stack.back();
      stack.pop_back();
      if (id >= entries || seen[id]) continue;  // no entry, one past what was read, or a loop
      seen[id] = true;
      const uint8_t* e = directory.data() + size_t{id} * kEntryBytes;
      children_.push_back(e);
      stack.push_back(Le32(e + 68));
      stack.push_back(Le32(e + 72));
    }
  }
  bool Has(const std::u16string& name) const {
    for (const uint8_t* e : children_)
      if (EntryNamed(e, name)) return true;
    return false;
  }
  // The entry at `index` of the directory's first sector.
  const uint8_t* First(int index) const { return directory_.data() + index * kEntryBytes; }

  static constexpr size_t kEntryBytes = 128;

 private:
  const std::vector<uint8_t>& directory_;
  std::vector<const uint8_t*> children_;
};

// The application by the names of the root's entries. The tests run in this order, a later one
// overriding an earlier; writers put their streams anywhere among the root's entries, so a name
// counts wherever it is among them. Where the position itself tells files apart (a second entry
// whose name starts "Pictures", a summary as the fourth entry of WordPerfect Office), it stays.
int CompoundSubtype(const RootNames& root, uint64_t& length) {
  const uint8_t* e[4] = {root.First(0), root.First(1), root.First(2), root.First(3)};
  int type = 44;
  if (root.Has(u"WordDocument") || root.Has(u"ObjectPool")) type = 21;
  if (root.Has(u"Workbook") || root.Has(u"Book")) type = 67;
  if (root.Has(u"PowerPoint Document")) type = 48;
  if (EntryStartsWith(e[1], u"Pictures")) type = 48;
  if (root.Has(u"PP40")) type = 48;
  if (root.Has(u"Scene")) type = 35;
  if (root.Has(u"VisioDocument")) {
    type = 62;
    length += 1024;
  }
  if (root.Has(u"PerfectOffice_MAIN") && root.Has(u"PerfectOffice_OBJECTS")) {
    static const uint8_t kZeroClsid[16] = {};
    if (EntryNamed(e[3], std::u16string(1, u'\x0005') + u"SummaryInformation"))
      type = 57;
    else if (IsSameClsid(e[0] + 80, kZeroClsid))
      type = 65;
    else
      type = 64;
  }
  if (root.Has(u"Objects") && root.Has(u"Quill") && root.Has(u"Escher")) type = 49;
  if (root.Has(u"NativeContent_MAIN")) type = 53;
  if (root.Has(std::u16string(1, u'\x0001') + u"CompObj") &&
      ((root.Has(u"   19") && root.Has(u"   29")) || (root.Has(u"   112") && root.Has(u"   212"))))
    type = 43;
  if (root.Has(u"PropData") && root.Has(u"Forms") && root.Has(u"Reports")) type = 3;
  return type;
}

}  // namespace

bool IsSameClsid(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

int FileOLEAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, kOleSignature, 8) != 0) return 0;
  record->SetFileTypeId(44);
  return 1;
}

int FileOLEAnalyser::ReadCompoundSectors(uint8_t* destination, uint64_t startSector, uint64_t unit, uint64_t count,
                                         IStorageDevice* device) {
  if (!device || !destination || count == 0) return 0;
  const int s = device->GetSectorSize();
  const uint64_t ss = s > 0 ? static_cast<uint64_t>(s) : 512;
  if (ss == 512) return device->ReadSectors(destination, startSector + unit, count);
  if (ss % 512 != 0 || ss > 65536) return 0;
  const uint64_t per = ss / 512;
  const uint64_t skip = (unit % per) * 512;
  const uint64_t sectors = (skip + count * 512 + ss - 1) / ss;
  std::vector<uint8_t> buffer(static_cast<size_t>(sectors * ss));
  if (!device->ReadSectors(buffer.data(), startSector + unit / per, sectors)) return 0;
  std::memcpy(destination, buffer.data() + skip, static_cast<size_t>(count * 512));
  return 1;
}

namespace {

// Appends the directory's sectors after its first (already in `directory`) as the allocation
// table chains them, up to kMaxDirectorySectors; a sector that cannot be read, one past the
// file's `length`, or a link out of the table or back into the chain, ends it.
void ReadDirectoryChain(uint32_t first, const std::vector<uint32_t>& tableSectors, uint64_t start, uint64_t length,
                        IStorageDevice* device, std::vector<uint8_t>& directory) {
  uint8_t table[512];
  uint32_t heldTable = kFree;
  std::vector<uint32_t> chain{first};
  for (uint32_t at = first; chain.size() < kMaxDirectorySectors;) {
    const uint32_t tableIndex = at / kEntriesPerTableSector;
    if (tableIndex >= tableSectors.size()) return;
    if (heldTable != tableSectors[tableIndex]) {
      if (!FileOLEAnalyser::ReadCompoundSectors(table, start, uint64_t{tableSectors[tableIndex]} + 1, 1, device))
        return;
      heldTable = tableSectors[tableIndex];
    }
    const uint32_t next = Le32(table + 4 * (at % kEntriesPerTableSector));
    if (next > kMaxRegularSector || (uint64_t{next} + 2) * 512 > length ||
        std::find(chain.begin(), chain.end(), next) != chain.end())
      return;
    const size_t used = directory.size();
    directory.resize(used + 512);
    if (!FileOLEAnalyser::ReadCompoundSectors(directory.data() + used, start, uint64_t{next} + 1, 1, device)) {
      directory.resize(used);
      return;
    }
    chain.push_back(next);
    at = next;
  }
}

}  // namespace

int FileOLEAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  const uint64_t start = StartOf(record);
  uint8_t header[512];
  {
    CRawDataWindow w(device, start);
    const uint8_t* h = w.GetData(0, 512);
    if (!h) return 0;
    std::memcpy(header, h, sizeof header);
  }
  // The allocation table's sectors in order: they also lead along the directory's chain.
  std::vector<uint32_t> tableSectors;
  uint32_t lastTableSector = kFree;
  for (unsigned i = 0; i < 109; ++i) {
    const uint32_t v = Le32(header + 76 + 4 * i);
    if (v == kFree) continue;
    tableSectors.push_back(v);
    lastTableSector = v;
  }
  // Extension sectors: a damaged chain may only rise, but a file of ten times the largest
  // carved size needs none beyond that offset, so the walk gives up there.
  const uint64_t bound = 10 * MaxRawFileSize();
  uint8_t sector[512];
  uint32_t current = Le32(header + 68);
  while (current != kEndOfChain) {
    const uint64_t unit = uint64_t{current} + 1;
    if (unit * 512 > bound) return 0;
    if (!ReadCompoundSectors(sector, start, unit, 1, device)) return 0;
    for (unsigned i = 0; i < 127; ++i) {
      const uint32_t v = Le32(sector + 4 * i);
      if (v == kFree) continue;
      tableSectors.push_back(v);
      lastTableSector = v;
    }
    const uint32_t next = Le32(sector + 4 * 127);
    if (next <= current || next == kFree) break;
    current = next;
  }
  // No table sector at all: the header is damaged and says nothing about the length.
  const uint64_t count = tableSectors.size();
  if (count == 0) return 0;
  uint64_t lastUsed = 0;
  if (lastTableSector != kFree) {
    if (!ReadCompoundSectors(sector, start, uint64_t{lastTableSector} + 1, 1, device)) return 0;
    for (unsigned i = 128; i-- > 0;) {
      if (Le32(sector + 4 * i) != kFree) {
        lastUsed = i + 1;
        break;
      }
    }
  }
  const uint64_t sectors = 128 * (count - 1) + lastUsed;
  uint64_t length = 512 * sectors + 512;

  std::vector<uint8_t> directory(512);
  if (!ReadCompoundSectors(directory.data(), start, uint64_t{Le32(header + 48)} + 1, 1, device)) {
    if (length > kUnreadableDirectoryLimit) return 0;
    record->SetFileTypeId(44);
    record->SetLength(length);
    return 1;
  }
  ReadDirectoryChain(Le32(header + 48), tableSectors, start, length, device, directory);
  const int type = CompoundSubtype(RootNames(directory), length);
  record->SetFileTypeId(type);
  record->SetLength(length);
  return 1;
}

// ---------------- Early Word ----------------

int FileLowDocAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s) return 0;
  static const uint8_t kWord1[4] = {0xDB, 0xA5, 0x2D, 0x00}, kWord2[4] = {0x94, 0xA6, 0x2E, 0x00},
                       kCompound[4] = {0xD0, 0xCF, 0x11, 0xE0};
  uint64_t length = 0;
  if (std::memcmp(s, kCompound, 4) == 0) {
    length = (uint64_t{Le32(s + 48)} + 5) * 512;
  } else if (std::memcmp(s, kWord1, 4) == 0 || std::memcmp(s, kWord2, 4) == 0) {
    length = (uint64_t{Le32(s + 292)} + Le16(s + 296) + 511) / 512 * 512;
  } else {
    return 0;
  }
  record->SetFileTypeId(21);
  record->SetLength(length);
  return 1;
}

// ---------------- OneNote ----------------

int FileONEAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  static const uint8_t kOne[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                   0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};
  if (!s || std::memcmp(s, kOne, 16) != 0) return 0;
  uint32_t length = Le32(s + 196);
  if (length == 0 || length > 0x40000000) length = 0x300000;
  record->SetFileTypeId(45);
  record->SetLength(length);
  return 1;
}

// ---------------- Access ----------------
// 4096-byte pages; the database ends at the first page whose first byte is 0.

namespace {
constexpr uint64_t kMdbPage = 4096;
constexpr uint64_t kMdbMaxLength = 0x6400000;
}  // namespace

int FileMDBAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  static const uint8_t kHead[4] = {0x00, 0x01, 0x00, 0x00};
  if (!s || std::memcmp(s, kHead, 4) != 0 || s[19] != 0) return 0;
  if (std::memcmp(s + 4, "Standard Jet DB", 15) == 0)
    record->SetFileTypeId(37);
  else if (std::memcmp(s + 4, "Standard ACE DB", 15) == 0)
    record->SetFileTypeId(72);
  else
    return 0;
  return 1;
}

int FileMDBAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  const uint64_t max = MaxRawFileSize();
  uint64_t offset = kMdbPage;
  while (offset < kMdbMaxLength && offset <= max) {
    uint8_t b = 0;
    if (!w.U8(offset, b) || b == 0) break;
    offset += kMdbPage;
  }
  record->SetLength(offset);
  return 1;
}

// ---------------- Outlook ----------------
// "!BDN"; byte 10 tells the ANSI (14) and Unicode (23) layouts, whose file sizes stand at 168
// and 184.

int FilePSTAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, "!BDN", 4) != 0) return 0;
  uint32_t length = 0x100000;
  if (s[10] == 14) length = Le32(s + 168);
  else if (s[10] == 23) length = Le32(s + 184);
  record->SetFileTypeId(52);
  record->SetLength(length);
  return 1;
}

// ---------------- Outlook Express ----------------

int FileDBXAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  static const uint8_t kDbx[4][16] = {
      {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
      {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60},
  };
  static const uint8_t kJmf[8] = {0x4A, 0x4D, 0x46, 0x36, 0x03, 0x00, 0x10, 0x00};
  if (!s) return 0;
  bool match = std::memcmp(s, kJmf, 8) == 0;
  for (const auto& sig : kDbx) match = match || std::memcmp(s, sig, 16) == 0;
  if (!match) return 0;
  record->SetFileTypeId(19);
  record->SetLength(Le32(s + 124));
  return 1;
}

// ---------------- Money ----------------

int FileMNYAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s + 4, "MSISAM Database", 15) != 0) return 0;
  record->SetFileTypeId(38);
  record->SetLength(0x100000);
  return 1;
}

// ---------------- WordPerfect ----------------
// FF "WPC", product and file type at 8-11, version at 14-17, file size u32 at 20.

int FileWPDAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  struct Pair {
    uint8_t product[4];
    uint8_t version[4];
    int type;
  };
  static const Pair kPairs[3] = {
      {{0x01, 0x0A, 0x02, 0x01}, {0x00, 0x02, 0x05, 0x00}, 64},
      {{0x01, 0x16, 0x02, 0x00}, {0x00, 0x00, 0x03, 0x00}, 65},
      {{0x0F, 0x0F, 0x01, 0x00}, {0x00, 0x00, 0x03, 0x00}, 57},
  };
  static const uint8_t kWpc[4] = {0xFF, 0x57, 0x50, 0x43};
  if (!s || std::memcmp(s, kWpc, 4) != 0) return 0;
  for (const Pair& p : kPairs) {
    if (std::memcmp(s + 8, p.product, 4) == 0 && std::memcmp(s + 14, p.version, 4) == 0) {
      record->SetFileTypeId(p.type);
      record->SetLength(Le32(s + 20));
      return 1;
    }
  }
  return 0;
}
