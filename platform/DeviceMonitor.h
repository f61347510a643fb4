#pragma once
// Block devices coming and going (a USB stick plugged in, a card taken out, a partition table
// rewritten), heard from udev so that the list of scan targets follows the machine.

#include <memory>

enum class BlockDeviceAction { None, Add, Remove, Change };

// udev's action word; anything else (bind, unbind, move, online, offline) is None.
BlockDeviceAction BlockDeviceActionOf(const char* action);

// Whether a udev daemon runs (its control socket exists): the monitor then hears udev's events,
// else the kernel's.
bool UdevDaemonRuns();

// Something with a descriptor that becomes readable when an action can be received. The
// program's source is the udev monitor below; tests use a pipe.
class IBlockDeviceSource {
 public:
  virtual ~IBlockDeviceSource() = default;
  virtual int fd() const = 0;
  // Takes one pending event without waiting; None when there is none or it does not matter.
  virtual BlockDeviceAction Receive() = 0;
};

// A udev monitor on the "block" subsystem.
class BlockDeviceMonitor : public IBlockDeviceSource {
 public:
  BlockDeviceMonitor();
  ~BlockDeviceMonitor() override;
  BlockDeviceMonitor(const BlockDeviceMonitor&) = delete;
  BlockDeviceMonitor& operator=(const BlockDeviceMonitor&) = delete;

  // False (and logged) when udev cannot be reached: the program then runs without the events.
  bool Start();
  int fd() const override;
  BlockDeviceAction Receive() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
