/*
 * Draws a file list as a wrapped grid of fixed-size picture cells, plus a separate strip with a
 * select-all box and a text. The delegate paints each cell from the roles of FileListModel, and
 * its static rectangles also serve the view's mouse handling and tooltips, so drawing and hit
 * tests agree. The view owns the colours and images the delegate points to. It also tells the list
 * which rows are in sight whenever it is shown, resized, scrolled or filled.
 */
#include "filesel/views/IconView.h"

#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "filesel/model/BindingNode.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/SkinScrollBar.h"
#include "uikit/skin/ItemFocus.h"

namespace FileSelCtrl {

// Keeps pointers, not copies: the view passes the addresses of its own members, so new colours or
// images apply at the next paint. Both must outlive any painting.
IconCellDelegate::IconCellDelegate(const DetailsColours* colours, const ListImages* images, QObject* parent)
    : QStyledItemDelegate(parent), colours_(colours), images_(images) {}

QSize IconCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(kCellWidth, kCellHeight);
}

// Centres the fixed cell in an item rectangle that may be wider: with 10 spare pixels the cell
// starts 5 in. Painting and hit tests both start from this rectangle.
QRect IconCellDelegate::box(const QRect& item) {
  const int x0 = item.left() + (item.width() - kCellWidth) / 2;
  return QRect(x0, item.top(), kCellWidth, kCellHeight);
}

// The first 20 pixels are left to the check box; the band covers rows 107 to 135, just under the
// separator at 106.
QRect IconCellDelegate::nameBand(const QRect& item) {
  const QRect b = box(item);
  return QRect(b.left() + 20, b.top() + 107, kCellWidth - 20, 29);
}

// 115 is 107 + (29 - 12) / 2 in whole numbers, the same place where paint() draws the mark. Change
// both together, or clicks miss the drawn box.
QRect IconCellDelegate::checkBox(const QRect& item) {
  const QRect b = box(item);
  return QRect(b.left() + 4, b.top() + 115, 12, 12);
}

// A row still loading gets only its band, frame and focus mark; everything that needs the built
// row is skipped. Save and restore keep the pen from leaking into the next cell.
void IconCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const FileListModel*>(index.model());
  const QRect b = box(option.rect);
  const int x0 = b.left(), top = b.top();
  const bool selected = option.state & QStyle::State_Selected;
  painter->save();
  painter->fillRect(QRect(x0, top + 107, kCellWidth, 29), selected ? colours_->selected : QColor(Qt::white));
  const bool loading = index.data(FileListModel::LoadingRole).toBool();
  if (!loading) {
    // Only a row that is really drawn with its data is noted, and only when the index comes
    // straight from a FileListModel; another model makes the cast null.
    if (model) model->noteDrawn(index.row());
    const QImage thumbnail = index.data(FileListModel::ThumbnailRole).value<QImage>();
    if (!thumbnail.isNull()) {
      // The thumbnail is drawn at its own size, centred in the picture area, never scaled here.
      painter->drawImage(QPoint(x0 + (kCellWidth - thumbnail.width()) / 2 + 1, top + (kImageHeight - thumbnail.height()) / 2 + 1),
                         thumbnail);
    } else {
      const QIcon icon = BrowserIcons::Instance().ByName(index.data(FileListModel::IconNameRole).toString().toStdString());
      if (!icon.isNull()) icon.paint(painter, QRect(x0 + (kCellWidth - 48) / 2, top + (kImageHeight - 48) / 2, 48, 48));
    }
    // The marks come after the picture, so they lie on top of it.
    if (index.data(FileListModel::DeletedRole).toBool() && !images_->lostFile.isNull())
      painter->drawImage(QPoint(x0 + 2, top + 95), images_->lostFile);
    DrawFileStateMark(*painter, QRect(x0 + kCellWidth - 20, top + 6, 16, 16), index.data(FileListModel::StateRole).toInt());
  }
  // Frame, separator and shadow.
  const QColor frame(194, 194, 194);
  painter->fillRect(QRect(x0, top, kCellWidth, 1), frame);
  painter->fillRect(QRect(x0, top + kCellHeight - 1, kCellWidth, 1), frame);
  painter->fillRect(QRect(x0, top, 1, kCellHeight), frame);
  painter->fillRect(QRect(x0 + kCellWidth - 1, top, 1, kCellHeight), frame);
  painter->fillRect(QRect(x0, top + 106, kCellWidth, 1), frame);
  // The two shadow lines lie just below the rectangle that box() returns.
  painter->fillRect(QRect(x0 + 2, top + kCellHeight, kCellWidth - 3, 1), QColor(209, 209, 209));
  painter->fillRect(QRect(x0 + 3, top + kCellHeight + 1, kCellWidth - 5, 1), QColor(240, 240, 240));
  if (!loading) {
    // A colour given by the model wins over the normal text colour, on selected rows too.
    const QVariant colour = index.data(Qt::ForegroundRole);
    painter->setPen(colour.isValid() ? colour.value<QColor>() : colours_->text);
    const QRect band = nameBand(option.rect);
    painter->drawText(band, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, band.width()));
    // The state picks a frame of the strip: with frames 12 wide, state 3 starts at x = 36.
    const int state = index.data(FileListModel::CheckRole).toInt();
    const int w = images_->checkWidth;
    if (!images_->checkStrip.isNull())
      painter->drawImage(QPoint(x0 + 4, top + 107 + (29 - 12) / 2), images_->checkStrip,
                         QRect(state * w, 0, w, images_->checkStrip.height()));
  }
  if ((option.state & QStyle::State_HasFocus) && UiCtrl::FocusCuesShown(option.widget))
    UiCtrl::DrawFocusFrame(*painter, {x0 + 2, top + 2, x0 + kCellWidth - 2, top + kCellHeight - 2});
  painter->restore();
}

// Shows the full name only where the cell had to cut it and the pointer is over the band.
// Elsewhere an open tip is closed, and true still ends the handling here.
bool IconCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (!event || event->type() != QEvent::ToolTip || !index.isValid()) return false;
  const QString text = index.data().toString();
  const QRect band = nameBand(option.rect);
  if (option.fontMetrics.horizontalAdvance(text) <= band.width() || !band.contains(event->pos())) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  ShowPlainToolTip(event->globalPos(), text, view->viewport(), band);
  return true;
}

FileIconView::FileIconView(QWidget* parent) : QListView(parent) {
  setObjectName(QStringLiteral("CFileIconCtrl"));
  // List mode with left-to-right flow and wrapping gives a grid whose items cannot be dragged
  // about freely.
  setViewMode(QListView::ListMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  // Relies on sizeHint() giving one size for every row; the view may then measure a single item
  // for all.
  setUniformItemSizes(true);
  setLayoutMode(QListView::SinglePass);
  setGridSize(QSize(IconCellDelegate::kCellWidth, IconCellDelegate::kCellHeight));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBar(new SkinScrollBar(Qt::Vertical, this));
  setHorizontalScrollBar(new SkinScrollBar(Qt::Horizontal, this));
  delegate_ = new IconCellDelegate(&colours_, &images_, this);
  setItemDelegate(delegate_);
  // A single shot of zero length fires once control is back in the event loop, so a burst of
  // requests ends in one report.
  reportTimer_.setSingleShot(true);
  reportTimer_.setInterval(0);
  connect(&reportTimer_, &QTimer::timeout, this, &FileIconView::reportVisibleRows);
}

void FileIconView::setListModel(FileListModel* model) {
  model_ = model;
  setModel(model);
  setModelColumn(COL_NAME);
  if (!model) return;
  connect(model, &FileListModel::listFilled, this, [this](bool empty) {
    if (empty) {
      emit previewCleared();
    } else if (!selectionModel() || !selectionModel()->hasSelection()) {
      // As in the details view: a row chosen while the listing came in stays chosen.
      setCurrentIndex(model_->index(0, COL_NAME));
      scrollTo(model_->index(0, COL_NAME));
    }
    reportVisibleRows();
  });
  // The checks flag also chooses between the loading and the empty text in paintEvent(), so a
  // change needs a repaint.
  connect(model, &FileListModel::checksEnabledChanged, viewport(), qOverload<>(&QWidget::update));
  // Rows may arrive in quick succession, hence the delayed report rather than one for each
  // insertion.
  connect(model, &QAbstractItemModel::rowsInserted, this, &FileIconView::reportVisibleRowsSoon);
}

void FileIconView::setColours(const DetailsColours& colours) {
  colours_ = colours;
  viewport()->update();
}

void FileIconView::setImages(const ListImages& images) {
  images_ = images;
  viewport()->update();
}

void FileIconView::setEmptyTexts(const QString& empty, const QString& loading) {
  emptyText_ = empty;
  loadingText_ = loading;
  viewport()->update();
}

// Probes the top left corner. If no item lies there, row 0 stands in, or -1 when there are no
// rows.
int FileIconView::firstVisibleRow() const {
  const QModelIndex i = indexAt(QPoint(1, 1));
  return i.isValid() ? i.row() : (model_ && model_->rowCount() > 0 ? 0 : -1);
}

// An estimate on the generous side, not a hit test. With first row 20, five cells per line and
// room for three and a bit, rows is 4 and the result 20 + 20 + 5 - 1 = 44, capped at the last row.
// A viewport narrower than a cell still counts one per line.
int FileIconView::lastVisibleRow() const {
  if (!model_ || model_->rowCount() == 0) return -1;
  const int perRow = std::max(1, viewport()->width() / IconCellDelegate::kCellWidth);
  const int rows = viewport()->height() / IconCellDelegate::kCellHeight + 1;
  return std::min(model_->rowCount() - 1, std::max(firstVisibleRow(), 0) + perRow * rows + perRow - 1);
}

// A direct report makes a waiting one needless, so the timer stops first. A hidden view reports
// nothing, as its rows are not in sight.
void FileIconView::reportVisibleRows() {
  reportTimer_.stop();
  if (!isVisible() || !model_ || !model_->list()) return;
  const int first = firstVisibleRow(), last = lastVisibleRow();
  model_->list()->SetVisibleRows(first, last);
  emit visibleRowsReported(first, last);
}

// Requests while hidden can be dropped because showEvent() asks again.
void FileIconView::reportVisibleRowsSoon() {
  if (isVisible() && !reportTimer_.isActive()) reportTimer_.start();
}

void FileIconView::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  reportVisibleRowsSoon();
}

void FileIconView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  reportVisibleRows();
}

void FileIconView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  reportVisibleRows();
}

// The painter opens on the viewport after the base class has finished its own painting there.
// Disabled checks select the loading text.
void FileIconView::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  if (model_ && model_->rowCount() == 0) {
    QPainter p(viewport());
    p.setPen(colours_.emptyText);
    const QRect r = viewport()->rect().adjusted(0, 5, 0, 0);
    const QString text = model_->checksEnabled() ? emptyText_ : loadingText_;
    p.drawText(QRect(r.left(), r.top(), r.width(), p.fontMetrics().height()), Qt::AlignHCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
  }
}

// Plain Space toggles the box and goes no further; with a modifier, or with checks disabled, the
// key takes the list's usual path.
void FileIconView::keyPressEvent(QKeyEvent* event) {
  const QModelIndex index = currentIndex();
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && index.isValid() && model_ &&
      model_->checksEnabled()) {
    model_->toggleCheck(index.row());
    viewport()->update(visualRect(index));
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void FileIconView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  const QModelIndex index = indexAt(p);
  if (index.isValid()) {
    const QRect item = visualRect(index);
    // The item may be wider than its cell; a press in that margin is swallowed and leaves the
    // selection alone.
    if (!IconCellDelegate::box(item).contains(p)) return;  // the margin between cells
    if (event->button() == Qt::LeftButton && model_ && model_->checksEnabled() &&
        IconCellDelegate::checkBox(item).contains(p)) {
      // Returning before the base class means that ticking a box does not select the row.
      model_->toggleCheck(index.row());
      viewport()->update(item);
      return;
    }
  }
  QListView::mousePressEvent(event);
}

IconCommandStrip::IconCommandStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CFileIconCommand"));
  setFixedHeight(35);
}

void IconCommandStrip::setColours(const IconStripColours& colours) {
  colours_ = colours;
  update();
}

void IconCommandStrip::setImages(const ListImages& images) {
  images_ = images;
  update();
}

void IconCommandStrip::setText(const QString& text) {
  text_ = text;
  update();
}

// At the fixed height of 35 the box starts at y = (35 - 12) / 2 = 11. Painting and clicking share
// this rectangle.
QRect IconCommandStrip::checkBoxRect() const {
  return QRect(20, static_cast<int>(static_cast<unsigned>(height() - 12) / 2u), 12, 12);
}

// While select-all is disabled the mark is frozen, whatever the caller sends.
void IconCommandStrip::setCheckMark(int mark) {
  if (mark == checkMark_ || !selectAllEnabled_) return;
  checkMark_ = mark;
  update();
}

// The order matters: setCheckMark() refuses once the flag is off, so the mark must go back to 1
// before the flag is cleared. Enabling leaves the mark as it was.
void IconCommandStrip::enableSelectAll(bool enable) {
  if (!enable) setCheckMark(1);
  selectAllEnabled_ = enable;
}

void IconCommandStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, colours_.top);
  g.setColorAt(1, colours_.bottom);
  p.fillRect(rect(), g);
  p.fillRect(QRect(0, height() - 1, width(), 1), colours_.border);
  const int w = images_.checkWidth;
  if (!images_.checkStrip.isNull())
    p.drawImage(checkBoxRect().topLeft(), images_.checkStrip, QRect(checkMark_ * w, 0, w, images_.checkStrip.height()));
  p.setPen(colours_.text);
  // The text starts 5 pixels after the box, which ends at 20 + 12 = 32.
  const QRect t = rect().adjusted(37, 0, 0, 0);
  p.drawText(t, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, p.fontMetrics().elidedText(text_, Qt::ElideRight, t.width()));
}

void IconCommandStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && checkBoxRect().contains(event->position().toPoint()) && checkEnabled_ &&
      selectAllEnabled_) {
    // Mark 1 becomes 3, while 2 and 3 become 1, as with a single row's box. The mark is set before
    // the signal, so a listener that sends the same mark back causes no further repaint.
    checkMark_ = checkMark_ == 1 ? 3 : 1;
    update();
    emit checkAllRequested(checkMark_ == 3);
  }
  QWidget::mousePressEvent(event);
}

}  // namespace FileSelCtrl
