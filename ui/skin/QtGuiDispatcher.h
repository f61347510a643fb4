#pragma once
// The dispatcher on Qt: queued and blocking calls into the GUI thread's event loop.

#include "ui/core/IGuiDispatcher.h"

namespace UiCtrl {

class QtGuiDispatcher : public IGuiDispatcher {
 public:
  void post(std::function<void()> work) override;
  void invokeBlocking(std::function<void()> work) override;
  bool isGuiThread() const override;
};

// The Qt dispatcher, made once; also installed by StartSkin.
QtGuiDispatcher& QtDispatcher();

}  // namespace UiCtrl
