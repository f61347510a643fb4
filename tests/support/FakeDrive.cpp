/*
 * Simulates a drive whose answers and faults a test sets while other threads may be reading it.
 * FakeDrive's setters and counters, the handles opened through its Entry and the entry's callbacks
 * all work on one shared State under its mutex, so a change takes effect on handles already open.
 * A read is logged, may wait at the gate, then passes the fault checks in a fixed order before its
 * bytes are produced. GoodSectorsFirst judges the resulting log afterwards.
 */
#include "tests/support/FakeDrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace testsupport {

// Held by shared_ptr from the drive, its entries and its handles, so it outlives the FakeDrive
// while one of those remains. The mutex guards the fields; the content descriptor is owned here
// and closed with the last holder.
struct FakeDrive::State {
  ~State() {
    if (contentFd >= 0) ::close(contentFd);
  }
  mutable std::mutex mutex;
  mutable std::condition_variable gateChanged;  // the gate opened, or a read arrived at it
  bool gateClosed = false;
  uint64_t gateOffset = 0;
  uint64_t gateEnd = UINT64_MAX;
  int heldReads = 0;
  int contentFd = -1;
  uint64_t length = 0;
  uint32_t sectorSize = 512;
  bool failLength = false;
  bool failGeometry = false;
  DISK_GEOMETRY geometry;
  bool capacityOk[2] = {false, false};
  uint64_t capacity[2] = {0, 0};
  int capacityQueries[2] = {0, 0};
  bool haveIdentity = false;
  DriveIdentity identity;
  std::set<uint64_t> failSectors;
  std::map<uint64_t, uint64_t> failStretches;  // first sector -> end (not included)
  std::map<uint64_t, uint64_t> weakStretches;  // the same, failing every other read on average
  uint32_t weakState = 1;
  int goneAfter = -1;                          // reads before the device goes away; -1 never
  int failedReads = 0;
  // 0 is off, a positive count runs down with each refused read, a negative one never runs out.
  int notReadyLeft = 0;
  uint64_t notReadyFrom = 0;
  uint64_t notReadyTo = UINT64_MAX;
  std::set<uint64_t> shortSectors;
  uint64_t shortBy = 0;
  bool unplugged = false;
  bool contentless = false;
  uint64_t medium = 1;
  std::map<uint64_t, std::vector<uint8_t>> sectors;
  int readCalls = 0;
  std::vector<FakeDrive::Read> reads;
  int opens = 0;
  int openHandles = 0;

  bool InStretch(uint64_t offset, uint64_t bytes) const { return Meets(failStretches, offset, bytes); }

  // Looks only at the last stretch that starts at or before the read's last sector, so it counts
  // on stretches that do not nest. For a stretch 10 -> 20, a read of sectors 19 to 25 meets it (20
  // > 19), and one of 20 to 25 does not.
  bool Meets(const std::map<uint64_t, uint64_t>& stretches, uint64_t offset, uint64_t bytes) const {
    if (bytes == 0 || stretches.empty()) return false;
    const uint64_t first = offset / sectorSize;
    const uint64_t last = (offset + bytes - 1) / sectorSize;
    auto it = stretches.upper_bound(last);
    if (it == stretches.begin()) return false;
    --it;
    return it->second > first;
  }

  // A read of a weak area: fails with one chance in two.
  bool WeakFails(uint64_t offset, uint64_t bytes) {
    if (!Meets(weakStretches, offset, bytes)) return false;
    // The generator steps only for reads that meet a weak stretch, so the outcome depends on the
    // seed and the order of those reads, not on reads elsewhere. Bit 16 is used because the low
    // bits of such a generator repeat after short periods.
    weakState = weakState * 1103515245u + 12345u;
    return (weakState >> 16) & 1;
  }

  bool Touches(const std::set<uint64_t>& sectors, uint64_t offset, uint64_t bytes) const {
    if (bytes == 0) return false;
    uint64_t first = offset / sectorSize;
    uint64_t last = (offset + bytes - 1) / sectorSize;
    auto it = sectors.lower_bound(first);
    return it != sectors.end() && *it <= last;
  }
};

namespace {

class FakeHandle final : public IDrive {
 public:
  explicit FakeHandle(std::shared_ptr<FakeDrive::State> state) : state_(std::move(state)) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The medium is fixed at opening: after ReplaceMedium this handle keeps its old FileId and its
    // geometry query fails, while a new handle gets the new number.
    medium_ = state_->medium;
    ++state_->opens;
    ++state_->openHandles;
    handle_ = 100 + state_->opens;
  }
  ~FakeHandle() override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    --state_->openHandles;
  }

  int64_t ReadAt(void* buffer, uint64_t offset, size_t bytes, uint32_t* error) override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    FakeDrive::State& s = *state_;
    // Counted and logged before the gate and the fault checks, so held and refused reads show up
    // too.
    ++s.readCalls;
    s.reads.push_back(FakeDrive::Read{offset, bytes});
    *error = kDriveErrorNone;
    // Overlap of two half-open ranges: a read ending exactly at gateOffset passes, and so does an
    // empty one.
    if (s.gateClosed && bytes > 0 && offset + bytes > s.gateOffset && offset < s.gateEnd) {
      ++s.heldReads;
      s.gateChanged.notify_all();
      // Waiting releases the mutex, so the test can open the gate or unplug the drive meanwhile;
      // the checks below then see the state as it is after the wait.
      s.gateChanged.wait(lock, [&] { return !s.gateClosed; });
      --s.heldReads;
    }
    if (s.unplugged) {
      *error = kDriveErrorNotReady;
      return -1;
    }
    if (bytes > 0 && s.notReadyLeft != 0) {
      uint64_t first = offset / s.sectorSize;
      uint64_t last = (offset + bytes - 1) / s.sectorSize;
      if (first < s.notReadyTo && last >= s.notReadyFrom) {
        if (s.notReadyLeft > 0) --s.notReadyLeft;
        *error = kDriveErrorNotReady;
        return -1;
      }
    }
    // readCalls already includes this read, hence the strict comparison.
    if (s.goneAfter >= 0 && s.readCalls > s.goneAfter) {
      *error = kDriveErrorGone;
      return -1;
    }
    // WeakFails comes last so that a read failing for a fixed reason does not use up a step of the
    // random sequence.
    if (s.Touches(s.failSectors, offset, bytes) || s.InStretch(offset, bytes) || s.WeakFails(offset, bytes)) {
      ++s.failedReads;
      s.reads.back().failed = true;
      *error = kDriveErrorReadFault;
      return -1;
    }
    // A read across the end is clipped and one past it returns 0 bytes without an error: with a
    // length of 1000, 1024 bytes at offset 512 give 488.
    uint64_t avail = offset >= s.length ? 0 : std::min<uint64_t>(bytes, s.length - offset);
    if (s.Touches(s.shortSectors, offset, bytes)) avail = avail > s.shortBy ? avail - s.shortBy : 0;
    if (!s.contentless) {
      auto* out = static_cast<uint8_t*>(buffer);
      if (s.contentFd >= 0) {
        const int64_t got = avail > 0 ? PreadFull(s.contentFd, out, avail, offset) : 0;
        if (got < 0) {
          *error = kDriveErrorReadFault;
          return -1;
        }
        // Where the file gives fewer bytes than the drive's length promises, the rest reads as
        // zeros.
        std::memset(out + got, 0, avail - static_cast<uint64_t>(got));
      } else {
        for (uint64_t i = 0; i < avail; ++i) {
          uint64_t pos = offset + i;
          uint64_t index = pos / 512;
          // Each 8-byte group repeats the piece's index, low byte first, computed from the
          // absolute position so that unaligned reads agree with aligned ones. In piece 258
          // (0x102) the bytes go 0x02, 0x01, then six zeros.
          out[i] = static_cast<uint8_t>(index >> (8 * (pos % 8)));
        }
      }
      if (avail > 0) {
        // Written sectors are laid over either kind of content, starting with the one that holds
        // the offset; the position check trims those the read covers only in part.
        auto it = s.sectors.lower_bound(offset / s.sectorSize);
        for (; it != s.sectors.end() && it->first * s.sectorSize < offset + avail; ++it) {
          for (uint64_t i = 0; i < s.sectorSize; ++i) {
            uint64_t pos = it->first * s.sectorSize + i;
            if (pos < offset || pos >= offset + avail) continue;
            out[pos - offset] = i < it->second.size() ? it->second[i] : 0;
          }
        }
      }
    }
    return static_cast<int64_t>(avail);
  }

  bool GetGeometry(DISK_GEOMETRY* out) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->failGeometry || state_->unplugged || medium_ != state_->medium) return false;
    *out = state_->geometry;
    return true;
  }

  bool GetLengthBytes(uint64_t* out) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->failLength || state_->unplugged) return false;
    *out = state_->length;
    return true;
  }

  bool ReadCapacity(int target, uint64_t* capacity) override {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (target < 0 || target > 1) return false;
    // Counted before the answer is chosen, so refused queries count as well.
    ++state_->capacityQueries[target];
    if (!state_->capacityOk[target]) return false;
    *capacity = state_->capacity[target];
    return true;
  }

  DriveFileId FileId() const override { return DriveFileId{3, medium_, 0}; }
  int HandleValue() const override { return handle_; }

 private:
  std::shared_ptr<FakeDrive::State> state_;
  uint64_t medium_ = 0;
  int handle_ = 0;
};

}  // namespace

FakeDrive::FakeDrive(uint64_t lengthBytes, uint32_t sectorSize) : state_(std::make_shared<State>()) {
  state_->length = lengthBytes;
  state_->sectorSize = sectorSize;
  DISK_GEOMETRY& g = state_->geometry;
  g.MediaType = kMediaFixed;
  g.TracksPerCylinder = kSynthHeads;
  g.SectorsPerTrack = kSynthSectorsPerTrack;
  g.BytesPerSector = sectorSize;
  // Whole cylinders only: the division drops a remainder at the end of the drive.
  g.Cylinders = static_cast<int64_t>(lengthBytes / (uint64_t{kSynthHeads} * kSynthSectorsPerTrack * sectorSize));
}

DriveEntry FakeDrive::Entry(const std::string& name) const {
  DriveEntry e;
  e.kind = DriveKind::Fake;
  e.path = name;
  // The callbacks capture the state, not this, so the entry stays usable after the FakeDrive is
  // gone.
  std::shared_ptr<State> state = state_;
  e.openFake = [state]() -> std::unique_ptr<IDrive> {
    {
      // The lock must end with this block: FakeHandle's constructor takes the same non-recursive
      // mutex and would deadlock.
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->unplugged) return nullptr;
    }
    return std::make_unique<FakeHandle>(state);
  };
  e.fakeIdentity = [state](DriveIdentity* out) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->haveIdentity || state->unplugged) return false;
    *out = state->identity;
    return true;
  };
  return e;
}

// Holds the mutex to the end of the enclosing function, so getters copy their result before it is
// released.
#define LOCKED std::lock_guard<std::mutex> lock(state_->mutex)

void FakeDrive::SetGeometry(int64_t cylinders, uint32_t tracks, uint32_t spt, uint32_t bps) {
  LOCKED;
  state_->geometry.Cylinders = cylinders;
  state_->geometry.TracksPerCylinder = tracks;
  state_->geometry.SectorsPerTrack = spt;
  state_->geometry.BytesPerSector = bps;
}
void FakeDrive::FailGeometry(bool fail) { LOCKED; state_->failGeometry = fail; }
void FakeDrive::SetLength(uint64_t bytes) { LOCKED; state_->length = bytes; }
void FakeDrive::FailLength(bool fail) { LOCKED; state_->failLength = fail; }
void FakeDrive::SetReadCapacity(int target, uint64_t capacity) {
  LOCKED;
  state_->capacityOk[target & 1] = true;
  state_->capacity[target & 1] = capacity;
}
void FakeDrive::FailReadCapacity(int target) { LOCKED; state_->capacityOk[target & 1] = false; }
void FakeDrive::SetIdentity(const DriveIdentity& identity) {
  LOCKED;
  state_->haveIdentity = true;
  state_->identity = identity;
}
void FakeDrive::FailSector(uint64_t sector) { LOCKED; state_->failSectors.insert(sector); }
void FakeDrive::FailStretch(uint64_t first, uint64_t count) {
  LOCKED;
  // Keyed by the first sector: a second call with the same start replaces the earlier length.
  if (count > 0) state_->failStretches[first] = first + count;
}
void FakeDrive::WeakenStretch(uint64_t first, uint64_t count, uint32_t seed) {
  LOCKED;
  if (count > 0) state_->weakStretches[first] = first + count;
  // Restarts the one sequence that all weak stretches share.
  state_->weakState = seed;
}
// Stored as an absolute count: after 5 reads, GoAway(2) sets 7, so reads 6 and 7 pass this check
// and the 8th fails.
void FakeDrive::GoAway(int afterReads) { LOCKED; state_->goneAfter = state_->readCalls + afterReads; }
int FakeDrive::FailedReads() const { LOCKED; return state_->failedReads; }
void FakeDrive::SetNotReady(int k, uint64_t from, uint64_t to) {
  LOCKED;
  state_->notReadyLeft = k;
  state_->notReadyFrom = from;
  state_->notReadyTo = to;
}
void FakeDrive::SetShortRead(uint64_t sector, uint64_t shortBy) {
  LOCKED;
  state_->shortSectors.insert(sector);
  // One amount serves all short sectors; the latest call sets it.
  state_->shortBy = shortBy;
}
void FakeDrive::WriteSector(uint64_t sector, const std::vector<uint8_t>& bytes) {
  LOCKED;
  state_->sectors[sector] = bytes;
}
void FakeDrive::Unplug() { LOCKED; state_->unplugged = true; }
bool FakeDrive::SetContentFile(const std::string& path) {
  // The file is opened and checked before the state is touched, so a failure leaves the current
  // content in place.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  LOCKED;
  // Closed under the lock because ReadAt reads from this descriptor while holding it.
  if (state_->contentFd >= 0) ::close(state_->contentFd);
  state_->contentFd = fd;
  state_->length = static_cast<uint64_t>(st.st_size);
  DISK_GEOMETRY& g = state_->geometry;
  g.Cylinders = static_cast<int64_t>(state_->length / (uint64_t{kSynthHeads} * kSynthSectorsPerTrack * state_->sectorSize));
  return true;
}
void FakeDrive::CloseReadGate(uint64_t offset, uint64_t end) {
  LOCKED;
  state_->gateClosed = true;
  state_->gateOffset = offset;
  state_->gateEnd = end;
}
void FakeDrive::OpenReadGate() {
  LOCKED;
  state_->gateClosed = false;
  // Wakes all waiters, since held reads and WaitForHeldRead share this condition variable.
  state_->gateChanged.notify_all();
}
bool FakeDrive::WaitForHeldRead(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // The predicate is tested first, so a read already held returns true without waiting.
  return state_->gateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return state_->heldReads > 0; });
}
int FakeDrive::HeldReads() const { LOCKED; return state_->heldReads; }
void FakeDrive::ReplaceMedium() { LOCKED; ++state_->medium; }
void FakeDrive::SetContentless(bool contentless) { LOCKED; state_->contentless = contentless; }
int FakeDrive::ReadCalls() const { LOCKED; return state_->readCalls; }
std::vector<FakeDrive::Read> FakeDrive::Reads() const { LOCKED; return state_->reads; }
void FakeDrive::ClearReads() { LOCKED; state_->reads.clear(); state_->readCalls = 0; }
int FakeDrive::Opens() const { LOCKED; return state_->opens; }
int FakeDrive::OpenHandles() const { LOCKED; return state_->openHandles; }
int FakeDrive::CapacityQueries(int target) const { LOCKED; return state_->capacityQueries[target & 1]; }

#undef LOCKED

// Both arguments describe 512-byte sectors; unread is a private copy that gathers failures as the
// log is replayed. For four fresh sectors, a failed read of 0-1, then 2-3, then 0 again passes;
// retrying 0 before 2-3 fails, as sector 2 is then neither tried nor unread.
bool GoodSectorsFirst(const std::vector<FakeDrive::Read>& reads, std::vector<uint8_t> unread) {
  std::vector<uint8_t> tried(unread.size(), 0);
  bool retried = false;
  for (const FakeDrive::Read& r : reads) {
    const uint64_t first = r.offset / 512;
    // Rounded up so that a partly read sector counts, and clamped to the map: 700 bytes at offset
    // 512 cover sectors 1 and 2.
    const uint64_t end = std::min<uint64_t>((r.offset + r.bytes + 511) / 512, unread.size());
    // Decided over the whole read before its sectors are judged, so a retry that also takes in an
    // untried sector is caught. Once set, the flag stays.
    for (uint64_t s = first; s < end && !retried; ++s) retried = unread[s] != 0;
    for (uint64_t s = first; s < end; ++s) {
      if (retried && !tried[s] && !unread[s]) return false;
      if (!retried) tried[s] = 1;
      // Marked after the check above, so a first attempt that fails does not count as its own
      // retry.
      if (r.failed) unread[s] = 1;
    }
  }
  return true;
}

}  // namespace testsupport
