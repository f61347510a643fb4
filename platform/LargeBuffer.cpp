#include "platform/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/Alloc.h"

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapThreshold = size_t{1} << 20;  // smaller buffers come from the heap
}  // namespace

LargeBuffer::LargeBuffer(size_t size) : size_(size) {
  if (size < kMapThreshold) {
    data_ = static_cast<uint8_t*>(CheckedAlloc(size ? size : 1));
    std::memset(data_, 0, size);
    return;
  }
  NoteLargeAllocation(size);
  const size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  // Map one huge page more and trim, so the buffer starts on a huge-page boundary.
  void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) RaiseOutOfMemory(size);
  auto base = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (base + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > base) ::munmap(p, aligned - base);
  uintptr_t tail = aligned + length;
  uintptr_t end = base + length + kHugePage;
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  data_ = reinterpret_cast<uint8_t*>(aligned);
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
