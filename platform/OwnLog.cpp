#include "platform/OwnLog.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

constexpr size_t kLineBufferSize = 2048;
constexpr size_t kMaxTextBytes = 2000;

std::mutex g_mutex;
int g_fd = -1;  // guarded by g_mutex

}  // namespace

int WriteLog(const char* format, ...) {
  char line[kLineBufferSize] = {};
  const LocalTime t = GetLocalTime();
  int head = std::snprintf(line, sizeof line, "%02d:%02d:%02d:%03d ", t.hour, t.minute, t.second,
                           t.millisecond);
  if (head < 0) return 0;
  char* text = line + head;
  const size_t room = sizeof line - static_cast<size_t>(head);
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, room, format, args);
  va_end(args);
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  if (len > room - 1) len = room - 1;
  // The text is cut to 2000 bytes, never inside a character.
  len = TruncateUtf8(std::string_view(text, len), kMaxTextBytes).size();
  text[len] = '\0';
  const size_t total = static_cast<size_t>(head) + len;

  DebugOutput("%s", line);

  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fd < 0) {
    char path[kPathBufferSize];
    if (FormatToPathBuffer(path, "%sBravik.log", GetStateDirCStr()) >= 0)
      g_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (g_fd >= 0) {
    ssize_t w;
    do {
      w = write(g_fd, line, total);
    } while (w < 0 && errno == EINTR);
  }
  return static_cast<int>(total);
}

int WriteTraceLine(const char* qualifiedName, int place) {
  return WriteLog("P[%04d]:T[%04d] run to %s %d\r\n", CurrentProcessId(), CurrentThreadId(),
                  qualifiedName ? qualifiedName : "", place);
}

void ResetOwnLogForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
}
