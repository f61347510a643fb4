#include "filesel/views/DetailsView.h"

#include <QHelpEvent>
#include <QIcon>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QToolTip>

#include <algorithm>

#include "filesel/model/BindingNode.h"
#include "filesel/model/FileState.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/SkinHeaderView.h"
#include "filesel/views/SkinScrollBar.h"
#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/TextFit.h"

namespace FileSelCtrl {

namespace {
class ListTipStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return 600;
    if (hint == SH_ToolTipLabel_Opacity) return 200;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};
}  // namespace

void DrawFileStateMark(QPainter& painter, const QRect& icon, int state) {
  if (state == static_cast<int>(FileState::Whole)) return;
  // A warning triangle on the icon's top right corner, drawn over the icon and the lost mark.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF mark(icon.right() - 8.5, icon.top() - 0.5, 10, 9);
  const QPolygonF triangle({QPointF(mark.center().x(), mark.top()), mark.bottomRight(), mark.bottomLeft()});
  painter.setPen(QPen(Qt::white, 1));
  painter.setBrush(FileStateColour(state));
  painter.drawPolygon(triangle);
  painter.setPen(QPen(Qt::white, 1.4));
  painter.drawLine(QPointF(mark.center().x(), mark.top() + 3), QPointF(mark.center().x(), mark.bottom() - 3));
  painter.drawPoint(QPointF(mark.center().x(), mark.bottom() - 1.5));
  painter.restore();
}

QStyle* NewListTipStyle(QObject* parent) {
  auto* style = new ListTipStyle;
  style->setParent(parent);
  return style;
}

void ShowPlainToolTip(const QPoint& globalPos, const QString& text, QWidget* widget, const QRect& rect) {
  // A tooltip renders what looks like markup (an <img> would load a local file); escaped text
  // in a pre-formatted paragraph is shown exactly as it stands.
  QToolTip::showText(globalPos, QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + "</p>", widget,
                     rect);
}

FileListDelegate::FileListDelegate(const DetailsColours* colours, const ListImages* images, QObject* parent)
    : QStyledItemDelegate(parent), colours_(colours), images_(images) {}

QRect FileListDelegate::textRect(const QRect& cell, int column) {
  // The name starts after the check box and the 16-pixel type icon, so that neither the icon
  // nor the deleted mark over it covers a letter.
  return cell.adjusted(column == COL_NAME ? kNameTextLeft : 6, 0, 0, 0);
}

QSize FileListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return QSize(100, FileDetailsView::kRowHeight);
}

void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const FileListModel*>(index.model());
  const QRect r = option.rect;
  const int row = index.row();
  const bool current = option.state & QStyle::State_Selected;
  painter->fillRect(r, current ? colours_->selected : (row % 2 ? colours_->oddRow : colours_->evenRow));
  if (model && index.column() == 0) model->noteDrawn(row);
  const int H = r.height();
  if (index.data(FileListModel::LoadingRole).toBool()) {
    if (index.column() == COL_NAME) {
      painter->setPen(colours_->text);
      const QRect t = textRect(r, COL_NAME);
      painter->drawText(t, Qt::AlignVCenter | Qt::TextSingleLine,
                        option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, t.width()));
    }
    return;
  }
  if (index.column() == COL_NAME) {
    const int L = r.left(), T = r.top();
    const int state = index.data(FileListModel::CheckRole).toInt();
    const int w = images_->checkWidth;
    if (!images_->checkStrip.isNull())
      painter->drawImage(QPoint(L + 15, T + (H - 12) / 2), images_->checkStrip,
                         QRect(state * w, 0, w, images_->checkStrip.height()));
    const QString iconName = index.data(FileListModel::IconNameRole).toString();
    const QPoint iconAt(L + 31, T + (H - 12) / 2 - 2);
    if (!iconName.isEmpty()) {
      const QIcon icon = BrowserIcons::Instance().ByName(iconName.toStdString());
      if (!icon.isNull()) icon.paint(painter, QRect(iconAt, QSize(16, 16)));
    }
    if (index.data(FileListModel::DeletedRole).toBool() && !images_->lostFile.isNull())
      painter->drawImage(iconAt + QPoint(0, 5), images_->lostFile);
    DrawFileStateMark(*painter, QRect(iconAt, QSize(16, 16)), index.data(FileListModel::StateRole).toInt());
  }
  const QVariant colour = index.data(Qt::ForegroundRole);
  painter->setPen(colour.isValid() ? colour.value<QColor>() : colours_->text);
  if (index.column() == COL_STATE) {
    const int state = index.data(FileListModel::StateRole).toInt();
    if (state != 0) painter->setPen(FileStateColour(state));
  }
  const QRect t = textRect(r, index.column());
  // A name is cut where it says least, as the tree cuts it: a folder row keeps what tells it from
  // its like (a lost partition's number and file system), a file its start and its extension.
  const QString text = index.data().toString();
  const bool folder = index.data(FileListModel::FolderRole).toBool();
  painter->drawText(t, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                    index.column() == COL_NAME
                        ? UiCtrl::ElideKeepingEnd(option.fontMetrics, text, t.width(),
                                                  folder ? Qt::ElideRight : Qt::ElideMiddle)
                        : option.fontMetrics.elidedText(text, Qt::ElideRight, t.width()));
  // The current row of a focused list: its name framed (Space ticks it, Return previews it).
  if (index.column() == COL_NAME && (option.state & QStyle::State_HasFocus) && UiCtrl::FocusCuesShown(option.widget))
    UiCtrl::DrawFocusFrame(*painter, {r.left() + 12, r.top() + 1, r.right() + 1, r.bottom()});
}

bool FileListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (!event || event->type() != QEvent::ToolTip || !index.isValid()) return false;
  // A doubtful file's state, on its State cell or its icon's mark, says why in plain words.
  const QString cause = index.data(FileListModel::StateCauseRole).toString();
  const QRect icon(option.rect.left() + 31, option.rect.top() + (option.rect.height() - 12) / 2 - 2, 16, 16);
  if (!cause.isEmpty() && (index.column() == COL_STATE || (index.column() == COL_NAME && icon.contains(event->pos())))) {
    ShowPlainToolTip(event->globalPos(), cause, view->viewport(), index.column() == COL_STATE ? option.rect : icon);
    return true;
  }
  const QString text = index.data().toString();
  const QRect t = textRect(option.rect, index.column());
  if (option.fontMetrics.horizontalAdvance(text) <= t.width()) {
    QToolTip::hideText();
    event->ignore();
    return true;  // a whole text needs no tip
  }
  ShowPlainToolTip(event->globalPos(), text, view->viewport(), t);
  return true;
}

FileDetailsView::FileDetailsView(QWidget* parent) : QTableView(parent) {
  setObjectName(QStringLiteral("CFileListCtrl"));
  header_ = new SkinHeaderView(this);
  setHorizontalHeader(header_);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  setShowGrid(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Rows are chosen whole, by the arrows: Tab leaves the list for the next control (a table
  // walks its cells with Tab, and would keep the keyboard in a list of a million files).
  setTabKeyNavigation(false);
  setWordWrap(false);
  setMouseTracking(true);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  vbar_ = new SkinScrollBar(Qt::Vertical, this);
  hbar_ = new SkinScrollBar(Qt::Horizontal, this);
  setVerticalScrollBar(vbar_);
  setHorizontalScrollBar(hbar_);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  delegate_ = new FileListDelegate(&colours_, &images_, this);
  setItemDelegate(delegate_);
  connect(header_, &SkinHeaderView::sortRequested, this, [this](bool ascending, int column) {
    if (model_) model_->sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  });
  connect(header_, &SkinHeaderView::checkAllRequested, this, [this](bool check) {
    if (model_) model_->checkAll(check);
  });
  connect(header_, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
    if (spreading_) return;
    // The name's own width is whoever set it last (the skin, the user's drag); a column shown,
    // hidden or resized beside it changes what is left over for it.
    if (column == COL_NAME)
      nameWidth_ = size;
    else
      SpreadColumns();
  });
}

void FileDetailsView::SpreadColumns() {
  if (spreading_ || header_->isSectionHidden(COL_NAME)) return;
  const int others = header_->length() - header_->sectionSize(COL_NAME);
  const int width = std::max(nameWidth_, viewport()->width() - others);
  if (width == header_->sectionSize(COL_NAME)) return;
  spreading_ = true;
  header_->resizeSection(COL_NAME, width);
  spreading_ = false;
}

bool FileDetailsView::viewportEvent(QEvent* event) {
  // The viewport also changes when a scroll bar comes or goes, not only with the window.
  if (event->type() == QEvent::Resize) SpreadColumns();
  return QTableView::viewportEvent(event);
}

void FileDetailsView::setListModel(FileListModel* model) {
  model_ = model;
  setModel(model);
  static const int kWidths[COL_COUNT] = {140, 150, 190, 80, 240, 95};
  for (int c = 0; c < COL_COUNT; ++c) header_->resizeSection(c, kWidths[c]);
  if (!model) return;
  for (int at = 0; at < COL_COUNT; ++at) header_->moveSection(header_->visualIndex(kShownColumnOrder[at]), at);
  header_->setCheckEnabled(model->checksEnabled());
  header_->setCheckMark(model->selectAllMark());
  connect(model, &FileListModel::selectAllMarkChanged, header_, &SkinHeaderView::setCheckMark);
  connect(model, &FileListModel::selectAllEnabledChanged, header_, &SkinHeaderView::enableSelectAll);
  connect(model, &FileListModel::checksEnabledChanged, this, [this](bool enabled) {
    header_->setCheckEnabled(enabled);
    viewport()->update();
  });
  connect(model, &FileListModel::sortMarkCleared, header_, &SkinHeaderView::clearSortMark);
  connect(model, &FileListModel::listFilled, this, &FileDetailsView::onListFilled);
  connect(model, &FileListModel::selectRowRequested, this, [this](int row) {
    selectRow(row);
    scrollTo(model_->index(row, 0));
  });
  connect(model, &FileListModel::previewCleared, this, &FileDetailsView::previewCleared);
}

void FileDetailsView::onListFilled(bool empty) {
  if (empty) {
    emit previewCleared();
  } else if (!selectionModel() || !selectionModel()->hasSelection()) {
    // A row the user chose while the listing was still coming in stays chosen: the end of the
    // listing only picks the first row when nothing is chosen yet.
    selectRow(0);
    scrollTo(model_->index(0, 0), QAbstractItemView::EnsureVisible);
  }
  viewport()->update();
}

void FileDetailsView::setColours(const DetailsColours& colours) {
  colours_ = colours;
  viewport()->update();
}

void FileDetailsView::setImages(const ListImages& images) {
  images_ = images;
  viewport()->update();
}

void FileDetailsView::setEmptyTexts(const QString& empty, const QString& loading) {
  emptyText_ = empty;
  loadingText_ = loading;
  viewport()->update();
}

QRect FileDetailsView::checkBoxRect(int row) const {
  const QRect r = visualRect(model()->index(row, 0));
  const int H = r.height();
  const int top = H > 12 ? r.top() + (H - 12) / 2 : r.top();
  return QRect(r.left() + 15, top, 12, H > 12 ? 12 : H);
}

void FileDetailsView::paintEvent(QPaintEvent* event) {
  {
    // Bands under and below the rows, in row order from the top row on, so the view looks
    // striped to its bottom; an empty view says why it is empty.
    QPainter p(viewport());
    const int rows = model_ ? model_->rowCount() : 0;
    const int first = rows > 0 ? std::max(0, rowAt(0)) : 0;
    const int top = rows > 0 ? rowViewportPosition(first) : 0;
    for (int y = top, row = first; y < viewport()->height(); y += kRowHeight, ++row)
      p.fillRect(QRect(0, y, viewport()->width(), kRowHeight), row % 2 ? colours_.oddRow : colours_.evenRow);
    if (rows == 0) {
      p.setPen(colours_.emptyText);
      const QString text = model_ && model_->checksEnabled() ? emptyText_ : loadingText_;
      const QRect band(0, 0, viewport()->width(), kRowHeight);
      p.drawText(band, Qt::AlignCenter | Qt::TextSingleLine, p.fontMetrics().elidedText(text, Qt::ElideRight, band.width()));
      if (hasFocus() && UiCtrl::FocusCuesShown(this))
        UiCtrl::DrawFocusFrame(p, {band.left() + 2, band.top() + 1, band.right() - 1, band.bottom()});
    }
  }
  QTableView::paintEvent(event);
}

void FileDetailsView::focusInEvent(QFocusEvent* event) {
  // Qt names the first row current only the first time a view gets the focus: a list refilled
  // since (a deep scan's, another folder's) would take the keyboard and show it nowhere.
  if (event->reason() != Qt::MouseFocusReason && model_ && model_->rowCount() > 0 && !currentIndex().isValid())
    selectionModel()->setCurrentIndex(model_->index(0, COL_NAME), QItemSelectionModel::NoUpdate);
  QTableView::focusInEvent(event);
  viewport()->update();
}

void FileDetailsView::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

void FileDetailsView::keyPressEvent(QKeyEvent* event) {
  const QModelIndex index = currentIndex();
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && index.isValid() && model_ &&
      model_->checksEnabled()) {
    model_->toggleCheck(index.row());
    viewport()->update(visualRect(index).adjusted(0, 0, viewport()->width(), 0));
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void FileDetailsView::mousePressEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  const QModelIndex index = indexAt(p);
  if (event->button() == Qt::LeftButton && index.isValid() && model_ && model_->checksEnabled() &&
      checkBoxRect(index.row()).contains(p)) {
    // The box toggles the check; the selection stays where it was.
    model_->toggleCheck(index.row());
    viewport()->update(visualRect(index).adjusted(0, 0, viewport()->width(), 0));
    return;
  }
  QTableView::mousePressEvent(event);
}

}  // namespace FileSelCtrl
