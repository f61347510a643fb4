#pragma once
// The browser's BMP strips, drawn by selvo-skingen into a language folder of Resource/.

#include <QString>

// Frames per strip, in the order the browser's views index them.
inline constexpr int kBrowserCheckFrames = 4;  // none, unchecked, partly, checked
inline constexpr int kBrowserTypeIcons = 7;    // all, graphics, audio, document, video, e-mail, other
inline constexpr int kBrowserTimeIcons = 3;    // root, year or month, other

// CheckState.bmp, icon_type(_32).bmp and icon_time(_32).bmp; false (and a line on stderr)
// when a file cannot be written.
bool WriteBrowserStrips(const QString& languageDir);
