#pragma once
// A large zero-filled buffer straight from the kernel, backed by huge pages where the system
// offers them: block buffers of 4 MiB are touched in full on every block, and with 4 KiB pages
// the first touch alone costs a thousand page faults each.
//
// Out of memory takes the program's out-of-memory path, like every other allocation.

#include <cstddef>
#include <cstdint>

class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(size_t size);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  uint8_t* get() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // 0: the block came from the heap
};
