#pragma once
// The out-of-memory notice of the crash road: a plain warning box on the GUI thread.

namespace UiApp {

// Installs the notice; call once QApplication exists.
void InstallOutOfMemoryBox();
// Shows text in a warning box on the GUI thread and returns when it is closed. From another
// thread the box is queued to the GUI thread and waited for at most waitSeconds.
void ShowOutOfMemoryBox(const char* text, int waitSeconds = 60);

}  // namespace UiApp
