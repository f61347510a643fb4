#pragma once
// SelvoLoader's work without any user interface: the checks, the start of the main program and
// the watch over it.
//
// The watch waits on the main program's end and on its two events, 5,000 ms at a time, and
// moves the shared log into SelvoLog.log after every wake. The main program's end ends the
// watch; MemoryCrashEvent starts the main program again (once the crashed one has ended);
// after CrashEvent the launcher itself is the crash reporter: once the crashed program has
// ended it tells the user in a small window that the program stopped, where the crash report
// is and that saved scan results can be loaded (no separate reporter program is shipped).
// Everything that touches processes, descriptors, time and windows comes in through the
// interfaces below, so the whole supervision runs against fakes in tests.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "launcher/LauncherTexts.h"
#include "platform/Display.h"
#include "platform/NamedEvent.h"

class IClock;

struct ChildProcess {
  int pid = -1;
  int pidfd = -1;  // readable once the process has ended
  int exitStatus = -1;  // its exit code once reaped after exiting by itself, else -1
};

class IProcessSpawner {
 public:
  virtual ~IProcessSpawner() = default;
  // Starts path with argv (no shell, no search), the launcher's environment with env added or
  // replaced, and of the launcher's descriptors only inheritFds. False when it did not start.
  virtual bool Start(const std::string& path, const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::vector<int>& inheritFds, ChildProcess& out) = 0;
  // Waits at most ms for the child's end; true (and the child reaped, its exitStatus set) when it
  // has ended.
  virtual bool WaitEnd(ChildProcess& child, uint32_t ms) = 0;
  // Ends the child at once and reaps it.
  virtual void Kill(ChildProcess& child) = 0;
  // Forgets the child (closes its descriptor).
  virtual void Release(ChildProcess& child) = 0;
};

// The window that tells the user of a crash.
class ICrashNotice {
 public:
  virtual ~ICrashNotice() = default;
  // Shows the text and returns once the user has closed it; false when no window could be shown
  // (no display).
  virtual bool Show(const std::string& caption, const std::string& text) = 0;
};

// The objects of one wait: -1 is not in the set.
struct WaitSet {
  int processFd = -1;
  int eventFds[2] = {-1, -1};  // CrashEvent, MemoryCrashEvent (read ends)
};

// What one wake found. Bytes of an event are drained: several bytes are one setting.
struct WakeReport {
  enum class Kind { kTimeout, kReady, kFailed };
  Kind kind = Kind::kTimeout;
  bool processEnded = false;
  uint32_t eventBytes[2] = {0, 0};
  bool eventHungUp[2] = {false, false};  // the write end is gone
};

class IWaiter {
 public:
  virtual ~IWaiter() = default;
  virtual WakeReport Wait(const WaitSet& set, uint32_t timeoutMs) = 0;
  virtual bool CreateEvent(NamedEventPipe& out) = 0;
  virtual void CloseFd(int fd) = 0;
};

class ISystemIdentity {
 public:
  virtual ~ISystemIdentity() = default;
  virtual unsigned EffectiveUid() = 0;
  // The "NT family" of this system: a kernel with pidfd (Linux 5.3 or later).
  virtual bool PidfdWorks() = 0;
};

// Where the launcher's lines and the shared log's text go.
class ILauncherLog {
 public:
  virtual ~ILauncherLog() = default;
  // Moves the shared log's text into SelvoLog.log.
  virtual void Flush() = 0;
  // One line of the launcher's own (failed start, restart, crash).
  virtual void Line(const std::string& text) = 0;
};

inline constexpr uint32_t kWatchPeriodMs = 5000;
// How long a crashed main program may take to end before it is killed.
inline constexpr uint32_t kCrashedProgramEndMs = 15000;
// The crash report of a run: its first report always has the number 0.
inline constexpr const char kCrashReportName[] = "Qordump0.dmp";

struct LauncherConfig {
  std::string folder;                  // the launcher's folder, with a trailing '/'
  std::string stateFolder;             // SelvoLog.log and the crash report ("" = folder)
  std::string mainProgram = "Selvo";
  uint32_t periodMs = kWatchPeriodMs;
  IProcessSpawner* spawner = nullptr;
  IWaiter* waiter = nullptr;
  IClock* clock = nullptr;
  ISystemIdentity* identity = nullptr;
  ICrashNotice* crashNotice = nullptr;  // null: the crash is told on stderr only
  LauncherTexts texts = BuiltInLauncherTexts();
};

// Exit statuses of the launcher.
inline constexpr int kLauncherOk = 0;
inline constexpr int kLauncherRefused = 1;
inline constexpr int kLauncherStartFailed = 2;
// No display to show the window on: refused before the start, or the main program could not open
// its window and ended with the same status. Anything else the main program ends with is a run.
inline constexpr int kLauncherNoDisplay = kNoDisplayExitStatus;

// Starts and watches the main program until it ends or crashes; the exit status. The log is
// flushed after every wake; lines written after the last wake wait for the caller's flush.
int RunMainProgram(const LauncherConfig& config, ILauncherLog& log);

struct LauncherRefusal {
  std::string caption;
  std::string text;
};
// The checks: the "NT family" (474) first, then the administrator (473). True when the launcher
// may run; else the message to show.
bool CheckLauncherMayRun(ISystemIdentity& identity, const LauncherTexts& texts, LauncherRefusal& refusal);

// The whole launcher after its checks: LoaderMutex, SelvoLog.log, the shared log, the watch.
int RunLauncherChecked(const LauncherConfig& config);
