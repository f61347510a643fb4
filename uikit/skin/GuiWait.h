#pragma once
// Waiting on the GUI thread without freezing it: posted tasks and events are served while the
// condition is re-checked, so a worker that calls back into the GUI can finish.

#include <functional>

namespace UiCtrl {

class GuiWait {
 public:
  // True when done() became true; false after timeoutMs (a negative timeout waits for ever).
  static bool until(const std::function<bool()>& done, int timeoutMs = -1);
};

}  // namespace UiCtrl
