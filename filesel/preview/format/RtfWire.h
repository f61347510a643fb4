#pragma once
// An RTF document as the picture helper answers it (PictureProtocol.h): the helper reads the
// recovered file, the program lays out what comes back. The program takes these bytes as hostile
// as the file they came from: a document that does not decode whole, or breaks one of the reader's
// own limits or invariants, is refused.
//
// Little-endian, one part after the other, nothing after the last:
//   header    magic u32 "SRD1" | cut u8 | text units u32 | runs u32 | paragraphs u32 |
//             pictures u32
//   text      units x u16 (UTF-16)
//   runs      start u32 | length u32 | flags u8 (1 bold, 2 italic, 4 underline, 8 strike) |
//             font size i32 | colour i32
//   paragraphs start u32 | align u8 | bullet u8 | left, right, first indent i32 |
//             space before, after i32
//   pictures  position u32 | kind u8 | width, height i32 | goal width, height i32 | scale x,
//             y i32 | bytes u32 | the bytes
//
// What decoding holds the document to: the reader's limits (characters, runs, paragraphs,
// pictures and their bytes); runs that cover the text as the reader makes them
// (RtfRunsAreSound); paragraphs and pictures in the text's order and within it; known alignments
// and picture kinds; colours of 24 bits or none (-1).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filesel/preview/format/RtfReader.h"

std::vector<uint8_t> EncodeRtfDocument(const RtfDocument& document);
bool DecodeRtfDocument(const uint8_t* data, size_t size, RtfDocument* out, std::string* why);
