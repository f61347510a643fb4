// The watch over the main program, driven by scripted wakes: fake spawner, waiter and clock.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "launcher/LauncherCore.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using Kind = WakeReport::Kind;

// Runs the launcher's watch loop without processes, pipes or real time, and checks what it did
// with each wake. A test puts a list of wakes into the fake waiter and calls RunMainProgram, which
// starts "processes" through the fake spawner and takes one wake per wait until the run ends. The
// fakes record the calls made to them, and the tests compare those records with the expected
// starts, windows, flushes and closed descriptors. Spawner and waiter share one fake clock, so
// time passes only when a fake advances it.
struct FakeSpawner : IProcessSpawner {
  struct StartCall {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<int> inherit;
  };
  std::vector<StartCall> starts;
  // Counts from 0, so 0 fails the first start and 1 the first restart; -1 matches no index.
  int failStartAt = -1;       // index of the start that fails
  bool endsWhenWaited = true; // false: a crashed program never ends by itself
  int exitStatus = 0;         // what an ended program exited with
  int kills = 0, reaps = 0, releases = 0;
  testsupport::FakeClock* clock = nullptr;

  bool Start(const std::string& path, const std::vector<std::string>& argv,
             const std::vector<std::pair<std::string, std::string>>& env, const std::vector<int>& inherit,
             ChildProcess& out) override {
    starts.push_back({path, argv, env, inherit});
    // The attempt is already recorded here, so a failed start still counts in starts.
    if (static_cast<int>(starts.size()) - 1 == failStartAt) return false;
    // The first process gets pid 101 and pidfd 201, the second 102 and 202, so the tests can tell
    // the runs apart.
    out.pid = 100 + static_cast<int>(starts.size());
    out.pidfd = 200 + static_cast<int>(starts.size());
    return true;
  }
  bool WaitEnd(ChildProcess& child, uint32_t ms) override {
    if (!endsWhenWaited) {
      // The whole wait is charged to the fake clock at once, which lets a test measure how long
      // the launcher was ready to wait.
      clock->Advance(ms);
      return false;
    }
    child.pid = -1;
    child.exitStatus = exitStatus;
    ++reaps;
    return true;
  }
  void Kill(ChildProcess& child) override {
    child.pid = -1;
    ++kills;
  }
  void Release(ChildProcess&) override { ++releases; }
};

struct FakeNotice : ICrashNotice {
  struct Shown {
    std::string caption, text;
    // Holds the spawner's reap count at the moment of the call, or -1 when no spawner is set; 1
    // means the crashed run had already been collected.
    int reapsBefore;  // the crashed program had ended when the window came up
  };
  std::vector<Shown> shown;
  const FakeSpawner* spawner = nullptr;
  bool Show(const std::string& caption, const std::string& text) override {
    shown.push_back({caption, text, spawner ? spawner->reaps : -1});
    return true;
  }
};

// Plays back the scripted wakes in order and keeps a copy of the wait set passed at each call, so
// a test can see which descriptors were still being watched at that point.
struct FakeWaiter : IWaiter {
  std::deque<WakeReport> script;
  std::vector<WaitSet> sets;
  std::vector<int> closed;
  // Descriptor numbers are invented and never opened: the two events of a first run take 1000 to
  // 1003, those of the next run 1004 to 1007. CloseFd therefore just records the number.
  int nextFd = 1000;
  int eventsMade = 0;
  testsupport::FakeClock* clock = nullptr;

  WakeReport Wait(const WaitSet& set, uint32_t timeoutMs) override {
    sets.push_back(set);
    // Reports a failed wait once the script has run out, since that ends the watch; a time-out
    // here would keep it waiting for ever.
    if (script.empty()) {
      ADD_FAILURE() << "the watch waited past the script";
      WakeReport failed;
      failed.kind = Kind::kFailed;
      return failed;
    }
    WakeReport r = script.front();
    script.pop_front();
    // A time-out costs exactly the time the watch asked for, so the interval is the launcher's
    // choice and not the test's.
    if (r.kind == Kind::kTimeout) clock->Advance(timeoutMs);
    return r;
  }
  bool CreateEvent(NamedEventPipe& out) override {
    ++eventsMade;
    out.readFd = nextFd++;
    out.writeFd = nextFd++;
    return true;
  }
  void CloseFd(int fd) override { closed.push_back(fd); }
};

struct FakeLog : ILauncherLog {
  int flushes = 0;
  std::vector<std::string> lines;
  void Flush() override { ++flushes; }
  void Line(const std::string& text) override { lines.push_back(text); }
};

// Relies on a default-built WakeReport being a time-out.
WakeReport Timeout() { return {}; }
// Index 0 is the crash event and index 1 the memory event, in the reports here as in the wait
// sets.
WakeReport Ready(bool ended, uint32_t crashBytes, uint32_t memoryBytes, bool crashHup = false, bool memHup = false) {
  WakeReport r;
  r.kind = Kind::kReady;
  r.processEnded = ended;
  r.eventBytes[0] = crashBytes;
  r.eventBytes[1] = memoryBytes;
  r.eventHungUp[0] = crashHup;
  r.eventHungUp[1] = memHup;
  return r;
}
WakeReport Failed() {
  WakeReport r;
  r.kind = Kind::kFailed;
  return r;
}
// A process that ends takes its write ends with it, so a plain end arrives with both events hung
// up and no bytes read.
WakeReport Ended() { return Ready(true, 0, 0, true, true); }
WakeReport Crash() { return Ready(false, 1, 0); }
WakeReport Memory() { return Ready(false, 0, 1); }

struct Case {
  const char* what;
  std::vector<WakeReport> wakes;
  int status;
  int starts;           // main program starts
  int notices;          // crash windows shown
  // In each row this is the number of wakes plus the number of windows shown: Memory, Crash, Crash
  // makes three wakes and one window, hence 4.
  int flushes;
};

// Wires the fakes together. The config and the fakes hold pointers to members of this fixture, so
// a fake is renewed by assigning to it in place and its address stays valid.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spawner.clock = &clock;
    waiter.clock = &clock;
    config.folder = "/opt/selvo/";
    config.spawner = &spawner;
    config.waiter = &waiter;
    config.clock = &clock;
    config.crashNotice = &notice;
    notice.spawner = &spawner;
  }
  // Fakes as new, for the next row of a table.
  void Renew() {
    // Assigning a fresh fake also clears its clock pointer, so the pointer has to be set again
    // before the next run. The clock itself is not reset; a test that measures time takes a
    // difference.
    spawner = {};
    spawner.clock = &clock;
    waiter = {};
    waiter.clock = &clock;
    log = {};
    notice.shown.clear();
  }
  int Run(const std::vector<WakeReport>& wakes) {
    // Replaces whatever was left of an earlier script, so a second Run in one test starts from its
    // own wakes.
    waiter.script.assign(wakes.begin(), wakes.end());
    return RunMainProgram(config, log);
  }
  testsupport::FakeClock clock;
  FakeSpawner spawner;
  FakeWaiter waiter;
  FakeLog log;
  FakeNotice notice;
  LauncherConfig config;
};

TEST_F(WatchTest, ScriptedWakes) {
  // A crash flushes once more: its line is in SelvoLog.log while its window waits for the user.
  const std::vector<Case> cases = {
      {"normal end", {Ended()}, 0, 1, 0, 1},
      {"12 s silent: two flushes by time-out, one at the end", {Timeout(), Timeout(), Ended()}, 0, 1, 0, 3},
      {"crash shows the window", {Crash()}, 0, 1, 1, 2},
      {"memory crash restarts", {Memory(), Ended()}, 0, 2, 0, 2},
      {"crash at the first wake after a restart is ignored once", {Memory(), Crash(), Ended()}, 0, 2, 0, 3},
      {"a later crash after a restart shows the window", {Memory(), Timeout(), Crash()}, 0, 2, 1, 4},
      {"a second crash after the ignored one shows the window", {Memory(), Crash(), Crash()}, 0, 2, 1, 4},
      {"two memory crashes, two restarts", {Memory(), Memory(), Ended()}, 0, 3, 0, 3},
      {"a failed wait ends the watch", {Failed()}, 0, 1, 0, 1},
      {"several bytes are one setting", {Ready(false, 7, 0)}, 0, 1, 1, 2},
      {"a byte wins over the process end", {Ready(true, 1, 0, true, true)}, 0, 1, 1, 2},
      {"a memory byte with the end restarts", {Ready(true, 0, 1, true, true), Ended()}, 0, 2, 0, 2},
      {"crash before memory at one wake", {Ready(false, 1, 1)}, 0, 1, 1, 2},
      {"a hang-up without a byte is no setting", {Ready(false, 0, 0, true, false), Ended()}, 0, 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Renew();
    EXPECT_EQ(Run(c.wakes), c.status);
    EXPECT_EQ(static_cast<int>(spawner.starts.size()), c.starts);
    EXPECT_EQ(static_cast<int>(notice.shown.size()), c.notices);
    EXPECT_EQ(log.flushes, c.flushes);
    // Together with the failure in Wait this pins the count: the watch took exactly the scripted
    // wakes, neither fewer nor more.
    EXPECT_TRUE(waiter.script.empty()) << "wakes left over";
    // Every run made its own pair of events, and the launcher closed every end it made.
    EXPECT_EQ(waiter.eventsMade, 2 * c.starts);
    // Two events of two ends each make four descriptors per run; a table row with one restart
    // expects eight.
    EXPECT_EQ(static_cast<int>(waiter.closed.size()), 4 * c.starts);
    EXPECT_EQ(spawner.releases, c.starts);
  }
}

TEST_F(WatchTest, StartsFromItsFolderWithNewEventsEachRun) {
  EXPECT_EQ(Run({Memory(), Ended()}), 0);
  ASSERT_EQ(spawner.starts.size(), 2u);
  for (const auto& s : spawner.starts) {
    EXPECT_EQ(s.path, "/opt/selvo/Selvo");
    EXPECT_EQ(s.argv, std::vector<std::string>{"Selvo"});
    ASSERT_EQ(s.env.size(), 2u);
    // The environment value is the write end's number in decimal, crash event first and memory
    // event second, and the inherit list has to follow the same order.
    EXPECT_EQ(s.env[0].first, "Selvo_Crash__FC1A0E29_3523_4152_B110_3340363E5DB7_");
    EXPECT_EQ(s.env[1].first, "Selvo_Memory_Crash__c3d61a40_a3e6_402b_b373_fd90d30893c8_");
    // Exactly the write ends named in the environment are handed over.
    ASSERT_EQ(s.inherit.size(), 2u);
    EXPECT_EQ(s.env[0].second, std::to_string(s.inherit[0]));
    EXPECT_EQ(s.env[1].second, std::to_string(s.inherit[1]));
  }
  EXPECT_NE(spawner.starts[0].inherit, spawner.starts[1].inherit);
  // The crashed run was waited for and reaped before the new one started.
  EXPECT_EQ(spawner.reaps, 2);
  // The program ended within the wait, so the restart had no need to kill it.
  EXPECT_EQ(spawner.kills, 0);
  // The second run waits on its own process and its own events.
  ASSERT_EQ(waiter.sets.size(), 2u);
  // The fake pidfds are 201 and 202; equal values would mean the watch still waited on the run
  // that had crashed.
  EXPECT_NE(waiter.sets[0].processFd, waiter.sets[1].processFd);
  EXPECT_NE(waiter.sets[0].eventFds[0], waiter.sets[1].eventFds[0]);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("out of memory"), std::string::npos);
}

// A main program that could not open its window fails the launcher with the same status, so that
// the command that started it fails; any other exit is a run that ended.
TEST_F(WatchTest, MainProgramWithoutAWindowEndsTheLauncherWithItsStatus) {
  // Exit statuses 0, 1 and 2 all count as a run that ended; even 2 is not passed on, although the
  // launcher uses that number itself for a failed start.
  const struct {
    int exitStatus;
    int launcherStatus;
  } rows[] = {{0, kLauncherOk}, {1, kLauncherOk}, {2, kLauncherOk}, {kNoDisplayExitStatus, kLauncherNoDisplay}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.exitStatus);
    Renew();
    spawner.exitStatus = row.exitStatus;
    EXPECT_EQ(Run({Ended()}), row.launcherStatus);
  }
  // If the two constants were equal, the last row above could not tell the cases apart.
  EXPECT_NE(kLauncherNoDisplay, kLauncherOk);
}

TEST_F(WatchTest, HungUpEventLeavesTheWaitSet) {
  EXPECT_EQ(Run({Ready(false, 0, 0, false, true), Timeout(), Ended()}), 0);
  ASSERT_EQ(waiter.sets.size(), 3u);
  EXPECT_GE(waiter.sets[0].eventFds[1], 0);
  // A pipe with no writer left stays ready for ever, so leaving it in the set would wake the watch
  // again at once. It is replaced by -1 while the other event and the process are still watched.
  EXPECT_EQ(waiter.sets[1].eventFds[1], -1);
  EXPECT_GE(waiter.sets[1].eventFds[0], 0);
  EXPECT_GE(waiter.sets[1].processFd, 0);
}

TEST_F(WatchTest, CrashedProgramThatDoesNotEndIsKilledBeforeTheRestart) {
  // WaitEnd now uses up its time and returns false, which is the case where the launcher has to
  // kill.
  spawner.endsWhenWaited = false;
  uint64_t before = clock.NowMillis();
  EXPECT_EQ(Run({Memory(), Ended()}), 0);
  EXPECT_EQ(spawner.kills, 1);
  EXPECT_EQ(spawner.starts.size(), 2u);
  // The restart waited the whole bound, and not longer.
  EXPECT_EQ(clock.NowMillis() - before, kCrashedProgramEndMs);
}

TEST_F(WatchTest, MainProgramThatCannotStartEndsWithStatusTwoAndALine) {
  spawner.failStartAt = 0;
  // The script is empty, so any wait after the failed start would be reported as a failure.
  EXPECT_EQ(Run({}), kLauncherStartFailed);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("Failed to start /opt/selvo/Selvo"), std::string::npos);
  EXPECT_EQ(log.flushes, 0);
  // Both events exist before the start is tried, so their four ends have to be closed on this path
  // too.
  EXPECT_EQ(waiter.closed.size(), 4u);
}

TEST_F(WatchTest, RestartThatCannotStartEndsWithStatusTwo) {
  spawner.failStartAt = 1;
  // The memory wake leads to start index 1, which fails; the status is the same as for a failed
  // first start.
  EXPECT_EQ(Run({Memory()}), kLauncherStartFailed);
  EXPECT_EQ(spawner.starts.size(), 2u);
}

// After a crash the launcher's own window tells the user, once the crashed program has ended:
// what happened, the report's path where one was written, and that saved results load again.
TEST_F(WatchTest, ACrashIsToldInTheLaunchersWindowWithTheReportsPath) {
  testsupport::TempDir state;
  config.stateFolder = state.dirWithSlash();
  config.texts.caption = "Rescue ";  // shown without the space the built-in captions end in
  const std::string report = state.file("Qordump0.dmp");
  struct Row {
    const char* what;
    bool written;
    const char* line;
  };
  const Row rows[] = {
      {"report written", true, "Selvo crashed; the crash report is "},
      {"no report", false, "Selvo crashed; no crash report was written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both rows use the same path, so the report of the row before has to go or "no report" would
    // find it.
    std::remove(report.c_str());
    if (row.written) testsupport::WriteFileText(report, "Caught an excetpion!");
    Renew();
    EXPECT_EQ(Run({Crash()}), 0);
    ASSERT_EQ(notice.shown.size(), 1u);
    EXPECT_EQ(notice.shown[0].reapsBefore, 1);
    EXPECT_EQ(notice.shown[0].caption, "Rescue");
    EXPECT_EQ(notice.shown[0].text, CrashNoticeText(config.texts, row.written ? report : ""));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], std::string(row.line) + (row.written ? report : ""));
  }
  // Without a window (no display) the line on stderr and in the log is all there is.
  config.crashNotice = nullptr;
  // The log is emptied so that the single line counted below comes from the run without a window.
  log = {};
  EXPECT_EQ(Run({Crash()}), 0);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(LauncherCrashNotice, SaysWhatHappenedWhereTheReportIsAndThatSavedResultsLoad) {
  const LauncherTexts t = BuiltInLauncherTexts();
  EXPECT_EQ(CrashNoticeText(t, "/root/.local/state/selvo/Qordump0.dmp"),
            "Selvo stopped unexpectedly.\n\nA crash report was written to:\n/root/.local/state/selvo/Qordump0.dmp"
            "\n\nScan results you saved are not lost: start Selvo again and open them with \"Load saved scan "
            "results\" (the folder button at the top of the window).");
  // With an empty path the whole sentence about the report is left out, not just the path.
  EXPECT_EQ(CrashNoticeText(t, "").find("crash report"), std::string::npos);
}

// The defaults describe a system on which the launcher may run: user id 0 and working pidfds.
struct FakeIdentity : ISystemIdentity {
  unsigned uid = 0;
  bool pidfd = true;
  unsigned EffectiveUid() override { return uid; }
  bool PidfdWorks() override { return pidfd; }
};

TEST(LauncherChecks, RefusalsInTheirOrder) {
  LauncherTexts texts = BuiltInLauncherTexts();
  texts.caption = "Cap ";
  texts.notAdministrator = "no admin";
  texts.notNtFamily = "no nt";
  struct Row {
    unsigned uid;
    bool pidfd;
    bool mayRun;
    const char* text;
  };
  // The last row fails both checks and gets the pidfd text, which shows that this check comes
  // before the one for the user. The captions lose their trailing space: "Cap " becomes "Cap".
  const Row rows[] = {
      {0, true, true, ""},
      {1000, true, false, "no admin"},
      {65534, true, false, "no admin"},
      {0, false, false, "no nt"},
      {1000, false, false, "no nt"},
  };
  for (const Row& row : rows) {
    FakeIdentity id;
    id.uid = row.uid;
    id.pidfd = row.pidfd;
    LauncherRefusal refusal;
    EXPECT_EQ(CheckLauncherMayRun(id, texts, refusal), row.mayRun) << row.uid << " " << row.pidfd;
    if (!row.mayRun) {
      EXPECT_EQ(refusal.caption, "Cap");
      EXPECT_EQ(refusal.text, row.text);
    }
  }
}

}  // namespace
