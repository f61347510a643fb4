#pragma once
// A page with the band flags as parameters that records what reaches it, the top-level window
// it lives in, and a skinned dialog that records its commands.

#include <QWidget>

#include <cstdint>
#include <vector>

#include "uikit/core/WinRect.h"
#include "uikit/skin/HomeBaseDialog.h"
#include "uikit/skin/UiMessageEvent.h"
#include "uikit/skin/UiSdkWndBase.h"

namespace testsupport {

struct Command {
  unsigned msg;
  uintptr_t wParam;
  intptr_t lParam;
  bool operator==(const Command&) const = default;
};

inline QPoint Centre(const UiCtrl::WinRect& r) { return QPoint((r.l + r.r) / 2, (r.t + r.b) / 2); }

class TestPage : public UiCtrl::UiSdkWndBase {
 public:
  TestPage(bool footerBand, bool tallBand) : UiSdkWndBase("TestPage", footerBand, tallBand) {}
  int WndProc(const UiCtrl::UiMessageEvent& m) override {
    commands.push_back({m.msg, m.wParam, m.lParam});
    return UiSdkWndBase::WndProc(m);
  }
  int OnSize() override {
    ++sizes;
    return UiSdkWndBase::OnSize();
  }
  int OnPaint(QPainter& p) override {
    ++paints;
    return UiSdkWndBase::OnPaint(p);
  }
  int OnMouseWheel(int delta) override {
    wheels.push_back(delta);
    return UiSdkWndBase::OnMouseWheel(delta);
  }

  std::vector<Command> commands;
  std::vector<int> wheels;
  int sizes = 0;
  int paints = 0;
};

// A top-level window that records the commands its pages post to it.
class RecordingWindow : public QWidget {
 public:
  bool event(QEvent* e) override {
    if (e->type() == UiCtrl::UiMessageEvent::eventType()) {
      auto* m = static_cast<UiCtrl::UiMessageEvent*>(e);
      commands.push_back({m->msg, m->wParam, m->lParam});
      return true;
    }
    return QWidget::event(e);
  }
  std::vector<Command> commands;
};

// The default test layout's "TestPage" section on a 480 x 360 page with a footer band.
struct PageInWindow {
  explicit PageInWindow(bool tallBand = false) : page(true, tallBand) {
    window.resize(480, 360);
    page.Create(&window, 0, 0, 480, 360, true);
    page.LoadItems("TestPage");
    window.show();
  }
  RecordingWindow window;
  TestPage page;
};

class CommandDialog : public UiCtrl::HomeBaseDialog {
 public:
  CommandDialog() : HomeBaseDialog(227, nullptr) {}
  void OnCommand(int id) override {
    commands.push_back(id);
    HomeBaseDialog::OnCommand(id);
  }
  std::vector<int> commands;
};

}  // namespace testsupport
