#pragma once
// The tree assemblies' containers allocate through TreeAllocator, which keeps a running count of
// the bytes they hold, so that the builder's own overhead beyond nodes and properties can be
// measured (selvo-bench).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CFileNode;

inline std::atomic<int64_t> gTreeContainerBytes{0};

inline int64_t TreeContainerBytes() { return gTreeContainerBytes.load(std::memory_order_relaxed); }

template <class T>
struct TreeAllocator {
  using value_type = T;
  TreeAllocator() = default;
  template <class U>
  TreeAllocator(const TreeAllocator<U>&) {}
  T* allocate(size_t n) {
    gTreeContainerBytes.fetch_add(static_cast<int64_t>(n * sizeof(T)), std::memory_order_relaxed);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    gTreeContainerBytes.fetch_sub(static_cast<int64_t>(n * sizeof(T)), std::memory_order_relaxed);
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TreeAllocator<U>&) const {
    return true;
  }
};

// Nodes by a 64-bit id; nodes with equal ids stay in insertion order.
using NodeIdMap = std::multimap<uint64_t, CFileNode*, std::less<uint64_t>,
                                TreeAllocator<std::pair<const uint64_t, CFileNode*>>>;
using NodeVector = std::vector<CFileNode*, TreeAllocator<CFileNode*>>;
