#pragma once
// The scan driver set up as the whole-volume tests use it: a program folder of its own holding
// the Config.dat given (none for nullptr: the settings' defaults), a clock that lets a short scan
// end at once, a progress strip to wait on, a result tree that records what the scan found, and
// every file type asked for. The test selects its targets on `graph` and scans them. Members in
// the order they are made: the driver last, so that it goes first, before what it reports to.
// Header only: the tests that use it link the engine, the toolkit library does not.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "engine/RecoveryGraph.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/Wait.h"

namespace testsupport {

struct TestScanDriver {
  explicit TestScanDriver(const char* config = "[register]\nbRevise=0\n") {
    if (config) std::ofstream(programDir.file("Config.dat")) << config;
    graph.SetProgressSink(&strip);
    graph.SetResultTree(&tree);
    graph.SetFileTypes(127);
  }
  TestScanDriver(const TestScanDriver&) = delete;
  TestScanDriver& operator=(const TestScanDriver&) = delete;

  // One scan of the selected targets in `mode`, waited for to its end (and its thread).
  ::testing::AssertionResult ScanToTheEnd(int mode, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const int started = graph.DoScan(mode);
    if (started != 0) return ::testing::AssertionFailure() << "the scan did not start: " << started;
    if (!WaitUntil([&] { return strip.finishedCount.load() > 0; }, limit))
      return ::testing::AssertionFailure() << "the scan did not end in time";
    graph.WaitScanThread();
    return ::testing::AssertionSuccess();
  }

  // What the driver holds let go of, before the targets and devices it was given go.
  void Release() {
    graph.ReleaseController(true);
    graph.SetResultTree(nullptr);
    graph.SetProgressSink(nullptr);
    graph.SelectPartition(nullptr);
  }

  ProgramDirOverride programDir;
  FakeClock clock;
  TestProgressStrip strip;
  RecordingResultTree tree;
  RecoveryGraph graph;
};

}  // namespace testsupport
