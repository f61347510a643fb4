#pragma once
// Small variable-sized blocks for what every found file owns besides its node: names, packed
// run lists, properties. A block of up to kMaxSmallBlockBytes comes from one BlockPool per size
// in steps of 8 bytes, so it costs its size rounded up to 8 instead of the allocator's header
// and its 32-byte smallest chunk; larger blocks come from the heap. The caller gives the size
// back when freeing (a name knows its length, a run record its byte count).
//
// Builds with AddressSanitizer use the ordinary allocator, as BlockPool does.

#include <cstddef>

inline constexpr size_t kMaxSmallBlockBytes = 256;

// A block of at least `bytes` bytes (0 counts as 1), aligned to 8.
void* AllocateSmallBlock(size_t bytes);
// Frees a block of AllocateSmallBlock; `bytes` is the size it was asked for. Nothing for null.
void FreeSmallBlock(void* block, size_t bytes);
