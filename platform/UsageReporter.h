#pragma once
// Usage statistics. Nothing is sent anywhere: the installed reporter is a null reporter whose
// calls do nothing. Tests install a recording one to see what the program would report.

#include <cstddef>
#include <cstdint>

// One collected disk as the disk report describes it; the layout is fixed (536 bytes).
struct DiskSummary {
  char16_t Product[260];  // UTF-16, NUL-terminated
  uint64_t TotalSectors;
  uint32_t BytesPerSector;
  uint32_t BusType;
};
static_assert(sizeof(DiskSummary) == 536);
static_assert(offsetof(DiskSummary, TotalSectors) == 520);
static_assert(offsetof(DiskSummary, BytesPerSector) == 528);
static_assert(offsetof(DiskSummary, BusType) == 532);

class IUsageReporter {
 public:
  virtual ~IUsageReporter() = default;
  virtual void ReportDisks(const DiskSummary* disks, int count) = 0;
  virtual void SetText(int id, const char* text) = 0;
  virtual void SendEvent(int id) = 0;
};

// The installed reporter (the null reporter unless a test installed another).
IUsageReporter& GetUsageReporter();
// nullptr restores the null reporter. The reporter must outlive its installation.
void SetUsageReporterForTesting(IUsageReporter* reporter);
