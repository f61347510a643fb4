#include "storage/ForegroundReads.h"

#include <atomic>
#include <chrono>

namespace {

std::atomic<int> g_readers{0};
std::atomic<int64_t> g_lastEnded{INT64_MIN};

// Real time whatever clock the program's waits use: the pause is the disk's, not the program's.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ForegroundReads::Scope::Scope() { g_readers.fetch_add(1); }

ForegroundReads::Scope::~Scope() {
  Touch();
  g_readers.fetch_sub(1);
}

bool ForegroundReads::ShouldWait() {
  if (g_readers.load() > 0) return true;
  const int64_t last = g_lastEnded.load();
  return last != INT64_MIN && NowMillis() - last < static_cast<int64_t>(kQuietMillis);
}

void ForegroundReads::Touch() { g_lastEnded.store(NowMillis()); }
