/*
 * Checks events, the replaceable clock and the program folder lookup, mostly with real threads.
 * Timed waits run under a fake clock that the test thread moves forward, so a day's time-out
 * passes in moments. Results that a thread writes to plain variables are read only after it is
 * joined; counters watched while threads still run are atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Paths.h"
#include "tests/support/FakeClock.h"

namespace {

// Lets the other threads run until cond holds; only for reaching a state, never for timing.
template <typename Cond>
void SpinUntil(Cond cond) {
  while (!cond()) std::this_thread::yield();
}

// Moves the fake clock in steps until the waiter is done; returns the fake time it ended at.
// (The waiter may read the clock for its deadline after the first steps, so keep stepping.)
uint64_t AdvanceUntilDone(testsupport::FakeClock& clock, std::atomic<uint64_t>& endedAt,
                          uint64_t step) {
  // 0 stands for "still waiting", so the waiter must store a time other than 0 when it ends.
  while (endedAt.load() == 0) {
    clock.Advance(step);
    // A short real pause lets the waiter wake and look at the new time; without it the loop could
    // run the fake time far past the deadline. The day needs at least 24 steps, so about 24 ms of
    // these pauses.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return endedAt.load();
}

TEST(Event, TimedWaitFollowsTheFakeClock) {
  const struct {
    const char* what;
    uint32_t timeoutMs;
    uint64_t step;
  } cases[] = {
      {"10 s in steps of 100 ms", 10000, 100},
      // Were the wait timed by the real clock, this one would hang until the test's time-out.
      {"a day in steps of an hour", 24 * 3600 * 1000, 3600 * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::FakeClock clock;
    // Read before the thread exists, so the lower bound on the end time holds however late the
    // waiter starts.
    const uint64_t start = SteadyMillis();
    Event event;
    std::atomic<uint64_t> endedAt{0};
    // Starts as the opposite of the expected value, so the check fails if Wait does not report a
    // time-out.
    bool result = true;
    std::thread waiter([&] {
      result = event.Wait(c.timeoutMs);
      // Stored after the result, since this store is what ends the stepping loop.
      endedAt = SteadyMillis();
    });
    const uint64_t end = AdvanceUntilDone(clock, endedAt, c.step);
    waiter.join();
    EXPECT_FALSE(result);
    // It ended only once the fake time had moved the full time-out.
    EXPECT_GE(end, start + c.timeoutMs);
  }
}

TEST(Event, TimedWaitEndsWhenSetUnderTheFakeClock) {
  testsupport::FakeClock clock;
  Event event;
  bool result = false;
  // Nobody moves the clock here, so only Set can end the wait. Set may come before the waiter
  // waits; the event stays set until taken, so the order does not matter.
  std::thread waiter([&] { result = event.Wait(10000); });
  event.Set();
  waiter.join();
  EXPECT_TRUE(result);
  EXPECT_FALSE(event.IsSet());  // auto reset: taken by the waiter
}

TEST(Event, ZeroAndShortTimeouts) {
  Event event;
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(20));  // real clock
  // The first argument asks for manual reset, the second for the starting state. The first wait
  // takes the signal, so the second finds none.
  Event initiallySet(false, true);
  EXPECT_TRUE(initiallySet.Wait(0));
  EXPECT_FALSE(initiallySet.Wait(0));
}

TEST(Event, AutoResetWakesOneOfTwoWaiters) {
  Event event;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      event.Wait();
      ++woken;
    });
  event.Set();
  SpinUntil([&] { return woken.load() == 1; });
  // Gives a wrongly woken second waiter time to show itself. A slow machine can hide such an error
  // here but cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(event.IsSet());
  // Sent only after the first signal was taken, as two quick calls could merge into one. Without
  // it the second thread would wait forever and the join would hang.
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(Event, ManualResetWakesAllUntilReset) {
  Event event(true);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      event.Wait();
      ++woken;
    });
  // One call is enough for both, even for a thread that begins waiting later, because a manual
  // event stays set until Reset.
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(Event, PingPongOverTwoAutoResetEvents) {
  // The two threads take strict turns, so no signal can merge with the one before. A single lost
  // wake-up would hang the test, and many rounds make a rare one likelier to appear.
  constexpr int kRounds = 100000;
  Event ping, pong;
  int seen = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ping.Wait();
      ++seen;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Set();
    pong.Wait();
  }
  other.join();
  EXPECT_EQ(seen, kRounds);
}

TEST(Clock, FakeClockIsInstalledForItsLifetime) {
  {
    testsupport::FakeClock clock(5000);
    EXPECT_TRUE(GetClock().IsFake());
    EXPECT_EQ(SteadyMillis(), 5000u);
    // Under the fake clock sleeping just moves the time: 5000 + 250 = 5250.
    SleepMillis(250);
    EXPECT_EQ(SteadyMillis(), 5250u);
  }
  EXPECT_FALSE(GetClock().IsFake());
  const uint64_t a = SteadyMillis();
  // Two readings may fall in the same millisecond, so equal values are accepted.
  EXPECT_GE(SteadyMillis(), a);
}

TEST(Clock, LocalTimeFieldsAreInRange) {
  LocalTime t = GetLocalTime();
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
  EXPECT_GT(CurrentProcessId(), 0);
  EXPECT_GT(CurrentThreadId(), 0);
}

TEST(Paths, ModuleDirIsTheExecutablesFolder) {
  // The link is resolved to the real executable; parent_path leaves no slash at the end, so one is
  // added.
  const std::string expected =
      std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  // Calls from several threads at once must agree. Each thread writes its own slot of a vector
  // sized beforehand, so no lock is needed; i is copied because the loop goes on changing it.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = GetModuleDir(); });
  for (auto& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, expected);
  EXPECT_STREQ(GetModuleDirCStr(), expected.c_str());

  SetModuleDirForTesting("/tmp/elsewhere/");
  EXPECT_EQ(GetModuleDir(), "/tmp/elsewhere/");
  EXPECT_STREQ(GetModuleDirCStr(), "/tmp/elsewhere/");
  // An empty folder ends the override and brings back the real one.
  SetModuleDirForTesting("");
  EXPECT_EQ(GetModuleDir(), expected);
}

}  // namespace
