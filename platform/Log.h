#pragma once
// Program-wide trace log: printf-style lines appended to "<program folder>Kestrix.log".
//
// One record is one line "YYYY-MM-DD HH:MM:SS.mmm LEVEL [tid] text", written with a single
// O_APPEND write, so concurrent threads never tear each other's lines. Formatting uses a stack
// buffer; nothing here allocates. Use PRId64/PRIu64 for 64-bit values.

#include <cstdint>

#define SELVO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

void LogInfo(const char* format, ...) SELVO_PRINTF(1, 2);
void LogError(const char* format, ...) SELVO_PRINTF(1, 2);
void ReleaseTrace(const char* format, ...) SELVO_PRINTF(1, 2);
// Written only when SELVO_DEBUG=1, to the log and to stderr; returns before formatting
// otherwise.
void DebugTrace(const char* format, ...) SELVO_PRINTF(1, 2);

// The debug channel (what a Windows program sends to the debugger): stderr when SELVO_DEBUG=1.
void DebugOutput(const char* format, ...) SELVO_PRINTF(1, 2);
bool DebugEnabled();

// Re-reads SELVO_DEBUG (tests change it) and forgets the open log file (the program folder may
// have changed).
void ResetLogForTesting();

// Logs a label's elapsed time to the debug channel when it goes out of scope.
class CElapsedTimeTracer {
 public:
  explicit CElapsedTimeTracer(const char* label);
  ~CElapsedTimeTracer();
  CElapsedTimeTracer(const CElapsedTimeTracer&) = delete;
  CElapsedTimeTracer& operator=(const CElapsedTimeTracer&) = delete;

 private:
  char label_[256];
  uint64_t start_;
};
