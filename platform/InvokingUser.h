#pragma once
// The desktop user on whose behalf Selvo runs. Selvo runs as root (it reads disks directly), but
// what it opens in the desktop (web pages, folders) and what it creates in the user's folders is
// the user's: pkexec names the user in PKEXEC_UID, sudo in SUDO_UID and SUDO_GID; without either
// (root through su) the session's login user (/proc/self/loginuid); without that the real user.

#include <sys/types.h>

#include <string>
#include <vector>

struct InvokingUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, the primary one included
  std::string name;           // "" when the account is unknown
  std::string home;           // "/" when the account is unknown
};

// The ids named by the environment now: PKEXEC_UID (its group from the account), else SUDO_UID
// with SUDO_GID, else the login user of the session (its group from the account). False when
// root runs on its own behalf, when not root, or when nothing names another user.
bool InvokingUserIds(uid_t* uid, gid_t* gid);

// The whole account, read now: the ids above, else the real uid and gid; name, home and groups
// from the account database.
InvokingUser ReadInvokingUser();
// Tests name the account ReadInvokingUser answers (a home in a temporary folder); nullptr
// restores the account database. The record is copied.
void SetInvokingUserForTesting(const InvokingUser* user);
// Tests point the login user's file elsewhere (a string that outlives its use); nullptr restores
// /proc/self/loginuid.
void SetLoginUidPathForTesting(const char* path);
