/*
 * Paints a table header from skin colours and image strips, and runs its own hover, press, sort
 * and select-all handling in place of QHeaderView's clicks. Mouse events change a state kept for
 * each section, and painting reads that state back. A click needs the full sequence: a move makes
 * the cell Hover, a press makes it Pressed, and a release over it flips the sort mark and emits
 * sortRequested. Presses, moves and releases reach the base class only for a width drag. The rows
 * are not touched here; sorting and checking are only requested by signal.
 */
#include "filesel/views/SkinHeaderView.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace FileSelCtrl {

SkinHeaderView::SkinHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(false);
  setSectionsMovable(false);
  setHighlightSections(false);
  setSortIndicatorShown(false);
  setMouseTracking(true);
  setSectionResizeMode(QHeaderView::Interactive);
  setStretchLastSection(false);
}

// A width of zero or less falls back to 16 or 12, because the widths also pick the frame within a
// strip and place the check box and the first heading.
void SkinHeaderView::setImages(const QImage& checkStrip, int checkWidth, const QImage& arrowStrip, int arrowWidth) {
  checkStrip_ = checkStrip;
  arrowStrip_ = arrowStrip;
  checkWidth_ = checkWidth > 0 ? checkWidth : 16;
  arrowWidth_ = arrowWidth > 0 ? arrowWidth : 12;
  viewport()->update();
}

void SkinHeaderView::setColours(const HeaderColours& colours) {
  colours_ = colours;
  viewport()->update();
}

// Grows the store on demand, so section must not be negative, and a later call with a higher
// section may invalidate the returned reference. Const readers use findColumn, which never grows
// it and gives null for a section not stored yet.
SkinHeaderView::Column& SkinHeaderView::column(int section) {
  if (section >= static_cast<int>(columns_.size())) columns_.resize(static_cast<size_t>(section) + 1);
  return columns_[static_cast<size_t>(section)];
}

const SkinHeaderView::Column* SkinHeaderView::findColumn(int section) const {
  if (section < 0 || section >= static_cast<int>(columns_.size())) return nullptr;
  return &columns_[static_cast<size_t>(section)];
}

int SkinHeaderView::sortMark(int section) const {
  const Column* c = findColumn(section);
  return c ? c->sort : NoSort;
}

SkinHeaderView::CellState SkinHeaderView::cellState(int section) const {
  const Column* c = findColumn(section);
  return c ? c->state : Normal;
}

void SkinHeaderView::clearSortMark() {
  for (auto& c : columns_)
    if (c.sort != NoSort) {
      c.sort = NoSort;
      // One hit is enough: a release that ends a click strips the mark from every other column.
      break;
    }
  viewport()->update();
}

void SkinHeaderView::setCheckMark(int mark) {
  if (!selectAllEnabled_ || checkMark_ == mark) return;
  checkMark_ = mark;
  viewport()->update();
}

void SkinHeaderView::enableSelectAll(bool enable) {
  // The mark must be reset before the flag drops, since setCheckMark ignores calls while
  // select-all is disabled.
  if (!enable) setCheckMark(1);
  selectAllEnabled_ = enable;
}

// Must match where paintSection draws the mark, or clicks miss the picture. With a height of 30
// and a mark of 16, the top is (30 - 16) / 2 + 2 = 9.
QRect SkinHeaderView::checkBoxRect() const {
  const int L = sectionViewportPosition(0);
  const int H = height();
  return QRect(L + 15, (H - checkWidth_) / 2 + 2, checkWidth_, checkWidth_);
}

// Returns the section whose right edge lies within the grip margin of x, or -1. With a grip of 4
// and an edge at 100, x from 96 to 104 hits; where two edges are that close, the lower index wins.
int SkinHeaderView::dividerAt(int x) const {
  const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
  for (int i = 0; i < count(); ++i) {
    const int edge = sectionViewportPosition(i) + sectionSize(i);
    if (x >= edge - grip && x <= edge + grip) return i;
  }
  return -1;
}

void SkinHeaderView::paintEvent(QPaintEvent* event) {
  {
    // This painter has to end before the base class opens its own on the same viewport, hence the
    // inner block.
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), colours_.normal);
  }
  QHeaderView::paintEvent(event);
  if (count() > 0) {
    // The last shown section's right edge, whatever the order of the sections.
    const int right = length() - offset();
    if (right < width()) {
      QPainter p(viewport());
      p.fillRect(QRect(right, height() - 1, width() - right, 1), colours_.bottomLine);
    }
  }
}

void SkinHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  const Column* c = findColumn(logicalIndex);
  const CellState state = c ? c->state : Normal;
  const int L = rect.left(), T = rect.top(), W = rect.width(), H = rect.height();
  painter->save();
  if (state == Normal) {
    painter->fillRect(rect, colours_.normal);
    painter->fillRect(QRect(L + W - 1, T, 1, H), colours_.itemBorder);
    painter->fillRect(QRect(L, T + H - 1, W, 1), colours_.bottomLine);
  } else {
    const QColor border = state == Hover ? colours_.itemBorder : colours_.clickBorder;
    // The border colour fills the whole cell and the inset fill covers all but a one-pixel frame.
    painter->fillRect(QRect(L, T, W, H), border);
    painter->fillRect(QRect(L + 1, T + 1, W - 2, H - 2), colours_.hover);
    if (state != Hover) {
      QLinearGradient g(0, T + 1, 0, T + 7);
      g.setColorAt(0, colours_.clickBorder);
      g.setColorAt(1, colours_.hover);
      painter->fillRect(QRect(L + 1, T + 1, W - 2, 6), g);
    }
  }
  int textLeft = L + 6;
  if (logicalIndex == 0) {
    // A disabled select-all shows frame 1, the unchecked one, whatever mark is stored.
    const int markIndex = selectAllEnabled_ ? checkMark_ : 1;
    if (!checkStrip_.isNull())
      painter->drawImage(QPoint(L + 15, T + (H - checkWidth_) / 2 + 2), checkStrip_,
                         QRect(markIndex * checkWidth_, 0, checkWidth_, checkStrip_.height()));
    textLeft = L + checkWidth_ + 16;
  }
  if (c && c->sort != NoSort && !arrowStrip_.isNull())
    painter->drawImage(QPoint(L + (W - arrowWidth_) / 2, T), arrowStrip_,
                       QRect(c->sort * arrowWidth_, 0, arrowWidth_, arrowStrip_.height()));
  painter->setPen(colours_.text);
  const QString text = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
  painter->drawText(QRect(textLeft, T, std::max(0, L + W - textLeft), H), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    text);
  painter->restore();
}

void SkinHeaderView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  pressOnItem_ = true;
  if (event->button() == Qt::LeftButton) {
    const int divider = dividerAt(p.x());
    if (divider >= 0) {
      pressOnItem_ = false;
      dragSection_ = divider;
      dragStart_ = sectionViewportPosition(divider);
      QHeaderView::mousePressEvent(event);
      return;
    }
  }
  if (event->button() != Qt::LeftButton) return;
  const int section = logicalIndexAt(p);
  if (section < 0) return;
  Column& c = column(section);
  // Only a hovered cell can be pressed, so a cell already in another state ignores the button.
  if (c.state != Hover) return;
  if (section == 0 && checkEnabled_ && selectAllEnabled_ && checkBoxRect().contains(p)) {
    // Mark 1 turns to 3 and requests checking; 3 or any other value turns to 1 and requests
    // unchecking. Returning before Pressed is set keeps the release from sorting as well.
    checkMark_ = checkMark_ == 1 ? 3 : 1;
    viewport()->update();
    emit checkAllRequested(checkMark_ == 3);
    return;
  }
  c.state = Pressed;
  viewport()->update();
}

void SkinHeaderView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (dragSection_ >= 0 && (event->buttons() & Qt::LeftButton)) {
    // Narrower than the limit only by a drag is refused; wider is always fine.
    if (p.x() - dragStart_ < kMinimumDragWidth) {
      // The base class is not told of this move, so it cannot shrink the section below the limit.
      resizeSection(dragSection_, kMinimumDragWidth);
      return;
    }
    QHeaderView::mouseMoveEvent(event);
    return;
  }
  const int under = logicalIndexAt(p);
  bool changed = false;
  for (int i = 0; i < count(); ++i) {
    Column& c = column(i);
    const CellState before = c.state;
    if (i == under) {
      // A cell entered with the button down becomes EnteredPressed, which the release does not
      // count as a click. Dragging off a pressed cell and back therefore cancels the sort.
      if (c.state == Normal) c.state = (event->buttons() & Qt::LeftButton) ? EnteredPressed : Hover;
    } else {
      c.state = Normal;
    }
    changed = changed || before != c.state;
  }
  if (changed) viewport()->update();
  setCursor(dividerAt(p.x()) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void SkinHeaderView::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (dragSection_ >= 0) {
    dragSection_ = -1;
    dragStart_ = -1;
    QHeaderView::mouseReleaseEvent(event);
    return;
  }
  if (!pressOnItem_ || event->button() != Qt::LeftButton) return;
  pressOnItem_ = false;
  const int under = logicalIndexAt(p);
  int clicked = -1;
  for (int i = 0; i < count(); ++i) {
    Column& c = column(i);
    if (i == under && rect().contains(p)) {
      if (c.state == Pressed && clicked < 0) {
        // An unmarked or descending column becomes ascending, an ascending one descending.
        c.sort = c.sort == Ascending ? Descending : Ascending;
        clicked = i;
      }
      c.state = Normal;
    } else {
      c.sort = NoSort;
    }
  }
  viewport()->update();
  // Emitted after the loop, so a receiver finds the marks and states already settled.
  if (clicked >= 0) emit sortRequested(column(clicked).sort == Ascending, clicked);
}

void SkinHeaderView::leaveEvent(QEvent* event) {
  for (auto& c : columns_) c.state = Normal;
  viewport()->update();
  QHeaderView::leaveEvent(event);
}

}  // namespace FileSelCtrl
