#pragma once
// The tip before one found file is recovered while the scan is paused for it: the scan has not
// finished; go on or back out. Its check box stops the tip from coming back ("ShowTip" in the
// [register] section of Config.dat).

#include "uikit/skin/HomeBaseDialog.h"

namespace UiCtrl {
class UiCheckBtn;
}

namespace UiDialogs {

class RecoveryTipInScanDlg : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kGoOnId = 800;
  static constexpr int kBackOutId = 801;
  static constexpr int kCheckId = 802;

  explicit RecoveryTipInScanDlg(QWidget* parent);

  // Whether the tip is to be shown (the setting, 1 when missing).
  static bool ShouldShow();

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  UiCtrl::UiCheckBtn* checkBox() const { return checkBox_; }

 private:
  UiCtrl::UiCheckBtn* checkBox_ = nullptr;
};

}  // namespace UiDialogs
