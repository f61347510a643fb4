#pragma once
// The fuzz input of the split-image reader: pieces, each a u32 little-endian length and that
// many bytes: the main file, the part list, then the parts (at most 8). A missing piece is an
// absent file. Shared by the fuzz entry point and the corpus generator.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imagefuzz {

inline constexpr size_t kMaxParts = 8;

inline std::vector<std::string> SplitPieces(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at + 4 <= size && pieces.size() < 2 + kMaxParts) {
    const size_t n = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8 |
                     static_cast<size_t>(data[at + 2]) << 16 | static_cast<size_t>(data[at + 3]) << 24;
    at += 4;
    const size_t take = n < size - at ? n : size - at;
    pieces.emplace_back(reinterpret_cast<const char*>(data + at), take);
    at += take;
  }
  return pieces;
}

inline std::string JoinPieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) {
    const uint32_t n = static_cast<uint32_t>(p.size());
    for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i));
    out += p;
  }
  return out;
}

}  // namespace imagefuzz
