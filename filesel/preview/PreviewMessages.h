#pragma once
// Message numbers of the preview's windows; logs and tests use them.

namespace FileSelCtrl {

// The owner-painted tab control to its parent: the user selected another tab (wParam index).
inline constexpr unsigned WM_TABCTRL_SELCHANGED = 1034;
// The warning bar to the preview dialog: the user closed the bar.
inline constexpr unsigned WM_PREVIEW_WARNING_CLOSED = 2025;
// The preview dialog to its notify window: recover this file (lParam the found-file node).
inline constexpr unsigned WM_FILESEL_RECOVER_NODE = 2074;

}  // namespace FileSelCtrl
