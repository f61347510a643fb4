// Selvo's start-up steps: one instance at a time, the weekly update schedule in Config.dat, the
// version strings and the diagnostics line's parts.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Diagnostics.h"
#include "platform/IniFile.h"
#include "platform/NamedLock.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TempDir.h"
#include "uikit/core/LanguageConfig.h"
#include "ui/app/SingleInstance.h"
#include "ui/app/Startup.h"
#include "uikit/core/UpdateSchedule.h"
#include "uikit/core/VersionInfo.h"

using namespace UiApp;
using namespace testsupport;

namespace {

// Runs the start-up steps against real locks, local sockets and files, then two cases in which a
// worker thread needs the GUI thread. LockFolder points the named locks at a temporary folder for
// one test, so the instances made there meet each other and nobody else's. Both instances share
// one process and thread, so a test has to run the event loop before it can judge what reached the
// first. The weekly check runs over a table of stored times and reports through CountCheck. In the
// threaded tests the main thread keeps serving events until the worker is through, and joins it
// only then.
class LockFolder {
 public:
  LockFolder() { NamedLock::SetLockFolderForTesting(dir_.dirWithSlash()); }
  // This body runs before dir_ is destroyed, so the override is gone while the folder still
  // exists.
  ~LockFolder() { NamedLock::SetLockFolderForTesting(""); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

TEST(SingleInstanceTest, SecondStartRaisesTheFirst) {
  LockFolder folder;
  SingleInstance first("SelvoTestInstance");
  ASSERT_EQ(first.Take(), SingleInstance::Outcome::First);
  QSignalSpy raised(&first, &SingleInstance::raiseRequested);

  SingleInstance second("SelvoTestInstance");
  EXPECT_EQ(second.Take(), SingleInstance::Outcome::Second);
  EXPECT_TRUE(second.SendRaise());
  // The wait runs the event loop and succeeds only if the signal comes during it, so the request
  // must arrive through the loop and not inside SendRaise.
  EXPECT_TRUE(raised.wait(5000));
  EXPECT_EQ(raised.count(), 1);
}

TEST(SingleInstanceTest, SecondInstanceSaysAlreadyRunAndStops) {
  LockFolder folder;
  SingleInstance first("SelvoTestInstance");
  ASSERT_EQ(first.Take(), SingleInstance::Outcome::First);
  QSignalSpy raised(&first, &SingleInstance::raiseRequested);
  ScriptedPrompts prompts;
  UiCtrl::IPrompts* before = UiCtrl::GetPrompts();
  UiCtrl::SetPrompts(&prompts);
  prompts.ExpectMessageBox(1);

  SingleInstance second("SelvoTestInstance");
  EXPECT_EQ(TakeSingleInstance(second), 0);
  // Put back before prompts goes out of scope. The checks since the swap are EXPECTs, which do not
  // leave the test early, so this line is reached when one fails.
  UiCtrl::SetPrompts(before);
  EXPECT_TRUE(prompts.allAnswered());
  EXPECT_TRUE(raised.wait(5000));
}

TEST(SingleInstanceTest, OtherRequestsAreIgnored) {
  LockFolder folder;
  SingleInstance first("SelvoTestInstance");
  ASSERT_EQ(first.Take(), SingleInstance::Outcome::First);
  QSignalSpy raised(&first, &SingleInstance::raiseRequested);
  // Two requests merely begin with "raise" and "lower" has the same five letters' length, so a
  // match by prefix or by length would show up in the count.
  for (const char* request : {"raisee", "lower", "raise-raise-raise-raise"}) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(first.SocketPath()));
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(request);
    socket.waitForBytesWritten(2000);
    // Gives the first instance time in the event loop to read the request; without it a count of 0
    // would prove nothing.
    QTest::qWait(100);
  }
  EXPECT_EQ(raised.count(), 0);
}

TEST(SingleInstanceTest, StaleSocketOfAKilledFirstStopsNoNewFirst) {
  LockFolder folder;
  // What a killed first instance leaves behind: a bound socket file nobody listens on.
  const std::string path = folder.dir().file("SelvoTestInstance.sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  // bind creates the socket file and closing the descriptor does not remove it, so the path stays
  // taken when the next instance starts.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);

  SingleInstance first("SelvoTestInstance");
  ASSERT_EQ(first.Take(), SingleInstance::Outcome::First);
  QSignalSpy raised(&first, &SingleInstance::raiseRequested);
  SingleInstance second("SelvoTestInstance");
  ASSERT_EQ(second.Take(), SingleInstance::Outcome::Second);
  EXPECT_TRUE(second.SendRaise());
  EXPECT_TRUE(raised.wait(5000));
}

TEST(SingleInstanceTest, NoLockFolderRunsUnguarded) {
  NamedLock::SetLockFolderForTesting("/nonexistent/selvo-test/");
  SingleInstance instance("SelvoTestInstance");
  // Accepts any outcome but Second: a lock that cannot be made must not pass for another running
  // instance, which would keep the program from starting.
  EXPECT_NE(instance.Take(), SingleInstance::Outcome::Second);
  NamedLock::SetLockFolderForTesting("");
}

int g_checks = 0;
// The returned 1 is what CheckUpdateWeekly is expected to hand back when it runs the check; 0
// stands for a check not run.
int CountCheck() {
  ++g_checks;
  // The time is stored before the dialog runs.
  EXPECT_TRUE(IniFile::HasKey(UiCtrl::CLanguageConfig::ConfigPath(), "register", "lastUpdateTs"));
  return 1;
}

TEST(StartupTest, WeeklyUpdateCheckStoresTheTimeFirst) {
  // Read once before the cases, so a time stored by a check that ran can be compared as equal or
  // later.
  const int64_t now = UiCtrl::LocalTimeAsFileTime();
  struct Case {
    const char* name;
    const char* stored;  // nullptr: no key
    bool runs;
  } cases[] = {
      {"no key", nullptr, true},
      {"garbage", "yesterday", true},
      {"six days old", nullptr, false},
      {"eight days old", nullptr, true},
      {"future", nullptr, false},
      {"INT64_MAX", "9223372036854775807", false},
  };
  // Times count in 100 ns steps: 86,400 s × 10,000,000 = 864,000,000,000 a day. Six and eight days
  // lie on either side of the week.
  const std::string sixDays = std::to_string(now - 6 * 864'000'000'000);
  const std::string eightDays = std::to_string(now - 8 * 864'000'000'000);
  const std::string future = std::to_string(now + 864'000'000'000);
  // The indexes follow the table's order, so a row added above these must shift them. The strings
  // are named locals because the table keeps only their pointers.
  cases[2].stored = sixDays.c_str();
  cases[3].stored = eightDays.c_str();
  cases[4].stored = future.c_str();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDirOverride dir;
    const std::string config = dir.file("Config.dat");
    if (c.stored) IniFile::WriteString(config, "register", "lastUpdateTs", c.stored);
    // The counter is global and would otherwise carry over from the case before.
    g_checks = 0;
    EXPECT_EQ(CheckUpdateWeekly(&CountCheck), c.runs ? 1 : 0);
    EXPECT_EQ(g_checks, c.runs ? 1 : 0);
    const std::string after = IniFile::ReadString(config, "register", "lastUpdateTs");
    if (c.runs) {
      EXPECT_GE(ParseLeadingInt64(after), now);
    } else {
      // stored is not null here, since the only row without a key is one that runs. A skipped
      // check must leave the old text untouched.
      EXPECT_EQ(after, c.stored);
    }
  }
}

TEST(StartupTest, VersionStringsComeOnlyFromOurProgram) {
  std::string version = "old", legal = "old";
  EXPECT_EQ(UiCtrl::ReadVersionStrings(nullptr, version, legal), -1);
  EXPECT_EQ(UiCtrl::ReadVersionStrings("/bin/sh", version, legal), -2);
  // Both refused calls must leave the caller's string as it was.
  EXPECT_EQ(version, "old");
  char self[4096] = {};
  // readlink writes no terminator; the zeroed buffer and the one byte held back supply it.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  EXPECT_EQ(UiCtrl::ReadVersionStrings(self, version, legal), 0);
  EXPECT_EQ(version, UiCtrl::kVersionText);
  EXPECT_EQ(legal, UiCtrl::kCopyrightText);
}

TEST(DiagnosticsTest, OsLineParts) {
  EXPECT_EQ(OsPrettyName("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(OsPrettyName("PRETTY_NAME=Plain\n"), "Plain");
  EXPECT_EQ(OsPrettyName("NAME=x\n"), "Linux");
  // An empty value falls back to "Linux" just as a missing key does.
  EXPECT_EQ(OsPrettyName("PRETTY_NAME=\"\"\n"), "Linux");
  EXPECT_EQ(LocaleTerritory("de_AT.UTF-8"), "AT");
  // The territory ends at "@" as well as at ".", so "pt_BR@euro" gives "BR".
  EXPECT_EQ(LocaleTerritory("pt_BR@euro"), "BR");
  EXPECT_EQ(LocaleTerritory("C"), "");
  EXPECT_EQ(LocaleTerritory(nullptr), "");
}

}  // namespace

#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>

#include "ui/app/OutOfMemoryBox.h"

namespace {

TEST(OutOfMemoryBoxTest, WorkerNoticeShowsTheBoxOnTheGuiThreadAndWaitsForIt) {
  std::atomic<bool> returned{false};
  std::atomic<bool> boxOnGuiThread{false};
  QTimer closer;
  // Fires on the GUI thread, also from within the box's own event loop, and so can close the box
  // that the worker is waiting for.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      // Recorded before done() is called, because closing the box releases the worker and ends the
      // wait below.
      boxOnGuiThread = box->thread() == QThread::currentThread() &&
                       box->text() == QStringLiteral("out of memory");
      EXPECT_FALSE(returned.load());  // the worker still waits while the box is up
      box->done(QMessageBox::Ok);
    }
  });
  closer.start(50);
  std::thread worker([&] {
    ShowOutOfMemoryBox("out of memory");
    returned = true;
  });
  // Keeps events running so that the box and the timer can work. Joining first would block the
  // thread the worker needs, and neither would finish.
  EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
  worker.join();
  EXPECT_TRUE(boxOnGuiThread.load());
}

}  // namespace

#include <QThread>

#include "uikit/skin/GuiWait.h"
#include "uikit/skin/QtGuiDispatcher.h"

namespace {

// The GUI thread waits for a worker that itself waits for the GUI thread: the wait serves the
// worker's call, so both finish.
TEST(GuiWaitTest, AWorkerCallingIntoTheWaitingGuiFinishes) {
  std::atomic<bool> done{false};
  std::atomic<bool> ranOnGui{false};
  std::thread worker([&] {
    UiCtrl::QtDispatcher().invokeBlocking(
        [&] { ranOnGui = QThread::currentThread() == qApp->thread(); });
    // Set after the blocking call returns, so once done is seen, ranOnGui already holds its
    // result.
    done = true;
  });
  // The limit of 20 seconds turns a wait that does not serve the worker's call into a false
  // result.
  const bool finished = UiCtrl::GuiWait::until([&] { return done.load(); }, 20000);
  worker.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(ranOnGui);
}

}  // namespace
