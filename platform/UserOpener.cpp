#include "platform/UserOpener.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Log.h"

namespace {

void PassOn(std::vector<std::string>& env, const char* name) {
  if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
}

// How long Run waits for the command's answer, and how often it looks.
constexpr int kOpenerPollMs = 10;
// The middle child's exit status when the command ended with a failure.
constexpr int kCommandFailed = 2;

// Writes the failing errno to the status pipe and ends the child; async-signal-safe.
[[noreturn]] void FailChild(int statusFd) {
  const int error = errno;
  (void)!::write(statusFd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

void ExecAsUserInChild(int statusFd, bool switchUser, const std::vector<gid_t>& groups, uid_t uid, gid_t gid,
                       const std::string& home, char* const argv[], char* const envp[]) {
  if (switchUser) {
    if (::setgroups(groups.size(), groups.data()) != 0) FailChild(statusFd);
    if (::setgid(gid) != 0) FailChild(statusFd);
    if (::setuid(uid) != 0) FailChild(statusFd);
    // Root must be gone for good.
    if (::setuid(0) == 0) {
      errno = EPERM;
      FailChild(statusFd);
    }
  }
  if (::chdir(home.c_str()) != 0) (void)!::chdir("/");
  ::execve(argv[0], argv, envp);
  FailChild(statusFd);
}

UserOpener::UserOpener(std::string command)
    : UserOpener(std::move(command), ReadInvokingUser()) {}

UserOpener::UserOpener(std::string command, InvokingUser user)
    : command_(std::move(command)), user_(std::move(user)) {}

int UserOpener::OpenAddress(const std::string& address) {
  if (!IsWebAddress(address)) {
    LogError("%s: not a web address, not opened: %s", __func__, address.c_str());
    return -1;
  }
  return Run(address);
}

namespace {
bool IsExistingFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

int UserOpener::OpenFolder(const std::string& path) {
  if (!IsExistingFolder(path)) {
    LogError("%s: not an existing folder, not opened: %s", __func__, path.c_str());
    return -1;
  }
  return Run(path);
}

int UserOpener::OpenFolderPatiently(const std::string& path) {
  if (!IsExistingFolder(path)) {
    LogError("%s: not an existing folder, not opened: %s", __func__, path.c_str());
    return -1;
  }
  return Run(path, kPatientWaitMs);
}

std::vector<std::string> UserOpener::ChildEnvironment() const {
  std::vector<std::string> env;
  env.push_back("HOME=" + user_.home);
  if (!user_.name.empty()) {
    env.push_back("USER=" + user_.name);
    env.push_back("LOGNAME=" + user_.name);
  }
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  for (const char* name : {"LANG", "LC_ALL", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
    PassOn(env, name);
  if (user_.uid == ::geteuid()) {
    PassOn(env, "XDG_RUNTIME_DIR");
  } else {
    // The user's session, not root's: the browser finds its running instance there.
    env.push_back("XDG_RUNTIME_DIR=/run/user/" + std::to_string(user_.uid));
  }
  // The bus of the user's session when there is one (root's own address is "disabled:").
  const std::string bus = "/run/user/" + std::to_string(user_.uid) + "/bus";
  struct stat st {};
  if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
  return env;
}

int UserOpener::Run(const std::string& target, int waitMs) {
  // Root's file manager or browser on the user's screen would act with root's rights there. With
  // nobody else named to run it as (root on its own, no sudo, pkexec or login user), nothing opens:
  // the caller says where the folder is instead.
  if (::geteuid() == 0 && user_.uid == 0) {
    LogError("%s: no desktop user to run %s as, and not as root: %s not opened", __func__, command_.c_str(),
             target.c_str());
    return -1;
  }
  // Everything the child needs is made here: between fork and exec only async-signal-safe calls.
  std::vector<std::string> env = ChildEnvironment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string command = command_;
  std::string argument = target;
  char* argv[] = {command.data(), argument.data(), nullptr};
  const std::string home = user_.home;
  const bool switchUser = ::geteuid() == 0 && user_.uid != 0;
  const std::vector<gid_t> groups = user_.groups;

  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return -1;
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return -1;
  }
  if (middle == 0) {
    ::close(status[0]);
    const pid_t command = ::fork();
    if (command < 0) ::_exit(1);
    if (command == 0) ExecAsUserInChild(status[1], switchUser, groups, user_.uid, user_.gid, home, argv, envp.data());
    // An opener that finds no way to open ("xdg-open: no method available") ends at once with a
    // failure: the middle child waits a little for that answer. One still running by then has
    // opened something (a file manager that stays): the middle child ends, the command is
    // adopted by init and nobody waits for it.
    const timespec step{0, kOpenerPollMs * 1000000L};
    for (int waited = 0; waited < waitMs; waited += kOpenerPollMs) {
      int commandStatus = 0;
      const pid_t done = ::waitpid(command, &commandStatus, WNOHANG);
      if (done == command)
        ::_exit(WIFEXITED(commandStatus) && WEXITSTATUS(commandStatus) == 0 ? 0 : kCommandFailed);
      if (done < 0 && errno != EINTR) ::_exit(0);
      ::nanosleep(&step, nullptr);
    }
    ::_exit(0);
  }
  ::close(status[1]);
  int middleStatus = 0;
  while (::waitpid(middle, &middleStatus, 0) < 0 && errno == EINTR) {
  }
  // End of file without a word: the command runs (exec closed the pipe).
  int error = 0;
  ssize_t got;
  while ((got = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (got == 0 && WIFEXITED(middleStatus) && WEXITSTATUS(middleStatus) == kCommandFailed) {
    LogError("%s: %s %s ended with a failure", __func__, command_.c_str(), target.c_str());
    return -1;
  }
  if (!WIFEXITED(middleStatus) || WEXITSTATUS(middleStatus) != 0 || got != 0) {
    LogError("%s: %s could not be started as uid %u (errno %d)", __func__, command_.c_str(),
             static_cast<unsigned>(user_.uid), got > 0 ? error : 0);
    return -1;
  }
  return 0;
}
