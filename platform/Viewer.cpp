/*
 * Copies a document into a fresh private folder, opens the copy with an external command running
 * as the desktop user, and deletes the copies later. Show drives the sequence: reap old children,
 * check the command, MakeUserCopy, Start, then the caller's waiter polling HasEnded. Folders and
 * child pids are remembered in two lists, so cleanup touches only what was made here. The mutex
 * guards those lists and the command, and is released before copying, forking or waiting, because
 * HasEnded takes it again from inside the wait.
 */
#include "platform/Viewer.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Log.h"
#include "platform/SafeFiles.h"
#include "platform/SafeName.h"
#include "platform/UserOpener.h"

namespace {

// Copies from the current offset to end of file in 64 KiB pieces. An interrupted read is retried;
// any other read or write error gives false and leaves a partial target for the caller to remove.
bool CopyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (WriteAll(to, buffer, static_cast<size_t>(got)) != 0) return false;
  }
}

// Removes the files of a folder this object made (flat: it only ever holds one copy), then the
// folder itself.
void RemoveFolder(const std::string& folder) {
  // The folder belongs to the user, who could swap it for a link: O_NOFOLLOW refuses that, and
  // unlinkat works relative to the opened folder instead of resolving the path again.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = ::fdopendir(fd)) {
      // Names are gathered first, since deleting entries while readdir is still walking them may
      // disturb the listing.
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      }
      for (const std::string& name : names) ::unlinkat(::dirfd(dir), name.c_str(), 0);
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  ::rmdir(folder.c_str());
}

}  // namespace

DocumentViewer::DocumentViewer(std::string command)
    : DocumentViewer(std::move(command), ReadInvokingUser()) {}

DocumentViewer::DocumentViewer(std::string command, InvokingUser user, std::string runtimeRoot,
                               std::string fallbackRoot)
    : command_(std::move(command)),
      user_(std::move(user)),
      runtimeRoot_(std::move(runtimeRoot)),
      fallbackRoot_(std::move(fallbackRoot)) {}

DocumentViewer::~DocumentViewer() {
  // This does not block: a viewer still running outlives the object, though its copy's folder goes
  // next.
  ReapFinished();
  RemoveCopies();
}

DocumentViewer& DocumentViewer::Instance() {
  static DocumentViewer viewer;
  return viewer;
}

void DocumentViewer::SetCommand(std::string command) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_ = std::move(command);
}

std::string DocumentViewer::PickRoot() const {
  // The user's runtime folder when it is really theirs: a folder, not a link, owned by them.
  const std::string runtime = runtimeRoot_ + "/" + std::to_string(user_.uid);
  // A mode of 0700 passes (0700 & 022 is 0), while 0775 leaves 020 and sends the copy to the
  // fallback root, because others could rename or replace entries there.
  struct stat st {};
  if (::lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user_.uid &&
      (st.st_mode & 022) == 0)
    return runtime;
  return fallbackRoot_;
}

std::string DocumentViewer::MakeUserCopy(const std::string& sourcePath, const std::string& displayName) {
  int source = -1;
  if (const int error = OpenRegularFileForRead(sourcePath.c_str(), &source); error != 0) {
    LogError("%s: cannot read %s (errno %d)", __func__, sourcePath.c_str(), error);
    return "";
  }
  // mkdtemp replaces the six X's in place and creates the folder, so pattern holds the real path
  // only after it succeeds.
  std::string pattern = PickRoot() + "/selvo-view-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    LogError("%s: cannot make a folder like %s (errno %d)", __func__, pattern.c_str(), errno);
    ::close(source);
    return "";
  }
  const std::string folder = pattern;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Listed before anything is put in it, so RemoveCopies knows the folder from here on; the
    // failure path below unlists it.
    folders_.push_back(folder);
  }
  const bool switchOwner = ::geteuid() == 0 && user_.uid != 0;
  DirHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Each later step runs only while ok holds. Mode and owner are set through the descriptor, so
  // they apply to the folder opened here whatever happens to its path.
  bool ok = dir.IsOpen() && ::fchmod(dir.fd(), 0700) == 0;
  if (ok && switchOwner) ok = ::fchown(dir.fd(), user_.uid, user_.gid) == 0;
  const std::string name = SanitizeNameComponent(displayName);
  int copy = -1;
  if (ok) {
    // The user may already own the folder, so O_EXCL refuses any existing entry, links included.
    // The fchmod sets exactly 0600 even if the umask cleared bits.
    copy = ::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ok = copy >= 0 && ::fchmod(copy, 0600) == 0;
  }
  if (ok && switchOwner) ok = ::fchown(copy, user_.uid, user_.gid) == 0;
  if (ok) ok = CopyAll(source, copy);
  // A delayed write error may surface only at close, so a failed close counts as a failed copy.
  if (copy >= 0 && ::close(copy) != 0) ok = false;
  ::close(source);
  if (!ok) {
    LogError("%s: cannot copy %s into %s (errno %d)", __func__, sourcePath.c_str(), folder.c_str(), errno);
    RemoveFolder(folder);
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.erase(std::remove(folders_.begin(), folders_.end(), folder), folders_.end());
    return "";
  }
  return folder + "/" + name;
}

pid_t DocumentViewer::Start(const std::string& path) {
  std::string command;
  {
    // A private copy, because argv points into this string and SetCommand may replace the member
    // meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    command = command_;
  }
  if (command.empty() || command[0] != '/' || ::access(command.c_str(), X_OK) != 0) {
    LogError("%s: no viewer command %s; %s is not shown", __func__, command.c_str(), path.c_str());
    return -1;
  }
  // A viewer run by root would open a file read from a hostile disk with root's rights (macros,
  // helper programs, the user's screen). With nobody else named to run it as, nothing is shown.
  if (::geteuid() == 0 && user_.uid == 0) {
    LogError("%s: no desktop user to run %s as, and not as root: %s is not shown", __func__, command.c_str(),
             path.c_str());
    return -1;
  }
  // Everything the child needs is made here: between fork and exec only async-signal-safe calls.
  std::vector<std::string> env = UserOpener(command, user_).ChildEnvironment();
  std::vector<char*> envp;
  // These pointers lead into env's strings, so env must stay unchanged until the fork.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string argument = path;
  char* argv[] = {command.data(), argument.data(), nullptr};
  const std::string home = user_.home;
  const bool switchUser = ::geteuid() == 0 && user_.uid != 0;
  const std::vector<gid_t> groups = user_.groups;
  const uid_t uid = user_.uid;
  const gid_t gid = user_.gid;

  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return -1;
  // One fork, unlike UserOpener's two: the viewer stays a direct child, which lets HasEnded call
  // waitpid on it.
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return -1;
  }
  if (child == 0) {
    ::close(status[0]);
    ExecAsUserInChild(status[1], switchUser, groups, uid, gid, home, argv, envp.data());
  }
  ::close(status[1]);
  // End of file without a word: exec closed the pipe, the command runs.
  int error = 0;
  ssize_t got;
  while ((got = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  if (got != 0) {
    // Having reported its errno, the child exits at once, so this blocking wait is short and
    // leaves no zombie.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    LogError("%s: %s could not be started as uid %u (errno %d)", __func__, command.c_str(),
             static_cast<unsigned>(uid), got > 0 ? error : 0);
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  children_.push_back(child);
  return child;
}

bool DocumentViewer::HasEnded(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(children_.begin(), children_.end(), pid);
  // A pid not listed counts as ended, so asking again after the reap still gives true, and a
  // number the system has reused is never waited for.
  if (it == children_.end()) return true;
  pid_t got;
  while ((got = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return false;
  children_.erase(it);
  return true;
}

void DocumentViewer::ReapFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  children_.erase(std::remove_if(children_.begin(), children_.end(),
                                 [](pid_t pid) {
                                   pid_t got;
                                   while ((got = ::waitpid(pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
                                   }
                                   // Zero means still running. A waitpid error also drops the pid,
                                   // since there is nothing left to reap.
                                   return got != 0;
                                 }),
                  children_.end());
}

size_t DocumentViewer::RunningChildren() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return children_.size();
}

int DocumentViewer::Show(const std::string& sourcePath, const std::string& displayName, const Waiter& wait,
                         int timeoutMs) {
  ReapFinished();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before copying, so a missing command costs no copy; Start repeats the test for
    // direct callers.
    if (command_.empty() || command_[0] != '/' || ::access(command_.c_str(), X_OK) != 0) {
      LogError("%s: no viewer command %s; %s is not shown", __func__, command_.c_str(), displayName.c_str());
      return -1;
    }
  }
  const std::string copy = MakeUserCopy(sourcePath, displayName);
  if (copy.empty()) return -1;
  const pid_t child = Start(copy);
  if (child < 0) {
    // Cuts at the last slash: "/tmp/selvo-view-Ab12Cd/a.pdf" gives "/tmp/selvo-view-Ab12Cd".
    const std::string folder = copy.substr(0, copy.rfind('/'));
    RemoveFolder(folder);
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.erase(std::remove(folders_.begin(), folders_.end(), folder), folders_.end());
    return -1;
  }
  // With an empty waiter nothing is waited for, and the child is checked just once below.
  if (wait) wait([this, child] { return HasEnded(child); }, timeoutMs);
  if (!HasEnded(child))
    LogInfo("%s: the viewer of %s still runs after %d ms; it is left to end by itself", __func__,
            copy.c_str(), timeoutMs);
  return 0;
}

void DocumentViewer::RemoveCopies() {
  std::vector<std::string> folders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the list under the lock, so the slow deletion runs without it and a second
    // call finds nothing to repeat.
    folders.swap(folders_);
  }
  for (const std::string& folder : folders) RemoveFolder(folder);
}
