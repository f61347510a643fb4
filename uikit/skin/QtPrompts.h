#pragma once
// The prompts of the running program: the skinned message box and the wait tip.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include "uikit/core/IPrompts.h"

class QWidget;

namespace UiCtrl {

// Where a popup menu of that size opens for a click at "at": moved left where needed so that
// its widest submenu still opens on its right, inside the screen, and up where it would leave
// the screen's bottom.
QPoint PlaceMenu(QPoint at, QSize menu, int submenuWidth, const QRect& screen);

// What a file dialog shows as text: each visible button (its tip too), label and column
// heading, without the accelerator marks. Written to the debug trace when the dialog has read
// its folder (SELVO_DEBUG=1), so that a run can be checked for the language it speaks.
QStringList FileDialogTexts(const QWidget& dialog);

class QtPrompts : public IPrompts {
 public:
  int MessageBox(QWidget* owner, const std::string& text, const char* caption, int style,
                 const char* okText = nullptr) override;
  int WaitTip(QWidget* owner, const WaitTipRequest& request) override;
  int PopupMenu(QWidget* owner, const std::vector<MenuEntry>& entries, int x, int y) override;
  // Non-native file dialogs starting in the invoking user's home, with a side bar of the home,
  // the user's own folders and the mounted file systems.
  std::string SaveFile(QWidget* owner, const FileDialogRequest& request) override;
  std::string OpenFile(QWidget* owner, const FileDialogRequest& request) override;
};

}  // namespace UiCtrl
