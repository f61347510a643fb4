/*
 * Shows one line of caption text in a rectangle that takes its width from the text. InitFromXml
 * and ReloadCaption look up the caption key in the language table and hand the result to
 * SetCaptionText, which measures it and moves the right edge; Draw then paints into that
 * rectangle. Measuring and painting ask for the same font, so the two widths agree.
 */
#include "ui/skin/UIStaticItem.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/Language.h"
#include "ui/core/LayoutXml.h"
#include "ui/skin/QtConvert.h"
#include "ui/skin/ResourceManager.h"

namespace UiCtrl {

bool UIStaticItem::InitFromXml(QWidget* host, int id, int left, int top, int right, int bottom,
                               const TiXmlElement* element) {
  host_ = host;
  id_ = id;
  rect_ = {left, top, right, bottom};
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
  // The right edge given to InitFromXml gives way to the text: with a left edge of 10 and a text
  // 80 wide it becomes 90.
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
  painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(font).elidedText(QString::fromStdString(text_), Qt::ElideRight,
                                                 r.width()));
  painter.restore();
  return 1;
}

bool UIStaticItem::ReloadCaption() {
  // Without a key there is nothing to look up again, so a text set directly stays.
  if (captionKey_.empty()) return false;
  SetCaptionText(GetLangString(captionKey_.c_str()));
  return true;
}

}  // namespace UiCtrl
