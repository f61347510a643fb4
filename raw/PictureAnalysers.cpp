// Picture analysers other than JPEG: PNG, GIF, BMP, ICO/CUR, TIFF/NEF, PSD, PSP, CPT, CRW.
#include "raw/PictureAnalysers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "model/RawFileInfo.h"
#include "platform/ByteReader.h"
#include "raw/CarveBytes.h"
#include "raw/RawDataWindow.h"
#include "storage/StorageDevice.h"

using carve::Be32;
using carve::Le16;
using carve::Le32;
using carve::StartOf;

// ---------------- PNG ----------------
// 89 50 4E 47 0D 0A 1A 0A, then chunks: big-endian u32 length, 4-byte type (ASCII letters),
// data, and the CRC-32 of type and data. The first chunk is IHDR (width at 16, height at 20);
// the file ends after IEND's CRC.
//
// Every chunk's CRC is checked: one that fails makes the file damaged. A file whose chunks break
// off before IEND (cut short, or in pieces) ends after its last chunk whose CRC holds, so that
// it never runs on into what follows it.

namespace {
constexpr uint64_t kPngMaxChunkOffset = 0x1400000;
const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool IsPngChunkType(const uint8_t* t) {
  for (int i = 0; i < 4; ++i)
    if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) return false;
  return true;
}
}  // namespace

int FilePNGAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, kPngSignature, 8) != 0) return 0;
  record->SetFileTypeId(47);
  return 1;
}

int FilePNGAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  const uint8_t* h = w.GetData(0, 24);
  if (!h || std::memcmp(h + 12, "IHDR", 4) != 0) return 0;
  uint32_t ihdr = 0, width = 0, height = 0;
  w.U32BE(8, ihdr);
  w.U32BE(16, width);
  w.U32BE(20, height);
  if (static_cast<int32_t>(width) <= 0 || static_cast<int32_t>(height) <= 0) return 0;
  if (uint64_t{ihdr} > kPngMaxChunkOffset) return 0;
  uint64_t offset = 8;
  uint64_t lastGood = 0;  // after the last chunk whose CRC holds
  bool ended = false, damaged = false, lastHeld = true;
  for (;;) {
    if (offset > kPngMaxChunkOffset) {
      // A chunk that checked out points this far: a picture larger than carving takes.
      if (lastHeld) return 0;
      break;
    }
    const uint8_t* c = w.GetData(offset, 8);
    if (!c) break;
    const uint32_t length = Be32(c);
    if (length > kPngMaxChunkOffset || !IsPngChunkType(c + 4)) break;
    const bool end = std::memcmp(c + 4, "IEND", 4) == 0;
    uint32_t crc = 0, stored = 0;
    if (!WindowCrc32(w, offset + 4, uint64_t{length} + 4, &crc) || !w.U32BE(offset + 8 + length, stored)) break;
    offset += uint64_t{length} + 12;
    lastHeld = crc == stored;
    if (lastHeld) lastGood = offset;
    else damaged = true;
    if (end) {
      ended = true;
      break;
    }
  }
  if (!ended) {
    // Not even the header checks out: no PNG starts here.
    if (lastGood == 0) return 0;
    damaged = true;
    offset = lastGood;
  }
  record->SetLength(offset);
  record->SetDamaged(damaged);
  return 1;
}

// ---------------- GIF ----------------
// "GIF87a"/"GIF89a", logical screen (packed byte at 10: bit 7 global colour table of
// 3 x 2^((packed & 7) + 1) bytes) from 13 on; then blocks: 21 extension (label, sub-blocks),
// 2C image (descriptor of 9 bytes, optional local table, LZW code size, sub-blocks), 3B trailer.
// Sub-blocks: a size byte then that many bytes, ended by a size of 0.

namespace {

// Bytes of a GIF are read no further than the largest carved size: erased flash (all FF)
// after a header would otherwise read as sub-blocks to the device end.
struct GifReader {
  CRawDataWindow& w;
  uint64_t max;
  bool Byte(uint64_t at, uint8_t& v) { return at <= max && w.U8(at, v); }
  bool SkipSubBlocks(uint64_t& pos) {
    uint8_t size = 0;
    for (;;) {
      if (!Byte(pos, size)) return false;
      if (size == 0) return true;
      pos += uint64_t{size} + 1;
    }
  }
};

constexpr uint32_t kGifMaxScan = 1024;

}  // namespace

int FileGIFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || (std::memcmp(s, "GIF87a", 6) != 0 && std::memcmp(s, "GIF89a", 6) != 0)) return 0;
  record->SetFileTypeId(28);
  return 1;
}

int FileGIFAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  GifReader r{w, MaxRawFileSize()};
  const uint8_t* h = w.GetData(0, 13);
  if (!h) return 0;
  const bool gif89 = h[4] == '9';
  uint64_t pos = 13;
  if (h[10] & 0x80) pos += 3ull << ((h[10] & 7) + 1);
  // Bytes that are no block where a block must start, or blocks that break off, damage the
  // file. A file with at least one whole picture then ends after its last whole block.
  uint64_t lastGood = 0;
  bool damaged = false;
  const auto broken = [&]() {
    if (lastGood == 0) return 0;
    record->SetLength(lastGood);
    record->SetDamaged(true);
    return 1;
  };
  uint32_t scanned = 0;
  uint8_t c = 0;
  if (!r.Byte(pos, c)) return 0;
  for (;;) {
    if (c == 0x3B) break;
    while (c == 0x21) {
      pos += 2;
      if (!r.SkipSubBlocks(pos)) return broken();
      pos += 1;
      if (lastGood) lastGood = pos;
      if (!r.Byte(pos, c)) return broken();
    }
    // Anything but an image separator here is junk: look a little way on for one.
    uint64_t j = 0;
    while (c != 0x2C) {
      damaged = true;
      uint8_t skip = 0;
      if (gif89 && c == 0x21 && r.Byte(pos + j + 2, skip)) pos += skip;
      if (scanned >= kGifMaxScan) return broken();
      ++scanned;
      ++j;
      if (!r.Byte(pos + j, c)) return broken();
      uint8_t next = 0;
      if (c == 0x3B && r.Byte(pos + j + 1, next) && next == 0) break;
    }
    pos += j;
    if (c != 0x2C) continue;
    uint8_t packed = 0;
    if (!r.Byte(pos + 9, packed)) return broken();
    pos += 10;
    if (packed & 0x80) pos += 3ull << ((packed & 7) + 1);
    scanned = 0;
    uint8_t codeSize = 0;
    if (!r.Byte(pos, codeSize)) return broken();
    // LZW codes start at 3 to 9 bits: the minimum code size is 2 to 8.
    if (codeSize < 2 || codeSize > 8) damaged = true;
    pos += 1;
    if (!r.SkipSubBlocks(pos)) return broken();
    pos += 1;
    lastGood = pos;
    if (!r.Byte(pos, c)) break;  // nothing readable after the last image: it ends here
  }
  record->SetLength(pos + 1);
  record->SetDamaged(damaged);
  return 1;
}

// ---------------- BMP ----------------
// "BM", u32 file size at 2, two reserved u16 at 6 and 8, u32 data offset at 10, u32 info-header
// size at 14 (40 BITMAPINFOHEADER, 124 BITMAPV5HEADER are taken).

int FileBMPAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || Le16(s) != 0x4D42 || Le16(s + 6) != 0 || Le16(s + 8) != 0) return 0;
  record->SetFileTypeId(9);
  const uint32_t info = Le32(s + 14);
  if (info != 40 && info != 124) {
    record->SetLength(0);
    return 0;
  }
  record->SetLength(Le32(s + 2));
  return 1;
}

// ---------------- ICO / CUR ----------------
// u16 0, u16 kind (1 icon, 2 cursor), u16 count; then count 16-byte entries: width, height,
// colours, reserved (0), u16 planes or hotspot x, u16 bits or hotspot y, u32 size, u32 offset.

namespace {
constexpr uint32_t kIconMaxImage = 0xA00000;
constexpr uint64_t kIconMaxLength = 0x100001;
}  // namespace

int FileICOAnalyser::IsValidIconEntry(const uint8_t* e) {
  return e[3] == 0 && Le16(e + 6) <= 256 && Le32(e + 8) <= kIconMaxImage && Le32(e + 12) <= kIconMaxImage;
}

int FileICOAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || s[0] != 0 || s[1] != 0 || (s[2] != 1 && s[2] != 2) || s[3] != 0) return 0;
  const uint16_t count = Le16(s + 4);
  if (count < 1 || count > 16) return 0;
  uint64_t length = 6;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = s + 6 + 16 * i;  // 16 entries end at 262, inside the sector
    if (!IsValidIconEntry(e)) return 0;
    length += uint64_t{Le32(e + 8)} + 16;
  }
  if (length >= kIconMaxLength) return 0;
  record->SetFileTypeId(s[2] == 1 ? 32 : 18);
  record->SetLength(length);
  return 1;
}

// ---------------- TIFF / NEF ----------------
// "II" 2A 00 or "MM" 00 2A, u32 first IFD offset at 4. IFD: u16 count, 12-byte entries (u16
// tag, u16 type, u32 count, u32 value, or the values themselves when they fit in 4 bytes), u32
// offset of the next IFD (0: none). Tags used: 271 Make, 272 Model; the pieces of the picture,
// in pairs of offsets and byte counts: 273/279 strips, 324/325 tiles, 513/514 the JPEG
// thumbnail; directories of their own: 330 SubIFDs, 34665 EXIF, 34853 GPS, 40965 Interop.
// Nothing marks a TIFF's end: the file ends with the last byte any of these points to.

namespace {
constexpr uint16_t kTiffMaxEntries = 512;
constexpr size_t kTiffTextBytes = 64;
// Directories one walk reads, and strips and tiles it sizes, at most: a damaged file cannot
// keep it reading.
constexpr size_t kTiffMaxDirectories = 64;
constexpr uint64_t kTiffMaxPieces = uint64_t{1} << 20;
constexpr uint16_t kTiffTypeIfd = 13;

struct TiffEntry {
  uint64_t at = 0;  // the entry's offset; 0: none
  uint16_t tag = 0, type = 0;
  uint32_t count = 0, value = 0;
};

struct PiecePair {
  uint16_t offsetsTag, countsTag;
};
constexpr PiecePair kTiffPieces[] = {{273, 279}, {324, 325}, {513, 514}};

bool IsTiffDirectoryTag(uint16_t tag) { return tag == 34665 || tag == 34853 || tag == 40965; }
}  // namespace

struct FileTIFAnalyser::Walk {
  Walk(CRawDataWindow& window, uint64_t largest) : w(window), max(largest) {}

  CRawDataWindow& w;
  uint64_t max;
  std::vector<uint32_t> directories;  // in the order they are read, each once
  uint64_t pieces = 0;
  char model[kTiffTextBytes + 1] = {};
  bool haveModel = false;

  void Queue(uint32_t offset) {
    if (offset == 0 || offset > max || directories.size() >= kTiffMaxDirectories) return;
    if (std::find(directories.begin(), directories.end(), offset) == directories.end()) directories.push_back(offset);
  }
};

uint32_t FileTIFAnalyser::GetTiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case kTiffTypeIfd: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

namespace {
// Value i of a SHORT, LONG or IFD entry, from the entry itself when its values fit there.
bool TiffValue(CRawDataWindow& w, bool big, const TiffEntry& e, uint32_t i, uint32_t& v) {
  if (e.type == 3) {
    uint16_t s = 0;
    if (!w.U16((e.count <= 2 ? e.at + 8 : uint64_t{e.value}) + 2ull * i, big, s)) return false;
    v = s;
    return true;
  }
  if (e.type != 4 && e.type != kTiffTypeIfd) return false;
  return w.U32((e.count <= 1 ? e.at + 8 : uint64_t{e.value}) + 4ull * i, big, v);
}
}  // namespace

int FileTIFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  static const uint8_t kMotorola[4] = {0x4D, 0x4D, 0x00, 0x2A}, kIntel[4] = {0x49, 0x49, 0x2A, 0x00};
  if (!s || (std::memcmp(s, kMotorola, 4) != 0 && std::memcmp(s, kIntel, 4) != 0)) return 0;
  record->SetFileTypeId(60);
  return 1;
}

int FileTIFAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  title_.clear();
  dateText_.clear();
  record->SetIncomplete(false);
  CRawDataWindow w(device, StartOf(record));
  if (!w.GetData(0)) return 0;
  uint64_t length = WalkIfd(record, device);
  // A file pointing past the largest carved size cannot be carved whole.
  const uint64_t max = MaxRawFileSize();
  if (length > max) {
    length = max;
    record->SetIncomplete(true);
  }
  record->SetLength(length);
  return 1;
}

uint64_t FileTIFAnalyser::WalkIfd(CRawFileInfo* record, IStorageDevice* device) {
  lengthFound_ = 0;
  CRawDataWindow w(device, StartOf(record));
  const uint8_t* h = w.GetData(0, 8);
  if (!h) return 0;
  bigEndian_ = h[0] == 0x4D && h[1] == 0x4D && h[2] == 0x00 && h[3] == 0x2A;
  uint32_t ifd0 = 0;
  w.U32(4, bigEndian_, ifd0);
  Walk walk(w, MaxRawFileSize());
  if (ifd0 > walk.max) return 0;
  walk.directories.push_back(ifd0);
  lengthFound_ = 8;
  // The list grows while it is read: directories point to further ones.
  for (size_t i = 0; i < walk.directories.size(); ++i) {
    if (!ReadDirectory(walk, walk.directories[i], i == 0) && i == 0) {
      lengthFound_ = 0;
      return 0;
    }
  }
  if (walk.haveModel && std::strncmp(walk.model, "NIKON", 5) == 0) {
    record->SetFileTypeId(73);
    title_ = TitleFromDiskText(std::string_view(walk.model, std::strlen(walk.model)));
    record->SetTitle(title_);
    record->SetDateText(std::string());
  }
  return lengthFound_;
}

bool FileTIFAnalyser::ReadDirectory(Walk& walk, uint64_t offset, bool first) {
  CRawDataWindow& w = walk.w;
  uint16_t count = 0;
  if (!w.U16(offset, bigEndian_, count) || count == 0 || count > kTiffMaxEntries) return false;
  // The whole directory is read before any of it counts: bytes that only look like one add
  // nothing.
  std::vector<TiffEntry> entries(count);
  uint64_t end = offset + 2 + 12ull * count + 4;
  for (uint16_t k = 0; k < count; ++k) {
    TiffEntry& e = entries[k];
    e.at = offset + 2 + 12ull * k;
    if (!w.U16(e.at, bigEndian_, e.tag) || !w.U16(e.at + 2, bigEndian_, e.type) ||
        !w.U32(e.at + 4, bigEndian_, e.count) || !w.U32(e.at + 8, bigEndian_, e.value))
      return false;
    const uint32_t typeSize = GetTiffTypeSize(e.type);
    if (typeSize == 0 && !first) return false;  // a field type no TIFF writer uses
    const uint64_t bytes = uint64_t{typeSize} * e.count;
    if (bytes > 4) end = std::max(end, uint64_t{e.value} + bytes);
  }
  uint32_t next = 0;
  w.U32(offset + 2 + 12ull * count, bigEndian_, next);
  for (const TiffEntry& e : entries) {
    if (first && (e.tag == 271 || e.tag == 272)) {
      // A text of up to four bytes sits in the value field itself.
      const uint64_t bytes = uint64_t{GetTiffTypeSize(e.type)} * e.count;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes, kTiffTextBytes));
      const uint8_t* t = take == 0 ? nullptr : w.GetData(bytes <= 4 ? e.at + 8 : e.value, take);
      if (take != 0 && !t) return false;
      if (e.tag == 272) {
        std::memset(walk.model, 0, sizeof walk.model);
        if (t) std::memcpy(walk.model, t, take);
        walk.haveModel = walk.model[0] != '\0';
      }
    } else if (e.tag == 330) {
      for (uint32_t i = 0; i < e.count && i < kTiffMaxDirectories; ++i) {
        uint32_t sub = 0;
        if (!TiffValue(w, bigEndian_, e, i, sub)) break;
        walk.Queue(sub);
      }
    } else if (IsTiffDirectoryTag(e.tag) && e.count == 1) {
      walk.Queue(e.value);
    }
  }
  walk.Queue(next);
  lengthFound_ = std::max(lengthFound_, end);

  // Each piece ends at its offset plus its byte count. The two lists are read through windows of
  // their own, so that walking them side by side reads each once.
  for (const PiecePair& pair : kTiffPieces) {
    const TiffEntry *offsets = nullptr, *counts = nullptr;
    for (const TiffEntry& e : entries) {
      if (e.tag == pair.offsetsTag) offsets = &e;
      if (e.tag == pair.countsTag) counts = &e;
    }
    if (!offsets || !counts) continue;
    CRawDataWindow ow(w.GetDevice(), w.GetFileStartSector()), cw(w.GetDevice(), w.GetFileStartSector());
    const uint64_t n = std::min<uint64_t>({offsets->count, counts->count, kTiffMaxPieces - walk.pieces});
    walk.pieces += n;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t at = 0, bytes = 0;
      if (!TiffValue(ow, bigEndian_, *offsets, i, at) || !TiffValue(cw, bigEndian_, *counts, i, bytes)) break;
      if (bytes != 0) lengthFound_ = std::max(lengthFound_, uint64_t{at} + bytes);
    }
  }
  return true;
}

// ---------------- PSD ----------------
// Big-endian: "8BPS", u16 version 1 at 4, six reserved zero bytes, u16 channels at 12, u32
// height at 14, u32 width at 18, u16 depth at 22, u16 colour mode at 24; then three sections
// each led by a u32 length (colour-mode data at 26, image resources, layers and masks), then a
// u16 compression: 0 raw, 1 RLE (a u16 byte count per row and channel, then the rows).

int FilePSDAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, "8BPS", 4) != 0) return 0;
  record->SetFileTypeId(50);
  return 1;
}

int FilePSDAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  const uint8_t* h = w.GetData(0, 30);
  if (!h) return 0;
  uint16_t version = 0, reserved = 0, channels = 0, depth = 0;
  uint32_t reserved2 = 0, height = 0, width = 0, colourData = 0;
  w.U16BE(4, version);
  w.U16BE(6, reserved);
  w.U32BE(8, reserved2);
  if (version != 1 || reserved != 0 || reserved2 != 0) return 0;
  w.U16BE(12, channels);
  w.U32BE(14, height);
  w.U32BE(18, width);
  w.U16BE(22, depth);
  w.U32BE(26, colourData);
  uint64_t pos = 30 + uint64_t{colourData};
  uint32_t section = 0;
  if (!w.U32BE(pos, section)) return 0;
  pos += 4 + uint64_t{section};
  if (!w.U32BE(pos, section)) return 0;
  pos += 4 + uint64_t{section};
  uint16_t compression = 0;
  if (!w.U16BE(pos, compression)) return 0;
  pos += 2;
  uint64_t data = 0;
  if (compression == 0) {
    const unsigned __int128 bits = static_cast<unsigned __int128>(uint64_t{channels} * height) * width * depth;
    data = static_cast<uint64_t>(std::min<unsigned __int128>(bits / 8, std::numeric_limits<uint64_t>::max()));
  } else if (compression == 1) {
    const uint64_t max = MaxRawFileSize();
    const uint64_t rows = uint64_t{channels} * height;
    for (uint64_t row = 0; row < rows && pos <= max; ++row) {
      uint16_t bytes = 0;
      if (!w.U16BE(pos, bytes)) return 0;
      data += bytes;
      pos += 2;
    }
  } else {
    return 0;
  }
  record->SetLength(pos + data);
  return 1;
}

// ---------------- PSP ----------------
// "Paint Shop Pro Image File" 0A 1A and five zero bytes, version at 32; blocks from 36 on, each
// "~BK" 00, u16 block id, u32 block length (after the 10-byte header).

namespace {
const char kPspSignature[32] = "Paint Shop Pro Image File\n\x1a\0\0\0\0";
constexpr uint32_t kPspBlockMagic = 0x004B427E;
}  // namespace

int FilePSPAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, kPspSignature, 32) != 0) return 0;
  record->SetFileTypeId(51);
  return 1;
}

int FilePSPAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  const uint64_t max = MaxRawFileSize();
  uint64_t offset = 36;
  uint32_t magic = 0;
  if (!w.U32LE(offset, magic)) return 0;
  while (magic == kPspBlockMagic) {
    uint32_t size = 0;
    if (!w.U32LE(offset + 6, size)) return 0;
    offset += 10 + uint64_t{size};  // moves on by at least 10: the walk always ends
    if (offset > max) break;
    if (!w.U32LE(offset, magic)) return 0;
  }
  if (offset < 512) return 0;
  record->SetLength(offset);
  return 1;
}

// ---------------- CPT ----------------
// "CPT7FILE"/"CPT8FILE"/"CPT9FILE", u32 entry count at 40, u32 table offset at 52 (316); the
// table holds 8-byte entries whose first u32 is a block offset; the last block leads to the end.

int FileCPTAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s) return 0;
  if (std::memcmp(s, "CPT7FILE", 8) != 0 && std::memcmp(s, "CPT8FILE", 8) != 0 && std::memcmp(s, "CPT9FILE", 8) != 0)
    return 0;
  if (Le32(s + 52) != 316) return 0;
  record->SetFileTypeId(15);
  record->SetLength(0);
  return 1;
}

int FileCPTAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  uint32_t table = 0, count = 0;
  if (!w.GetData(0) || !w.U32LE(52, table) || !w.GetData(table) || !w.U32LE(40, count)) return 0;
  const uint64_t lastEntry = uint64_t{table} + 8ull * count;
  if (lastEntry < 8) return 0;
  uint32_t d = 0, v = 0, at60 = 0;
  if (!w.U32LE(lastEntry - 8, d) || !w.U32LE(uint64_t{d} + 32, v)) return 0;
  uint64_t p = uint64_t{d} + 60;
  if (v != 0) {
    if (!w.U32LE(uint64_t{d} + 60, at60)) return 0;
    if (at60 == v) p = uint64_t{d} + v + 60;
  }
  uint32_t a = 0, b = 0;
  if (!w.U32LE(p, a) || !w.U32LE(p + 4, b)) return 0;
  uint64_t length = d;
  if (a != 0 && b != 0) {
    uint32_t x = 0, y = 0;
    if (a < 8 || !w.U32LE(uint64_t{a} - 8, x) || !w.U32LE(uint64_t{a} - 4, y)) return 0;
    length = uint64_t{x} + y;
  }
  record->SetLength(length);
  return 1;
}

// ---------------- CRW ----------------
// "II", u32 header length 26, "HEAPCCDR", version 2. The length is found by looking for the
// camera's record: "High definition CCD image" at +0, "CRW:High definition CCD image" at +32,
// "Canon" at +122 and "Canon PowerShot" at +128.

namespace {
const uint8_t kCrwSignature[16] = {0x49, 0x49, 0x1A, 0x00, 0x00, 0x00, 0x48, 0x45,
                                   0x41, 0x50, 0x43, 0x43, 0x44, 0x52, 0x02, 0x00};
constexpr uint64_t kCrwSearchLimit = 0x1400000;
constexpr size_t kCrwRecordBytes = 144;
}  // namespace

FileCRWAnalyser::~FileCRWAnalyser() { delete[] buffer_; }

int FileCRWAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, kCrwSignature, 16) != 0) return 0;
  record->SetFileTypeId(16);
  return 1;
}

const uint8_t* FileCRWAnalyser::ReadAt(uint64_t position, IStorageDevice* device) {
  if (!device) return nullptr;
  const int s = device->GetSectorSize();
  if (s < 512 || s > 65536 || (s & (s - 1)) != 0) return nullptr;
  const uint32_t ss = static_cast<uint32_t>(s);
  const uint64_t sector = position / ss;
  const uint64_t within = position % ss;
  const uint32_t need = within + kCrwRecordBytes > ss ? 2 : 1;
  if (device == heldDevice_ && ss == bufferSectorSize_ && heldSector_ != UINT64_MAX && sector >= heldSector_ &&
      sector + need <= heldSector_ + heldSectors_)
    return buffer_ + (sector - heldSector_) * ss + within;
  if (ss != bufferSectorSize_) {
    delete[] buffer_;
    buffer_ = new (std::nothrow) uint8_t[2 * static_cast<size_t>(ss)];
    bufferSectorSize_ = buffer_ ? ss : 0;
    heldSector_ = UINT64_MAX;
    if (!buffer_) return nullptr;
  }
  const uint64_t total = device->GetTotalSectors();
  if (sector >= total || total - sector < need) return nullptr;
  const uint32_t count = total - sector >= 2 ? 2 : 1;
  heldDevice_ = device;
  heldSector_ = UINT64_MAX;
  if (!device->ReadSectors(buffer_, sector, count)) return nullptr;
  heldSector_ = sector;
  heldSectors_ = count;
  return buffer_ + within;
}

int FileCRWAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record || !device) return 0;
  heldSector_ = UINT64_MAX;  // the device's bytes may have changed since the last file
  const int s = device->GetSectorSize();
  if (s < 512 || s > 65536) return 0;
  const uint64_t ss = static_cast<uint64_t>(s);
  const uint64_t start = StartOf(record);
  if (start > std::numeric_limits<uint64_t>::max() / ss - 1) return 0;
  const uint64_t base = start * ss;
  uint64_t limit = kCrwSearchLimit;
  for (uint64_t i = 16; i <= limit; ++i) {
    const uint8_t* p = ReadAt(base + i, device);
    if (!p) return 0;
    if (p[0] != 'H' || std::memcmp(p, "High definition CCD image", 25) != 0) continue;
    if (std::memcmp(p + 32, "CRW:High definition CCD image", 29) != 0 || std::memcmp(p + 122, "Canon", 5) != 0 ||
        std::memcmp(p + 128, "Canon PowerShot", 15) != 0)
      continue;
    uint64_t n = (i + ss - 1) / ss;
    const uint64_t total = device->GetTotalSectors();
    const uint64_t left = total > start ? total - start : 0;
    limit = std::min(n, left) * ss;
    break;
  }
  record->SetLength(limit);
  return 1;
}
