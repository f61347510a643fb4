#include "platform/Log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/Clock.h"
#include "platform/LogFile.h"
#include "platform/SafeFormat.h"
#include "platform/Text.h"

// Nothing here allocates: the out-of-memory path writes its report through LogInfo.

namespace {

constexpr size_t kLineBufferSize = 4096;

constinit LogFile g_file("Kestrix.log");
std::atomic<int> g_debug{-1};  // -1: SELVO_DEBUG not read yet

int ReadDebugFlag() {
  const char* v = std::getenv("SELVO_DEBUG");
  return v && std::strcmp(v, "1") == 0 ? 1 : 0;
}

// Formats "YYYY-MM-DD HH:MM:SS.mmm LEVEL [tid] text\n" and sends it with one write, so that
// lines of concurrent threads never mix.
void WriteRecord(const char* level, bool alsoStderr, const char* format, va_list args) {
  char line[kLineBufferSize];
  const LocalTime t = GetLocalTime();
  int head = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03d %-5s [%d] ",
                           t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond,
                           level, CurrentThreadId());
  if (head < 0) return;
  const size_t room = sizeof line - static_cast<size_t>(head) - 1;  // keep one byte for '\n'
  char* text = line + head;
  int n = std::vsnprintf(text, room + 1, format, args);
  if (n < 0) n = 0;
  size_t len = static_cast<size_t>(n);
  // Cut long texts on a character boundary: the room bytes formatted are real text.
  if (len > room) len = TruncateUtf8(std::string_view(text, room), room - 1).size();
  // Callers may end their formats with a line break; a record is exactly one line.
  while (len > 0 && (text[len - 1] == '\n' || text[len - 1] == '\r')) --len;
  text[len++] = '\n';
  const size_t total = static_cast<size_t>(head) + len;
  g_file.Append(line, total);
  if (alsoStderr) SafeWriteAll(STDERR_FILENO, line, total);
}

}  // namespace

bool DebugEnabled() {
  int d = g_debug.load(std::memory_order_relaxed);
  if (d < 0) {
    d = ReadDebugFlag();
    g_debug.store(d, std::memory_order_relaxed);
  }
  return d == 1;
}

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteRecord("INFO", false, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteRecord("ERROR", false, format, args);
  va_end(args);
}

void ReleaseTrace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteRecord("TRACE", false, format, args);
  va_end(args);
}

void DebugTrace(const char* format, ...) {
  if (!DebugEnabled()) return;  // scans call this per block: no formatting when off
  va_list args;
  va_start(args, format);
  WriteRecord("DEBUG", true, format, args);
  va_end(args);
}

void DebugOutput(const char* format, ...) {
  if (!DebugEnabled()) return;
  char text[kLineBufferSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  SafeWriteAll(STDERR_FILENO, text, len);
}

void ResetLogForTesting() {
  g_file.Reset();
  g_debug.store(ReadDebugFlag(), std::memory_order_relaxed);
}

CElapsedTimeTracer::CElapsedTimeTracer(const char* label) : start_(SteadyMillis()) {
  std::snprintf(label_, sizeof label_, "%s", label ? label : "");
}

CElapsedTimeTracer::~CElapsedTimeTracer() {
  DebugOutput("%s dwElapsedTime %u \n", label_, static_cast<unsigned>(SteadyMillis() - start_));
}
