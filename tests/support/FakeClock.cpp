/*
 * Hands itself to SetClockForTesting, then null at destruction; lifetimes should not overlap.
 */
#include "tests/support/FakeClock.h"

namespace testsupport {

FakeClock::FakeClock(uint64_t startMillis) : now_(startMillis) { SetClockForTesting(this); }
FakeClock::~FakeClock() { SetClockForTesting(nullptr); }

}  // namespace testsupport
