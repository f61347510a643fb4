#include "uikit/skin/CMsBtn.h"

#include <QMouseEvent>
#include <QPainter>

#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"

namespace UiCtrl {

CMsBtn::CMsBtn(QWidget* parent, bool checkBoxMode) : QAbstractButton(parent), checkBoxMode_(checkBoxMode) {
  setCheckable(checkBoxMode);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  hoverTimer_.setSingleShot(true);
  hoverTimer_.setInterval(10);
  hoverTimer_.setTimerType(Qt::PreciseTimer);
  connect(&hoverTimer_, &QTimer::timeout, this, &CMsBtn::onHoverTick);
}

void CMsBtn::SetBitmap(int bitmapId, const WinRect& normal, const WinRect& hover,
                       const WinRect& pressed, const WinRect& disabled) {
  bitmapId_ = bitmapId;
  looks_[0] = normal;
  looks_[1] = hover;
  looks_[2] = pressed;
  looks_[3] = disabled;
  stripLoaded_ = false;
}

bool CMsBtn::pressedNow() const { return isDown() || (checkBoxMode_ && isChecked()); }

CMsBtn::Look CMsBtn::CurrentLook() const {
  if (!isEnabled()) return kLookDisabled;
  // A check box shows only two looks: checked or held is pressed, anything else normal.
  if (checkBoxMode_) return pressedNow() ? kLookPressed : kLookNormal;
  if (mouseOutside_) return kLookNormal;
  if (!hovered_ || pressedNow()) return kLookPressed;
  return kLookHover;
}

QColor CMsBtn::CurrentBackground() const {
  // Every look but the disabled one uses the button face.
  return palette().color(QPalette::Button);
}

void CMsBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Look look = CurrentLook();
  p.fillRect(rect(), CurrentBackground());
  if (bitmapId_ != 0) {
    if (!stripLoaded_) {
      strip_ = CUIResourceManager::Instance()->LoadPicture(bitmapId_);
      stripLoaded_ = true;
    }
    if (!strip_.isNull()) {
      const WinRect& from = looks_[look - 1];
      p.drawImage(QPoint(0, 0), strip_, QRect(from.l, from.t, width(), height()));
    }
  }
  if (!text().isEmpty()) DrawTheText(p, text(), rect());
  // Space presses a focused button (QAbstractButton's own), Return the dialog's default.
  if (hasFocus() && FocusCuesShown(this)) DrawFocusFrame(p, WinRect{0, 0, width(), height()}.moved(0, 0));
}

void CMsBtn::DrawTheText(QPainter& painter, const QString& text, QRect area) {
  if (pressedNow() && moveTextWhenPressed_ && !checkBoxMode_) area.translate(pressOffset_);
  const QColor colour = CurrentLook() == kLookDisabled ? palette().color(QPalette::Dark)
                                                       : palette().color(QPalette::ButtonText);
  painter.setPen(colour);
  painter.setFont(font());
  painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
}

void CMsBtn::mouseMoveEvent(QMouseEvent* e) {
  if (!hovered_) hoverTimer_.start();  // restarted by every move until the mouse rests
  QAbstractButton::mouseMoveEvent(e);
}

void CMsBtn::onHoverTick() {
  if (checkBoxMode_) return;
  hovered_ = true;
  mouseOutside_ = false;
  update();
}

void CMsBtn::enterEvent(QEnterEvent* e) {
  if (!hovered_) hoverTimer_.start();
  QAbstractButton::enterEvent(e);
}

void CMsBtn::leaveEvent(QEvent* e) {
  hoverTimer_.stop();
  if (hovered_ && !checkBoxMode_) {
    hovered_ = false;
    mouseOutside_ = true;
    update();
  }
  QAbstractButton::leaveEvent(e);
}

QSize CMsBtn::sizeHint() const { return QSize(18, 18); }

}  // namespace UiCtrl
