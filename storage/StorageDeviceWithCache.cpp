#include "storage/StorageDeviceWithCache.h"

#include <chrono>
#include <cstring>

#include "platform/Log.h"

CStorageDeviceWithCache::CStorageDeviceWithCache(IStorageDevice* inner) : m_inner(inner) {
  SetCacheBlockSize(kDefaultBlockSize);
}

CStorageDeviceWithCache::~CStorageDeviceWithCache() { StopCache(); }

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
  m_current = Buffer(m_blockBytes);  // zero-filled
  m_free.clear();
  m_curIndex = -1;
  return 1;
}

bool CStorageDeviceWithCache::IsCacheBlockInRange(unsigned int index) {
  if (m_blockSize <= 0) return false;
  const uint64_t total = GetTotalSectors();
  const auto block = static_cast<uint64_t>(m_blockSize);
  return index < (total + block - 1) / block;
}

CStorageDeviceWithCache::Buffer CStorageDeviceWithCache::TakeFreeBufferLocked() {
  if (!m_free.empty()) {
    Buffer b = std::move(m_free.back());
    m_free.pop_back();
    return b;
  }
  return Buffer(m_blockBytes);
}

uint64_t CStorageDeviceWithCache::FillBlock(uint8_t* data, uint64_t first, uint64_t total) {
  const auto block = static_cast<uint64_t>(m_blockSize);
  const uint64_t n = first >= total ? 0 : (total - first < block ? total - first : block);
  const size_t readBytes = static_cast<size_t>(n) * static_cast<size_t>(m_sectorSize);
  std::memset(data + readBytes, 0, m_blockBytes - readBytes);
  // A failed read leaves no earlier block's bytes behind.
  if (n > 0 && !m_inner->ReadSectors(data, first, n)) std::memset(data, 0, readBytes);
  return n;
}

void CStorageDeviceWithCache::StartCache() {
  if (!m_inner || m_blockSize <= 0) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) return;
    m_started = true;
    m_readerDone = false;
  }
  m_running = true;
  m_nextSector = 0;  // the consumer numbers blocks from sector 0, so the read-ahead starts there
  const uint64_t total = GetTotalSectors();
  for (int i = 0; i < kQueueLimit; ++i) {
    Buffer data;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      data = TakeFreeBufferLocked();
    }
    FillBlock(data.get(), m_nextSector, total);
    m_nextSector += static_cast<uint64_t>(m_blockSize);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Block{m_nextIndex++, std::move(data)});
    if (static_cast<int>(m_queue.size()) > m_maxQueued) m_maxQueued = static_cast<int>(m_queue.size());
  }
  m_dataCv.notify_all();
  m_thread = std::thread(&CStorageDeviceWithCache::CacheThread, this);
}

void CStorageDeviceWithCache::CacheThread() {
  const auto block = static_cast<uint64_t>(m_blockSize);
  while (m_running) {
    Buffer data;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      if (static_cast<int>(m_queue.size()) > kQueueLimit && m_waitHook) {
        auto hook = m_waitHook;
        int queued = static_cast<int>(m_queue.size());
        lock.unlock();
        hook(queued);
        lock.lock();
      }
      m_spaceCv.wait(lock, [&] {
        return !m_running || static_cast<int>(m_queue.size()) <= kQueueLimit;
      });
      if (!m_running) break;
      data = TakeFreeBufferLocked();
    }

    const uint64_t next = m_nextSector;
    const uint64_t total = GetTotalSectors();
    bool last = false;
    if (next + block > total) {
      last = true;
      if (next > total) {
        LogInfo("----------CacheThread find read sector = %d",
                static_cast<int>(static_cast<uint32_t>(total - next)));
      }
    }
    const uint64_t n = FillBlock(data.get(), next, total);
    m_nextSector = next + n;

    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(Block{m_nextIndex++, std::move(data)});
      if (static_cast<int>(m_queue.size()) > m_maxQueued) m_maxQueued = static_cast<int>(m_queue.size());
      if (last) m_running = false;
      ++m_blocksQueued;
    }
    m_dataCv.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readerDone = true;
  }
  m_dataCv.notify_all();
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
    while (!m_queue.empty() && m_queue.front().index < index) {
      m_free.push_back(std::move(m_queue.front().data));
      m_queue.pop_front();
      dropped = true;
    }
    if (dropped) m_spaceCv.notify_all();

    if (!m_queue.empty() && m_queue.front().index == index) {
      // Swap, not copy: the taken block becomes current, the old current is free again.
      m_free.push_back(std::move(m_current));
      m_current = std::move(m_queue.front().data);
      m_queue.pop_front();
      m_curIndex = index;
      lock.unlock();
      m_spaceCv.notify_all();
      return 1;
    }
    if (!m_queue.empty() || !m_started || m_readerDone) break;  // not coming: read it here
    // The next block is usually a fraction of a millisecond away; waking from a condition
    // variable can take longer than that, so look again for a short while first.
    const uint64_t seen = m_blocksQueued.load();
    lock.unlock();
    const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
    while (m_blocksQueued.load() == seen && !m_stopFlag.load() && std::chrono::steady_clock::now() < spinUntil)
      std::this_thread::yield();
    lock.lock();
    if (m_queue.empty() && !m_stopped && !m_readerDone) m_dataCv.wait(lock);
  }

  // The block is read from the inner device into the current buffer. No block is current
  // meanwhile, so other readers go to the inner device.
  m_curIndex = -1;
  Buffer data = std::move(m_current);
  lock.unlock();
  FillBlock(data.get(), static_cast<uint64_t>(index) * static_cast<uint64_t>(m_blockSize),
            GetTotalSectors());
  lock.lock();
  m_current = std::move(data);
  m_curIndex = index;
  return 1;
}

void CStorageDeviceWithCache::StopCache() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_stopFlag = true;
    m_running = false;
  }
  // Wake the consumer first: the reader may sit in a slow read for a while.
  m_dataCv.notify_all();
  m_spaceCv.notify_all();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue.clear();
  m_free.clear();
  m_curIndex = -1;
}

int CStorageDeviceWithCache::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
  if (!m_inner) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const auto sectorSize = static_cast<uint64_t>(m_sectorSize);
  uint64_t before = 0;  // sectors before the block, read from the inner device
  uint64_t copied = 0;  // sectors copied from the current block
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_curIndex >= 0) {
      const uint64_t b = static_cast<uint64_t>(m_curIndex) * static_cast<uint64_t>(m_blockSize);
      const uint64_t e = b + static_cast<uint64_t>(m_blockSize);
      if (first < b) {
        // A request that begins before the block is read wholly from the inner device, the
        // part before the block first.
        before = count < b - first ? count : b - first;
      } else if (first < e) {
        copied = count < e - first ? count : e - first;
        std::memcpy(out, m_current.get() + (first - b) * sectorSize,
                    static_cast<size_t>(copied * sectorSize));
        if (copied == count) return 1;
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
  const uint64_t total = m_inner->GetTotalSectors();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_curIndex < 0) return nullptr;
  const auto block = static_cast<uint64_t>(m_blockSize);
  const uint64_t b = static_cast<uint64_t>(m_curIndex) * block;
  uint64_t e = b + block;
  if (total < e) e = total;  // the zeros past the device's end are not its sectors
  if (first < b || first >= e || count > e - first) return nullptr;
  return m_current.get() + (first - b) * static_cast<uint64_t>(m_sectorSize);
}

int CStorageDeviceWithCache::GetMaxQueued() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maxQueued;
}

void CStorageDeviceWithCache::SetReaderWaitHookForTesting(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waitHook = std::move(hook);
}

void CStorageDeviceWithCache::WaitForReaderEndForTesting() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_dataCv.wait(lock, [&] { return m_readerDone; });
}
