#pragma once
// The tree assemblies' containers allocate through TreeAllocator, which keeps a running count of
// the bytes they hold, so that the builder's own overhead beyond nodes and properties can be
// measured (selvo-bench).

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class CFileNode;

inline std::atomic<int64_t> gTreeContainerBytes{0};
// The part of it that holds attached files.
inline std::atomic<int64_t> gTreeFileBytes{0};

inline int64_t TreeContainerBytes() { return gTreeContainerBytes.load(std::memory_order_relaxed); }
inline int64_t TreeFileContainerBytes() { return gTreeFileBytes.load(std::memory_order_relaxed); }

// Files: the container holds attached files, whose bytes are also counted apart.
template <class T, bool Files = false>
struct TreeAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = TreeAllocator<U, Files>;
  };
  TreeAllocator() = default;
  template <class U>
  TreeAllocator(const TreeAllocator<U, Files>&) {}
  T* allocate(size_t n) {
    Count(static_cast<int64_t>(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    Count(-static_cast<int64_t>(n * sizeof(T)));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TreeAllocator<U, Files>&) const {
    return true;
  }

 private:
  static void Count(int64_t bytes) {
    gTreeContainerBytes.fetch_add(bytes, std::memory_order_relaxed);
    if constexpr (Files) gTreeFileBytes.fetch_add(bytes, std::memory_order_relaxed);
  }
};

// Nodes by a 64-bit id; nodes with equal ids stay in insertion order.
using NodeIdMap = std::multimap<uint64_t, CFileNode*, std::less<uint64_t>,
                                TreeAllocator<std::pair<const uint64_t, CFileNode*>>>;
// Filled one node at a time up to millions: in fixed blocks, so that growing never holds the old
// and the new copy at once (a vector's last doubling would be a scan's peak).
using NodeDeque = std::deque<CFileNode*, TreeAllocator<CFileNode*, true>>;
