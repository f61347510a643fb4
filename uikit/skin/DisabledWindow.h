#pragma once
// A window disabled for a span (a preview, a viewer started), so that nothing else starts
// meanwhile, and given back as it was: enabled again, with the keyboard focus where it was.
// Disabling a window takes the focus from the widget that had it, and nothing gives it back on
// its own: a keyboard user would find the focus gone from the list just used.

#include <QPointer>
#include <QWidget>

namespace UiCtrl {

class DisabledWindow {
 public:
  explicit DisabledWindow(QWidget* window);
  ~DisabledWindow();
  DisabledWindow(const DisabledWindow&) = delete;
  DisabledWindow& operator=(const DisabledWindow&) = delete;

 private:
  QPointer<QWidget> window_;
  QPointer<QWidget> focused_;
  bool was_;
};

}  // namespace UiCtrl
