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

}  // namespace UiCtrl
