#pragma once
// A dispatcher for Qt-free tests: posted work waits until RunPending; blocking work runs at once
// on the calling thread. Installed for its lifetime.

#include <deque>
#include <functional>
#include <mutex>

#include "uikit/core/IGuiDispatcher.h"

namespace testsupport {

class FakeGuiDispatcher : public UiCtrl::IGuiDispatcher {
 public:
  FakeGuiDispatcher() : previous_(UiCtrl::GetGuiDispatcher()) { UiCtrl::SetGuiDispatcher(this); }
  ~FakeGuiDispatcher() override { UiCtrl::SetGuiDispatcher(previous_); }

  void post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(work));
  }
  void invokeBlocking(std::function<void()> work) override {
    ++blockingCalls;
    work();
  }
  bool isGuiThread() const override { return guiThread; }

  // Runs what was posted, in order; returns how many ran.
  int RunPending() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      work.swap(pending_);
    }
    for (auto& w : work) w();
    return static_cast<int>(work.size());
  }

  bool guiThread = true;
  int blockingCalls = 0;

 private:
  UiCtrl::IGuiDispatcher* previous_;
  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
};

}  // namespace testsupport
