/*
 * Serves the rows of a CFileListData to Qt's views and relays that list's notifications back to
 * them. setList attaches the model as the list's view; from then on data() fetches each row when a
 * view asks for it, and the model keeps only its own row count, count_. Notifications arrive as
 * calls such as SetItemCount or RedrawItem, which may come from another thread, so they are queued
 * to the model's thread, and only there do count_ and the views change. A queued call carries the
 * list, and in most cases the list generation, it was meant for, and is dropped when that is no
 * longer current.
 */
#include "filesel/views/FileListModel.h"

#include <QDateTime>
#include <QImage>

#include <algorithm>

#include "filesel/model/BindingNode.h"
#include "filesel/model/FileState.h"
#include "filesel/model/IconManager.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/preview/ImageDecoder.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Language.h"
#include "uikit/core/TextFormat.h"
#include "uikit/skin/UiLocale.h"

namespace FileSelCtrl {

namespace {

// Holds one reference on a row for the span of a read.
class RowRef {
 public:
  // GetItem hands over a reference that the destructor releases; a null list or a row that can't
  // be had leaves the holder empty, so test it before use.
  RowRef(CFileListData* list, int index) : row_(list ? list->GetItem(index) : nullptr) {}
  ~RowRef() {
    if (row_) row_->Release();
  }
  // A copy would release the same reference twice.
  RowRef(const RowRef&) = delete;
  RowRef& operator=(const RowRef&) = delete;
  FileList_Item* operator->() const { return row_; }
  FileList_Item* get() const { return row_; }
  explicit operator bool() const { return row_ != nullptr; }

 private:
  FileList_Item* row_;
};

// 1 January 1970 as a FILETIME, which counts 100-nanosecond steps from 1601.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;

}  // namespace

// A negative size is shown as zero, since the cast would turn it into a huge unsigned number.
QString FileSizeText(int64_t bytes) {
  const UiCtrl::SizeInUnit size = UiCtrl::SizeWithUnit(bytes > 0 ? static_cast<uint64_t>(bytes) : 0);
  return QString::fromStdString(FixedNumberText(size.value, 2)) + ' ' + QString::fromLatin1(size.unit);
}

// The smaller value is always subtracted from the larger, because the unsigned difference would
// wrap for dates before 1970. Dividing by 10000 gives milliseconds: 10,000,000 steps before the
// epoch become -1000.
QString FileDateText(uint64_t filetime) {
  const qint64 ms = filetime >= kFiletimeUnixEpoch ? static_cast<qint64>((filetime - kFiletimeUnixEpoch) / 10000)
                                                   : -static_cast<qint64>((kFiletimeUnixEpoch - filetime) / 10000);
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  // In the chosen language, as the Time tree's months are, whatever locale the process has.
  return UiCtrl::DateTimeText(when, UiCtrl::CurrentUiLocale());
}

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Detaching waits for the work of the lists shown, so destruction can block for a while.
FileListModel::~FileListModel() { setList(nullptr); }

// Passing null is the final detach and waits; passing another list doesn't. Lists that were shown
// are kept as plain pointers and used again at that detach, so they must live until then.
void FileListModel::setList(CFileListData* list) {
  if (list_ == list) return;
  if (list_) {
    list_->SetView(nullptr);
    // Each list is noted once, however often the view switches back and forth.
    if (std::find(left_.begin(), left_.end(), list_) == left_.end()) left_.push_back(list_);
  }
  if (!list) {
    // Detached for good: whoever may still hold this view's pointer, in any list it showed,
    // ends before the model can go. A switch to another list keeps the model alive and a late
    // call from the list it left is dropped as stale, so the GUI never waits there behind a
    // picture in work.
    for (CFileListData* left : left_) {
      left->Folders().WaitIdle();
      left->Thumbnails().WaitNoWork();
    }
    left_.clear();
  }
  beginResetModel();
  list_ = list;
  // post() reads this copy on the caller's thread, while list_ is for the model's thread; the two
  // are compared when the queued call runs.
  postList_.store(list);
  count_ = list_ ? list_->GetCount() : 0;
  endResetModel();
  // Comes last, so that anything the list reports on attaching already finds the new list and
  // count in place.
  if (list_) list_->SetView(this);
}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COL_COUNT; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= count_ || index.column() >= COL_COUNT) return {};
  RowRef row(list_, index.row());
  // A row within count_ may still be unavailable; it then shows the loading text in the name
  // column and nothing elsewhere.
  if (!row) {
    if (role == LoadingRole) return true;
    if (role == Qt::DisplayRole && index.column() == COL_NAME) return loadingText_;
    return {};
  }
  IFileProperties* props = row->FileNode ? row->FileNode->GetProperties() : nullptr;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      switch (index.column()) {
        case COL_NAME: return QString::fromStdString(row->Name);
        case COL_DATE:
          // Files and the disk's folders have dates; the Type and Time trees' groups have none.
          if (!row->TypeRecord || (row->FolderNode && row->FolderNode->GetTreeKind() != TREE_KIND_PATH))
            return QString();
          return row->DateValid ? FileDateText(row->Date) : unknownText_;
        case COL_TYPE:
          if (!row->TypeRecord || row->FolderNode) return QString();
          return QString::fromStdString(row->TypeRecord->TypeName(CurrentLanguageId()));
        case COL_SIZE: return row->FolderNode ? QString() : FileSizeText(row->Size);
        case COL_PATH: return QString::fromStdString(row->Folder);
        case COL_STATE: return QString::fromStdString(FileStateText(FileStateOf(props)));
        default: return {};
      }
    case Qt::ForegroundRole: {
      const uint16_t attributes = props ? props->GetAttributes() : 0;
      if (attributes & 0x800) return QColor(0, 0, 255);
      if (attributes & 0x40) return QColor(0, 160, 0);
      return textColor_;
    }
    case CheckRole: return list_->GetItemCheckState(row.get());
    case DeletedRole: return props && (props->GetStatusFlags() & FILE_STATUS_DELETED) != 0;
    case IconNameRole:
      return row->TypeRecord ? QString::fromStdString(row->TypeRecord->IconName) : QString();
    case ThumbnailRole: {
      // The local keeps the picture alive until its image has been copied into the result; with no
      // picture yet the role gives a null image.
      auto picture = list_->GetThumbnail(row.get());
      const QImage* image = picture ? ThumbnailImage(picture.get()) : nullptr;
      return image ? *image : QImage();
    }
    case LoadingRole: return false;
    case FolderRole: return row->FolderNode != nullptr;
    case StateRole: return static_cast<int>(FileStateOf(props));
    case StateCauseRole: {
      // State and cause come from one reading, so the tip can't pair one state with another's
      // cause.
      const FoundFileState known = StateOfFoundFile(props);
      const FileState state = FileStateOf(known);
      if (state == FileState::Whole) return QString();
      return QString::fromStdString(FileStateText(state)) + ": " + QString::fromStdString(FileDoubtCause(known.doubt));
    }
    case Qt::TextAlignmentRole:
      return static_cast<int>(Qt::AlignVCenter | Qt::AlignLeft);
    default: return {};
  }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  return section >= 0 && section < COL_COUNT && section < headings_.size() ? headings_[section] : QVariant();
}

// Surplus headings are ignored, and a shorter list leaves the remaining columns as they were.
void FileListModel::setHeadings(const QStringList& headings) {
  for (int c = 0; c < COL_COUNT && c < headings.size(); ++c) headings_[c] = headings[c];
  emit headerDataChanged(Qt::Horizontal, 0, COL_COUNT - 1);
}

void FileListModel::sort(int column, Qt::SortOrder order) {
  if (!list_ || column < 0 || column >= COL_COUNT) return;
  // The rows change places, the count and the selected index stay: one data change, posted by
  // the list model's own redraw.
  list_->Sort(order == Qt::AscendingOrder, column == COL_PATH ? SORT_FOLDER : column == COL_STATE ? SORT_STATE : column);
}

// The delegate calls this while painting, hence const: what changes is the list's row, not the
// model.
void FileListModel::noteDrawn(int row) const {
  RowRef item(list_, row);
  if (!item) return;
  item->Row.store(row);
  list_->TouchThumbnail(item.get());
}

void FileListModel::toggleCheck(int row) {
  if (!list_) return;
  RowRef item(list_, row);
  if (!item) return;
  const int state = list_->GetItemCheckState(item.get());
  // Only an unchecked row becomes checked; a row in any other state becomes unchecked.
  list_->SetItemChecked(state == FILE_CHECK_UNCHECKED, row);
  if (row < count_) emit dataChanged(index(row, 0), index(row, COL_COUNT - 1));
}

void FileListModel::checkAll(bool check) {
  if (list_) list_->CheckAll(check);
}

// List and generation are taken now and compared when the work runs, so a call meant for earlier
// contents never touches newer rows. Without checkGeneration, only a change of list drops it.
void FileListModel::post(std::function<void()> work, bool checkGeneration) {
  CFileListData* list = postList_.load();
  const uint64_t generation = list ? list->ListGeneration() : 0;
  QMetaObject::invokeMethod(
      this,
      [this, list, generation, checkGeneration, work = std::move(work)] {
        // This test precedes any use of the pointer, so a list the model has left is not touched.
        if (list != list_) return;
        if (checkGeneration && list && list->ListGeneration() != generation) return;
        work();
      },
      Qt::QueuedConnection);
}

// Qt needs the exact range announced before count_ changes: going from 3 to 5 inserts rows 3 to 4,
// from 5 to 2 removes rows 2 to 4. Zero resets the model, and a negative count is taken as zero.
void FileListModel::applyCount(int count) {
  if (count < 0) count = 0;
  if (count == count_) return;
  if (count == 0) {
    beginResetModel();
    count_ = 0;
    endResetModel();
  } else if (count > count_) {
    beginInsertRows(QModelIndex(), count_, count - 1);
    count_ = count;
    endInsertRows();
  } else {
    beginRemoveRows(QModelIndex(), count, count_ - 1);
    count_ = count;
    endRemoveRows();
  }
}

void FileListModel::SetItemCount(int count) {
  post([this, count] { applyCount(count); });
}

void FileListModel::PostSetCount(int oldCount, int newCount) {
  post([this, oldCount, newCount] {
    applyCount(newCount);
    emit sortMarkCleared();
    // Rows from the old count on are redrawn, even those the views already had: with 100 and 120,
    // rows 100 to 119.
    if (oldCount < count_) emit dataChanged(index(oldCount, 0), index(count_ - 1, COL_COUNT - 1));
  });
}

void FileListModel::ClearRows() {
  post([this] { applyCount(0); });
}

void FileListModel::EnableCheck(bool enable) {
  post(
      [this, enable] {
        // Posted without the generation check, so the switch still takes effect when the list was
        // refilled in the meantime.
        checksEnabled_ = enable;
        emit checksEnabledChanged(enable);
      },
      false);
}

void FileListModel::Invalidate(bool) {
  post([this] {
    if (count_ > 0) emit dataChanged(index(0, 0), index(count_ - 1, COL_COUNT - 1));
  });
}

void FileListModel::SetSelectAllMark(int state) {
  post([this, state] {
    selectAllMark_ = state;
    emit selectAllMarkChanged(state);
  });
}

void FileListModel::EnableSelectAll(bool enable) {
  post([this, enable] {
    selectAllEnabled_ = enable;
    emit selectAllEnabledChanged(enable);
  });
}

void FileListModel::RedrawItem(int row) {
  post([this, row] {
    // The row is checked when the call runs, as the model may have shrunk since it was posted.
    if (row >= 0 && row < count_) emit dataChanged(index(row, 0), index(row, COL_COUNT - 1));
  });
}

void FileListModel::RedrawRows(int count) {
  post([this, count] {
    const int n = std::min(count, count_);
    if (n > 0) emit dataChanged(index(0, 0), index(n - 1, COL_COUNT - 1));
  });
}

void FileListModel::ClearSortMark() {
  post([this] { emit sortMarkCleared(); });
}

void FileListModel::SelectRow(int row) {
  post([this, row] { emit selectRowRequested(row); });
}

void FileListModel::ClearPreview() {
  post([this] { emit previewCleared(); });
}

// The caller names the generation its count belongs to. post() would stamp the current one, and a
// count from a superseded listing would then pass as fresh.
void FileListModel::PostListCount(uint64_t generation, int count) {
  QMetaObject::invokeMethod(
      this,
      [this, list = postList_.load(), generation, count] {
        if (list && list == list_ && list->ListGeneration() == generation) applyCount(count);
      },
      Qt::QueuedConnection);
}

void FileListModel::PostListFilled(uint64_t generation) {
  QMetaObject::invokeMethod(
      this,
      [this, list = postList_.load(), generation] {
        if (!list || list != list_ || list->ListGeneration() != generation) return;
        // Runs on the model's thread and only for the current listing. The signal is posted again
        // afterwards, so a refill in between drops it, and emptiness is judged by the count at
        // that later moment.
        list->OnListFilled(generation);
        // After the view calls the end of the listing just posted.
        post([this, list] { emit listFilled(list->GetCount() == 0); });
      },
      Qt::QueuedConnection);
}

}  // namespace FileSelCtrl
