#pragma once
// Little-endian fields through a saved-result stream. Reads throw what the stream throws
// (CRSException 5 when the data ends); the write helpers return the stream's result (the bytes
// written).

#include <cstdint>
#include <cstring>

#include "model/RSData.h"

template <typename T>
inline unsigned WriteLe(IRSData* s, T v) {
  uint8_t b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  return s->Write(b, sizeof(T));
}

// A stream may answer fewer bytes than asked without throwing; for a stored record that is a
// short read all the same.
inline void ReadExact(IRSData* s, void* buffer, unsigned length) {
  if (s->Read(buffer, length) != length) throw CRSException(RS_ERROR_SHORT_READ);
}

template <typename T>
inline T ReadLe(IRSData* s) {
  uint8_t b[sizeof(T)] = {};
  ReadExact(s, b, sizeof(T));
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  return static_cast<T>(v);
}

inline unsigned WriteU8(IRSData* s, uint8_t v) { return WriteLe(s, v); }
inline unsigned WriteU16(IRSData* s, uint16_t v) { return WriteLe(s, v); }
inline unsigned WriteU32(IRSData* s, uint32_t v) { return WriteLe(s, v); }
inline unsigned WriteI32(IRSData* s, int32_t v) { return WriteLe(s, static_cast<uint32_t>(v)); }
inline unsigned WriteU64(IRSData* s, uint64_t v) { return WriteLe(s, v); }
inline unsigned WriteI64(IRSData* s, int64_t v) { return WriteLe(s, static_cast<uint64_t>(v)); }
inline unsigned WriteDouble(IRSData* s, double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return WriteLe(s, u);
}

inline uint8_t ReadU8(IRSData* s) { return ReadLe<uint8_t>(s); }
inline uint16_t ReadU16(IRSData* s) { return ReadLe<uint16_t>(s); }
inline uint32_t ReadU32(IRSData* s) { return ReadLe<uint32_t>(s); }
inline int32_t ReadI32(IRSData* s) { return static_cast<int32_t>(ReadLe<uint32_t>(s)); }
inline uint64_t ReadU64(IRSData* s) { return ReadLe<uint64_t>(s); }
inline int64_t ReadI64(IRSData* s) { return static_cast<int64_t>(ReadLe<uint64_t>(s)); }
inline double ReadDouble(IRSData* s) {
  const uint64_t u = ReadLe<uint64_t>(s);
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}
