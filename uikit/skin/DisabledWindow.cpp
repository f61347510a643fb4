#include "uikit/skin/DisabledWindow.h"

namespace UiCtrl {

DisabledWindow::DisabledWindow(QWidget* window) : window_(window), was_(window && window->isEnabled()) {
  if (!was_) return;
  if (QWidget* focused = window->focusWidget(); focused && focused->hasFocus()) focused_ = focused;
  window->setEnabled(false);
}

DisabledWindow::~DisabledWindow() {
  if (!was_ || !window_) return;
  window_->setEnabled(true);
  // The window, active again, would otherwise hand the focus to its first control.
  if (focused_ && focused_->window() == window_ && focused_->isEnabled() && focused_->isVisible())
    focused_->setFocus(Qt::OtherFocusReason);
}

}  // namespace UiCtrl
