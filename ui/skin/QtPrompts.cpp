/*
 * Puts the program's prompts on Qt: message box, wait tip, popup menu and file dialogs. The menu
 * and the file dialogs block in exec until the user is done and return a plain value, where 0 from
 * the menu and an empty string from a file dialog mean that nothing was chosen. SaveFile and
 * OpenFile share RunFileDialog, which tells them apart only by accept mode and file mode.
 */
#include "ui/skin/QtPrompts.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

#include "platform/InvokingUser.h"
#include "platform/MountInfo.h"
#include "platform/UserDirs.h"

#include "ui/skin/FreezeTipDlg.h"
#include "ui/skin/ResourceManager.h"
#include "ui/skin/QorMessageBox.h"

namespace UiCtrl {

int QtPrompts::MessageBox(QWidget* owner, const std::string& text, const char* caption,
                          int style, const char* okText) {
  return ShowMessageBox(owner, text, caption, style, okText);
}

int QtPrompts::WaitTip(QWidget* owner, const WaitTipRequest& request) {
  FreezeTipDlg tip(owner);
  tip.formatNumber = request.formatNumber;
  tip.formatKey = request.formatKey;
  tip.text = request.text;
  tip.watchedFlag = request.watchedFlag;
  return tip.exec();
}

namespace {

// Calls itself for each submenu, so menus can nest. An entry with a submenu is only a way in: its
// id and check mark are not used, while the disabled flag and the icon apply to both kinds.
void FillMenu(QMenu& menu, const std::vector<MenuEntry>& entries) {
  menu.setStyleSheet(QStringLiteral("QMenu { background: white; }"));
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

int QtPrompts::PopupMenu(QWidget* owner, const std::vector<MenuEntry>& entries, int x, int y) {
  QMenu menu(owner);
  FillMenu(menu, entries);
  QAction* chosen = menu.exec(QPoint(x, y));
  // A dismissed menu gives no action and so 0; an entry whose id is 0 would look the same to the
  // caller.
  return chosen ? chosen->data().toInt() : 0;
}

namespace {

// The side bar: the user's home, their own folders that exist, and the mounted file systems a
// file could be kept on.
QList<QUrl> SidebarPlaces(const std::string& home) {
  QList<QUrl> urls;
  auto add = [&urls](const std::string& path) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    // A folder that is missing or already listed is dropped, so a mount that is also a user folder
    // shows once.
    if (!urls.contains(url) && QFileInfo(QString::fromStdString(path)).isDir()) urls.push_back(url);
  };
  add(home);
  std::string text;
  if (ReadUserDirsFile(home, text))
    for (const auto& [name, path] : ParseUserDirs(text, home))
      if (path != home) add(path);
  // rfind with position 0 can match only at the start, so /media/usb passes and /srv/media/usb
  // does not.
  for (const MountInfoEntry& m : ReadMountInfo())
    if (!m.ReadOnly && (m.MountPoint.rfind("/media/", 0) == 0 || m.MountPoint.rfind("/mnt/", 0) == 0 ||
                        m.MountPoint.rfind("/run/media/", 0) == 0))
      add(m.MountPoint);
  return urls;
}

std::string RunFileDialog(QWidget* owner, const FileDialogRequest& request, bool save) {
  const std::string home = ReadInvokingUser().home;
  QFileDialog dialog(owner);
  // The side bar places set below apply to Qt's own dialog, not to the platform's.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // AnyFile accepts a name that does not exist yet, which saving needs.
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

std::string QtPrompts::SaveFile(QWidget* owner, const FileDialogRequest& request) {
  return RunFileDialog(owner, request, true);
}

std::string QtPrompts::OpenFile(QWidget* owner, const FileDialogRequest& request) {
  return RunFileDialog(owner, request, false);
}

}  // namespace UiCtrl
