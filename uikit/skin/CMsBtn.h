#pragma once
// A push button that paints itself from one picture holding its four looks side by side
// (normal, hover, pressed, disabled), shows the hover look after the mouse rests 10 ms on it,
// and can act as a check box.

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QTimer>

#include "uikit/core/WinRect.h"

namespace UiCtrl {

class CMsBtn : public QAbstractButton {
  Q_OBJECT

 public:
  enum Look { kLookNone = 0, kLookNormal = 1, kLookHover = 2, kLookPressed = 3, kLookDisabled = 4 };

  explicit CMsBtn(QWidget* parent = nullptr, bool checkBoxMode = false);

  // Stores the picture id and where each look lies in it; no repaint.
  void SetBitmap(int bitmapId, const WinRect& normal, const WinRect& hover, const WinRect& pressed,
                 const WinRect& disabled);

  // The look and the background colour the next paint uses.
  Look CurrentLook() const;
  QColor CurrentBackground() const;
  bool checkBoxMode() const { return checkBoxMode_; }
  bool hovered() const { return hovered_; }
  QTimer& hoverTimer() { return hoverTimer_; }
  // The mouse rested on the button: the hover look from now on (not in check-box mode).
  void onHoverTick();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  QSize sizeHint() const override;

 private:
  bool pressedNow() const;
  void DrawTheText(QPainter& painter, const QString& text, QRect rect);

  bool hovered_ = false;
  bool mouseOutside_ = true;
  bool checkBoxMode_ = false;
  bool moveTextWhenPressed_ = true;
  QPoint pressOffset_{1, 1};
  int bitmapId_ = 0;
  bool stripLoaded_ = false;
  QImage strip_;
  WinRect looks_[4];
  QTimer hoverTimer_;
};

}  // namespace UiCtrl
