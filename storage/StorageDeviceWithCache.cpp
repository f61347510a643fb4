#include "storage/StorageDeviceWithCache.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/Cpus.h"
#include "platform/Log.h"
#include "storage/CarefulRead.h"

CStorageDeviceWithCache::CStorageDeviceWithCache(IStorageDevice* inner) : m_inner(inner) {
  m_free.reserve(static_cast<size_t>(kRingBuffers));
  SetCacheBlockSize(kDefaultBlockSize);
}

CStorageDeviceWithCache::~CStorageDeviceWithCache() {
  StopCache();
  std::vector<Buffer> gone = std::move(m_past);
  gone.push_back(std::move(m_current));
  Buffer::ReleaseInBackground(std::move(gone));
}

uint64_t CStorageDeviceWithCache::GetTotalSectors() {
  return m_inner ? m_inner->GetTotalSectors() : 0;
}

int CStorageDeviceWithCache::GetSectorSize() { return m_inner ? m_inner->GetSectorSize() : 512; }

int CStorageDeviceWithCache::SetCacheBlockSize(int sectors) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_started && !m_stopped) return 0;  // the queued buffers have the old size
  m_blockSize = sectors > 0 ? sectors : 0;
  int size = GetSectorSize();
  m_sectorSize = size > 0 ? size : 512;
  m_blockBytes = static_cast<size_t>(m_blockSize) * static_cast<size_t>(m_sectorSize);
  m_curIndex = -1;
  m_current = Buffer(m_blockBytes);  // zero-filled
  m_free.clear();
  m_past.clear();
  m_pastIndex.clear();
  m_buffersMade = 1;
  std::lock_guard<std::mutex> unreadLock(m_unreadMutex);
  m_unread.clear();
  m_anyUnread = false;
  return 1;
}

int CStorageDeviceWithCache::KeepPastBlocks(int blocks) {
  if (blocks < 0 || blocks > kMaxPastBlocks) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (blocks > m_keepPast) {
    m_keepPast = blocks;
    m_free.reserve(static_cast<size_t>(kRingBuffers + m_keepPast) + 1);
    m_past.reserve(static_cast<size_t>(m_keepPast) + 1);
    m_pastIndex.reserve(static_cast<size_t>(m_keepPast) + 1);
  }
  return 1;
}

void CStorageDeviceWithCache::RetireCurrentLocked(Buffer next, int64_t oldIndex) {
  Buffer old = std::exchange(m_current, std::move(next));
  if (m_keepPast == 0) {
    m_free.push_back(std::move(old));
    return;
  }
  m_past.push_back(std::move(old));
  m_pastIndex.push_back(oldIndex);
  if (m_past.size() > static_cast<size_t>(m_keepPast)) {
    m_free.push_back(std::move(m_past.front()));
    m_past.erase(m_past.begin());
    m_pastIndex.erase(m_pastIndex.begin());
  }
}

const uint8_t* CStorageDeviceWithCache::GetBlockData(uint64_t index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_curIndex.load() == static_cast<int64_t>(index)) return m_current.get();
  for (size_t i = 0; i < m_past.size(); ++i)
    if (m_pastIndex[i] == static_cast<int64_t>(index)) return m_past[i].get();
  return nullptr;
}

int CStorageDeviceWithCache::GetPastBlocksForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_past.size());
}

bool CStorageDeviceWithCache::IsCacheBlockInRange(unsigned int index) {
  if (m_blockSize <= 0) return false;
  const uint64_t total = GetTotalSectors();
  const auto block = static_cast<uint64_t>(m_blockSize);
  return index < (total + block - 1) / block;
}

CStorageDeviceWithCache::Buffer CStorageDeviceWithCache::TakeFreeBuffer(std::unique_lock<std::mutex>& lock) {
  if (!m_free.empty()) {
    Buffer b = std::move(m_free.back());  // the most recently freed: likeliest still in cache
    m_free.pop_back();
    return b;
  }
  ++m_buffersMade;
  lock.unlock();
  Buffer b(m_blockBytes);
  lock.lock();
  return b;
}

void CStorageDeviceWithCache::PushLocked(uint64_t index, Buffer data) {
  Block& slot = m_queue[(m_queueHead + static_cast<size_t>(m_queued)) % m_queue.size()];
  slot.index = index;
  slot.data = std::move(data);
  ++m_queued;
  if (m_queued > m_maxQueued) m_maxQueued = m_queued;
}

CStorageDeviceWithCache::Buffer CStorageDeviceWithCache::TakeFrontLocked() {
  Buffer b = std::move(FrontLocked().data);
  m_queueHead = (m_queueHead + 1) % m_queue.size();
  --m_queued;
  return b;
}

uint64_t CStorageDeviceWithCache::FillBlock(uint8_t* data, uint64_t first, uint64_t total) {
  const auto block = static_cast<uint64_t>(m_blockSize);
  const uint64_t n = first >= total ? 0 : (total - first < block ? total - first : block);
  const size_t readBytes = static_cast<size_t>(n) * static_cast<size_t>(m_sectorSize);
  if (readBytes < m_blockBytes) std::memset(data + readBytes, 0, m_blockBytes - readBytes);
  // A block that fails alone is read back, finer, at once: the searches need the good sectors
  // around a damaged spot. A block that fails right after its reader's failed reads waits as
  // "not read yet" until the scan's end: the scan crosses a damaged area first.
  std::vector<std::pair<uint64_t, uint64_t>> unread;
  if (n == 0) return n;
  ReadSectorsCarefully(m_inner, data, first, n, [&unread](uint64_t at, uint64_t count) { unread.emplace_back(at, count); },
                       [this] { return StopRequested(); });
  if (unread.empty()) return n;
  std::lock_guard<std::mutex> lock(m_unreadMutex);
  // A block read again (asked for out of order) replaces what its earlier read left.
  auto it = m_unread.lower_bound(first);
  while (it != m_unread.end() && it->first < first + n) it = m_unread.erase(it);
  for (const auto& [at, count] : unread) {
    LogInfo("%s: sectors %" PRIu64 " to %" PRIu64 " of the block at %" PRIu64 " could not be read", __func__, at,
            at + count - 1, first);
    m_unread.emplace(at, count);
  }
  if (!m_unread.empty()) m_anyUnread = true;
  return n;
}

bool CStorageDeviceWithCache::StopRequested() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped;
}

bool CStorageDeviceWithCache::HasUnreadSectors(uint64_t first, uint64_t count) {
  if (!m_anyUnread.load(std::memory_order_acquire) || count == 0) return false;
  std::lock_guard<std::mutex> lock(m_unreadMutex);
  auto it = m_unread.upper_bound(first);
  if (it != m_unread.begin()) {
    auto before = std::prev(it);
    if (before->first + before->second > first) return true;
  }
  return it != m_unread.end() && it->first - first < count;
}

void CStorageDeviceWithCache::StartCache() {
  if (!m_inner || m_blockSize <= 0) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) return;
    m_started = true;
    m_readerDone = false;
    m_readersLive = kReaders;
    // The consumer numbers blocks from sector 0, so the read-ahead starts there.
    m_nextIndex = 0;
    m_pushNext = 0;
  }
  MakeRingBuffers();
  m_running = true;
  for (int r = 0; r < kReaders; ++r) {
    try {
      m_threads.emplace_back(&CStorageDeviceWithCache::CacheThread, this);
    } catch (const std::system_error& e) {
      // Fewer readers read the same blocks, only slower; with none the consumer reads itself.
      LogInfo("%s: reader %d not started: %s", __func__, r, e.what());
      ReaderEnded();
    }
  }
}

void CStorageDeviceWithCache::MakeRingBuffers() {
  const auto block = static_cast<uint64_t>(m_blockSize);
  const uint64_t blocks = (GetTotalSectors() + block - 1) / block;
  std::vector<Buffer> made;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Besides the current buffer, which exists; a device of few blocks never fills the rest.
    uint64_t want = static_cast<uint64_t>(kRingBuffers + m_keepPast) - 1;
    if (want > blocks) want = blocks;
    if (want <= m_free.size()) return;
    want -= m_free.size();
    m_buffersMade += static_cast<int>(want);
    made.resize(static_cast<size_t>(want));
  }
  for (Buffer& b : made) b = Buffer(m_blockBytes);
  // More touching threads than the processors we may run on only queue behind each other.
  Buffer::TouchSideBySide(made, std::min(UsableCpuCount(), 8u));
  std::lock_guard<std::mutex> lock(m_mutex);
  for (Buffer& b : made) m_free.push_back(std::move(b));
}

void CStorageDeviceWithCache::ReaderEnded() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    last = --m_readersLive == 0;
    if (last) m_readerDone = true;
  }
  // A reader waiting for its turn to queue may wait for a block this one will never queue.
  m_orderCv.notify_all();
  m_spaceCv.notify_all();
  if (last) m_dataCv.notify_all();
}

void CStorageDeviceWithCache::CacheThread() {
  const auto block = static_cast<uint64_t>(m_blockSize);
  const uint64_t total = GetTotalSectors();
  for (;;) {
    Buffer data;
    uint64_t index = 0;
    uint64_t first = 0;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // A block is claimed only while the queue, with the blocks being read, leaves room for it.
      while (m_running && m_queued + m_inFlight > kQueueLimit) {
        if (m_queued > kQueueLimit && m_waitHook) {
          auto hook = m_waitHook;
          const int queued = m_queued;
          lock.unlock();
          hook(queued);
          lock.lock();
          continue;
        }
        m_spaceCv.wait(lock);
      }
      if (!m_running) break;
      index = m_nextIndex++;
      first = index * block;
      // The block that reaches the device's end is the last one read.
      if (first >= total || total - first <= block) m_running = false;
      ++m_inFlight;
      data = TakeFreeBuffer(lock);
      if (m_stopped) {
        --m_inFlight;
        break;
      }
    }

    FillBlock(data.get(), first, total);

    bool wake = false;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // Blocks join the queue in their order, whichever reader finished first.
      m_orderCv.wait(lock, [&] { return m_stopped || m_pushNext == index; });
      --m_inFlight;
      if (m_stopped) break;  // the queue is being emptied; this block goes with `data`
      PushLocked(index, std::move(data));
      ++m_pushNext;
      wake = m_consumerWants > 0 && m_queued >= m_consumerWants;
    }
    m_orderCv.notify_all();
    if (wake) m_dataCv.notify_all();
  }
  ReaderEnded();
}

int CStorageDeviceWithCache::SetCurCacheBlock(unsigned int index) {
  if (!m_inner || !IsCacheBlockInRange(index)) return 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (m_stopped) {
      m_curIndex = -1;
      return 0;
    }
    // Blocks before the one asked for will not be asked for in a forward scan.
    bool dropped = false;
    while (m_queued > 0 && FrontLocked().index < index) {
      PopFrontToFreeLocked();
      dropped = true;
    }
    if (dropped) m_spaceCv.notify_all();

    if (m_queued > 0 && FrontLocked().index == index) {
      // Moved, not copied: the queued buffer becomes current, the old current one is free again
      // (or kept as a past block).
      RetireCurrentLocked(TakeFrontLocked(), m_curIndex.load());
      m_curIndex = index;
      lock.unlock();
      m_spaceCv.notify_all();
      return 1;
    }
    if (m_queued > 0 || !m_started || m_readerDone) break;  // not coming: read it here
    // Waking a sleeping thread costs the reader a good part of a block's copy, so a consumer
    // that is ahead asks for two blocks at once; after kBatchWait it takes the one.
    const auto ready = [&] { return m_queued >= m_consumerWants || m_stopped || m_readerDone; };
    m_consumerWants = 2;
    if (!m_dataCv.wait_for(lock, kBatchWait, ready)) {
      m_consumerWants = 1;
      m_dataCv.wait(lock, ready);
    }
    m_consumerWants = 0;
  }

  // The block is read from the inner device into the current buffer. No block is current
  // meanwhile, so other readers go to the inner device. Past blocks are kept as they are: the
  // read goes into a free buffer.
  const int64_t old = m_curIndex.exchange(-1);
  if (m_keepPast > 0) RetireCurrentLocked(TakeFreeBuffer(lock), old);
  lock.unlock();
  FillBlock(m_current.get(), static_cast<uint64_t>(index) * static_cast<uint64_t>(m_blockSize),
            GetTotalSectors());
  lock.lock();
  if (m_stopped) return 0;  // a stop meanwhile leaves no block current
  m_curIndex = index;
  return 1;
}

void CStorageDeviceWithCache::StopCache() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_running = false;
    m_curIndex = -1;
  }
  // Wake the consumer first: the reader may sit in a slow read for a while.
  m_dataCv.notify_all();
  m_spaceCv.notify_all();
  m_orderCv.notify_all();
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
  std::vector<Buffer> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_queued > 0) PopFrontToFreeLocked();
    gone.swap(m_free);
    m_curIndex = -1;
  }
  Buffer::ReleaseInBackground(std::move(gone));
}

int CStorageDeviceWithCache::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!m_inner) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const auto sectorSize = static_cast<uint64_t>(m_sectorSize);
  uint64_t before = 0;  // sectors before the block, read from the inner device
  uint64_t copied = 0;  // sectors copied from the current block
  const int64_t cur = m_curIndex.load();
  if (cur >= 0) {
    const uint64_t b = static_cast<uint64_t>(cur) * static_cast<uint64_t>(m_blockSize);
    const uint64_t e = b + static_cast<uint64_t>(m_blockSize);
    if (first < b) {
      // A request that begins before the block is read wholly from the inner device, the
      // part before the block first.
      before = count < b - first ? count : b - first;
    } else if (first < e) {
      copied = count < e - first ? count : e - first;
      std::memcpy(out, m_current.get() + (first - b) * sectorSize, static_cast<size_t>(copied * sectorSize));
      const int whole = HasUnreadSectors(first, copied) ? 0 : 1;
      if (copied == count) return whole;
      if (!whole) {
        m_inner->ReadSectors(out + copied * sectorSize, first + copied, count - copied);
        return 0;
      }
    }
  }
  if (before == 0 && copied == 0) return m_inner->ReadSectors(out, first, count);

  int ok = 1;
  if (before > 0) {
    ok = m_inner->ReadSectors(out, first, before);
    if (before == count) return ok;
  }
  const uint64_t done = before + copied;
  if (!m_inner->ReadSectors(out + done * sectorSize, first + done, count - done)) ok = 0;
  return ok;
}

const uint8_t* CStorageDeviceWithCache::GetCachedSectors(uint64_t first, uint64_t count) {
  if (!m_inner || count == 0) return nullptr;
  const int64_t cur = m_curIndex.load();
  if (cur < 0) return nullptr;
  const uint64_t total = m_inner->GetTotalSectors();
  const auto block = static_cast<uint64_t>(m_blockSize);
  const uint64_t b = static_cast<uint64_t>(cur) * block;
  uint64_t e = b + block;
  if (total < e) e = total;  // the zeros past the device's end are not its sectors
  if (first < b || first >= e || count > e - first) return nullptr;
  return m_current.get() + (first - b) * static_cast<uint64_t>(m_sectorSize);
}

int CStorageDeviceWithCache::GetMaxQueued() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maxQueued;
}

int CStorageDeviceWithCache::GetBuffersMadeForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_buffersMade;
}

void CStorageDeviceWithCache::SetReaderWaitHookForTesting(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waitHook = std::move(hook);
}

void CStorageDeviceWithCache::WaitForReaderEndForTesting() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_dataCv.wait(lock, [&] { return m_readerDone; });
}
