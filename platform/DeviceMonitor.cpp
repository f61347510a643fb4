#include "platform/DeviceMonitor.h"

#include <libudev.h>
#include <unistd.h>

#include <cstring>

#include "platform/Log.h"

BlockDeviceAction BlockDeviceActionOf(const char* action) {
  if (!action) return BlockDeviceAction::None;
  if (std::strcmp(action, "add") == 0) return BlockDeviceAction::Add;
  if (std::strcmp(action, "remove") == 0) return BlockDeviceAction::Remove;
  if (std::strcmp(action, "change") == 0) return BlockDeviceAction::Change;
  return BlockDeviceAction::None;
}

bool UdevDaemonRuns() { return access("/run/udev/control", F_OK) == 0; }

struct BlockDeviceMonitor::State {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
};

BlockDeviceMonitor::BlockDeviceMonitor() : state_(std::make_unique<State>()) {}

BlockDeviceMonitor::~BlockDeviceMonitor() {
  if (state_->monitor) udev_monitor_unref(state_->monitor);
  if (state_->context) udev_unref(state_->context);
}

bool BlockDeviceMonitor::Start() {
  if (state_->monitor) return true;
  state_->context = udev_new();
  if (!state_->context) {
    LogError("%s: no udev context", __func__);
    return false;
  }
  // udev's own events come after it has made the device node, so they are the ones to follow.
  // Where no udev daemon runs (a container, a minimal system) that group stays silent, and the
  // kernel's events are all there is: a loop device attached there would otherwise be seen only
  // at the next refresh.
  const char* group = UdevDaemonRuns() ? "udev" : "kernel";
  state_->monitor = udev_monitor_new_from_netlink(state_->context, group);
  if (!state_->monitor ||
      udev_monitor_filter_add_match_subsystem_devtype(state_->monitor, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(state_->monitor) < 0) {
    LogError("%s: cannot listen to udev's block devices", __func__);
    if (state_->monitor) udev_monitor_unref(state_->monitor);
    state_->monitor = nullptr;
    return false;
  }
  return true;
}

int BlockDeviceMonitor::fd() const {
  return state_->monitor ? udev_monitor_get_fd(state_->monitor) : -1;
}

BlockDeviceAction BlockDeviceMonitor::Receive() {
  if (!state_->monitor) return BlockDeviceAction::None;
  udev_device* device = udev_monitor_receive_device(state_->monitor);
  if (!device) return BlockDeviceAction::None;
  const BlockDeviceAction action = BlockDeviceActionOf(udev_device_get_action(device));
  udev_device_unref(device);
  return action;
}
