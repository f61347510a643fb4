// The threads that run a round of jobs beside the caller: every job once per round, each on its
// own thread, rounds that never overlap, and a job's exception thrown again to the caller once
// the whole round has ended.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/BlockWorkers.h"

TEST(BlockWorkers, EveryJobOncePerRoundOnThreadsOfTheirOwn) {
  for (const size_t jobs : {size_t{1}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(jobs);
    CBlockWorkers workers(jobs);
    ASSERT_TRUE(workers.Started());
    EXPECT_EQ(workers.Jobs(), jobs);
    std::vector<int> runs(jobs, 0);  // each written by its own job only
    std::vector<std::thread::id> threads(jobs);
    std::atomic<int> inRound{0};
    bool overlapped = false;
    for (int round = 0; round < 200; ++round) {
      workers.Run([&](size_t i) {
        inRound.fetch_add(1);
        ++runs[i];
        threads[i] = std::this_thread::get_id();
      });
      // Run returned: every job of the round has ended, and no job of the next has begun.
      if (inRound.exchange(0) != static_cast<int>(jobs)) overlapped = true;
    }
    EXPECT_FALSE(overlapped);
    for (size_t i = 0; i < jobs; ++i) EXPECT_EQ(runs[i], 200) << i;
    EXPECT_EQ(threads[0], std::this_thread::get_id()) << "job 0 runs on the caller's thread";
    EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), jobs);
  }
}

TEST(BlockWorkers, AJobsExceptionReachesTheCallerAfterTheRound) {
  CBlockWorkers workers(3);
  std::atomic<int> ended{0};
  auto round = [&](size_t failing) {
    workers.Run([&](size_t i) {
      if (i == failing) throw std::runtime_error("job " + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended.fetch_add(1);
    });
  };
  for (const size_t failing : {size_t{0}, size_t{2}}) {
    ended = 0;
    EXPECT_THROW(round(failing), std::runtime_error) << failing;
    EXPECT_EQ(ended.load(), 2) << "the other jobs ended first";
  }
  // The workers go on after a failed round.
  ended = 0;
  workers.Run([&](size_t) { ended.fetch_add(1); });
  EXPECT_EQ(ended.load(), 3);
}
