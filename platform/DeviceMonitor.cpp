#include "platform/DeviceMonitor.h"

#include <libudev.h>

#include <cstring>

#include "platform/Log.h"

BlockDeviceAction BlockDeviceActionOf(const char* action) {
  if (!action) return BlockDeviceAction::None;
  if (std::strcmp(action, "add") == 0) return BlockDeviceAction::Add;
  if (std::strcmp(action, "remove") == 0) return BlockDeviceAction::Remove;
  if (std::strcmp(action, "change") == 0) return BlockDeviceAction::Change;
  return BlockDeviceAction::None;
}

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
  state_->monitor = udev_monitor_new_from_netlink(state_->context, "udev");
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
