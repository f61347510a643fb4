#pragma once
// DOS dates and times (FAT and exFAT timestamps) to UTC file times.

#include <cstdint>

// 1970-01-01 in file-time units (100 ns since 1601-01-01).
inline constexpr uint64_t kDosFileTimeUnixEpoch = 116444736000000000ull;

// DOS date and time (local wall-clock) to a UTC FILETIME with the machine's zone and that date's
// daylight saving; 0 for an impossible date or time.
uint64_t DosDateTimeToFileTimeUtc(uint16_t date, uint16_t time);
// DOS date and time that are already at a known offset from UTC (in minutes east) to a UTC
// FILETIME, without the machine's zone; 0 for an impossible date or time.
uint64_t DosDateTimeToFileTimeAtOffset(uint16_t date, uint16_t time, int offsetMinutes);
// Plausibility of the fields alone (month 1-12, day 1-31; hour < 24, minute < 60, s/2 < 30).
// Inline: the FAT sector scans test the dates of nearly every sector of a disk.
inline bool IsDosDatePlausible(uint16_t date) {
  const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F;
  return day != 0 && month != 0 && month <= 12;
}
inline bool IsDosTimePlausible(uint16_t time) {
  const unsigned s2 = time & 0x1F, minute = (time >> 5) & 0x3F, hour = time >> 11;
  return hour < 24 && minute < 60 && s2 < 30;
}
