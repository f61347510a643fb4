#include "uikit/skin/TextFit.h"

#include <QFontInfo>
#include <QFontMetrics>

namespace UiCtrl {

QSize NeededTextSize(const QFont& font, const QString& text, int width, int flags) {
  // Laid out from the top of a box tall enough for any text: only the lines' own height counts.
  const int horizontal = flags & ~(Qt::AlignVertical_Mask);
  return QFontMetrics(font).boundingRect(QRect(0, 0, width > 0 ? width : 1, 1 << 20), horizontal | Qt::AlignTop, text).size();
}

bool TextFits(const QFont& font, const QString& text, const QRect& rect, int flags) {
  const QSize need = NeededTextSize(font, text, rect.width(), flags);
  return need.width() <= rect.width() && need.height() <= rect.height();
}

QFont FittedFont(QFont font, const QString& text, const QRect& rect, int flags, int minPixels) {
  int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  font.setPixelSize(pixels);
  while (pixels > minPixels && !TextFits(font, text, rect, flags)) font.setPixelSize(--pixels);
  return font;
}

}  // namespace UiCtrl
