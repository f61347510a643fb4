#pragma once
// The bad-sector map of one disk: every positioned read of the disk goes through it, and it
// reads a failing disk as a careful copier does.
//
// While a pass reads the disk (a scan, a recovery, a preview), a read that fails is not split
// up in it: its sectors are marked "not read yet" and the read answers failure with zeros there.
// A reader that needs the bytes asks for them to be read back at once (a spot of a few sectors
// costs a few failed reads, see ReadBack); but once a reader's reads fail in a row, it is crossing
// a damaged area: nothing is read back for it until the pass ends, and the reads that follow
// inside its skip window are not sent to the disk at all (marked "not read yet" too). The window
// starts at 64 KiB past the failure and doubles with each failure of that reader that follows
// without a good read of its own between, so a dead stretch costs a few failed reads however long
// it is, and the good areas beyond it are read first. The reader's next good read closes it.
//
// "In a row" is counted per reading thread: several threads read the same disk at once (the deep
// scan's read-ahead, a preview beside a recovery), and two failures of two threads, each at an
// isolated bad spot, say nothing about a damaged area between them. Were they counted as one
// run, blocks of good sectors around scattered bad ones would wait unread until the pass's end,
// after the searches analysed them.
//
// What is "not read yet" is read back, finer, when the pass asks for it (ReadBack): the
// stretches a skip passed over are read once in pieces of at most 1 MiB; the edges of each
// stretch that still fails are trimmed a sector at a time from each end until one fails, and
// what is left inside is scraped a sector at a time, so that each sector that cannot be read
// costs one failed read. Each MiB of the disk allows a limited number of failed reads (the
// pass's included), and so does the disk overall (CScanSettings): what the limits leave
// // untried stays "not read yet". A sector is "bad" only once it failed alone. Both kinds are
// zeros without I/O in every later read, and both are counted as unread.
//
// A read past the disk's end (a source that shrank) keeps what the disk gave; the sectors past
// its end are bad at once. A drive that is not ready records nothing: that is no damage. A disk
// that is gone is never asked again: every read fails with kDriveErrorGone. It is gone when its
// driver says so (SetGone), or after a run of failed reads with no good read between that spans
// more than an eighth of it, when a sector it gave before fails too (a damaged area leaves the
// sectors outside it readable; a disk unplugged, detached or dead does not).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <unordered_map>

#include "storage/CriticalLock.h"

class IDrive;

struct CBadSectorRange {
  uint64_t first = 0;
  uint64_t end = 0;  // belongs to the range
};

// Sectors as ranges that never overlap nor touch (a range added is joined with its neighbours).
class CSectorRangeSet {
 public:
  void Add(uint64_t first, uint64_t last);
  void Remove(uint64_t first, uint64_t last);
  // The first range that ends at or after `first`; false for none.
  bool Next(uint64_t first, CBadSectorRange* out) const;
  uint64_t Count(uint64_t first, uint64_t last) const;
  size_t Size() const { return m_ranges.size(); }
  void Clear() { m_ranges.clear(); }
  const std::map<uint64_t, uint64_t>& Ranges() const { return m_ranges; }

 private:
  std::map<uint64_t, uint64_t> m_ranges;  // first -> last
};

class CBadSectorMap {
 public:
  // One read of `count` sectors at `at` into `to`: the count of whole sectors read (count when
  // the read was whole; fewer for a read that ended short at the source's end), or -1 for a
  // failed read with *error set (a kDriveError* code).
  using ReadOnce = std::function<int64_t(uint8_t* to, uint64_t at, uint64_t count, uint32_t* error)>;

  CBadSectorMap() = default;
  ~CBadSectorMap();

  // One positioned read of count sectors into buffer; nonzero when every sector was read. A
  // failed read with skipBadSectors leaves the sectors it read in the buffer and zeros in the
  // others, which the map counts as unread. *error receives the drive's error code of a failed
  // read (kDriveErrorNotReady for a drive that is not ready, kDriveErrorGone once the disk is
  // gone), else 0. May be called on several threads at once.
  int ReadSector(IDrive* drive, void* buffer, uint64_t first, uint64_t count, int skipBadSectors,
                 uint32_t* error);
  int ReadSectorWith(const ReadOnce& read, void* buffer, uint64_t first, uint64_t count, int skipBadSectors,
                     uint32_t* error);
  // Reads back, finer and within the limits of failed reads, the sectors "not read yet" among
  // the count sectors from first. `stop()` true ends it at once; what is left stays "not read
  // yet". Asked during a pass (not `endOfPass`), it reads nothing right after failed reads in
  // a row of the asking thread (that reader is crossing a damaged area, read back at the pass's
  // end), and what a window skipped only when the asking thread's last read was good. Answers
  // the sectors that came back.
  uint64_t ReadBack(IDrive* drive, uint64_t first, uint64_t count, const std::function<bool()>& stop,
                    bool endOfPass = true);
  uint64_t ReadBackWith(const ReadOnce& read, uint64_t first, uint64_t count, const std::function<bool()>& stop,
                        bool endOfPass = true);

  // True when some recorded range (bad or not read yet) shares a sector with [first, last].
  bool IsBadRange(uint64_t first, uint64_t last);
  // The unread sectors (bad and not read yet) among the count sectors from first.
  uint64_t CountBadSectors(uint64_t first, uint64_t count);
  // Of those, the ones not read yet.
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count);
  // Records a bad range; ranges that overlap or touch it are joined with it.
  void AddBadRange(const CBadSectorRange& range);
  void SetSectorSize(int sectorSize);
  int GetSectorSize() const { return m_sectorSize; }
  // The disk's size, for the skip window's largest step and the run that says a disk is gone.
  void SetTotalSectors(uint64_t total) { m_totalSectors = total; }
  size_t GetRangeCount();

  // The disk does not answer any more: no read is sent to it from now on.
  void SetGone();
  bool IsGone() const { return m_gone.load(); }
  // Failed reads sent to the disk so far.
  uint64_t GetFailedReads() const { return m_failedReads.load(); }

  static constexpr uint64_t kFirstSkipBytes = 64 * 1024;
  static constexpr uint64_t kLargestSkipBytes = uint64_t{1} << 30;
  static constexpr uint64_t kReadBackPieceBytes = 1 << 20;
  // Failed reads in a row after which the disk is checked for being gone.
  static constexpr uint64_t kGoneRun = 16;

 private:
  bool NextRecorded(uint64_t first, CBadSectorRange* out);
  // Under the lock: whether a read at `at` lies in a skip window, and how far the window goes.
  bool InSkipWindowLocked(uint64_t at, uint64_t* windowEnd) const;
  // Under the lock: a failed read of the calling thread, ending at `end`; a second one in a row
  // opens its skip window from `end`, each later one doubles it.
  void NoteStreakFailureLocked(uint64_t end);
  void NoteGoodRead(uint64_t at);
  // After failed reads in a row over a wide span: reads again one sector read well before. When
  // that fails too (or nothing was ever read and the run spans more than half the disk), the disk
  // is gone. False then.
  bool CheckStillThere(const ReadOnce& read);
  // A read of [first, end) failed: its sectors are "not read yet" (bad, for a single sector
  // read), the skip window grows, and the run of failures is checked.
  void NoteFailedRead(uint64_t first, uint64_t end);
  // Whether one more failed read may be spent at `sector`.
  // `limited`: the MiB's own limit applies too, besides the disk's.
  bool MayFailLocked(uint64_t sector, bool limited) const;
  uint64_t SectorsPerMiB() const;

  CCriticalLock m_lock;
  CSectorRangeSet m_bad;      // failed alone, or past the source's end
  CSectorRangeSet m_skipped;  // not read yet: skipped, never asked for
  CSectorRangeSet m_tried;    // not read yet: part of a larger read that failed
  int m_sectorSize = 512;
  std::atomic<uint64_t> m_totalSectors{0};
  // One reading thread's failed reads since its last good one, and its skip window: reads that
  // start in [skipFrom, skipFrom + skipLength) are not sent. A thread has an entry only while its
  // last read failed.
  struct Streak {
    uint64_t count = 0;
    uint64_t skipFrom = 0;
    uint64_t skipLength = 0;
  };
  std::unordered_map<std::thread::id, Streak> m_streaks;
  // Failed reads of any thread since the last good one, and the sectors they span: the disk may
  // be gone.
  uint64_t m_runCount = 0;
  uint64_t m_runFirst = 0;
  uint64_t m_runEnd = 0;
  bool m_probeDue = false;
  uint64_t m_lastGood = 0;  // the first sector of the last good read
  bool m_haveGood = false;
  std::unordered_map<uint64_t, uint32_t> m_failedPerMiB;
  std::atomic<uint64_t> m_failedReads{0};
  std::atomic<bool> m_gone{false};
};
