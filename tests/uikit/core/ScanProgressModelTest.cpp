// The strip's numbers and pause gate without widgets: a fake clock, a dispatcher that holds
// posted work until told, and engine threads parking in Continued.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/FakeClock.h"
#include "tests/support/FakeGuiDispatcher.h"
#include "tests/support/Wait.h"
#include "uikit/core/ScanProgressModel.h"

using UiCtrl::ScanProgressModel;

namespace {

struct Recorder {
  int nearlyDone = 0;
  std::vector<uint32_t> building;
  int pauseReached = 0;
  ScanProgressModel::Hooks Hooks() {
    return {[this] { ++nearlyDone; }, [this](uint32_t t) { building.push_back(t); },
            [this] { ++pauseReached; }};
  }
};

class ScanProgressModelTest : public ::testing::Test {
 protected:
  testsupport::FakeClock clock{1000000};
  testsupport::FakeGuiDispatcher gui;
  Recorder rec;
  ScanProgressModel model{rec.Hooks()};
};

TEST_F(ScanProgressModelTest, EstimatesSixtyMiBASecondPlusAMinute) {
  EXPECT_EQ(ScanProgressModel::EstimateSeconds(3906250000ULL, 512), 31849);
  EXPECT_EQ(ScanProgressModel::EstimateSeconds(0, 512), 60);
  // Far past 64 bits of bytes: no wrap.
  EXPECT_GT(ScanProgressModel::EstimateSeconds(UINT64_MAX, 65536), 0);
}

TEST_F(ScanProgressModelTest, ReportsMoveTheBarOnlyForwardAndEstimateTheTimeLeft) {
  struct Step {
    const char* what;
    int mode;
    int64_t estimate;
    uint64_t advanceMs;  // after the start, before the report
    uint64_t done, total;
    int result;
    int highest;
    int secondsLeft;
  };
  const uint64_t big = 1ULL << 40;
  const Step steps[] = {
      {"done 0 is ignored", 0, 100, 1000, 0, 100, -1, 0, 0},
      {"done above total is ignored", 0, 100, 1000, 101, 100, -1, 0, 0},
      {"total 0 is ignored", 0, 100, 1000, 0, 0, -1, 0, 0},
      {"quick: linear", 0, 100, 10000, 25, 100, 0, 25, 30},
      {"2^40 sectors, half done over 10 hours", 0, 0, 36000000, big / 2, big, 0, 50, 36000},
      {"2^40 sectors, one sector left", 0, 0, 36000000, big - 1, big, 0, 99, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    model.Start(s.estimate, s.mode);
    clock.Advance(s.advanceMs);
    EXPECT_EQ(model.SetProgress(s.done, s.total), s.result);
    EXPECT_EQ(model.highestPercent(), s.highest);
    EXPECT_EQ(model.secondsLeft(), s.secondsLeft);
  }
  model.Start(100, 0);
  model.SetProgress(60, 100);
  model.SetProgress(50, 100);
  EXPECT_EQ(model.highestPercent(), 60);
}

// A deep scan of a 1.2 GB disk: 300 blocks of 4 MiB, reported as the engine reports them (the
// reading as 80 % of 301 units, done = blocks read x 0.8). The bar and the time left follow
// the bytes read and the time the reading took, whatever the first guess of the run's length.
TEST_F(ScanProgressModelTest, ADeepScansBarAndTimeLeftFollowTheBytesRead) {
  struct Row {
    const char* what;
    uint64_t atMs;       // since the start
    uint64_t blocksRead;
    int bar;
    std::string timeLeft;  // the line a tick right after the report shows; "" still calculating
  };
  const uint64_t total = 301;
  const Row rows[] = {
      {"nothing read yet", 0, 0, 0, ""},
      {"a tenth after 10 s: 90 s more", 10000, 30, 10, "   00:01:30"},
      {"half after 40 s", 40000, 150, 50, "   00:00:40"},
      {"slower since: the pace of the whole reading so far", 100000, 200, 66, "   00:00:50"},
      {"79 % read within 3 s", 3000, 238, 79, "   00:00:01"},
      {"at the disk's end", 120000, 300, 100, "   00:00:00"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    model.Start(1000, 1);
    clock.Advance(r.atMs);
    if (r.blocksRead) model.OnProgress(2, total, static_cast<uint64_t>(static_cast<double>(r.blocksRead) * 0.8));
    model.OnTick();
    EXPECT_EQ(model.highestPercent(), r.bar);
    EXPECT_EQ(model.timeLeftText(), r.timeLeft);
    EXPECT_FALSE(model.nearlyDone());  // stop still applies while the disk is read
  }
  // Between reports the seconds run down with the clock, and a pause stops them.
  model.Start(1000, 1);
  clock.Advance(10000);
  model.OnProgress(2, total, 24);
  clock.Advance(5000);
  model.OnTick();
  EXPECT_EQ(model.timeLeftText(), "   00:01:25");
  model.Pause();
  clock.Advance(60000);
  ASSERT_TRUE(model.Continue());
  model.OnTick();
  EXPECT_EQ(model.timeLeftText(), "   00:01:25");
  // Building the trees: the bar is full, and now it is nearly done.
  model.OnProgress(3, 14, 100);
  EXPECT_EQ(model.highestPercent(), 100);
  EXPECT_TRUE(model.nearlyDone());
}

TEST_F(ScanProgressModelTest, NinetySixPercentIsToldToTheGuiOnceOnTheCrossing) {
  model.Start(100, 0);
  gui.guiThread = false;
  std::thread engine([&] {
    model.SetProgress(95, 100);
    model.SetProgress(96, 100);
    model.SetProgress(99, 100);
    model.SetProgress(100, 100);
  });
  engine.join();
  EXPECT_EQ(rec.nearlyDone, 0);  // only posted so far
  gui.guiThread = true;
  EXPECT_EQ(gui.RunPending(), 1);
  EXPECT_EQ(rec.nearlyDone, 1);
}

TEST_F(ScanProgressModelTest, OrdinaryRecordsPostNothingAndBuildingPostsItsTotal) {
  model.Start(100, 0);
  for (uint64_t d = 1; d <= 50; ++d) EXPECT_EQ(model.OnProgress(2, 100, d), 1);
  EXPECT_EQ(model.OnProgress(2, 0, 5), -1);
  EXPECT_EQ(model.OnProgress(4, 100, 100), 1);  // a target done changes nothing
  EXPECT_EQ(model.highestPercent(), 50);
  EXPECT_EQ(gui.RunPending(), 0);
  EXPECT_EQ(model.OnProgress(3, 0x100000007ULL, 0), 1);
  EXPECT_EQ(model.highestPercent(), 100);
  gui.RunPending();
  EXPECT_EQ(rec.building, std::vector<uint32_t>{7});
  EXPECT_EQ(rec.nearlyDone, 1);
}

TEST_F(ScanProgressModelTest, SecondsCountDownBetweenReports) {
  model.Start(100, 0);
  clock.Advance(10000);
  model.SetProgress(10, 100);  // 90 s left
  ASSERT_EQ(model.secondsLeft(), 90);
  model.OnTick();
  EXPECT_EQ(model.timeLeftText(), "   00:01:30");
  std::vector<std::string> seen;
  for (int i = 0; i < 61; ++i) {
    clock.Advance(1000);
    model.OnTick();
    seen.push_back(model.timeLeftText().substr(9));
  }
  EXPECT_EQ(seen.front(), "59");
  EXPECT_EQ(seen[59], "00");
  EXPECT_EQ(seen[60], "59");
  // A fresh report shows its own seconds again until a second passes without one.
  model.SetProgress(20, 100);
  model.OnTick();
  EXPECT_EQ(model.timeLeftText().substr(9), std::to_string(model.secondsLeft() % 60));
  // Paused: nothing moves.
  model.Pause();
  const std::string before = model.timeLeftText();
  clock.Advance(5000);
  model.OnTick();
  EXPECT_EQ(model.timeLeftText(), before);
  EXPECT_EQ(model.animationFrame(), 63 % 36 + 1);
}

TEST_F(ScanProgressModelTest, PauseParksEngineThreadsAndStopReleasesThemWithZero) {
  model.Start(100, 0);
  EXPECT_EQ(model.GetState(), 1);
  model.Pause();
  EXPECT_EQ(model.GetState(), 2);
  std::atomic<int> answers{0}, returned{0};
  std::vector<std::thread> engine;
  for (int i = 0; i < 3; ++i)
    engine.emplace_back([&] {
      answers += model.Continued();
      ++returned;
    });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return gui.RunPending() > 0 || rec.pauseReached > 0; }));
  // However many threads park, the GUI hears of it once per pause.
  testsupport::WaitUntil([&] { return false; }, std::chrono::milliseconds(50));
  gui.RunPending();
  EXPECT_EQ(rec.pauseReached, 1);
  EXPECT_EQ(returned.load(), 0);
  clock.Advance(4000);
  EXPECT_TRUE(model.Continue());
  for (auto& t : engine) t.join();
  EXPECT_EQ(answers.load(), 3);
  EXPECT_EQ(model.startTick(), 1000000u + 4000u);  // the paused time does not count
  EXPECT_FALSE(model.Continue());                  // only from a pause

  model.Pause();
  std::thread parked([&] { answers = model.Continued(); });
  model.Stop();
  parked.join();
  EXPECT_EQ(answers.load(), 0);
  EXPECT_EQ(model.GetState(), 0);
}

}  // namespace
