#pragma once
// The only conversions between the layout's types and Qt's.

#include <QColor>
#include <QRect>

#include "uikit/core/ColorRef.h"
#include "uikit/core/WinRect.h"

namespace UiCtrl {

// Exclusive edges: never the inclusive QRect(QPoint, QPoint).
inline QRect toQRect(const WinRect& r) { return QRect(r.l, r.t, r.r - r.l, r.b - r.t); }
inline QColor toQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }
inline ColorRef fromQColor(const QColor& c) { return MakeColorRef(c.red(), c.green(), c.blue()); }

}  // namespace UiCtrl
