/*
 * Hands out the reporter held in an atomic pointer, or a static do-nothing object while that is
 * null, so callers need no null check.
 */
#include "platform/UsageReporter.h"

#include <atomic>

namespace {

class NullUsageReporter : public IUsageReporter {
 public:
  void ReportDisks(const DiskSummary*, int) override {}
  void SetText(int, const char*) override {}
  void SendEvent(int) override {}
};

NullUsageReporter g_nullReporter;
std::atomic<IUsageReporter*> g_reporter{nullptr};

}  // namespace

IUsageReporter& GetUsageReporter() {
  IUsageReporter* r = g_reporter.load();
  return r ? *r : g_nullReporter;
}

void SetUsageReporterForTesting(IUsageReporter* reporter) { g_reporter.store(reporter); }
