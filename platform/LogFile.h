#pragma once
// A log file in the state folder that the program appends whole lines to: opened on the first
// line (a failed open is tried again with the next one, as the folder may appear later) and
// written with one write per line (O_APPEND), so that lines of concurrent threads never mix.
// Nothing here allocates: the out-of-memory report goes through it.
//
// The program's two logs (Log.h and OwnLog.h) use it. Kept apart on purpose: the crash report
// (CrashHandler) writes with SafeFormat alone, since a crash handler may take no lock; and the
// shared log (SharedLog.h, LauncherLog.h) is a buffer in shared memory that other processes
// append to and the launcher moves to its file.

#include <atomic>
#include <cstddef>
#include <mutex>

class LogFile {
 public:
  constexpr explicit LogFile(const char* name) : name_(name) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void Append(const char* line, size_t size);
  // Closes the file; the next line opens it again (tests that change the state folder).
  void Reset();

 private:
  int Fd();

  const char* name_;
  std::mutex openMutex_;
  std::atomic<int> fd_{-1};
};
