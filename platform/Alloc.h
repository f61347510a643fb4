#pragma once
// The one allocator behind the program-wide operator new/delete.
//
// An allocation never returns null to its caller: when memory runs out CheckedAlloc logs the
// machine's memory status and ends the process through the out-of-memory path (code
// 0xE0000001). That path never throws, so no catch (...) can swallow it.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t EXCEPTION_OUT_OF_MEMORY = 0xE0000001u;

// Exit status of the process when out of memory and no handler is installed.
inline constexpr int kOutOfMemoryExitStatus = 0x71;

// malloc of size; on failure the logged out-of-memory path, which does not return.
void* CheckedAlloc(size_t size);

// free of block; returns 0. Any block of CheckedAlloc may be released by free, FreeMemory or
// either delete form.
int FreeMemory(void* block);

// The largest block of at least 64 KiB asked for since the last reset, from CheckedAlloc or as a
// mapped LargeBuffer (which no heap limit sees); 0 when none. Tests use it to show a path never
// asked for a large block.
void NoteLargeAllocation(size_t size);
size_t LargestAllocationForTesting();
void ResetLargestAllocationForTesting();

// Byte count of an array of count elements of elemSize bytes; on overflow the out-of-memory
// path is taken at once (a wrapped count would return a short block).
size_t CheckedArrayBytes(size_t count, size_t elemSize);

// Called on the out-of-memory path with EXCEPTION_OUT_OF_MEMORY after the log lines. It must
// not return (the crash handler installs one). With none installed the process _exits with
// kOutOfMemoryExitStatus.
using FatalHandler = void (*)(uint32_t code);
void SetOutOfMemoryHandler(FatalHandler handler);

// Logs the status and takes the fatal path; used by CheckedAlloc and CheckedArrayBytes.
[[noreturn]] void RaiseOutOfMemory(size_t requestedBytes);

struct MemoryStatus {
  bool ok = false;                 // false: the figures below are 0
  uint64_t totalPhys = 0;          // bytes
  uint64_t availPhys = 0;
  uint64_t totalPageFile = 0;      // CommitLimit
  uint64_t availPageFile = 0;      // CommitLimit - Committed_AS (0 when negative)
};

// Reads /proc/meminfo (or the file set for tests) without allocating.
MemoryStatus QueryMemoryStatus();

// Tests point the memory-status query at a fixture file; nullptr restores /proc/meminfo.
// The string must outlive its use.
void SetMemInfoPathForTesting(const char* path);
