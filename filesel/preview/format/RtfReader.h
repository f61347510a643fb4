#pragma once
// Rich Text read into one UTF-16 text with styled runs, for a read-only view.
//
// The reader is a single loop over the bytes with an explicit stack of group states: no
// recursion, so any nesting ends in time and in fixed memory. What it keeps:
//   text      characters; '\n' ends a paragraph (\par, \row, \sect, \page), U+2028 breaks a
//             line inside one (\line), '\t' for \tab and \cell.
//   runs      consecutive, non-empty, covering the whole text: bold, italic, underline, strike,
//             font size in half points (\fs, 24 by default) and colour (\cf over \colortbl).
// What it leaves out: ignorable destinations (\*), \fonttbl, \stylesheet, \info, \pict,
// headers and footers, field instructions (the field's result stays), \objdata, \bin data.
//
// Limits: 256 group states (deeper groups read as text of the 256th); control words of more
// than 32 letters are skipped whole; numeric parameters are clamped to 32 bits; at most
// 16,777,216 characters (then `cut` is set and reading stops) and 1,048,576 runs (later
// formatting changes go on in the last run).
//
// \'hh bytes (and raw bytes above 127) are read in the document's code page (\ansicpg, \ansi,
// \mac, \pc, \pca; 65001 is UTF-8; an unknown page reads as CP1252), several in a row together
// so that double-byte characters come out whole; what the page cannot map becomes U+FFFD.
// \uN is a signed 16-bit unit followed by \ucN fallback units that are skipped; surrogate
// pairs are joined and lone halves become U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PreviewSource;

inline constexpr size_t kRtfMaxCharacters = 16777216;
inline constexpr size_t kRtfMaxRuns = 1048576;
inline constexpr size_t kRtfMaxGroupStates = 256;
inline constexpr size_t kRtfMaxControlWord = 32;
inline constexpr size_t kRtfChunkBytes = 65536;
inline constexpr char16_t kRtfLineBreak = u'\u2028';

struct RtfRun {
  uint32_t start = 0;   // first UTF-16 unit of the text
  uint32_t length = 0;  // units
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int32_t fontSize = 24;  // half points, as \fs gives it
  int32_t colour = -1;    // 0xRRGGBB, -1 for the view's own colour
};

struct RtfDocument {
  std::u16string text;
  std::vector<RtfRun> runs;
  bool cut = false;  // the character limit was reached; the rest was not read
};

// Bytes in memory.
RtfDocument ParseRtf(const uint8_t* data, size_t size);
// Read from the source in 64 KiB chunks; a read error ends the text there.
RtfDocument ParseRtf(PreviewSource& source);
// False when the file cannot be opened read-only.
bool ParseRtfFile(const std::string& path, RtfDocument* out);

// The run invariant: runs start at 0, follow each other without gaps, are not empty and end
// at the text's end; no more runs than the limit. Empty text has no runs.
bool RtfRunsAreSound(const RtfDocument& document);
