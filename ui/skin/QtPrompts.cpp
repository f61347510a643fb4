#include "ui/skin/QtPrompts.h"

#include "ui/skin/FreezeTipDlg.h"
#include "ui/skin/QorMessageBox.h"

namespace UiCtrl {

int QtPrompts::MessageBox(QWidget* owner, const std::string& text, const char* caption,
                          int style) {
  return ShowMessageBox(owner, text, caption, style);
}

int QtPrompts::WaitTip(QWidget* owner, const WaitTipRequest& request) {
  FreezeTipDlg tip(owner);
  tip.formatNumber = request.formatNumber;
  tip.formatKey = request.formatKey;
  tip.text = request.text;
  tip.watchedFlag = request.watchedFlag;
  return tip.exec();
}

}  // namespace UiCtrl
