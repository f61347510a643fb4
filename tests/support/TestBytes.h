#pragma once
// Helpers shared by the model tests: exact-size heap copies (so AddressSanitizer sees any read
// past the given count) and hex dumps for readable failures.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A heap block of exactly the bytes' size.
struct ExactBuffer {
  explicit ExactBuffer(const Bytes& bytes) : size(bytes.size()), data(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    for (size_t i = 0; i < bytes.size(); ++i) data[i] = bytes[i];
  }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

inline std::string Hex(const Bytes& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    s += b;
  }
  return s;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Le(uint64_t v, int n) {
  Bytes out;
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
