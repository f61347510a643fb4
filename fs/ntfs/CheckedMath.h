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

// The number of clusters an attribute extent covers, from its first and last VCN (an empty
// extent has last = first - 1): -1 when the first is negative, the last lies before first - 1,
// or the count does not fit.
inline int64_t VcnRangeClusters(int64_t firstVcn, int64_t lastVcn) {
  if (firstVcn < 0 || lastVcn < firstVcn - 1) return -1;
  int64_t r;
  if (__builtin_add_overflow(lastVcn - firstVcn, 1, &r)) return -1;
  return r;
}

// base + lcn x sectorsPerCluster (+ extra), -1 when any part is negative or it overflows.
inline int64_t ClusterToSector(int64_t baseSector, int64_t lcn, int64_t sectorsPerCluster, int64_t extra = 0) {
  const int64_t offset = CheckedMul(lcn, sectorsPerCluster);
  if (offset < 0) return -1;
  const int64_t sector = CheckedAdd(baseSector, offset);
  return sector < 0 ? -1 : CheckedAdd(sector, extra);
}
