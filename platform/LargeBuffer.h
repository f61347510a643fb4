#pragma once
// A large zero-filled buffer straight from the kernel, aligned so that a system whose
// transparent huge pages are always on can back it with them. It does not ask for huge pages
// itself: on our build machine (a virtual machine) the first touch of an asked-for huge page
// cost 2.5 ms per MiB against 0.4 ms for small pages, and a scan touches every buffer of its
// ring for the first time while the clock runs, whereas later copies into the buffer gained
// only about a tenth from the larger pages.
//
// Out of memory takes the program's out-of-memory path, like every other allocation.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// `bytes` of zeroed pages straight from the kernel at an address aligned to `alignment` (a power
// of two, at least a page; `bytes` a multiple of the page size), as every allocation takes the
// out-of-memory path when there are none; UnmapPages gives them back. For pools whose slabs must not come from the heap: the heap
// serves a block as large as a slab itself once a larger block was freed, and then pads it to its
// alignment and keeps it.
void* MapAlignedPages(size_t bytes, size_t alignment);
void UnmapPages(void* pages, size_t bytes);

class LargeBuffer {
 public:
  LargeBuffer() = default;
  explicit LargeBuffer(size_t size);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  // Gives every page of the buffers its memory now, with up to `threads` threads side by side;
  // the contents stay zero. A page's first touch costs the kernel far more than a later copy
  // into it, and one thread alone gets through a few hundred MiB a second at most. Without
  // threads of its own the caller touches everything.
  static void TouchSideBySide(std::span<LargeBuffer> buffers, unsigned threads);

  // Gives the buffers back to the system on a thread of its own, one that lives as long as the
  // program: returning a hundred MiB of pages takes several milliseconds that whoever is done
  // with them need not wait for. Without that thread they are given back here.
  static void ReleaseInBackground(std::vector<LargeBuffer> buffers);

  uint8_t* get() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // 0: the block came from the heap
};
