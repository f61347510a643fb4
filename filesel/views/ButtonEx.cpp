/*
 * Draws a button by stretching one cell of an image strip over its whole area. The cell is worked
 * out anew at each paint from the enabled, down, held and hover states, so the setters and event
 * handlers only change a flag and ask for a repaint.
 */
#include "filesel/views/ButtonEx.h"

#include <QEnterEvent>
#include <QPainter>

#include "uikit/skin/ItemFocus.h"

namespace FileSelCtrl {

CButtonEx::CButtonEx(QWidget* parent) : QAbstractButton(parent) { setMouseTracking(true); }

void CButtonEx::setImageStrip(const QImage& strip, int cellWidth) {
  strip_ = strip;
  cellWidth_ = cellWidth;
  updateGeometry();
  update();
}

void CButtonEx::setHeld(bool held) {
  if (held_ == held) return;
  held_ = held;
  update();
}

int CButtonEx::currentCell() const {
  // The order sets the priority: disabled hides everything else, and a held button stays pressed
  // under the pointer.
  if (!isEnabled()) return CellDisabled;
  if (isDown() || held_) return CellPressed;
  return hover_ ? CellHover : CellNormal;
}

QSize CButtonEx::sizeHint() const {
  return strip_.isNull() || cellWidth_ <= 0 ? QSize(27, 20) : QSize(cellWidth_, strip_.height());
}

void CButtonEx::paintEvent(QPaintEvent*) {
  if (strip_.isNull() || cellWidth_ <= 0) return;
  QPainter p(this);
  // The source is one cell: with cells 27 wide, the pressed one starts at x = 54.
  p.drawImage(rect(), strip_, QRect(currentCell() * cellWidth_, 0, cellWidth_, strip_.height()));
  if (hasFocus() && UiCtrl::FocusCuesShown(this)) UiCtrl::DrawFocusFrame(p, {2, 2, width() - 2, height() - 2});
}

void CButtonEx::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CButtonEx::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CButtonEx::changeEvent(QEvent* event) {
  // A disabled button shows no pressed mark.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) held_ = false;
  QAbstractButton::changeEvent(event);
}

}  // namespace FileSelCtrl
