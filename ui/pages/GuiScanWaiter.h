#pragma once
// The scan driver's waits on the GUI thread: the thread waited for may itself be waiting for
// the GUI (a blocking call into the views), so the GUI thread keeps serving events meanwhile.
// Off the GUI thread it simply blocks. While any such wait runs, Busy() is true: the main
// window then puts a close request off until the wait has ended.

#include <atomic>
#include <functional>

#include "engine/ScanWaiter.h"

namespace UiCtrl {

class GuiScanWaiter : public IScanWaiter {
 public:
  bool WaitForThread(Event& ended, std::thread::id thread, uint32_t timeoutMs) override;
  // Waits on the GUI thread for done(), serving events; counts as a busy wait.
  static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = -1);
  static bool Busy() { return depth_.load() > 0; }
  // Counts as a busy wait for its lifetime (a wait run by other means, such as a wait tip).
  struct BusyScope {
    BusyScope() { depth_.fetch_add(1); }
    ~BusyScope() { depth_.fetch_sub(1); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
  };

 private:
  static std::atomic<int> depth_;
};

// The process's GUI waiter.
GuiScanWaiter& GetGuiScanWaiter();

}  // namespace UiCtrl
