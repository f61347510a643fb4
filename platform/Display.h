#pragma once
// Whether a window can open at all: Selvo is a desktop program, and root started from a shell
// with no desktop (ssh, a console, CI) has no display to show it on.

// The exit status of a program that could not open a window: no display was set, or the display
// refused it. The launcher ends with it too, so that the command that started Selvo fails.
inline constexpr int kNoDisplayExitStatus = 69;

// The message when no display is set at all (the launcher's built-in English text).
inline constexpr const char kNoDisplayText[] =
    "Selvo cannot show its window: no display is set (DISPLAY and WAYLAND_DISPLAY are empty). "
    "Start it from a terminal of your desktop session, or with no desktop under a virtual "
    "display: xvfb-run -a selvo (from a checkout: xvfb-run -a tools/run).";

// DISPLAY or WAYLAND_DISPLAY is set (not empty).
bool DisplayNamed(const char* x11Display, const char* waylandDisplay);
bool DisplayNamed();

// A Qt program started with this environment has somewhere to draw: a display is named, or
// QT_QPA_PLATFORM names a platform that needs none (offscreen, minimal, vnc, linuxfb, ...).
// Null arguments are unset variables.
bool WindowsCanOpen(const char* x11Display, const char* waylandDisplay, const char* qpaPlatform);
bool WindowsCanOpen();
