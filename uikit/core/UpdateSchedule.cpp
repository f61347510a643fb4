#include "uikit/core/UpdateSchedule.h"

#include <ctime>

#include "platform/Clock.h"

namespace UiCtrl {

bool IsUpdateDue(int64_t now, int64_t stored) {
  // now - interval cannot overflow for any real clock; stored + interval could.
  return !(now - kUpdateInterval < stored);
}

int64_t LocalTimeAsFileTime() {
  const LocalTime t = GetLocalTime();
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // The wall-clock fields read as if they were UTC: that is the local time's FILETIME.
  const int64_t seconds = static_cast<int64_t>(timegm(&tm));
  constexpr int64_t kEpochDifference = 11'644'473'600;  // 1601 -> 1970, seconds
  return (seconds + kEpochDifference) * 10'000'000 + int64_t{t.millisecond} * 10'000;
}

}  // namespace UiCtrl
