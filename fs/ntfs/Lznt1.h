#pragma once
// LZNT1, the compression of NTFS compressed files: a compression unit of 16 clusters is stored
// as a run of chunks, each holding up to 4096 bytes of output.
//
//   chunk header (16 bits, little-endian):
//     bits 0-11   stored length - 3 (the header's two bytes included)
//     bit 15      1 compressed, 0 stored as is ((bits 0-11) + 1 data bytes)
//   compressed data: groups of one flag byte and eight items; flag bit i clear is a literal
//   byte, set is a 16-bit token whose high bits are the displacement - 1 and whose low bits
//   are the length - 3; the displacement takes 4 bits at output position <= 16 and one more bit
//   each time the position doubles (12 length bits down to 4).
//
// Both decoders take hostile bytes: they never read past the bytes given and never write past
// the output size.

#include <cstddef>
#include <cstdint>

inline constexpr size_t kLznt1ChunkBytes = 4096;

// Decodes one chunk (its header included, chunkBytes of it present) into out; returns the bytes
// produced (at most outSize). A back-reference before the start of the chunk's output gives
// zero bytes.
size_t DecompressLznt1Chunk(uint8_t* out, size_t outSize, const uint8_t* chunk, size_t chunkBytes);

// Decodes a compression unit of `size` bytes read from disk into out (unitBytes, zeroed here
// first). Chunk k lands at k x 4096, so a short chunk is padded with zeros and every later
// chunk stays in place; a header of 0, fewer than 2 bytes left, or a chunk that runs past the
// data ends the unit (the rest stays zero). When the unit's first 16-bit word is 0 the data is
// taken as it stands. Returns the number of chunks decoded.
size_t DecodeCompressionUnit(uint8_t* out, size_t unitBytes, const uint8_t* data, size_t size);
