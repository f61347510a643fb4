/*
 * Holds the default behaviour of a windowless item and routes a host's mouse events to the items
 * under the pointer. ItemHost finds the target with HitTestItems, changes its state, calls its
 * handler and tells the host through the return value whether to repaint. Its hovered_ pointer
 * does not own the item, so the host must call Forget before it deletes that item.
 */
#include "uikit/skin/UiItem.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include "uikit/skin/QtConvert.h"

namespace UiCtrl {

int UiItem::Draw(QPainter&) { return 0; }

bool UiItem::SetState(int state, bool repaint) {
  state_ = state;
  if (repaint) UpdateHost();
  return false;
}

// Drops any hover or press look and does not repaint; that is left to the caller.
void UiItem::Enable(bool enabled) {
  enabled_ = enabled;
  state_ = enabled ? kStateNormal : kStateDisabled;
}

bool UiItem::Init(QWidget* host, int id, int type, int left, int top, int right, int bottom) {
  host_ = host;
  id_ = id;
  type_ = type;
  rect_ = {left, top, right, bottom};
  return false;
}

bool UiItem::InitFromXml(QWidget*, int, int, int, int, int, const TiXmlElement*) { return false; }
int UiItem::OnMouseLBtnDown(const MouseArgs&) { return 0; }
int UiItem::OnMouseLBtnUp(const MouseArgs&) { return 0; }
int UiItem::OnMouseMove(const MouseArgs&) { return 0; }

bool UiItem::SetText(const std::string& text) {
  text_ = text;
  return true;
}

void UiItem::UpdateHost() const {
  if (!host_) return;
  // Hosts whose item coordinates start below a caption band say where they start.
  const QPoint origin = host_->property(kItemOriginProperty).toPoint();
  host_->update(toQRect(rect_).translated(origin));
}

UiItem* HitTestItems(const UiItemMap& items, int x, int y) {
  for (const auto& [id, item] : items)
    if (item && item->IsShown() && item->GetRect().contains(x, y)) return item.get();
  return nullptr;
}

bool ShowCutTextTip(QWidget* host, QEvent* event, const UiItemMap& items, const QPoint& origin) {
  if (!host || !event || event->type() != QEvent::ToolTip) return false;
  const auto* help = static_cast<QHelpEvent*>(event);
  // Item coordinates are the widget's less the origin; the origin is added back below for the
  // rectangle in which the tip stays up.
  const QPoint at = help->pos() - origin;
  UiItem* item = HitTestItems(items, at.x(), at.y());
  const QString text = item ? item->ToolTipText() : QString();
  if (text.isEmpty()) {
    QToolTip::hideText();
    // An ignored tooltip event is offered by Qt to the parent widget, which may have a tip of its
    // own.
    event->ignore();
    return true;
  }
  // Escaped and kept on one line: a name or a path is never read as markup.
  QToolTip::showText(help->globalPos(), QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + "</p>",
                     host, toQRect(item->GetRect()).translated(origin));
  return true;
}

bool ItemHost::MouseMove(const UiItemMap& items, const MouseArgs& args) {
  UiItem* hit = HitTestItems(items, args.x, args.y);
  if (hit && hit == hovered_) {
    hit->OnMouseMove(args);
    return false;
  }
  if (hit) {
    // No repaint is asked for the old item, because returning true makes the host repaint.
    if (hovered_) hovered_->SetState(kStateNormal);
    hovered_ = hit;
    // A disabled item becomes hovered_ but keeps its disabled look, as only the normal state turns
    // into hover.
    if (hit->GetState() == kStateNormal) hit->SetState(kStateOver, true);
    return true;
  }
  if (!hovered_) return false;
  hovered_->SetState(kStateNormal, true);
  hovered_ = nullptr;
  return true;
}

bool ItemHost::MouseLeave() {
  if (!hovered_) return false;
  hovered_->SetState(kStateNormal);
  hovered_ = nullptr;
  return true;
}

bool ItemHost::MousePress(const UiItemMap& items, const MouseArgs& args) {
  UiItem* hit = HitTestItems(items, args.x, args.y);
  if (!hit) return false;
  if (ignoreDisabledPress_ && !hit->enabled()) return false;
  // The state is set before the handler runs, so the handler already sees the item as pressed.
  hit->SetState(kStateClick);
  hit->OnMouseLBtnDown(args);
  return true;
}

bool ItemHost::MouseRelease(const UiItemMap& items, const MouseArgs& args) {
  UiItem* hit = HitTestItems(items, args.x, args.y);
  if (!hit) return false;
  // Goes to the item under the pointer at release and leaves its state alone.
  hit->OnMouseLBtnUp(args);
  return true;
}

}  // namespace UiCtrl
