#include "model/BlockPool.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/LargeBuffer.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolsEnabled = false;
#else
constexpr bool kPoolsEnabled = true;
#endif

// Each slab is a mapping of its own, returned whole. It is not asked of the heap: the allocator
// serves a block this large from the heap itself once a larger one was freed (a FAT copy, a
// read buffer), pads it there to the alignment and keeps the pages, which held megabytes more at
// a quick scan's peak. Slabs are aligned to their size, so a block's slab is its address rounded
// down.
constexpr size_t kSlabBytes = 1024 * 1024;

// Threads are dealt the shards in turn as they first allocate.
std::atomic<unsigned> gNextShard{0};

size_t ThisThreadsShard() {
  thread_local const size_t shard = gNextShard.fetch_add(1, std::memory_order_relaxed) % BlockPool::kShards;
  return shard;
}

}  // namespace

// A slab's head; its blocks start 16 bytes in.
struct BlockPool::Slab {
  Slab* next;
  Shard* owner;
};

void BlockPool::DeleteSlabs(Slab* slab) {
  while (slab) {
    Slab* next = slab->next;
    UnmapPages(slab, kSlabBytes);
    slab = next;
  }
}

void BlockPool::Shard::BumpFrom(Slab* slab) {
  bump = reinterpret_cast<char*>(slab) + 16;
  bumpEnd = reinterpret_cast<char*>(slab) + kSlabBytes;
}

bool BlockPoolsEnabled() { return kPoolsEnabled; }

BlockPool::~BlockPool() {
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (shard.live != 0) continue;
    DeleteSlabs(shard.slabs);
    shard.slabs = nullptr;
  }
}

bool BlockPool::UseSlabs() const { return kPoolsEnabled || alwaysSlabs_; }

void* BlockPool::Allocate() {
  if (!UseSlabs()) return ::operator new(blockSize_);
  return AllocateIn(shards_[ThisThreadsShard()]);
}

void* BlockPool::AllocateIn(Shard& shard) {
  std::lock_guard<std::mutex> lock(shard.mutex);
  ++shard.live;
  if (shard.free) {
    FreeBlock* b = shard.free;
    shard.free = b->next;
    return b;
  }
  if (static_cast<size_t>(shard.bumpEnd - shard.bump) < blockSize_) {
    // Out of memory ends the process on its logged path: nothing to undo here.
    auto* slab = static_cast<Slab*>(MapAlignedPages(kSlabBytes, kSlabBytes));
    slab->next = shard.slabs;
    slab->owner = &shard;
    shard.slabs = slab;
    shard.BumpFrom(slab);
  }
  void* block = shard.bump;
  shard.bump += blockSize_;
  return block;
}

void BlockPool::Free(void* block) {
  if (!block) return;
  if (!UseSlabs()) {
    ::operator delete(block);
    return;
  }
  const auto* slab = reinterpret_cast<const Slab*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kSlabBytes} - 1));
  Shard& shard = *slab->owner;
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto* b = static_cast<FreeBlock*>(block);
  b->next = shard.free;
  shard.free = b;
  if (--shard.live == 0) {
    // The newest slab stays for the next block: a thread that makes and frees one scratch block
    // at a time would otherwise map and unmap a slab for each.
    Slab* keep = shard.slabs;
    DeleteSlabs(keep->next);
    keep->next = nullptr;
    shard.free = nullptr;
    shard.BumpFrom(keep);
  }
}

size_t BlockPool::LiveBlocks() {
  size_t live = 0;
  for (Shard& shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    live += shard.live;
  }
  return live;
}
