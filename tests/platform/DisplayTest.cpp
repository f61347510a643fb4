// Whether a window can open: a named display, or a Qt platform that needs no display server.

#include <gtest/gtest.h>

#include "platform/Display.h"

namespace {

TEST(Display, WindowsCanOpen) {
  struct Row {
    const char* display;
    const char* wayland;
    const char* platform;  // QT_QPA_PLATFORM; nullptr: unset
    bool canOpen;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, false},
      {"", "", "", false},
      {nullptr, nullptr, "xcb", false},
      {nullptr, nullptr, "xcb:nomitshm", false},
      {nullptr, nullptr, "wayland", false},
      {nullptr, nullptr, "wayland-egl;xcb", false},
      {":0", nullptr, nullptr, true},
      {nullptr, "wayland-0", nullptr, true},
      {"", "wayland-0", "xcb", true},
      {":0", nullptr, "xcb", true},
      // Platforms that draw without a server: the tests' offscreen, Qt's own VNC server.
      {nullptr, nullptr, "offscreen", true},
      {nullptr, nullptr, "minimal", true},
      {nullptr, nullptr, "vnc:size=800x600", true},
      {nullptr, nullptr, "offscreen;xcb", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.display ? r.display : "(unset)") + " / " + (r.wayland ? r.wayland : "(unset)") +
                 " / " + (r.platform ? r.platform : "(unset)"));
    EXPECT_EQ(WindowsCanOpen(r.display, r.wayland, r.platform), r.canOpen);
  }
}

}  // namespace
