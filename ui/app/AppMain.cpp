#include "ui/app/AppMain.h"

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "filesel/views/BrowserBitmaps.h"
#include "filesel/views/Containers.h"
#include "filesel/views/FileTypeInfo.h"
#include "platform/DeviceMonitor.h"
#include "platform/Diagnostics.h"
#include "platform/Language.h"
#include "platform/OwnLog.h"
#include "platform/UserOpener.h"
#include <QApplication>

#include "ui/app/DeviceWatch.h"
#include "ui/app/OutOfMemoryBox.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "ui/dialogs/CheckUpdate.h"
#include "ui/dialogs/DialogPrompts.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/Startup.h"
#include "uikit/skin/ResourceManager.h"

namespace UiApp {

namespace {

int RunAutomaticUpdateCheck() {
  UiDialogs::CheckUpdate check(nullptr);
  check.SetAutomatic(true);
  return check.exec();
}

// A second start asked for the running window: back from the task bar, in front, and flashed.
void BringToFront(QWidget& window) {
  const bool wasMinimized = window.isMinimized();
  window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.show();
  window.raise();
  window.activateWindow();
  QApplication::alert(&window);
  WriteLog("single instance: raised the main window (minimized %d, now %d) and alerted\r\n",
           wasMinimized ? 1 : 0, window.isMinimized() ? 1 : 0);
}

int RunStartedApplication() {
  InstallOutOfMemoryBox();
  if (!CheckLayoutFile()) return 0;
  const int language = ApplyStartupLanguage();
  SingleInstance instance;
  if (!TakeSingleInstance(instance)) return 0;
  SelectDefaultFontFace(language);
  GetEnumCollectPartition();
  WriteStartupDiagnostics();
  WriteVersionLine();
  CheckUpdateWeekly(&RunAutomaticUpdateCheck);

  WizardPages pages;
  CQorUIDlg window(pages);
  QObject::connect(&instance, &SingleInstance::raiseRequested, &window,
                   [&window] { BringToFront(window); });
  BlockDeviceMonitor devices;
  devices.Start();
  DeviceWatch watch(devices, window);
  return window.exec();
}

}  // namespace

int RunApplication() {
  // The program's boxes and the recovery's dialogs (destination, progress, summary, save and load).
  static UiDialogs::DialogPrompts prompts;
  UiCtrl::SetPrompts(&prompts);
  UiCtrl::StartSkin();
  // Help, news and links open in the desktop user's own browser, not as root.
  UserOpener opener;
  SetOpener(&opener);
  // The browser: its windows made on the GUI thread, type names and icons from Qt; the scan
  // driver's waits on the GUI thread keep serving events.
  FileSelCtrl::CFileSelIconManager::Instance().SetTypeInfo(&FileSelCtrl::QtFileTypeInfo());
  FileSelCtrl::InstallBrowserWindows();
  FileSelCtrl::InstallThumbnailDecoder();
  RecoveryGraph* graph = GetRecoveryGraph();
  graph->SetWaiter(&UiCtrl::GetGuiScanWaiter());
  const int result = RunStartedApplication();
  // The scan page released the browser when the window closed (Tip2Quit); whatever is left
  // goes now, while Qt still runs, and the process-wide driver and enumerator end with nothing
  // pointing into Qt.
  FileSelCtrl::CFileSelCtrl::ReleaseInstance();
  graph->SetResultTree(nullptr);
  graph->SetProgressSink(nullptr);
  graph->SetWaiter(nullptr);
  FileSelCtrl::CFileSelCtrl::Configure({});
  // No thumbnail worker may still decode once Qt is gone.
  FileSelCtrl::ShutdownThumbnails(FileSelCtrl::CFileVirtualNodeManager::Instance());
  FileSelCtrl::ShutdownBrowserPictures();
  SetOpener(nullptr);
  // Every window is gone by now; the skin's fonts and pictures must not outlive QApplication.
  UiCtrl::ShutdownSkin();
  UiCtrl::SetPrompts(nullptr);
  return result;
}

}  // namespace UiApp
