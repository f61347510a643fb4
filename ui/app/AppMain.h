#pragma once
// Selvo's start-up and main window, run by main once QApplication exists.

namespace UiApp {

// The whole run: skin, start-up steps, the main window. Returns main's exit status.
int RunApplication();

}  // namespace UiApp
