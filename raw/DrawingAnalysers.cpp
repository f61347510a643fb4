#include "raw/DrawingAnalysers.h"

#include <algorithm>
#include <cstring>

#include "model/RawFileInfo.h"
#include "raw/CarveBytes.h"
#include "raw/RawDataWindow.h"

using carve::Le16;
using carve::Le32;
using carve::LowerAscii;
using carve::StartOf;

// ---------------- WMF ----------------
// Standard header 01 00 09 00 (type, header words, version), size in words u32 at 6, parameter
// words u16 at 16 (0). Placeable header D7 CD C6 9A 00 00, bounding box, inch u16 at 14, u32 0
// at 16, checksum u16 at 20 (XOR of the ten words before it), then the standard header at 22.

int FileWMFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s) return 0;
  static const uint8_t kStandard[4] = {0x01, 0x00, 0x09, 0x00};
  static const uint8_t kPlaceable[6] = {0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00};
  uint64_t length = 0;
  if (std::memcmp(s, kStandard, 4) == 0) {
    if (Le16(s + 16) != 0) return 0;
    length = 2 * uint64_t{Le32(s + 6)};
  } else if (std::memcmp(s, kPlaceable, 6) == 0) {
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i) sum ^= Le16(s + 2 * i);
    if (sum != Le16(s + 20) || Le16(s + 4) != 0 || Le32(s + 16) != 0 || Le32(s + 22) != 0x00090001 ||
        Le16(s + 38) != 0)
      return 0;
    length = 2 * uint64_t{Le32(s + 28)} + 22;
  } else {
    return 0;
  }
  record->SetFileTypeId(66);
  record->SetLength(length);
  return 1;
}

// ---------------- EMF ----------------
// The header record: signature " EMF" u32 at 40, file size u32 at 48, reserved u16 at 58.

int FileEMFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || Le32(s + 40) != 0x464D4520 || Le16(s + 58) != 0 || Le32(s + 48) == 0) return 0;
  record->SetFileTypeId(24);
  record->SetLength(Le32(s + 48));
  return 1;
}

// ---------------- EPS ----------------
// DOS EPS header: C5 D0 D3 C6, then offset and length u32 pairs of the PostScript (4, 8), the
// metafile preview (12, 16) and the TIFF preview (20, 24); checksum u16 at 28 (FF FF: none). The
// file ends with the section that ends last, whichever previews it has.

int FileEPSAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  static const uint8_t kHead[4] = {0xC5, 0xD0, 0xD3, 0xC6};
  if (!s || std::memcmp(s, kHead, 4) != 0) return 0;
  const uint8_t* c = s + 28;
  const bool form = c[0] == 0xFF && c[1] == 0xFF &&
                    ((c[2] == 0x25 && c[3] == 0x21) || (c[2] == 0 && c[3] == 0) ||
                     (LowerAscii(c[2]) == 'i' && LowerAscii(c[3]) == 'i'));
  if (!form) return 0;
  uint64_t length = 0;
  for (int section = 0; section < 3; ++section) {
    const uint32_t offset = Le32(s + 4 + 8 * section);
    const uint32_t size = Le32(s + 8 + 8 * section);
    if (offset != 0 && size != 0) length = std::max(length, uint64_t{offset} + size);
  }
  record->SetFileTypeId(25);
  record->SetLength(length);
  return 1;
}

// ---------------- DXF, FreeHand: end markers ----------------

namespace {
const char kDxfHead[] = "  0\r\nSECTION\r\n  2\r\nHEADER\r\n";
const uint8_t kFh11Head[16] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                               0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
}  // namespace

int FileDXFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, kDxfHead, 27) != 0) return 0;
  record->SetFileTypeId(23);
  return 1;
}

int FileDXFAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  FileFooterSpec spec;
  std::memcpy(spec.marker, "EOF\r\n", 5);
  spec.markerLength = 5;
  return CFileFooterFinder().FindFileFooter(record, device, spec);
}

int FileFH11Analyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, kFh11Head, 16) != 0 || Le16(s + 34) != 0x3131) return 0;
  record->SetFileTypeId(27);
  return 1;
}

int FileFH11Analyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  static const uint8_t kEnd[11] = {'D', 'e', 'c', 'o', 'd', 'e', 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  FileFooterSpec spec;
  std::memcpy(spec.marker, kEnd, sizeof kEnd);
  spec.markerLength = sizeof kEnd;
  return CFileFooterFinder().FindFileFooter(record, device, spec);
}

// ---------------- DWG ----------------
// "AC10xx" 00 00 names the version. R13-R2000: image seeker u32 at 13, locator count u32 at 21,
// 9-byte locators (number, offset u32, size u32) from 25. R2004 and R2007: a 16-byte block at 128
// that the file repeats near its end.

namespace {
const char* const kDwgVersions[7] = {"AC1018", "AC1015", "AC1014", "AC1013", "AC1009", "AC1012", "AC1021"};
const uint8_t kDwgSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                  0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
const uint8_t kDwgR2004Block[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                                    0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
constexpr uint64_t kDwgSearchLimit = 0x1F400000;
}  // namespace

int FileDWGAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || s[6] != 0 || s[7] != 0) return 0;
  for (const char* v : kDwgVersions) {
    if (std::memcmp(s, v, 6) == 0) {
      record->SetFileTypeId(22);
      return 1;
    }
  }
  return 0;
}

int FileDWGAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  const uint8_t* h = w.GetData(0, 6);
  if (!h) return 0;
  if (std::memcmp(h, "AC1018", 6) == 0) return DetectLengthR2004(record, w);
  if (std::memcmp(h, "AC1015", 6) == 0 || std::memcmp(h, "AC1014", 6) == 0 || std::memcmp(h, "AC1013", 6) == 0 ||
      std::memcmp(h, "AC1012", 6) == 0)
    return DetectLengthR13(record, w);
  if (std::memcmp(h, "AC1021", 6) == 0) return DetectLengthR2007(record, w);
  return 0;  // AC1009 and anything else: no length
}

int FileDWGAnalyser::DetectLengthR13(CRawFileInfo* record, CRawDataWindow& w) {
  uint32_t seeker = 0, count = 0;
  if (!w.U32LE(13, seeker) || !w.U32LE(21, count)) return 0;
  if (seeker == 0 || count < 1 || count > 100) return 0;
  const uint8_t* sentinel = w.GetData(seeker, 16);
  if (!sentinel || std::memcmp(sentinel, kDwgSentinel, 16) != 0) return 0;
  const uint8_t* locators = w.GetData(25, 9 * size_t{count});
  if (!locators) return 0;
  uint32_t best = 0, bestSize = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = Le32(locators + 9 * i + 1);
    if (i == 0 || offset > best) {
      best = offset;
      bestSize = Le32(locators + 9 * i + 5);
    }
  }
  if (best == 0 || bestSize == 0) return 0;
  record->SetLength(uint64_t{best} + bestSize);
  return 1;
}

int FileDWGAnalyser::SearchHeaderCopy(CRawFileInfo* record, CRawDataWindow& w, const uint8_t* pattern,
                                      uint64_t extra) {
  const uint64_t limit = std::min<uint64_t>(kDwgSearchLimit, MaxRawFileSize() / 10 + 1);
  uint64_t offset = 144;
  while (offset < limit) {
    size_t available = 0;
    const uint8_t* p = w.GetSpan(offset, &available);
    if (!p) {
      if (offset > 512) {
        record->SetLength(offset);
        return 1;
      }
      return 0;
    }
    const size_t scan = static_cast<size_t>(std::min<uint64_t>(available, limit - offset));
    const void* hit = std::memchr(p, pattern[0], scan);
    if (!hit) {
      offset += scan;
      continue;
    }
    const uint64_t at = offset + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
    const uint8_t* q = w.GetData(at, 16);
    if (!q) {
      // The bytes from here cannot all be read: the search ends at the first that cannot.
      offset = at;
      size_t left = 0;
      while (w.GetSpan(offset, &left) && offset < at + 16) offset += left;
      if (offset >= limit) break;
      if (offset > 512) {
        record->SetLength(offset);
        return 1;
      }
      return 0;
    }
    if (std::memcmp(q, pattern, 16) == 0) {
      record->SetLength(at + extra);
      return 1;
    }
    offset = at + 1;
  }
  record->SetLength(offset);
  return 1;
}

int FileDWGAnalyser::DetectLengthR2004(CRawFileInfo* record, CRawDataWindow& w) {
  const uint8_t* block = w.GetData(128, 16);
  if (!block || std::memcmp(block, kDwgR2004Block, 16) != 0) return 0;
  return SearchHeaderCopy(record, w, kDwgR2004Block, 0x6C);
}

int FileDWGAnalyser::DetectLengthR2007(CRawFileInfo* record, CRawDataWindow& w) {
  const uint8_t* block = w.GetData(128, 16);
  if (!block) return 0;
  uint8_t pattern[16];
  std::memcpy(pattern, block, 16);
  return SearchHeaderCopy(record, w, pattern, 1024);
}

// ---------------- 3D Studio ----------------
// Main chunk 4D 4D with its length u32 at 2; the editor chunk 3D 3D at 16 with its length at 18.

int File3DSAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || Le16(s) != 0x4D4D) return 0;
  // The editor chunk follows the version chunk; writers that leave the version out (assimp)
  // put it right after the main chunk's header.
  const size_t editor = Le16(s + 16) == 0x3D3D ? 16 : Le16(s + 6) == 0x3D3D ? 6 : 0;
  if (!editor) return 0;
  record->SetFileTypeId(1);
  const uint32_t main = Le32(s + 2);
  if (main == 0 || main < Le32(s + editor + 2)) return 0;
  record->SetLength(main);
  return 1;
}
