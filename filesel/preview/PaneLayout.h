#pragma once
// Where the preview pane puts its picture (or the 120 x 120 icon frame), its Preview button and
// its two text columns. Qt-free arithmetic on signed numbers: a pane too low for the text or
// the button has no room for them (a negative room is none), and a picture never leaves the
// pane, however small the pane is.

#include "uikit/core/WinRect.h"

namespace FileSelCtrl {

inline constexpr int kPanePictureBoxWidth = 275;
inline constexpr int kPanePictureBoxHeight = 220;
inline constexpr int kPaneIconFrame = 120;
inline constexpr int kPaneButtonWidth = 85;
inline constexpr int kPaneButtonHeight = 27;
// The label column's least distance from the pane's left edge.
inline constexpr int kPaneTextMargin = 10;

// max(width / 275, height / 220): how much a picture must shrink to fit the standard box.
double PanePictureScale(int pictureWidth, int pictureHeight);

struct PaneLayoutInput {
  int width = 0;   // client
  int height = 0;
  int textHeight = 0;  // of the label block
  int labelWidth = 0;
  int valueWidth = 0;
  bool labelsEmpty = false;
  bool placeholder = false;
  bool hasPicture = false;
  int pictureWidth = 0;
  int pictureHeight = 0;
  int buttonWidth = kPaneButtonWidth;
  int buttonHeight = kPaneButtonHeight;
};

struct PaneLayoutResult {
  bool laidOut = false;  // false: nothing changes (no labels or an empty pane)
  UiCtrl::WinRect picture;
  bool buttonShown = false;
  int buttonX = 0;
  int buttonY = 0;
  UiCtrl::WinRect labels;  // empty when the text has no room
  UiCtrl::WinRect values;
};

PaneLayoutResult LayoutPane(const PaneLayoutInput& in);

}  // namespace FileSelCtrl
