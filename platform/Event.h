#pragma once
// Manual- or auto-reset event (mutex + condition variable). Timed waits follow the installed
// clock, so a fake clock can end them.

#include <condition_variable>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was set within timeoutMs (kInfinite: no limit). An auto-reset event is
  // cleared by the waiter it releases.
  bool Wait(uint32_t timeoutMs = kInfinite);
  bool IsSet();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool manual_;
  bool set_;
};
