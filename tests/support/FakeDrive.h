#pragma once
// A fake drive for the drive table: geometry, length and READ CAPACITY answers, identity,
// read faults, not-ready answers, short reads, unplugging, and counters of what was asked.
//
// Its content is generated: every 512-byte piece holds its index (see StampedBytes), so a
// drive of any length costs no memory; or it is an image file's (SetContentFile). A read gate
// holds reads past an offset until it opens, so a test can catch a scan at a known place.
// Handles opened on it share its state; install it with InstallDriveTable({drive.Entry()}).

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/DriveIo.h"
#include "platform/DriveTable.h"

namespace testsupport {

class FakeDrive {
 public:
  struct Read {
    uint64_t offset;
    uint64_t bytes;
    bool failed = false;  // answered with a read fault
  };

  // A drive of lengthBytes with the synthesised geometry of that length and sector size.
  explicit FakeDrive(uint64_t lengthBytes, uint32_t sectorSize = 512);

  DriveEntry Entry(const std::string& name = "fake0") const;

  void SetGeometry(int64_t cylinders, uint32_t tracks, uint32_t sectorsPerTrack,
                   uint32_t bytesPerSector);
  void FailGeometry(bool fail = true);
  void SetLength(uint64_t bytes);
  void FailLength(bool fail = true);
  // READ CAPACITY answer of a target (0 or 1): the capacity (last block + 1), or a failure.
  void SetReadCapacity(int target, uint64_t capacity);
  void FailReadCapacity(int target);
  void SetIdentity(const DriveIdentity& identity);
  // Reads that touch the sector (in units of the drive's sector size) fail with a read fault.
  void FailSector(uint64_t sector);
  // Reads that touch one of the count sectors from first fail with a read fault (a dead stretch).
  void FailStretch(uint64_t first, uint64_t count);
  // Reads that touch one of the count sectors from first fail with a read fault every other time
  // on average, whatever their length (a weak area); the same seed fails the same reads.
  void WeakenStretch(uint64_t first, uint64_t count, uint32_t seed = 1);
  // From the read after the next `afterReads` on, every read fails as a device that is gone
  // (ENODEV: unplugged, detached); its size stays what it was.
  void GoAway(int afterReads = 0);
  // Reads that failed with a read fault: the attempts a failing disk was made to grind.
  int FailedReads() const;
  // The next k reads that touch [from, to) (sectors) fail as not ready; k < 0: all of them.
  void SetNotReady(int k, uint64_t from = 0, uint64_t to = UINT64_MAX);
  // Reads that touch the sector return `shortBy` bytes fewer than asked.
  void SetShortRead(uint64_t sector, uint64_t shortBy);
  // Opens fail, reads fail as not ready, the geometry fails.
  void Unplug();
  // The medium behind the path changes: a reopen finds another device.
  void ReplaceMedium();
  // Replaces the generated content of one sector (bytes beyond the sector size are ignored,
  // missing bytes are zero).
  void WriteSector(uint64_t sector, const std::vector<uint8_t>& bytes);
  // Reads return their byte count without writing the buffer (for huge reads into reserved
  // memory).
  void SetContentless(bool contentless);
  // The drive's content and length become the file's (read-only, read at each read; sectors
  // written with WriteSector still win). False when the file cannot be opened.
  bool SetContentFile(const std::string& path);
  // Reads that touch a byte in [offset, end) wait until the gate opens; one that was held on a
  // drive unplugged meanwhile then fails as not ready, as a read in flight on a pulled stick.
  void CloseReadGate(uint64_t offset, uint64_t end = UINT64_MAX);
  void OpenReadGate();
  // Waits until a read is held at the gate; false after timeoutMs without one.
  bool WaitForHeldRead(int timeoutMs) const;
  int HeldReads() const;         // reads waiting at the gate now

  int ReadCalls() const;         // every positioned read, probes included
  std::vector<Read> Reads() const;
  void ClearReads();
  int Opens() const;             // handles opened so far
  int OpenHandles() const;       // handles open now
  int CapacityQueries(int target) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Whether, in the reads of a run that began with `unread` (per 512-byte sector, 1: not read),
// every sector read after the first retry (a read touching a sector not read when the run began,
// or met failing in it) had been read before it, well or not, or is one of those: the run tried
// all it was to read before it tried anything again.
bool GoodSectorsFirst(const std::vector<FakeDrive::Read>& reads, std::vector<uint8_t> unread);

}  // namespace testsupport
