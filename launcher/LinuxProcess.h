#pragma once
// The launcher's real processes, waits and identity on Linux: posix_spawn, pidfd and poll.

#include "launcher/LauncherCore.h"

class PosixSpawner : public IProcessSpawner {
 public:
  bool Start(const std::string& path, const std::vector<std::string>& argv,
             const std::vector<std::pair<std::string, std::string>>& env,
             const std::vector<int>& inheritFds, ChildProcess& out) override;
  bool WaitEnd(ChildProcess& child, uint32_t ms) override;
  void Kill(ChildProcess& child) override;
  void Release(ChildProcess& child) override;
};

class PollWaiter : public IWaiter {
 public:
  WakeReport Wait(const WaitSet& set, uint32_t timeoutMs) override;
  bool CreateEvent(NamedEventPipe& out) override { return CreateNamedEventPipe(out); }
  void CloseFd(int fd) override;
};

class ProcessIdentity : public ISystemIdentity {
 public:
  unsigned EffectiveUid() override;
  bool PidfdWorks() override;
};

// Marks every descriptor from 3 up close-on-exec: whatever the launcher inherited from its own
// parent never reaches the programs it starts.
void MarkInheritedDescriptorsCloseOnExec();
