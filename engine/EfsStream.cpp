/*
 * Fills the fixed headers of an EFS stream, one each for the stream, its data stream and a data
 * segment. Each function zeroes its buffer first, so bytes it does not set stay 0.
 */
#include "engine/EfsStream.h"

#include <cstring>

namespace {

// Writes the low byte first: 0x1910 in two bytes becomes 10 19.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Widens ASCII to UTF-16LE and writes no terminator.
void PutText(uint8_t* p, const char* ascii) {
  for (; *ascii; ++ascii, p += 2) {
    p[0] = static_cast<uint8_t>(*ascii);
    p[1] = 0;
  }
}

}  // namespace

void BuildEfsStreamHeader(uint8_t out[kEfsStreamHeaderBytes], uint32_t metadataLength) {
  std::memset(out, 0, kEfsStreamHeaderBytes);
  Put(out + 0x00, 256, 4);
  PutText(out + 0x04, "ROBS");
  Put(out + 0x14, 30, 4);
  PutText(out + 0x18, "NTFS");
  Put(out + 0x2C, 2, 4);
  Put(out + 0x30, 0x1910, 2);
  // Widened before adding, so the sum cannot wrap before Put cuts it to four bytes; 100 gives 116.
  Put(out + 0x32, static_cast<uint64_t>(metadataLength) + 16, 4);
  PutText(out + 0x36, "GURE");
}

void BuildEfsDataStreamHeader(uint8_t out[kEfsDataStreamHeaderBytes]) {
  std::memset(out, 0, kEfsDataStreamHeaderBytes);
  Put(out + 0x00, 42, 4);
  PutText(out + 0x04, "NTFS");
  Put(out + 0x18, 14, 4);
  PutText(out + 0x1C, "::$DATA");
}

void BuildEfsSegmentHeader(uint8_t out[kEfsSegmentHeaderBytes], uint32_t blockLength, uint64_t blockNumber,
                           uint32_t withinSize) {
  std::memset(out, 0, kEfsSegmentHeaderBytes);
  // A block of 65,536 bytes gives 66,048.
  Put(out + 0x00, static_cast<uint64_t>(blockLength) + 512, 4);
  PutText(out + 0x04, "GURE");
  // Files of more than 65536 blocks (4 GiB) carry the counter on into the higher bytes instead
  // of wrapping it.
  Put(out + 0x10, blockNumber * kEfsBlockBytes, 8);
  Put(out + 0x18, 496, 4);
  Put(out + 0x1C, withinSize, 4);
  Put(out + 0x20, withinSize, 4);
  Put(out + 0x24, 0x10100000, 4);
  Put(out + 0x28, 0x0001010B, 4);
  Put(out + 0x2C, blockLength, 4);
}
