/*
 * Runs a program as a child process: EnvironmentForDisplay prepares its variables, SpawnWithOutput
 * starts it, and WaitForEnd must then be called with the pid so that no zombie is left.
 */
#include "tests/support/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/Wait.h"

extern char** environ;

namespace testsupport {

std::vector<std::string> EnvironmentForDisplay(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Each name is matched with its "=" at position 0, so longer names that merely begin alike are
    // kept.
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

pid_t SpawnWithOutput(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      const std::string& out, const std::string& err) {
  // posix_spawn wants writable char pointers; these copies own the characters and must not change
  // once the pointers are taken.
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  // argv[0] is used as a path, with no PATH search.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitForEnd(pid_t pid, std::chrono::seconds limit, bool& ended) {
  int status = -1;
  ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends and also collects the status.
    waitpid(pid, &status, 0);
  }
  return status;
}

}  // namespace testsupport
