#include "launcher/LauncherCore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "launcher/LauncherLog.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NamedLock.h"
#include "platform/SharedLog.h"

namespace {

const std::string& StateFolder(const LauncherConfig& config) {
  return config.stateFolder.empty() ? config.folder : config.stateFolder;
}

constexpr int kCrash = 0;
constexpr int kMemory = 1;
const char* const kEventNames[2] = {kCrashEventName, kMemoryCrashEventName};

enum class WatchEnd { kProcessEnded, kCrash, kMemory, kWaitFailed };

struct Run {
  ChildProcess child;
  NamedEventPipe events[2];
};

void CloseEvents(IWaiter& waiter, Run& run) {
  for (auto& e : run.events) {
    if (e.readFd >= 0) waiter.CloseFd(e.readFd);
    if (e.writeFd >= 0) waiter.CloseFd(e.writeFd);
    e = {};
  }
}

// Starts the main program with new events; false when it did not start.
bool StartMainProgram(const LauncherConfig& config, ILauncherLog& log, Run& run) {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<int> inherit;
  for (int i : {kCrash, kMemory}) {
    // An event that cannot be made is left out; the variable then names nothing.
    std::string variable = NamedEventVariable(kEventNames[i]);
    if (config.waiter->CreateEvent(run.events[i])) {
      env.emplace_back(variable, std::to_string(run.events[i].writeFd));
      inherit.push_back(run.events[i].writeFd);
    } else {
      env.emplace_back(variable, "");
    }
  }
  std::string path = config.folder + config.mainProgram;
  int startErrno = 0;
  bool started = config.spawner->Start(path, {config.mainProgram}, env, inherit, run.child);
  if (!started) startErrno = errno;
  // Only the main program holds the write ends: its end then hangs the pipes up.
  for (auto& e : run.events) {
    if (e.writeFd >= 0) config.waiter->CloseFd(e.writeFd);
    e.writeFd = -1;
  }
  if (!started) {
    CloseEvents(*config.waiter, run);
    log.Line("Failed to start " + path + (startErrno ? std::string(": ") + std::strerror(startErrno) : ""));
    return false;
  }
  DebugTrace("____---hProcess = %X", static_cast<unsigned>(run.child.pid));
  DebugTrace("____---CrashEvent = %X", static_cast<unsigned>(run.events[kCrash].readFd));
  DebugTrace("____---MemoryCrashEvent = %X", static_cast<unsigned>(run.events[kMemory].readFd));
  return true;
}

// The watch loop of one run. restart: this run follows an out-of-memory restart (a CrashEvent
// at its first wake is ignored once, and the flag is cleared).
WatchEnd Watch(const LauncherConfig& config, ILauncherLog& log, Run& run, bool& restart) {
  WaitSet set;
  set.processFd = run.child.pidfd;
  for (int i : {kCrash, kMemory}) set.eventFds[i] = run.events[i].readFd;
  int wakes = 0;
  for (;;) {
    WakeReport report = config.waiter->Wait(set, config.periodMs);
    log.Flush();
    ++wakes;
    if (report.kind == WakeReport::Kind::kTimeout) continue;
    if (report.kind == WakeReport::Kind::kFailed) return WatchEnd::kWaitFailed;
    for (int i : {kCrash, kMemory}) {
      // A hang-up without a byte is no setting; that end leaves the set, or poll would spin.
      if (report.eventBytes[i] == 0 && report.eventHungUp[i]) set.eventFds[i] = -1;
    }
    // A byte wins over the process end: the main program sets its event and ends at once, so
    // both are often ready at one wake.
    if (report.eventBytes[kCrash]) {
      DebugTrace("____---Pos = %d", 1);
      if (restart && wakes <= 1) {
        restart = false;
        continue;
      }
      return WatchEnd::kCrash;
    }
    if (report.eventBytes[kMemory]) {
      DebugTrace("____---Pos = %d", 2);
      restart = true;
      return WatchEnd::kMemory;
    }
    if (report.processEnded) {
      DebugTrace("____---Pos = %d", 0);
      return WatchEnd::kProcessEnded;
    }
  }
}

// Waits for a crashed main program to end (it may still hold its single-instance lock), at most
// kCrashedProgramEndMs, then kills it; reaps it either way.
void EndCrashedProgram(const LauncherConfig& config, ILauncherLog& log, ChildProcess& child) {
  uint64_t start = config.clock->NowMillis();
  for (;;) {
    uint64_t spent = config.clock->NowMillis() - start;
    if (spent >= kCrashedProgramEndMs) break;
    uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(kCrashedProgramEndMs - spent, config.periodMs));
    if (config.spawner->WaitEnd(child, slice)) return;
  }
  log.Line(config.mainProgram + " did not end after its crash; killed");
  config.spawner->Kill(child);
}

}  // namespace

int RunMainProgram(const LauncherConfig& config, ILauncherLog& log) {
  bool restart = false;
  for (;;) {
    Run run;
    if (!StartMainProgram(config, log, run)) return kLauncherStartFailed;
    WatchEnd end = Watch(config, log, run, restart);
    CloseEvents(*config.waiter, run);
    switch (end) {
      case WatchEnd::kProcessEnded: {
        config.spawner->WaitEnd(run.child, 0);
        config.spawner->Release(run.child);
        // The window never opened: the command that started Selvo must not report success.
        if (run.child.exitStatus == kNoDisplayExitStatus) return kLauncherNoDisplay;
        return kLauncherOk;
      }
      case WatchEnd::kWaitFailed:
        log.Line(std::string("The wait for ") + config.mainProgram + " failed; the launcher ends");
        config.spawner->Release(run.child);
        return kLauncherOk;
      case WatchEnd::kMemory:
        EndCrashedProgram(config, log, run.child);
        config.spawner->Release(run.child);
        log.Line(config.mainProgram + " ran out of memory; starting it again");
        continue;
      case WatchEnd::kCrash: {
        // The report is complete once the crashed program has ended.
        EndCrashedProgram(config, log, run.child);
        config.spawner->Release(run.child);
        const std::string report = StateFolder(config) + kCrashReportName;
        const bool written = access(report.c_str(), F_OK) == 0;
        const std::string line = config.mainProgram + " crashed; " +
                                 (written ? "the crash report is " + report : "no crash report was written");
        log.Line(line);
        std::fprintf(stderr, "%s\n", line.c_str());
        log.Flush();  // in SelvoLog.log while the window waits for the user
        if (config.crashNotice)
          config.crashNotice->Show(WindowCaption(config.texts), CrashNoticeText(config.texts, written ? report : ""));
        return kLauncherOk;
      }
    }
  }
}

bool CheckLauncherMayRun(ISystemIdentity& identity, const LauncherTexts& texts, LauncherRefusal& refusal) {
  refusal.caption = WindowCaption(texts);
  if (!identity.PidfdWorks()) {
    refusal.text = texts.notNtFamily;
    return false;
  }
  if (identity.EffectiveUid() != 0) {
    refusal.text = texts.notAdministrator;
    return false;
  }
  return true;
}

int RunLauncherChecked(const LauncherConfig& config) {
  // Held to the end; a second launcher runs on without it, and then leaves the names alone.
  NamedLock loaderMutex;
  bool namesAreStale = loaderMutex.TryAcquire(kLoaderMutexName);
  int fd = OpenLauncherLogFile(StateFolder(config) + kLauncherLogFileName);
  int status;
  {
    CFileMappingLog shared(1, namesAreStale);
    LauncherLog log(&shared, fd);
    status = RunMainProgram(config, log);
    log.Flush();  // the launcher's own last lines
  }
  if (fd >= 0) close(fd);
  return status;
}
