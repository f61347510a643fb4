#pragma once
// The Qt face of a list model: a table over CFileListData in owner-data style. It holds no rows;
// rowCount is the count the list model last announced, data() reads the row under the list's
// lock, and a row not built yet reads as the loading text. Every call of the list model (from
// any thread, with or without its lock held) is posted to the GUI thread; reports of a listing
// that is no longer the list's (a newer listing or a clear came in) are dropped there.

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "filesel/model/FileListData.h"

namespace FileSelCtrl {

// "%.2f KB" / "MB" / "GB" of a byte count (strict thresholds: exactly 1 MiB is 1024.00 KB).
QString FileSizeText(int64_t bytes);
// A FILETIME, local time, in the chosen UI language's short format with the full year and the
// seconds (UiCtrl::DateTimeText).
QString FileDateText(uint64_t filetime);

// COL_PATH: where a search's hit lies; shown in the search tab only. COL_STATE: what the scan
// knows against the file coming back whole (FileState), blank for a whole one.
enum FileListViewColumn : int {
  COL_NAME = 0,
  COL_DATE = 1,
  COL_TYPE = 2,
  COL_SIZE = 3,
  COL_PATH = 4,
  COL_STATE = 5,
  COL_COUNT = 6
};

// The order the details view shows them in, left to right: what tells a file's worth (its name,
// state, size and date) first, so that a list no wider than the default window's shows them
// whole; a search's folder beside the name. The skin file keeps the numbering above.
inline constexpr FileListViewColumn kShownColumnOrder[COL_COUNT] = {COL_NAME, COL_PATH, COL_STATE,
                                                                    COL_SIZE, COL_DATE, COL_TYPE};

class FileListModel : public QAbstractTableModel, public IFileListView {
  Q_OBJECT

 public:
  enum Role : int {
    CheckRole = Qt::UserRole + 1,  // FileCheckState 1-3
    DeletedRole,                   // a deleted found file: the lost-file mark
    IconNameRole,                  // the type record's theme icon name
    ThumbnailRole,                 // QImage, null without one
    LoadingRole,                   // true for a row not built yet
    FolderRole,                    // a folder row
    StateRole,                     // FileState as int (0: whole, or a folder)
    StateCauseRole,                // the state's word and its cause, "" for a whole file
  };

  explicit FileListModel(QObject* parent = nullptr);
  ~FileListModel() override;

  // The list shown; the model becomes its view. Null detaches and waits until the workers of
  // every list shown since can no longer reach this model.
  void setList(CFileListData* list);
  CFileListData* list() const { return list_; }

  void setLoadingText(const QString& text) { loadingText_ = text; }
  void setUnknownDateText(const QString& text) { unknownText_ = text; }
  // The details view's column headings, in column order (the language's skin file).
  void setHeadings(const QStringList& headings);
  void setTextColor(const QColor& color) { textColor_ = color; }
  QString loadingText() const { return loadingText_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // A view drew the row: the list model learns where, and its thumbnail counts as used.
  void noteDrawn(int row) const;
  // The check toggle of a row's box: 1 becomes 3, 2 and 3 become 1.
  void toggleCheck(int row);
  void checkAll(bool check);
  // No rows from now on (GUI thread): a reset is about to free what they stand for.
  void dropRows() { applyCount(0); }
  int selectAllMark() const { return selectAllMark_; }
  bool checksEnabled() const { return checksEnabled_; }
  bool selectAllEnabled() const { return selectAllEnabled_; }

  // IFileListView: posted, never direct.
  void SetItemCount(int count) override;
  void PostSetCount(int oldCount, int newCount) override;
  void ClearRows() override;
  void EnableCheck(bool enable) override;
  void Invalidate(bool erase) override;
  void SetSelectAllMark(int state) override;
  void EnableSelectAll(bool enable) override;
  void RedrawItem(int row) override;
  void RedrawRows(int count) override;
  void ClearSortMark() override;
  void SelectRow(int row) override;
  void ClearPreview() override;
  void PostListCount(uint64_t generation, int count) override;
  void PostListFilled(uint64_t generation) override;

 signals:
  void selectAllMarkChanged(int state);
  void selectAllEnabledChanged(bool enabled);
  void checksEnabledChanged(bool enabled);
  void sortMarkCleared();
  void selectRowRequested(int row);
  void previewCleared();
  // A listing ended (after the list model's own end-of-listing calls).
  void listFilled(bool empty);

 private:
  // Runs work on the GUI thread unless the list's generation moved on since the call.
  void post(std::function<void()> work, bool checkGeneration = true);
  void applyCount(int count);

  CFileListData* list_ = nullptr;  // GUI thread
  std::vector<CFileListData*> left_;  // lists this model showed since it was last detached
  std::atomic<CFileListData*> postList_{nullptr};  // read by callers on any thread
  int count_ = 0;
  int selectAllMark_ = FILE_CHECK_UNCHECKED;
  bool checksEnabled_ = true;
  bool selectAllEnabled_ = false;
  QString loadingText_ = QStringLiteral("Loading...");
  QString unknownText_ = QStringLiteral("Unknown");
  QStringList headings_ = {QStringLiteral("Name"), QStringLiteral("Date"), QStringLiteral("Type"), QStringLiteral("Size"),
                           QStringLiteral("Path"), QStringLiteral("State")};
  QColor textColor_ = Qt::black;
};

}  // namespace FileSelCtrl
