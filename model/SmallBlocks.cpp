#include "model/SmallBlocks.h"

#include <new>

#include "model/BlockPool.h"

namespace {

constexpr size_t kStep = 8;
constexpr size_t kClasses = kMaxSmallBlockBytes / kStep;

// One pool a size: 8, 16, ... 256 bytes.
constinit BlockPool gPools[kClasses] = {
    BlockPool(8),   BlockPool(16),  BlockPool(24),  BlockPool(32),  BlockPool(40),  BlockPool(48),  BlockPool(56),
    BlockPool(64),  BlockPool(72),  BlockPool(80),  BlockPool(88),  BlockPool(96),  BlockPool(104), BlockPool(112),
    BlockPool(120), BlockPool(128), BlockPool(136), BlockPool(144), BlockPool(152), BlockPool(160), BlockPool(168),
    BlockPool(176), BlockPool(184), BlockPool(192), BlockPool(200), BlockPool(208), BlockPool(216), BlockPool(224),
    BlockPool(232), BlockPool(240), BlockPool(248), BlockPool(256)};
static_assert(kClasses == 32);

size_t ClassOf(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kStep; }

}  // namespace

void* AllocateSmallBlock(size_t bytes) {
  if (bytes > kMaxSmallBlockBytes) return ::operator new(bytes);
  return gPools[ClassOf(bytes)].Allocate();
}

void FreeSmallBlock(void* block, size_t bytes) {
  if (!block) return;
  if (bytes > kMaxSmallBlockBytes) {
    ::operator delete(block);
    return;
  }
  gPools[ClassOf(bytes)].Free(block);
}
