#pragma once
// Starting the real programs from a test: the test's environment with the display chosen by the
// test, the output into files, and a bounded wait for the end.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// This process's environment without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, then
// DISPLAY=display when display is not empty.
std::vector<std::string> EnvironmentForDisplay(const std::string& display);

// Starts args[0] (a path) with args and env, standard input from /dev/null, standard output into
// out (truncated) and standard error appended to err. The pid, or -1 when it did not start.
pid_t SpawnWithOutput(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& out, const std::string& err);

// Waits at most limit for pid to end and reaps it; killed and reaped after the limit. Its wait
// status, with ended telling whether it ended by itself.
int WaitForEnd(pid_t pid, std::chrono::seconds limit, bool& ended);

}  // namespace testsupport
