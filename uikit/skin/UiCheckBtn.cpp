/*
 * Draws a box picture with a caption beside it and flips the checked value when the mouse is
 * released over the hot area. The new value travels to the host as the lParam of a posted command,
 * so the host need not ask for it. SetCheck, by contrast, only stores a value: it neither posts
 * nor repaints.
 */
#include "uikit/skin/UiCheckBtn.h"

#include <QPainter>
#include <QWidget>

#include "platform/Language.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

bool UiCheckBtn::InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                             const TiXmlElement* element) {
  host_ = host;
  id_ = id;
  rect_ = {left, top, right, bottom};
  if (!element) return false;
  captionKey_ = XmlText(element, "caption");
  text_ = GetLangString(captionKey_.c_str());
  return true;
}

int UiCheckBtn::Draw(QPainter& painter) {
  if (!shown_) return 0;
  CUIResourceManager* rm = CUIResourceManager::Instance();
  const QImage box = rm->LoadPicture(checked_ ? kPicCheckBoxChecked : kPicCheckBoxUnchecked);
  rm->DrawPicture(&painter, box, rect_.l, rect_.t, rect_.l + kCheckBoxSide,
                  rect_.t + kCheckBoxSide, 0);
  painter.save();
  painter.setFont(rm->GetFont(16, 400, false));  // as GetTextRoom says
  painter.setPen(toQColor(kTextColour));
  // The text starts 21 pixels in, clear of the box, and 2 pixels above it. GetTextRoom subtracts
  // the same 21 and names the same font, so a change here must be made there too.
  painter.drawText(QRect(rect_.l + 21, rect_.t - 2, rect_.r - rect_.l - 21, rect_.b - rect_.t + 2),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   QString::fromStdString(text_));
  painter.restore();
  return 1;
}

int UiCheckBtn::OnMouseLBtnUp(const MouseArgs& args) {
  if (!enabled_) return 0;
  // The hot area is measured from the item's corner, not from its size: an item at (10, 40)
  // answers from x 10 to 170 and y 40 to 56, however wide its rectangle is.
  const WinRect hot{rect_.l, rect_.t, rect_.l + kHotWidth, rect_.t + kHotHeight};
  if (!hot.contains(args.x, args.y)) return 0;
  // Any nonzero value given to SetCheck becomes 0 here, and 0 becomes 1.
  checked_ = !checked_;
  if (host_) PostUiMessage(host_, kWmCommand, static_cast<uintptr_t>(id_), checked_);
  UpdateHost();
  return 0;
}

bool UiCheckBtn::ReloadCaption() {
  if (captionKey_.empty()) return false;
  text_ = GetLangString(captionKey_.c_str());
  return true;
}

bool UiCheckBtn::GetTextRoom(TextRoom& out) const {
  if (text_.empty()) return false;
  out.text = QString::fromStdString(text_);
  out.font = CUIResourceManager::Instance()->GetFont(16, 400, false);
  out.width = rect_.r - rect_.l - 21;
  return true;
}

}  // namespace UiCtrl
