#pragma once
// What the program and its picture helper say to each other over their one stream socket: one
// request, then one answer, as many times as the helper lives. The helper reads every recovered
// file the preview parses: pictures (answered with pixels) and documents (RTF and compound files,
// answered with what the program lays out or decides, as bytes of their own format).
//
//   request, 28 bytes then the file's bytes:
//     magic u32 "SPQ1" | kind u8 | 3 reserved bytes | box width, height u32 | target width,
//     height u32 | file bytes u32
//   answer, 40 bytes, then the message, then the pixels or the document's bytes:
//     magic u32 "SPA1" | status u8 | unit u8 | reserved u16 | natural width, height u32 |
//     size in the unit x100, width and height u32 | image width, height u32 | message bytes u32 |
//     document bytes u32
//     pixels: image width x height x 4 bytes, ARGB32 premultiplied, one row after the other
//     document bytes: an RTF document's text, runs, paragraphs and pictures (RtfWire.h); for a
//     compound file one byte, kCompoundFileOpens | kCompoundFileOffice
//
// Both sides check what they read: the helper reads hostile files, so the program treats its
// answers as hostile too (sides within the box it asked for and pixels within kPictureMaxPixels,
// a bounded message, the pixel count
// the sides give, pixels only for a picture and document bytes only for a document, within their
// limit).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the caller expects the bytes to be; the helper goes by their content and refuses a
// mismatch. Any: a metafile or a picture of a format the helper trusts (PNG, JPEG, GIF, BMP,
// TIFF, ICO). The documents are taken as what is asked for: the program has looked at their
// first and last bytes.
enum class PictureKind : uint8_t { Any = 0, Metafile = 1, Png = 2, Jpeg = 3, RtfDocument = 4, CompoundFile = 5 };

// Whether the kind is a document (answered with document bytes, never pixels).
constexpr bool IsDocumentKind(PictureKind kind) {
  return kind == PictureKind::RtfDocument || kind == PictureKind::CompoundFile;
}

enum class PictureStatus : uint8_t {
  Ok = 0,
  NotAPicture = 1,  // nothing the helper draws or reads (or not the kind asked for)
  Unsound = 2,      // its header or records are broken: cut short, a length past the end
  Failed = 3,       // the drawing library gave nothing
  TooLarge = 4,     // more bytes or pixels than the helper takes
  OutOfMemory = 5,  // the helper's memory limit was reached
};

// The unit of the picture's own size (the file's, not pixels).
enum class PictureUnit : uint8_t { None = 0, Inch = 1, Millimetre = 2 };

// The helper's end of the socket, in the helper.
inline constexpr int kPictureHelperSocket = 3;

inline constexpr size_t kPictureRequestBytes = 28;
inline constexpr size_t kPictureAnswerBytes = 40;
// Limits both sides hold to.
inline constexpr uint32_t kPictureMaxInputBytes = 64u << 20;
// A document may be larger: the preview takes files of up to 100 MiB.
inline constexpr uint32_t kDocumentMaxInputBytes = 128u << 20;
// An RTF document's answer at its reader's limits (16 Mi characters, 1 Mi runs and paragraphs,
// 64 MiB of pictures) stays below this.
inline constexpr uint32_t kDocumentMaxAnswerBytes = 192u << 20;
// The one byte of a compound file's answer.
inline constexpr uint8_t kCompoundFileOpens = 1;   // it opens as a compound file
inline constexpr uint8_t kCompoundFileOffice = 2;  // its root holds a Word or Excel stream
// A side of a box, and the pixels of an image (4 bytes each: 256 MiB), which a picture larger
// than the box would pass is fitted to.
inline constexpr uint32_t kPictureMaxSide = 32768;
inline constexpr uint64_t kPictureMaxPixels = 64ull << 20;
inline constexpr uint32_t kPictureMaxNaturalSide = 1u << 20;
inline constexpr uint32_t kPictureMaxMessage = 512;

struct PictureRequest {
  PictureKind kind = PictureKind::Any;
  // The image fits into this box, keeping its aspect (1 .. kPictureMaxSide each), and within
  // kPictureMaxPixels.
  uint32_t boxWidth = 0;
  uint32_t boxHeight = 0;
  // The size the picture is shown at (an RTF picture's), 0 x 0 for its own; never above the box.
  uint32_t targetWidth = 0;
  uint32_t targetHeight = 0;
  uint32_t bytes = 0;
};

struct PictureAnswer {
  PictureStatus status = PictureStatus::Failed;
  PictureUnit unit = PictureUnit::None;
  uint32_t naturalWidth = 0;
  uint32_t naturalHeight = 0;
  uint32_t unitWidth100 = 0;
  uint32_t unitHeight100 = 0;
  uint32_t imageWidth = 0;
  uint32_t imageHeight = 0;
  uint32_t documentBytes = 0;  // a document's answer, when Ok
  std::string message;  // why, when not Ok (for the program's log)
};

std::vector<uint8_t> EncodePictureRequest(const PictureRequest& request);
bool ParsePictureRequest(const uint8_t* data, size_t size, PictureRequest* out, std::string* why);

// The header and the message; the pixels follow on their own.
std::vector<uint8_t> EncodePictureAnswer(const PictureAnswer& answer);
// Parses the 40-byte header against the request it answers; messageBytes is what follows before
// the pixels (at most kPictureMaxMessage), pixelBytes what follows after it (the pixels, or a
// document's bytes).
bool ParsePictureAnswer(const uint8_t* data, size_t size, const PictureRequest& asked, PictureAnswer* out,
                        uint32_t* messageBytes, uint64_t* pixelBytes, std::string* why);
