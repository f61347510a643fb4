#pragma once
// Fixed-size blocks for the objects that exist once per found file (nodes, carved-file
// properties). A scan may find tens of millions of files; taking their blocks from large slabs
// saves the allocator's per-block header, and the slabs go back to the system when the last
// block of the pool is freed (the trees of a scan are destroyed together).
//
// Builds with AddressSanitizer use the ordinary allocator instead, so that use after free and
// leaks of single objects stay visible.

#include <cstddef>
#include <mutex>
#include <new>

class BlockPool {
 public:
  constexpr explicit BlockPool(size_t blockSize) : blockSize_(RoundUp(blockSize)) {}
  // A pool that uses slabs even under AddressSanitizer (the tests of the pool itself).
  struct AlwaysSlabs {};
  constexpr BlockPool(size_t blockSize, AlwaysSlabs) : blockSize_(RoundUp(blockSize)), alwaysSlabs_(true) {}
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  void* Allocate();
  void Free(void* block);
  // For a class's own operator new and delete: a block of the pool's size comes from the pool,
  // any other size (a derived class) from the heap.
  void* AllocateSized(size_t size) { return size == blockSize_ ? Allocate() : ::operator new(size); }
  void FreeSized(void* block, size_t size) {
    if (size == blockSize_)
      Free(block);
    else
      ::operator delete(block);
  }
  size_t BlockSize() const { return blockSize_; }
  size_t LiveBlocks();

 private:
  static constexpr size_t RoundUp(size_t n) { return n < sizeof(void*) ? sizeof(void*) : (n + 7) & ~size_t{7}; }

  struct FreeBlock {
    FreeBlock* next;
  };
  struct Slab {
    Slab* next;
  };

  bool UseSlabs() const;

  const size_t blockSize_;
  const bool alwaysSlabs_ = false;
  std::mutex mutex_;
  FreeBlock* free_ = nullptr;
  Slab* slabs_ = nullptr;
  char* bump_ = nullptr;      // unused tail of the newest slab
  char* bumpEnd_ = nullptr;
  size_t live_ = 0;
};

// Whether pools hand out slab blocks (false under AddressSanitizer).
bool BlockPoolsEnabled();
