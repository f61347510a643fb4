#pragma once
// Fixed-size blocks for the objects that exist once per found file (nodes, carved-file
// properties). A scan may find tens of millions of files; taking their blocks from large slabs
// saves the allocator's per-block header, and the slabs go back to the system when the last
// block of the pool is freed (the trees of a scan are destroyed together).
//
// The scan makes found files on several threads at once, a handful of blocks each. One lock per
// pool made those threads queue on it (most of their time went to waking each other), so a pool
// is split into shards: a thread takes its blocks from the shard it was given, and a block goes
// back to the shard whose slab it lies in (found from the slab's address), so that each shard's
// count of live blocks stays exact and its slabs go back when its last block is freed.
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
  // Returns the slabs of every shard with no live block (a shard keeps its newest slab when its
  // last block is freed); blocks still held keep theirs.
  ~BlockPool();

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

  static constexpr size_t kShards = 8;

 private:
  static constexpr size_t RoundUp(size_t n) { return n < sizeof(void*) ? sizeof(void*) : (n + 7) & ~size_t{7}; }

  struct FreeBlock {
    FreeBlock* next;
  };
  struct Slab;
  struct alignas(64) Shard {
    // The bump range: all of the slab's blocks.
    void BumpFrom(Slab* slab);
    std::mutex mutex;
    FreeBlock* free = nullptr;
    Slab* slabs = nullptr;
    char* bump = nullptr;  // unused tail of the newest slab
    char* bumpEnd = nullptr;
    size_t live = 0;
  };

  bool UseSlabs() const;
  // Returns a chain of slabs to the system.
  static void DeleteSlabs(Slab* slab);
  void* AllocateIn(Shard& shard);

  const size_t blockSize_;
  const bool alwaysSlabs_ = false;
  Shard shards_[kShards];
};

// Whether pools hand out slab blocks (false under AddressSanitizer).
bool BlockPoolsEnabled();
