#pragma once
// A recovery callback that asks for nothing: for tests that only look at the recovered files.

#include <cstdint>

#include "engine/FileRecoverer.h"

namespace testsupport {

struct QuietRecoverCallback : IFileRecoverCallback {
  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int) override { return 0; }
  int AddBytes(int64_t) override { return 0; }
  int OnFileDone(int32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return 0; }
  int IsCancelled() override { return 0; }
};

}  // namespace testsupport
