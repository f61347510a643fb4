#include "ui/skin/QtPrompts.h"

#include <QAction>
#include <QMenu>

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
  return chosen ? chosen->data().toInt() : 0;
}

}  // namespace UiCtrl
