#include "raw/TextAnalysers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "model/RawFileInfo.h"
#include "raw/CarveBytes.h"
#include "raw/RawDataWindow.h"

using carve::Be16;
using carve::Be32;
using carve::Le16;
using carve::SameNoCase;
using carve::StartOf;

namespace {

// Byte-at-a-time reading over the window's spans without a call per byte into the window.
class ByteCursor {
 public:
  explicit ByteCursor(CRawDataWindow& w) : w_(w) {}
  bool Byte(uint64_t offset, uint8_t& v) {
    if (!p_ || offset < at_ || offset - at_ >= available_) {
      size_t available = 0;
      p_ = w_.GetSpan(offset, &available);
      if (!p_) return false;
      at_ = offset;
      available_ = available;
    }
    v = p_[offset - at_];
    return true;
  }

 private:
  CRawDataWindow& w_;
  const uint8_t* p_ = nullptr;
  uint64_t at_ = 0;
  size_t available_ = 0;
};

// The bytes at `offset` begin with `text`; false when they cannot all be read.
bool Begins(CRawDataWindow& w, uint64_t offset, const char* text) {
  const size_t n = std::strlen(text);
  const uint8_t* p = w.GetData(offset, n);
  return p && std::memcmp(p, text, n) == 0;
}

// Up to `limit` bytes from `offset`, as far as they can be read.
std::string ReadText(CRawDataWindow& w, uint64_t offset, size_t limit) {
  std::string text;
  while (text.size() < limit) {
    size_t available = 0;
    const uint8_t* p = w.GetSpan(offset + text.size(), &available);
    if (!p) break;
    const size_t n = std::min(available, limit - text.size());
    text.append(reinterpret_cast<const char*>(p), n);
  }
  return text;
}

bool IsTextByte(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n'; }

// The bytes of the line end (CR LF, CR or LF) that `text` begins with; 0 for none.
size_t LineEndBytes(const std::string& text) {
  if (text.compare(0, 2, "\r\n") == 0) return 2;
  return !text.empty() && (text[0] == '\r' || text[0] == '\n') ? 1 : 0;
}

}  // namespace

// ---------------- PDF ----------------
// "%PDF-" then objects; each revision ends in "%%EOF" and its line end (CR LF, CR or LF, or
// none at all). An incremental update appends objects, a cross-reference section and a trailer
// after the first "%%EOF".

int FilePDFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, "%PDF-", 5) != 0) return 0;
  record->SetFileTypeId(46);
  return 1;
}

int FilePDFAnalyser::IsDocumentContinued(const char* text) {
  if (!text) return 0;
  const std::string t(text);
  if (t.find(" 0 obj") != std::string::npos) return 1;
  for (const char* word : {"xref", "trailer", "startxref"}) {
    const size_t n = std::strlen(word);
    for (size_t at = t.find(word); at != std::string::npos; at = t.find(word, at + 1)) {
      if (at + n < t.size() && (t[at + n] == '\r' || t[at + n] == '\n')) return 1;
    }
  }
  return 0;
}

namespace {

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

// Whether the document that ends at `end` (after its "%%EOF" and line end) points, with the
// last "startxref" before that, at a cross-reference table ("xref") or stream (an object whose
// dictionary says /Type /XRef) inside itself.
bool PdfStartXrefHolds(CRawDataWindow& w, uint64_t end) {
  constexpr uint64_t kTail = 1024;
  const uint64_t from = end > kTail ? end - kTail : 0;
  const std::string tail = ReadText(w, from, static_cast<size_t>(end - from));
  const size_t at = tail.rfind("startxref");
  if (at == std::string::npos) return false;
  size_t i = at + 9;
  while (i < tail.size() && IsPdfSpace(static_cast<uint8_t>(tail[i]))) ++i;
  uint64_t xref = 0;
  size_t digits = 0;
  for (; i < tail.size() && tail[i] >= '0' && tail[i] <= '9' && digits < 19; ++i, ++digits) xref = xref * 10 + (tail[i] - '0');
  if (digits == 0 || xref >= from + at) return false;
  std::string there = ReadText(w, xref, 1024);
  size_t k = 0;
  while (k < there.size() && IsPdfSpace(static_cast<uint8_t>(there[k]))) ++k;
  if (there.compare(k, 4, "xref") == 0) return true;
  // "<number> <generation> obj <<... /Type /XRef ...>>": the dictionary comes first.
  const size_t obj = there.find("obj", k);
  if (obj == std::string::npos || obj > k + 24) return false;
  for (size_t d = k; d < obj; ++d)
    if (!(there[d] >= '0' && there[d] <= '9') && !IsPdfSpace(static_cast<uint8_t>(there[d]))) return false;
  const size_t stream = there.find("stream", obj);
  const size_t type = there.find("/XRef", obj);
  return type != std::string::npos && (stream == std::string::npos || type < stream);
}

}  // namespace

int FilePDFAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  int type = record->GetFileTypeId() == 5 ? 5 : 46;
  uint64_t offset = 4;
  // A document is whole when it ends with "%%EOF" and its last "startxref" points at its
  // cross-reference section. One whose end is the next document's start, or never comes, ends
  // there damaged.
  bool ended = false;
  for (;;) {
    if (offset > kScanLimit) break;
    size_t available = 0;
    const uint8_t* p = w.GetSpan(offset, &available);
    if (!p) return 0;
    const size_t scan = static_cast<size_t>(std::min<uint64_t>(available, kScanLimit - offset + 1));
    const void* hit = std::memchr(p, '%', scan);
    if (!hit) {
      offset += scan;
      continue;
    }
    const uint64_t at = offset + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
    if (Begins(w, at, "%!PS-Adobe")) type = 5;
    if (Begins(w, at, "%%EOF")) {
      const std::string after = ReadText(w, at + 5, 1024);
      // The file ends with the whole line end after "%%EOF": readers expect it, and a file
      // cut after its CR is not the one that was written. A byte that ends no line (a zero,
      // the next file) is not the document's.
      offset = at + 5 + LineEndBytes(after);
      ended = true;
      if (type == 46 && !IsDocumentContinued(std::string(after.c_str()).c_str())) break;
      bool text = after.size() >= 3;
      for (size_t k = 0; text && k < 3; ++k) text = IsTextByte(static_cast<uint8_t>(after[k]));
      if (!text) break;
      ended = false;
      continue;
    }
    if (Begins(w, at, "%PDF-")) {
      offset = at;
      break;
    }
    offset = at + 1;
  }
  record->SetFileTypeId(type);
  record->SetLength(offset);
  record->SetIncomplete(!ended && offset > kScanLimit);
  record->SetDamaged(!(ended && PdfStartXrefHolds(w, offset)) && offset <= kScanLimit);
  return 1;
}

// ---------------- RTF ----------------
// Braces nest groups; the document ends with the brace that closes the first one and the line
// end after it, when there is one. Escaped braces are counted too: the count is what a quick
// look at the bytes can give.

int FileRTFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || std::memcmp(s, "{\\rtf", 5) != 0) return 0;
  record->SetFileTypeId(56);
  return 1;
}

int FileRTFAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  ByteCursor bytes(w);
  const uint64_t max = MaxRawFileSize();
  int64_t depth = 1;
  uint64_t offset = 4;
  uint8_t c = 0;
  if (!bytes.Byte(offset, c)) return 0;
  int result = 1;
  for (;;) {
    if (c == '{') ++depth;
    else if (c == '}') --depth;
    ++offset;
    if (offset > max) break;
    if (!bytes.Byte(offset, c) || c == 0) {
      result = 0;
      break;
    }
    if (depth == 0) {
      // Writers close the file with a line end; a carved file without it is not the one that
      // was written.
      uint8_t next = 0;
      if (c == '\r' && bytes.Byte(offset + 1, next) && next == '\n') offset += 2;
      else if (c == '\r' || c == '\n') offset += 1;
      break;
    }
  }
  record->SetLength(offset);
  return result;
}

// ---------------- HTML ----------------

namespace {
constexpr uint64_t kHtmlLimit = 0x100000;
}  // namespace

int FileHTMAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s) return 0;
  bool match = SameNoCase(s, "<HTML>", 6) || SameNoCase(s, "<!DOCTYPE HTML", 14);
  if (!match && s[0] == '<' && s[1] == '!') {
    for (size_t at = 0; at <= 504 && !match; ++at) match = SameNoCase(s + at, "<HTML>", 6);
  }
  if (!match) return 0;
  record->SetFileTypeId(31);
  return 1;
}

int FileHTMAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  FileFooterSpec spec;
  std::memcpy(spec.marker, "</HTML>", 7);
  spec.markerLength = 7;
  spec.sizeLimit = kHtmlLimit;
  if (!CFileFooterFinder().FindFileFooter(record, device, spec)) return 0;
  // A page found whole ends with the line end after its end tag, as it was written.
  const uint64_t end = record->GetLength();
  if (end >= 7 && end <= kHtmlLimit + 7) {
    CRawDataWindow w(device, StartOf(record));
    const uint8_t* tag = w.GetData(end - 7, 7);
    if (tag && SameNoCase(tag, "</HTML>", 7)) record->SetLength(end + LineEndBytes(ReadText(w, end, 2)));
  }
  return 1;
}

namespace {

uint16_t LowerUnit(uint16_t u) { return u >= 'A' && u <= 'Z' ? static_cast<uint16_t>(u + 32) : u; }

// UTF-16LE units at p spell the ASCII `text`, letters in either case.
bool SameUtf16NoCase(const uint8_t* p, const char* text) {
  for (size_t i = 0; text[i]; ++i)
    if (LowerUnit(Le16(p + 2 * i)) != LowerUnit(static_cast<uint8_t>(text[i]))) return false;
  return true;
}

}  // namespace

int FileUnicodeHTMAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  static const uint8_t kHead[4] = {0xFF, 0xFE, 0x3C, 0x00};
  if (!s || std::memcmp(s, kHead, 4) != 0) return 0;
  record->SetFileTypeId(31);
  return 1;
}

int FileUnicodeHTMAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  CRawDataWindow w(device, StartOf(record));
  const uint8_t* h = w.GetData(0, 512);
  if (!h) return 0;
  if (!SameUtf16NoCase(h + 2, "<HTML>") && Le16(h + 4) != 0x21) return 0;
  bool tag = false;
  for (size_t at = 2; at <= 498 && !tag; at += 2) tag = SameUtf16NoCase(h + at, "<HTML>");
  if (!tag) return 0;
  uint64_t offset = 14;
  while (offset <= kHtmlLimit) {
    uint16_t unit = 0;
    if (!w.U16LE(offset, unit)) return 0;
    if (unit == '<') {
      const uint8_t* t = w.GetData(offset, 14);
      if (t && SameUtf16NoCase(t, "</HTML>")) {
        // The tag, then the line end (CR LF, CR or LF in 16-bit units) when there is one.
        offset += 14;
        uint16_t first = 0, second = 0;
        if (w.U16LE(offset, first) && (first == '\r' || first == '\n')) {
          offset += 2;
          if (first == '\r' && w.U16LE(offset, second) && second == '\n') offset += 2;
        }
        break;
      }
    }
    if (unit == 0xFFFF || unit == 0xFEFF || unit == 0) break;
    offset += 2;
  }
  record->SetLength(offset);
  return 1;
}

// ---------------- TrueType ----------------
// 00 01 00 00, table count BE u16 at 4, 16-byte directory entries from 12 (tag, checksum,
// offset, length). A font is its directory plus its tables, each padded to 4 bytes.

int FileTTFAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  static const char* const kKnown[25] = {"DSIG", "cmap", "glyf", "head", "hhea", "hmtx", "loca",
                                         "maxp", "name", "post", "OS/2", "cvt ", "EBDT", "EBLC",
                                         "EBSC", "fpgm", "gasp", "hdmx", "kern", "LTSH", "prep",
                                         "PCLT", "VDMX", "vhea", "vmtx"};
  if (!s || Be32(s) != 0x00010000) return 0;
  const uint16_t tables = Be16(s + 4);
  if (tables < 1 || tables > 31) return 0;
  uint64_t length = 12 + 16 * uint64_t{tables};
  unsigned known = 0;
  for (unsigned i = 0; i < tables; ++i) {
    const uint8_t* e = s + 12 + 16 * i;
    length += (uint64_t{Be32(e + 12)} + 3) / 4 * 4;
    for (const char* tag : kKnown) {
      if (std::memcmp(e, tag, 4) == 0) {
        ++known;
        break;
      }
    }
  }
  if (2 * known < tables) return 0;
  record->SetFileTypeId(61);
  record->SetLength(length);
  return 1;
}
