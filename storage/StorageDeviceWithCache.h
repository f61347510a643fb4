#pragma once
// Read-ahead cache for a complete scan: a worker thread reads the next blocks of the inner
// device into a queue while the scan analyses the current block.
//
// Calling order for one scan: construct, SetCacheBlockSize, StartCache; then for blocks 0, 1,
// 2 ... SetCurCacheBlock followed by reads of that block; finally StopCache. Reads inside the
// current block are served from memory, every other read goes to the inner device, which must
// serialise its own reads (the reader thread reads it at the same time).
//
// Every queued block carries its index. A block asked for out of order is never served from
// another block's bytes: queued blocks before it are dropped, and a block that is not queued
// any more is read from the inner device.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/LargeBuffer.h"
#include "storage/StorageDevice.h"

class CStorageDeviceWithCache : public IStorageDevice {
 public:
  static constexpr int kDefaultBlockSize = 1000;  // sectors
  static constexpr int kQueueLimit = 10;

  explicit CStorageDeviceWithCache(IStorageDevice* inner);  // not owned
  ~CStorageDeviceWithCache() override;

  // Sectors per block; a zeroed current block of that size, and no current block. Refused (0)
  // while the read-ahead runs.
  int SetCacheBlockSize(int sectors);
  // Reads the first kQueueLimit blocks and starts the reader thread.
  void StartCache();
  // Makes block `index` the current block. 0 for a block outside the device and after
  // StopCache (then no block is current and reads go to the inner device).
  int SetCurCacheBlock(unsigned int index);
  bool IsCacheBlockInRange(unsigned int index);
  // Stops and joins the reader, releases a consumer waiting in SetCurCacheBlock, frees the
  // queue.
  void StopCache();

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  // A pointer into the current block when the sectors lie wholly inside it and inside the
  // device, else null. Valid on the consuming thread until the next SetCurCacheBlock or
  // StopCache; nobody may write through it.
  const uint8_t* GetCachedSectors(uint64_t first, uint64_t count) override;
  uint64_t GetTotalSectors() override;
  int GetSectorSize() override;
  int Open() override { return m_inner ? 1 : 0; }
  int Close() override { return m_inner ? 1 : 0; }

  // Tests: the most blocks ever queued, and a hook the reader calls (with the queued count)
  // each time it waits for space.
  int GetMaxQueued();
  void SetReaderWaitHookForTesting(std::function<void(int)> hook);
  // Waits until the reader thread has ended by itself (or was never started).
  void WaitForReaderEndForTesting();

 private:
  using Buffer = LargeBuffer;
  struct Block {
    uint64_t index;
    Buffer data;
  };

  void CacheThread();
  Buffer TakeFreeBufferLocked();
  // Reads up to one block at `first` into data, clamped at the device's end; sectors not read
  // (past the end, or unreadable) are zero. Answers the sectors inside the device.
  uint64_t FillBlock(uint8_t* data, uint64_t first, uint64_t total);

  IStorageDevice* m_inner;
  int m_blockSize = 0;
  int m_sectorSize = 512;
  size_t m_blockBytes = 0;

  std::mutex m_mutex;  // queue, free list, current block and its index
  std::condition_variable m_dataCv;
  std::condition_variable m_spaceCv;
  Buffer m_current;
  int64_t m_curIndex = -1;
  std::deque<Block> m_queue;
  std::vector<Buffer> m_free;
  uint64_t m_nextIndex = 0;  // index of the next block read ahead
  bool m_started = false;
  bool m_stopped = false;
  bool m_readerDone = true;
  int m_maxQueued = 0;
  std::function<void(int)> m_waitHook;

  static constexpr int kSpinMicros = 500;
  std::atomic<uint64_t> m_blocksQueued{0};  // counts blocks the reader has queued
  std::atomic<bool> m_stopFlag{false};
  std::atomic<bool> m_running{false};
  std::atomic<uint64_t> m_nextSector{0};
  std::thread m_thread;
};
