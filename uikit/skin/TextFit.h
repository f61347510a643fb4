#pragma once
// How much room a text needs as the skin draws it, and a font that makes it fit. Texts come from
// six language files: the same key may be twice as long in German as in English, or set in a
// face with taller lines in Japanese, while the layout gives each a fixed place. Windows measure
// what they draw with the same flags they draw it with, and grow or shrink to it.

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

namespace UiCtrl {

// The box QPainter::drawText fills when it lays the text out with these flags (Qt::TextWordWrap
// wraps at `width`; a single line keeps its whole width, even past `width`).
QSize NeededTextSize(const QFont& font, const QString& text, int width, int flags);

// Whether the text, laid out with flags in rect, stays inside it.
bool TextFits(const QFont& font, const QString& text, const QRect& rect, int flags);

// The font, a pixel smaller at a time (down to minPixels), until the text fits rect; the
// smallest tried when nothing does.
QFont FittedFont(QFont font, const QString& text, const QRect& rect, int flags, int minPixels);

}  // namespace UiCtrl
