#include "uikit/skin/UILinkItem.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>

#include "platform/Language.h"
#include "platform/Opener.h"
#include "platform/OwnLog.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

UILinkItem::~UILinkItem() {
  // A link replaced or deleted while hovered must not leave its hand on the host.
  if (handShown_ && host_) host_->unsetCursor();
}

bool UILinkItem::InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                             const TiXmlElement* element) {
  host_ = host;
  id_ = id;
  rect_ = {left, top, right, bottom};
  if (!element) return false;
  colour_ = XmlHexColorRef(element, "color");
  captionKey_ = XmlText(element, "caption");
  text_ = GetLangString(captionKey_.c_str());
  link_ = GetLangString(XmlText(element, "url").c_str());
  maxRight_ = XmlInt(element, "MaxRight");
  // Without a caption the link shows its address; measured after, so it is not zero wide.
  if (text_.empty()) text_ = link_;
  FitToText(left);
  return true;
}

void UILinkItem::FitToText(int left) {
  const QFont font = CUIResourceManager::Instance()->GetFont(kFontHeight, kFontWeight, true);
  const int width = QFontMetrics(font).horizontalAdvance(QString::fromStdString(text_));
  rect_.l = left;
  rect_.r = left + width;
  if (maxRight_ != 0 && maxRight_ < rect_.r) rect_.r = maxRight_;
}

bool UILinkItem::GetTextRoom(TextRoom& out) const {
  if (text_.empty()) return false;
  out.text = QString::fromStdString(text_);
  out.font = CUIResourceManager::Instance()->GetFont(kFontHeight, kFontWeight, true);
  out.width = (maxRight_ != 0 ? maxRight_ : rect_.r) - rect_.l;
  return true;
}

QString UILinkItem::CutText() const {
  const QString text = QString::fromStdString(text_);
  const QFont font = CUIResourceManager::Instance()->GetFont(kFontHeight, kFontWeight, true);
  return shown_ && QFontMetrics(font).horizontalAdvance(text) > toQRect(rect_).width() ? text : QString();
}

int UILinkItem::Draw(QPainter& painter) {
  if (!shown_) return 0;
  ColorRef colour = colour_;
  if (state_ == kStateOver) colour = kOverColour;
  else if (state_ == kStateClick) colour = kClickColour;
  const QFont font = CUIResourceManager::Instance()->GetFont(kFontHeight, kFontWeight, true);
  const QRect r = toQRect(rect_);
  painter.save();
  painter.setFont(font);
  painter.setPen(toQColor(colour));
  // The rectangle is the text's rounded advance: only a text wider by whole pixels (one cut at
  // MaxRight) ends with an ellipsis, not one that rounding made a fraction wider.
  const QFontMetrics metrics(font);
  QString shown = QString::fromStdString(text_);
  // The ellipsis's ink reaches a fraction past its advance: it gets that pixel.
  if (metrics.horizontalAdvance(shown) > r.width()) shown = metrics.elidedText(shown, Qt::ElideRight, r.width() - 1);
  painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  painter.restore();
  return 1;
}

void UILinkItem::UpdateCursor(int state) {
  const bool hand = state == kStateOver || state == kStateClick;
  if (hand == handShown_ || !host_) return;
  handShown_ = hand;
  if (hand)
    host_->setCursor(Qt::PointingHandCursor);
  else
    host_->unsetCursor();
}

bool UILinkItem::SetState(int state, bool repaint) {
  UpdateCursor(state);
  return UiItem::SetState(state, repaint);
}

void UILinkItem::Enable(bool enabled) {
  UiItem::Enable(enabled);
  UpdateCursor(state_);
}

int UILinkItem::OnMouseLBtnUp(const MouseArgs&) {
  // Enabled or not, as the link always did.
  if (host_) PostUiMessage(host_, kWmCommand, static_cast<uintptr_t>(id_), 0);
  if (link_.empty()) return 0;
  // The address comes from the language file: only web addresses go to the desktop.
  if (!IsWebAddress(link_)) {
    WriteLog("[%s] not a web address, not opened: %s\r\n", "UiCtrl::UILinkItem::OnMouseLBtnUp",
             link_.c_str());
    return 0;
  }
  const int result = GetOpener().OpenAddress(link_);
  WriteLog("[%s:%d] goto %s\r\n", "UiCtrl::UILinkItem::OnMouseLBtnUp", result, link_.c_str());
  return 0;
}

bool UILinkItem::ReloadCaption() {
  if (captionKey_.empty()) return false;
  text_ = GetLangString(captionKey_.c_str());
  return true;
}

}  // namespace UiCtrl
