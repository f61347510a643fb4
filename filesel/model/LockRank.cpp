#include "filesel/model/LockRank.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace FileSelCtrl {

#ifndef NDEBUG
namespace {
thread_local std::vector<int> t_held;
}

void NoteLockTaken(LockRank rank) {
  const int r = static_cast<int>(rank);
  // The same rank again is the re-entrant NodeManagerLock or a second list model; only a step
  // back to an earlier rank can close a cycle.
  if (!t_held.empty() && r < t_held.back()) {
    std::fprintf(stderr, "lock-rank violation: taking rank %d while holding rank %d\n", r, t_held.back());
    std::abort();
  }
  t_held.push_back(r);
}

void NoteLockReleased(LockRank rank) {
  const int r = static_cast<int>(rank);
  for (auto it = t_held.rbegin(); it != t_held.rend(); ++it) {
    if (*it == r) {
      t_held.erase(std::next(it).base());
      return;
    }
  }
}
#else
void NoteLockTaken(LockRank) {}
void NoteLockReleased(LockRank) {}
#endif

}  // namespace FileSelCtrl
