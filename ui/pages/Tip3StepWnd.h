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
  // The steps' circles take the banner's last 340 columns; the line has the rest, two lines
  // high around the middle of the banner, and a smaller font only when two lines are not enough.
  static constexpr int kTextLeft = 25, kTextTop = 14, kTextBottom = 66, kStepsWidth = 340;
  static constexpr int kSmallestText = 11;

  Tip3StepWnd();

  int NextStep();
  int PrevStep();
  int ReloadLanguage() override;
  int OnPaint(QPainter& painter) override;

  int step() const { return step_; }
  // The picture id the current step shows (0 for none), the language key of its line and where
  // the line goes.
  int StepPictureId() const;
  const char* TipLineKey() const { return step_ == 0 ? "tipStep1" : "tip3"; }
  QRect TipLineRect() const;

 private:
  int step_ = 0;
  QImage firstStep_, laterSteps_;
};

}  // namespace UiCtrl
