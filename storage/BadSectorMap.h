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
// What is "not read yet" is read back, finer, when a reader asks for it (ReadBack), as a careful
// copier reads a damaged disk, in stages from the cheap to the costly:
//  - copy: the stretches a skip passed over, in pieces of at most 1 MiB, forward and then
//    backward; two failures in a row with nothing read between say the reader is in a dead area,
//    and the pieces after them are passed over, one, then two, four... so a dead stretch costs a
//    few failed reads at each of its ends, however long it is;
//  - split: what is still not read where it meets good sectors, or in a MiB that gave something
//    back, in steps of 64 KiB, the same way;
//  - trim: the steps that failed next to good sectors, a sector at a time from that side until
//    one fails: each edge of a damaged area costs one failed read;
//  - scrape: what is left inside, in a MiB that gave something back, in steps that double after
//    each read that came back and halve after each that failed, down to one sector; two
//    failures in a row with nothing read between end it there (a dead area, as the copy and the
//    split judge one: no later read back reads what it left, unless its MiB turns weak), many
//    more once reads came back between failures (a weak area). Where weak areas' single sectors
//    come back no more often than larger steps (the disk's reads fail whatever their length), a
//    failed step is tried again as it was before it is halved;
//  - retry: the sectors that failed alone, where reads inside the damage came back (a weak area,
//    not a dead one), once more in the other direction each pass, up to kSectorAttempts in all.
// What a stretch still gives keeps it being read: each MiB allows nFailedReadsPerMiB failed reads
// (CScanSettings), and two more for each read in it that came back; the disk allows
// nMaxFailedReads in all. What the limits and the dead areas leave stays "not read yet". Both
// kinds are zeros without I/O in every later read, and both are counted as unread; the ranges
// (and how each was met) are what a saved result keeps of the disk (GetRanges, AddRange).
//
// A read past the disk's end (a source that shrank) keeps what the disk gave; the sectors past
// its end are bad at once. A drive that is not ready records nothing: that is no damage. A disk
// that is gone is never asked again: every read fails with kDriveErrorGone. It is gone when its
// driver says so (SetGone), or after a run of failed reads with no good read between that spans
// more than an eighth of it, when a sector it gave before fails too (a damaged area leaves the
// sectors outside it readable; a disk unplugged, detached or dead does not).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/CriticalLock.h"
#include "storage/StorageDevice.h"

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
  // Calls f(first, last) for each range that shares a sector with [first, last], cut to it, in
  // order. The walk starts at the range that holds `first`: its cost is that of the ranges met.
  template <class F>
  void ForEachIn(uint64_t first, uint64_t last, F&& f) const {
    if (last < first) return;
    auto it = m_ranges.upper_bound(first);
    if (it != m_ranges.begin() && std::prev(it)->second >= first) --it;
    for (; it != m_ranges.end() && it->first <= last; ++it) f(std::max(it->first, first), std::min(it->second, last));
  }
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

  // How the sectors of a recorded range were met.
  enum RangeKind : uint8_t {
    kNotReadYet = 0,          // passed over by a skip: never asked for
    kFailedInLargerRead = 1,  // part of a larger read that failed; not read alone yet
    kFailedAlone = 2,         // failed alone once; kFailedAlone + n: n + 1 times
  };
  // Reads of one sector that fails alone, at most: the last failure leaves it for good (as a
  // sector past the source's end is).
  static constexpr int kSectorAttempts = 3;
  static constexpr uint8_t kKindCount = kFailedAlone + kSectorAttempts;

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
  // Reads back, in the stages above and within the limits of failed reads, the sectors not read
  // yet among the count sectors from first, and tries again those that failed alone where the
  // damage still gives. `stop()` true ends it at once (it is asked before each read, and may
  // wait there); what is left stays as it is. Asked during a pass (not `endOfPass`), it reads
  // nothing right after failed reads in a row of the asking thread (that reader is crossing a
  // damaged area, read back at the pass's end), and what a window skipped only when the asking
  // thread's last read was good; it neither scrapes nor retries (a weak area is read through
  // after the pass only). Answers the sectors that came back.
  uint64_t ReadBack(IDrive* drive, uint64_t first, uint64_t count, const std::function<bool()>& stop,
                    bool endOfPass = true);
  uint64_t ReadBackWith(const ReadOnce& read, uint64_t first, uint64_t count, const std::function<bool()>& stop,
                        bool endOfPass = true);

  // True when some recorded range (bad or not read yet) shares a sector with [first, last].
  bool IsBadRange(uint64_t first, uint64_t last);
  // The unread sectors (bad and not read yet) among the count sectors from first.
  uint64_t CountBadSectors(uint64_t first, uint64_t count);
  // Of those, the ones not read yet (never read alone).
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count);
  // Records a bad range that is never read again (past the source's end, damaged image chunks);
  // ranges that overlap or touch it are joined with it.
  void AddBadRange(const CBadSectorRange& range);
  // The recorded ranges that share a sector with the count from first, cut to them: by first
  // sector, a range of each kind apart.
  std::vector<CSectorMapRange> GetRanges(uint64_t first, uint64_t count);
  // Records a range as GetRanges gave it (a saved result's): it then counts as unread and is
  // read as it was met. False (nothing recorded) for a kind not known or last before first.
  bool AddRange(const CSectorMapRange& range);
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
  // Where failed reads were spent: a pass's own reads, and each stage of reading back.
  enum ReadStage : uint8_t { kStagePass, kStageCopy, kStageSplit, kStageTrim, kStageScrape, kStageRetry, kStageCount };
  static const char* StageName(ReadStage stage);
  uint64_t GetFailedReads(ReadStage stage) const { return m_failedByStage[stage].load(); }

  static constexpr uint64_t kFirstSkipBytes = 64 * 1024;
  static constexpr uint64_t kLargestSkipBytes = uint64_t{1} << 30;
  static constexpr uint64_t kReadBackPieceBytes = 1 << 20;
  static constexpr uint64_t kReadBackStepBytes = 64 * 1024;
  // Failed reads in a row, with nothing read between, after which a scrape leaves a stretch: a
  // dead one (as the copy's and the steps' sweeps judge it), and one in a weak area.
  static constexpr int kScrapeDeadRun = 2;
  static constexpr int kScrapeWeakRun = 24;
  // Failed reads in a row after which the disk is checked for being gone.
  static constexpr uint64_t kGoneRun = 16;

 private:
  class ReadBackRun;
  friend class ReadBackRun;

  // Under the lock: the nearest recorded range of any kind that ends at or after `first`.
  bool NextRecordedLocked(uint64_t first, CBadSectorRange* out) const;
  bool NextRecorded(uint64_t first, CBadSectorRange* out);
  // Under the lock: the recorded sectors of [first, last], of whatever kind.
  uint64_t CountRecordedLocked(uint64_t first, uint64_t last) const;
  // Under the lock: whether every sector not read yet of [first, last] (one at least) lies where
  // a scrape found a dead stretch, in no MiB that turned weak since: no read back reads it again.
  bool ScrapedDeadLocked(uint64_t first, uint64_t last) const;
  // Under the lock: the MiBs from `from` to `to` (MiB numbers) that turned weak, ascending.
  std::vector<uint64_t> WeakMiBsLocked(uint64_t from, uint64_t to) const;
  // Under the lock: the sectors of [first, last] stop being recorded, of whatever kind.
  void ForgetLocked(uint64_t first, uint64_t last);
  // Under the lock: the sector failed alone once more.
  void FailedAloneLocked(uint64_t sector);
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
  // Under the lock: the run of failed reads with no good one between grew by [first, end).
  void NoteRunFailureLocked(uint64_t first, uint64_t end);
  // Whether one more failed read may be spent at `sector`: within the disk's limit, and the
  // MiB's (its own share and what its reads gave back).
  bool MayFailLocked(uint64_t sector) const;
  uint64_t SectorsPerMiB() const;

  CCriticalLock m_lock;
  CSectorRangeSet m_skipped;  // not read yet: skipped, never asked for
  CSectorRangeSet m_tried;    // not read yet: part of a larger read that failed
  // Failed alone [i] + 1 times; the last holds those not read again (past the source's end too).
  CSectorRangeSet m_failedAlone[kSectorAttempts];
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
  // Per MiB: the failed reads spent there, the reads back that came back there, and whether a
  // read inside its damage came back (a weak area: its sectors are worth trying again).
  std::unordered_map<uint64_t, uint32_t> m_failedPerMiB;
  std::unordered_map<uint64_t, uint32_t> m_goodPerMiB;
  std::unordered_set<uint64_t> m_weakMiB;
  // Where a scrape found a stretch dead (failed reads in a row, nothing read): later read backs
  // leave it, unless its MiB turns weak.
  CSectorRangeSet m_scrapedDead;
  // The scrapes' reads in weak areas of one sector [0] and of more [1], and those of them that
  // came back.
  uint64_t m_scrapeReads[2] = {0, 0};
  uint64_t m_scrapeGood[2] = {0, 0};
  // Sectors a saved map says failed alone, with attempts left: one more pass this session.
  CSectorRangeSet m_retryOnce;
  uint64_t m_retryOnceSectors = 0;
  // Stretches a saved map says failed in larger reads: never read in this session, so the first
  // read back that takes them in copies them as if a skip had passed over them (the disk may
  // read well again), wherever they lie; once tried they are read as they were met.
  CSectorRangeSet m_probeOnce;
  static constexpr uint64_t kMostRetriedOnce = 1 << 16;
  std::atomic<uint64_t> m_failedReads{0};
  std::atomic<uint64_t> m_failedByStage[kStageCount] = {};
  std::atomic<bool> m_gone{false};
};
