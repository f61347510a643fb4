/*
 * Unpacks LZNT1 data: DecodeCompressionUnit walks the chunks of one unit and has
 * DecompressLznt1Chunk unpack each into its own fixed slot of the zeroed output. Damaged or short
 * input ends the walk early, and what was not decoded stays zero.
 */
#include "engine/Lznt1.h"

#include <algorithm>
#include <cstring>

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

size_t DecompressLznt1Chunk(uint8_t* out, size_t outSize, const uint8_t* chunk, size_t chunkBytes) {
  if (!out || outSize == 0 || !chunk || chunkBytes < 2) return 0;
  const uint16_t header = Le16(chunk);
  const uint8_t* src = chunk + 2;
  const uint8_t* const end = chunk + chunkBytes;
  if (!(header & 0x8000)) {
    const size_t stored = std::min<size_t>({static_cast<size_t>(header & 0x0FFF) + 1,
                                            static_cast<size_t>(end - src), outSize});
    std::memcpy(out, src, stored);
    return stored;
  }
  size_t pos = 0;
  while (src < end && pos < outSize) {
    const uint8_t flags = *src++;
    for (int bit = 0; bit < 8 && src < end && pos < outSize; ++bit) {
      if (!(flags & (1u << bit))) {
        out[pos++] = *src++;
        continue;
      }
      if (end - src < 2) return pos;
      const uint16_t token = Le16(src);
      src += 2;
      unsigned lengthBits = 12;
      // The split of the token moves with the output position: at pos 16 the length has 12 bits,
      // at pos 17 (p = 16) it has 11, which leaves 5 for the displacement.
      for (size_t p = pos > 0 ? pos - 1 : 0; p >= 0x10; p >>= 1) --lengthBits;
      const size_t displacement = (static_cast<size_t>(token) >> lengthBits) + 1;
      const size_t length = (static_cast<size_t>(token) & ((1u << lengthBits) - 1)) + 3;
      // Copied byte by byte because source and target may overlap: displacement 1 repeats the last
      // byte.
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
  if (size >= 2 && Le16(data) == 0) {
    std::memcpy(out, data, std::min(size, unitBytes));
    return 0;
  }
  size_t pos = 0;
  size_t chunks = 0;
  while (chunks * kLznt1ChunkBytes < unitBytes) {
    if (size - pos < 2) break;
    const uint16_t header = Le16(data + pos);
    if (header == 0) break;
    // The low 12 bits hold the chunk's whole size, header included, less 3.
    const size_t chunkBytes = static_cast<size_t>(header & 0x0FFF) + 3;
    if (chunkBytes > size - pos) break;
    // Placed by chunk number, so a chunk that decodes short does not shift the ones after it.
    const size_t at = chunks * kLznt1ChunkBytes;
    DecompressLznt1Chunk(out + at, std::min(kLznt1ChunkBytes, unitBytes - at), data + pos, chunkBytes);
    pos += chunkBytes;
    ++chunks;
  }
  return chunks;
}
