// The signal-safe formatter against printf.

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>

#include "platform/SafeFormat.h"

// The second argument is a least width: Dec and SignedDec fill with spaces like %4 and %5, Hex
// with zeros like %08, and longer values are printed whole.
TEST(SafeText, MatchesPrintfForTheFormsTheCrashLinesUse) {
  const uint64_t values[] = {0, 7, 3072, 65535, 0xC0000005u, 0x7ffd12345678ull, UINT64_MAX};
  for (uint64_t v : values) {
    char mine[64], theirs[64];
    SafeText t(mine, sizeof mine);
    t.Dec(v, 4);
    snprintf(theirs, sizeof theirs, "%4" PRIu64, v);
    EXPECT_STREQ(mine, theirs);
    // Without this the hex digits would follow the decimal ones already in the buffer.
    t.Clear();
    t.Hex(v, 8);
    snprintf(theirs, sizeof theirs, "%08" PRIx64, v);
    EXPECT_STREQ(mine, theirs);
  }
  const int64_t signedValues[] = {0, -1, 42, INT64_MIN, INT64_MAX};
  for (int64_t v : signedValues) {
    char mine[64], theirs[64];
    SafeText t(mine, sizeof mine);
    t.SignedDec(v, 5);
    snprintf(theirs, sizeof theirs, "%5" PRId64, v);
    EXPECT_STREQ(mine, theirs);
  }
}

// Eight bytes hold seven characters and the terminator; once full, a further Dec adds nothing and
// the size stays 7.
TEST(SafeText, StopsAtTheEndOfItsBuffer) {
  char buffer[8];
  SafeText t(buffer, sizeof buffer);
  t.Str("abcdefghijkl").Dec(123);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(t.size(), 7u);
}
