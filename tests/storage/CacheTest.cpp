// The read-ahead cache: block numbering and the device's end, split reads, the queue bound,
// stopping, out-of-order blocks, whole devices streamed the way a complete scan reads them, the
// two readers, and past blocks kept for a consumer that reads them in place.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DriveTable.h"
#include "storage/BasicPartitionDevice.h"
#include "storage/DiskDevice.h"
#include "storage/StorageDeviceWithCache.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

using namespace testsupport;

namespace {

using Reads = std::vector<MemDevice::Read>;

// Streams a device through a cache as a complete scan does: block after block, one read of
// the block's sectors each. Checks every block against the device's own bytes (stamps), with
// zeros after the device's end.
void StreamAndCheck(IStorageDevice& device, int blockSize, uint64_t firstStamp) {
  CStorageDeviceWithCache cache(&device);
  ASSERT_EQ(cache.SetCacheBlockSize(blockSize), 1);
  cache.StartCache();
  const uint64_t total = device.GetTotalSectors();
  const size_t ss = static_cast<size_t>(device.GetSectorSize());
  std::vector<uint8_t> block(static_cast<size_t>(blockSize) * ss);
  for (unsigned b = 0; cache.IsCacheBlockInRange(b); ++b) {
    ASSERT_EQ(cache.SetCurCacheBlock(b), 1) << b;
    const uint64_t first = uint64_t{b} * static_cast<uint64_t>(blockSize);
    ASSERT_EQ(cache.ReadSectors(block.data(), first, static_cast<uint64_t>(blockSize)), 1) << b;
    const uint64_t inside = std::min<uint64_t>(static_cast<uint64_t>(blockSize), total - first);
    ASSERT_TRUE(IsStamped(block.data(), static_cast<size_t>(inside) * ss, (firstStamp + first) * (ss / 512)))
        << "block " << b;
    ASSERT_TRUE(IsZero(block.data() + inside * ss, block.size() - inside * ss)) << "block " << b;
  }
  cache.StopCache();
}

}  // namespace

TEST(Cache, LastBlockOfAShortDevice) {
  MemDevice inner(MemDevice::Stamped(10000));
  CStorageDeviceWithCache cache(&inner);
  cache.SetCacheBlockSize(8192);
  EXPECT_TRUE(cache.IsCacheBlockInRange(0));
  EXPECT_TRUE(cache.IsCacheBlockInRange(1));
  EXPECT_FALSE(cache.IsCacheBlockInRange(2));
  EXPECT_EQ(cache.SetCurCacheBlock(2), 0);

  // Fill the current buffer with block 0 first, so stale bytes would show in block 1.
  cache.StartCache();
  cache.WaitForReaderEndForTesting();  // the reader ends by itself after the device's end
  Reads reads = inner.Reads();  // the two readers may finish in either order
  std::sort(reads.begin(), reads.end(), [](const MemDevice::Read& a, const MemDevice::Read& b) { return a.first < b.first; });
  EXPECT_EQ(reads, (Reads{{0, 8192}, {8192, 1808}})) << "reads are clamped at the end";
  EXPECT_EQ(cache.GetMaxQueued(), 2) << "nothing queued past the device's end";

  std::vector<uint8_t> buf(8192 * 512);
  ASSERT_EQ(cache.SetCurCacheBlock(0), 1);
  ASSERT_EQ(cache.ReadSectors(buf.data(), 0, 8192), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), 0));
  ASSERT_EQ(cache.SetCurCacheBlock(1), 1);
  ASSERT_EQ(cache.ReadSectors(buf.data(), 8192, 8192), 1);
  EXPECT_TRUE(IsStamped(buf.data(), 1808 * 512, 8192));
  EXPECT_TRUE(IsZero(buf.data() + 1808 * 512, (8192 - 1808) * 512)) << "the rest of the block is zero";
  EXPECT_EQ(inner.ReadCount(), 2u) << "both reads came from memory";
  cache.StopCache();
}

TEST(Cache, DevicesStreamExactlyTheirBytes) {
  MemDevice disk(MemDevice::Stamped(5000));
  CBasicPartitionDevice window(&disk, 300, 1000);
  StreamAndCheck(window, 8192, 300);
  for (const MemDevice::Read& r : disk.Reads()) {
    EXPECT_GE(r.first, 300u);
    EXPECT_LE(r.first + r.count, 1300u) << "nothing read outside the window";
  }

  // More blocks than the ring has buffers: the short last block lands in a buffer that held
  // an earlier block, whose bytes must not show past the device's end.
  MemDevice many(MemDevice::Stamped(30 * 8 + 3));
  StreamAndCheck(many, 8, 0);

  TempDir dir;
  const std::string path = dir.file("disk.img");
  WriteStampedFile(path, 30ull << 20);
  DriveEntry e;
  e.kind = DriveKind::File;
  e.path = path;
  e.sectorSize = 512;
  InstallDriveTable({e});
  {
    CDiskDevice drive(0);
    ASSERT_EQ(drive.GetTotalSectors(), 61440u);
    StreamAndCheck(drive, 8192, 0);
    EXPECT_EQ(drive.GetBadSectorMap().GetRangeCount(), 0u) << "no read went past the end";
  }
  ClearInstalledDriveTable();
}

TEST(Cache, ReadsAroundTheCurrentBlock) {
  MemDevice inner(MemDevice::Stamped(16));
  CStorageDeviceWithCache cache(&inner);
  cache.SetCacheBlockSize(8);
  cache.StartCache();
  cache.WaitForReaderEndForTesting();
  ASSERT_EQ(cache.SetCurCacheBlock(0), 1);
  ASSERT_EQ(cache.SetCurCacheBlock(1), 1);  // sectors 8..15 are current
  inner.ClearReads();

  struct Case {
    const char* what;
    uint64_t first, count;
    Reads inner;
  };
  const Case cases[] = {
      {"inside the block: memory only", 9, 4, {}},
      {"last 4 of the block and 4 beyond", 12, 8, {{16, 4}}},
      {"4 before the block and 4 in it: all from the device", 4, 8, {{4, 4}, {8, 4}}},
      {"wholly before", 0, 4, {{0, 4}}},
      {"wholly after", 16, 2, {{16, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(c.count * 512, 0xAB);
    inner.ClearReads();
    cache.ReadSectors(buf.data(), c.first, c.count);
    EXPECT_EQ(inner.Reads(), c.inner) << c.what;
    const uint64_t valid = c.first + c.count <= 16 ? c.count : 16 - c.first;
    EXPECT_TRUE(IsStamped(buf.data(), valid * 512, c.first)) << c.what;
  }

  // A failed inner part fails the read, also when the rest came from memory.
  inner.FailNextReads(1);
  std::vector<uint8_t> buf(8 * 512);
  EXPECT_EQ(cache.ReadSectors(buf.data(), 12, 8), 0);

  // A new block size forgets the current block.
  cache.StopCache();
  cache.SetCacheBlockSize(8);
  inner.ClearReads();
  cache.ReadSectors(buf.data(), 8, 4);
  EXPECT_EQ(inner.Reads(), (Reads{{8, 4}}));
}

TEST(Cache, ReadAheadBoundedInRecycledBuffers) {
  MemDevice inner(MemDevice::Stamped(100 * 8));
  CStorageDeviceWithCache cache(&inner);
  cache.SetCacheBlockSize(8);
  std::promise<int> waiting;
  bool once = false;
  cache.SetReaderWaitHookForTesting([&](int queued) {
    if (!once) {
      once = true;
      waiting.set_value(queued);
    }
  });
  cache.StartCache();
  constexpr int kFull = CStorageDeviceWithCache::kQueueLimit + 1;
  EXPECT_EQ(waiting.get_future().get(), kFull);
  EXPECT_EQ(inner.ReadCount(), size_t{kFull}) << "the reader stops reading while the queue is full";
  EXPECT_EQ(cache.GetMaxQueued(), kFull);

  // Taking blocks lets it go on, never beyond the limit.
  std::vector<uint8_t> buf(8 * 512);
  for (unsigned b = 0; b < 100; ++b) {
    ASSERT_EQ(cache.SetCurCacheBlock(b), 1);
    ASSERT_EQ(cache.ReadSectors(buf.data(), b * 8, 8), 1);
    ASSERT_TRUE(IsStamped(buf.data(), buf.size(), b * 8)) << b;
  }
  EXPECT_LE(cache.GetMaxQueued(), kFull);
  // The blocks went round a fixed set of buffers: the queued ones and the current one.
  EXPECT_LE(cache.GetBuffersMadeForTesting(), CStorageDeviceWithCache::kRingBuffers);
  cache.StopCache();
}

// A consumer ahead of the reader may wait a moment for a second block, but a block that has
// arrived is handed over even when the next one never comes (a slow or stuck device).
TEST(Cache, AWaitingConsumerGetsABlockWithoutItsSuccessor) {
  MemDevice inner(MemDevice::Stamped(4 * 8));
  CStorageDeviceWithCache cache(&inner);
  cache.SetCacheBlockSize(8);
  std::mutex gateMutex;
  std::condition_variable gateCv;
  bool gateOpen = false;
  std::promise<void> asked;
  std::shared_future<void> askedFuture = asked.get_future().share();
  inner.SetReadHook([&](uint64_t sector, uint64_t) {
    if (sector == 0) {
      // Block 0 comes a little after the consumer asked for it, so it finds the queue empty.
      askedFuture.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;
    }
    std::unique_lock<std::mutex> lock(gateMutex);
    gateCv.wait(lock, [&] { return gateOpen; });
  });
  cache.StartCache();
  auto consumer = std::async(std::launch::async, [&] {
    asked.set_value();
    return cache.SetCurCacheBlock(0);
  });
  const bool served = consumer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(served) << "block 0 held back until block 1 is read";
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    gateOpen = true;
  }
  gateCv.notify_all();
  EXPECT_EQ(consumer.get(), 1);
  const uint8_t* view = cache.GetCachedSectors(0, 8);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(IsStamped(view, 8 * 512, 0));
  cache.StopCache();
  inner.SetReadHook(nullptr);
}

TEST(Cache, StopCacheReleasesAWaitingConsumer) {
  MemDevice inner(MemDevice::Stamped(1000 * 8));
  CStorageDeviceWithCache cache(&inner);
  cache.SetCacheBlockSize(8);
  // After the first ten blocks every read of the reader blocks until released. The gate goes by
  // sector, not by the moment it is installed: a slow reader thread may not have read the first
  // ten blocks yet when the hook is set.
  std::mutex gateMutex;
  std::condition_variable gateCv;
  bool gateOpen = false;
  inner.SetReadHook([&](uint64_t sector, uint64_t) {
    if (sector < 10 * 8) return;
    std::unique_lock<std::mutex> lock(gateMutex);
    gateCv.wait(lock, [&] { return gateOpen; });
  });
  cache.StartCache();
  std::vector<uint8_t> buf(8 * 512);
  for (unsigned b = 0; b < 10; ++b) ASSERT_EQ(cache.SetCurCacheBlock(b), 1);

  auto consumer = std::async(std::launch::async, [&] { return cache.SetCurCacheBlock(10); });
  auto stopper = std::async(std::launch::async, [&] { cache.StopCache(); });
  // The consumer comes back while the reader still sits in its read.
  EXPECT_EQ(consumer.get(), 0);
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    gateOpen = true;
  }
  gateCv.notify_all();
  stopper.get();

  inner.SetReadHook(nullptr);
  inner.ClearReads();
  EXPECT_EQ(cache.SetCurCacheBlock(11), 0) << "stopped";
  cache.ReadSectors(buf.data(), 80, 8);
  EXPECT_EQ(inner.Reads(), (Reads{{80, 8}})) << "no block is current after a stop";
}

TEST(Cache, BlocksAskedOutOfOrderCarryTheirOwnBytes) {
  MemDevice inner(MemDevice::Stamped(40 * 8));
  CStorageDeviceWithCache cache(&inner);
  cache.SetCacheBlockSize(8);
  cache.StartCache();
  std::vector<uint8_t> buf(8 * 512);
  for (unsigned b : {0u, 3u, 2u, 2u, 7u, 20u, 5u, 21u, 39u}) {
    ASSERT_EQ(cache.SetCurCacheBlock(b), 1) << b;
    ASSERT_EQ(cache.ReadSectors(buf.data(), b * 8, 8), 1) << b;
    EXPECT_TRUE(IsStamped(buf.data(), buf.size(), b * 8)) << "block " << b;
  }
  cache.StopCache();
}

TEST(Cache, WithoutStartTheBlockIsReadDirectly) {
  MemDevice inner(MemDevice::Stamped(64));
  CStorageDeviceWithCache cache(&inner);
  EXPECT_EQ(cache.GetSectorSize(), 512);
  EXPECT_EQ(cache.Open(), 1);
  cache.SetCacheBlockSize(16);
  ASSERT_EQ(cache.SetCurCacheBlock(2), 1);
  std::vector<uint8_t> buf(16 * 512);
  inner.ClearReads();
  ASSERT_EQ(cache.ReadSectors(buf.data(), 32, 16), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), 32));
  EXPECT_EQ(inner.ReadCount(), 0u);

  CStorageDeviceWithCache none(nullptr);
  EXPECT_EQ(none.GetSectorSize(), 512);
  EXPECT_EQ(none.Open(), 0);
  EXPECT_EQ(none.SetCurCacheBlock(0), 0);
}

TEST(Cache, FileDriveStreamedInScanOrderEqualsTheFile) {
  TempDir dir;
  const std::string path = dir.file("disk.img");
  WriteStampedFile(path, 64ull << 20);
  DriveEntry e;
  e.kind = DriveKind::File;
  e.path = path;
  e.sectorSize = 512;
  InstallDriveTable({e});
  {
    CDiskDevice drive(0);
    const uint64_t total = drive.GetTotalSectors();
    const int n = 4194304 / drive.GetSectorSize();
    CStorageDeviceWithCache cache(&drive);
    cache.SetCacheBlockSize(n);
    cache.StartCache();
    std::vector<uint8_t> block(static_cast<size_t>(n) * 512);
    std::vector<uint8_t> expected(block.size());
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const uint64_t last = total - 1;
    uint64_t streamed = 0;
    for (uint64_t b = 0; b <= last / static_cast<uint64_t>(n); ++b) {
      ASSERT_EQ(cache.SetCurCacheBlock(static_cast<unsigned>(b)), 1);
      const uint64_t first = b * static_cast<uint64_t>(n);
      const uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), last - first + 1);
      ASSERT_EQ(cache.ReadSectors(block.data(), first, count), 1);
      const size_t bytes = static_cast<size_t>(count) * 512;
      ASSERT_EQ(std::fread(expected.data(), 1, bytes, file), bytes);
      ASSERT_EQ(std::memcmp(block.data(), expected.data(), bytes), 0) << "block " << b;
      streamed += bytes;
    }
    EXPECT_EQ(std::fgetc(file), EOF);
    std::fclose(file);
    EXPECT_EQ(streamed, 64ull << 20);
    cache.StopCache();
  }
  ClearInstalledDriveTable();
}

// The zero-copy view answers the current block's own bytes, and null wherever a pointer would
// reach past what the block holds of the device: across its end, past the device's end, with
// no block current, after the read-ahead stopped.
TEST(Cache, ViewOfTheCurrentBlock) {
  MemDevice inner(MemDevice::Stamped(2500));
  CStorageDeviceWithCache cache(&inner);
  ASSERT_EQ(cache.SetCacheBlockSize(1000), 1);
  EXPECT_EQ(cache.GetCachedSectors(0, 1), nullptr);  // no block current yet
  cache.StartCache();
  cache.WaitForReaderEndForTesting();  // all three blocks queued: later reads are the view's
  ASSERT_EQ(cache.SetCurCacheBlock(1), 1);
  const size_t readsBefore = inner.ReadCount();

  struct Case {
    uint64_t first, count;
    bool served;
  };
  const Case cases[] = {
      {1000, 1000, true}, {1000, 1, true},   {1999, 1, true},   {1500, 500, true}, {999, 1, false},
      {999, 2, false},    {1999, 2, false},  {2000, 1, false},  {1000, 0, false},  {1000, 1001, false},
  };
  for (const Case& c : cases) {
    const uint8_t* p = cache.GetCachedSectors(c.first, c.count);
    EXPECT_EQ(p != nullptr, c.served) << c.first << "+" << c.count;
    if (p) {
      EXPECT_TRUE(IsStamped(p, static_cast<size_t>(c.count) * 512, c.first)) << c.first;
    }
  }
  EXPECT_EQ(inner.ReadCount(), readsBefore);  // the view never reads

  ASSERT_EQ(cache.SetCurCacheBlock(2), 1);  // sectors 2000-2499 of a 1000-sector block
  EXPECT_NE(cache.GetCachedSectors(2000, 500), nullptr);
  EXPECT_EQ(cache.GetCachedSectors(2499, 2), nullptr);  // the zeros past the device's end
  EXPECT_EQ(cache.GetCachedSectors(1999, 1), nullptr);  // the block before is gone
  cache.StopCache();
  EXPECT_EQ(cache.GetCachedSectors(2000, 1), nullptr);
}

// Two readers read two blocks at once, and the queue still hands the blocks over in their
// order: block 0's read is held until block 1's has begun (one reader would wait for ever), and
// block 1, read first, waits for block 0 before it is queued.
TEST(Cache, TwoReadersReadSideBySideAndQueueInOrder) {
  MemDevice inner(MemDevice::Stamped(6 * 8));
  CStorageDeviceWithCache cache(&inner);
  cache.SetCacheBlockSize(8);
  std::mutex m;
  std::condition_variable cv;
  bool secondBegun = false;
  std::atomic<bool> overlapped{false};
  inner.SetReadHook([&](uint64_t sector, uint64_t) {
    std::unique_lock<std::mutex> lock(m);
    if (sector == 8) {
      secondBegun = true;
      cv.notify_all();
    } else if (sector == 0) {
      overlapped = cv.wait_for(lock, std::chrono::seconds(10), [&] { return secondBegun; });
    }
  });
  cache.StartCache();
  std::vector<uint8_t> buf(8 * 512);
  for (unsigned b = 0; b < 6; ++b) {
    ASSERT_EQ(cache.SetCurCacheBlock(b), 1) << b;
    const uint8_t* view = cache.GetCachedSectors(b * 8, 8);
    ASSERT_NE(view, nullptr) << b;
    EXPECT_TRUE(IsStamped(view, 8 * 512, b * 8)) << "block " << b;
  }
  EXPECT_TRUE(overlapped.load()) << "block 1 was read only after block 0";
  EXPECT_EQ(inner.ReadCount(), 6u);
  cache.StopCache();
  inner.SetReadHook(nullptr);
}

// Past blocks asked for stay where they were, with their bytes, while the consumer goes on: the
// read-ahead reads into other buffers, and so does a block the consumer reads itself. Beyond
// the number asked, buffers go round again; asking for more than the cache allows is refused.
TEST(Cache, PastBlocksKeepTheirBytesInPlace) {
  constexpr int kKeep = 3;
  for (const bool readAhead : {true, false}) {
    SCOPED_TRACE(readAhead ? "read ahead" : "read by the consumer");
    MemDevice inner(MemDevice::Stamped(40 * 8));
    CStorageDeviceWithCache cache(&inner);
    cache.SetCacheBlockSize(8);
    EXPECT_EQ(cache.KeepPastBlocks(-1), 0);
    EXPECT_EQ(cache.KeepPastBlocks(CStorageDeviceWithCache::kMaxPastBlocks + 1), 0);
    ASSERT_EQ(cache.KeepPastBlocks(kKeep), 1);
    if (readAhead) {
      cache.StartCache();
      // Every buffer the scan holds at once is made before the first read.
      EXPECT_EQ(cache.GetBuffersMadeForTesting(), CStorageDeviceWithCache::kRingBuffers + kKeep);
    }
    std::vector<const uint8_t*> views;
    for (unsigned b = 0; b < 40; ++b) {
      ASSERT_EQ(cache.SetCurCacheBlock(b), 1) << b;
      views.push_back(cache.GetCachedSectors(b * 8, 8));
      ASSERT_NE(views.back(), nullptr) << b;
      // The block itself and the kKeep before it, all still in place.
      for (unsigned k = b >= kKeep ? b - kKeep : 0; k <= b; ++k)
        ASSERT_TRUE(IsStamped(views[k], 8 * 512, k * 8)) << "block " << k << " while " << b << " is current";
    }
    EXPECT_EQ(cache.GetPastBlocksForTesting(), kKeep);
    // The ring's buffers and the kept ones, none more.
    if (readAhead) {
      EXPECT_EQ(cache.GetBuffersMadeForTesting(), CStorageDeviceWithCache::kRingBuffers + kKeep);
    } else {
      EXPECT_LE(cache.GetBuffersMadeForTesting(), CStorageDeviceWithCache::kRingBuffers + kKeep + 1);
    }
    cache.StopCache();
    EXPECT_TRUE(IsStamped(views[39 - kKeep], 8 * 512, (39 - kKeep) * 8)) << "a stop frees no kept block";
  }
}

// A device of fewer blocks than the ring has buffers gets one buffer per block besides the
// current one, made up front, and still streams whole.
TEST(Cache, ShortDeviceMakesNoMoreBuffersThanBlocks) {
  MemDevice inner(MemDevice::Stamped(2 * 8 + 3));
  CStorageDeviceWithCache cache(&inner);
  cache.SetCacheBlockSize(8);
  ASSERT_EQ(cache.KeepPastBlocks(CStorageDeviceWithCache::kMaxPastBlocks), 1);
  cache.StartCache();
  EXPECT_EQ(cache.GetBuffersMadeForTesting(), 1 + 3);
  for (unsigned b = 0; b < 3; ++b) {
    ASSERT_EQ(cache.SetCurCacheBlock(b), 1) << b;
    const uint64_t count = b < 2 ? 8 : 3;
    const uint8_t* view = cache.GetCachedSectors(b * 8, count);
    ASSERT_NE(view, nullptr) << b;
    EXPECT_TRUE(IsStamped(view, count * 512, b * 8)) << b;
  }
  EXPECT_EQ(cache.GetBuffersMadeForTesting(), 1 + 3);
  cache.StopCache();
}

TEST(Cache, PlainDevicesHaveNoView) {
  MemDevice inner(MemDevice::Stamped(8));
  EXPECT_EQ(inner.GetCachedSectors(0, 1), nullptr);
}

// A block whose read fails is read again, finer: one bad 4 KiB spot costs its own sectors, not
// the block. Reads served from the block that touch the spot fail as the device's own would; the
// view shows the block as read, zeros for the spot, and says where they are.
TEST(Cache, AFailedBlockLosesOnlyItsBadSectors) {
  MemDevice inner(MemDevice::Stamped(5000));
  for (uint64_t s = 2500; s < 2508; ++s) inner.FailSector(s);
  CStorageDeviceWithCache cache(&inner);
  ASSERT_EQ(cache.SetCacheBlockSize(1000), 1);
  cache.StartCache();
  std::vector<uint8_t> block(1000 * 512);
  for (unsigned b = 0; b < 5; ++b) {
    ASSERT_EQ(cache.SetCurCacheBlock(b), 1);
    const uint64_t first = uint64_t{b} * 1000;
    const int whole = cache.ReadSectors(block.data(), first, 1000);
    EXPECT_EQ(whole, b == 2 ? 0 : 1) << b;
    if (b != 2) {
      EXPECT_TRUE(IsStamped(block.data(), block.size(), first)) << b;
      continue;
    }
    const uint8_t* data = cache.GetBlockData(2);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(IsStamped(data, 500 * 512, 2000));
    EXPECT_TRUE(IsZero(data + 500 * 512, 8 * 512));
    EXPECT_TRUE(IsStamped(data + 508 * 512, 492 * 512, 2508));
    struct Case {
      uint64_t first, count;
      bool whole;
    } cases[] = {{2000, 500, true}, {2490, 20, false}, {2507, 1, false}, {2508, 492, true}, {2499, 1, true}};
    const size_t readsBefore = inner.ReadCount();
    for (const Case& c : cases) {
      std::vector<uint8_t> out(c.count * 512);
      EXPECT_EQ(cache.ReadSectors(out.data(), c.first, c.count), c.whole ? 1 : 0) << c.first;
      EXPECT_NE(cache.GetCachedSectors(c.first, c.count), nullptr) << c.first;
      EXPECT_EQ(cache.HasUnreadSectors(c.first, c.count), !c.whole) << c.first;
    }
    EXPECT_EQ(inner.ReadCount(), readsBefore) << "all served from the block";
  }
  cache.StopCache();
  // Halving found the spot with a few dozen reads, not one read per sector.
  EXPECT_LT(inner.ReadCount(), 60u);
}
