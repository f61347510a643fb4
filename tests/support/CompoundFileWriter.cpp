/*
 * Lays out a compound file in memory: a header, then FAT, DIFAT and directory sectors, with no
 * stream data behind the entries. WriteCompoundFile settles the sector counts first, because the
 * buffer size and the offset helpers of CfbFile depend on them, and only then patches
 * little-endian fields into the zeroed bytes. RootWithChain prepares an entry list for it. Entry
 * links are written as given, without a check, so dangling or cyclic ones come through too.
 */
#include "tests/support/CompoundFileWriter.h"

#include <algorithm>

namespace testsupport {

namespace {
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifatSect = 0xFFFFFFFC;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

uint32_t Ceil(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }
}  // namespace

void CfbFile::PutU16(size_t offset, uint16_t v) {
  bytes[offset] = static_cast<uint8_t>(v);
  bytes[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void CfbFile::PutU32(size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

CfbFile WriteCompoundFile(const std::vector<CfbEntry>& entries, const CfbOptions& options) {
  CfbFile f;
  f.sectorSize = options.version == 4 ? 4096 : 512;
  const uint32_t perFat = f.sectorSize / 4;
  f.directorySectors = std::max<uint32_t>(1, Ceil(entries.size() * 128, f.sectorSize));
  uint32_t fat = std::max<uint32_t>(1, options.minFatSectors);
  uint32_t difat = 0;
  // The FAT also maps its own sectors and the DIFAT's, so its size feeds back into the total; the
  // count only grows until it fits. With 512-byte sectors (perFat 128) and a minimum of 110, one
  // DIFAT sector is added and the loop ends at once.
  for (;;) {
    difat = fat > 109 ? Ceil(fat - 109, perFat - 1) : 0;
    const uint32_t total = fat + difat + f.directorySectors;
    const uint32_t needed = std::max(Ceil(total, perFat), options.minFatSectors);
    if (needed <= fat) break;
    fat = needed;
  }
  f.fatSectors = fat;
  f.difatSectors = difat;
  f.firstDirectorySector = fat + difat;
  const uint32_t total = fat + difat + f.directorySectors;
  // One slot more than the sectors, since the header takes a whole sector ahead of sector 0.
  f.bytes.assign((size_t{total} + 1) * f.sectorSize, 0);

  // Header.
  std::copy(std::begin(kMagic), std::end(kMagic), f.bytes.begin());
  f.PutU16(0x18, 0x3E);
  f.PutU16(0x1A, static_cast<uint16_t>(options.version == 4 ? 4 : 3));
  f.PutU16(0x1C, 0xFFFE);
  f.PutU16(0x1E, static_cast<uint16_t>(options.version == 4 ? 12 : 9));
  f.PutU16(0x20, 6);
  f.PutU32(0x28, options.version == 4 ? f.directorySectors : 0);
  f.PutU32(0x2C, fat);
  f.PutU32(0x30, f.firstDirectorySector);
  f.PutU32(0x38, 4096);
  f.PutU32(0x3C, kEndOfChain);
  f.PutU32(0x40, 0);
  f.PutU32(0x44, difat ? fat : kEndOfChain);
  f.PutU32(0x48, difat);
  for (uint32_t i = 0; i < 109; ++i) f.PutU32(0x4C + 4 * i, i < fat ? i : kFree);

  // DIFAT sectors: the FAT sector numbers after the first 109, then the next DIFAT sector.
  uint32_t next = 109;
  for (uint32_t d = 0; d < difat; ++d) {
    const size_t base = f.SectorOffset(fat + d);
    for (uint32_t i = 0; i < perFat - 1; ++i) f.PutU32(base + 4 * i, next < fat ? next++ : kFree);
    f.PutU32(base + 4 * (perFat - 1), d + 1 < difat ? fat + d + 1 : kEndOfChain);
  }

  // FAT.
  for (uint32_t s = 0; s < fat * perFat; ++s) {
    uint32_t v = kFree;
    if (s < fat) {
      v = kFatSect;
    } else if (s < fat + difat) {
      v = kDifatSect;
    } else if (s < total) {
      v = s + 1 < total ? s + 1 : kEndOfChain;
    }
    f.PutU32(f.FatEntryOffset(s), v);
  }

  // Directory; unused slots are empty entries.
  const uint32_t slots = f.directorySectors * (f.sectorSize / 128);
  for (uint32_t i = 0; i < slots; ++i) {
    const size_t e = f.EntryOffset(i);
    CfbEntry entry;
    // CfbEntry defaults to a stream, so a free slot needs its type cleared.
    entry.type = 0;
    if (i < entries.size()) entry = entries[i];
    // Cut to 31 units, which leaves room for the terminator in the 64-byte name field.
    const size_t chars = std::min<size_t>(entry.name.size(), 31);
    for (size_t c = 0; c < chars; ++c) f.PutU16(e + 2 * c, entry.name[c]);
    // The length is in bytes and counts the terminator: "Root Entry" gives (10 + 1) * 2 = 22.
    f.PutU16(e + 0x40, static_cast<uint16_t>(entry.type ? (chars + 1) * 2 : 0));
    f.bytes[e + 0x42] = entry.type;
    f.bytes[e + 0x43] = 1;
    f.PutU32(e + 0x44, entry.left);
    f.PutU32(e + 0x48, entry.right);
    f.PutU32(e + 0x4C, entry.child);
    f.PutU32(e + 0x74, entry.type ? kEndOfChain : 0);
  }
  return f;
}

std::vector<CfbEntry> RootWithChain(const std::vector<std::u16string>& names, uint8_t type) {
  std::vector<CfbEntry> entries(1);
  entries[0].name = u"Root Entry";
  entries[0].type = 5;
  if (!names.empty()) entries[0].child = 1;
  for (size_t i = 0; i < names.size(); ++i) {
    CfbEntry e;
    e.name = names[i];
    e.type = type;
    // names[i] sits at entries[i + 1], so its right sibling is i + 2; three names get the links 2,
    // 3 and none.
    if (i + 1 < names.size()) e.right = static_cast<uint32_t>(i + 2);
    entries.push_back(e);
  }
  return entries;
}

}  // namespace testsupport
