#include "model/BlockPool.h"

#include <new>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolsEnabled = false;
#else
constexpr bool kPoolsEnabled = true;
#endif

// Above the allocator's mmap threshold: each slab is its own mapping and is returned whole.
constexpr size_t kSlabBytes = 1024 * 1024;

}  // namespace

bool BlockPoolsEnabled() { return kPoolsEnabled; }

bool BlockPool::UseSlabs() const { return kPoolsEnabled || alwaysSlabs_; }

void* BlockPool::Allocate() {
  if (!UseSlabs()) return ::operator new(blockSize_);
  std::lock_guard<std::mutex> lock(mutex_);
  ++live_;
  if (free_) {
    FreeBlock* b = free_;
    free_ = b->next;
    return b;
  }
  if (static_cast<size_t>(bumpEnd_ - bump_) < blockSize_) {
    auto* slab = static_cast<Slab*>(::operator new(kSlabBytes));
    slab->next = slabs_;
    slabs_ = slab;
    bump_ = reinterpret_cast<char*>(slab) + 16;
    bumpEnd_ = reinterpret_cast<char*>(slab) + kSlabBytes;
  }
  void* block = bump_;
  bump_ += blockSize_;
  return block;
}

void BlockPool::Free(void* block) {
  if (!block) return;
  if (!UseSlabs()) {
    ::operator delete(block);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto* b = static_cast<FreeBlock*>(block);
  b->next = free_;
  free_ = b;
  if (--live_ == 0) {
    while (slabs_) {
      Slab* next = slabs_->next;
      ::operator delete(slabs_);
      slabs_ = next;
    }
    free_ = nullptr;
    bump_ = bumpEnd_ = nullptr;
  }
}

size_t BlockPool::LiveBlocks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}
