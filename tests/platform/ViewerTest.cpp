// The document viewer gets a private copy owned by the invoking user, runs as that user with
// the copy as its one argument, is never killed when it outlives the wait, is reaped once it
// ends, and the copies go when asked (at exit).

#include "platform/Viewer.h"

#include "platform/SafeFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/RecordingViewer.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::RecordingViewer;
using testsupport::TempDir;
using testsupport::WaitUntil;
using testsupport::WriteFileBytes;

constexpr uid_t kNobody = 65534;

// Filled in by hand rather than from the account database, so no such account needs to exist; the
// home folder need not exist either.
InvokingUser Nobody() {
  InvokingUser user;
  user.uid = kNobody;
  user.gid = kNobody;
  user.groups = {kNobody};
  user.name = "nobody";
  user.home = "/nonexistent";
  return user;
}

InvokingUser Myself() {
  InvokingUser user;
  user.uid = getuid();
  user.gid = getgid();
  user.groups = {getgid()};
  user.home = "/";
  return user;
}

// Waits as the GUI would, recording the limit it was given.
struct RecordingWaiter {
  // Stays -1 until the waiter is called, which lets a test prove that Show gave up before waiting.
  int limit = -1;
  DocumentViewer::Waiter waiter() {
    // The function keeps a pointer to this object, so the object must outlive every use of it.
    return [this](const std::function<bool()>& done, int timeoutMs) {
      limit = timeoutMs;
      WaitUntil(done, std::chrono::milliseconds(timeoutMs));
    };
  }
};

bool NoChildLeft() {
  errno = 0;
  // waitpid returns 0 while a child still runs and a process id for one that ended unreaped; only
  // -1 with ECHILD means there is none. An ended child is reaped by the check itself, so a second
  // call could answer differently.
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

struct Roots {
  Roots() {
    // Another user must be able to pass through this folder to reach the copy below it.
    chmod(dir.path().c_str(), 0755);
    mkdir(runtime.c_str(), 0755);
    mkdir(fallback.c_str(), 01777);
    // mkdir's mode is reduced by the umask, so the full mode is set again. The sticky bit lets
    // everyone create entries but not remove those of others, as in /tmp.
    chmod(fallback.c_str(), 01777);
  }
  // Must be declared before the two paths, whose initial values are made from it.
  TempDir dir;
  std::string runtime = dir.file("run-user");
  std::string fallback = dir.file("tmp");
};

// Contains a zero byte and 0xFF, so a copy made as text or stopped at the zero would differ.
const std::vector<uint8_t> kDocument = {0xD0, 0xCF, 0x11, 0xE0, 'd', 'o', 'c', 0, 1, 2, 0xFF};

TEST(DocumentViewer, RunsAsTheUserOnTheirOwnPrivateCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a copy to another user";
  Roots roots;
  TempDir source;
  WriteFileBytes(source.file("~@!1.tmp"), kDocument);

  struct Case {
    const char* what;
    bool runtimeIsTheirs;
    const char* displayName;
    const char* copyName;
  };
  // The owner of the runtime folder decides where the copy goes. In the last row each slash
  // becomes an underscore, so the name stays a single path component.
  const Case cases[] = {
      {"the user's runtime folder", true, "report.docx", "report.docx"},
      {"someone else's runtime folder: /tmp", false, "report.docx", "report.docx"},
      {"a name from the disk cannot leave the folder", true, "../../etc/passwd.doc", ".._.._etc_passwd.doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string userRuntime = roots.runtime + "/" + std::to_string(kNobody);
    mkdir(userRuntime.c_str(), 0700);
    // Owned by root in the second row, the folder is not the user's own, and the copy must go to
    // the fallback instead.
    ASSERT_EQ(chown(userRuntime.c_str(), c.runtimeIsTheirs ? kNobody : 0, c.runtimeIsTheirs ? kNobody : 0), 0);
    RecordingViewer viewer;
    RecordingWaiter wait;
    DocumentViewer documents(viewer.path, Nobody(), roots.runtime, roots.fallback);
    ASSERT_EQ(documents.Show(source.file("~@!1.tmp"), c.displayName, wait.waiter()), 0);
    EXPECT_EQ(wait.limit, kDocumentViewerWaitMs);

    const std::vector<std::string> record = viewer.Record();
    // The record holds user id, group id, argument count, command and the copy's path, then two
    // owner and mode pairs: 600 as for a private file, 700 as for a private folder.
    ASSERT_EQ(record.size(), 7u);
    EXPECT_EQ(record[0], "65534");
    EXPECT_EQ(record[1], "65534");
    EXPECT_EQ(record[2], "1");
    EXPECT_EQ(record[3], viewer.path);
    const std::string root = c.runtimeIsTheirs ? userRuntime : roots.fallback;
    // rfind with position 0 tests whether the path starts with this prefix; the rest of the folder
    // name is left open.
    EXPECT_EQ(record[4].rfind(root + "/selvo-view-", 0), 0u) << record[4];
    EXPECT_EQ(record[4].substr(record[4].rfind('/') + 1), c.copyName);
    EXPECT_EQ(record[5], "65534:65534 600");
    EXPECT_EQ(record[6], "65534:65534 700");
    EXPECT_EQ(viewer.Bytes(), kDocument);
    EXPECT_EQ(documents.RunningChildren(), 0u);
    EXPECT_TRUE(NoChildLeft());

    // The copies stay while the program runs (the viewer may still be reading) and go at exit.
    EXPECT_TRUE(FileExists(record[4]));
    documents.RemoveCopies();
    EXPECT_FALSE(FileExists(record[4]));
    // The folder made for the copy has to go too, not just the file in it.
    EXPECT_FALSE(FileExists(record[4].substr(0, record[4].rfind('/'))));
    // Works only on an empty folder; the next row creates it again with its own owner.
    rmdir(userRuntime.c_str());
  }
}

TEST(DocumentViewer, AViewerOutlivingTheWaitIsLeftRunningAndReapedLater) {
  Roots roots;
  TempDir source;
  WriteFileBytes(source.file("a.tmp"), kDocument);
  RecordingViewer viewer(/*waitForRelease=*/true);
  DocumentViewer documents(viewer.path, geteuid() == 0 ? Nobody() : Myself(), roots.runtime, roots.fallback);
  RecordingWaiter wait;
  // Running past the 300 ms limit still counts as success, so Show returns 0 although the viewer
  // has not ended.
  ASSERT_EQ(documents.Show(source.file("a.tmp"), "book.xls", wait.waiter(), 300), 0);
  ASSERT_EQ(viewer.Record().size(), 7u);
  ASSERT_EQ(documents.RunningChildren(), 1u);
  EXPECT_EQ(wait.limit, 300);

  // Still running: not killed, not a zombie.
  ASSERT_FALSE(NoChildLeft());
  viewer.Release();
  // The viewer ends some time after its release, so reaping is tried again until the count reaches
  // 0.
  ASSERT_TRUE(WaitUntil([&] {
    documents.ReapFinished();
    return documents.RunningChildren() == 0;
  }));
  // Shows that the object collected the child itself and did not merely stop counting it.
  EXPECT_TRUE(NoChildLeft());
}

TEST(DocumentViewer, NeverShowsAFileAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can be asked to show a file as root";
  Roots roots;
  TempDir source;
  WriteFileBytes(source.file("a.tmp"), kDocument);
  RecordingViewer viewer;
  InvokingUser root = Myself();
  ASSERT_EQ(root.uid, 0u);
  DocumentViewer documents(viewer.path, root, roots.runtime, roots.fallback);
  RecordingWaiter wait;
  EXPECT_EQ(documents.Show(source.file("a.tmp"), "macro.docm", wait.waiter()), -1);
  EXPECT_FALSE(viewer.Ran());
  // The refusal must come before any copying: no folder is recorded, and the listing below finds
  // none on disk either.
  EXPECT_TRUE(documents.CopyFolders().empty());
  std::vector<std::string> left;
  ASSERT_EQ(ListFolderEntries(roots.fallback.c_str(), &left), 0);
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(NoChildLeft());
}

TEST(DocumentViewer, NothingIsLeftWhenTheViewerCannotRun) {
  Roots roots;
  TempDir source;
  WriteFileBytes(source.file("a.tmp"), kDocument);
  RecordingViewer notExecutable;
  // Without any execute bit not even root can run the file.
  chmod(notExecutable.path.c_str(), 0644);
  struct Case {
    const char* what;
    std::string command;
    std::string sourcePath;
  };
  // The first three rows pair a good source with a command that must fail, the last two a working
  // command with a source that cannot be copied.
  const Case cases[] = {
      {"no such command", roots.dir.file("no-xdg-open"), source.file("a.tmp")},
      {"not executable", notExecutable.path, source.file("a.tmp")},
      {"a relative command", "xdg-open", source.file("a.tmp")},
      {"the recovered file is gone", "/bin/true", source.file("gone.tmp")},
      {"not a regular file", "/bin/true", source.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentViewer documents(c.command, Myself(), roots.runtime, roots.fallback);
    RecordingWaiter wait;
    EXPECT_EQ(documents.Show(c.sourcePath, "report.docx", wait.waiter()), -1);
    // The waiter was not called, so the failure was reported without waiting for a viewer.
    EXPECT_EQ(wait.limit, -1);
    EXPECT_TRUE(documents.CopyFolders().empty());
    EXPECT_EQ(documents.RunningChildren(), 0u);
  }
  // Looks at the disk as well, to catch a folder that the object no longer lists but did not
  // remove.
  std::vector<std::string> left;
  ASSERT_EQ(ListFolderEntries(roots.fallback.c_str(), &left), 0);
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
