/*
 * On the GUI thread, a thread's end event becomes a condition for the event-serving wait, which
 * counts as busy throughout.
 */
#include "ui/pages/GuiScanWaiter.h"

#include "platform/Event.h"
#include "uikit/core/IGuiDispatcher.h"
#include "uikit/skin/GuiWait.h"

namespace UiCtrl {

// A count, not a flag: an event served during one wait may start another.
std::atomic<int> GuiScanWaiter::depth_{0};

bool GuiScanWaiter::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  BusyScope busy;
  return GuiWait::until(done, timeoutMs);
}

bool GuiScanWaiter::WaitForThread(Event& ended, std::thread::id, uint32_t timeoutMs) {
  IGuiDispatcher* d = GetGuiDispatcher();
  // This plain wait leaves the busy count alone.
  if (!d || !d->isGuiThread()) return ended.Wait(timeoutMs);
  const int limit = timeoutMs == kInfinite ? -1 : static_cast<int>(timeoutMs);
  return WaitUntil([&] { return ended.IsSet(); }, limit);
}

GuiScanWaiter& GetGuiScanWaiter() {
  static GuiScanWaiter waiter;
  return waiter;
}

}  // namespace UiCtrl
