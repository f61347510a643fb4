// The slab pool behind nodes and carved-file properties, and the small blocks of names and runs.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "model/BlockPool.h"
#include "model/SmallBlocks.h"

namespace {

TEST(BlockPoolTest, BlocksAreDistinctAlignedAndReusedUntilAllAreFree) {
  BlockPool pool(40, BlockPool::AlwaysSlabs{});
  EXPECT_EQ(pool.BlockSize(), 40u);
  std::vector<void*> blocks;
  std::set<uintptr_t> seen;
  for (int i = 0; i < 100000; ++i) {  // several slabs
    void* b = pool.Allocate();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(b)).second);
    std::memset(b, i & 0xFF, 40);
    blocks.push_back(b);
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char*>(blocks[i])[39], i & 0xFF) << i;  // no block overlaps another
  EXPECT_EQ(pool.LiveBlocks(), 100000u);

  pool.Free(blocks[5]);
  EXPECT_EQ(pool.Allocate(), blocks[5]);  // a freed block is handed out again
  for (void* b : blocks) pool.Free(b);
  EXPECT_EQ(pool.LiveBlocks(), 0u);       // the slabs went back; LeakSanitizer sees none left
  pool.Free(nullptr);

  void* again = pool.Allocate();
  ASSERT_NE(again, nullptr);
  pool.Free(again);
}

// Threads take blocks from shards of their own; a block freed by another thread (the scan's
// threads make found files, the tree that owns them frees them) must go back to the shard it came
// from, or a shard's count of live blocks goes wrong and its slabs are returned under live blocks.
// Whether the page holding `p` is mapped in this process.
bool Mapped(const void* p) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(page - 1)), 1, &resident) == 0;
}

TEST(BlockPoolTest, ASlabGoesBackToTheSystemWhateverTheHeapDidBefore) {
  // A large heap block freed first lifts the allocator's threshold for mappings of their own
  // above a slab's size: a slab asked of the heap then stays in it once its blocks are freed.
  char* big = static_cast<char*>(std::malloc(size_t{8} << 20));
  ASSERT_NE(big, nullptr);
  static_cast<volatile char*>(big)[0] = 1;
  std::free(big);
  BlockPool pool(1024, BlockPool::AlwaysSlabs{});
  std::vector<void*> blocks;
  for (int i = 0; i < 3000; ++i) blocks.push_back(pool.Allocate());  // three slabs
  const void* first = blocks.front();
  ASSERT_TRUE(Mapped(first));
  for (void* b : blocks) pool.Free(b);
  EXPECT_FALSE(Mapped(first));  // only the newest slab is kept for the next block
}

TEST(BlockPoolTest, ThreadsShareAPoolAndFreeEachOthersBlocks) {
  BlockPool pool(80, BlockPool::AlwaysSlabs{});
  constexpr int kThreads = 2 * static_cast<int>(BlockPool::kShards) + 1;  // shards shared by threads
  constexpr int kEach = 20000;                                               // several slabs a shard
  std::vector<std::vector<void*>> made(kThreads);
  for (int round = 0; round < 2; ++round) {  // the second round reuses kept and fresh slabs
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&pool, &made, t] {
        for (int i = 0; i < kEach; ++i) {
          made[t].push_back(pool.Allocate());
          std::memset(made[t].back(), t, 80);
        }
        for (int i = 0; i < kEach; i += 2) pool.Free(made[t][i]);  // half freed by their maker
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(pool.LiveBlocks(), size_t{kThreads} * kEach / 2);
    for (int t = 0; t < kThreads; ++t)
      for (int i = 1; i < kEach; i += 2) {
        auto* b = static_cast<unsigned char*>(made[t][i]);
        ASSERT_EQ(b[0], t);  // no other thread was given this block
        ASSERT_EQ(b[79], t);
      }
    // The other half freed here, across threads, in reverse.
    for (int t = kThreads - 1; t >= 0; --t) {
      for (int i = kEach - 1; i >= 1; i -= 2) pool.Free(made[t][i]);
      made[t].clear();
    }
    EXPECT_EQ(pool.LiveBlocks(), 0u);
  }
}

TEST(BlockPoolTest, SmallSizesRoundUpToAPointer) {
  EXPECT_EQ(BlockPool(1).BlockSize(), sizeof(void*));
  EXPECT_EQ(BlockPool(41).BlockSize(), 48u);
}

// Every size up to past the largest pooled one, written in full while all are held: a size put
// in too small a pool overlaps its neighbour (and AddressSanitizer, whose builds take heap blocks
// of the pool's size, sees the write past the end).
TEST(BlockPoolTest, SmallBlocksHoldTheirWholeSize) {
  std::vector<std::pair<unsigned char*, size_t>> held;
  for (size_t size = 0; size <= kMaxSmallBlockBytes + 40; ++size) {
    auto* b = static_cast<unsigned char*>(AllocateSmallBlock(size));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    std::memset(b, static_cast<int>(size & 0xFF), size);
    held.emplace_back(b, size);
  }
  for (const auto& [b, size] : held) {
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(b[i], size & 0xFF) << "size " << size << " byte " << i;
    FreeSmallBlock(b, size);
  }
  FreeSmallBlock(nullptr, 8);
}

}  // namespace
