#pragma once
// Named mutexes between processes (the launcher's LoaderMutex, the main program's single-instance
// mutex): an flock on "<name>.lock" in a folder only the effective user can write: /run/selvo
// (0700) for root, else $XDG_RUNTIME_DIR. "Already exists" is "the lock is held elsewhere".

#include <string>

inline constexpr const char kLoaderMutexName[] = "Selvo_Loader_{E1AB3D3B-FEBF-4281-BD7E-5655BE739E67}";

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Tries once, without waiting. True when this process now holds the lock; false when another
  // holds it or the lock file cannot be made (HeldElsewhere() tells the two apart).
  bool TryAcquire(const char* name);
  void Release();
  bool IsHeld() const { return fd_ >= 0; }
  bool HeldElsewhere() const { return heldElsewhere_; }

  // The folder of the lock files with a trailing '/', made 0700 when missing; "" when there is
  // none that is safe to use.
  static std::string LockFolder();
  // Tests put the lock files elsewhere; "" restores the default.
  static void SetLockFolderForTesting(const std::string& dirWithSlash);

 private:
  int fd_ = -1;
  bool heldElsewhere_ = false;
};
