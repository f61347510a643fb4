#pragma once
// A static text that sizes itself to its text. It takes no clicks.

#include <string>

#include "uikit/core/ColorRef.h"
#include "uikit/skin/UiItem.h"

namespace UiCtrl {

class UIStaticItem : public UiItem {
 public:
  static constexpr int kFontHeight = 16;
  static constexpr int kFontWeight = 500;

  int Draw(QPainter& painter) override;
  // The room is the layout's rectangle: the item's own one follows its text.
  bool GetTextRoom(TextRoom& out) const override;
  QString CutText() const override;
  bool InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                   const TiXmlElement* element) override;
  bool ReloadCaption() override;

  // Stores the text and moves the right edge to left + the text's width. Measured with the
  // font it is drawn with, so the text is never cut.
  void SetCaptionText(const std::string& text);
  void GetTextRect(WinRect& out) const { out = textRect_; }
  ColorRef colour() const { return colour_; }

 private:
  WinRect textRect_;
  ColorRef colour_ = 0;
  int layoutRight_ = 0;
};

}  // namespace UiCtrl
