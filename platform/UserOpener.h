#pragma once
// The desktop's opener run as the invoking user: Selvo is root, but web pages and folders open in
// the user's own browser and file manager, with the user's rights, and never as root (with no
// other user to run as, nothing opens). No shell is involved: the command gets the address or
// folder as its one argument.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/InvokingUser.h"
#include "platform/Opener.h"

inline constexpr const char kDesktopOpenCommand[] = "/usr/bin/xdg-open";

// The child's half of starting a command as the user, between fork and exec (async-signal-safe
// calls only): drops to uid/gid with their groups when switchUser, makes sure root cannot be taken
// back, goes to home (else "/"), and runs argv[0]. On any failure errno goes down statusFd
// (close-on-exec, so the parent reads end of file once the command runs) and the child ends.
[[noreturn]] void ExecAsUserInChild(int statusFd, bool switchUser, const std::vector<gid_t>& groups, uid_t uid,
                                    gid_t gid, const std::string& home, char* const argv[], char* const envp[]);

class UserOpener : public IOpener {
 public:
  // The user is read once, here.
  explicit UserOpener(std::string command = kDesktopOpenCommand);
  UserOpener(std::string command, InvokingUser user);

  // Only http and https addresses.
  int OpenAddress(const std::string& address) override;
  // Only existing local folders.
  int OpenFolder(const std::string& path) override;
  // Waits up to kPatientWaitMs for the command's answer.
  int OpenFolderPatiently(const std::string& path) override;
  std::unique_ptr<IOpener> Clone() const override { return std::make_unique<UserOpener>(*this); }
  static constexpr int kPatientWaitMs = 20000;

  // Starts the command with target, as the user, and waits for it at most waitMs, a second by
  // default (the window waits with it; no zombie is left either way). 0 when it ended well or still runs then, -1
  // when it could not be started as the user (or the user is root) or ended with a failure.
  int Run(const std::string& target, int waitMs = kWaitMs);
  static constexpr int kWaitMs = 1000;

  const InvokingUser& user() const { return user_; }
  // The environment the command gets (built before the fork).
  std::vector<std::string> ChildEnvironment() const;

 private:
  std::string command_;
  InvokingUser user_;
};
