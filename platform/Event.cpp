/*
 * Keeps a flag under a mutex and has waiters test it before they sleep, so a Set that comes before
 * the Wait is not lost. Repeated Sets without a waiter count as one.
 */
#include "platform/Event.h"

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"

namespace {
// A fake clock moves without notifying anyone, so waiters look at it in short real slices.
constexpr uint64_t kFakeClockPollMillis = 2;
}  // namespace

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::IsSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto take = [this] {
    if (!manual_) set_ = false;
    return true;
  };
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, [this] { return set_; });
    return take();
  }
  IClock& clock = GetClock();
  const uint64_t deadline = clock.NowMillis() + timeoutMs;
  for (;;) {
    // Tested before the deadline, so a timeout of 0 polls the flag and a late wake-up still
    // succeeds if it is set.
    if (set_) return take();
    const uint64_t now = clock.NowMillis();
    if (now >= deadline) return false;
    // Recomputed on each pass: woken early at 400 with a deadline of 1000, it waits 600 more.
    const uint64_t slice = clock.IsFake() ? kFakeClockPollMillis : deadline - now;
    cv_.wait_for(lock, std::chrono::milliseconds(slice));
  }
}
