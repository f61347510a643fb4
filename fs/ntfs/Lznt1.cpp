/*
 * Expands NTFS compressed data. DecodeCompressionUnit walks the chunk headers of a unit and gives
 * each chunk its own 4096-byte slot of the output, which DecompressLznt1Chunk fills.
 */
#include "fs/ntfs/Lznt1.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteReader.h"

size_t DecompressLznt1Chunk(uint8_t* out, size_t outSize, const uint8_t* chunk, size_t chunkBytes) {
  if (!out || outSize == 0 || !chunk) return 0;
  ByteReader in(chunk, chunkBytes);
  uint16_t header = 0;
  if (!in.u16le(header)) return 0;
  if (!(header & 0x8000)) {
    const size_t stored = std::min<size_t>({static_cast<size_t>(header & 0x0FFF) + 1, in.remaining(), outSize});
    in.copy(out, stored);
    return stored;
  }
  size_t pos = 0;
  uint8_t flags = 0;
  while (pos < outSize && in.u8(flags)) {
    for (int bit = 0; bit < 8 && in.remaining() > 0 && pos < outSize; ++bit) {
      if (!(flags & (1u << bit))) {
        in.u8(out[pos++]);
        continue;
      }
      uint16_t token = 0;
      if (!in.u16le(token)) return pos;
      unsigned lengthBits = 12;
      // Finds the token's split from the output position: at 16, p is 15 and 12 length bits
      // remain; at 17, p is 16 and 11 remain; at 4095, eight halvings leave 4.
      for (size_t p = pos > 0 ? pos - 1 : 0; p >= 0x10; p >>= 1) --lengthBits;
      const size_t displacement = (static_cast<size_t>(token) >> lengthBits) + 1;
      const size_t length = (static_cast<size_t>(token) & ((1u << lengthBits) - 1)) + 3;
      // Copies byte by byte because source and target may overlap: a displacement of 1 repeats the
      // last byte.
      for (size_t i = 0; i < length && pos < outSize; ++i, ++pos)
        out[pos] = displacement > pos ? 0 : out[pos - displacement];
    }
  }
  return pos;
}

size_t DecodeCompressionUnit(uint8_t* out, size_t unitBytes, const uint8_t* data, size_t size) {
  if (!out || unitBytes == 0) return 0;
  std::memset(out, 0, unitBytes);
  if (!data || size == 0) return 0;
  uint16_t first = 0;
  if (ByteReader::PeekLe(data, size, 0, first) && first == 0) {
    std::memcpy(out, data, std::min(size, unitBytes));
    return 0;
  }
  ByteReader in(data, size);
  size_t chunks = 0;
  while (chunks * kLznt1ChunkBytes < unitBytes) {
    uint16_t header = 0;
    if (!ByteReader::PeekLe(data, size, in.pos(), header) || header == 0) break;
    // The next chunk is found by the stored length, not by how much the decoder used, so a damaged
    // chunk spoils only its own slot.
    const size_t chunkBytes = static_cast<size_t>(header & 0x0FFF) + 3;
    const uint8_t* chunk = in.bytes(chunkBytes);
    if (!chunk) break;
    const size_t at = chunks * kLznt1ChunkBytes;
    DecompressLznt1Chunk(out + at, std::min(kLznt1ChunkBytes, unitBytes - at), chunk, chunkBytes);
    ++chunks;
  }
  return chunks;
}
