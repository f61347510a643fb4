// The opener runs its command as the invoking user, with that user's ids, groups and home, the
// display passed on, exactly one argument, and leaves no child behind.

#include "platform/UserOpener.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadLines;
using testsupport::TempDir;
using testsupport::WaitUntil;

constexpr uid_t kNobody = 65534;

class EnvironmentGuard {
 public:
  EnvironmentGuard() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  ~EnvironmentGuard() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"SUDO_UID", "SUDO_GID", "PKEXEC_UID", "DISPLAY"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A command that writes down who runs it and with what, then ends.
struct RecordingCommand {
  RecordingCommand() {
    chmod(dir.path().c_str(), 0755);
    mkdir(dir.file("out").c_str(), 0777);
    chmod(dir.file("out").c_str(), 0777);
    std::ofstream(path) << "#!/bin/sh\n"
                           "out=" << dir.file("out") << "\n"
                           "{ id -u; id -g; id -G; echo \"$HOME\"; echo \"$DISPLAY\"; echo \"$#\";"
                           " echo \"$0\"; echo \"$1\"; } > \"$out/r.tmp\" && mv \"$out/r.tmp\" \"$out/r\"\n";
    chmod(path.c_str(), 0755);
  }
  std::vector<std::string> Record() {
    const std::string file = dir.file("out/r");
    if (!WaitUntil([&] { return FileExists(file); }, std::chrono::seconds(20))) return {};
    return ReadLines(file);
  }

  TempDir dir;
  std::string path = dir.file("record-open");
};

// Who runs the tests' commands: as root, the account 65534 (the opener never runs one as root);
// anyone else runs them as themselves. False when root has no such account.
bool TestUser(InvokingUser* user) {
  *user = ReadInvokingUser();
  if (geteuid() != 0) return true;
  const passwd* nobody = getpwuid(kNobody);
  if (!nobody) return false;
  *user = InvokingUser{kNobody, nobody->pw_gid, {nobody->pw_gid}, nobody->pw_name, nobody->pw_dir};
  return true;
}

TEST(UserOpener, RunsTheCommandAsTheInvokingUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run a command as another user";
  const passwd* nobody = getpwuid(kNobody);
  if (!nobody) GTEST_SKIP() << "no account 65534";
  const std::string home = nobody->pw_dir;
  const std::string address = "https://www.example.org/help?a=1&b='x'";

  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    const char* loginUid;  // the session's login user, as the kernel records it
  };
  const Case cases[] = {
      {"sudo", {{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}}, "4294967295"},
      {"pkexec wins over sudo", {{"PKEXEC_UID", "65534"}, {"SUDO_UID", "1"}, {"SUDO_GID", "1"}}, "1"},
      {"su: the session's login user", {}, "65534\n"},
  };
  TempDir sessions;
  const std::string loginUidFile = sessions.file("loginuid");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvironmentGuard guard;
    for (auto& [name, value] : c.env) setenv(name, value, 1);
    std::ofstream(loginUidFile) << c.loginUid;
    SetLoginUidPathForTesting(loginUidFile.c_str());
    setenv("DISPLAY", ":77", 1);
    RecordingCommand command;
    UserOpener opener(command.path);
    ASSERT_EQ(opener.OpenAddress(address), 0);
    // The middle child is reaped and the command is not ours: nothing left to wait for.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const std::vector<std::string> record = command.Record();
    ASSERT_EQ(record.size(), 8u);
    EXPECT_EQ(record[0], "65534");
    EXPECT_EQ(record[1], "65534");
    EXPECT_EQ(record[2], "65534");
    EXPECT_EQ(record[3], home);
    EXPECT_EQ(record[4], ":77");
    EXPECT_EQ(record[5], "1");
    EXPECT_EQ(record[6], command.path);
    EXPECT_EQ(record[7], address);
  }
  SetLoginUidPathForTesting(nullptr);
}

TEST(UserOpener, RefusesWhatItMayNotOpenAndReportsACommandThatCannotStart) {
  EnvironmentGuard guard;
  InvokingUser user;
  if (!TestUser(&user)) GTEST_SKIP() << "no account 65534";
  RecordingCommand command;
  UserOpener opener(command.path, user);
  EXPECT_EQ(opener.OpenAddress("file:///etc/shadow"), -1);
  EXPECT_EQ(opener.OpenAddress("javascript:alert(1)"), -1);
  EXPECT_EQ(opener.OpenFolder(command.dir.file("missing")), -1);
  EXPECT_EQ(opener.OpenFolder(command.path), -1);  // a file, not a folder
  EXPECT_FALSE(FileExists(command.dir.file("out/r")));

  UserOpener missing(command.dir.file("no-such-command"), user);
  EXPECT_EQ(missing.OpenAddress("https://www.example.org/"), -1);
  std::ofstream(command.dir.file("not-executable")) << "#!/bin/sh\n";
  UserOpener notExecutable(command.dir.file("not-executable"), user);
  EXPECT_EQ(notExecutable.OpenFolder(command.dir.path()), -1);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Root on its own, with no sudo, pkexec or login user naming anyone: a folder or a page opened
// then would open as root on the user's screen, so nothing is run and the caller hears it failed.
TEST(UserOpener, NeverRunsTheCommandAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can be asked to open as root";
  EnvironmentGuard guard;
  TempDir sessions;
  const std::string loginUidFile = sessions.file("loginuid");
  std::ofstream(loginUidFile) << "4294967295";  // no login user recorded
  SetLoginUidPathForTesting(loginUidFile.c_str());
  RecordingCommand command;
  UserOpener opener(command.path);
  SetLoginUidPathForTesting(nullptr);
  ASSERT_EQ(opener.user().uid, 0u);
  EXPECT_EQ(opener.OpenFolder(command.dir.path()), -1);
  EXPECT_EQ(opener.OpenFolderPatiently(command.dir.path()), -1);
  EXPECT_EQ(opener.OpenAddress("https://www.example.org/"), -1);
  EXPECT_FALSE(WaitUntil([&] { return FileExists(command.dir.file("out/r")); }, std::chrono::seconds(2)));
}

// The command's answer is what the opener reports: one that finds no way to open (as
// "xdg-open: no method available", status 3) or is killed fails; one that ends well, or still
// runs after the wait (a file manager that stays open), succeeds, and no child is left behind.
TEST(UserOpener, ReportsTheCommandsAnswerWhenItComesSoon) {
  EnvironmentGuard guard;
  InvokingUser user;
  if (!TestUser(&user)) GTEST_SKIP() << "no account 65534";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  struct Case {
    const char* what;
    const char* script;
    int result;
  } cases[] = {
      {"no method available", "echo 'xdg-open: no method available' >&2; exit 3", -1},
      {"killed", "kill -9 $$", -1},
      {"opened and ended", "exit 0", 0},
      // Its own output elsewhere: CTest waits for every holder of the test's output to end.
      {"still running", "exec sleep 20 </dev/null >/dev/null 2>&1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string("opener-") + std::to_string(&c - cases));
    std::ofstream(path) << "#!/bin/sh\n" << c.script << "\n";
    chmod(path.c_str(), 0755);
    UserOpener opener(path, user);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(opener.OpenFolder(dir.path()), c.result);
    // Bounded: the wait never lasts as long as the command still running.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
