#include "platform/LargeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <utility>

#include "platform/Alloc.h"
#include "platform/SideBySide.h"

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapThreshold = size_t{1} << 20;  // smaller buffers come from the heap

// One thread, started with the first buffers handed over, frees what it is given. It is never
// joined: it sleeps while there is nothing to free, and ends with the process.
class BackgroundReleaser {
 public:
  void Add(std::vector<LargeBuffer>& buffers) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      try {
        std::thread(&BackgroundReleaser::Run, this).detach();
        started_ = true;
      } catch (const std::system_error&) {
        lock.unlock();
        buffers.clear();
        return;
      }
    }
    for (LargeBuffer& b : buffers) queue_.push_back(std::move(b));
    buffers.clear();
    lock.unlock();
    ready_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::vector<LargeBuffer> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        batch.swap(queue_);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<LargeBuffer> queue_;
  bool started_ = false;
};

// `bytes` of zeroed pages at an address aligned to `alignment`, or null: one alignment more is
// mapped and the ends trimmed.
void* MapAligned(size_t bytes, size_t alignment) {
  void* p = ::mmap(nullptr, bytes + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (base + alignment - 1) / alignment * alignment;
  if (aligned > base) ::munmap(p, aligned - base);
  uintptr_t tail = aligned + bytes;
  uintptr_t end = base + bytes + alignment;
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* MapAlignedPages(size_t bytes, size_t alignment) {
  void* p = MapAligned(bytes, alignment);
  if (!p) RaiseOutOfMemory(bytes);
  return p;
}

void UnmapPages(void* pages, size_t bytes) {
  if (pages) ::munmap(pages, bytes);
}

void LargeBuffer::ReleaseInBackground(std::vector<LargeBuffer> buffers) {
  if (buffers.empty()) return;
  // Never destroyed: its thread may still be at work while the program's statics go.
  static auto* releaser = new BackgroundReleaser();
  releaser->Add(buffers);
}

LargeBuffer::LargeBuffer(size_t size) : size_(size) {
  if (size < kMapThreshold) {
    data_ = static_cast<uint8_t*>(CheckedAlloc(size ? size : 1));
    std::memset(data_, 0, size);
    return;
  }
  NoteLargeAllocation(size);
  const size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* p = MapAligned(length, kHugePage);
  if (!p) RaiseOutOfMemory(size);
  data_ = static_cast<uint8_t*>(p);
  mapped_ = length;
}

LargeBuffer::~LargeBuffer() { Release(); }

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void LargeBuffer::Release() {
  if (!data_) return;
  if (mapped_) {
    ::munmap(data_, mapped_);
  } else {
    FreeMemory(data_);
  }
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
}

void LargeBuffer::TouchSideBySide(std::span<LargeBuffer> buffers, unsigned threads) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t step = page > 0 ? static_cast<size_t>(page) : 4096;
  if (threads < 1) threads = 1;
  // Share t is pages t, t + threads, t + 2 * threads ... of every buffer, so the shares stay
  // even however the sizes fall.
  auto touch = [&](unsigned share) {
    for (const LargeBuffer& buffer : buffers) {
      volatile uint8_t* data = buffer.data_;
      if (!data) continue;
      for (size_t at = step * share; at < buffer.size_; at += step * threads) data[at] = 0;
    }
  };
  RunSideBySide(threads, touch);
}
