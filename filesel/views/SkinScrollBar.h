#pragma once
// The browser's scroll bar, painted from the skin's strips instead of the style. Its geometry
// works on Win32-style inputs (minimum, maximum = the last position + page - 1, page, position)
// in 64-bit, so a list of tens of millions of rows still places its thumb exactly. A press on
// the track does nothing, an arrow steps once (no repeat), the thumb drags.

#include <QImage>
#include <QScrollBar>

#include <array>
#include <cstdint>

namespace FileSelCtrl {

struct ScrollGeometry {
  int64_t minimum = 0;
  int64_t maximum = 0;  // Win32 style: last position + page - 1
  int64_t page = 0;
  int64_t position = 0;
  int64_t track = -1;  // the dragged position, -1 when no drag
  int trackLength = 0;  // L: the bar's length less both arrows

  // The thumb's length and its offset from the first arrow's end.
  int ThumbLength() const;
  int ThumbOffset() const;
  // The position a drag of d pixels from startPosition asks for, clamped to the range.
  int64_t DragPosition(int64_t startPosition, int d, int thumbLength) const;
};

class SkinScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  enum Part : int { FirstArrow = 0, Thumb = 1, SecondArrow = 2 };
  enum PartState : int { Normal = 0, Pressed = 1, Hover = 2 };
  // Cells of the strips (t x t each).
  enum Cell : int {
    CellDown = 0, CellUp = 1, CellVThumb = 2, CellVTrack = 3,
    CellRight = 5, CellLeft = 6, CellHThumb = 7, CellHTrack = 8,
  };

  explicit SkinScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

  // The strips (normal, hover, pressed) and the thickness ("SBSize"); missing strips draw
  // nothing.
  void setStrips(const QImage& normal, const QImage& hover, const QImage& pressed, int thickness);
  int thickness() const { return thickness_; }

  ScrollGeometry geometryNow() const;
  QRect partRect(Part part) const;
  PartState partState(Part part) const { return states_[part]; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int trackLength() const;
  int hitPart(const QPoint& p) const;
  void press(const QPoint& p);
  void drawCell(QPainter& painter, const QImage& strip, int cell, const QRect& target, bool thumb) const;
  const QImage& stripFor(PartState state) const;

  QImage normal_, hover_, pressed_;
  int thickness_ = 16;
  std::array<PartState, 3> states_{Normal, Normal, Normal};
  bool dragging_ = false;
  QPoint dragStart_;
  int64_t dragStartPosition_ = 0;
  int64_t track_ = -1;
};

}  // namespace FileSelCtrl
