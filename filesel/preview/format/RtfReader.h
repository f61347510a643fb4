#pragma once
// Rich Text read into one UTF-16 text with styled runs, for a read-only view.
//
// The reader is a single loop over the bytes with an explicit stack of group states: no
// recursion, so any nesting ends in time and in fixed memory. What it keeps:
//   text      characters; '\n' ends a paragraph (\par, \row, \sect, \page), U+2028 breaks a
//             line inside one (\line), '\t' for \tab and \cell.
//   runs      consecutive, non-empty, covering the whole text: bold, italic, underline, strike,
//             font size in half points (\fs, 24 by default) and colour (\cf over \colortbl).
//   paragraphs one per '\n' (and one for text after the last): where it starts and the paragraph
//             formatting in force when it ended: alignment (\ql \qc \qr \qj), indents (\li
//             \ri \fi) and spacing (\sb \sa) in twips, reset by \pard; and whether it is a
//             bullet item: its list text (\pntext, \listtext) was one mark that is no letter or
//             digit (such a mark is left out of the text; a number such as "1." stays in it).
//   pictures  the \pict groups holding a PNG, a JPEG (\pngblip, \jpegblip), a WMF (\wmetafile)
//             or an EMF (\emfblip), as bytes (from hex digits or \bin), with the size they are
//             shown at (\picw \pich, \picwgoal \pichgoal, \picscalex \picscaley) and the place
//             in the text they stand at. Word's shape pictures (\*\shppict) count, their
//             fallbacks (\nonshppict) do not. Other kinds of picture are left out.
// What it leaves out: ignorable destinations (\*), \fonttbl, \stylesheet, \info, headers and
// footers, field instructions (the field's result stays), \objdata, \bin data outside pictures.
//
// Limits: 256 group states (deeper groups read as text of the 256th); control words of more
// than 32 letters are skipped whole; numeric parameters are clamped to 32 bits; at most
// 16,777,216 characters (then `cut` is set and reading stops) and 1,048,576 runs (later
// formatting changes go on in the last run); 1,048,576 paragraphs (later ones keep the default
// formatting); 1,024 pictures of 64 MiB together (a picture past either is left out).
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
inline constexpr size_t kRtfMaxParagraphs = 1048576;
inline constexpr size_t kRtfMaxPictures = 1024;
inline constexpr size_t kRtfMaxPictureBytes = 64u << 20;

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

enum class RtfAlign : uint8_t { Left, Centre, Right, Justify };

struct RtfParagraph {
  uint32_t start = 0;  // first UTF-16 unit of the text
  RtfAlign align = RtfAlign::Left;
  bool bullet = false;
  int32_t leftIndent = 0;   // twips, as \li \ri \fi \sb \sa give them
  int32_t rightIndent = 0;
  int32_t firstIndent = 0;  // of the first line, against the left indent
  int32_t spaceBefore = 0;
  int32_t spaceAfter = 0;
};

enum class RtfPictureKind : uint8_t { Png, Jpeg, Wmf, Emf };

struct RtfPicture {
  uint32_t position = 0;  // the picture stands before this UTF-16 unit of the text
  RtfPictureKind kind = RtfPictureKind::Png;
  int32_t width = 0;  // \picw \pich: pixels of a PNG or JPEG, 0.01 mm of a metafile
  int32_t height = 0;
  int32_t goalWidth = 0;  // \picwgoal \pichgoal: twips, 0 when not given
  int32_t goalHeight = 0;
  int32_t scaleX = 100;  // percent
  int32_t scaleY = 100;
  std::vector<uint8_t> bytes;
};

struct RtfDocument {
  std::u16string text;
  std::vector<RtfRun> runs;
  std::vector<RtfParagraph> paragraphs;
  std::vector<RtfPicture> pictures;
  bool cut = false;  // the character limit was reached; the rest was not read
};

// The size a picture is shown at, in pixels at 96 dots per inch: its goal size when given, else
// its own (pixels of a PNG or JPEG, 0.01 mm of a metafile), scaled; 0 x 0 when it has none.
void RtfPictureShownSize(const RtfPicture& picture, int* width, int* height);

// Bytes in memory.
RtfDocument ParseRtf(const uint8_t* data, size_t size);
// Read from the source in 64 KiB chunks; a read error ends the text there.
RtfDocument ParseRtf(PreviewSource& source);
// False when the file cannot be opened read-only.
bool ParseRtfFile(const std::string& path, RtfDocument* out);

// The run invariant: runs start at 0, follow each other without gaps, are not empty and end
// at the text's end; no more runs than the limit. Empty text has no runs.
bool RtfRunsAreSound(const RtfDocument& document);
