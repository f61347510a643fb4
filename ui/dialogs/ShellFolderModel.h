#pragma once
// The folder tree of the destination dialog: the places a user keeps files (their home, their
// own XDG folders, "/", and the mounted file systems that can be written), each with the free
// space of its file system, and below them folders only, read when a folder is first expanded.
// Pseudo and read-only file systems (proc, tmpfs, CD-ROMs) and the user's Trash are left out.
// A mount on a removable or USB disk reads "Removable (<mount point>)". A place on the area being
// scanned (judged as the dialog's OK judges a folder) is marked ("PlaceOnScannedDisk", in grey),
// and the dialog does not start in it: saving there is refused.

#include <QAbstractItemModel>
#include <QStyledItemDelegate>

#include <memory>
#include <string>
#include <vector>

#include "platform/ExportFolder.h"

namespace UiDialogs {

class ShellFolderModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  static constexpr int kPathRole = Qt::UserRole + 1;
  static constexpr int kSpaceRole = Qt::UserRole + 2;

  // Reads the invoking user, their folders and the mount table now; scanned: the areas the scan
  // reads, whose places are marked.
  explicit ShellFolderModel(QObject* parent = nullptr, const std::vector<ScannedDisk>& scanned = {});
  ~ShellFolderModel() override;

  // The user's home, or an invalid index when it is no place (root's own home).
  QModelIndex homeIndex() const;
  QString pathOf(const QModelIndex& index) const;
  // Whether index is a place on the scanned area.
  bool onScannedDisk(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // The node of a folder path, reading folders on the way down: the place that is the longest
  // prefix of the path, then its folders by name. The deepest folder found when the path goes
  // on past what exists (exact false); invalid for a relative or empty path.
  QModelIndex indexOfPath(const std::string& path, bool* exact = nullptr);
  // Makes a new folder in the folder at parent, named base, else "base 2", "base 3"...; given to
  // the invoking user when made in their folder. The new row's index, or invalid with errno in
  // *error (EEXIST after 99 names).
  QModelIndex makeFolder(const QModelIndex& parent, const QString& base, int* error);
  // A folder made by makeFolder can be renamed in place (setData); a name with '/', "." or "..",
  // an empty name, an existing one or a refused rename keep the old name and emit renameRefused.
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // The file systems a folder tree never offers.
  static bool IsLeftOutFileSystem(const std::string& fsType);

 signals:
  void renameRefused(const QString& name);

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  void AddRoot(const std::string& path, const std::string& label);

  std::vector<std::unique_ptr<Node>> roots_;
  std::string home_;
  std::string trash_;
  int homeRow_ = -1;
};

// Draws a place's free space 160 pixels after the start of its name.
class ShellFolderDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kSpaceOffset = 160;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace UiDialogs
