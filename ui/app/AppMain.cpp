#include "ui/app/AppMain.h"

#include "engine/EnumCollectPartition.h"
#include "platform/Diagnostics.h"
#include "platform/Language.h"
#include "ui/app/OutOfMemoryBox.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/Startup.h"
#include "ui/skin/ResourceManager.h"

namespace UiApp {

namespace {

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
  CheckUpdateWeekly(nullptr);
  return 0;
}

}  // namespace

int RunApplication() {
  UiCtrl::StartSkin();
  const int result = RunStartedApplication();
  // Every window is gone by now; the skin's fonts and pictures must not outlive QApplication.
  UiCtrl::ShutdownSkin();
  return result;
}

}  // namespace UiApp
