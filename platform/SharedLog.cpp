/*
 * Keeps a log in shared memory that several processes can append to and that can be written out to
 * a file. The constructor creates or attaches two named objects, the byte buffer and a
 * process-shared robust mutex. Write and FlushToFile hold that mutex around each use of the
 * buffer. The buffer starts with a four-byte little-endian count of used bytes, and the logged
 * bytes follow it.
 */
#include "platform/SharedLog.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Log.h"
#include "platform/SafeFormat.h"

// The mutex object: the robust mutex and a flag that its creator sets once the mutex is
// initialised, so that an attacher never locks a half-made mutex.
struct CFileMappingLog::MutexBlock {
  pthread_mutex_t mutex;
  // ftruncate fills a new object with zeros, so this reads as not ready until the creator stores
  // kMutexReady.
  std::atomic<uint32_t> ready;
};

namespace {

constexpr uint32_t kMutexReady = 0x4C4F4752;  // "RGOL"

uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void ShmName(char (&out)[128], const char* name) {
  std::snprintf(out, sizeof out, "/%s", name ? name : "");
}

// Opens an existing object only when it is ours alone and has the expected size.
int OpenOwnObject(const char* name, off_t size) {
  int fd = shm_open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st;
  // The size must match because touching a mapped page past the object's end raises SIGBUS. EACCES
  // is set last, after close, so the constructor sees a refused object as different from an absent
  // one.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 0777) != 0600 || st.st_size != size) {
    DebugOutput("Shared log object %s is not ours or has the wrong size: not attached\n", name);
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int CreateObject(const char* name, off_t size) {
  // O_EXCL fails on an existing name, so the mode and size below are set only on an object made
  // here.
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // The umask may have taken bits away; nobody else may have any.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, size) != 0) {
    close(fd);
    shm_unlink(name);
    return -1;
  }
  return fd;
}

void* MapObject(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping outlives the descriptor, which is closed here on success and failure alike;
  // callers must not use it again.
  close(fd);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

// --- CSharedLogBuffer ---

int CSharedLogBuffer::Attach(uint8_t* base, uint32_t size) {
  // Four bytes are the least that holds the count. The count itself is left alone, so an attaching
  // process keeps what others have logged.
  if (!base || size < 4) return 0;
  base_ = base;
  size_ = size;
  return 1;
}

void CSharedLogBuffer::Reset() {
  if (base_) SetUsed(0);
}

uint32_t CSharedLogBuffer::Used() const { return base_ ? LoadLe32(base_) : 0; }

void CSharedLogBuffer::SetUsed(uint32_t used) { StoreLe32(base_, used); }

int CSharedLogBuffer::Append(const void* bytes, uint32_t length) {
  if (!base_ || !bytes || length == 0) return 0;
  // The sum is done in 64 bits so that a large length cannot wrap past the check. With size 100
  // and 90 bytes used, a length of 6 just fits (90 + 6 + 4), while 7 is refused whole, never cut.
  uint64_t used = Used();
  if (used + length + 4 > size_) return 0;
  std::memcpy(base_ + 4 + used, bytes, length);
  // The count moves last: a writer killed in the middle leaves the old, consistent count.
  std::atomic_thread_fence(std::memory_order_release);
  SetUsed(static_cast<uint32_t>(used + length));
  return 1;
}

int CSharedLogBuffer::WriteToFile(int fd) const {
  if (!base_) return 0;
  uint32_t used = Used();
  // The count comes from shared memory, so it is checked against the room behind it before it sets
  // how much is read. Attach guarantees size_ is at least 4, so the subtraction cannot wrap.
  if (used > size_ - 4) return 0;
  if (used == 0) return 1;
  return SafeWriteAll(fd, base_ + 4, used) ? 1 : 0;
}

// --- CFileMappingLog ---

CFileMappingLog::CFileMappingLog(int createFlag, bool namesAreStale, const char* mappingName,
                                 const char* mutexName)
    : createFlag_(createFlag) {
  ShmName(mappingName_, mappingName);
  ShmName(mutexName_, mutexName);
  bool ok;
  if (createFlag_) {
    if (namesAreStale) {
      // Left by a launcher that no longer runs, or planted: never trusted, never read.
      shm_unlink(mappingName_);
      shm_unlink(mutexName_);
      ok = CreateObjects();
    } else {
      ok = AttachObjects();
      // Only an absent object leads to creation; one that OpenOwnObject refused gives EACCES and
      // is left in place.
      if (!ok && errno == ENOENT) ok = CreateObjects();
    }
  } else {
    ok = AttachObjects();
  }
  if (!ok) DebugOutput("Failed to create map file!\n");
}

bool CFileMappingLog::CreateObjects() {
  // The mutex first, fully made, so that whoever finds the buffer also finds its lock.
  int mfd = CreateObject(mutexName_, sizeof(MutexBlock));
  if (mfd < 0) return false;
  auto* block = static_cast<MutexBlock*>(MapObject(mfd, sizeof(MutexBlock)));
  if (!block) {
    shm_unlink(mutexName_);
    return false;
  }
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  int rc = pthread_mutex_init(&block->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    munmap(block, sizeof(MutexBlock));
    shm_unlink(mutexName_);
    return false;
  }
  // Pairs with the acquire load in Lock: a process that sees this value also sees the initialised
  // mutex.
  block->ready.store(kMutexReady, std::memory_order_release);

  int fd = CreateObject(mappingName_, kSharedLogSize);
  void* view = fd >= 0 ? MapObject(fd, kSharedLogSize) : nullptr;
  if (!view) {
    if (fd >= 0) shm_unlink(mappingName_);
    DebugOutput("Failed to map the map file!\n");
    munmap(block, sizeof(MutexBlock));
    shm_unlink(mutexName_);
    return false;
  }
  view_ = view;
  mutex_ = block;
  // Set only once both objects exist, so the destructor removes names only when this instance made
  // them.
  creator_ = true;
  buffer_.Attach(static_cast<uint8_t*>(view_), kSharedLogSize);
  buffer_.Reset();
  return true;
}

bool CFileMappingLog::AttachObjects() {
  int fd = OpenOwnObject(mappingName_, kSharedLogSize);
  if (fd < 0) return false;
  void* view = MapObject(fd, kSharedLogSize);
  if (!view) {
    DebugOutput("Failed to map the map file!\n");
    return false;
  }
  int mfd = OpenOwnObject(mutexName_, sizeof(MutexBlock));
  auto* block = mfd >= 0 ? static_cast<MutexBlock*>(MapObject(mfd, sizeof(MutexBlock))) : nullptr;
  if (!block) {
    // The constructor tests errno for ENOENT afterwards, and munmap could overwrite it.
    int saved = errno;
    munmap(view, kSharedLogSize);
    errno = saved;
    return false;
  }
  view_ = view;
  mutex_ = block;
  buffer_.Attach(static_cast<uint8_t*>(view_), kSharedLogSize);
  return true;
}

CFileMappingLog::~CFileMappingLog() {
  if (view_) munmap(view_, kSharedLogSize);
  if (mutex_) munmap(mutex_, sizeof(MutexBlock));
  // Unlinking removes only the names; processes that still have the objects mapped can go on using
  // them.
  if (creator_) {
    shm_unlink(mappingName_);
    shm_unlink(mutexName_);
  }
}

bool CFileMappingLog::Lock() {
  if (!mutex_ || mutex_->ready.load(std::memory_order_acquire) != kMutexReady) return false;
  struct timespec deadline;
  // pthread_mutex_timedlock takes an absolute CLOCK_REALTIME time, so a retry does not lengthen
  // the wait. Nanoseconds must stay below one second: 800000000 plus 500 ms gives 1300000000,
  // which becomes one more second and 300000000.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kSharedLogLockTimeoutMs / 1000;
  deadline.tv_nsec += static_cast<long>(kSharedLogLockTimeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc;
  do {
    rc = pthread_mutex_timedlock(&mutex_->mutex, &deadline);
  } while (rc == EINTR);
  // With EOWNERDEAD the caller already holds the lock. Unlocking without marking the mutex
  // consistent would make it unusable for everyone from then on.
  if (rc == EOWNERDEAD) {
    // A writer died holding the lock. Appends move the count last, so the buffer is whole.
    pthread_mutex_consistent(&mutex_->mutex);
    return true;
  }
  return rc == 0;
}

// Call only after Lock returned true; mutex_ is not checked here.
void CFileMappingLog::Unlock() { pthread_mutex_unlock(&mutex_->mutex); }

int CFileMappingLog::Write(const void* bytes, uint32_t length) {
  if (!view_ || !Lock()) {
    DebugOutput("Failed to request the permission to write to buffer!\n");
    return 0;
  }
  int result = buffer_.Append(bytes, length);
  Unlock();
  return result;
}

int CFileMappingLog::FlushToFile(int fd) {
  if (fd < 0) return 0;
  if (!view_ || !Lock()) {
    DebugOutput("Failed to request the permission to write to log file!\n");
    return 0;
  }
  // Writing out and emptying share one hold of the lock, so no append can land between them and be
  // wiped unwritten.
  int result = buffer_.WriteToFile(fd);
  buffer_.Reset();
  Unlock();
  return result;
}
