#pragma once
// The keyboard over windowless items: which item of a host has the focus, how Tab and the arrows
// move it, how a key presses an item as a click would, and the dotted frame that shows it. A host
// (a page, a skinned dialog) keeps one ItemFocus and hands it its items in the order Tab visits
// them.
//
// The frame follows the desktop's habit: it shows once the keyboard has been used (Tab, an
// arrow, Space or Return), and from then on wherever the focus goes.

#include <functional>
#include <vector>

#include "uikit/core/WinRect.h"

class QPainter;
class QWidget;

namespace UiCtrl {

class UiItem;

class ItemFocus {
 public:
  enum class Direction { Left, Right, Up, Down };

  // The focused item when it is still among order (and still takes the focus), else null.
  UiItem* Current(const std::vector<UiItem*>& order) const;
  void Set(const UiItem* item) { item_ = item; }
  void Clear() { item_ = nullptr; }
  // Onto the first or last item that takes the focus; false when none does.
  bool ToFirst(const std::vector<UiItem*>& order);
  bool ToLast(const std::vector<UiItem*>& order);
  // The next (or previous) item in order; false at the end, where Tab leaves the host. Without
  // a focused item: the first (or last).
  bool Step(const std::vector<UiItem*>& order, bool forward);
  // The nearest item in that direction, counting the distance across the direction twice, so a
  // row or column is followed before a diagonal; false when there is none.
  // place: where an item lies in one system for all (a dialog's caption and body differ).
  bool Move(const std::vector<UiItem*>& order, Direction direction,
            const std::function<WinRect(const UiItem&)>& place = {});

 private:
  const UiItem* item_ = nullptr;
};

bool ItemTakesFocus(const UiItem& item);

// The items of a map, in id order, that may take the focus now (shown and enabled controls).
template <class Map>
std::vector<UiItem*> FocusableItems(const Map& items) {
  std::vector<UiItem*> out;
  for (const auto& [id, item] : items)
    if (item && ItemTakesFocus(*item)) out.push_back(item.get());
  return out;
}

// Presses the item as a click in its top-left corner would (press, then release): false when it
// is disabled or hidden. The host repaints.
bool PressItemByKey(UiItem& item);

// Whether the keyboard has been used in the program, and marking that it has (every window is
// repainted so that the frame shows). The widget is the one asking or telling.
bool FocusCuesShown(const QWidget* widget);
void ShowFocusCues(QWidget* widget);
void ResetFocusCuesForTesting();

// The dotted frame around the item's focus rectangle.
void DrawFocusFrame(QPainter& painter, const WinRect& rect, bool onDark = false);

}  // namespace UiCtrl
