/*
 * Puts itself in as the process's usage reporter on construction and then stores disk reports,
 * texts and events in three separate lists, each in arrival order. A mutex guards them, and the
 * getters return copies, so a test can read while other threads report.
 */
#pragma once
// A usage reporter that keeps what it is given; installed while the object lives.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/UsageReporter.h"

namespace testsupport {

class RecordingUsageReporter : public IUsageReporter {
 public:
  RecordingUsageReporter() { SetUsageReporterForTesting(this); }
  // Leaves no test reporter set rather than restoring an earlier one, so keep only one alive at a
  // time.
  ~RecordingUsageReporter() override { SetUsageReporterForTesting(nullptr); }

  void ReportDisks(const DiskSummary* disks, int count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies the entries, so the caller may reuse its array; a count of 0 or less is still stored,
    // as an empty report.
    reports_.emplace_back(disks, disks + (count > 0 ? count : 0));
  }
  void SetText(int id, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Repeated ids are appended, not replaced, and null text is stored as an empty string.
    texts_.emplace_back(id, text ? text : "");
  }
  void SendEvent(int id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(id);
  }

  std::vector<std::vector<DiskSummary>> Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  std::vector<std::pair<int, std::string>> Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::vector<int> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<DiskSummary>> reports_;
  std::vector<std::pair<int, std::string>> texts_;
  std::vector<int> events_;
};

}  // namespace testsupport
