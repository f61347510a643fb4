#pragma once
// The large-icon view: each row a 132 x 136 cell with the file's thumbnail (or its icon), a name
// band with a check box and a soft shadow, in rows that wrap left to right; and the strip above
// it with the "Select all" box.

#include <QColor>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include "filesel/views/DetailsView.h"

namespace FileSelCtrl {

class FileListModel;
class SkinScrollBar;

class IconCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kCellWidth = 132;
  static constexpr int kCellHeight = 136;
  static constexpr int kImageHeight = 106;

  IconCellDelegate(const DetailsColours* colours, const ListImages* images, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The cell's box inside the item rectangle, its name band and its check box.
  static QRect box(const QRect& item);
  static QRect nameBand(const QRect& item);
  static QRect checkBox(const QRect& item);

 private:
  const DetailsColours* colours_;
  const ListImages* images_;
};

class FileIconView : public QListView {
  Q_OBJECT

 public:
  explicit FileIconView(QWidget* parent = nullptr);
  void setListModel(FileListModel* model);
  FileListModel* listModel() const { return model_; }
  void setColours(const DetailsColours& colours);
  void setImages(const ListImages& images);
  void setEmptyTexts(const QString& empty, const QString& loading);
  int firstVisibleRow() const;
  int lastVisibleRow() const;

 signals:
  void previewCleared();
  // The rows just handed to the list as seen (their thumbnails come first).
  void visibleRowsReported(int first, int last);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  // Space toggles the current row's check, as a click on its box does.
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // The list model learns which rows are seen: their thumbnails come first. Nothing while
  // hidden: finding the first row in sight lays out every row, and a hidden view sees none.
  void reportVisibleRows();
  // Rows filed one at a time during a scan: one report once the burst's events have run.
  void reportVisibleRowsSoon();

  FileListModel* model_ = nullptr;
  DetailsColours colours_;
  ListImages images_;
  IconCellDelegate* delegate_;
  QTimer reportTimer_;
  QString emptyText_ = QStringLiteral("This folder is empty!");
  QString loadingText_ = QStringLiteral("Loading, please wait...");
};

struct IconStripColours {
  QColor top{243, 243, 243};     // crBG1
  QColor bottom{249, 249, 249};  // crBG2
  QColor border{236, 236, 236};  // crBorder
  QColor text{139, 138, 138};
};

class IconCommandStrip : public QWidget {
  Q_OBJECT

 public:
  explicit IconCommandStrip(QWidget* parent = nullptr);
  void setColours(const IconStripColours& colours);
  void setImages(const ListImages& images);
  void setText(const QString& text);
  QString text() const { return text_; }
  void setCheckMark(int mark);
  void enableSelectAll(bool enable);
  void setCheckEnabled(bool enable) { checkEnabled_ = enable; }
  int checkMark() const { return checkMark_; }
  QRect checkBoxRect() const;

 signals:
  void checkAllRequested(bool check);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  IconStripColours colours_;
  ListImages images_;
  QString text_ = QStringLiteral("Select all");
  int checkMark_ = 1;
  bool checkEnabled_ = false;
  bool selectAllEnabled_ = true;
};

}  // namespace FileSelCtrl
