#pragma once
// How the data was lost, as four radio tiles. The main window keeps this page hidden: in use it
// only sets the loss kind to 0 when it is made and whenever the wizard goes back to the start.

#include "uikit/skin/UiSdkWndBase.h"

class RecoveryGraph;

namespace UiCtrl {

class SelDataLostReasonWnd : public UiSdkWndBase {
  Q_OBJECT

 public:
  explicit SelDataLostReasonWnd(RecoveryGraph* graph = nullptr);

  int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) override;
  int ReloadLanguage() override;
  int WndProc(const UiMessageEvent& message) override;

  // Reason 0 again.
  int Reset();
  int OnCommand(int id);
  int reason() const { return reason_; }

 private:
  RecoveryGraph* graph_;
  int reason_ = 0;
  bool built_ = false;
};

}  // namespace UiCtrl
