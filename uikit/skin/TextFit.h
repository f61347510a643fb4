#pragma once
// How much room a text needs as the skin draws it, and a font that makes it fit. Texts come from
// six language files: the same key may be twice as long in German as in English, or set in a
// face with taller lines in Japanese, while the layout gives each a fixed place. Windows measure
// what they draw with the same flags they draw it with, and grow or shrink to it.

#include <QFont>
#include <QFontMetrics>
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

// Where a name's ending that tells it from its like starts: the parenthesised parts it ends
// with (a file system, a device, a count) and a partition's number before them ("-12 (NTFS)",
// " (sdb1:NTFS)"); -1 when it ends otherwise.
qsizetype DistinctEnd(const QString& name);

// A name too long for width, cut where it says least: one with a distinct ending keeps it (its
// start cut, at least a third of the width left to it; where the ending alone is too long, the
// ending keeps its opening and its end, cut after the bracket); any other is cut with
// `otherwise`. The whole name when it fits.
QString ElideKeepingEnd(const QFontMetrics& metrics, const QString& name, int width,
                        Qt::TextElideMode otherwise = Qt::ElideMiddle);

}  // namespace UiCtrl
