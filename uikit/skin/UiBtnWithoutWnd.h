#pragma once
// The skinned push button: a picture background cut into left edge, tiled middle and right edge,
// and a centred caption. Its release posts a command to the host when enabled.

#include <QFont>
#include <QImage>
#include <QString>

#include "uikit/core/ColorRef.h"
#include "uikit/skin/UiItem.h"

namespace UiCtrl {

class UiBtnWithoutWnd : public UiItem {
 public:
  // style: 0, or 2 / 3 for the large picture set.
  UiBtnWithoutWnd(int large, int style);

  int Draw(QPainter& painter) override;
  bool TakesFocus() const override { return true; }
  bool PressedByReturn() const override { return true; }
  // Inside the button's picture, as a desktop button shows it.
  WinRect FocusRect() const override { return {rect_.l + 3, rect_.t + 3, rect_.r - 3, rect_.b - 3}; }
  // The caption between the button's rounded ends (4 pixels each).
  bool GetTextRoom(TextRoom& out) const override;
  bool InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                   const TiXmlElement* element) override;
  int OnMouseLBtnUp(const MouseArgs& args) override;
  bool ReloadCaption() override;

  int style() const { return style_; }
  bool isPrimary() const;
  // The picture and text colour Draw uses for the current state.
  QImage CurrentPicture() const;
  ColorRef CurrentTextColour() const;
  int SliceHeight() const;
  // The caption's font as drawn: the button's, smaller when the caption would not fit.
  QFont CaptionFont(const QString& caption) const;

 private:
  static constexpr int kCaptionMargin = 4;
  static constexpr int kSmallestCaption = 10;
  static constexpr int kCaptionFlags = Qt::AlignCenter | Qt::TextSingleLine;

  QImage own_[4];  // normal, over, click, disabled
  ColorRef nColor_ = 0, hColor_ = 0, pColor_ = 0, dColor_ = 0;
  int large_ = 0;
  int style_ = 0;
};

}  // namespace UiCtrl
