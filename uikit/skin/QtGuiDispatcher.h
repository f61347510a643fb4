#pragma once
// The dispatcher on Qt: queued and blocking calls into the GUI thread's event loop. The work
// itself is handed over through a queue of ours under a std::mutex, and the event posted to Qt
// only wakes the GUI thread to run the next item; so the order of hand-over and run is one that
// ThreadSanitizer sees (Qt's own locks are not instrumented).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "uikit/core/IGuiDispatcher.h"

namespace UiCtrl {

class QtGuiDispatcher : public IGuiDispatcher {
 public:
  void post(std::function<void()> work) override;
  void invokeBlocking(std::function<void()> work) override;
  bool isGuiThread() const override;

 private:
  // Runs the oldest queued item; one wake-up event per item keeps the order with every other
  // event posted meanwhile.
  void RunNext();

  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
};

// The Qt dispatcher, made once; also installed by StartSkin.
QtGuiDispatcher& QtDispatcher();

}  // namespace UiCtrl
