#pragma once
// The re-entrant lock the devices lock with, and its scoped guard.
//
// Re-entrant because a disk device reopened inside its own read runs the dynamic-disk test,
// which reads through the same device on the same thread.

#include <mutex>

class CCriticalLock {
 public:
  CCriticalLock() = default;
  CCriticalLock(const CCriticalLock&) = delete;
  CCriticalLock& operator=(const CCriticalLock&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class CCriticalLockGuard {
 public:
  explicit CCriticalLockGuard(CCriticalLock* lock) : lock_(lock) {
    if (lock_) lock_->Enter();
  }
  ~CCriticalLockGuard() {
    if (lock_) lock_->Leave();
  }
  CCriticalLockGuard(const CCriticalLockGuard&) = delete;
  CCriticalLockGuard& operator=(const CCriticalLockGuard&) = delete;

 private:
  CCriticalLock* lock_;
};
