#pragma once
// The steps of Selvo's start-up that come before the main window.

#include <cstdint>
#include <string>

class QWidget;

namespace UiApp {

class SingleInstance;

// Before QApplication: as root the X11 platform (root cannot reach the user's Wayland socket)
// unless one is chosen, no session bus, and a private runtime folder when XDG_RUNTIME_DIR is
// unset.
void PrepareDisplayEnvironment();
// Turns Qt's fatal "no platform plugin" start into exit 1 with the fix on stderr, instead of an
// abort that the crash filter would report.
void InstallStartupMessageHandler();

// False (after telling the user) when Resource.xml is missing or its root is not "Resource".
bool CheckLayoutFile();
// Resolves the language, stores it back into Config.dat and makes its file the text source.
// Returns the language index.
int ApplyStartupLanguage();

// 1 when this process may go on. For a second instance: shows "AlreadyRun", asks the first to
// come to the front, returns 0.
int TakeSingleInstance(SingleInstance& instance);

// "<path> <version> build on <date> <time>" in the own log.
void WriteVersionLine();

// Runs the update check when due (the time is stored first); 0 when not due, else the
// dialog's result. The dialog is run by the callback.
int CheckUpdateWeekly(int (*runAutomaticCheck)());

}  // namespace UiApp
