/*
 * Keeps the list short by lengthening the last run when the next one starts at its end: 100+8 and
 * 108+4 become 100+12.
 */
#include "fs/fat/FATDataRunList.h"

void CFATDataRunList::AddRunMerged(const CDataRun& run) {
  if (!runs_.empty()) {
    CDataRun& last = runs_.back();
    if (last.Start >= 0 &&
        static_cast<uint64_t>(last.Start) + static_cast<uint64_t>(last.Length) == static_cast<uint64_t>(run.Start)) {
      // Unsigned addition wraps, where signed overflow would be undefined.
      last.Length = static_cast<int64_t>(static_cast<uint64_t>(last.Length) + static_cast<uint64_t>(run.Length));
      return;
    }
  }
  runs_.push_back(run);
}
