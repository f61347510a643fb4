#pragma once
// A search that looks at a block sector by sector waits on memory at the first touch of each
// sector: the processor's own prefetchers do not follow a stride of whole sectors from page to
// page. Asking for the sector some way ahead hides that wait. When several searches share a
// block, each on a core of its own, each of them pays it.

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t kPrefetchSectorsAhead = 16;

// Asks for the first bytes of sector i + kPrefetchSectorsAhead of the count sectors at data.
inline void PrefetchSectorAhead(const uint8_t* data, uint64_t i, uint64_t count, size_t sectorSize) {
  if (i + kPrefetchSectorsAhead < count) __builtin_prefetch(data + (i + kPrefetchSectorsAhead) * sectorSize);
}

// The same, and the line `alsoAt` bytes into that sector (a search that tests bytes there).
inline void PrefetchSectorAhead(const uint8_t* data, uint64_t i, uint64_t count, size_t sectorSize, size_t alsoAt) {
  if (i + kPrefetchSectorsAhead >= count) return;
  const uint8_t* ahead = data + (i + kPrefetchSectorsAhead) * sectorSize;
  __builtin_prefetch(ahead);
  __builtin_prefetch(ahead + alsoAt);
}
