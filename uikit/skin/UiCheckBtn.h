#pragma once
// A 13 x 13 check box with its text to the right. A release inside its hot area toggles it and
// tells the host the new value.

#include "uikit/core/ColorRef.h"
#include "uikit/skin/UiItem.h"

namespace UiCtrl {

class UiCheckBtn : public UiItem {
 public:
  static constexpr ColorRef kTextColour = 0x686868;
  // The part of the item that answers a release, from its top-left corner.
  static constexpr int kHotWidth = 160;
  static constexpr int kHotHeight = 16;

  int Draw(QPainter& painter) override;
  bool TakesFocus() const override { return true; }
  // The box and its text: the part a click toggles.
  WinRect FocusRect() const override { return {rect_.l - 2, rect_.t - 2, rect_.l + kHotWidth + 2, rect_.t + kHotHeight + 2}; }
  bool GetTextRoom(TextRoom& out) const override;
  bool InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                   const TiXmlElement* element) override;
  int OnMouseLBtnUp(const MouseArgs& args) override;
  bool ReloadCaption() override;

  int GetCheck() const { return checked_; }
  void SetCheck(int checked) { checked_ = checked; }

 private:
  int checked_ = 0;
};

}  // namespace UiCtrl
