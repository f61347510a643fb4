#pragma once
// Small readers the carving analysers share: fields of a sector already known to hold them
// (MatchFileHeader gets at least 512 bytes), and ASCII compares ignoring letter case.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/RawFileInfo.h"

namespace carve {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint64_t Be64(const uint8_t* p) { return (uint64_t{Be32(p)} << 32) | uint64_t{Be32(p + 4)}; }

inline uint8_t LowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

inline bool Same(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }
inline bool SameNoCase(const uint8_t* p, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(p[i]) != LowerAscii(static_cast<uint8_t>(text[i]))) return false;
  return true;
}

inline uint64_t StartOf(const CRawFileInfo* record) { return static_cast<uint64_t>(record->GetStartSector()); }

}  // namespace carve
