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

qsizetype DistinctEnd(const QString& name) {
  qsizetype at = name.size();
  // " (NTFS) (3)": every parenthesised part at the end, the innermost first.
  while (at > 0 && name[at - 1] == QLatin1Char(')')) {
    const qsizetype open = name.lastIndexOf(QStringLiteral(" ("), at - 1);
    if (open <= 0) break;
    at = open;
  }
  if (at == name.size()) return -1;
  qsizetype digits = at;
  while (digits > 0 && name[digits - 1].isDigit()) --digits;
  if (digits < at && digits > 1 && name[digits - 1] == QLatin1Char('-')) at = digits - 1;
  return at;
}

QString ElideKeepingEnd(const QFontMetrics& metrics, const QString& name, int width, Qt::TextElideMode otherwise) {
  if (metrics.horizontalAdvance(name) <= width) return name;
  const qsizetype end = DistinctEnd(name);
  if (end <= 0) return metrics.elidedText(name, otherwise, width);
  const QString head = name.left(end), tail = name.mid(end);
  const int least = width / 3;
  const int tailWidth = metrics.horizontalAdvance(tail);
  if (tailWidth <= width - least) return metrics.elidedText(head, Qt::ElideRight, width - tailWidth) + tail;
  const QString start = metrics.elidedText(head, Qt::ElideRight, least);
  const int room = width - metrics.horizontalAdvance(start);
  // The ending's opening (a number, the bracket) stays, and what follows it is cut at its start:
  // two images or devices of one kind ("disk_a.img", "disk_b.img") differ at their end.
  const qsizetype open = tail.indexOf(QStringLiteral(" ("));
  const QString opening = open < 0 ? QString() : tail.left(open + 2);
  const int openingWidth = metrics.horizontalAdvance(opening);
  if (open >= 0 && openingWidth < room)
    return start + opening + metrics.elidedText(tail.mid(open + 2), Qt::ElideLeft, room - openingWidth);
  return start + metrics.elidedText(tail, Qt::ElideLeft, room);
}

}  // namespace UiCtrl
