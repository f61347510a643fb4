#pragma once
// A GUI thread stand-in for thread tests: the thread that constructs it is the GUI thread;
// other threads post to it or call it blocking, and it runs that work whenever it calls Pump.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "uikit/core/IGuiDispatcher.h"

namespace browsertest {

class ThreadGuiDispatcher : public UiCtrl::IGuiDispatcher {
 public:
  ThreadGuiDispatcher() : gui_(std::this_thread::get_id()), previous_(UiCtrl::GetGuiDispatcher()) {
    UiCtrl::SetGuiDispatcher(this);
  }
  ~ThreadGuiDispatcher() override { UiCtrl::SetGuiDispatcher(previous_); }

  void post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
    cv_.notify_all();
  }
  void invokeBlocking(std::function<void()> work) override {
    if (isGuiThread()) {
      work();
      return;
    }
    auto done = std::make_shared<bool>(false);
    post([work = std::move(work), done, this] {
      work();
      std::lock_guard<std::mutex> lock(mutex_);
      *done = true;
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return *done; });
  }
  bool isGuiThread() const override { return std::this_thread::get_id() == gui_; }

  // Runs what is queued (waiting at most waitMs for something); returns how many ran.
  int Pump(int waitMs = 0) {
    std::deque<std::function<void()>> work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.empty() && waitMs > 0)
        cv_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !queue_.empty(); });
      work.swap(queue_);
    }
    for (auto& w : work) w();
    return static_cast<int>(work.size());
  }

 private:
  std::thread::id gui_;
  UiCtrl::IGuiDispatcher* previous_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace browsertest
