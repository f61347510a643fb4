/*
 * Serves a lazily read tree of folders to a Qt view, and draws a free-space text beside its
 * top-level places. The constructor fills the roots once: the home with its user folders, then
 * "/", then further writable mounts, each judged against the scanned areas. Below them a folder's
 * children are read from disk on first need, by the view or by a path lookup walking down. Model
 * indexes carry raw pointers to the nodes, which parents own, so nodes stay at their address and
 * are not removed while the model lives. New folders and renames go to disk first and reach the
 * tree only when they succeeded.
 */
#include "ui/dialogs/ShellFolderModel.h"

#include <sys/stat.h>

#include <QCollator>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine/EnumCollectPartition.h"
#include "platform/DriveTable.h"
#include "platform/InvokingUser.h"
#include "platform/MountInfo.h"
#include "platform/SafeFiles.h"
#include "platform/UserDirs.h"
#include "uikit/core/TextFormat.h"

namespace UiDialogs {

// The row must equal the node's position in its parent's children (or in the roots), since
// parent() builds indexes from it. A growing vector moves only the owning pointers, so the raw
// parent pointers and those held in indexes stay valid.
struct ShellFolderModel::Node {
  std::string path;
  QString label;
  QString space;
  Node* parent = nullptr;
  int row = 0;
  std::vector<std::unique_ptr<Node>> children;
  // True once the folder has been read, even if it turned out empty; this is what tells "no
  // children" from "not looked yet".
  bool fetched = false;
  bool made = false;  // made in this dialog: its name can be edited
  bool onScanned = false;  // a place on the scanned area
};

namespace {

// Follows links, unlike the listing in fetchMore, so a home or user folder that is a link to a
// folder is still accepted as a root.
bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mount that holds a path: the longest mount point that is a prefix of it.
const MountInfoEntry* MountOf(const std::vector<MountInfoEntry>& mounts, const std::string& path) {
  const MountInfoEntry* best = nullptr;
  for (const MountInfoEntry& m : mounts) {
    const std::string& mp = m.MountPoint;
    // The slash test keeps a name that merely begins alike from matching: "/mnt" holds "/mnt/a"
    // but not "/mnt2".
    const bool prefix = mp == "/" || path == mp || (path.compare(0, mp.size(), mp) == 0 && path[mp.size()] == '/');
    // On equal length the later entry wins, as a later mount on the same point covers the earlier
    // one.
    if (prefix && (!best || mp.size() >= best->MountPoint.size())) best = &m;
  }
  return best;
}

std::string ReadSysText(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A disk the user can take away: sysfs says removable, or it hangs below a USB controller.
bool IsRemovableDevice(uint32_t major, uint32_t minor) {
  char buffer[PATH_MAX];
  const std::string link = SysfsRoot() + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  if (!::realpath(link.c_str(), buffer)) return false;
  std::string dir = buffer;
  // A partition's sysfs folder lies inside its disk's, and the "removable" file belongs to the
  // disk. So ".../block/sda/sda1" is cut to ".../block/sda" before it is read.
  if (::access((dir + "/partition").c_str(), F_OK) == 0) dir = dir.substr(0, dir.find_last_of('/'));
  if (ReadSysText(dir + "/removable") == "1") return true;
  if (::realpath(dir.c_str(), buffer) && std::string(buffer).find("/usb") != std::string::npos) return true;
  return false;
}

// Empty when the space cannot be told; the delegate then draws nothing beside the name.
QString SpaceText(const std::string& path) {
  std::string text;
  float used = 0;
  return FormatDriveSpaceText(path, text, used) == 0 ? QString::fromStdString(text) : QString();
}

}  // namespace

// Compares the whole type name, so "fuse.portal" is left out while another "fuse." type is still
// offered.
bool ShellFolderModel::IsLeftOutFileSystem(const std::string& fsType) {
  static const char* const kLeftOut[] = {
      "proc",   "sysfs",   "devtmpfs", "devpts",  "tmpfs",     "ramfs",      "cgroup",    "cgroup2",
      "securityfs", "debugfs", "tracefs", "configfs", "fusectl", "mqueue",  "hugetlbfs", "pstore",
      "bpf",    "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "selinuxfs", "squashfs",
      "iso9660", "udf",    "fuse.gvfsd-fuse", "fuse.portal",
  };
  for (const char* t : kLeftOut)
    if (fsType == t) return true;
  return false;
}

ShellFolderModel::ShellFolderModel(QObject* parent, const std::vector<ScannedDisk>& scanned)
    : QAbstractItemModel(parent) {
  const InvokingUser user = ReadInvokingUser();
  const std::vector<MountInfoEntry> mounts = ReadMountInfo();
  auto writable = [&](const std::string& path) {
    // A path for which no mount is found counts as writable: a missing mount table does not take
    // the home away.
    const MountInfoEntry* m = MountOf(mounts, path);
    // "/" may be an overlay (a container): it is still the place of last resort.
    return !m || (!m->ReadOnly && (path == "/" || !IsLeftOutFileSystem(m->FsType)));
  };
  // The home of whoever the program runs for, root's own too when root runs on its own behalf:
  // the dialog starts there, never in "/".
  if (!user.home.empty() && user.home != "/" && IsDir(user.home) && writable(user.home)) {
    home_ = user.home;
    trash_ = home_ + "/.local/share/Trash";
    // Must be taken before AddRoot, while the size of the list is still the row the home is about
    // to get.
    homeRow_ = static_cast<int>(roots_.size());
    AddRoot(home_, home_);
    std::string text;
    std::vector<std::string> folders;
    if (ReadUserDirsFile(home_, text))
      for (const auto& [name, path] : ParseUserDirs(text, home_))
        if (path != home_ && IsDir(path) && writable(path)) folders.push_back(path);
    // Two user folders may be set to the same path; unique drops only neighbours, so the sort has
    // to come first.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& f : folders) AddRoot(f, f);
  }
  AddRoot("/", "/");
  // Keeps "/" and the home from being listed again when they are mount points themselves, and
  // drops repeated mounts on one point.
  std::vector<std::string> seen = {"/", home_};
  for (const MountInfoEntry& m : mounts) {
    const std::string& mp = m.MountPoint;
    if (mp.empty() || mp.front() != '/' || m.ReadOnly || IsLeftOutFileSystem(m.FsType)) continue;
    if (std::find(seen.begin(), seen.end(), mp) != seen.end()) continue;
    bool system = false;
    for (const char* top : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap"})
      if (mp == top || mp.compare(0, std::strlen(top) + 1, std::string(top) + "/") == 0) system = true;
    // Mounts below the system folders are skipped except those under "/run/media/" (11
    // characters), where desktops mount the user's own disks: "/run/media/u/stick" stays,
    // "/run/lock" goes.
    if (system && mp.compare(0, 11, "/run/media/") != 0) continue;
    seen.push_back(mp);
    AddRoot(mp, IsRemovableDevice(m.Major, m.Minor) ? "Removable (" + mp + ")" : mp);
  }
  if (scanned.empty()) return;
  // A root that cannot be opened stays unmarked, as does one whose verdict is unsure. Only roots
  // get the mark; the dialog judges the folder finally chosen by itself.
  for (const std::unique_ptr<Node>& root : roots_) {
    DirHandle place;
    if (OpenChosenFolder(root->path, &place) != 0 ||
        JudgeDestinationAt(place.fd(), scanned).verdict != DestinationVerdict::OnScannedDisk)
      continue;
    root->onScanned = true;
    // Only the label changes. The path stays as it was, so lookups and the path field are not
    // affected by the added words.
    root->label = QString::fromStdString(
        UiCtrl::FormatLangText("PlaceOnScannedDisk", {UiCtrl::TextArg::String(root->label.toStdString())}));
  }
}

ShellFolderModel::~ShellFolderModel() = default;

// Sends no insert signals, which is right only because it runs in the constructor, before a view
// is attached. Adding a root later would need beginInsertRows and endInsertRows.
void ShellFolderModel::AddRoot(const std::string& path, const std::string& label) {
  auto node = std::make_unique<Node>();
  node->path = path;
  node->label = QString::fromStdString(label);
  node->space = SpaceText(path);
  node->row = static_cast<int>(roots_.size());
  roots_.push_back(std::move(node));
}

// Null stands for the invisible top of the tree; index() and rowCount() then use the list of
// roots.
ShellFolderModel::Node* ShellFolderModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

// A negative row means no usable home was found; the dialog then selects nothing by default.
QModelIndex ShellFolderModel::homeIndex() const { return homeRow_ < 0 ? QModelIndex() : index(homeRow_, 0); }

bool ShellFolderModel::onScannedDisk(const QModelIndex& index) const {
  const Node* n = NodeOf(index);
  return n && n->onScanned;
}

QString ShellFolderModel::pathOf(const QModelIndex& index) const {
  const Node* n = NodeOf(index);
  return n ? QString::fromStdString(n->path) : QString();
}

QModelIndex ShellFolderModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const Node* p = NodeOf(parent);
  const auto& list = p ? p->children : roots_;
  if (row >= static_cast<int>(list.size())) return {};
  return createIndex(row, 0, list[static_cast<size_t>(row)].get());
}

QModelIndex ShellFolderModel::parent(const QModelIndex& child) const {
  const Node* n = NodeOf(child);
  if (!n || !n->parent) return {};
  return createIndex(n->parent->row, 0, n->parent);
}

int ShellFolderModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const Node* p = NodeOf(parent);
  return static_cast<int>(p ? p->children.size() : roots_.size());
}

int ShellFolderModel::columnCount(const QModelIndex&) const { return 1; }

// The edit role gives the same text as the display role, so the name editor opens with the current
// name in it.
QVariant ShellFolderModel::data(const QModelIndex& index, int role) const {
  const Node* n = NodeOf(index);
  if (!n) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return n->label;
    case kPathRole: return QString::fromStdString(n->path);
    case kSpaceRole: return n->space;
    case Qt::ForegroundRole:
      if (n->onScanned) return QColor(0x80, 0x80, 0x80);
      return {};
    default: return {};
  }
}

// An unread folder claims to have children, so that the view shows an expander without touching
// the disk. fetchMore corrects the claim if none are found.
bool ShellFolderModel::hasChildren(const QModelIndex& parent) const {
  const Node* p = NodeOf(parent);
  if (!p) return !roots_.empty();
  return !p->fetched || !p->children.empty();
}

// False for the invisible top, whose rows are complete from the start.
bool ShellFolderModel::canFetchMore(const QModelIndex& parent) const {
  const Node* p = NodeOf(parent);
  return p && !p->fetched;
}

void ShellFolderModel::fetchMore(const QModelIndex& parent) {
  Node* p = NodeOf(parent);
  if (!p || p->fetched) return;
  // Set before the listing, so a folder is read once whatever the listing gives, and signals sent
  // below cannot start a second read.
  p->fetched = true;
  std::vector<std::string> names;
  ListFolderEntries(p->path.c_str(), &names);
  // Empty for "/", so that joining gives "/etc" and not "//etc".
  const std::string base = p->path == "/" ? std::string() : p->path;
  std::vector<std::string> folders;
  for (const std::string& name : names) {
    const std::string path = base + "/" + name;
    struct stat st;
    // Folders only, hidden ones too; a link is not followed (it may loop or leave the place).
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || path == trash_) continue;
    folders.push_back(name);
  }
  // The C locale sorts by code and ignores numeric mode: names then sort as in English.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  QCollator collator(locale);
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // With numeric mode "a2" comes before "a10". Names that differ only in case compare equal, and
  // their order among themselves is not fixed.
  std::sort(folders.begin(), folders.end(), [&](const std::string& a, const std::string& b) {
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
  });
  if (folders.empty()) {
    // The expander goes: the view asks hasChildren again after a layout change.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
    return;
  }
  // The last row is inclusive: three folders give 0 to 2. None would give -1, which is why the
  // empty case returned above. Starting at 0 relies on an unread folder having no child nodes.
  beginInsertRows(parent, 0, static_cast<int>(folders.size()) - 1);
  for (const std::string& name : folders) {
    auto node = std::make_unique<Node>();
    node->path = base + "/" + name;
    node->label = QString::fromStdString(name);
    node->parent = p;
    node->row = static_cast<int>(p->children.size());
    p->children.push_back(std::move(node));
  }
  endInsertRows();
}

// Finds the deepest folder in the tree along the path, reading folders as it goes. With a root
// "/home/u" and the path "/home/u/docs/new", where only docs exists, it starts at position 8,
// steps into "docs", misses "new" and returns docs with exact false. An invalid index comes back
// only for an empty or relative path, or when no root fits.
QModelIndex ShellFolderModel::indexOfPath(const std::string& path, bool* exact) {
  if (exact) *exact = false;
  if (path.empty() || path.front() != '/') return {};
  std::string wanted = path;
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  const Node* best = nullptr;
  for (const auto& root : roots_) {
    const std::string& rp = root->path;
    const bool prefix = rp == "/" || wanted == rp || (wanted.compare(0, rp.size(), rp) == 0 && wanted[rp.size()] == '/');
    // The longest root wins, so a path in the home is shown under the home and not under "/".
    if (prefix && (!best || rp.size() > best->path.size())) best = root.get();
  }
  if (!best) return {};
  QModelIndex at = createIndex(best->row, 0, const_cast<Node*>(best));
  size_t pos = best->path == "/" ? 1 : best->path.size() + 1;
  while (pos < wanted.size()) {
    const size_t slash = wanted.find('/', pos);
    const std::string name = wanted.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? wanted.size() : slash + 1;
    // Doubled slashes give an empty name, which is passed over: "a//b" is walked like "a/b".
    if (name.empty()) continue;
    // Children must be read before they are searched. As links are not listed, a path through a
    // link below the root ends at the folder that holds the link, with exact false.
    if (canFetchMore(at)) fetchMore(at);
    Node* node = NodeOf(at);
    Node* next = nullptr;
    for (const auto& child : node->children)
      if (child->label == QString::fromStdString(name)) next = child.get();
    if (!next) return at;
    at = createIndex(next->row, 0, next);
  }
  if (exact) *exact = true;
  return at;
}

// Tries the base name, then "base 2" up to "base 99", and returns the index of the first that
// could be made. On failure the index is invalid and error holds an errno: ENOENT for an invalid
// parent, EEXIST when all the names are taken.
QModelIndex ShellFolderModel::makeFolder(const QModelIndex& parent, const QString& base, int* error) {
  Node* p = NodeOf(parent);
  int failure = ENOENT;
  if (p) {
    // The folder's own children first, so that the new row is not read twice.
    if (canFetchMore(parent)) fetchMore(parent);
    const std::string folder = p->path;
    const std::string prefix = folder == "/" ? std::string() : folder;
    DirHandle dir;
    // The "x" only stands for a last component, as the call opens the folder that holds it;
    // nothing of that name is made. The steps after it work relative to this open folder.
    failure = OpenFolderOfPath((prefix + "/x").c_str(), &dir);
    // Stays in force until the function returns, so it covers each attempt in the loop.
    ScopedCreatedOwner owner(failure == 0 ? OwnerForFolder(folder) : CreatedOwner::Keep);
    for (int n = 1; failure == 0 && n < 100; ++n) {
      const std::string name = (n == 1 ? base : base + QStringLiteral(" %1").arg(n)).toStdString();
      failure = MakeDirAt(dir.fd(), name.c_str());
      // A taken name is no failure yet: clearing the code lets the loop go on to the next number.
      if (failure == EEXIST) {
        failure = 0;
        continue;
      }
      if (failure != 0) break;
      GiveToInvokingUserAt(dir.fd(), name.c_str());
      auto node = std::make_unique<Node>();
      node->path = prefix + "/" + name;
      node->label = QString::fromStdString(name);
      node->parent = p;
      node->fetched = true;  // new and empty
      node->made = true;
      // The new folder is appended rather than sorted in, so the rows of its siblings do not
      // change.
      node->row = static_cast<int>(p->children.size());
      Node* raw = node.get();
      beginInsertRows(parent, raw->row, raw->row);
      p->children.push_back(std::move(node));
      endInsertRows();
      return createIndex(raw->row, 0, raw);
    }
    if (failure == 0) failure = EEXIST;
  }
  if (error) *error = failure;
  return {};
}

// The view opens an editor only on editable items, so folders that were there before the dialog
// cannot be renamed.
Qt::ItemFlags ShellFolderModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractItemModel::flags(index);
  if (const Node* n = NodeOf(index); n && n->made) f |= Qt::ItemIsEditable;
  return f;
}

// Returns true for an unchanged name without touching the disk, so leaving the editor as it opened
// is no error.
bool ShellFolderModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  Node* n = NodeOf(index);
  if (role != Qt::EditRole || !n || !n->made || !n->parent) return false;
  const QString name = value.toString().trimmed();
  if (name == n->label) return true;
  const std::string newName = name.toStdString();
  const std::string oldName = n->label.toStdString();
  // The limit of 255 counts UTF-8 bytes, not characters: 128 letters of two bytes each make 256
  // and are refused.
  int failure = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
                        name.contains(QLatin1Char('/')) || newName.size() > 255
                    ? EINVAL
                    : 0;
  if (failure == 0) {
    DirHandle dir;
    failure = OpenFolderOfPath(n->path.c_str(), &dir);
    // Never over a folder or file of that name.
    if (failure == 0 && ::renameat2(dir.fd(), oldName.c_str(), dir.fd(), newName.c_str(), RENAME_NOREPLACE) != 0)
      failure = errno;
  }
  if (failure != 0) {
    // The dialog receives this through a queued connection, so its message box opens after this
    // call has returned to the view.
    emit renameRefused(name);
    return false;
  }
  const std::string prefix = n->parent->path == "/" ? std::string() : n->parent->path;
  // Path and label must both be new before dataChanged is sent, because the dialog's handler reads
  // the path back at once. The row stays where it is; the list is not sorted again.
  n->path = prefix + "/" + newName;
  n->label = name;
  emit dataChanged(index, index);
  return true;
}

void ShellFolderDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  const QString space = index.data(ShellFolderModel::kSpaceRole).toString();
  if (space.isEmpty()) return;
  painter->save();
  painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                              : QPalette::Text));
  const int nameStart = option.rect.left() + 3;
  const QFontMetrics metrics(option.font);
  // The space texts line up at a fixed offset from the name's start, unless a longer name pushes
  // its own text further right with a gap of 8 pixels. Only roots have such a text, and they share
  // one indentation.
  const int x = std::max(nameStart + kSpaceOffset,
                         nameStart + metrics.horizontalAdvance(index.data().toString()) + 8);
  // The width is held at zero or more where the text would start beyond the right edge of the
  // item.
  painter->drawText(QRect(x, option.rect.top(), std::max(0, option.rect.right() - x), option.rect.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, space);
  painter->restore();
}

// The dialog sizes the column to its contents, and the base hint knows only the name. Without the
// added width the space text could be cut off.
QSize ShellFolderDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  const QString space = index.data(ShellFolderModel::kSpaceRole).toString();
  if (!space.isEmpty()) size.setWidth(std::max(size.width(), kSpaceOffset + QFontMetrics(option.font).horizontalAdvance(space) + 12));
  return size;
}

}  // namespace UiDialogs
