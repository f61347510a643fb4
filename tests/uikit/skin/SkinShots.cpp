// Writes pictures of the shipped skin's dialogs for a person to look at (a tool, not a test):
//
//   selvo-skin-shots [FOLDER]
//
// FOLDER defaults to the build's artifacts/shots/; `ninja skin-shots` builds and runs it. It runs
// from the program folder, where the shipped skin data lies, on the offscreen platform unless
// QT_QPA_PLATFORM names another. Exits 1 when a picture cannot be written.

#include <QApplication>
#include <QDir>
#include <QFont>

#include <atomic>
#include <cstdio>

#include "tests/ui/support/MouseSend.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/FreezeTipDlg.h"
#include "uikit/skin/HomeBaseDialog.h"
#include "uikit/skin/QorMessageBox.h"
#include "uikit/skin/ResourceManager.h"

using namespace UiCtrl;

namespace {

class ShotDialog : public HomeBaseDialog {
 public:
  ShotDialog() : HomeBaseDialog(kMainTemplate, nullptr) {}
  int DrawBackground(QPainter& p) override { return FillDialogFooter(p); }
};

bool SaveShot(QWidget& w, const QString& folder, const char* name) {
  const QString path = folder + name;
  const QImage picture = w.grab().toImage();
  if (!picture.save(path, "PNG")) {
    std::fprintf(stderr, "selvo-skin-shots: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s %dx%d\n", qPrintable(path), picture.width(), picture.height());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 10));
  QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(SELVO_SHOTS_DIR);
  if (!folder.endsWith('/')) folder += '/';
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "selvo-skin-shots: cannot make %s\n", qPrintable(folder));
    return 1;
  }

  StartSkin();
  CUIResourceManager::Instance()->SetLanguageFile(0, "English.dat");
  bool ok = true;
  {
    // The main dialog with the pointer over its minimise button.
    ShotDialog dlg;
    dlg.setClientSize(1000, 700);
    dlg.show();
    if (auto* minimize = dlg.captionItem(kCmdMinimize)) {
      const WinRect r = minimize->GetRect();
      testsupport::MoveTo(&dlg, QPoint((r.l + r.r) / 2, 17));
    }
    ok = SaveShot(dlg, folder, "skinned-dialog.png") && ok;
  }
  {
    QorMessageBox box(nullptr);
    box.SetMessage("The scan has not finished.\nDo you want to stop it now?", nullptr, kMbYesNo);
    box.show();
    ok = SaveShot(box, folder, "message-box.png") && ok;
  }
  {
    std::atomic<int> flag{1};
    FreezeTipDlg tip(nullptr);
    tip.formatNumber = 3;
    tip.formatKey = "Wait4Stoped";
    tip.watchedFlag = &flag;
    tip.show();
    tip.timer().stop();
    ok = SaveShot(tip, folder, "wait-tip.png") && ok;
  }
  CUIResourceManager::Instance()->Shutdown();
  ShutdownSkin();
  return ok ? 0 : 1;
}
