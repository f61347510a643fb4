/*
 * Moves a remembered focus through a list of items that the caller passes in with each call. The
 * remembered pointer is looked up in that list before use; when it is gone or no longer takes the
 * focus, a move starts over from an end of the list. A failed move leaves the remembered pointer
 * as it was. A key press is replayed as mouse calls on the item, and one flag on the application
 * object tells whether focus frames show.
 */
#include "uikit/skin/ItemFocus.h"

#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "uikit/skin/QtConvert.h"
#include "uikit/skin/UiItem.h"

namespace UiCtrl {

namespace {

constexpr const char* kCuesProperty = "selvoFocusCues";

std::vector<UiItem*>::const_iterator Find(const std::vector<UiItem*>& order, const UiItem* item) {
  return std::find(order.begin(), order.end(), item);
}

}  // namespace

bool ItemTakesFocus(const UiItem& item) { return item.TakesFocus() && item.IsShown() && item.enabled(); }

UiItem* ItemFocus::Current(const std::vector<UiItem*>& order) const {
  if (!item_) return nullptr;
  // Compared by address only: item_ may point to an item already destroyed, so what gets
  // dereferenced is the entry found in order.
  const auto it = Find(order, item_);
  return it != order.end() && ItemTakesFocus(**it) ? *it : nullptr;
}

bool ItemFocus::ToFirst(const std::vector<UiItem*>& order) {
  for (UiItem* item : order)
    if (ItemTakesFocus(*item)) {
      item_ = item;
      return true;
    }
  return false;
}

bool ItemFocus::ToLast(const std::vector<UiItem*>& order) {
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if (ItemTakesFocus(**it)) {
      item_ = *it;
      return true;
    }
  return false;
}

bool ItemFocus::Step(const std::vector<UiItem*>& order, bool forward) {
  const UiItem* current = Current(order);
  if (!current) return forward ? ToFirst(order) : ToLast(order);
  // Current took its result from order, so at is not end() and at + 1 is valid.
  const auto at = Find(order, current);
  if (forward) {
    for (auto it = at + 1; it != order.end(); ++it)
      if (ItemTakesFocus(**it)) {
        item_ = *it;
        return true;
      }
  } else {
    // Stepping back before the test includes the first entry and stops there; when at is already
    // the first, the loop does not run.
    for (auto it = at; it != order.begin();) {
      --it;
      if (ItemTakesFocus(**it)) {
        item_ = *it;
        return true;
      }
    }
  }
  return false;
}

bool ItemFocus::Move(const std::vector<UiItem*>& order, Direction direction,
                     const std::function<WinRect(const UiItem&)>& place) {
  const UiItem* current = Current(order);
  if (!current) return ToFirst(order);
  const auto where = [&place](const UiItem& item) { return place ? place(item) : item.GetRect(); };
  const WinRect from = where(*current);
  const int cx = (from.l + from.r) / 2, cy = (from.t + from.b) / 2;
  UiItem* best = nullptr;
  long bestScore = LONG_MAX;
  for (UiItem* item : order) {
    if (item == current || !ItemTakesFocus(*item)) continue;
    const WinRect r = where(*item);
    const int x = (r.l + r.r) / 2, y = (r.t + r.b) / 2;
    long along = 0, across = 0;
    switch (direction) {
      case Direction::Left: along = cx - x, across = y - cy; break;
      case Direction::Right: along = x - cx, across = y - cy; break;
      case Direction::Up: along = cy - y, across = x - cx; break;
      case Direction::Down: along = y - cy, across = x - cx; break;
    }
    if (along <= 0) continue;
    // From centre (50, 50) going right, an item centred at (150, 50) scores 100 and one at (90,
    // 80) scores 40 + 2 * 30 = 100. On such a tie the strict comparison below keeps the one
    // earlier in order.
    const long score = along + 2 * std::labs(across);
    if (score < bestScore) {
      bestScore = score;
      best = item;
    }
  }
  if (!best) return false;
  item_ = best;
  return true;
}

bool PressItemByKey(UiItem& item) {
  if (!ItemTakesFocus(item)) return false;
  // Read once, so press and release get the same point even if the press moves the item.
  const WinRect r = item.GetRect();
  const MouseArgs at{0, r.l + 1, r.t + 1};
  item.SetState(kStateClick);
  item.OnMouseLBtnDown(at);
  item.OnMouseLBtnUp(at);
  // The release may have disabled or hidden the item (a button giving way to another).
  if (item.enabled() && item.GetState() == kStateClick) item.SetState(kStateNormal);
  return true;
}

bool FocusCuesShown(const QWidget*) { return qApp && qApp->property(kCuesProperty).toBool(); }

void ShowFocusCues(QWidget* widget) {
  // Once the keyboard is in use it stays so for every window the program opens after.
  if (!qApp || FocusCuesShown(widget)) return;
  qApp->setProperty(kCuesProperty, true);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    top->update();
    for (QWidget* child : top->findChildren<QWidget*>()) child->update();
  }
}

void ResetFocusCuesForTesting() {
  if (qApp) qApp->setProperty(kCuesProperty, false);
}

void DrawFocusFrame(QPainter& painter, const WinRect& rect, bool onDark) {
  painter.save();
  painter.setBrush(Qt::NoBrush);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // A one-pixel outline covers one column and row more than the size given to drawRect: a width of
  // 20 is passed as 19 to stay inside the rectangle.
  const QRect r(rect.l, rect.t, rect.width() - 1, rect.height() - 1);
  // Dots of both tones: seen on a light button, a dark strip and a blue selection alike.
  QPen under(onDark ? QColor(33, 33, 33) : Qt::white);
  under.setCosmetic(true);
  painter.setPen(under);
  // The solid line goes first, so that it shows through the gaps of the dotted one drawn over it.
  painter.drawRect(r);
  QPen dots(onDark ? QColor(240, 240, 240) : QColor(33, 33, 33));
  dots.setStyle(Qt::DotLine);
  dots.setCosmetic(true);
  painter.setPen(dots);
  painter.drawRect(r);
  painter.restore();
}

}  // namespace UiCtrl
