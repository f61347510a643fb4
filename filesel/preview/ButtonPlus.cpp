/*
 * Loads up to four pictures once, at construction, and paints one of them with the caption on top.
 * The enter and leave events keep the hover flag and ask for a repaint, while the pressed and
 * enabled states are read from the base class at paint time.
 */
#include "filesel/preview/ButtonPlus.h"

#include <QPainter>

#include "uikit/skin/ResourceManager.h"

namespace FileSelCtrl {

namespace {
QImage Picture(int id) {
  return id ? UiCtrl::CUIResourceManager::Instance()->LoadPicture(id) : QImage();
}
}  // namespace

CButtonPlus::CButtonPlus(int normal, int hover, int push, int disable, QWidget* parent)
    : QAbstractButton(parent),
      normal_(Picture(normal)),
      hover_(Picture(hover)),
      push_(Picture(push)),
      disable_(Picture(disable)) {
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover, true);
  // Whatever size the owner asks for, the button is as large as its picture.
  if (!normal_.isNull()) setFixedSize(normal_.size());
}

// Pressed is tested before disabled, and disabled before hover. A state without a picture drops to
// the next test, so a disabled button lacking its own picture can still show the hover one.
CButtonPlus::Look CButtonPlus::CurrentLook() const {
  if (isDown() && !push_.isNull()) return kPush;
  if (!isEnabled() && !disable_.isNull()) return kDisable;
  if (hovering_ && !hover_.isNull()) return kHover;
  return kNormal;
}

void CButtonPlus::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The order must match enum Look, whose value is the index.
  const QImage* pictures[] = {&normal_, &hover_, &push_, &disable_};
  const QImage& picture = *pictures[CurrentLook()];
  if (!picture.isNull()) p.drawImage(0, 0, picture);
  p.setFont(UiCtrl::CUIResourceManager::Instance()->GetFont(16, 400, false));
  p.setPen(palette().color(QPalette::ButtonText));
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void CButtonPlus::enterEvent(QEnterEvent* e) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void CButtonPlus::leaveEvent(QEvent* e) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

}  // namespace FileSelCtrl
