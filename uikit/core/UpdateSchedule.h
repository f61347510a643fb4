#pragma once
// When the weekly update check is due. Times are FILETIME values of the local time (100 ns
// since 1601-01-01), as Config.dat's "lastUpdateTs" keeps them.

#include <cstdint>

namespace UiCtrl {

inline constexpr int64_t kUpdateInterval = 6'048'000'000'000;  // seven days

// Due when at least seven days have passed since stored; a stored time in the future postpones
// the check until seven days after it. Safe for any stored value (garbage reads as 0).
bool IsUpdateDue(int64_t now, int64_t stored);

// The local wall-clock time as a FILETIME value.
int64_t LocalTimeAsFileTime();

}  // namespace UiCtrl
