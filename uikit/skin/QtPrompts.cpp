#include "uikit/skin/QtPrompts.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTreeView>
#include <QUrl>

#include <algorithm>

#include "platform/InvokingUser.h"
#include "platform/Language.h"
#include "platform/Log.h"
#include "platform/MountInfo.h"
#include "platform/UserDirs.h"

#include "uikit/skin/FreezeTipDlg.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/QorMessageBox.h"
#include "uikit/skin/UiLocale.h"

namespace UiCtrl {

int QtPrompts::MessageBox(QWidget* owner, const std::string& text, const char* caption,
                          int style, const char* okText) {
  return ShowMessageBox(owner, text, caption, style, okText);
}

namespace {

// While a tip that holds no window runs: input for any other window is dropped unless the
// request lets it through.
class InputHold : public QObject {
 public:
  InputHold(QWidget* tip, std::function<bool(QObject*, QEvent*)> letThrough)
      : tip_(tip), letThrough_(std::move(letThrough)) {
    qApp->installEventFilter(this);
  }
  ~InputHold() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* receiver, QEvent* e) override {
    // No window holds the tip above it: a click on another window lets the window manager raise
    // that one, so the tip is raised again (a dialog opened meanwhile stays on top).
    if (e->type() == QEvent::WindowActivate) {
      auto* activated = qobject_cast<QWidget*>(receiver);
      if (activated && activated->isWindow() && activated != tip_ &&
          activated != QApplication::activeModalWidget())
        QMetaObject::invokeMethod(tip_, &QWidget::raise, Qt::QueuedConnection);
      return false;
    }
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::Shortcut:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || widget->window() == tip_) return false;
    // A dialog opened meanwhile (the exit question) is served as usual.
    if (QApplication::activeModalWidget() && widget->window() == QApplication::activeModalWidget()) return false;
    return !letThrough_(receiver, e);
  }

 private:
  QWidget* tip_;
  std::function<bool(QObject*, QEvent*)> letThrough_;
};

}  // namespace

int QtPrompts::WaitTip(QWidget* owner, const WaitTipRequest& request) {
  FreezeTipDlg tip(owner);
  tip.formatNumber = request.formatNumber;
  tip.formatKey = request.formatKey;
  tip.text = request.text;
  tip.watchedFlag = request.watchedFlag;
  if (!request.letThrough) return tip.exec();
  // Window-modal with no window above it: it holds none, so a window's close reaches it.
  tip.setWindowModality(Qt::WindowModal);
  InputHold hold(&tip, request.letThrough);
  return tip.exec();
}

namespace {

void FillMenu(QMenu& menu, const std::vector<MenuEntry>& entries) {
  // White, framed, and the item under the mouse in a light blue that keeps its text readable.
  menu.setStyleSheet(QStringLiteral(
      "QMenu { background: white; border: 1px solid #b4b4b4; padding: 2px 0px; }"
      "QMenu::item { color: black; padding: 4px 24px 4px 28px; }"
      "QMenu::item:selected { background: #d6e8f8; }"
      "QMenu::item:disabled { color: #a0a0a0; }"
      "QMenu::icon { padding-left: 6px; }"));
  for (const MenuEntry& entry : entries) {
    QAction* action = nullptr;
    if (!entry.submenu.empty()) {
      QMenu* sub = menu.addMenu(QString::fromStdString(entry.text));
      FillMenu(*sub, entry.submenu);
      action = sub->menuAction();
    } else {
      action = menu.addAction(QString::fromStdString(entry.text));
      action->setData(entry.id);
      action->setCheckable(entry.checked);
      action->setChecked(entry.checked);
    }
    action->setEnabled(!entry.disabled);
    if (entry.iconId) {
      const QImage picture = CUIResourceManager::Instance()->LoadPicture(entry.iconId);
      if (!picture.isNull()) action->setIcon(QIcon(QPixmap::fromImage(picture.scaled(13, 13))));
    }
  }
}

}  // namespace

QPoint PlaceMenu(QPoint at, QSize menu, int submenuWidth, const QRect& screen) {
  // Room on the right for the widest submenu, so that it opens beside its item and never over
  // the menu; then the whole menu on the screen.
  int x = at.x();
  if (x + menu.width() + submenuWidth > screen.right() + 1) x = screen.right() + 1 - menu.width() - submenuWidth;
  x = std::max(x, screen.left());
  int y = at.y();
  if (y + menu.height() > screen.bottom() + 1) y = std::max(screen.top(), screen.bottom() + 1 - menu.height());
  return QPoint(x, y);
}

int QtPrompts::PopupMenu(QWidget* owner, const std::vector<MenuEntry>& entries, int x, int y) {
  QMenu menu(owner);
  FillMenu(menu, entries);
  int submenuWidth = 0;
  for (QAction* action : menu.actions())
    if (QMenu* sub = action->menu()) submenuWidth = std::max(submenuWidth, sub->sizeHint().width());
  const QScreen* screen = QGuiApplication::screenAt(QPoint(x, y));
  if (!screen) screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  const QPoint at = screen ? PlaceMenu(QPoint(x, y), menu.sizeHint(), submenuWidth, screen->availableGeometry())
                           : QPoint(x, y);
  QAction* chosen = menu.exec(at);
  return chosen ? chosen->data().toInt() : 0;
}

namespace {

// The side bar: the user's home, their own folders that exist, and the mounted file systems a
// file could be kept on.
QList<QUrl> SidebarPlaces(const std::string& home) {
  QList<QUrl> urls;
  auto add = [&urls](const std::string& path) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    if (!urls.contains(url) && QFileInfo(QString::fromStdString(path)).isDir()) urls.push_back(url);
  };
  add(home);
  std::string text;
  if (ReadUserDirsFile(home, text))
    for (const auto& [name, path] : ParseUserDirs(text, home))
      if (path != home) add(path);
  for (const MountInfoEntry& m : ReadMountInfo())
    if (!m.ReadOnly && (m.MountPoint.rfind("/media/", 0) == 0 || m.MountPoint.rfind("/mnt/", 0) == 0 ||
                        m.MountPoint.rfind("/run/media/", 0) == 0))
      add(m.MountPoint);
  return urls;
}

QString LangOr(const char* key, const char* english) {
  const std::string text = GetLangString(key);
  return QString::fromStdString(text.empty() ? english : text);
}

// The description of the saved results' filter ("Scan results|*.rsf||"): their type's name.
QString ScanResultTypeName() {
  const QString filter = LangOr("rsfDesc", "Scan results|*.rsf||");
  return filter.section(QLatin1Char('|'), 0, 0).trimmed();
}

// The file list's sizes and dates in the chosen language's format. Qt's file model writes them
// in the process's own locale, which is C when pkexec started the program.
class LocalFileColumns : public QIdentityProxyModel {
 public:
  LocalFileColumns(const QLocale& locale, QObject* parent) : QIdentityProxyModel(parent), locale_(locale) {}

  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || (index.column() != kSize && index.column() != kType && index.column() != kDate))
      return QIdentityProxyModel::data(index, role);
    const QFileInfo info = files->fileInfo(mapToSource(index));
    if (index.column() == kDate) return DateTimeText(info.lastModified(), locale_);
    if (index.column() == kType) {
      // Qt's translations lack its word for a folder in some languages, and the MIME database
      // takes a saved result for plain text: both are said in the program's own words.
      if (info.isDir()) return LangOr("FolderType", "Folder");
      if (info.suffix().compare(QLatin1String("rsf"), Qt::CaseInsensitive) == 0) return ScanResultTypeName();
      return QIdentityProxyModel::data(index, role);
    }
    return info.isDir() ? QString() : locale_.formattedDataSize(info.size());
  }

  static constexpr int kSize = 1, kType = 2, kDate = 3;

 private:
  QLocale locale_;
};

// QLocale's default, which names a file's type in the MIME database's language, for a while.
class DefaultLocaleScope {
 public:
  explicit DefaultLocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
  ~DefaultLocaleScope() { QLocale::setDefault(before_); }
  DefaultLocaleScope(const DefaultLocaleScope&) = delete;
  DefaultLocaleScope& operator=(const DefaultLocaleScope&) = delete;

 private:
  QLocale before_;
};

constexpr int kDialogWidth = 860, kDialogHeight = 500, kNameColumnMost = 280;

std::string RunFileDialog(QWidget* owner, const FileDialogRequest& request, bool save) {
  const std::string home = ReadInvokingUser().home;
  // In the chosen language throughout: Qt's own texts through its translations (installed with
  // the language), type names, sizes and dates, each column as wide as what it shows.
  const QLocale locale = CurrentUiLocale();
  const DefaultLocaleScope typeNames(locale);
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setLocale(locale);
  // Room for every column of the detail view: name, size, type and date side by side.
  dialog.resize(std::max(dialog.sizeHint().width(), kDialogWidth), std::max(dialog.sizeHint().height(), kDialogHeight));
  dialog.setProxyModel(new LocalFileColumns(locale, &dialog));
  if (auto* files = dialog.findChild<QFileSystemModel*>())
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView")))
      QObject::connect(files, &QFileSystemModel::directoryLoaded, view, [view, &dialog] {
        for (int column = 0; column < view->header()->count(); ++column) view->resizeColumnToContents(column);
        // A long name takes no more than its share: the other columns stay in sight.
        view->setColumnWidth(0, std::min(view->columnWidth(0), kNameColumnMost));
        DebugTrace("file dialog shows: %s\n", FileDialogTexts(dialog).join(QStringLiteral(" | ")).toUtf8().constData());
      });
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDirectory(QString::fromStdString(request.startDir.empty() ? home : request.startDir));
  QStringList filters;
  for (const std::string& f : request.filters) filters << QString::fromStdString(f);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!request.name.empty()) dialog.selectFile(QString::fromStdString(request.name));
  dialog.setSidebarUrls(SidebarPlaces(home));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace

QStringList FileDialogTexts(const QWidget& dialog) {
  QStringList texts;
  for (const QAbstractButton* b : dialog.findChildren<QAbstractButton*>())
    if (b->isVisible()) {
      if (!b->text().isEmpty()) texts << QString(b->text()).remove(QLatin1Char('&'));
      if (!b->toolTip().isEmpty()) texts << b->toolTip();
    }
  for (const QLabel* l : dialog.findChildren<QLabel*>())
    if (l->isVisible() && !l->text().isEmpty()) texts << QString(l->text()).remove(QLatin1Char('&'));
  if (const auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView")); view && view->model())
    for (int c = 0; c < view->model()->columnCount(view->rootIndex()); ++c)
      if (!view->isColumnHidden(c)) texts << view->model()->headerData(c, Qt::Horizontal).toString();
  return texts;
}

std::string QtPrompts::SaveFile(QWidget* owner, const FileDialogRequest& request) {
  return RunFileDialog(owner, request, true);
}

std::string QtPrompts::OpenFile(QWidget* owner, const FileDialogRequest& request) {
  return RunFileDialog(owner, request, false);
}

}  // namespace UiCtrl
