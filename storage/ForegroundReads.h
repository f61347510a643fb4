#pragma once
// Reads a user waits for (a recovery, a preview) go before the read back of what a scan could
// not read yet. The read back waits between its reads while one runs, and a moment after the
// last one ended (or after a result was shown), so that the user's next choice is not held
// behind a failed read of a dying disk, which may take seconds.

#include <cstdint>

class ForegroundReads {
 public:
  // Counts one reader while it lives.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };

  // Whether a read back should wait now: a reader runs, or the last one ended (or Touch was
  // called) less than kQuietMillis ago.
  static bool ShouldWait();
  // Something the user waits for ended now (a reader, a result shown).
  static void Touch();

  static constexpr uint64_t kQuietMillis = 1000;
};
