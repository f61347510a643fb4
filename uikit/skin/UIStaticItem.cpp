#include "uikit/skin/UIStaticItem.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/Language.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"

namespace UiCtrl {

bool UIStaticItem::InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                               const TiXmlElement* element) {
  host_ = host;
  id_ = id;
  rect_ = {left, top, right, bottom};
  layoutRight_ = right;
  if (!element) return false;
  colour_ = XmlHexColorRef(element, "color");
  captionKey_ = XmlText(element, "caption");
  SetCaptionText(GetLangString(captionKey_.c_str()));
  return true;
}

void UIStaticItem::SetCaptionText(const std::string& text) {
  text_ = text;
  const QFont font = CUIResourceManager::Instance()->GetFont(kFontHeight, kFontWeight, false);
  const int width = QFontMetrics(font).horizontalAdvance(QString::fromStdString(text_));
  rect_.r = rect_.l + width;
  textRect_ = {rect_.l, rect_.t, rect_.l + width, rect_.b};
}

int UIStaticItem::Draw(QPainter& painter) {
  if (!shown_) return 0;
  const QFont font = CUIResourceManager::Instance()->GetFont(kFontHeight, kFontWeight, false);
  const QRect r = toQRect(rect_);
  painter.save();
  painter.setFont(font);
  painter.setPen(toQColor(colour_));
  // The rectangle is the text's rounded advance; only a text wider than that by whole pixels
  // (a narrower rectangle from the layout) is cut, not one that rounding made a fraction wider.
  const QFontMetrics metrics(font);
  QString shown = QString::fromStdString(text_);
  // The ellipsis's ink reaches a fraction past its advance: it gets that pixel.
  if (metrics.horizontalAdvance(shown) > r.width())
    shown = metrics.elidedText(shown, Qt::ElideRight, r.width() - 1);
  painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  painter.restore();
  return 1;
}

QString UIStaticItem::CutText() const {
  const QString text = QString::fromStdString(text_);
  const QFont font = CUIResourceManager::Instance()->GetFont(kFontHeight, kFontWeight, false);
  return shown_ && QFontMetrics(font).horizontalAdvance(text) > toQRect(rect_).width() ? text : QString();
}

bool UIStaticItem::GetTextRoom(TextRoom& out) const {
  if (text_.empty()) return false;
  out.text = QString::fromStdString(text_);
  out.font = CUIResourceManager::Instance()->GetFont(kFontHeight, kFontWeight, false);
  out.width = layoutRight_ - rect_.l;
  return true;
}

bool UIStaticItem::ReloadCaption() {
  if (captionKey_.empty()) return false;
  SetCaptionText(GetLangString(captionKey_.c_str()));
  return true;
}

}  // namespace UiCtrl
