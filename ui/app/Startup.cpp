/*
 * Holds the steps a program start goes through, from the environment and display errors to
 * language, single instance, version log and update check. PrepareDisplayEnvironment and
 * InstallStartupMessageHandler belong before the QApplication is made, since Qt picks its platform
 * plugin there. ApplyStartupLanguage belongs before TakeSingleInstance, whose message is a
 * language text.
 */
#include "ui/app/Startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Display.h"
#include "platform/IniFile.h"
#include "platform/Language.h"
#include "platform/OwnLog.h"
#include "platform/ResourceXml.h"
#include "ui/app/SingleInstance.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/UpdateSchedule.h"
#include "uikit/core/VersionInfo.h"
#include "uikit/core/IPrompts.h"
#include "uikit/skin/ResourceManager.h"

namespace UiApp {

namespace {

constexpr const char kRuntimeFolder[] = "/run/selvo";
constexpr const char kDisplayFix[] =
    "Selvo: cannot open the display. Run as the desktop user first: xhost +si:localuser:root\n";

QtMessageHandler g_previousHandler = nullptr;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context,
                           const QString& message) {
  if (type == QtFatalMsg && (message.contains(QStringLiteral("platform plugin")) ||
                             message.contains(QStringLiteral("could not connect to display")))) {
    if (DisplayNamed()) {
      // A display is set but refused root: the usual cause is the desktop's access control.
      std::fputs(message.toLocal8Bit().constData(), stderr);
      std::fputs("\n", stderr);
      std::fputs(kDisplayFix, stderr);
    } else {
      std::fprintf(stderr, "%s\n", kNoDisplayText);
    }
    std::fflush(stderr);
    // Ends the process before control returns to Qt, which would abort after a fatal message; exit
    // handlers and static destructors are skipped.
    _exit(kNoDisplayExitStatus);
  }
  if (g_previousHandler) g_previousHandler(type, context, message);
}

}  // namespace

void PrepareDisplayEnvironment() {
  if (geteuid() != 0) return;
  // A platform the user has already chosen is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  // No session bus for root: the user's bus refuses root anyway, and without an address the bus
  // library would autolaunch one through the X display.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    ::mkdir(kRuntimeFolder, 0700);
    const std::string runtime = std::string(kRuntimeFolder) + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    struct stat st {};
    // lstat does not follow links, so a symbolic link fails the directory test. If the folder is
    // not a directory owned by root, the variable stays unset.
    if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0) {
      ::chmod(runtime.c_str(), 0700);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
  }
}

void InstallStartupMessageHandler() { g_previousHandler = qInstallMessageHandler(StartupMessageHandler); }

bool CheckLayoutFile() {
  if (ResourceXmlAvailable()) return true;
  std::fputs("Bravik Runtime Error: Please Reinstall Bravik\n", stderr);
  QMessageBox::critical(nullptr, QStringLiteral("Bravik Runtime Error"),
                        QStringLiteral("Please Reinstall Bravik"));
  return false;
}

int ApplyStartupLanguage() {
  UiCtrl::CLanguageConfig& config = UiCtrl::CLanguageConfig::Instance();
  const std::string file = config.ResolveStartupLanguage();
  const int language = config.GetLanguage();
  // Both language holders get the same index and file, as in CQorUIDlg::ChooseLanguage.
  config.SetLanguage(language, file.c_str());
  UiCtrl::CUIResourceManager::Instance()->SetLanguageFile(language, file.c_str());
  return language;
}

int TakeSingleInstance(SingleInstance& instance) {
  // First and Unguarded both return 1: a start without a usable lock still goes on, and only a
  // lock held by another process stops it.
  if (instance.Take() != SingleInstance::Outcome::Second) return 1;
  UiCtrl::GetPrompts()->MessageBox(nullptr, GetLangString("AlreadyRun"), nullptr,
                                   UiCtrl::kMbIconInformation);
  if (!instance.SendRaise()) WriteLog("single instance: the running instance did not answer\r\n");
  return 0;
}

void WriteVersionLine() {
  const std::string path = UiCtrl::OwnProgramPath();
  std::string version, legal;
  UiCtrl::ReadVersionStrings(path.c_str(), version, legal);
  // The date and time are those at which this source file was compiled, so a build that does not
  // recompile it keeps the old stamp.
  WriteLog("%s %s build on %s %s\r\n", path.c_str(), version.c_str(), __DATE__, __TIME__);
}

int CheckUpdateWeekly(int (*runAutomaticCheck)()) {
  const int64_t now = UiCtrl::LocalTimeAsFileTime();
  const std::string config = UiCtrl::CLanguageConfig::ConfigPath();
  const int64_t last =
      ParseLeadingInt64(IniFile::ReadString(config, "register", "lastUpdateTs", ""));
  if (!UiCtrl::IsUpdateDue(now, last)) return 0;
  // Stored first: a failed or cancelled check still counts as done.
  IniFile::WriteString(config, "register", "lastUpdateTs", std::to_string(now));
  // Without a checker the result is 0, the same as when no check is due, though the time has
  // already been stored.
  return runAutomaticCheck ? runAutomaticCheck() : 0;
}

}  // namespace UiApp
