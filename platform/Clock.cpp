/*
 * Supplies steady time, sleeping, thread ids and local wall-clock time. SteadyMillis and
 * SleepMillis both go through GetClock, so one installed clock governs them together. Local time
 * has its own override under a mutex, and replacing one leaves the other real.
 */
#include "platform/Clock.h"

#include <mutex>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class SteadyClock : public IClock {
 public:
  uint64_t NowMillis() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void SleepMillis(uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SteadyClock g_steadyClock;
std::atomic<IClock*> g_installedClock{nullptr};

}  // namespace

// The acquire load pairs with the release store in SetClockForTesting, so a thread that sees the
// new pointer also sees the clock's constructed state. The clock is not owned and must outlive its
// use.
IClock& GetClock() {
  IClock* c = g_installedClock.load(std::memory_order_acquire);
  return c ? *c : g_steadyClock;
}

void SetClockForTesting(IClock* clock) { g_installedClock.store(clock, std::memory_order_release); }

uint64_t SteadyMillis() { return GetClock().NowMillis(); }

void SleepMillis(uint32_t ms) { GetClock().SleepMillis(ms); }

int CurrentProcessId() { return static_cast<int>(getpid()); }

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

namespace {
std::mutex g_localTimeMutex;
bool g_fixedLocalTime = false;
LocalTime g_localTime{};
}  // namespace

void SetLocalTimeForTesting(const LocalTime* time) {
  std::lock_guard<std::mutex> lock(g_localTimeMutex);
  g_fixedLocalTime = time != nullptr;
  // Copied, so the caller's struct need not outlive the call.
  if (time) g_localTime = *time;
}

LocalTime GetLocalTime() {
  {
    std::lock_guard<std::mutex> lock(g_localTimeMutex);
    if (g_fixedLocalTime) return g_localTime;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}
