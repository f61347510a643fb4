/*
 * Builds each log line in one stack buffer, a time stamp followed by the caller's text, then sends
 * it to the debug output and appends it to the log file. The text is cut before either sees it, so
 * both get the same line.
 */
#include "platform/OwnLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/Clock.h"
#include "platform/LogFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

constexpr size_t kLineBufferSize = 2048;
constexpr size_t kMaxTextBytes = 2000;

constinit LogFile g_file("Bravik.log");

}  // namespace

int WriteLog(const char* format, ...) {
  char line[kLineBufferSize] = {};
  const LocalTime t = GetLocalTime();
  int head = std::snprintf(line, sizeof line, "%02d:%02d:%02d:%03d ", t.hour, t.minute, t.second,
                           t.millisecond);
  if (head < 0) return 0;
  char* text = line + head;
  // The stamp "12:34:56:789 " takes 13 bytes, which leaves 2035.
  const size_t room = sizeof line - static_cast<size_t>(head);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, room, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so a long text must be clamped to
  // what the buffer holds (2034 here) before it is read.
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len > room - 1) len = room - 1;
  // The text is cut to 2000 bytes, never inside a character.
  len = TruncateUtf8(std::string_view(text, len), kMaxTextBytes).size();
  text[len] = '\0';
  const size_t total = static_cast<size_t>(head) + len;

  DebugOutput("%s", line);

  g_file.Append(line, total);
  return static_cast<int>(total);
}

int WriteTraceLine(const char* qualifiedName, int place) {
  return WriteLog("P[%04d]:T[%04d] run to %s %d\r\n", CurrentProcessId(), CurrentThreadId(),
                  qualifiedName ? qualifiedName : "", place);
}

void ResetOwnLogForTesting() {
  g_file.Reset();
}
