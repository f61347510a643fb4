#include "raw/ArchiveAnalysers.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "model/RawFileInfo.h"
#include "raw/CarveBytes.h"
#include "raw/RawDataWindow.h"

using carve::Le16;
using carve::Le32;
using carve::Le64;
using carve::StartOf;

// ---------------- ZIP ----------------
// Records: local header 50 4B 03 04 (method u16 at 8, compressed size u32 at 18, name length
// u16 at 26, extra length u16 at 28, name at 30, then the data); central-directory header
// 50 4B 01 02 (name, extra and comment lengths u16 at 28, 30, 32; name at 46); end of central
// directory 50 4B 05 06 (comment length u16 at 20). The first member tells a package apart.
// A Zip64 member states its sizes as FF FF FF FF and keeps them in extra field 0x0001 (original,
// then compressed size, u64 each); a Zip64 archive has a Zip64 end record 50 4B 06 06 (size of
// the rest u64 at 4) and a 20-byte locator 50 4B 06 07 before the end record.

namespace {

constexpr uint32_t kZipLocal = 0x04034B50;
constexpr uint32_t kZipCentral = 0x02014B50;
constexpr uint32_t kZipEnd = 0x06054B50;
constexpr uint32_t kZip64End = 0x06064B50;
constexpr uint32_t kZip64Locator = 0x07064B50;
constexpr uint32_t kZipDescriptor = 0x08074B50;
// General-purpose flag: the member's sizes and CRC follow its data in a data descriptor.
constexpr uint16_t kZipSizesAfterData = 0x0008;
// Extra fields longer than this are not searched for a Zip64 size.
constexpr uint16_t kZipMaxSearchedExtra = 1024;
constexpr uint16_t kZipMaxName = 1040;

const char kContentTypes[] = "[Content_Types].xml";
const char kCdrData[] = "content/riffData.cdr";

struct OoxmlPart {
  const char* name;
  int type;
};
const OoxmlPart kOoxmlParts[] = {
    {"word/_rels/document.xml.rels", 69},
    {"xl/_rels/workbook.xml.rels", 70},
    {"ppt/_rels/presentation.xml.rels", 71},
};

bool NameIs(CRawDataWindow& w, uint64_t at, uint16_t length, const char* name) {
  const size_t n = std::strlen(name);
  if (length != n) return false;
  const uint8_t* p = w.GetData(at, n);
  return p && std::memcmp(p, name, n) == 0;
}

// The compressed size of a Zip64 member's extra field; 0 (its data then ends the walk) when the
// field is missing or cannot be read.
uint64_t Zip64CompressedSize(CRawDataWindow& w, uint64_t extraAt, uint16_t extraLength) {
  if (extraLength > kZipMaxSearchedExtra) return 0;
  const uint8_t* e = w.GetData(extraAt, extraLength);
  if (!e) return 0;
  for (size_t at = 0; at + 4 <= extraLength;) {
    const uint16_t id = Le16(e + at), size = Le16(e + at + 2);
    if (at + 4 + size > extraLength) break;
    if (id == 0x0001 && size >= 16) return Le64(e + at + 4 + 8);
    at += 4 + size;
  }
  return 0;
}

bool IsRecordSignature(uint32_t signature) {
  return signature == kZipLocal || signature == kZipCentral || signature == kZipEnd || signature == kZip64End;
}

// Bytes of the data descriptor at `at` closing `dataBytes` bytes of member data, 0 when there is
// none. One with its signature is 16 bytes (24 with Zip64 sizes); one without is 12 (20) and is
// taken only when a record follows it, since nothing else marks it.
uint64_t DescriptorAt(CRawDataWindow& w, uint64_t at, uint64_t dataBytes) {
  auto recordAt = [&](uint64_t offset) {
    uint32_t signature = 0;
    return w.U32LE(offset, signature) && IsRecordSignature(signature);
  };
  uint32_t signature = 0;
  const bool signed_ = w.U32LE(at, signature) && signature == kZipDescriptor;
  const uint64_t sizesAt = at + (signed_ ? 8 : 4);  // past the signature and the CRC
  const uint64_t classic = sizesAt + 8 - at, zip64 = sizesAt + 16 - at;
  uint32_t size32 = 0;
  const bool is32 = w.U32LE(sizesAt, size32) && size32 == dataBytes;
  const uint8_t* d = w.GetData(sizesAt, 8);
  const bool is64 = d && Le64(d) == dataBytes;
  // A record after it tells the two forms apart; a signature alone vouches for either.
  if (is32 && recordAt(at + classic)) return classic;
  if (is64 && recordAt(at + zip64)) return zip64;
  if (!signed_) return 0;
  return is32 ? classic : is64 ? zip64 : 0;
}

// Where a member whose sizes follow its data ends: after the first data descriptor that states
// the distance from `dataAt` to itself as the compressed size. 0 when none starts within `limit`
// bytes or a read fails first.
uint64_t FindDescriptorEnd(CRawDataWindow& w, uint64_t dataAt, uint64_t limit) {
  for (uint64_t offset = dataAt; offset - dataAt <= limit;) {
    size_t available = 0;
    const uint8_t* p = w.GetSpan(offset, &available);
    if (!p) return 0;
    const size_t scan = static_cast<size_t>(std::min<uint64_t>(available, limit - (offset - dataAt) + 1));
    const auto* hit = static_cast<const uint8_t*>(std::memchr(p, 'P', scan));
    if (!hit) {
      offset += scan;
      continue;
    }
    const uint64_t at = offset + static_cast<uint64_t>(hit - p);
    uint32_t signature = 0;
    if (w.U32LE(at, signature)) {
      if (signature == kZipDescriptor) {
        if (const uint64_t n = DescriptorAt(w, at, at - dataAt)) return at + n;
      } else if (IsRecordSignature(signature)) {
        // A descriptor without its signature right before the next record.
        for (const uint64_t n : {uint64_t{12}, uint64_t{20}})
          if (at >= dataAt + n && DescriptorAt(w, at - n, at - n - dataAt) == n) return at;
      }
    }
    offset = at + 1;
  }
  return 0;
}

}  // namespace

int FileZIPAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || Le32(s) != kZipLocal) return 0;
  record->SetFileTypeId(68);
  return 1;
}

bool FileZIPAnalyser::IsZipRecord(CRawDataWindow& w, uint64_t offset) {
  uint32_t signature = 0;
  if (!w.U32LE(offset, signature)) return false;
  if (signature == kZipCentral || signature == kZipEnd || signature == kZip64End || signature == kZip64Locator)
    return true;
  if (signature != kZipLocal) return false;
  const uint8_t* h = w.GetData(offset, 30);
  return h && Le16(h + 8) <= 10 && Le16(h + 26) <= kZipMaxName;
}

uint64_t FileZIPAnalyser::GetZipRecordLength(CRawDataWindow& w, uint64_t offset, int& type, bool ooxml) {
  uint32_t signature = 0;
  if (!w.U32LE(offset, signature)) return 0;
  uint64_t length = 0;
  uint64_t nameAt = 0;
  uint16_t nameLength = 0;
  if (signature == kZipLocal) {
    const uint8_t* h = w.GetData(offset, 30);
    if (!h) return 0;
    nameLength = Le16(h + 26);
    const uint16_t extraLength = Le16(h + 28);
    const uint16_t flags = Le16(h + 6);
    uint64_t compressed = Le32(h + 18);
    // Reading the extra field may load another window over the one `h` points into.
    if (compressed == 0xFFFFFFFF) compressed = Zip64CompressedSize(w, offset + 30 + nameLength, extraLength);
    const uint64_t dataAt = offset + 30 + nameLength + extraLength;
    length = 30 + compressed + nameLength + extraLength;
    nameAt = offset + 30;
    if (flags & kZipSizesAfterData) {
      // A member written to a pipe: its sizes come after its data, which has to be searched
      // through for them; a member that states its size is only followed by the descriptor.
      if (compressed == 0) {
        const uint64_t max = MaxRawFileSize();
        if (const uint64_t end = FindDescriptorEnd(w, dataAt, max)) length = end - offset;
      } else {
        length += DescriptorAt(w, dataAt + compressed, compressed);
      }
    }
  } else if (signature == kZipCentral) {
    const uint8_t* h = w.GetData(offset, 46);
    if (!h) return 0;
    nameLength = Le16(h + 28);
    length = 46 + uint64_t{nameLength} + Le16(h + 30) + Le16(h + 32);
    nameAt = offset + 46;
  } else if (signature == kZipEnd) {
    const uint8_t* h = w.GetData(offset, 22);
    if (!h) return 0;
    return 22 + uint64_t{Le16(h + 20)};
  } else if (signature == kZip64End) {
    const uint8_t* h = w.GetData(offset, 12);
    if (!h) return 0;
    const uint64_t rest = Le64(h + 4);
    return rest > MaxRawFileSize() ? 0 : 12 + rest;
  } else if (signature == kZip64Locator) {
    return w.GetData(offset, 20) ? 20 : 0;
  } else {
    return 0;
  }
  if (ooxml) {
    for (const OoxmlPart& part : kOoxmlParts)
      if (NameIs(w, nameAt, nameLength, part.name)) type = part.type;
  }
  return length;
}

namespace {

// What the first member's name says the archive is: an Office Open XML or a CorelDRAW package.
struct ZipPackage {
  bool ooxml = false;
  bool cdr = false;
};
ZipPackage ScanFirstEntry(CRawDataWindow& w) {
  ZipPackage package;
  const uint8_t* h = w.GetData(0, 30);
  if (!h || Le32(h) != kZipLocal) return package;
  const uint16_t nameLength = Le16(h + 26);
  package.ooxml = NameIs(w, 30, nameLength, kContentTypes);
  package.cdr = NameIs(w, 30, nameLength, kCdrData);
  return package;
}

// What the walk learns of an archive's directory: where it starts, how many entries it has, and
// whether every entry's local header is where the entry says.
struct ZipDirectoryCheck {
  uint64_t firstCentral = UINT64_MAX;
  uint64_t centrals = 0;
  // The lowest offset an entry gives whose local header is not there (UINT64_MAX: none).
  uint64_t firstMisplaced = UINT64_MAX;
  bool endSeen = false;     // the last record walked is an end of central directory
  bool endHolds = false;    // and its counts and offsets agree with the entries walked
  bool zip64 = false;       // a Zip64 end record came before it
  uint64_t zip64Entries = 0, zip64Size = 0, zip64Offset = 0;

  void Restart() { *this = ZipDirectoryCheck(); }
};

// The local-header offset of the central-directory header at `at` (whose fixed part is `h`),
// from its Zip64 extra field when the header says so; false when it cannot be read.
bool CentralLocalOffset(CRawDataWindow& w, uint64_t at, const uint8_t* h, uint64_t& offset) {
  offset = Le32(h + 42);
  if (offset != 0xFFFFFFFF) return true;
  const uint16_t nameLength = Le16(h + 28), extraLength = Le16(h + 30);
  if (extraLength > kZipMaxSearchedExtra) return false;
  // The Zip64 field holds, in this order and only where the header has FF FF FF FF: the
  // original size, the compressed size and the local-header offset.
  const uint64_t skip = (Le32(h + 24) == 0xFFFFFFFF ? 8 : 0) + (Le32(h + 20) == 0xFFFFFFFF ? 8 : 0);
  const uint8_t* e = w.GetData(at + 46 + nameLength, extraLength);
  if (!e) return false;
  for (size_t i = 0; i + 4 <= extraLength;) {
    const uint16_t id = Le16(e + i), size = Le16(e + i + 2);
    if (i + 4 + size > extraLength) break;
    if (id == 0x0001 && size >= skip + 8) {
      offset = Le64(e + i + 4 + skip);
      return true;
    }
    i += 4 + size;
  }
  return false;
}

// Whether the local header the central-directory header at `at` points to is there, with the
// same name. The local headers are read through a window of their own: they lie far from the
// directory, and mostly in its order, so each window of them is read once.
bool CentralEntryInPlace(CRawDataWindow& w, CRawDataWindow& locals, uint64_t at, uint64_t& localOffset) {
  const uint8_t* h = w.GetData(at, 46);
  if (!h) return false;
  // Read first: a Zip64 offset is read from the extra field, which may load another window.
  const uint16_t nameLength = Le16(h + 28);
  if (!CentralLocalOffset(w, at, h, localOffset)) return false;
  const uint8_t* l = locals.GetData(localOffset, 30);
  if (!l || Le32(l) != kZipLocal || Le16(l + 26) != nameLength) return false;
  if (nameLength == 0) return true;
  const uint8_t* a = w.GetData(at + 46, nameLength);
  const uint8_t* b = locals.GetData(localOffset + 30, nameLength);
  return a && b && std::memcmp(a, b, nameLength) == 0;
}

// The bytes of an APK signing block at `offset` (u64 size of what follows it, the pairs, the
// same size again, "APK Sig Block 42"), when the next record after it is a central-directory
// header; 0 otherwise.
uint64_t ApkSigningBlockLength(CRawDataWindow& w, uint64_t offset) {
  const uint8_t* h = w.GetData(offset, 8);
  if (!h) return 0;
  const uint64_t size = Le64(h);
  if (size < 24 || size > MaxRawFileSize()) return 0;
  const uint8_t* tail = w.GetData(offset + size - 16, 32);
  if (!tail || Le64(tail) != size || std::memcmp(tail + 8, "APK Sig Block 42", 16) != 0) return 0;
  return Le32(tail + 24) == kZipCentral ? size + 8 : 0;
}

void NoteZipRecord(CRawDataWindow& w, CRawDataWindow& locals, uint64_t offset, ZipDirectoryCheck& d) {
  uint32_t signature = 0;
  if (!w.U32LE(offset, signature)) return;
  if (signature == kZipLocal) {
    // Members after a directory start another archive: its own directory must follow.
    if (d.centrals > 0 || d.endSeen) d.Restart();
    return;
  }
  if (signature == kZipCentral) {
    if (d.endSeen) d.Restart();
    if (d.firstCentral == UINT64_MAX) d.firstCentral = offset;
    ++d.centrals;
    uint64_t local = UINT64_MAX;
    if (!CentralEntryInPlace(w, locals, offset, local)) {
      const uint8_t* h = w.GetData(offset, 46);
      uint64_t stated = 0;
      d.firstMisplaced = std::min(d.firstMisplaced, h && CentralLocalOffset(w, offset, h, stated) ? stated : 0);
    }
    return;
  }
  if (signature == kZip64End) {
    const uint8_t* h = w.GetData(offset, 56);
    if (!h) return;
    d.zip64 = true;
    d.zip64Entries = Le64(h + 32);
    d.zip64Size = Le64(h + 40);
    d.zip64Offset = Le64(h + 48);
    return;
  }
  if (signature != kZipEnd) return;
  const uint8_t* h = w.GetData(offset, 22);
  if (!h) return;
  d.endSeen = true;
  uint64_t entries = Le16(h + 10), size = Le32(h + 12), start = Le32(h + 16);
  if (d.zip64 && (entries == 0xFFFF || size == 0xFFFFFFFF || start == 0xFFFFFFFF)) {
    entries = d.zip64Entries;
    size = d.zip64Size;
    start = d.zip64Offset;
  }
  const uint64_t first = d.centrals ? d.firstCentral : offset;
  d.endHolds = entries == d.centrals && start == first;
  // The Zip64 records stand between the directory and its end: there the size is not checked.
  if (!d.zip64) d.endHolds = d.endHolds && size == offset - first;
}

}  // namespace

int FileZIPAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  if (!w.GetData(0, 4) || !IsZipRecord(w, 0)) return 0;
  const ZipPackage package = ScanFirstEntry(w);
  int type = 68;
  uint64_t offset = GetZipRecordLength(w, 0, type, package.ooxml);
  if (offset == 0) return 0;
  // An archive is whole when its walk ends with the end of its central directory, that end
  // agrees with the directory walked, and every entry's local header is where the directory
  // says. One whose records break off (cut short, in pieces) ends where they do.
  ZipDirectoryCheck directory;
  CRawDataWindow locals(device, StartOf(record));
  const uint64_t max = MaxRawFileSize();
  while (offset <= max) {
    if (!IsZipRecord(w, offset)) {
      // A signed Android package keeps its signing block between its members and its directory.
      const uint64_t block = ApkSigningBlockLength(w, offset);
      if (block == 0) break;
      offset += block;
      continue;
    }
    const uint64_t length = GetZipRecordLength(w, offset, type, package.ooxml);
    if (length == 0) break;
    NoteZipRecord(w, locals, offset, directory);
    offset += length;
  }
  bool damaged = !directory.endSeen || !directory.endHolds;
  if (directory.firstMisplaced != UINT64_MAX) {
    // A piece not where the directory says: the archive ends with the last entry that is.
    damaged = true;
    if (directory.firstMisplaced > 0 && directory.firstMisplaced < offset) offset = directory.firstMisplaced;
  }
  if (package.cdr && !package.ooxml) type = 11;
  record->SetFileTypeId(type);
  record->SetLength(offset);
  record->SetDamaged(damaged);
  return 1;
}

// ---------------- RAR ----------------
// Marker 52 61 72 21 1A 07 00, then blocks: HEAD_CRC u16, HEAD_TYPE at 2, HEAD_FLAGS u16 at 3,
// HEAD_SIZE u16 at 5, for some types a u32 at 7 of data following the header. The archive ends
// with the block C4 3D 7B 00 40 07 00.

namespace {
const uint8_t kRarMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t kRarEnd[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

bool RarHeaderCrcHolds(CRawDataWindow& w, uint64_t offset) {
  const uint8_t* h = w.GetData(offset, 7);
  if (!h) return false;
  const uint16_t stored = Le16(h), headSize = Le16(h + 5);
  uint32_t crc = 0;
  return headSize > 2 && WindowCrc32(w, offset + 2, headSize - 2u, &crc) && (crc & 0xFFFF) == stored;
}
}  // namespace

int FileRARAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, kRarMarker, 7) != 0) return 0;
  record->SetFileTypeId(54);
  return 1;
}

FileRARAnalyser::Block FileRARAnalyser::GetRarBlockSize(CRawDataWindow& w, uint64_t offset, uint64_t& size) {
  const uint8_t* h = w.GetData(offset, 16);
  if (!h) {
    // A block near the device end may be shorter than the 16 bytes the widest test needs.
    h = w.GetData(offset, 7);
    if (!h) return Block::Unreadable;
    const uint8_t type = h[2];
    if (type != 0x73 && type != 0x76) return Block::Unsized;
  }
  const uint8_t type = h[2];
  const uint16_t headSize = Le16(h + 5);
  if (headSize <= 6) return Block::Unsized;
  switch (type) {
    case 0x73:
      if (headSize < 10) return Block::Unsized;
      size = headSize;
      return Block::Sized;
    case 0x74:
      if (Le32(h + 7) > Le32(h + 11) || h[15] > 4) return Block::Unsized;
      size = uint64_t{headSize} + Le32(h + 7);
      return Block::Sized;
    case 0x75:
      size = uint64_t{headSize} + Le16(h + 7);
      return Block::Sized;
    case 0x76:
      size = headSize;
      return Block::Sized;
    case 0x77:
      if (h[13] != 0) return Block::Unsized;
      size = uint64_t{headSize} + Le32(h + 7);
      return Block::Sized;
    case 0x78:
    case 0x7A:
    case 0x7B:
      if (headSize < 10) return Block::Unsized;
      size = uint64_t{headSize} + Le32(h + 7);  // 64-bit: a wrapped sum would not move forward
      return Block::Sized;
    default:
      return Block::Unsized;
  }
}

int FileRARAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  if (!w.GetData(0, 7)) return 0;
  uint64_t size = 0;
  if (GetRarBlockSize(w, 7, size) != Block::Sized) return 0;
  // Each block's header carries the low 16 bits of its CRC-32 (from HEAD_TYPE to its end): a
  // block whose header fails it ends the archive, damaged.
  bool damaged = !RarHeaderCrcHolds(w, 7);
  uint64_t offset = damaged ? 7 : 7 + size;
  if (!w.GetData(offset)) return 0;
  const uint64_t max = MaxRawFileSize();
  while (!damaged) {
    const Block b = GetRarBlockSize(w, offset, size);
    if (b == Block::Unreadable) return 0;
    if (b != Block::Sized || size == 0) break;
    if (!RarHeaderCrcHolds(w, offset)) {
      damaged = true;
      break;
    }
    offset += size;
    if (offset > max) break;
    if (!w.GetData(offset)) return 0;
  }
  const uint8_t* tail = w.GetData(offset, 7);
  if (!damaged && tail && std::memcmp(tail, kRarEnd, 7) == 0) offset += 7;
  record->SetLength(offset);
  record->SetDamaged(damaged);
  return 1;
}

// ---------------- GZ ----------------
// A member: 1F 8B 08, flags (1 text, 2 header CRC, 4 extra field, 8 name, 16 comment; the other
// bits zero), u32 time, extra flags, OS; then the extra field (u16 length first), the name and
// the comment (each ending in a zero byte) and the u16 header CRC, as the flags say; then the
// deflate stream, and the CRC-32 and the size mod 2^32 of the data (u32 each). Members back to
// back are one file: gzip decompresses them as one.
//
// A stream states no length: its end is found by inflating it, over no more than the largest
// carved size. Inflating reads the file in the window's spans: from memory while it lies in the
// blocks the RAW search keeps, from the device past them; random bytes break a false start within
// a few bytes.

namespace {

constexpr uint8_t kGzFlagHeaderCrc = 0x02;
constexpr uint8_t kGzFlagExtra = 0x04;
constexpr uint8_t kGzFlagName = 0x08;
constexpr uint8_t kGzFlagComment = 0x10;
constexpr uint8_t kGzFlagsReserved = 0xE0;
constexpr uint64_t kGzFixedHeader = 10;
constexpr uint64_t kGzTrailer = 8;
// A name or comment longer than this is no gzip header worth carving.
constexpr uint64_t kGzMaxText = 65536;
// A first member whose stream breaks before this offset is not taken for a gzip file at all.
constexpr uint64_t kGzLeastBrokenFile = 512;
constexpr size_t kGzOutputBytes = 65536;
// What one member may inflate to while it is sized: past kGzInflateFloor bytes, no more than
// kGzInflateRatio times the bytes it has read, and never past kGzInflateCap. Ordinary data
// compresses far less; a stream of zeros (1 GiB in 1 MB) would hold the carving pass for
// seconds, so such a member is sized by where the next member starts instead.
constexpr uint64_t kGzInflateFloor = uint64_t{4} << 20;
constexpr uint64_t kGzInflateRatio = 64;
constexpr uint64_t kGzInflateCap = uint64_t{1} << 30;

bool IsGzMemberStart(CRawDataWindow& w, uint64_t at) {
  const uint8_t* h = w.GetData(at, 4);
  return h && h[0] == 0x1F && h[1] == 0x8B && h[2] == 0x08 && (h[3] & kGzFlagsReserved) == 0;
}

// The next offset from `at` on, below `limit`, where a member header starts (its fixed header
// as gzip writes it: no reserved flag, extra flags 0, 2 or 4); 0 when there is none.
uint64_t FindGzMember(CRawDataWindow& w, uint64_t at, uint64_t limit) {
  while (at < limit) {
    size_t available = 0;
    const uint8_t* p = w.GetSpan(at, &available);
    if (!p) return 0;
    const size_t scan = static_cast<size_t>(std::min<uint64_t>(available, limit - at));
    const auto* hit = static_cast<const uint8_t*>(std::memchr(p, 0x1F, scan));
    if (!hit) {
      at += scan;
      continue;
    }
    const uint64_t candidate = at + static_cast<uint64_t>(hit - p);
    const uint8_t* h = w.GetData(candidate, 10);
    if (h && IsGzMemberStart(w, candidate) && (h[8] == 0 || h[8] == 2 || h[8] == 4)) return candidate;
    at = candidate + 1;
  }
  return 0;
}

// The offset after the zero byte that ends the text at `at`; 0 when there is none in reach.
uint64_t GzTextEnd(CRawDataWindow& w, uint64_t at, uint64_t limit) {
  const uint64_t stop = std::min(limit, at + kGzMaxText);
  while (at < stop) {
    size_t available = 0;
    const uint8_t* p = w.GetSpan(at, &available);
    if (!p) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, stop - at));
    if (const void* zero = std::memchr(p, 0, n)) return at + static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - p) + 1;
    at += n;
  }
  return 0;
}

// Where the deflate stream of the member at `at` starts; 0 when no member header is there.
uint64_t GzStreamStart(CRawDataWindow& w, uint64_t at, uint64_t limit) {
  if (!IsGzMemberStart(w, at)) return 0;
  uint8_t flags = 0;
  w.U8(at + 3, flags);
  uint64_t pos = at + kGzFixedHeader;
  if (flags & kGzFlagExtra) {
    uint16_t extra = 0;
    if (!w.U16LE(pos, extra)) return 0;
    pos += 2 + uint64_t{extra};
  }
  if ((flags & kGzFlagName) && (pos = GzTextEnd(w, pos, limit)) == 0) return 0;
  if ((flags & kGzFlagComment) && (pos = GzTextEnd(w, pos, limit)) == 0) return 0;
  if (flags & kGzFlagHeaderCrc) pos += 2;
  return pos < limit ? pos : 0;
}

enum class GzEnd {
  Ended,       // the stream ended and its CRC-32 and size hold
  NoMember,    // no member header at the offset
  Broken,      // the bytes are not deflate data from some point on
  Damaged,     // the stream ended, but its data fails the CRC-32 or the size
  Unfinished,  // the bytes ran out first: the limit, the device's end or a read
  Unbounded,   // it inflated to more than sizing may spend on it
};

// Inflates the member at `at`, reading no byte at or past `limit`. `end`: the offset after the
// member (Ended, Damaged), where it broke (Broken), or how far its bytes went (Unfinished).
GzEnd InflateGzMember(CRawDataWindow& w, uint64_t at, uint64_t limit, uint8_t* output, uint64_t& end) {
  end = at;
  const uint64_t start = GzStreamStart(w, at, limit);
  if (start == 0) return GzEnd::NoMember;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return GzEnd::NoMember;
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  uint64_t in = start;
  GzEnd result = GzEnd::Unfinished;
  for (;;) {
    if (z.avail_in == 0) {
      size_t available = 0;
      const uint8_t* p = in < limit ? w.GetSpan(in, &available) : nullptr;
      if (!p) break;  // Unfinished at `in`
      z.next_in = const_cast<Bytef*>(p);
      z.avail_in = static_cast<uInt>(std::min({static_cast<uint64_t>(available), limit - in, uint64_t{UINT32_MAX}}));
    }
    const uInt before = z.avail_in;
    z.next_out = output;
    z.avail_out = static_cast<uInt>(kGzOutputBytes);
    const int r = inflate(&z, Z_NO_FLUSH);
    in += before - z.avail_in;
    const size_t produced = kGzOutputBytes - z.avail_out;
    crc = crc32(crc, output, static_cast<uInt>(produced));
    size += produced;
    if (r == Z_STREAM_END) {
      result = GzEnd::Ended;
      break;
    }
    if (size > kGzInflateCap || (size > kGzInflateFloor && size / kGzInflateRatio > in - start)) {
      result = GzEnd::Unbounded;
      break;
    }
    // With bytes to read and room to write, a stream that moves no further is broken.
    if ((r != Z_OK && r != Z_BUF_ERROR) || (before != 0 && before == z.avail_in && produced == 0)) {
      result = GzEnd::Broken;
      break;
    }
  }
  inflateEnd(&z);
  end = in;
  if (result != GzEnd::Ended) return result;
  if (limit - in < kGzTrailer) {
    end = limit;
    return GzEnd::Unfinished;
  }
  const uint8_t* t = w.GetData(in, kGzTrailer);
  if (!t) {
    // The trailer is cut off: the member's bytes end where the device's do.
    size_t available = 0;
    if (w.GetSpan(in, &available)) end = in + std::min<uint64_t>(available, kGzTrailer);
    return GzEnd::Unfinished;
  }
  end = in + kGzTrailer;
  return Le32(t) == static_cast<uint32_t>(crc) && Le32(t + 4) == static_cast<uint32_t>(size) ? GzEnd::Ended
                                                                                             : GzEnd::Damaged;
}

}  // namespace

int FileGZAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || s[0] != 0x1F || s[1] != 0x8B || s[2] != 0x08) return 0;
  record->SetFileTypeId(29);
  return 1;
}

int FileGZAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  record->SetIncomplete(false);
  record->SetDamaged(false);
  const uint64_t max = MaxRawFileSize();
  CRawDataWindow w(device, StartOf(record));
  if (max == 0 || !w.GetData(0)) return 0;
  std::unique_ptr<uint8_t[]> output(new uint8_t[kGzOutputBytes]);
  uint64_t offset = 0;
  bool incomplete = false;
  bool damaged = false;
  for (;;) {
    uint64_t end = 0;
    const GzEnd how = InflateGzMember(w, offset, max, output.get(), end);
    if (how == GzEnd::Ended) {
      offset = end;
      if (IsGzMemberStart(w, offset)) continue;
      break;
    }
    // What follows a whole member is another file; a file whose first member is no gzip, or
    // breaks within its first bytes (as random bytes after a chance signature do), is none.
    if (how == GzEnd::NoMember) {
      if (offset == 0) return 0;
      break;
    }
    if (offset == 0 && how == GzEnd::Broken && end < kGzLeastBrokenFile) return 0;
    if (how == GzEnd::Unbounded) {
      // Its end is not known: it goes on to the next member's start, else as far as carving
      // takes a file.
      const uint64_t next = FindGzMember(w, end, max);
      offset = next ? next : max;
      incomplete = true;
      break;
    }
    // A stream that breaks off, or whose data fails its check, is damaged; one whose bytes ran
    // out (the device's end, the largest carved size) goes on past them.
    offset = end;
    if (how == GzEnd::Unfinished) incomplete = true;
    else damaged = true;
    break;
  }
  if (offset == 0) return 0;
  record->SetLength(offset);
  record->SetIncomplete(incomplete);
  record->SetDamaged(damaged);
  return 1;
}

// ---------------- TAR ----------------
// 512-byte headers ("ustar" at 257, size as octal text at 124), each followed by the member's
// data rounded up to 512 bytes. Two all-zero blocks end the archive, and tar writes whole
// records of 20 blocks, so zero blocks follow up to the next 10240-byte boundary.

namespace {
constexpr uint64_t kTarBlock = 512;
constexpr uint64_t kTarRecord = 20 * kTarBlock;

bool IsZeroBlock(const uint8_t* b) {
  return b[0] == 0 && std::memcmp(b, b + 1, kTarBlock - 1) == 0;
}

// The header's checksum (octal at 148, up to 8 characters) is the sum of its 512 bytes with
// those 8 counted as spaces; early tars summed the bytes as signed.
bool TarChecksumHolds(const uint8_t* h) {
  uint64_t stored = 0;
  size_t i = 148;
  while (i < 156 && h[i] == ' ') ++i;
  size_t digits = 0;
  for (; i < 156 && h[i] >= '0' && h[i] <= '7'; ++i, ++digits) stored = stored * 8 + (h[i] - '0');
  if (digits == 0) return false;
  int64_t unsignedSum = 8 * ' ', signedSum = 8 * ' ';
  for (size_t k = 0; k < kTarBlock; ++k) {
    if (k >= 148 && k < 156) continue;
    unsignedSum += h[k];
    signedSum += static_cast<int8_t>(h[k]);
  }
  return static_cast<int64_t>(stored) == unsignedSum || static_cast<int64_t>(stored) == signedSum;
}
}  // namespace

int FileTARAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s + 257, "ustar", 5) != 0) return 0;
  record->SetFileTypeId(59);
  return 1;
}

uint64_t FileTARAnalyser::ParseTarOctal(const uint8_t* field) {
  uint64_t value = 0;
  for (unsigned i = 0; i < 12; ++i) {
    const uint8_t c = field[i];
    const uint64_t d = (c >= '0' && c <= '9') ? uint64_t{c} - '0' : 0;
    value += d << ((30 - 3 * i) & 31);
  }
  return value;
}

int FileTARAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  if (!w.GetData(0)) return 0;
  const uint64_t max = MaxRawFileSize();
  uint64_t offset = 0;
  // An archive is whole when its walk reaches its end blocks through headers that check out.
  bool damaged = false;
  for (;;) {
    const uint8_t* h = w.GetData(offset, kTarBlock);
    if (!h) break;
    if (IsZeroBlock(h)) {
      // The end blocks and the zeros that fill the last record belong to the archive; a
      // block that is not zero (the next file) ends them early.
      offset += kTarBlock;
      for (bool second = true; second || offset % kTarRecord != 0; second = false) {
        const uint8_t* z = w.GetData(offset, kTarBlock);
        if (!z || !IsZeroBlock(z)) break;
        offset += kTarBlock;
      }
      break;
    }
    // Every member header (ustar, GNU and pax alike) carries the magic: anything else is what
    // follows a damaged or cut archive. Members of size 0 (folders, links) go on to the next.
    if (std::memcmp(h + 257, "ustar", 5) != 0) {
      if (offset == 0) return 0;
      damaged = true;
      break;
    }
    // A header whose checksum fails cannot be trusted with the size after it.
    if (!TarChecksumHolds(h)) {
      if (offset == 0) return 0;
      damaged = true;
      break;
    }
    const uint64_t size = ParseTarOctal(h + 124);
    offset += kTarBlock + (size + kTarBlock - 1) / kTarBlock * kTarBlock;
    if (offset > max) break;
    if (!w.GetData(offset)) break;
  }
  record->SetLength(offset);
  record->SetDamaged(damaged);
  return 1;
}

// ---------------- CAB ----------------
// "MSCF", reserved u32 at 4, cabinet size u32 at 8, reserved u32 at 12 and 20, version u16 at
// 24 (1.3).

int FileCABAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, "MSCF", 4) != 0) return 0;
  record->SetFileTypeId(10);
  const uint32_t size = Le32(s + 8);
  if (Le32(s + 4) != 0 || Le32(s + 12) != 0 || Le32(s + 20) != 0 || Le16(s + 24) != 0x0103 || size == 0) {
    record->SetLength(0);
    return 0;
  }
  record->SetLength(size);
  return 1;
}

// ---------------- LZH ----------------
// Members: header size byte at 0, method id "-lh5-" or "-lh0-" at 2, compressed size u32 at 7,
// header level at 20. Levels 0 and 1 count the header from byte 2: the next member follows
// header size + compressed size + 2 bytes on. Level 2 (what LHa for UNIX and jlha write) holds
// the whole header's size as a u16 at 0: the next member follows that + compressed size on.
// After the last member a single zero byte (a header of size 0) closes the archive.

namespace {
bool IsLzhMethod(const uint8_t* p) {
  return std::memcmp(p, "-lh5-", 5) == 0 || std::memcmp(p, "-lh0-", 5) == 0;
}
}  // namespace

int FileLZHAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || !IsLzhMethod(s + 2)) return 0;
  record->SetFileTypeId(34);
  return 1;
}

int FileLZHAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  if (!w.GetData(0)) return 0;
  const uint64_t max = MaxRawFileSize();
  uint64_t offset = 0;
  for (;;) {
    const uint8_t* h = w.GetData(offset, 11);
    if (!h || !IsLzhMethod(h + 2)) {
      if (offset == 0) return 0;
      // The closing zero byte belongs to the archive: archivers read up to it.
      uint8_t end = 0xFF;
      if (w.U8(offset, end) && end == 0) ++offset;
      break;
    }
    const uint64_t headerByte = h[0], headerWord = Le16(h), compressed = Le32(h + 7);
    uint8_t level = 0;
    if (!w.U8(offset + 20, level)) break;
    const uint64_t step = level == 2 ? headerWord + compressed : headerByte + compressed + 2;
    if (step == 0) break;  // a level-2 header of size 0 would not move on
    offset += step;
    if (offset > max) break;
    if (!w.GetData(offset)) break;
  }
  record->SetLength(offset);
  return 1;
}

// ---------------- CHM ----------------
// "ITSF", header length u32 at 8 (96), two GUIDs at 24 and 40; the header section table at 96
// whose first entry (u32 0x1FE at +0, zeros at +4, +16, +20) is followed by the file size (u64 at
// 104).

namespace {
const uint8_t kChmGuid1[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                               0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
const uint8_t kChmGuid2[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                               0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
}  // namespace

int FileCHMAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, "ITSF", 4) != 0 || Le32(s + 8) != 96) return 0;
  // Free Pascal's chmcmd writes the first GUID in both places; its files are CHMs all the same.
  if (std::memcmp(s + 24, kChmGuid1, 16) != 0) return 0;
  if (std::memcmp(s + 40, kChmGuid2, 16) != 0 && std::memcmp(s + 40, kChmGuid1, 16) != 0) return 0;
  const uint8_t* t = s + 96;
  if (Le32(t) != 0x1FE || Le32(t + 4) != 0 || Le32(t + 16) != 0 || Le32(t + 20) != 0) return 0;
  record->SetFileTypeId(12);
  record->SetLength(Le64(s + 104));
  return 1;
}

// ---------------- HLP ----------------
// 3F 5F 03 00, directory start u32 at 4, file size u32 at 12.

int FileHLPAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || Le32(s) != 0x00035F3F) return 0;
  const uint32_t directory = Le32(s + 4);
  const uint32_t size = Le32(s + 12);
  if (size <= 511 || size < directory) return 0;
  record->SetFileTypeId(30);
  record->SetLength(size);
  return 1;
}
