/*
 * Serves pages of hex rows or text lines from a file while holding only one window of it in
 * memory. Open resets the object, then the subclass's Load fills the first window and sets the
 * line count; ShowPage later clamps the requested line and formats row by row, asking EnsureWindow
 * for the bytes. That call may overwrite the shared window, so an index it returned earlier is
 * good only until the next call. Text pages first scan the file once to build the table of line
 * starts that paging and the offset conversions rely on.
 */
#include "filesel/preview/format/FilePreviewPages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Alloc.h"

// By now the derived part is gone, so a virtual call could reach only this version; the qualified
// name says so.
FilePreviewPages::~FilePreviewPages() { FilePreviewPages::Release(); }

bool FilePreviewPages::Open(PreviewSourceOpener opener) {
  Release();
  opener_ = std::move(opener);
  if (!opener_ || !Load()) {
    Release();
    return false;
  }
  return true;
}

// The page size falls back to 1 as well, and Open begins with this call, so SetLinesPerPage has to
// come after Open.
void FilePreviewPages::Release() {
  if (window_) FreeMemory(window_);
  window_ = nullptr;
  windowSize_ = 0;
  lineCount_ = 0;
  fileLength_ = 0;
  windowStart_ = 0;
  windowEnd_ = 0;
  linesPerPage_ = 1;
}

std::string FilePreviewPages::ShowPage(int64_t firstLine) {
  if (lineCount_ == 0) return {};
  return FormatPage(firstLine);
}

// Expects window_ to be free already, as Open's Release leaves it. The limit is tested before the
// length is narrowed to 32 bits. A read that comes up short is accepted here, with windowEnd_
// marking what arrived.
bool FilePreviewPages::LoadWindow() {
  std::unique_ptr<PreviewSource> source = opener_();
  uint64_t length = 0;
  if (!source || !source->Length(&length) || length > PreviewFileLimit) return false;
  fileLength_ = static_cast<uint32_t>(length);
  windowStart_ = 0;
  windowSize_ = static_cast<uint32_t>(std::min<uint64_t>(length, PreviewWindowSize));
  // An empty file still gets one byte, because EnsureWindow takes a null window_ to mean nothing
  // is loaded.
  window_ = static_cast<uint8_t*>(CheckedAlloc(windowSize_ ? windowSize_ : 1));
  const int64_t got = source->ReadAt(0, window_, windowSize_);
  if (got < 0) return false;
  windowEnd_ = static_cast<uint32_t>(got);
  return true;
}

// A range that straddles the window's end is read anew as a whole: with 0 to 1048576 loaded, 160
// bytes at 1048500 would end at 1048660, so the window moves to 1048500 and the answer is index 0.
int64_t FilePreviewPages::EnsureWindow(uint64_t offset, uint64_t count) {
  if (!window_) return -1;
  if (windowStart_ <= offset && offset + count <= windowEnd_) return static_cast<int64_t>(offset - windowStart_);
  // Keeps the narrowing of the offset to 32 bits exact.
  if (offset > PreviewFileLimit) return -1;
  std::unique_ptr<PreviewSource> source = opener_ ? opener_() : nullptr;
  if (!source) return -1;
  // The window moves to the missing offset even when the read then comes up short.
  windowStart_ = static_cast<uint32_t>(offset);
  // Empty until the read succeeds, so a failure cannot leave old bytes passing for those at the
  // new offset.
  windowEnd_ = windowStart_;
  const int64_t got = source->ReadAt(offset, window_, windowSize_);
  if (got < 0) return -1;
  windowEnd_ = static_cast<uint32_t>(offset + static_cast<uint64_t>(got));
  if (windowEnd_ - windowStart_ < count) return -1;
  return 0;
}

// With 100 lines and 30 per page, first 90 moves back to 70 and the end is 100. With only 10 lines
// first becomes 0 and the end 10. The last max keeps the end from falling below first when the
// page size is negative.
int64_t FilePreviewPages::ClampPageRange(int64_t& first) const {
  const int64_t lines = lineCount_;
  const int64_t perPage = linesPerPage_;
  if (first < 0) first = 0;
  if (lines < first + perPage) first = std::max<int64_t>(lines - perPage, 0);
  const int64_t end = std::min(first + perPage, lines);
  return std::max(end, first);
}

bool LooksLikeText(const uint8_t* data, size_t size) {
  size_t controls = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0) return false;
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1B) || b == 0x7F) ++controls;
  }
  // Multiplying avoids rounding: of 100 bytes, 6 controls pass (96) and 7 fail (112). Below 16
  // bytes a single control is enough to fail.
  return controls * 16 <= size;
}

// ---- Hex pages -------------------------------------------------------------------------------

bool HexPreviewPages::Load() {
  if (!LoadWindow()) return false;
  // A partial last row counts as a row: 33 bytes make 3.
  lineCount_ = fileLength_ / 16 + (fileLength_ % 16 ? 1 : 0);
  return true;
}

uint32_t HexPreviewPages::LineFromOffset(uint32_t offset) const { return offset < fileLength_ ? offset / 16 : 0; }

uint32_t HexPreviewPages::OffsetFromLine(uint32_t line) const { return line < lineCount_ ? line * 16 : 0; }

std::string HexPreviewPages::FormatHeader() {
  return "Offset    00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  0123456789ABCDEF\r\n";
}

std::string HexPreviewPages::FormatPage(int64_t firstLine) {
  int64_t first = firstLine;
  const int64_t end = ClampPageRange(first);
  std::string out = FormatHeader();
  FormatRows(first, end, out);
  return out;
}

std::string HexPreviewPages::FormatRow(uint32_t offset, const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  char offsetText[16];
  std::snprintf(offsetText, sizeof offsetText, "%08X  ", offset);
  std::string out = offsetText;
  // Filled in the same loop as the hex cells and appended after them; it starts as blanks so that
  // a short row keeps its width.
  std::string characters(16, ' ');
  for (size_t i = 0; i < 16; ++i) {
    if (i < count) {
      const uint8_t b = bytes[i];
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
      out += ' ';
      // One cell per byte, whatever the bytes encode: only printable ASCII shows as itself, so
      // every row has the same width in a fixed-pitch font.
      characters[i] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    } else {
      out += "   ";
    }
  }
  out += ' ';
  out += characters;
  out += "\r\n";
  return out;
}

void HexPreviewPages::FormatRows(int64_t first, int64_t end, std::string& out) {
  for (int64_t row = first; row < end; ++row) {
    const uint64_t o = static_cast<uint64_t>(row) * 16;
    // Rows stay below lineCount_, so o is below the file length and the subtraction cannot wrap.
    // Row 2 of a 33-byte file gets 1 byte.
    const uint64_t n = std::min<uint64_t>(16, fileLength_ - o);
    const int64_t at = EnsureWindow(o, n);
    if (at < 0) continue;  // the row cannot be read: left out
    out += FormatRow(static_cast<uint32_t>(o), WindowData() + at, static_cast<size_t>(n));
  }
}

// ---- Text pages ------------------------------------------------------------------------------

void TextPreviewPages::Release() {
  FilePreviewPages::Release();
  lineStarts_.clear();
  // Clearing alone keeps the capacity, and with very short lines the table, at four bytes a line,
  // can outgrow the file.
  lineStarts_.shrink_to_fit();
}

bool TextPreviewPages::Load() {
  if (!LoadWindow() || !BuildLineIndex()) return false;
  // The table has one entry more than there are lines. An empty file has just the entry 0, hence
  // no lines.
  lineCount_ = static_cast<uint32_t>(lineStarts_.size() - 1);
  return true;
}

int TextPreviewPages::ByteAt(uint64_t offset) {
  const int64_t at = EnsureWindow(offset, 1);
  return at < 0 ? -1 : WindowData()[at];
}

namespace {

// Length of the well-formed UTF-8 sequence that a lead byte starts and the second byte's range
// (overlong forms and surrogates excluded); 0 for a byte that starts none.
int Utf8Length(int lead, int* low, int* high) {
  *low = 0x80;
  *high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) *low = 0xA0;
    if (lead == 0xED) *high = 0x9F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) *low = 0x90;
    // A higher second byte would go past U+10FFFF.
    if (lead == 0xF4) *high = 0x8F;
    return 4;
  }
  return 0;
}

bool IsContinuation(int b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

// Steps back over at most three continuation bytes to a lead byte. With E2 82 AC starting at 158
// and p at 159, the lead is found at k = 1, its length 3 exceeds 2, and 158 is the answer.
// Starting at 157 the sequence ends on p, so the cut may stay there. A lead at lineStart is
// refused, since cutting before it would leave an empty line.
int64_t TextPreviewPages::SequenceAcross(uint64_t p, uint64_t lineStart) {
  for (uint64_t k = 0; k < 4 && p >= lineStart + k; ++k) {
    const uint64_t s = p - k;
    const int lead = ByteAt(s);
    if (lead < 0) return -1;
    if (IsContinuation(lead)) continue;
    int low = 0, high = 0;
    const int length = Utf8Length(lead, &low, &high);
    // It must reach past p, lie inside the file, and every following byte must fit.
    if (length <= static_cast<int>(k) + 1 || s + length > fileLength_ || s == lineStart) return -1;
    for (int i = 1; i < length; ++i) {
      const int b = ByteAt(s + i);
      if (b < 0) return -1;
      if (i == 1 ? (b < low || b > high) : !IsContinuation(b)) return -1;
    }
    return static_cast<int64_t>(s);
  }
  return -1;
}

// One pass over the file through the window: LFs found with memchr, the width limit checked per
// line. The result is the table a byte-by-byte scan gives.
bool TextPreviewPages::BuildLineIndex() {
  lineStarts_.assign(1, 0);
  if (fileLength_ == 0) return true;
  const uint64_t lastExamined = uint64_t{fileLength_} - 1;  // positions below; the last byte never
  uint64_t lastBreak = 0;
  uint64_t nextStart = 0;
  uint64_t p = 0;
  while (p < lastExamined) {
    // On the first line lastBreak is 0, a position inside the line, so the cut falls at 159 and
    // the line has 160 bytes. The next line starts at 160 with lastBreak 159 and is cut at 318,
    // giving 159.
    const uint64_t widthAt = lastBreak + (kTextLineWidth - 1);
    const uint64_t stop = std::min(widthAt, lastExamined - 1);  // last position this line looks at
    bool failed = false;
    int64_t lineFeed = -1;
    while (p <= stop) {
      const int64_t at = EnsureWindow(p, 1);
      if (at < 0) {
        failed = true;
        break;
      }
      // At least 1, because EnsureWindow has just secured the byte at p; the loop therefore moves
      // on.
      const uint64_t avail = std::min<uint64_t>(stop + 1, WindowEnd()) - p;
      const void* hit = std::memchr(WindowData() + at, '\n', avail);
      if (hit) {
        lineFeed = static_cast<int64_t>(p + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - (WindowData() + at)));
        break;
      }
      p += avail;
    }
    if (failed) break;
    uint64_t cut;
    if (lineFeed >= 0) {
      cut = static_cast<uint64_t>(lineFeed);
    } else if (p > widthAt) {
      cut = widthAt;
      const int64_t lead = SequenceAcross(widthAt, nextStart);
      // The sequence goes whole to the next line: a lead at 158 makes 157 the last byte of this
      // one.
      if (lead > 0) cut = static_cast<uint64_t>(lead) - 1;
    } else {
      break;  // reached the end of the file inside this line
    }
    lastBreak = cut;
    nextStart = cut + 1;
    lineStarts_.push_back(static_cast<uint32_t>(nextStart));
    p = nextStart;
  }
  // The end marker. When a read failed, everything from nextStart on becomes one line, which
  // FormatLines omits if it exceeds the width.
  if (nextStart < fileLength_) lineStarts_.push_back(fileLength_);
  return true;
}

uint32_t TextPreviewPages::LineFromOffset(uint32_t offset) const {
  if (offset >= fileLength_ || lineStarts_.empty()) return 0;
  uint32_t low = 0, high = lineCount_;
  // Throughout, line low starts at or before offset and entry high lies after it; high begins at
  // the end marker. For starts 0, 2, 3 and offset 2, the middle entry 1 becomes low and is the
  // answer.
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (offset < lineStarts_[middle]) {
      high = middle;
    } else {
      low = middle;
    }
  }
  return low;
}

uint32_t TextPreviewPages::OffsetFromLine(uint32_t line) const {
  if (line >= lineCount_ || lineStarts_.empty()) return 0;
  return lineStarts_[line];
}

std::string TextPreviewPages::FormatPage(int64_t firstLine) {
  int64_t first = firstLine;
  const int64_t end = ClampPageRange(first);
  std::string out;
  FormatLines(first, end, out);
  return out;
}

void TextPreviewPages::FormatLines(int64_t first, int64_t end, std::string& out) {
  char line[kTextLineWidth + 2];
  for (int64_t i = first; i < end; ++i) {
    const uint32_t start = lineStarts_[static_cast<size_t>(i)];
    const uint32_t n = lineStarts_[static_cast<size_t>(i) + 1] - start;
    // The copy below goes into a fixed buffer, so this bound must come first.
    if (n > kTextLineWidth) continue;
    const int64_t at = EnsureWindow(start, n);
    if (at < 0) continue;  // left out
    std::memcpy(line, WindowData() + at, n);
    // The LF kept in the line turns into a blank too, leaving the appended one as the only break.
    // The comparison is unsigned because UTF-8 bytes would be negative in a signed char and be
    // blanked.
    for (uint32_t k = 0; k < n; ++k)
      if (static_cast<uint8_t>(line[k]) < 30) line[k] = ' ';
    out.append(line, n);
    out += "\t\r\n";
  }
}
