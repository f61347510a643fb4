#pragma once
// The details view of the browser's right pane: name, date, type and size of each row under the
// skinned header, with a check box, an icon and the lost-file mark in front of the name,
// alternating bands (also below the last row) and the empty-view text. The rows live in the list
// model; this view draws only what is visible.

#include <QColor>
#include <QImage>
#include <QStyledItemDelegate>
#include <QTableView>

class QPainter;

namespace FileSelCtrl {

class FileListModel;
class SkinHeaderView;
class SkinScrollBar;

struct DetailsColours {
  QColor evenRow{252, 252, 252};  // crBackground1
  QColor oddRow{243, 244, 245};   // crBackground2
  QColor selected{225, 247, 254};  // crSelected
  QColor text{0, 0, 0};           // CharColor
  QColor emptyText{105, 105, 105};
};

// The pictures the browser's container loads: check marks by FileCheckState (cells of 12),
// the lost-file mark.
struct ListImages {
  QImage checkStrip;
  int checkWidth = 12;
  QImage lostFile;
};

// The style of the list views' viewports: tips of cut texts come up after the pointer rested
// 600 ms, slightly see-through. Owned by parent; one may serve several viewports.
QStyle* NewListTipStyle(QObject* parent);
// A doubtful file's mark on the top right of a type icon (nothing for a whole file), in
// FileStateColour; state is a FileState.
void DrawFileStateMark(QPainter& painter, const QRect& icon, int state);

// Shows a text for a person: escaped, so names from a disk never become markup.
void ShowPlainToolTip(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect);

class FileListDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  FileListDelegate(const DetailsColours* colours, const ListImages* images, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The name column: check box at 15, type icon at 31 (16 wide), text from here.
  static constexpr int kNameTextLeft = 51;
  // Where the column's text goes inside its cell.
  static QRect textRect(const QRect& cell, int column);

 private:
  const DetailsColours* colours_;
  const ListImages* images_;
};

class FileDetailsView : public QTableView {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 32;

  explicit FileDetailsView(QWidget* parent = nullptr);
  void setListModel(FileListModel* model);
  FileListModel* listModel() const { return model_; }
  SkinHeaderView* skinHeader() const { return header_; }
  SkinScrollBar* skinVerticalBar() const { return vbar_; }
  void setColours(const DetailsColours& colours);
  void setImages(const ListImages& images);
  void setEmptyTexts(const QString& empty, const QString& loading);
  // The row's check box, in viewport coordinates.
  QRect checkBoxRect(int row) const;
  // The name's width as set (by the skin or a drag), before it takes what the list leaves over.
  int nameWidth() const { return nameWidth_; }

 signals:
  void previewCleared();
  void rowActivated(int row);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // Space toggles the current row's check, as a click on its box does.
  void keyPressEvent(QKeyEvent* event) override;
  // The keyboard's focus always shows: on the current row (the first when the list was refilled
  // since), on the empty list's line when there is none.
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void onListFilled(bool empty);
  // The columns use a list wider than they are: the name, whose texts run longest, takes what
  // the others leave over, and gives it back as the list narrows, down to its own width.
  void SpreadColumns();

  FileListModel* model_ = nullptr;
  SkinHeaderView* header_;
  SkinScrollBar* vbar_;
  SkinScrollBar* hbar_;
  DetailsColours colours_;
  ListImages images_;
  FileListDelegate* delegate_;
  QString emptyText_ = QStringLiteral("This folder is empty!");
  QString loadingText_ = QStringLiteral("Loading, please wait...");
  int nameWidth_ = 240;
  bool spreading_ = false;
};

}  // namespace FileSelCtrl
