#include "filesel/model/LockRank.h"

#include <cstdio>
#include <cstdlib>

namespace FileSelCtrl {

#ifndef NDEBUG
namespace {
// A plain array, not a vector: the record must still work in the static destructors that run
// after the thread's own thread_local objects are gone (the process-wide node manager's).
constexpr int kMaxHeld = 64;
struct Held {
  int ranks[kMaxHeld];
  int count;
};
thread_local Held t_held{};
}  // namespace

void NoteLockTaken(LockRank rank) {
  const int r = static_cast<int>(rank);
  // The same rank again is the re-entrant NodeManagerLock or a second list model; only a step
  // back to an earlier rank can close a cycle.
  const int top = (t_held.count < kMaxHeld ? t_held.count : kMaxHeld) - 1;
  if (top >= 0 && r < t_held.ranks[top]) {
    std::fprintf(stderr, "lock-rank violation: taking rank %d while holding rank %d\n", r, t_held.ranks[top]);
    std::abort();
  }
  // Deeper re-entry than the record holds is only not recorded; the order check stays sound
  // for the ranks recorded below it.
  if (t_held.count < kMaxHeld) t_held.ranks[t_held.count] = r;
  ++t_held.count;
}

void NoteLockReleased(LockRank rank) {
  const int r = static_cast<int>(rank);
  if (t_held.count > kMaxHeld) {
    --t_held.count;
    return;
  }
  for (int i = t_held.count - 1; i >= 0; --i) {
    if (t_held.ranks[i] == r) {
      for (int j = i; j + 1 < t_held.count; ++j) t_held.ranks[j] = t_held.ranks[j + 1];
      --t_held.count;
      return;
    }
  }
}
#else
void NoteLockTaken(LockRank) {}
void NoteLockReleased(LockRank) {}
#endif

}  // namespace FileSelCtrl
