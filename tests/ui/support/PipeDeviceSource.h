#pragma once
// Stands in for the udev monitor: each byte written to a pipe is one block-device event
// ('a' add, 'r' remove, 'c' change, anything else an action that does not matter).

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/DeviceMonitor.h"

namespace testsupport {

class PipeDeviceSource : public IBlockDeviceSource {
 public:
  PipeDeviceSource() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~PipeDeviceSource() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const override { return fds_[0]; }
  BlockDeviceAction Receive() override {
    char c = 0;
    if (read(fds_[0], &c, 1) != 1) return BlockDeviceAction::None;
    return c == 'a' ? BlockDeviceAction::Add
                    : c == 'r' ? BlockDeviceAction::Remove
                               : c == 'c' ? BlockDeviceAction::Change : BlockDeviceAction::None;
  }
  void Send(char c) { EXPECT_EQ(write(fds_[1], &c, 1), 1); }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace testsupport
