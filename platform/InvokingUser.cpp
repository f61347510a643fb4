#include "platform/InvokingUser.h"

#include <mutex>
#include <optional>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* g_loginUidPath = nullptr;

bool ParseId(const char* text, unsigned long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno || *end || v > 0x7FFFFFFFul) return false;
  *out = v;
  return true;
}

// The user who logged in to the session this process belongs to (the kernel keeps it across
// su and sudo alike); false where none is recorded (a service, a container).
bool LoginUid(unsigned long* uid) {
  const char* path = g_loginUidPath ? g_loginUidPath : "/proc/self/loginuid";
  std::FILE* f = std::fopen(path, "r");
  if (!f) return false;
  char text[32] = {};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  if (!read) return false;
  text[std::strcspn(text, "\n")] = '\0';
  // (uid_t)-1 means "never set", which the range check of ParseId refuses.
  return ParseId(text, uid);
}

// The named uid and its gid from the environment, without the euid test. Where pkexec and
// sudo name nobody, the session's login user stands in: root reached through su is still
// that user's doing, and their folders are the ones to offer.
bool NamedIds(uid_t* uid, gid_t* gid, bool* gidKnown) {
  unsigned long u = 0, g = 0;
  *gidKnown = false;
  if (ParseId(std::getenv("PKEXEC_UID"), &u)) {
    // pkexec names only the user; the group comes from the account.
  } else if (ParseId(std::getenv("SUDO_UID"), &u)) {
    *gidKnown = ParseId(std::getenv("SUDO_GID"), &g);
  } else if (!LoginUid(&u)) {
    return false;
  }
  *uid = static_cast<uid_t>(u);
  *gid = static_cast<gid_t>(g);
  return true;
}

bool LookUp(uid_t uid, struct passwd* pw, std::vector<char>& buffer) {
  struct passwd* found = nullptr;
  buffer.assign(16384, 0);
  return ::getpwuid_r(uid, pw, buffer.data(), buffer.size(), &found) == 0 && found;
}

}  // namespace

bool InvokingUserIds(uid_t* uid, gid_t* gid) {
  if (::geteuid() != 0) return false;
  bool gidKnown = false;
  uid_t u = 0;
  gid_t g = 0;
  if (!NamedIds(&u, &g, &gidKnown) || u == 0) return false;
  if (!gidKnown) {
    struct passwd pw {};
    std::vector<char> buffer;
    g = LookUp(u, &pw, buffer) ? pw.pw_gid : static_cast<gid_t>(-1);
  }
  *uid = u;
  *gid = g;
  return true;
}

namespace {
std::mutex g_testUserMutex;
std::optional<InvokingUser> g_testUser;
}  // namespace

void SetLoginUidPathForTesting(const char* path) { g_loginUidPath = path; }

void SetInvokingUserForTesting(const InvokingUser* user) {
  std::lock_guard<std::mutex> lock(g_testUserMutex);
  if (user)
    g_testUser = *user;
  else
    g_testUser.reset();
}

InvokingUser ReadInvokingUser() {
  {
    std::lock_guard<std::mutex> lock(g_testUserMutex);
    if (g_testUser) return *g_testUser;
  }
  InvokingUser user;
  bool gidKnown = false;
  if (::geteuid() != 0 || !NamedIds(&user.uid, &user.gid, &gidKnown)) {
    user.uid = ::getuid();
    user.gid = ::getgid();
    gidKnown = true;
  }
  struct passwd pw {};
  std::vector<char> buffer;
  if (LookUp(user.uid, &pw, buffer)) {
    if (!gidKnown) user.gid = pw.pw_gid;
    user.name = pw.pw_name ? pw.pw_name : "";
    user.home = (pw.pw_dir && *pw.pw_dir) ? pw.pw_dir : "/";
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (::getgrouplist(pw.pw_name, user.gid, groups.data(), &count) < 0 && count < 65536) {
      groups.resize(static_cast<size_t>(count) + 32);
      count = static_cast<int>(groups.size());
    }
    if (count > 0 && static_cast<size_t>(count) <= groups.size()) {
      groups.resize(static_cast<size_t>(count));
      user.groups = std::move(groups);
    }
  } else {
    user.home = "/";
  }
  if (user.groups.empty()) user.groups.push_back(user.gid);
  return user;
}
