#pragma once
// How code off the GUI thread reaches it: queued, blocking, or direct when already there.

#include <functional>

namespace UiCtrl {

class IGuiDispatcher {
 public:
  virtual ~IGuiDispatcher() = default;
  // Runs work later on the GUI thread.
  virtual void post(std::function<void()> work) = 0;
  // Runs work on the GUI thread and returns when it has run; direct on the GUI thread. The GUI
  // thread must never wait for a thread that may be inside this call.
  virtual void invokeBlocking(std::function<void()> work) = 0;
  virtual bool isGuiThread() const = 0;
};

// The process's dispatcher (the Qt one once the skin is started); tests install fakes.
IGuiDispatcher* GetGuiDispatcher();
void SetGuiDispatcher(IGuiDispatcher* dispatcher);

}  // namespace UiCtrl
