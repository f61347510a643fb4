#pragma once
// Message numbers and command ids of the skinned windows. The numbers are the ones the logs and
// tests show, so they never change.

namespace UiCtrl {

inline constexpr unsigned kWmCommand = 0x0111;

// Caption buttons.
inline constexpr int kCmdMaximize = 133;
inline constexpr int kCmdRestore = 136;
inline constexpr int kCmdMinimize = 139;
inline constexpr int kCmdClose = 148;

// Message box buttons.
inline constexpr int kCmdMessageBoxCancel = 500;
inline constexpr int kCmdMessageBoxOk = 501;

// Modal results.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Message-box style bits that matter.
inline constexpr int kMbOk = 0x0;
inline constexpr int kMbOkCancel = 0x1;
inline constexpr int kMbYesNo = 0x4;
inline constexpr int kMbIconWarning = 0x30;
inline constexpr int kMbIconInformation = 0x40;

// Private messages between the wizard's pages, the progress strip and the scan page.
inline constexpr unsigned kWmUiCtrlTileNotify = 0x1411;
inline constexpr unsigned kWmUiCtrlScanFinished = 0x1430;
inline constexpr unsigned kWmUiCtrlDoSearch = 0x1431;      // payload: the search text (QString)
inline constexpr unsigned kWmUiCtrlSearchClosed = 0x1432;
inline constexpr unsigned kWmUiCtrlFreeze = 0x1433;        // wParam 1 + total, or 0 at the end
inline constexpr unsigned kWmUiCtrlClearSearchEdit = 0x1434;
inline constexpr unsigned kWmUiCtrlSearchEditChanged = 0x1435;
// The read back of what the scan could not read yet began or ended.
inline constexpr unsigned kWmUiCtrlReadBack = 0x1436;
inline constexpr unsigned kWmUiCtrlCheckState = 0x1C00;

// Wizard commands between the pages and the main window.
inline constexpr int kCmdNext = 200;
inline constexpr int kCmdBack = 201;
inline constexpr int kCmdScan = 202;
inline constexpr int kCmdHome = 203;
inline constexpr int kCmdDeepScan = 204;
inline constexpr int kCmdSaveResults = 206;
// The scan page gives the user back to the target page: the chosen target's disk did not open.
inline constexpr int kCmdBackToTargets = 207;

inline constexpr int kMbIconExclamation = 0x30;

}  // namespace UiCtrl
