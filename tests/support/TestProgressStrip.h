#pragma once
// An IProgressStrip (the scan page's progress strip as the driver sees it) for tests, built on
// ScriptedProgress: records kept, Continued answering 0 after N calls, a Continued that can park
// the scan thread until released, a hook run on each record, and counts of OnScanFinished,
// DoPause, DoContinue and OnReadBackChanged. GetState answers 2 while a thread is parked, else the set state.

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/IProgressStrip.h"
#include "tests/support/ScriptedProgress.h"

namespace testsupport {

class TestProgressStrip : public IProgressStrip {
 public:
  explicit TestProgressStrip(int continueCalls = INT_MAX) : scripted_(continueCalls) {}

  int OnProgress(ScanProgressInfo* info) override {
    if (!info || info->TotalUnits == 0) return -1;
    const int answer = scripted_.OnProgress(info);
    if (onRecord) onRecord(*info, static_cast<int>(scripted_.Records().size()));
    return answer;
  }
  int Continued() override { return scripted_.Continued(); }
  int GetState() override {
    if (scripted_.GetState() == 2) return 2;
    return state.load();
  }

  int OnScanFinished() override {
    finishedCount += 1;
    recordsAtFinish = static_cast<int>(scripted_.Records().size());
    return finishResult;
  }
  int DoPause() override {
    pauseCount += 1;
    state = 2;
    return 0;
  }
  int DoContinue() override {
    continueCount += 1;
    state = 1;
    return 0;
  }
  void OnReadBackChanged() override { readBackChanges += 1; }

  ScriptedProgress& Scripted() { return scripted_; }
  std::vector<ScanProgressInfo> Records() const { return scripted_.Records(); }

  // Runs after each accepted record with the record and its 1-based number.
  std::function<void(const ScanProgressInfo&, int number)> onRecord;
  std::atomic<int> state{1};
  std::atomic<int> finishedCount{0};
  std::atomic<int> recordsAtFinish{-1};
  std::atomic<int> pauseCount{0};
  std::atomic<int> continueCount{0};
  std::atomic<int> readBackChanges{0};
  int finishResult = 1;

 private:
  ScriptedProgress scripted_;
};

}  // namespace testsupport
