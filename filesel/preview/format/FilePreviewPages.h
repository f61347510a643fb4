#pragma once
// The pages of the Hex and Text tabs: a file of up to 100 MiB read through a window of at most
// 1 MiB, formatted one page at a time. The views put the page text in their edit widget and
// keep the scroll position in lines; this half knows no widget.
//
// The window is re-read at exactly the missing offset whenever a row or line lies outside it;
// the file is opened for each such read and closed again, never kept open while a page shows.
// A read that fails while paging leaves that row or line out of the page.
//
// Hex rows: "%08X  ", then 16 cells "%02X " (three blanks per byte missing from a short last
// row), a blank and 16 characters (printable ASCII 0x20-0x7E as itself, any other byte '.',
// blanks past the end), then "\r\n": every row has the same number of one-cell characters.
// Text lines: cut at LF (kept) and at 160 bytes for the first line, 159 for the others; a line
// that would end inside a well-formed UTF-8 sequence ends before its lead byte (malformed bytes
// count alone); the last byte of the file never opens a line; "<line>\t\r\n" with bytes below
// 30 as blanks. Page text is bytes, decoded by the view as UTF-8.

#include <cstdint>
#include <string>
#include <vector>

#include "filesel/preview/format/PreviewSource.h"

inline constexpr uint32_t PreviewWindowSize = 0x100000;
inline constexpr uint64_t PreviewFileLimit = 0x6400000;
inline constexpr uint32_t kTextLineWidth = 160;
// How much of a file's start decides whether it reads as text.
inline constexpr size_t kTextSniffSize = 4096;

// True when the bytes read as text: no NUL and at most one in 16 bytes a control character other
// than tab, line feed, carriage return, form feed and escape. Bytes 0x80 and up count as text, so
// UTF-8 and 8-bit code pages both pass. An empty file is text.
bool LooksLikeText(const uint8_t* data, size_t size);

class FilePreviewPages {
 public:
  FilePreviewPages() = default;
  virtual ~FilePreviewPages();
  FilePreviewPages(const FilePreviewPages&) = delete;
  FilePreviewPages& operator=(const FilePreviewPages&) = delete;

  // Keeps the opener and loads; on failure everything is released and the result is false.
  bool Open(PreviewSourceOpener opener);
  bool Open(const std::string& path) { return Open(FileSourceOpener(path)); }
  virtual void Release();

  uint32_t GetLineCount() const { return lineCount_; }
  int32_t GetLinesPerPage() const { return linesPerPage_; }
  // The view sets it from its height and font; the hex view passes one less for its header.
  void SetLinesPerPage(int32_t lines) { linesPerPage_ = lines; }
  uint32_t GetFileLength() const { return fileLength_; }

  virtual uint32_t LineFromOffset(uint32_t offset) const = 0;
  virtual uint32_t OffsetFromLine(uint32_t line) const = 0;
  // Empty when nothing is loaded.
  std::string ShowPage(int64_t firstLine);

 protected:
  virtual bool Load() = 0;
  virtual std::string FormatPage(int64_t firstLine) = 0;

  bool LoadWindow();
  // Index into the window of count bytes at offset, re-reading the window there when needed;
  // -1 when they cannot be read.
  int64_t EnsureWindow(uint64_t offset, uint64_t count);
  // Moves first back so that a full page fits when it can; answers the end line (exclusive).
  int64_t ClampPageRange(int64_t& first) const;
  const uint8_t* WindowData() const { return window_; }
  uint32_t WindowStart() const { return windowStart_; }
  uint32_t WindowEnd() const { return windowEnd_; }

  uint32_t lineCount_ = 0;
  uint32_t fileLength_ = 0;

 private:
  PreviewSourceOpener opener_;
  uint8_t* window_ = nullptr;
  uint32_t windowSize_ = 0;
  int32_t linesPerPage_ = 1;
  uint32_t windowStart_ = 0;
  uint32_t windowEnd_ = 0;
};

class HexPreviewPages : public FilePreviewPages {
 public:
  uint32_t LineFromOffset(uint32_t offset) const override;
  uint32_t OffsetFromLine(uint32_t line) const override;
  static std::string FormatHeader();
  // One row of at most 16 bytes starting at offset.
  static std::string FormatRow(uint32_t offset, const uint8_t* bytes, size_t count);

 protected:
  bool Load() override;
  std::string FormatPage(int64_t firstLine) override;
  void FormatRows(int64_t first, int64_t end, std::string& out);
};

class TextPreviewPages : public FilePreviewPages {
 public:
  uint32_t LineFromOffset(uint32_t offset) const override;
  uint32_t OffsetFromLine(uint32_t line) const override;
  // Entry i is where line i starts; the last entry is the end of the last line.
  const std::vector<uint32_t>& LineStarts() const { return lineStarts_; }
  void Release() override;

 protected:
  bool Load() override;
  std::string FormatPage(int64_t firstLine) override;
  bool BuildLineIndex();
  void FormatLines(int64_t first, int64_t end, std::string& out);

 private:
  int ByteAt(uint64_t offset);
  // The lead byte's offset of a well-formed UTF-8 sequence that covers p and goes on past it,
  // or -1.
  int64_t SequenceAcross(uint64_t p, uint64_t lineStart);
  std::vector<uint32_t> lineStarts_;
};
