#pragma once
// Windows metafiles among found files: which kind a file is by its first bytes, and what its
// header and records say of the picture, read without drawing anything.
//
// The preview draws metafiles only in the picture helper (a process of its own): the program
// itself looks at the first bytes alone (SniffMetafile), to send a file there. The helper reads
// the facts (ReadMetafileFacts) to size the picture and to give the drawing library the frame the
// picture fills.
//
// Layout (little-endian):
//   placeable WMF header, 22 bytes: key u32 0x9AC6CDD7 | hmf u16 | left, top, right, bottom i16 |
//     units per inch u16 | reserved u32 | checksum u16 (XOR of the ten words before it)
//   WMF header, 18 bytes: type u16 (1 memory, 2 disk) | header words u16 (9) | version u16 (0x100,
//     0x300) | file words u32 | objects u16 | largest record words u32 | members u16 (0)
//   WMF record: words u32 (at least 3, header included) | function u16 | parameters; function 0 ends
//   EMF header record (type 1): type u32 | bytes u32 | bounds i32 x4 (device units, inclusive) |
//     frame i32 x4 (0.01 mm, inclusive) | signature u32 " EMF" at 40 | version u32 | file bytes u32 |
//     records u32 | handles u16 | reserved u16 | description chars u32, offset u32 | palette u32 |
//     reference device pixels i32 x2 at 72 | its millimetres i32 x2 at 80; the description
//     (UTF-16, chars at 60, offset at 64) lies inside the header record
//   EMF record: type u32 | bytes u32 (a multiple of 4, at least 8); type 14 ends

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class MetafileKind : uint8_t { None, WmfPlaceable, WmfPlain, Emf };

// The kind by the first bytes alone: the placeable key, a WMF header (type 1 or 2, 9 words,
// version 0x100 or 0x300), or an EMF header record with its signature.
MetafileKind SniffMetafile(const uint8_t* data, size_t size);

// The unit in which the file measures its picture.
enum class MetafileUnit : uint8_t { None, Inch, Millimetre };

struct MetafileRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right <= left || bottom <= top; }
  int64_t Width() const { return int64_t{right} - left; }
  int64_t Height() const { return int64_t{bottom} - top; }
};

struct MetafileFacts {
  MetafileKind kind = MetafileKind::None;
  // The picture's own size in pixels, 0 x 0 when the file gives none (a plain WMF drawing in
  // device units): then the drawing's own extent decides.
  int width = 0;
  int height = 0;
  // Its size in the file's own unit (inches of a placeable WMF, millimetres of an EMF frame).
  MetafileUnit unit = MetafileUnit::None;
  double unitWidth = 0;
  double unitHeight = 0;
  // WMF: the logical rectangle the picture covers (the window set up before the first drawing
  // record, else the placeable bounds), empty when neither is known; and the records that set up
  // the mapping before the first drawing record, as they stand in the file.
  MetafileRect frame;
  std::vector<uint8_t> mappingRecords;
  // EMF: the frame in the reference device's pixels (what the picture covers); empty when the
  // header's frame is unusable.
  MetafileRect deviceFrame;
  size_t records = 0;
  // WMF: the largest record in words (the header's own claim, which libwmf sizes its buffer by,
  // may be anything).
  uint32_t largestRecord = 0;
};

// Pictures are limited to this many pixels a side whatever the file claims.
inline constexpr int kMetafileMaxSide = 32768;
// Mapping records kept for the frame, at most (a hostile file may repeat them).
inline constexpr size_t kMetafileMaxMappingBytes = 4096;

// Reads the header and walks every record: a record shorter than its own header, one that runs
// past the end of the file, a file that ends before its end record, or an EMF description
// outside its header makes it unsound (false, and why). The walk is bounded by the file: each
// step moves on by at least one record header.
bool ReadMetafileFacts(const uint8_t* data, size_t size, MetafileFacts* out, std::string* why);
