#include "fs/exfat/ExFatBootSector.h"

#include <cstring>

#include "platform/ByteReader.h"

template <typename T>
T CExFatBootSector::Field(size_t off) const {
  T v = 0;
  if (size_ >= kExFatBootSectorBytes && !ByteReader::PeekLe(sector_, kExFatBootSectorBytes, off, v)) v = 0;
  return v;
}

// The header's inline getters use these; an optimised build inlines the uses in this file and
// would otherwise emit no copy for the others to link against.
template uint8_t CExFatBootSector::Field<uint8_t>(size_t) const;
template uint16_t CExFatBootSector::Field<uint16_t>(size_t) const;
template uint32_t CExFatBootSector::Field<uint32_t>(size_t) const;
template uint64_t CExFatBootSector::Field<uint64_t>(size_t) const;

int CExFatBootSector::IsValid(uint32_t sectorSize) const {
  if (size_ < kExFatBootSectorBytes) return 0;
  if (Field<uint16_t>(510) != 0xAA55) return 0;
  if (std::memcmp(sector_ + 3, "EXFAT   ", 8) != 0) return 0;
  for (size_t i = 11; i < 11 + 53; ++i)
    if (sector_[i] != 0) return 0;
  const uint8_t bps = GetBytesPerSectorShift();
  const uint8_t spc = GetSectorsPerClusterShift();
  if (bps < 9 || bps > 12 || (1u << bps) != sectorSize) return 0;
  // Clusters of at most 32 MiB.
  if (static_cast<unsigned>(spc) + bps > 25) return 0;
  const uint32_t fats = GetNumberOfFats();
  if (fats != 1 && fats != 2) return 0;
  const uint64_t volume = GetVolumeLength();
  if (GetFatLength() == 0 || GetClusterHeapOffset() == 0 || GetFatOffset() == 0 || volume == 0 ||
      GetClusterCount() == 0 || GetRootCluster() < 2)
    return 0;
  if (GetFatOffset() > volume || GetClusterHeapOffset() > volume) return 0;
  if (GetFatOffset() + GetFatLength() > GetClusterHeapOffset()) return 0;
  // The last cluster must start inside the volume; it may end past it.
  const uint64_t lastClusterStart = GetClusterHeapOffset() + (static_cast<uint64_t>(GetClusterCount() - 1) << spc);
  if (lastClusterStart > volume) return 0;
  return 1;
}

int Log2(uint32_t value) {
  int n = 0;
  while (value > 1) {
    value >>= 1;
    ++n;
  }
  return n;
}
