#pragma once
// A clock that moves only when told; installed for its lifetime.

#include <atomic>
#include <cstdint>
#include "platform/Clock.h"

namespace testsupport {

class FakeClock : public IClock {
 public:
  explicit FakeClock(uint64_t startMillis = 1000000);
  ~FakeClock() override;
  uint64_t NowMillis() override { return now_.load(); }
  // Sleeping advances the fake time instead of waiting.
  void SleepMillis(uint32_t ms) override { now_ += ms; }
  bool IsFake() const override { return true; }
  void Advance(uint64_t ms) { now_ += ms; }

 private:
  std::atomic<uint64_t> now_;
};

}  // namespace testsupport
