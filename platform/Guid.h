#pragma once
// A 16-byte GUID in the usual in-memory layout: the first three groups are integers (stored
// little-endian in files), the last two groups are bytes. Files are coded field by field with
// StoreGuid/LoadGuid, never by overlaying the struct.

#include <cstdint>
#include <cstring>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
  }
};

inline constexpr size_t kGuidBytes = 16;

inline void StoreGuid(const GUID& g, uint8_t out[kGuidBytes]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(g.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<uint8_t>(g.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) out[6 + i] = static_cast<uint8_t>(g.Data3 >> (8 * i));
  std::memcpy(out + 8, g.Data4, 8);
}

inline GUID LoadGuid(const uint8_t in[kGuidBytes]) {
  GUID g{};
  for (int i = 0; i < 4; ++i) g.Data1 |= static_cast<uint32_t>(in[i]) << (8 * i);
  g.Data2 = static_cast<uint16_t>(in[4] | (in[5] << 8));
  g.Data3 = static_cast<uint16_t>(in[6] | (in[7] << 8));
  std::memcpy(g.Data4, in + 8, 8);
  return g;
}
