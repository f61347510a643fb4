#include "platform/Alloc.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

namespace {

std::atomic<FatalHandler> g_handler{nullptr};
std::atomic<const char*> g_memInfoPath{nullptr};
std::atomic<bool> g_inOutOfMemory{false};
thread_local bool t_inOutOfMemory = false;

constexpr uint64_t kMiB = 1048576;

// Value in bytes of "Name:   1234 kB" in the meminfo text, or false when the line is missing.
bool FindMemInfoValue(const char* text, const char* name, uint64_t& bytes) {
  const size_t nameLen = std::strlen(name);
  const char* p = text;
  while (*p) {
    if (std::strncmp(p, name, nameLen) == 0 && p[nameLen] == ':') {
      const char* q = p + nameLen + 1;
      while (*q == ' ' || *q == '\t') ++q;
      if (*q < '0' || *q > '9') return false;
      uint64_t v = 0;
      while (*q >= '0' && *q <= '9') {
        const uint64_t digit = static_cast<uint64_t>(*q - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
        ++q;
      }
      while (*q == ' ') ++q;
      if (q[0] == 'k' && q[1] == 'B') {
        if (v > UINT64_MAX / 1024) return false;
        v *= 1024;
      }
      bytes = v;
      return true;
    }
    const char* nl = std::strchr(p, '\n');
    if (!nl) break;
    p = nl + 1;
  }
  return false;
}

}  // namespace

namespace {
constexpr size_t kLargeAllocation = size_t{64} << 10;
std::atomic<size_t> g_largestAllocation{0};
}  // namespace

void NoteLargeAllocation(size_t size) {
  size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

size_t LargestAllocationForTesting() { return g_largestAllocation.load(); }
void ResetLargestAllocationForTesting() { g_largestAllocation = 0; }

void* CheckedAlloc(size_t size) {
  // Only large blocks are noted, so the common small allocation pays one comparison.
  if (size >= kLargeAllocation) NoteLargeAllocation(size);
  // malloc(0) may answer null; a request of 0 bytes still gets its own block.
  void* p = std::malloc(size ? size : 1);
  if (!p) RaiseOutOfMemory(size);
  return p;
}

int FreeMemory(void* block) {
  std::free(block);
  return 0;
}

size_t CheckedArrayBytes(size_t count, size_t elemSize) {
  size_t bytes;
  if (__builtin_mul_overflow(count, elemSize, &bytes)) RaiseOutOfMemory(SIZE_MAX);
  return bytes;
}

void SetOutOfMemoryHandler(FatalHandler handler) { g_handler.store(handler); }

void SetMemInfoPathForTesting(const char* path) { g_memInfoPath.store(path); }

MemoryStatus QueryMemoryStatus() {
  MemoryStatus status;
  const char* path = g_memInfoPath.load();
  int fd = open(path ? path : "/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return status;
  char text[16384];
  size_t used = 0;
  while (used < sizeof text - 1) {
    ssize_t r = read(fd, text + used, sizeof text - 1 - used);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    used += static_cast<size_t>(r);
  }
  close(fd);
  text[used] = '\0';
  uint64_t total, avail, commitLimit, committed;
  if (!FindMemInfoValue(text, "MemTotal", total) || !FindMemInfoValue(text, "MemAvailable", avail) ||
      !FindMemInfoValue(text, "CommitLimit", commitLimit) ||
      !FindMemInfoValue(text, "Committed_AS", committed))
    return status;
  status.ok = true;
  status.totalPhys = total;
  status.availPhys = avail;
  status.totalPageFile = commitLimit;
  status.availPageFile = commitLimit > committed ? commitLimit - committed : 0;
  return status;
}

// Everything below runs with the heap exhausted: no allocation, no exception.
void RaiseOutOfMemory(size_t requestedBytes) {
  if (t_inOutOfMemory) {
    // Failed again while reporting (for instance inside the crash handler): skip the report,
    // but give the handler one more call so that it can still tell the launcher (the crash
    // handler ends the process on re-entry). A third failure ends the process at once.
    static thread_local bool t_handlerRecalled = false;
    if (!t_handlerRecalled) {
      t_handlerRecalled = true;
      if (FatalHandler handler = g_handler.load()) handler(EXCEPTION_OUT_OF_MEMORY);
    }
    _exit(kOutOfMemoryExitStatus);
  }
  t_inOutOfMemory = true;
  if (g_inOutOfMemory.exchange(true)) {
    // Another thread is reporting and will end the process; do not cut its report short.
    for (;;) pause();
  }
  LogInfo("Failed to alloc 0x%08zx bytes", requestedBytes);
  MemoryStatus status = QueryMemoryStatus();
  if (!status.ok) {
    LogInfo("Failed to query memory status.");
    status = MemoryStatus{};
  }
  LogInfo("Memory status:");
  LogInfo("Total physical memory:%4" PRId64 " MB\tAvailable physical memory:%4" PRId64 " MB",
          static_cast<int64_t>(status.totalPhys / kMiB), static_cast<int64_t>(status.availPhys / kMiB));
  LogInfo("Total   page    files:%4" PRId64 " MB\tAvailable    page   files:%4" PRId64 " MB",
          static_cast<int64_t>(status.totalPageFile / kMiB),
          static_cast<int64_t>(status.availPageFile / kMiB));
  if (FatalHandler handler = g_handler.load()) handler(EXCEPTION_OUT_OF_MEMORY);
  _exit(kOutOfMemoryExitStatus);
}
