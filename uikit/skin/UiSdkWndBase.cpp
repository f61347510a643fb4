/*
 * A widget that hosts windowless items: it paints them, passes them the mouse and moves the
 * keyboard focus among them. Create gives it its parent and size, and nothing is painted until
 * OnSize has seen a real size. Mouse events go through the overridable On... methods to itemHost_,
 * while focus_ remembers which item has the focus. Tab steps through the page's items, then the
 * other widgets in TabStops, then leaves for the window. Posted messages arrive in event and are
 * handed to WndProc.
 */
#include "uikit/skin/UiSdkWndBase.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <vector>

#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/skin/ItemFactory.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/SkinState.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {
// The page is drawn one column to the right of its widget origin.
const QPoint kDrawOrigin(1, 0);

MouseArgs ArgsOf(const QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  return MouseArgs{static_cast<int>(e->buttons()) | static_cast<int>(e->modifiers()), p.x(), p.y()};
}
}  // namespace

int DrawGradientRect(QPainter& painter, WinRect rect, ColorRef first, ColorRef second,
                     bool vertical) {
  const QPointF start(rect.l, rect.t);
  const QPointF end = vertical ? QPointF(rect.l, rect.b) : QPointF(rect.r, rect.t);
  QLinearGradient gradient(start, end);
  gradient.setColorAt(0, toQColor(first));
  gradient.setColorAt(1, toQColor(second));
  painter.fillRect(toQRect(rect), gradient);
  return 1;
}

UiSdkWndBase::UiSdkWndBase(const char* className, bool footerBand, bool tallBand)
    : className_(className ? className : ""), footerBand_(footerBand), tallBand_(tallBand) {
  setObjectName(QString::fromStdString(className_));
  // Qt then does not clear the background, so OnPaint has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, Qt sends moves only while a button is held, and hover would not work.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Items repaint their own rectangle through this origin.
  setProperty(kItemOriginProperty, kDrawOrigin);
  hide();
}

UiSdkWndBase::~UiSdkWndBase() {
  // Must come before the items are deleted, or itemHost_ would keep a pointer to a dead one.
  itemHost_.Forget();
  items_.clear();
}

int UiSdkWndBase::Create(QWidget* parent, int left, int top, int right, int bottom,
                         bool visible) {
  // Parent, geometry and visibility are applied by the first call only; a later call just lays out
  // again. setParent hides a widget, so show has to follow it. OnSize is called directly because
  // Qt holds back the resize event of a hidden widget.
  if (!created_) {
    created_ = true;
    if (parent != parentWidget()) setParent(parent);
    setGeometry(left, top, right - left, bottom - top);
    if (visible) show();
  }
  return OnSize();
}

int UiSdkWndBase::ReloadLanguage() { return 0; }
int UiSdkWndBase::WndProc(const UiMessageEvent&) { return 0; }

int UiSdkWndBase::OnLButtonDown(const MouseArgs& args) {
  if (itemHost_.MousePress(items_, args)) update();
  return 1;
}

int UiSdkWndBase::OnLButtonUp(const MouseArgs& args) {
  if (itemHost_.MouseRelease(items_, args)) update();
  return 1;
}

int UiSdkWndBase::OnMouseMove(const MouseArgs& args) {
  if (itemHost_.MouseMove(items_, args)) update();
  return 1;
}

int UiSdkWndBase::OnMouseLeave() {
  if (itemHost_.MouseLeave()) update();
  return 1;
}

int UiSdkWndBase::OnMouseWheel(int) { return 1; }

// Records the current rectangles against the current size, so the items must be loaded and the
// page must have its layout size by now. Ids without an item are skipped.
void UiSdkWndBase::AnchorItemsBottomRight(const std::vector<int>& ids) {
  anchorSize_ = size();
  anchored_.clear();
  for (int id : ids)
    if (UiItem* it = item(id)) anchored_.push_back({id, it->GetRect()});
}

int UiSdkWndBase::OnSize() {
  if (width() <= 0 || height() <= 0) return 0;
  // Each move starts from the recorded rectangle, so repeated resizing adds up no error. Anchored
  // at 600 x 400 and now 700 x 450, an item recorded at (500, 360) goes to (600, 410).
  const int dx = width() - anchorSize_.width(), dy = height() - anchorSize_.height();
  for (const Anchored& a : anchored_)
    if (UiItem* it = item(a.id)) it->SetRect(a.rect.moved(dx, dy));
  hasMemoryDC_ = true;
  update();
  return 1;
}

int UiSdkWndBase::OnPaint(QPainter& painter) {
  const int w = width(), h = height();
  painter.fillRect(QRect(0, 0, w, h), toQColor(WhiteColor));
  painter.save();
  // Leaves the first and last columns and the bottom row in the white just filled. The clip is set
  // before the translation, so it is in widget coordinates.
  painter.setClipRect(QRect(kDrawOrigin.x(), kDrawOrigin.y(), w - 2, h - 1));
  painter.translate(kDrawOrigin);
  DrawBackground(painter);
  // Items are painted in ascending id order, so where two overlap the higher id lies on top.
  for (const auto& [id, item] : items_)
    if (item) item->Draw(painter);
  DrawForeground(painter);
  painter.restore();
  return 1;
}

int UiSdkWndBase::DrawBackground(QPainter& painter) {
  if (!footerBand_) return 0;
  // One height for every band of the process: whichever page draws first decides.
  SkinState& s = GetSkinState();
  if (s.footerBandHeight == 0) s.footerBandHeight = tallBand_ ? kTallBandHeight : kBandHeight;
  const int band = s.footerBandHeight;
  const int w = width(), h = height();
  DrawGradientRect(painter, WinRect{0, h - band, w, h}, FooterTopColor, FooterBottomColor, true);
  painter.fillRect(QRect(0, h - band, w, 1), toQColor(FooterLineColor));
  return 0;
}

int UiSdkWndBase::DrawForeground(QPainter&) { return 0; }

int UiSdkWndBase::LoadItems(const char* sectionName, int large) {
  const int result = CreateUiItemsFromXml(sectionName, this, items_, large, &itemHost_);
  update();
  return result;
}

void UiSdkWndBase::PostCommandToParent(int id) {
  // lParam carries this page's address, so the parent can tell which page the command came from.
  // Without a parent nothing is posted.
  PostUiMessage(parentWidget(), kWmCommand, static_cast<uintptr_t>(id),
                reinterpret_cast<intptr_t>(this));
}

UiItem* UiSdkWndBase::item(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second.get();
}

bool UiSdkWndBase::event(QEvent* e) {
  if (e->type() == UiMessageEvent::eventType()) {
    // The cast holds because this event type is registered for UiMessageEvent alone. The message
    // counts as handled whatever WndProc returns.
    WndProc(*static_cast<UiMessageEvent*>(e));
    return true;
  }
  if (ShowCutTextTip(this, e, items_, ItemOrigin())) return true;
  return QWidget::event(e);
}

void UiSdkWndBase::paintEvent(QPaintEvent*) {
  if (!hasMemoryDC_) return;
  QPainter painter(this);
  OnPaint(painter);
  // The focus frame is drawn after OnPaint has restored the painter, so it lies over the items and
  // is not cut by the page's clip.
  if (!hasFocus() || !FocusCuesShown(this)) return;
  if (UiItem* item = focusedItem()) {
    painter.translate(ItemOrigin() + kDrawOrigin);
    DrawFocusFrame(painter, item->FocusRect());
  }
}

void UiSdkWndBase::FocusItem(UiItem* item) {
  // Set before setFocus, because focusInEvent keeps an item that is already current and would
  // otherwise choose the first.
  focus_.Set(item);
  if (!hasFocus()) setFocus(Qt::OtherFocusReason);
  update();
}

void UiSdkWndBase::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  const std::vector<UiItem*> order = FocusOrder();
  const bool byTab = e->reason() == Qt::TabFocusReason, byBacktab = e->reason() == Qt::BacktabFocusReason;
  if (byTab || byBacktab) {
    // A window with nothing to focus (a group without tiles, a bar without its button) is no
    // stop: it hands the focus on, and so does the next such one, until a window that shows it.
    // Each hands it on once in a pass, so that a ring of empty ones ends.
    static std::vector<const QWidget*> passing;  // GUI thread only
    const bool found = byTab ? focus_.ToFirst(order) : focus_.ToLast(order);
    if (!found && std::find(passing.begin(), passing.end(), this) == passing.end()) {
      passing.push_back(this);
      // The base version is called by name to follow Qt's own focus chain and skip this class's
      // override. With two empty windows A and B, A passes to B, B back to A, and A, already in
      // the list, keeps the focus.
      QWidget::focusNextPrevChild(byTab);
      passing.pop_back();
      return;
    }
  } else if (!focus_.Current(order)) {
    focus_.ToFirst(order);
  }
  update();
}

void UiSdkWndBase::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

bool UiSdkWndBase::FocusStop(QWidget* stop, bool forward) {
  const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  if (stop == this) {
    const std::vector<UiItem*> order = FocusOrder();
    if (!(forward ? focus_.ToFirst(order) : focus_.ToLast(order))) return false;
    // setFocus sends no event to a widget that already has the focus, so the repaint is asked for
    // here.
    if (hasFocus()) update();
    setFocus(reason);
    return true;
  }
  if (!stop || !stop->isVisible() || !stop->isEnabled() || !(stop->focusPolicy() & Qt::TabFocus)) return false;
  stop->setFocus(reason);
  return true;
}

bool UiSdkWndBase::EnterTabStops(bool forward) {
  const std::vector<QWidget*> stops = TabStops();
  const int n = static_cast<int>(stops.size());
  for (int i = 0; i < n; ++i)
    if (FocusStop(stops[forward ? i : n - 1 - i], forward)) return true;
  return false;
}

bool UiSdkWndBase::focusNextPrevChild(bool next) {
  // Tab walks the page's own items before it leaves the page.
  ShowFocusCues(this);
  const std::vector<QWidget*> stops = TabStops();
  // The stop that holds the focus: the focused widget itself, else the stop it lies in.
  QWidget* focused = QApplication::focusWidget();
  int at = -1;
  for (int i = 0; focused && i < static_cast<int>(stops.size()); ++i)
    if (stops[i] == focused) at = i;
  // A stop may contain the focused widget, such as a field inside a group. The page itself is left
  // out, since it is an ancestor of its own children and would match in place of the real stop.
  for (int i = 0; focused && at < 0 && i < static_cast<int>(stops.size()); ++i)
    if (stops[i] && stops[i] != this && stops[i]->isAncestorOf(focused)) at = i;
  if (at >= 0) {
    if (stops[at] == this && hasFocus() && focus_.Step(FocusOrder(), next)) {
      update();
      return true;
    }
    // Stops that refuse the focus are passed over. From stop 1 of 4, Tab tries 2 and 3, and
    // Backtab tries 0.
    for (int i = at + (next ? 1 : -1); i >= 0 && i < static_cast<int>(stops.size()); i += next ? 1 : -1)
      if (FocusStop(stops[i], next)) return true;
    // Past the page's ends: the window's own controls, which hand the focus back.
    QWidget* top = window();
    if (top != this && top->isEnabled() && (top->focusPolicy() & Qt::TabFocus)) {
      top->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    // With no window control to go to, the focus wraps round to the page's other end.
    return EnterTabStops(next);
  }
  // Reached when the focus is in none of the stops, as when the page does not list itself; its
  // items are still walked before Qt moves on.
  if (hasFocus() && focus_.Step(FocusOrder(), next)) {
    update();
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void UiSdkWndBase::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  // Null when a child widget has the focus and the key was passed up to the page; Return can then
  // still press the default item.
  UiItem* current = hasFocus() ? focusedItem() : nullptr;
  const auto move = [&](ItemFocus::Direction d) {
    if (!hasFocus() || !focus_.Move(FocusOrder(), d)) return false;
    ShowFocusCues(this);
    update();
    return true;
  };
  const auto press = [&](UiItem* target) {
    ShowFocusCues(this);
    if (!target || !PressItemByKey(*target)) return false;
    update();
    return true;
  };
  bool done = false;
  if (plain) {
    switch (key) {
      case Qt::Key_Left: done = move(ItemFocus::Direction::Left); break;
      case Qt::Key_Right: done = move(ItemFocus::Direction::Right); break;
      case Qt::Key_Up: done = move(ItemFocus::Direction::Up); break;
      case Qt::Key_Down: done = move(ItemFocus::Direction::Down); break;
      case Qt::Key_Space: done = press(current); break;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // A focused item that answers Return gets it alone: if that press fails, the default item
        // is not tried.
        done = current && current->PressedByReturn() ? press(current) : defaultItem_ != 0 && press(item(defaultItem_));
        break;
      default: break;
    }
  }
  if (done) {
    e->accept();
    return;
  }
  // A key that did nothing goes to the base class, which ignores it so that the parent gets it.
  QWidget::keyPressEvent(e);
}

void UiSdkWndBase::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  OnSize();
}

void UiSdkWndBase::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  // Comes before focus_.Set, because the focusInEvent it causes may choose the first item; the
  // clicked one then replaces it.
  setFocus(Qt::MouseFocusReason);
  const MouseArgs args = ArgsOf(e);
  // A clicked control takes the focus, as the keyboard would have moved it there.
  const QPoint at = QPoint(args.x, args.y) - ItemOrigin();
  if (UiItem* hit = HitTestItems(items_, at.x(), at.y()); hit && ItemTakesFocus(*hit)) focus_.Set(hit);
  OnLButtonDown(args);
}

void UiSdkWndBase::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  OnLButtonUp(ArgsOf(e));
}

void UiSdkWndBase::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(ArgsOf(e)); }

void UiSdkWndBase::leaveEvent(QEvent* e) {
  OnMouseLeave();
  QWidget::leaveEvent(e);
}

// Qt gives the angle in eighths of a degree, so one notch of a common wheel is 120, positive when
// turned away from the user.
void UiSdkWndBase::wheelEvent(QWheelEvent* e) { OnMouseWheel(e->angleDelta().y()); }

}  // namespace UiCtrl
