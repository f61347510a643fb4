/*
 * Paints a scroll bar from strips of square cells and handles the mouse itself. ScrollGeometry
 * converts between positions and pixels; geometryNow fills one from the live range and value, and
 * partRect turns it into the rectangles that painting and hit testing share, so a part is pressed
 * where it is drawn. A press steps an arrow or starts a thumb drag; moves then write both track_
 * and the value until the release sets track_ back to -1.
 */
#include "filesel/views/SkinScrollBar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace FileSelCtrl {

// The page's share of the span, scaled to the track: for 0 to 999, a page of 100 and a track of
// 200 it is 100 * 200 / 1000 = 20. A zero page or a tiny share gives 6 pixels.
int ScrollGeometry::ThumbLength() const {
  const int64_t span = maximum - minimum + 1;
  int64_t length = span > 0 && page > 0 ? page * trackLength / span : 0;
  if (length < 6) length = 6;
  return static_cast<int>(std::min<int64_t>(length, std::max(trackLength, 6)));
}

// Spreads the positions over the pixels the thumb leaves free. In the same example range is 900,
// so position 450 lands at (200 - 20) * 450 / 900 = 90.
int ScrollGeometry::ThumbOffset() const {
  const int length = ThumbLength();
  const int64_t range = maximum - minimum - page + 1;
  const int64_t p = track >= 0 ? track : position;
  int64_t offset = range > 0 ? (static_cast<int64_t>(trackLength) - length) * (p - minimum) / range : 0;
  if (offset + length > trackLength) offset = trackLength - length;
  if (offset < 0) offset = 0;
  return static_cast<int>(offset);
}

// The inverse of ThumbOffset: 18 pixels out of 180 free ones move 900 * 18 / 180 = 90 positions. A
// thumb as long as the track would divide by zero, so its step is 0.
int64_t ScrollGeometry::DragPosition(int64_t startPosition, int d, int thumbLength) const {
  const int64_t range = maximum - minimum - page + 1;
  const int64_t step = trackLength != thumbLength ? range * d / (trackLength - thumbLength) : 0;
  // std::clamp needs its bounds in order, so the last position may not fall below minimum.
  const int64_t last = std::max(minimum, maximum - page + 1);
  return std::clamp(startPosition + step, minimum, last);
}

SkinScrollBar::SkinScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
  // Hover looks need moves that arrive without a button held.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void SkinScrollBar::setStrips(const QImage& normal, const QImage& hover, const QImage& pressed, int thickness) {
  normal_ = normal;
  hover_ = hover;
  pressed_ = pressed;
  thickness_ = thickness > 0 ? thickness : 16;
  if (orientation() == Qt::Vertical)
    setFixedWidth(thickness_);
  else
    setFixedHeight(thickness_);
  updateGeometry();
  update();
}

QSize SkinScrollBar::sizeHint() const {
  return orientation() == Qt::Vertical ? QSize(thickness_, 3 * thickness_) : QSize(3 * thickness_, thickness_);
}

int SkinScrollBar::trackLength() const {
  const int length = orientation() == Qt::Vertical ? height() : width();
  return std::max(0, length - 2 * thickness_);
}

ScrollGeometry SkinScrollBar::geometryNow() const {
  ScrollGeometry g;
  g.minimum = minimum();
  g.page = pageStep();
  // Qt's maximum is already the last position: 900 with a page of 100 becomes 999. Widening first
  // keeps the sum from overflowing an int.
  g.maximum = static_cast<int64_t>(maximum()) + pageStep() - 1;
  g.position = value();
  g.track = track_;
  g.trackLength = trackLength();
  return g;
}

QRect SkinScrollBar::partRect(Part part) const {
  const int t = thickness_;
  const int L = trackLength();
  const bool vertical = orientation() == Qt::Vertical;
  switch (part) {
    case FirstArrow: return QRect(0, 0, t, t);
    case SecondArrow: return vertical ? QRect(0, L + t, t, t) : QRect(L + t, 0, t, t);
    case Thumb: {
      const ScrollGeometry g = geometryNow();
      // No thumb here; the empty rectangle contains no point, so hitPart cannot return Thumb.
      if (g.maximum == g.minimum) return QRect();
      const int length = g.ThumbLength();
      const int offset = g.ThumbOffset();
      return vertical ? QRect(0, t + offset, t, length) : QRect(t + offset, 0, length, t);
    }
  }
  return {};
}

int SkinScrollBar::hitPart(const QPoint& p) const {
  // On a bar too short for its parts the earlier one in this order wins.
  for (int part : {FirstArrow, Thumb, SecondArrow})
    if (partRect(static_cast<Part>(part)).contains(p)) return part;
  return -1;
}

const QImage& SkinScrollBar::stripFor(PartState state) const {
  switch (state) {
    case Pressed: return pressed_;
    case Hover: return hover_;
    default: return normal_;
  }
}

void SkinScrollBar::drawCell(QPainter& painter, const QImage& strip, int cell, const QRect& r, bool thumb) const {
  const int t = thickness_;
  if (strip.isNull() || r.isEmpty()) return;
  const QRect source(cell * t, 0, t, t);
  // Below 3 pixels a cell has no middle row between its two edge rows.
  if (!thumb || t < 3) {
    painter.drawImage(r, strip, source);
    return;
  }
  // The thumb's ends come from the cell's edge rows (or columns); its middle is stretched.
  if (orientation() == Qt::Vertical) {
    painter.drawImage(QRect(r.left(), r.top(), r.width(), 1), strip, QRect(cell * t, 0, t, 1));
    painter.drawImage(QRect(r.left(), r.top() + 1, r.width(), r.height() - 2), strip, QRect(cell * t, 1, t, t - 2));
    painter.drawImage(QRect(r.left(), r.bottom(), r.width(), 1), strip, QRect(cell * t, t - 1, t, 1));
  } else {
    painter.drawImage(QRect(r.left(), r.top(), 1, r.height()), strip, QRect(cell * t, 0, 1, t));
    painter.drawImage(QRect(r.left() + 1, r.top(), r.width() - 2, r.height()), strip, QRect(cell * t + 1, 0, t - 2, t));
    painter.drawImage(QRect(r.right(), r.top(), 1, r.height()), strip, QRect((cell + 1) * t - 1, 0, 1, t));
  }
}

void SkinScrollBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const bool vertical = orientation() == Qt::Vertical;
  painter.fillRect(rect(), Qt::white);
  if (!normal_.isNull()) {
    const int t = thickness_;
    const int cell = vertical ? CellVTrack : CellHTrack;
    painter.drawImage(rect(), normal_, QRect(cell * t, 0, t, t));
  }
  drawCell(painter, stripFor(states_[FirstArrow]), vertical ? CellUp : CellLeft, partRect(FirstArrow), false);
  drawCell(painter, stripFor(states_[Thumb]), vertical ? CellVThumb : CellHThumb, partRect(Thumb), true);
  drawCell(painter, stripFor(states_[SecondArrow]), vertical ? CellDown : CellRight, partRect(SecondArrow), false);
}

void SkinScrollBar::press(const QPoint& p) {
  const int part = hitPart(p);
  if (part < 0) return;  // the bare track: no paging
  states_[part] = Pressed;
  update();
  if (part == Thumb) {
    dragging_ = true;
    dragStart_ = p;
    // Each move is measured from this value, not from the last move, so rounding does not add up
    // during a drag.
    dragStartPosition_ = value();
    return;
  }
  triggerAction(part == FirstArrow ? SliderSingleStepSub : SliderSingleStepAdd);
}

void SkinScrollBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  press(event->position().toPoint());
}

// Qt sends the second press of a quick pair as a double click; without this, fast clicking on an
// arrow would lose every other step.
void SkinScrollBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (hitPart(event->position().toPoint()) == Thumb) return;
  press(event->position().toPoint());
}

void SkinScrollBar::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  if (dragging_) {
    const ScrollGeometry g = geometryNow();
    const int d = orientation() == Qt::Vertical ? p.y() - dragStart_.y() : p.x() - dragStart_.x();
    const int64_t next = g.DragPosition(dragStartPosition_, d, g.ThumbLength());
    if (next == track_) return;
    // Set before setValue, so that whatever reacts to the new value already finds the thumb at the
    // dragged position.
    track_ = next;
    setValue(static_cast<int>(next));
    update();
    return;
  }
  const int hit = hitPart(p);
  for (int part : {FirstArrow, Thumb, SecondArrow}) {
    if (part == hit) {
      // A pressed part keeps its look until the release, even while the pointer is elsewhere.
      if (states_[part] != Pressed) states_[part] = Hover;
    } else if (states_[part] == Hover) {
      states_[part] = Normal;
    }
  }
  update();
}

void SkinScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  // Runs before track_ is cleared, so the thumb is tested where the drag left it.
  for (int part : {FirstArrow, Thumb, SecondArrow})
    if (states_[part] == Pressed) states_[part] = partRect(static_cast<Part>(part)).contains(p) ? Hover : Normal;
  dragging_ = false;
  track_ = -1;
  update();
}

void SkinScrollBar::leaveEvent(QEvent*) {
  for (auto& s : states_)
    if (s == Hover) s = Normal;
  update();
}

void SkinScrollBar::wheelEvent(QWheelEvent* event) { QScrollBar::wheelEvent(event); }

}  // namespace FileSelCtrl
