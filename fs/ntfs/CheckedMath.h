#pragma once
// Products and sums of numbers read from disk, checked: an address that overflows is -1.

#include <cstdint>

// a x b, or -1 when either is negative or the product does not fit.
inline int64_t CheckedMul(int64_t a, int64_t b) {
  int64_t r;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) return -1;
  return r;
}

// a + b, or -1 when either is negative or the sum does not fit.
inline int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r)) return -1;
  return r;
}

// base + lcn x sectorsPerCluster (+ extra), -1 when any part is negative or it overflows.
inline int64_t ClusterToSector(int64_t baseSector, int64_t lcn, int64_t sectorsPerCluster, int64_t extra = 0) {
  const int64_t offset = CheckedMul(lcn, sectorsPerCluster);
  if (offset < 0) return -1;
  const int64_t sector = CheckedAdd(baseSector, offset);
  return sector < 0 ? -1 : CheckedAdd(sector, extra);
}
