#pragma once
// Showing a recovered document in the desktop user's own viewer. Selvo runs as root; the viewer
// must not. So the file is copied into a fresh folder that belongs to the invoking user (0700,
// in their /run/user/<uid> when that is theirs, else in /tmp), the copy is theirs too (0600) and
// carries the found file's sanitised name, and the viewer command gets the copy's path as its
// one argument, started as the user without a shell.
//
// The caller waits a bounded time for the command to end (xdg-open hands the file over and
// returns; outside a desktop it may run the viewer itself). A command still running after the
// wait is never killed: it is reaped once it ends (ReapFinished), or adopted by init when Selvo
// exits first. The copies stay until the viewer is done with them, which Selvo cannot tell, so
// they go when the process ends (RemoveCopies, run by the destructor).

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/InvokingUser.h"

inline constexpr const char kDocumentViewerCommand[] = "/usr/bin/xdg-open";
inline constexpr int kDocumentViewerWaitMs = 10000;

class DocumentViewer {
 public:
  // The user is read once, here.
  explicit DocumentViewer(std::string command = kDocumentViewerCommand);
  // runtimeRoot: where the users' runtime folders are ("/run/user"); fallbackRoot: "/tmp".
  DocumentViewer(std::string command, InvokingUser user, std::string runtimeRoot = "/run/user",
                 std::string fallbackRoot = "/tmp");
  ~DocumentViewer();
  DocumentViewer(const DocumentViewer&) = delete;
  DocumentViewer& operator=(const DocumentViewer&) = delete;

  // The process's viewer (xdg-open for the invoking user); its copies go at exit.
  static DocumentViewer& Instance();
  // Replaces the command (tests); the copies made so far stay listed.
  void SetCommand(std::string command);
  // Replaces the user (tests); never while a file is being shown.
  void SetUser(InvokingUser user) { user_ = std::move(user); }

  // Copies the file into a fresh folder of the user's under the sanitised display name. The
  // copy's path, or "" when it could not be made (nothing is left behind then).
  std::string MakeUserCopy(const std::string& sourcePath, const std::string& displayName);

  // Starts the command on path as the user. The child's pid, or -1 when it could not be
  // started (the reason is logged) or the only user to run it as is root.
  pid_t Start(const std::string& path);
  // True once the child has ended (it is reaped then); false while it runs.
  bool HasEnded(pid_t pid);
  // Reaps every started child that has ended since.
  void ReapFinished();
  size_t RunningChildren() const;

  // Waits on the GUI's terms: done is re-checked until it is true or timeoutMs have passed.
  using Waiter = std::function<void(const std::function<bool()>& done, int timeoutMs)>;
  // Copy, start and wait at most timeoutMs. 0 when the command ran (ended or still running),
  // -1 when nothing could be shown.
  int Show(const std::string& sourcePath, const std::string& displayName, const Waiter& wait,
           int timeoutMs = kDocumentViewerWaitMs);

  // Removes every copy and folder made (only what this object made).
  void RemoveCopies();
  const std::vector<std::string>& CopyFolders() const { return folders_; }
  const InvokingUser& user() const { return user_; }

 private:
  std::string PickRoot() const;

  mutable std::mutex mutex_;
  std::string command_;
  InvokingUser user_;
  std::string runtimeRoot_;
  std::string fallbackRoot_;
  std::vector<std::string> folders_;
  std::vector<pid_t> children_;
};
