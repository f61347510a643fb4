#pragma once
// The bad-sector map of one disk: every positioned read of the disk goes through it.
//
// When bad sectors are skipped, a read that fails is read again, finer (halving down to single
// sectors), so that the good sectors around a damaged spot still come back; only sectors whose
// own read fails are recorded, and the read answers failure with those sectors as zeros. A later
// read that touches a recorded sector reads the sectors around it and answers failure again
// without asking the disk for the bad ones. A read past the disk's end (a source that shrank)
// is a failure the same way. A drive that is not ready records nothing: that is no damage.

#include <cstdint>
#include <map>

#include "storage/CriticalLock.h"

class IDrive;

struct CBadSectorRange {
  uint64_t first = 0;
  uint64_t end = 0;  // belongs to the range
};

class CBadSectorMap {
 public:
  CBadSectorMap() = default;
  ~CBadSectorMap();

  // One positioned read of count sectors into buffer; nonzero when every sector was read. A
  // failed read with skipBadSectors leaves the sectors it read in the buffer and zeros in the
  // others. *error receives the drive's error code of a failed read (kDriveErrorNotReady for a
  // drive that is not ready), else 0. May be called on several threads at once.
  int ReadSector(IDrive* drive, void* buffer, uint64_t first, uint64_t count, int skipBadSectors,
                 uint32_t* error);
  // True when some recorded range shares a sector with [first, last].
  bool IsBadRange(uint64_t first, uint64_t last);
  // The recorded sectors among the count sectors from first.
  uint64_t CountBadSectors(uint64_t first, uint64_t count);
  // Records a range; ranges that overlap or touch it are joined with it.
  void AddBadRange(const CBadSectorRange& range);
  void SetSectorSize(int sectorSize);
  int GetSectorSize() const { return m_sectorSize; }
  size_t GetRangeCount();

 private:
  // The first recorded range that ends at or after `first`, as {first, end}; false for none.
  bool NextBadRange(uint64_t first, CBadSectorRange* out);

  CCriticalLock m_lock;
  std::map<uint64_t, CBadSectorRange> m_ranges;  // by first sector; never overlapping
  int m_sectorSize = 512;
};
