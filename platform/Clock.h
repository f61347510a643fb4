#pragma once
// Steady milliseconds and sleeping, behind a clock that tests replace with a fake.

#include <cstdint>

class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint64_t NowMillis() = 0;
  virtual void SleepMillis(uint32_t ms) = 0;
  // True for a fake clock: timed waits then poll it instead of trusting real time.
  virtual bool IsFake() const { return false; }
};

uint64_t SteadyMillis();             // GetTickCount-like, from the installed clock
void SleepMillis(uint32_t ms);
IClock& GetClock();
// Installs a clock (tests); nullptr restores the real steady clock.
void SetClockForTesting(IClock* clock);

// Process and thread ids for log lines.
int CurrentProcessId();
int CurrentThreadId();

// Local wall-clock time.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();
// Tests fix the wall-clock time GetLocalTime answers; nullptr restores the real one.
void SetLocalTimeForTesting(const LocalTime* time);
