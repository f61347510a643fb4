/*
 * Starts child processes with posix_spawn and follows their end through a pidfd, which poll can
 * watch together with the event pipes. Start fills a ChildProcess, WaitEnd or Kill reaps it and
 * sets pid to -1, and Release closes the pidfd. Reaping and closing are separate steps, and
 * neither does the other's work.
 */
#include "launcher/LinuxProcess.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SpawnSignals.h"

extern char** environ;

namespace {

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The pointers lead into the strings themselves, so the vector passed in must stay alive and
// unchanged while the list is used. The null at the end is what posix_spawn expects of argv and
// envp.
std::vector<char*> PointerList(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (auto& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

// The launcher's environment with the given variables replaced (an empty value removes one).
std::vector<std::string> BuildEnvironment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) {
      // The size test keeps the index in range, and the '=' demands the whole name: for the name
      // "AB", "AB=1" is dropped but "ABC=1" stays.
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
        replaced = true;
    }
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (!value.empty()) out.push_back(name + "=" + value);
  }
  return out;
}

bool Spawn(const std::string& path, const std::vector<std::string>& argvIn,
           const std::vector<std::pair<std::string, std::string>>& env, const std::vector<int>& inheritFds,
           pid_t& pid) {
  std::vector<std::string> argvCopy = argvIn;
  std::vector<std::string> envCopy = BuildEnvironment(env);
  std::vector<char*> argv = PointerList(argvCopy);
  std::vector<char*> envp = PointerList(envCopy);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto itself clears close-on-exec: exactly these descriptors are handed over.
  for (int fd : inheritFds) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  SetDefaultSignalsForChild(&attr);
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno; StartMainProgram reads errno for its
    // log line.
    errno = rc;
    return false;
  }
  return true;
}

}  // namespace

bool PosixSpawner::Start(const std::string& path, const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const std::vector<int>& inheritFds, ChildProcess& out) {
  out = {};
  pid_t pid;
  if (!Spawn(path, argv, env, inheritFds, pid)) return false;
  int pidfd = PidfdOpen(pid);  // works on a child that has already ended, until it is reaped
  // Without a pidfd the child's end could not be watched, so the child is killed and reaped here.
  // The error is saved first because the cleanup calls may overwrite errno.
  if (pidfd < 0) {
    int saved = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    errno = saved;
    return false;
  }
  fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  out.pid = pid;
  out.pidfd = pidfd;
  return true;
}

bool PosixSpawner::WaitEnd(ChildProcess& child, uint32_t ms) {
  // Already reaped or never started: exitStatus keeps what an earlier call stored.
  if (child.pid <= 0) return true;
  if (child.pidfd >= 0) {
    struct pollfd p = {child.pidfd, POLLIN, 0};
    int rc;
    do {
      // poll takes an int, and a larger value could turn negative, which means waiting without
      // limit.
      rc = poll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return false;
  }
  pid_t r;
  int status = 0;
  do {
    // With a pidfd poll has already reported the end, so this need not be a polling call; without
    // one WNOHANG only looks, ms is not used, and 0 means still running.
    r = waitpid(child.pid, &status, child.pidfd >= 0 ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  child.pid = -1;
  // An exit with code 3 gives 3; death by a signal gives -1.
  child.exitStatus = r > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

void PosixSpawner::Kill(ChildProcess& child) {
  if (child.pid <= 0) return;
  kill(child.pid, SIGKILL);  // not reaped yet, so the pid is still this child's
  while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
}

void PosixSpawner::Release(ChildProcess& child) {
  if (child.pidfd >= 0) close(child.pidfd);
  child.pidfd = -1;
}

WakeReport PollWaiter::Wait(const WaitSet& set, uint32_t timeoutMs) {
  WakeReport report;
  struct pollfd fds[3];
  // Maps each poll slot back to its source, as absent descriptors leave no gap: processFd 7 with
  // eventFds {-1, 9} gives fds 7 and 9 and index -1 and 1, where -1 marks the process.
  int index[3];
  nfds_t n = 0;
  if (set.processFd >= 0) {
    fds[n] = {set.processFd, POLLIN, 0};
    index[n++] = -1;
  }
  for (int i = 0; i < 2; ++i) {
    if (set.eventFds[i] < 0) continue;
    fds[n] = {set.eventFds[i], POLLIN, 0};
    index[n++] = i;
  }
  int timeout = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
  int rc;
  do {
    // An interrupted wait starts again with the full timeout.
    rc = poll(fds, n, timeout);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    report.kind = WakeReport::Kind::kFailed;
    return report;
  }
  if (rc == 0) return report;
  report.kind = WakeReport::Kind::kReady;
  for (nfds_t k = 0; k < n; ++k) {
    if (!fds[k].revents) continue;
    if (index[k] < 0) {
      report.processEnded = true;
      continue;
    }
    // Drain: an auto-reset event set several times is set once.
    char buffer[256];
    for (;;) {
      // Reads until end of file or an error other than EINTR: 300 waiting bytes come as 256 and 44
      // and count as 300.
      ssize_t r = read(fds[k].fd, buffer, sizeof buffer);
      if (r > 0) {
        report.eventBytes[index[k]] += static_cast<uint32_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) report.eventHungUp[index[k]] = true;
      break;
    }
    // Can be set along with a byte count, since a writer may set its event and then exit.
    if (fds[k].revents & (POLLHUP | POLLERR)) report.eventHungUp[index[k]] = true;
  }
  return report;
}

void PollWaiter::CloseFd(int fd) {
  if (fd >= 0) close(fd);
}

unsigned ProcessIdentity::EffectiveUid() { return static_cast<unsigned>(geteuid()); }

bool ProcessIdentity::PidfdWorks() {
  // Tries the call on the launcher itself, so the answer comes from the running kernel and not
  // from a version number.
  int fd = PidfdOpen(getpid());
  if (fd < 0) return false;
  close(fd);
  return true;
}

void MarkInheritedDescriptorsCloseOnExec() {
  if (syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0) return;
  // Fallback for when close_range refuses: the open descriptors are listed one by one. "." and
  // ".." become 0 in atoi and fall below 3, and the listing's own descriptor is skipped because
  // closedir closes it.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  int self = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    int fd = atoi(e->d_name);
    if (fd >= 3 && fd != self) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(dir);
}
