#pragma once
// The details view's header, painted and driven by itself: flat cells with hover and pressed
// looks, a check box in the first column that checks or unchecks every row, and a sort arrow.
// A click sorts (ascending first, then flipping); a press that ends off its cell sorts nothing.
// Columns can be dragged no narrower than 80 pixels.

#include <QColor>
#include <QHeaderView>
#include <QImage>

#include <vector>

namespace FileSelCtrl {

struct HeaderColours {
  QColor text{139, 138, 138};
  QColor normal{252, 252, 252};
  QColor hover{240, 245, 250};
  QColor itemBorder{227, 232, 238};
  QColor clickBorder{192, 203, 217};
  QColor bottomLine{236, 236, 236};
};

class SkinHeaderView : public QHeaderView {
  Q_OBJECT

 public:
  enum CellState : int { Normal = 0, Hover = 1, Pressed = 2, EnteredPressed = 3 };
  enum SortMark : int { NoSort = 0, Ascending = 1, Descending = 2 };
  static constexpr int kMinimumDragWidth = 80;

  explicit SkinHeaderView(QWidget* parent = nullptr);

  // Check marks by FileCheckState (cells of checkWidth), arrows by sort mark (cells of
  // arrowWidth); missing pictures draw nothing, the box still reacts.
  void setImages(const QImage& checkStrip, int checkWidth, const QImage& arrowStrip, int arrowWidth);
  void setColours(const HeaderColours& colours);

  void clearSortMark();
  void setCheckMark(int mark);
  void enableSelectAll(bool enable);
  void setCheckEnabled(bool enable) { checkEnabled_ = enable; }
  int checkMark() const { return checkMark_; }
  int sortMark(int section) const;
  CellState cellState(int section) const;
  // The check box of the first column, in header coordinates.
  QRect checkBoxRect() const;

 signals:
  void checkAllRequested(bool check);
  void sortRequested(bool ascending, int column);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Column {
    CellState state = Normal;
    SortMark sort = NoSort;
  };
  Column& column(int section);
  const Column* findColumn(int section) const;
  // The divider whose grip holds x: the section left of it, or -1.
  int dividerAt(int x) const;

  mutable std::vector<Column> columns_;
  HeaderColours colours_;
  QImage checkStrip_, arrowStrip_;
  int checkWidth_ = 16;
  int arrowWidth_ = 12;
  int checkMark_ = 1;
  bool checkEnabled_ = false;
  bool selectAllEnabled_ = true;
  bool pressOnItem_ = false;
  int dragSection_ = -1;
  int dragStart_ = -1;
};

}  // namespace FileSelCtrl
