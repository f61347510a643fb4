// Fuzz entry point of the compression-unit decoder: any bytes as the data read for a unit.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/ntfs/Lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The data of a unit never exceeds 64 KiB; copy so that ASan sees the exact extent.
  std::vector<uint8_t> in(data, data + (size > 65536 ? 65536 : size));
  std::vector<uint8_t> out(65536);
  DecodeCompressionUnit(out.data(), out.size(), in.data(), in.size());
  std::vector<uint8_t> chunk(4096);
  DecompressLznt1Chunk(chunk.data(), chunk.size(), in.data(), in.size());
  return 0;
}
