#pragma once
// The launcher's shared log: a 2 MiB buffer in shared memory that any process of the system may
// append text to, and that the launcher moves into "SelvoLog.log" after every wake.
//
// Buffer layout (kSharedLogSize bytes, from byte 0 of the mapping):
//   offset 0  u32 LE   used: number of text bytes that follow
//   offset 4  used     text, appended in order, no terminator or separator added
// A robust process-shared mutex guards it; it lives in a second small object named after the
// mutex. Both objects are created 0600 by the launcher (effective uid) and attached to only when
// they belong to that uid and nobody else may open them.

#include <cstdint>

inline constexpr char kSharedLogMappingName[] = "Qor_{1E956C11-4D20-49d7-B4C7-016A342A2D39}";
inline constexpr char kSharedLogMutexName[] = "QorLOG_{1BFCF65F-0766-4a71-B7A3-2EB2CD1412DE}";
inline constexpr uint32_t kSharedLogSize = 0x200000;
inline constexpr uint32_t kSharedLogLockTimeoutMs = 1000;

// The logging interface the shared log implements.
class IKrlLog {
 public:
  virtual int Initialize(int) = 0;
  virtual int Write(const void* bytes, uint32_t length) = 0;

 protected:
  ~IKrlLog() = default;
};

// A view of the buffer layout over memory someone else owns.
class CSharedLogBuffer {
 public:
  // 0 for a null base or a size below 4; else keeps both and returns 1. The count is left as
  // it is: a writer or a second launcher must not lose text that is still waiting for a flush.
  int Attach(uint8_t* base, uint32_t size);
  // Sets the count to 0 (only the creator of a new buffer does this, and a flush).
  void Reset();
  // 0 for null bytes, length 0, a count that is already out of range, or when the text would
  // not fit (nothing is written then); else appends and returns 1.
  int Append(const void* bytes, uint32_t length);
  // One write of the text at the file's position; 1 when all of it was written. A count above
  // size - 4 is refused (0) before anything is read.
  int WriteToFile(int fd) const;
  uint32_t Used() const;
  bool IsAttached() const { return base_ != nullptr; }

 private:
  void SetUsed(uint32_t used);
  uint8_t* base_ = nullptr;
  uint32_t size_ = 0;
};

class CFileMappingLog : public IKrlLog {
 public:
  // createFlag 1 (the launcher): with namesAreStale (the caller holds LoaderMutex, so no live
  // launcher owns them) both names are unlinked and made anew; otherwise live objects are
  // attached to, and new ones made only when none exist. createFlag 0 (a writer): attach only.
  // The one who made the objects zeroes the count and unlinks both names at destruction.
  explicit CFileMappingLog(int createFlag, bool namesAreStale = false,
                           const char* mappingName = kSharedLogMappingName,
                           const char* mutexName = kSharedLogMutexName);
  ~CFileMappingLog();
  CFileMappingLog(const CFileMappingLog&) = delete;
  CFileMappingLog& operator=(const CFileMappingLog&) = delete;

  int Initialize(int) override { return 1; }
  // Appends under the mutex (waiting at most 1,000 ms); 0 when there is no view, the mutex is
  // not obtained or the text does not fit.
  int Write(const void* bytes, uint32_t length) override;
  // Moves the text into the file: writes it, then empties the buffer whether or not the write
  // succeeded. 0 at once for fd < 0 (the buffer is kept), and when the mutex is not obtained.
  int FlushToFile(int fd);

  bool HasView() const { return view_ != nullptr; }
  bool IsCreator() const { return creator_; }
  // Tests: take the mutex and keep it (to die holding it).
  bool LockForTesting() { return Lock(); }

 private:
  struct MutexBlock;
  bool CreateObjects();
  bool AttachObjects();
  bool Lock();
  void Unlock();

  void* view_ = nullptr;
  MutexBlock* mutex_ = nullptr;
  CSharedLogBuffer buffer_;
  int createFlag_;
  bool creator_ = false;
  char mappingName_[128] = {};
  char mutexName_[128] = {};
};
