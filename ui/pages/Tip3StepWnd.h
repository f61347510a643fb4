#pragma once
// The banner across the top of the main window: which of the wizard's steps the user is in, as
// a picture per step with a translated line.

#include <QImage>

#include "uikit/skin/UiSdkWndBase.h"

namespace UiCtrl {

class Tip3StepWnd : public UiSdkWndBase {
  Q_OBJECT

 public:
  static constexpr int kTextHeight = 18;
  static constexpr int kTextWeight = 500;
  static constexpr WinRect kTextRect{25, 20, 360, 60};

  Tip3StepWnd();

  int NextStep();
  int PrevStep();
  int ReloadLanguage() override;
  int OnPaint(QPainter& painter) override;

  int step() const { return step_; }
  // The picture id the current step shows (0 for none) and whether its tip line is drawn.
  int StepPictureId() const;
  bool ShowsTipLine() const { return step_ != 0; }

 private:
  int step_ = 0;
  QImage firstStep_, laterSteps_;
};

}  // namespace UiCtrl
