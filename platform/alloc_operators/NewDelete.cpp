// The program-wide operator new and delete: every allocation of our code goes through
// CheckedAlloc, which never returns null and never throws (running out of memory ends the
// process through the logged out-of-memory path). Blocks are plain malloc blocks, so free,
// FreeMemory and either delete form release any of them.
//
// Linked as an object into every program and test (an archive member nobody references would
// be left out).

#include <cstdlib>
#include <new>

#include "platform/Alloc.h"

namespace {

void* AlignedAlloc(size_t size, std::align_val_t align) {
  size_t a = static_cast<size_t>(align);
  if (a < sizeof(void*)) a = sizeof(void*);
  void* p = nullptr;
  if (posix_memalign(&p, a, size ? size : 1) != 0) return nullptr;
  return p;
}

}  // namespace

void* operator new(size_t size) { return CheckedAlloc(size); }
void* operator new[](size_t size) { return CheckedAlloc(size); }

void* operator new(size_t size, std::align_val_t align) {
  void* p = AlignedAlloc(size, align);
  if (!p) RaiseOutOfMemory(size);
  return p;
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }

// The nothrow forms keep their contract: null on failure, for callers that check.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size ? size : 1);
}
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AlignedAlloc(size, align);
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return AlignedAlloc(size, align);
}

void operator delete(void* p) noexcept { FreeMemory(p); }
void operator delete[](void* p) noexcept { FreeMemory(p); }
void operator delete(void* p, size_t) noexcept { FreeMemory(p); }
void operator delete[](void* p, size_t) noexcept { FreeMemory(p); }
void operator delete(void* p, std::align_val_t) noexcept { FreeMemory(p); }
void operator delete[](void* p, std::align_val_t) noexcept { FreeMemory(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { FreeMemory(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { FreeMemory(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { FreeMemory(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { FreeMemory(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeMemory(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { FreeMemory(p); }
