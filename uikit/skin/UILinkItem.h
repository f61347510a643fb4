#pragma once
// An underlined link: blue while hovered, darker while pressed, the hand cursor over it. A
// release tells the host and opens the link's web address in the desktop user's browser.

#include <string>

#include "uikit/core/ColorRef.h"
#include "uikit/skin/UiItem.h"

namespace UiCtrl {

class UILinkItem : public UiItem {
 public:
  static constexpr ColorRef kOverColour = 0xFF8A00;
  static constexpr ColorRef kClickColour = 0x985404;
  static constexpr int kFontHeight = 16;
  static constexpr int kFontWeight = 500;

  ~UILinkItem() override;

  int Draw(QPainter& painter) override;
  // A link without text shows nothing to focus.
  bool TakesFocus() const override { return !text_.empty(); }
  bool PressedByReturn() const override { return true; }
  WinRect FocusRect() const override { return {rect_.l - 1, rect_.t, rect_.r + 1, rect_.b}; }
  bool GetTextRoom(TextRoom& out) const override;
  QString CutText() const override;
  bool SetState(int state, bool repaint = false) override;
  void Enable(bool enabled) override;
  bool InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                   const TiXmlElement* element) override;
  int OnMouseLBtnUp(const MouseArgs& args) override;
  bool ReloadCaption() override;

  // Left edge at left, right edge after the text (not past MaxRight when that is set).
  void FitToText(int left);

  const std::string& link() const { return link_; }
  void SetLink(const std::string& link) { link_ = link; }
  ColorRef colour() const { return colour_; }
  int maxRight() const { return maxRight_; }
  // Whether the link has set the hand cursor on its host.
  bool showsHand() const { return handShown_; }

 private:
  // The hand shows while the link is hovered or pressed; leaving those states gives the host
  // its own cursor back.
  void UpdateCursor(int state);

  std::string link_;
  ColorRef colour_ = 0;
  int maxRight_ = 0;
  bool handShown_ = false;
};

}  // namespace UiCtrl
