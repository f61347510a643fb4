#pragma once
// An opener that records what it was asked to open; installed for its lifetime.

#include <string>
#include <vector>

#include "platform/Opener.h"

namespace testsupport {

class FakeOpener : public IOpener {
 public:
  FakeOpener() { SetOpener(this); }
  ~FakeOpener() override { SetOpener(nullptr); }
  int OpenAddress(const std::string& address) override {
    addresses.push_back(address);
    return result;
  }
  int OpenFolder(const std::string& path) override {
    folders.push_back(path);
    return result;
  }

  int result = 0;
  std::vector<std::string> addresses;
  std::vector<std::string> folders;
};

}  // namespace testsupport
