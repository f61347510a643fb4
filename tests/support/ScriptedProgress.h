#pragma once
// An IProgress for tests: records every progress record, answers Continued with 1 for the first
// N calls and 0 after (stop), and can park the calling thread inside Continued, as a paused scan
// does, until Release().

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "model/ScanInterfaces.h"

namespace testsupport {

class ScriptedProgress : public IProgress {
 public:
  explicit ScriptedProgress(int continueCalls = INT_MAX) : continueCalls_(continueCalls) {}

  int OnProgress(ScanProgressInfo* info) override {
    if (!info || info->TotalUnits == 0) return -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(*info);
    }
    return Continued();
  }

  int Continued() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++calls_;
    if (blockAt_ > 0 && calls_ >= blockAt_ && !released_) {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      blocked_ = false;
    }
    return calls_ <= continueCalls_ ? 1 : 0;
  }

  int GetState() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocked_ ? 2 : 1;
  }

  // The call number (1-based) of Continued that parks until Release().
  void BlockAtCall(int call) {
    std::lock_guard<std::mutex> lock(mutex_);
    blockAt_ = call;
    released_ = false;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // True once a thread is parked in Continued (false after the timeout).
  bool WaitUntilBlocked(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return blocked_; });
  }

  std::vector<ScanProgressInfo> Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  int ContinuedCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ScanProgressInfo> records_;
  int continueCalls_;
  int calls_ = 0;
  int blockAt_ = 0;
  bool released_ = false;
  bool blocked_ = false;
};

}  // namespace testsupport
