#pragma once
// The main program's last word when it crashes or runs out of memory.
//
// InstallCrashFilter puts CrashExceptionFilter on the fault signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, on an alternate stack) and on the allocator's out-of-memory hook. The road
// is the same for both: for out of memory only, the reserve is freed, the "WithoutMem" text goes
// to the notice and the RAW flag chooses MemoryCrashEvent (restart) over CrashEvent (reporter).
// Then the exception line and the memory lines go to Kestrix.log, the text report
// "Qordump<n>.dmp" is written into the program folder, the launcher's event is set and the
// process ends with _exit. An alarm bounds the report: when it fires, the event is set and the
// process ends all the same.
//
// Everything on the signal road is async-signal-safe: no allocation, no lock, no stdio. What
// needs those (paths, the log descriptor, the first backtrace, the reserve) is prepared here.

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>

struct CrashFilterOptions {
  // Longest time the report may take before the event is set and the process ends anyway.
  unsigned reportBoundSeconds = 10;
};

// Once per process, first thing in main. A second call changes nothing.
void InstallCrashFilter(const CrashFilterOptions& options = {});

// Gives the calling thread its own alternate signal stack, so that a stack overflow there still
// reaches the filter. InstallCrashFilter does this for its caller; every thread the program
// starts calls it at its beginning.
void InstallCrashAltStack();

// The RAW search switch that decides the out-of-memory event (GetScanSettings()->bScanRaw).
// Without one, the RAW search counts as off.
void SetCrashRawFlag(const int* flag);
void SetCrashRawFlag(const std::atomic<int>* flag);
void SetCrashRawFlag(const bool* flag);
void SetCrashRawFlag(const std::atomic<bool>* flag);

// Shows the out-of-memory text to the user (the UI's "WithoutMem" box). Called on the thread
// that ran out of memory, after the reserve has been freed; it may block while the box is up.
using OutOfMemoryNotice = void (*)(const char* text);
void SetOutOfMemoryNotice(OutOfMemoryNotice notice);

// Exception codes of the road.
inline constexpr uint32_t kCrashCodeAccessViolation = 0xC0000005u;  // SIGSEGV
inline constexpr uint32_t kCrashCodeInPageError = 0xC0000006u;      // SIGBUS
inline constexpr uint32_t kCrashCodeIllegalInstruction = 0xC000001Du;
inline constexpr uint32_t kCrashCodeIntegerDivide = 0xC0000094u;    // SIGFPE
inline constexpr uint32_t kCrashCodeStackBufferOverrun = 0xC0000409u;  // SIGABRT
uint32_t CrashCodeForSignal(int signal);

// What the road knows about one crash.
struct CrashInfo {
  uint32_t code = 0;
  int signal = 0;              // 0 for out of memory
  int signalCode = 0;          // si_code
  uint64_t address = 0;        // the exception line's address: the faulting data address for
                               // SIGSEGV/SIGBUS, else the instruction; for out of memory the
                               // allocator's caller
  uint64_t instruction = 0;    // instruction pointer, 0 when unknown
  uint64_t requestedBytes = 0; // out of memory only, 0 when unknown
  int threadId = 0;
};

// The diagnostics lines (Kestrix.log, async-signal-safe).
void LogException(const CrashInfo& info);  // "Caught an excetpion! Exception Code:%08x Address:%08x"
void LogMemoryStatus();
void LogExceptionResult(bool succeeded);

// Writes the report "<program folder>Qordump<n>.dmp" on the calling thread; 1 when written,
// else "Failed to process the exception!" and 0.
int CrashDumpThread(const CrashInfo& info);

// The road itself; does not return.
[[noreturn]] void CrashExceptionFilter(const CrashInfo& info);

// Tests: a hook run inside CrashDumpThread before the report is written (to stall it), and the
// event descriptors that InstallCrashFilter claimed (-1 for none).
void SetCrashReportHookForTesting(void (*hook)());
int CrashEventDescriptorForTesting(bool memoryEvent);
