#pragma once
// Read-ahead cache for a complete scan: reader threads read the next blocks of the inner device
// into a queue while the scan analyses the current block. Two readers each read a block of their
// own at once and queue it in block order: a single read of a warm image or a fast disk is
// bound by one copy at a time, and two double the rate the scan can go at.
//
// Calling order for one scan: construct, SetCacheBlockSize, StartCache; then for blocks 0, 1,
// 2 ... SetCurCacheBlock followed by reads of that block; finally StopCache. Reads inside the
// current block are served from memory, every other read goes to the inner device, which must
// serialise its own reads (the readers read it at the same time, side by side).
//
// The blocks live in a small set of buffers made as the read-ahead starts (kept past blocks,
// below, included) and handed round: the reader fills a free one, taking a block moves the
// queued buffer to the current one, and the old current buffer is free again (or kept). No
// block is allocated or copied on its way to the consumer.
// Both sides sleep on condition variables while there is nothing for them to do.
//
// A block whose read fails alone is read back, finer, at once (ReadSectorsCarefully), so that one
// damaged spot costs only its own sectors; one that fails right after its reader's failed reads
// waits as "not read yet" (a disk reads it back when the scan asks at its end). The sectors still unread are
// zeros in the block and noted as unread. A read served from the block that touches one of them fails, as the inner
// device's own read would. The view of the block (GetCachedSectors, GetBlockData) is the finest
// read there is: the searches take its bytes as they are, zeros where nothing could be read,
// and HasUnreadSectors tells where. The good path does no more than load one flag per read.
//
// Every queued block carries its index. A block asked for out of order is never served from
// another block's bytes: queued blocks before it are dropped, and a block that is not queued
// any more is read from the inner device.
//
// A consumer that wants to go on reading earlier blocks in place (the carving search sizes a file
// from the blocks that follow its start) asks the cache to keep the last blocks it took
// (KeepPastBlocks): their buffers then wait in a list of past blocks instead of going back to the
// reader, and are freed with the cache (or by SetCacheBlockSize), never by StopCache.
//
// One consuming thread calls SetCurCacheBlock. ReadSectors and GetCachedSectors come from the
// consumer, or from threads it waits for before its next SetCurCacheBlock (the deep scan's
// workers), or while it is held outside SetCurCacheBlock (a paused scan); StopCache may come
// from another thread (it releases a consumer waiting for a block).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/LargeBuffer.h"
#include "storage/StorageDevice.h"

class CStorageDeviceWithCache : public IStorageDevice {
 public:
  static constexpr int kDefaultBlockSize = 1000;  // sectors
  // Blocks read ahead before the reader waits for the consumer (one more is read after the
  // limit is reached). Three blocks of 4 MiB cover a search's slow block on a slow disk (the
  // deep scan's window of blocks adds its own slack); more only adds memory, 4 MiB a block, that
  // is new to the process and costly to touch for the first time, which on a warm image is most
  // of what the reader does beyond its copy.
  static constexpr int kQueueLimit = 2;
  // Buffers one scan uses at most: the queued blocks and the current one.
  static constexpr int kRingBuffers = kQueueLimit + 2;

  explicit CStorageDeviceWithCache(IStorageDevice* inner);  // not owned
  ~CStorageDeviceWithCache() override;

  // Sectors per block; a zeroed current block of that size, and no current block. Refused (0)
  // while the read-ahead runs.
  int SetCacheBlockSize(int sectors);
  // Makes the buffers, then starts the readers; they read ahead from sector 0 until
  // kQueueLimit + 1 blocks wait or are being read. Past blocks are best asked for before.
  void StartCache();
  // Makes block `index` the current block. 0 for a block outside the device and after
  // StopCache (then no block is current and reads go to the inner device).
  int SetCurCacheBlock(unsigned int index);
  bool IsCacheBlockInRange(unsigned int index);
  // Stops and joins the readers, releases a consumer waiting in SetCurCacheBlock, frees the
  // queue.
  void StopCache();

  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
  // A pointer into the current block when the sectors lie wholly inside it and inside the
  // device, else null. Valid until the next SetCurCacheBlock or StopCache, or as KeepPastBlocks
  // says; nobody may write through it.
  const uint8_t* GetCachedSectors(uint64_t first, uint64_t count) override;
  // True when some of the count sectors from first could not be read into a block: their bytes
  // in the block are zeros, not the disk's.
  bool HasUnreadSectors(uint64_t first, uint64_t count);
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override {
    return m_inner ? m_inner->CountUnreadSectors(first, count) : 0;
  }
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override {
    return m_inner ? m_inner->CountSkippedSectors(first, count) : 0;
  }
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override {
    return m_inner ? m_inner->ReadBackSkipped(first, count, endOfPass, stop) : 0;
  }
  std::vector<CSectorMapRange> GetUnreadRanges(uint64_t first, uint64_t count) override {
    return m_inner ? m_inner->GetUnreadRanges(first, count) : std::vector<CSectorMapRange>{};
  }
  bool AddUnreadRange(const CSectorMapRange& range) override { return m_inner && m_inner->AddUnreadRange(range); }
  bool IsGone() override { return m_inner && m_inner->IsGone(); }
  // The bytes of block `index` while it is current or kept as a past block (see KeepPastBlocks),
  // else null; valid as long as GetCachedSectors's view of that block would be. A consumer that
  // hands earlier blocks to other threads (the deep scan's searches, each at its own pace)
  // takes their bytes here.
  const uint8_t* GetBlockData(uint64_t index);
  // From now on the buffers of the last `blocks` blocks made current stay as they are (at most
  // kMaxPastBlocks; asking again keeps the largest number asked). Refused (0) beyond that.
  int KeepPastBlocks(int blocks) override;
  static constexpr int kMaxPastBlocks = 64;
  uint64_t GetTotalSectors() override;
  int GetSectorSize() override;
  int Open() override { return m_inner ? 1 : 0; }
  int Close() override { return m_inner ? 1 : 0; }

  // Tests: the buffers kept as past blocks now, the most blocks ever queued, the block buffers
  // made since the last SetCacheBlockSize (the current one included), and a hook a reader calls
  // (with the queued count) each time it waits for space.
  int GetPastBlocksForTesting();
  int GetMaxQueued();
  int GetBuffersMadeForTesting();
  void SetReaderWaitHookForTesting(std::function<void(int)> hook);
  // Waits until the readers have ended by themselves (or were never started).
  void WaitForReaderEndForTesting();

 private:
  using Buffer = LargeBuffer;
  struct Block {
    uint64_t index = 0;
    Buffer data;
  };
  // The reader stops while more than kQueueLimit blocks wait, so at most one more is queued.
  static constexpr int kQueueCapacity = kQueueLimit + 1;

  // One reader: claims the next block while there is room, reads it, and queues it when the
  // blocks before it are queued.
  void CacheThread();
  // Makes the buffers the scan will hold at once, their pages touched side by side: touched one
  // by one as the first blocks came in, they held the readers up for longer than the copies.
  void MakeRingBuffers();
  // A reader is gone; the last one marks the read-ahead done and wakes a waiting consumer.
  void ReaderEnded();
  // A free buffer, or a new one while fewer than the ring's buffers exist. Called with the lock
  // held; a new buffer is mapped outside it.
  Buffer TakeFreeBuffer(std::unique_lock<std::mutex>& lock);
  void PushLocked(uint64_t index, Buffer data);
  Block& FrontLocked() { return m_queue[m_queueHead]; }
  // Takes the oldest queued block's buffer out of the queue.
  Buffer TakeFrontLocked();
  void PopFrontToFreeLocked() { m_free.push_back(TakeFrontLocked()); }
  // The current buffer is being replaced by `next`: the old one joins the past blocks when
  // they are kept (the oldest beyond the number asked goes back to the free list), else it is
  // free again.
  void RetireCurrentLocked(Buffer next, int64_t oldIndex);
  // Reads up to one block at `first` into data, clamped at the device's end; sectors not read
  // (past the end, or unreadable) are zero, the unreadable ones noted. Answers the sectors inside
  // the device.
  uint64_t FillBlock(uint8_t* data, uint64_t first, uint64_t total);
  bool StopRequested();

  IStorageDevice* m_inner;
  int m_blockSize = 0;
  int m_sectorSize = 512;
  size_t m_blockBytes = 0;

  std::mutex m_mutex;  // the queue, the free buffers and the flags below it
  std::condition_variable m_dataCv;   // a block was queued, the reader ended, or a stop
  std::condition_variable m_spaceCv;  // a block was taken, or a stop
  std::array<Block, kQueueCapacity> m_queue;  // a ring, oldest at m_queueHead
  size_t m_queueHead = 0;
  int m_queued = 0;
  std::vector<Buffer> m_free;  // capacity for every buffer of the ring, so it never grows
  std::vector<Buffer> m_past;  // oldest first; the consumer's, changed only under the lock
  std::vector<int64_t> m_pastIndex;  // the block each past buffer holds (-1: none)
  int m_keepPast = 0;
  int m_buffersMade = 0;
  uint64_t m_nextIndex = 0;  // index of the next block claimed; it starts at sector index x block
  bool m_started = false;
  bool m_stopped = false;
  bool m_readerDone = true;
  // Blocks a consumer waiting in SetCurCacheBlock wants queued before the reader wakes it;
  // 0 while none waits.
  int m_consumerWants = 0;
  static constexpr std::chrono::milliseconds kBatchWait{2};
  int m_maxQueued = 0;
  std::function<void(int)> m_waitHook;

  // The current block belongs to the consuming thread: it alone swaps the buffer (under the
  // lock, as the old one goes to the free list) and reads from it without the lock. StopCache
  // only clears the index, and never frees the buffer, so a read in progress stays valid.
  Buffer m_current;
  std::atomic<int64_t> m_curIndex{-1};

  static constexpr int kReaders = 2;
  std::atomic<bool> m_running{false};  // false once the last block is claimed, or a stop
  int m_inFlight = 0;         // blocks claimed and not yet queued
  uint64_t m_pushNext = 0;    // the index the queue takes next
  int m_readersLive = 0;
  std::condition_variable m_orderCv;  // a block was queued, or a stop
  std::vector<std::thread> m_threads;

  // Sectors that blocks hold as zeros because they could not be read: first -> count, never
  // overlapping. Filled by the readers, asked by every read once m_anyUnread is set.
  std::mutex m_unreadMutex;
  std::map<uint64_t, uint64_t> m_unread;
  std::atomic<bool> m_anyUnread{false};
};
