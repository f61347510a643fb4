#pragma once
// Lock order of the browser's model, checked in debug builds: NodeManagerLock, then a list
// model's lock, then the innermost mutexes (location filter, icon records). Each thread keeps
// the ranks it holds; taking a lock of a lower rank than one already held aborts, so an
// inversion shows up at once in any test instead of as a rare deadlock.

#include <mutex>

namespace FileSelCtrl {

enum class LockRank : int {
  NodeManager = 1,
  ListModel = 2,
  Inner = 3,
};

// Called around every acquisition and release of a ranked lock; no-ops in release builds.
void NoteLockTaken(LockRank rank);
void NoteLockReleased(LockRank rank);

// A mutex that reports its rank. Works with std::lock_guard and std::unique_lock.
template <class Mutex, LockRank Rank>
class RankedMutex {
 public:
  void lock() {
    NoteLockTaken(Rank);
    mutex_.lock();
  }
  bool try_lock() {
    NoteLockTaken(Rank);
    if (mutex_.try_lock()) return true;
    NoteLockReleased(Rank);
    return false;
  }
  void unlock() {
    mutex_.unlock();
    NoteLockReleased(Rank);
  }

 private:
  Mutex mutex_;
};

using NodeManagerMutex = RankedMutex<std::recursive_mutex, LockRank::NodeManager>;
using ListModelMutex = RankedMutex<std::mutex, LockRank::ListModel>;
using InnerMutex = RankedMutex<std::mutex, LockRank::Inner>;

}  // namespace FileSelCtrl
