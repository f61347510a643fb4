#include "platform/DosTime.h"

#include <ctime>

uint64_t DosDateTimeToFileTimeUtc(uint16_t date, uint16_t time) {
  if (!IsDosDatePlausible(date) || !IsDosTimePlausible(time)) return 0;
  int day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return 0;
  // mktime consults the zone database on every call (microseconds each, a million entries on
  // a large volume), so the start of each local hour is converted once and kept. The zone's
  // offset cannot change inside an hour; an entry is trusted only while the process's zone
  // (as tzset last set it) is the one it was made under.
  struct HourSlot {
    uint32_t key = UINT32_MAX;
    long zone = 0;
    int daylight = 0;
    const char* name = nullptr;
    int64_t utcStart = 0;
    bool valid = false;
  };
  thread_local HourSlot slots[256];
  const uint32_t key = (static_cast<uint32_t>(date) << 5) | static_cast<uint32_t>(time >> 11);
  HourSlot& slot = slots[(key ^ (key >> 8)) & 0xFF];
  if (slot.key != key || slot.zone != ::timezone || slot.daylight != ::daylight || slot.name != ::tzname[0]) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = time >> 11;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    slot.key = key;
    slot.zone = ::timezone;
    slot.daylight = ::daylight;
    slot.name = ::tzname[0];
    slot.valid = t != static_cast<std::time_t>(-1);
    slot.utcStart = static_cast<int64_t>(t);
  }
  if (!slot.valid) return 0;
  const int64_t seconds = slot.utcStart + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
  int64_t ft = seconds * 10000000 + static_cast<int64_t>(kDosFileTimeUnixEpoch);
  return ft > 0 ? static_cast<uint64_t>(ft) : 0;
}

namespace {
// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool IsDosDateReal(uint16_t date) {
  if (!IsDosDatePlausible(date)) return false;
  int day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(day > kDays[month - 1] || (month == 2 && day == 29 && !leap));
}
}  // namespace

uint64_t DosDateTimeToFileTimeAtOffset(uint16_t date, uint16_t time, int offsetMinutes) {
  if (!IsDosDateReal(date) || !IsDosTimePlausible(time)) return 0;
  const int64_t days = DaysFromCivil(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
  const int64_t seconds = days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2 -
                          static_cast<int64_t>(offsetMinutes) * 60;
  const int64_t ft = seconds * 10000000 + static_cast<int64_t>(kDosFileTimeUnixEpoch);
  return ft > 0 ? static_cast<uint64_t>(ft) : 0;
}
