/*
 * Decides from environment variables whether a window can open. The overloads without parameters
 * fetch the variables and pass them to those that decide.
 */
#include "platform/Display.h"

#include <cstdlib>
#include <string_view>

namespace {
bool Set(const char* value) { return value && *value; }
}  // namespace

bool DisplayNamed(const char* x11Display, const char* waylandDisplay) {
  return Set(x11Display) || Set(waylandDisplay);
}

bool DisplayNamed() { return DisplayNamed(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")); }

bool WindowsCanOpen(const char* x11Display, const char* waylandDisplay, const char* qpaPlatform) {
  if (DisplayNamed(x11Display, waylandDisplay)) return true;
  // Qt takes the first of a ';'-separated list, with options after ':'; unset means xcb here.
  std::string_view platform = qpaPlatform ? qpaPlatform : "";
  // "offscreen:x;xcb" is cut to "offscreen", which needs no server. Without a separator
  // find_first_of gives npos and the whole text stays.
  platform = platform.substr(0, platform.find_first_of(":;"));
  const bool needsServer = platform.empty() || platform == "xcb" || platform.rfind("wayland", 0) == 0;
  return !needsServer;
}

bool WindowsCanOpen() {
  return WindowsCanOpen(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("QT_QPA_PLATFORM"));
}
