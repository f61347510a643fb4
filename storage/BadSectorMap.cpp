#include "storage/BadSectorMap.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "platform/DriveIo.h"
#include "platform/Log.h"
#include "storage/ScanSettings.h"

// ---- CSectorRangeSet ----

void CSectorRangeSet::Add(uint64_t first, uint64_t last) {
  if (last < first) return;
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin()) {
    auto before = std::prev(it);
    if (before->second == UINT64_MAX || before->second + 1 >= first) it = before;
  }
  while (it != m_ranges.end() && (last == UINT64_MAX || it->first <= last + 1)) {
    first = std::min(first, it->first);
    last = std::max(last, it->second);
    it = m_ranges.erase(it);
  }
  m_ranges.emplace(first, last);
}

void CSectorRangeSet::Remove(uint64_t first, uint64_t last) {
  if (last < first) return;
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin() && std::prev(it)->second >= first) --it;
  while (it != m_ranges.end() && it->first <= last) {
    const uint64_t a = it->first, b = it->second;
    it = m_ranges.erase(it);
    if (a < first) m_ranges.emplace(a, first - 1);
    if (b > last) {
      m_ranges.emplace(last + 1, b);
      break;
    }
  }
}

bool CSectorRangeSet::Next(uint64_t first, CBadSectorRange* out) const {
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin() && std::prev(it)->second >= first) --it;
  if (it == m_ranges.end()) return false;
  *out = CBadSectorRange{it->first, it->second};
  return true;
}

uint64_t CSectorRangeSet::Count(uint64_t first, uint64_t last) const {
  if (last < first) return 0;
  auto it = m_ranges.upper_bound(first);
  if (it != m_ranges.begin()) --it;
  uint64_t n = 0;
  for (; it != m_ranges.end() && it->first <= last; ++it) {
    const uint64_t a = std::max(it->first, first);
    const uint64_t b = std::min(it->second, last);
    if (a <= b) n += b - a + 1;
  }
  return n;
}

// ---- CBadSectorMap ----

CBadSectorMap::~CBadSectorMap() = default;

void CBadSectorMap::SetSectorSize(int sectorSize) {
  if (sectorSize > 0) m_sectorSize = sectorSize;
}

size_t CBadSectorMap::GetRangeCount() {
  CCriticalLockGuard guard(&m_lock);
  size_t n = m_skipped.Size() + m_tried.Size();
  for (const CSectorRangeSet& set : m_failedAlone) n += set.Size();
  return n;
}

void CBadSectorMap::SetGone() {
  if (!m_gone.exchange(true)) LogInfo("%s: the disk is not available any more; it is not read again", __func__);
}

uint64_t CBadSectorMap::SectorsPerMiB() const {
  const auto ss = static_cast<uint64_t>(m_sectorSize);
  return std::max<uint64_t>(1, (uint64_t{1} << 20) / ss);
}

namespace {

// One read through a drive, as ReadOnce answers it.
CBadSectorMap::ReadOnce DriveReader(IDrive* drive, uint64_t sectorSize) {
  return [drive, sectorSize](uint8_t* to, uint64_t at, uint64_t n, uint32_t* error) -> int64_t {
    *error = 0;
    const size_t want = static_cast<size_t>(n * sectorSize);
    if (at > UINT64_MAX / sectorSize) {
      *error = kDriveErrorReadFault;
      return -1;
    }
    const int64_t got = drive->ReadAt(to, at * sectorSize, want, error);
    if (got < 0) {
      if (*error == 0) *error = kDriveErrorReadFault;
      return -1;
    }
    // A partial last sector counts as a whole one, its unread bytes zeroed so they cannot carry
    // an earlier read's data.
    if (static_cast<uint64_t>(got) < want) std::memset(to + got, 0, want - static_cast<size_t>(got));
    return static_cast<int64_t>(std::min<uint64_t>(n, (static_cast<uint64_t>(got) + sectorSize - 1) / sectorSize));
  };
}

}  // namespace

int CBadSectorMap::ReadSector(IDrive* drive, void* buffer, uint64_t first, uint64_t count, int skipBadSectors,
                              uint32_t* error) {
  if (!drive) {
    *error = 0;
    const uint64_t sectorSize = static_cast<uint64_t>(m_sectorSize);
    if (count < (uint64_t{1} << 32) / sectorSize)
      std::memset(buffer, 0, static_cast<size_t>(count * sectorSize));
    return 0;
  }
  return ReadSectorWith(DriveReader(drive, static_cast<uint64_t>(m_sectorSize)), buffer, first, count,
                        skipBadSectors, error);
}

int CBadSectorMap::ReadSectorWith(const ReadOnce& read, void* buffer, uint64_t first, uint64_t count,
                                  int skipBadSectors, uint32_t* error) {
  *error = 0;
  const uint64_t sectorSize = static_cast<uint64_t>(m_sectorSize);
  // The byte count of one read fits 32 bits.
  if (static_cast<int64_t>(count) < 0 || count >= (uint64_t{1} << 32) / sectorSize) {
    LogInfo("-----------------Vmt:Read sector parameter error = %" PRId64 "---------------",
            static_cast<int64_t>(count));
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t end = first + count;
  if (IsGone()) {
    std::memset(out, 0, static_cast<size_t>(count * sectorSize));
    *error = kDriveErrorGone;
    return 0;
  }

  if (!skipBadSectors) {
    uint32_t readError = 0;
    const int64_t got = read(out, first, count, &readError);
    if (got == static_cast<int64_t>(count)) return 1;
    if (got < 0) *error = readError;
    if (readError == kDriveErrorGone) SetGone();
    LogInfo("ReadSector find bad sector , not ignored\n");
    return 0;
  }

  // The sectors between recorded ranges are read; the recorded ones are zeros without I/O.
  bool whole = true;
  uint64_t at = first;
  while (at < end) {
    CBadSectorRange bad;
    const bool haveBad = NextRecorded(at, &bad) && bad.first < end;
    if (haveBad && bad.first <= at) {
      const uint64_t stop = bad.end >= end - 1 ? end : bad.end + 1;
      std::memset(out + (at - first) * sectorSize, 0, static_cast<size_t>((stop - at) * sectorSize));
      whole = false;
      at = stop;
      continue;
    }
    uint64_t pieceEnd = haveBad ? bad.first : end;
    uint8_t* piece = out + (at - first) * sectorSize;
    {
      // Inside the skip window the disk is not asked: the stretch waits for the read back.
      CCriticalLockGuard guard(&m_lock);
      uint64_t windowEnd = 0;
      if (InSkipWindowLocked(at, &windowEnd)) {
        const uint64_t skipEnd = std::min(pieceEnd, windowEnd);
        m_skipped.Add(at, skipEnd - 1);
        std::memset(piece, 0, static_cast<size_t>((skipEnd - at) * sectorSize));
        whole = false;
        at = skipEnd;
        continue;
      }
    }
    uint32_t readError = 0;
    const int64_t got = read(piece, at, pieceEnd - at, &readError);
    if (got == static_cast<int64_t>(pieceEnd - at)) {
      NoteGoodRead(at);
      at = pieceEnd;
      continue;
    }
    whole = false;
    if (got >= 0) {
      // The source ends before the read did: what it gave is its bytes, what lies past its end
      // will never be read.
      if (got > 0) NoteGoodRead(at);
      const uint64_t lost = at + static_cast<uint64_t>(got);
      std::memset(out + (lost - first) * sectorSize, 0, static_cast<size_t>((pieceEnd - lost) * sectorSize));
      LogInfo("%s: sectors %" PRIu64 " to %" PRIu64 " lie past the source's end", __func__, lost, pieceEnd - 1);
      AddBadRange(CBadSectorRange{lost, pieceEnd - 1});
      if (*error == 0) *error = kDriveErrorReadFault;
      at = pieceEnd;
      continue;
    }
    std::memset(piece, 0, static_cast<size_t>((end - at) * sectorSize));
    if (readError == kDriveErrorNotReady || readError == kDriveErrorGone) {
      // Nothing here is known to be bad: the disk device reopens a drive that is not ready, and
      // a drive that is gone is not read again.
      *error = readError;
      if (readError == kDriveErrorGone) SetGone();
      return 0;
    }
    if (*error == 0) *error = readError;
    NoteFailedRead(at, pieceEnd);
    if (!CheckStillThere(read)) {
      *error = kDriveErrorGone;
      return 0;
    }
    at = pieceEnd;
  }
  return whole ? 1 : 0;
}

bool CBadSectorMap::InSkipWindowLocked(uint64_t at, uint64_t* windowEnd) const {
  // A window any reader opened holds for all of them: the damaged area is the disk's.
  for (const auto& [thread, streak] : m_streaks) {
    if (streak.skipLength == 0 || at < streak.skipFrom || at - streak.skipFrom >= streak.skipLength) continue;
    *windowEnd = streak.skipFrom + streak.skipLength;
    return true;
  }
  return false;
}

void CBadSectorMap::NoteStreakFailureLocked(uint64_t end) {
  Streak& streak = m_streaks[std::this_thread::get_id()];
  // A failure right after another one of the same reader opens its skip window: 64 KiB from
  // where the failed read ended, then twice the last step, at most 1 GiB or a hundredth of the
  // disk, whichever is less (never below the first step). A failure alone skips nothing: it is
  // read back at once.
  if (streak.count > 0) {
    const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
    const uint64_t total = m_totalSectors.load();
    const uint64_t firstSkip = std::max<uint64_t>(1, kFirstSkipBytes / ss);
    uint64_t largest = kLargestSkipBytes / ss;
    if (total > 0) largest = std::min(largest, std::max(firstSkip, total / 100));
    streak.skipLength = streak.skipLength == 0 ? firstSkip : std::min(largest, streak.skipLength * 2);
    streak.skipFrom = end;
  }
  ++streak.count;
}

bool CBadSectorMap::MayFailLocked(uint64_t sector) const {
  const CScanSettings& settings = GetScanSettings();
  const auto overall = static_cast<uint64_t>(std::max(settings.nMaxFailedReads, 0));
  if (m_failedReads.load() >= overall) return false;
  const uint64_t mib = sector / SectorsPerMiB();
  const auto perMiB = static_cast<uint64_t>(std::max(settings.nFailedReadsPerMiB, 0));
  // A MiB that allows no failed read gets none, whatever it gave; else each read that came back
  // there buys two more.
  if (perMiB == 0) return false;
  auto failed = m_failedPerMiB.find(mib);
  auto good = m_goodPerMiB.find(mib);
  const uint64_t spent = failed == m_failedPerMiB.end() ? 0 : failed->second;
  const uint64_t earned = good == m_goodPerMiB.end() ? 0 : uint64_t{2} * good->second;
  return spent < perMiB + earned;
}

void CBadSectorMap::NoteGoodRead(uint64_t at) {
  CCriticalLockGuard guard(&m_lock);
  m_streaks.erase(std::this_thread::get_id());
  m_runCount = 0;
  m_lastGood = at;
  m_haveGood = true;
}

bool CBadSectorMap::CheckStillThere(const ReadOnce& read) {
  uint64_t probe = 0;
  {
    CCriticalLockGuard guard(&m_lock);
    if (!m_probeDue) return true;
    m_probeDue = false;
    if (!m_haveGood) {
      // Nothing was ever read from it: a run over more than half of it says it is gone.
      if (m_runEnd - m_runFirst <= m_totalSectors.load() / 2) return true;
      SetGone();
      return false;
    }
    probe = m_lastGood;
  }
  // A sector read well before fails now too: the disk is gone, not damaged here.
  std::vector<uint8_t> sector(static_cast<size_t>(m_sectorSize));
  uint32_t error = 0;
  if (read(sector.data(), probe, 1, &error) == 1) {
    // Damage, not a disk gone: the run starts again, the skip window stays as it is.
    CCriticalLockGuard guard(&m_lock);
    m_runCount = 0;
    return true;
  }
  LogInfo("%s: sector %" PRIu64 ", read before, fails now", __func__, probe);
  SetGone();
  return false;
}

void CBadSectorMap::NoteRunFailureLocked(uint64_t first, uint64_t end) {
  // A run of failures with no good read between that spans more than half the disk is no
  // damaged area: the disk went away (unplugged, detached, its medium gone).
  if (m_runCount == 0) {
    m_runFirst = first;
    m_runEnd = end;
  } else {
    m_runFirst = std::min(m_runFirst, first);
    m_runEnd = std::max(m_runEnd, end);
  }
  ++m_runCount;
  // Failed reads in a row over a wide span: is it a damaged area, or is the disk gone?
  const uint64_t total = m_totalSectors.load();
  if (total > 0 && m_runCount >= kGoneRun && m_runEnd - m_runFirst > total / 8) m_probeDue = true;
}

void CBadSectorMap::NoteFailedRead(uint64_t first, uint64_t end) {
  {
    CCriticalLockGuard guard(&m_lock);
    ++m_failedReads;
    ++m_failedByStage[kStagePass];
    ++m_failedPerMiB[first / SectorsPerMiB()];
    if (end - first == 1) {
      FailedAloneLocked(first);
    } else {
      m_tried.Add(first, end - 1);
    }
    NoteStreakFailureLocked(end);
    NoteRunFailureLocked(first, end);
  }
  LogInfo("%s: sectors %" PRIu64 " to %" PRIu64 " could not be read; read again later", __func__, first, end - 1);
}

uint64_t CBadSectorMap::ReadBack(IDrive* drive, uint64_t first, uint64_t count, const std::function<bool()>& stop,
                                 bool endOfPass) {
  if (!drive) return 0;
  return ReadBackWith(DriveReader(drive, static_cast<uint64_t>(m_sectorSize)), first, count, stop, endOfPass);
}

namespace {

struct Piece {
  uint64_t first, count;
};

// Stretches cut into pieces aligned on one size, so the steps of a failed piece stay aligned too;
// piece k is found without making them all (a dead stretch of a large disk holds millions).
class PieceList {
 public:
  explicit PieceList(uint64_t size) : size_(size) {}
  // Stretches are added in order and never overlap; goodBefore: sectors read well lie between
  // the stretch and the one before (a gap of damage only is no new ground).
  void Add(uint64_t first, uint64_t last, bool goodBefore = true) {
    if (last < first) return;
    if (!stretches_.empty() && stretches_.back().first + stretches_.back().count > first) return;
    const uint64_t n = last / size_ - first / size_ + 1;
    stretches_.push_back(Piece{first, last - first + 1});
    starts_.push_back(count_);
    goodBefore_.push_back(goodBefore);
    count_ += n;
  }
  size_t Count() const { return static_cast<size_t>(count_); }
  // Whether good ground lies just before piece k (it begins a stretch with good ground before).
  bool GoodBefore(size_t k) const {
    const size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), k) - starts_.begin()) - 1;
    return starts_[i] == k && goodBefore_[i];
  }
  Piece Get(size_t k) const {
    const size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), k) - starts_.begin()) - 1;
    const Piece& st = stretches_[i];
    const uint64_t j = k - starts_[i];
    const uint64_t a = j == 0 ? st.first : (st.first / size_ + j) * size_;
    const uint64_t end = st.first + st.count;
    const uint64_t e = std::min(end, (a / size_ + 1) * size_);
    return Piece{a, e - a};
  }

 private:
  uint64_t size_;
  std::vector<Piece> stretches_;
  std::vector<uint64_t> starts_;  // the index of each stretch's first piece
  std::vector<bool> goodBefore_;
  uint64_t count_ = 0;
};

}  // namespace

// One ReadBack: its reads, what they gave, and the stages that choose them.
class CBadSectorMap::ReadBackRun {
 public:
  ReadBackRun(CBadSectorMap& map, const ReadOnce& read, const std::function<bool()>& stop)
      : map_(map), read_(read), stop_(stop), ss_(static_cast<uint64_t>(map.m_sectorSize)) {}

  uint64_t cameBack = 0;
  bool ended = false;
  bool sent = false;  // whether the last Try asked the disk
  // The stage the reads are made for, and this read back's failed reads in each.
  ReadStage stage = kStageCopy;
  uint64_t failedHere[kStageCount] = {};

  // One read of n sectors at `at`: 1 when it came back (a read cut short by the source's end
  // too), 0 when it failed, -1 when it was not sent (a limit is spent, or the reading ends:
  // `ended` then). With `weak`, one that comes back marks its MiB weak (a read inside the damage
  // that came back after one that failed there).
  int Try(uint64_t at, uint64_t n, bool weak = false) {
    sent = false;
    if (ended || (stop_ && stop_()) || map_.IsGone()) {
      ended = true;
      return -1;
    }
    {
      CCriticalLockGuard guard(&map_.m_lock);
      // Another read back may have read these sectors meanwhile (a recovery's, beside the one
      // after the pass): what is no longer waiting is not asked for again.
      if (!WaitingLocked(at, n)) return 1;
      if (!map_.MayFailLocked(at)) return -1;  // left as it is
    }
    buffer_.resize(static_cast<size_t>(n * ss_));
    sent = true;
    uint32_t readError = 0;
    const int64_t got = read_(buffer_.data(), at, n, &readError);
    const uint64_t mib = at / map_.SectorsPerMiB();
    if (got >= 0) {
      if (got > 0) map_.NoteGoodRead(at);
      const uint64_t g = static_cast<uint64_t>(got);
      CCriticalLockGuard guard(&map_.m_lock);
      if (g > 0) map_.ForgetLocked(at, at + g - 1);
      if (g < n) {
        // Past the source's end: never there to read.
        map_.ForgetLocked(at + g, at + n - 1);
        map_.m_failedAlone[kSectorAttempts - 1].Add(at + g, at + n - 1);
      }
      cameBack += g;
      ++map_.m_goodPerMiB[mib];
      if (weak && g > 0) map_.m_weakMiB.insert(mib);
      return 1;
    }
    if (readError == kDriveErrorGone) map_.SetGone();
    if (readError == kDriveErrorGone || readError == kDriveErrorNotReady) {
      ended = true;
      return -1;
    }
    {
      CCriticalLockGuard guard(&map_.m_lock);
      ++map_.m_failedReads;
      ++map_.m_failedByStage[stage];
      ++failedHere[stage];
      ++map_.m_failedPerMiB[mib];
      // Of the sectors asked for, those another reader read well meanwhile stay read: a failed
      // read says nothing new of them.
      if (n == 1) {
        if (map_.CountRecordedLocked(at, at)) map_.FailedAloneLocked(at);
      } else {
        // Known to fail as a whole now: it is read finer from here on, never whole again.
        std::vector<Piece> skipped;
        map_.m_skipped.ForEachIn(at, at + n - 1,
                                 [&](uint64_t x, uint64_t y) { skipped.push_back(Piece{x, y - x + 1}); });
        for (const Piece& p : skipped) {
          map_.m_skipped.Remove(p.first, p.first + p.count - 1);
          map_.m_tried.Add(p.first, p.first + p.count - 1);
        }
      }
      // The read back's failures in a row count as the pass's do (its window stays as it is).
      ++map_.m_streaks[std::this_thread::get_id()].count;
      map_.NoteRunFailureLocked(at, at + n);
    }
    if (!map_.CheckStillThere(read_)) ended = true;
    return 0;
  }

  // Under the lock: whether n sectors from `at` still wait for this stage: a retry, for a sector
  // that failed alone with attempts left; any other, for a sector not read yet that no scrape
  // left as dead.
  bool WaitingLocked(uint64_t at, uint64_t n) const {
    const uint64_t last = at + n - 1;
    if (stage != kStageRetry)
      return map_.m_skipped.Count(at, last) + map_.m_tried.Count(at, last) > 0 && !map_.ScrapedDeadLocked(at, last);
    for (int level = 0; level < kSectorAttempts - 1; ++level)
      if (map_.m_failedAlone[level].Count(at, last)) return true;
    return false;
  }

  // Reads the pieces forward, then those still waiting backward, each at most once. Two failures
  // in a row with nothing read between: the pieces that follow in the same stretch are passed
  // over, one, then two, four..., so a dead area costs a few failed reads at each of its ends.
  void Sweep(const PieceList& pieces) {
    const size_t n = pieces.Count();
    std::vector<uint8_t> state(n, 0);  // 0 waiting, 1 came back, 2 failed
    for (const bool forward : {true, false}) {
      int inRow = 0;
      uint64_t skipLength = 0, toSkip = 0;
      for (size_t i = 0; i < n && !ended; ++i) {
        const size_t k = forward ? i : n - 1 - i;
        const Piece p = pieces.Get(k);
        // Good ground crossed, or a piece that came back: what follows is a stretch of its own.
        const bool ground = i > 0 && pieces.GoodBefore(forward ? k : k + 1);
        if (ground || state[k] == 1) {
          inRow = 0;
          skipLength = toSkip = 0;
        }
        if (state[k]) continue;
        if (toSkip > 0) {
          --toSkip;
          continue;
        }
        const int r = Try(p.first, p.count);
        if (r < 0) continue;
        state[k] = r == 1 ? 1 : 2;
        if (r == 1) {
          inRow = 0;
          skipLength = 0;
        } else if (++inRow >= 2) {
          skipLength = skipLength == 0 ? 1 : skipLength * 2;
          toSkip = skipLength;
        }
      }
    }
  }

  // Reads one sector at a time from one edge of [a, b) towards the other until one fails, at
  // most `limit` sectors; a and b move past what was read and the sector that failed.
  void Trim(uint64_t& a, uint64_t& b, bool forward, uint64_t limit) {
    for (uint64_t done = 0; done < limit && a < b;) {
      const int r = Try(forward ? a : b - 1, 1);
      if (r < 0) return;
      if (forward) ++a;
      else --b;
      if (r == 0) return;
      ++done;
    }
  }

  // Reads [a, b) from one end in steps that double after a read that came back and halve after
  // one that failed, down to single sectors; a sector that fails alone is passed. kScrapeDeadRun
  // failures in a row with nothing read between end it (a dead area: what is left is not read
  // again unless its MiB turns weak); kScrapeWeakRun in a weak area (`weak`, or once reads came
  // back between failures here), which gives that much more. Where the disk's scrapes in weak
  // areas have read single sectors back not clearly more often than larger steps (its reads fail
  // whatever their length), halving buys nothing but failed reads: a failed step is tried once
  // more as it was before it is halved, and a scrape starts at the largest step. Only reads in
  // weak areas say so: elsewhere single sectors are read where a bad one failed a step.
  void Scrape(uint64_t a, uint64_t b, uint64_t largestStep, bool forward, bool weak) {
    const uint64_t perMiB = map_.SectorsPerMiB();
    uint64_t step = SizeDoesNotMatter() ? largestStep : 1;
    int inRow = 0;
    bool failed = weak, again = false;
    while (a < b && !ended) {
      const uint64_t n = std::min(step, b - a);
      const uint64_t at = forward ? a : b - n;
      const int r = Try(at, n, failed);
      if (r < 0) {
        if (ended) return;
        // This MiB's share is spent: the rest of it stays as it is.
        if (forward)
          a = std::min(b, (a / perMiB + 1) * perMiB);
        else
          b = std::max(a, (b - 1) / perMiB * perMiB);
        step = 1;
        continue;
      }
      // A read sent in a weak area (not one another reader made needless) tells what the step
      // size gives there; elsewhere single sectors are read where a bad one stopped a step.
      if (sent && weak) {
        CCriticalLockGuard guard(&map_.m_lock);
        ++map_.m_scrapeReads[n == 1 ? 0 : 1];
        if (r == 1) ++map_.m_scrapeGood[n == 1 ? 0 : 1];
      }
      weak = weak || (r == 1 && failed);
      if (r == 1) {
        (forward ? a += n : b -= n);
        step = std::min(largestStep, step * 2);
        inRow = 0;
        again = false;
        continue;
      }
      failed = true;
      if (++inRow >= (weak ? kScrapeWeakRun : kScrapeDeadRun)) {
        if (!weak) {
          CCriticalLockGuard guard(&map_.m_lock);
          map_.m_scrapedDead.Add(a, b - 1);
        }
        return;
      }
      if (n > 1) {
        if (!again && SizeDoesNotMatter()) {
          again = true;
          continue;
        }
        again = false;
        step = std::max<uint64_t>(1, n / 2);
        continue;
      }
      again = false;
      (forward ? ++a : --b);  // failed alone
    }
  }

 private:
  CBadSectorMap& map_;
  const ReadOnce& read_;
  const std::function<bool()>& stop_;
  const uint64_t ss_;
  std::vector<uint8_t> buffer_;
  // Whether the single sectors the disk's scrapes read in weak areas came back not clearly more
  // often (by half as often again) than their larger reads there, over enough reads of each to
  // say so: where a bad sector fails a read, a read of one sector comes back far more often than
  // one of many.
  bool SizeDoesNotMatter() const {
    constexpr uint64_t kEnough = 8;
    CCriticalLockGuard guard(&map_.m_lock);
    const uint64_t oneReads = map_.m_scrapeReads[0], manyReads = map_.m_scrapeReads[1];
    return oneReads >= kEnough && manyReads >= kEnough &&
           2 * map_.m_scrapeGood[0] * manyReads <= 3 * map_.m_scrapeGood[1] * oneReads;
  }
};

uint64_t CBadSectorMap::ReadBackWith(const ReadOnce& read, uint64_t first, uint64_t count,
                                     const std::function<bool()>& stop, bool endOfPass) {
  if (count == 0 || IsGone() || first == UINT64_MAX) return 0;
  // The last sector of the address space is never read back: pieces end one past their last.
  const uint64_t last = count - 1 >= UINT64_MAX - 1 - first ? UINT64_MAX - 1 : first + count - 1;
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  const uint64_t pieceSectors = std::max<uint64_t>(1, kReadBackPieceBytes / ss);
  const uint64_t stepSectors = std::max<uint64_t>(1, kReadBackStepBytes / ss);
  const uint64_t perMiB = SectorsPerMiB();
  // Of a stretch longer than a scan's reads come (128 MiB), the steps within 64 MiB of its ends
  // are read (and those of its MiBs that gave something back): past them a dead area only grows.
  const uint64_t edgeSpan = 64 * perMiB;
  const uint64_t total = m_totalSectors.load();
  PieceList untried(pieceSectors);
  bool readSkipped = true;
  {
    CCriticalLockGuard guard(&m_lock);
    // The pass is over: the windows of its readers (threads that may have ended in the middle of
    // a damaged area) hold no more, and what they skipped is read back now.
    if (endOfPass) {
      m_streaks.clear();
    } else {
      // Failed reads in a row of this reader: it is crossing a damaged area, and what it skips
      // waits for the end of the pass, where the whole area is read back at once. Another
      // reader's failures elsewhere say nothing of this range.
      auto mine = m_streaks.find(std::this_thread::get_id());
      if (mine != m_streaks.end() && mine->second.count >= 2) return 0;
      // What a window skipped lies in an area a reader found damaged. It is read back during the
      // pass only by a reader whose last read was good (it stands past the area's far end, where
      // the window may have hidden good sectors); a reader whose last read failed leaves it for
      // the pass's end.
      readSkipped = mine == m_streaks.end();
    }
    if (readSkipped) {
      // With what an earlier session's larger reads failed in and this one never read.
      CSectorRangeSet copy;
      m_skipped.ForEachIn(first, last, [&](uint64_t a, uint64_t b) { copy.Add(a, b); });
      m_probeOnce.ForEachIn(first, last, [&](uint64_t a, uint64_t b) {
        m_tried.ForEachIn(a, b, [&](uint64_t x, uint64_t y) { copy.Add(x, y); });
      });
      m_probeOnce.Remove(first, last);
      uint64_t end = 0;
      copy.ForEachIn(first, last, [&](uint64_t a, uint64_t b) {
        untried.Add(a, b, end == 0 || CountRecordedLocked(end, a - 1) < a - end);
        end = b + 1;
      });
    }
  }
  ReadBackRun run(*this, read, stop);

  // The stretches not read yet in the range as they stand now (what a window skipped only where
  // the reader may read it), joined across kinds.
  auto stretches = [&] {
    std::vector<Piece> out;
    CCriticalLockGuard guard(&m_lock);
    auto add = [&](uint64_t a, uint64_t b) { out.push_back(Piece{a, b - a + 1}); };
    m_tried.ForEachIn(first, last, add);
    if (readSkipped) m_skipped.ForEachIn(first, last, add);
    std::sort(out.begin(), out.end(), [](const Piece& x, const Piece& y) { return x.first < y.first; });
    std::vector<Piece> joined;
    for (const Piece& p : out) {
      if (!joined.empty() && joined.back().first + joined.back().count == p.first)
        joined.back().count += p.count;
      else
        joined.push_back(p);
    }
    return joined;
  };
  // Under the lock: a sector no range holds, that lies on the disk.
  auto goodLocked = [&](uint64_t s) {
    CBadSectorRange r;
    return (total == 0 || s < total) && !(NextRecordedLocked(s, &r) && r.first <= s);
  };
  // Under the lock: whether a stretch that starts (or ends, not included) at s meets good ground
  // there: a sector read well, or the disk's own start or end.
  auto edgeLocked = [&](uint64_t s, bool start) {
    if (start) return s == 0 || goodLocked(s - 1);
    return (total > 0 && s >= total) || goodLocked(s);
  };
  // Under the lock: the MiBs of [a, b) where a read back came back, in order.
  auto gaveBackLocked = [&](uint64_t a, uint64_t b) {
    std::vector<uint64_t> mibs;
    const uint64_t from = a / perMiB, to = (b - 1) / perMiB;
    if (to - from < m_goodPerMiB.size()) {
      for (uint64_t m = from; m <= to; ++m)
        if (m_goodPerMiB.count(m)) mibs.push_back(m);
    } else {
      for (const auto& [m, n] : m_goodPerMiB)
        if (m >= from && m <= to) mibs.push_back(m);
      std::sort(mibs.begin(), mibs.end());
    }
    return mibs;
  };

  // What an earlier session found failing alone is tried once more first, from the far end: where
  // the disk reads well again, what lies around it meets good ground.
  {
    std::vector<uint64_t> once;
    {
      CCriticalLockGuard guard(&m_lock);
      m_retryOnce.ForEachIn(first, last, [&](uint64_t x, uint64_t y) {
        for (uint64_t s = x; s <= y; ++s)
          for (int level = 0; level < kSectorAttempts - 1; ++level)
            if (m_failedAlone[level].Count(s, s)) once.push_back(s);
      });
      m_retryOnce.Remove(first, last);
    }
    run.stage = kStageRetry;
    for (auto it = once.rbegin(); it != once.rend() && !run.ended; ++it) run.Try(*it, 1, true);
  }

  // Copy: what a skip passed over, in large pieces.
  run.stage = kStageCopy;
  run.Sweep(untried);

  // Split: what is still not read where it meets good sectors, or lies in a MiB that gave
  // something back, in steps. A stretch inside a dead area is left as it is.
  if (!run.ended) {
    PieceList steps(stepSectors);
    {
      const std::vector<Piece> all = stretches();
      CCriticalLockGuard guard(&m_lock);
      for (const Piece& st : all) {
        const uint64_t a = st.first, b = st.first + st.count;
        const bool edge = edgeLocked(a, true) || edgeLocked(b, false);
        const std::vector<uint64_t> gave = gaveBackLocked(a, b);
        if (!edge && gave.empty()) continue;
        // A stretch read whole as one step that failed would only fail again.
        CBadSectorRange r;
        if (st.count <= stepSectors && a / stepSectors == (b - 1) / stepSectors && m_tried.Next(a, &r) &&
            r.first == a && r.end == b - 1)
          continue;
        if (st.count <= 2 * edgeSpan) {
          steps.Add(a, b - 1, edgeLocked(a, true));
          continue;
        }
        uint64_t at = a;
        auto take = [&](uint64_t x, uint64_t y) {  // [x, y)
          x = std::max(x, at);
          if (x < y) steps.Add(x, y - 1, x == a && edgeLocked(a, true));
          at = std::max(at, y);
        };
        take(a, a + edgeSpan);
        for (uint64_t m : gave) take(std::max(a, m * perMiB), std::min(b, (m + 1) * perMiB));
        take(b - edgeSpan, b);
      }
    }
    run.stage = kStageSplit;
    run.Sweep(steps);
  }

  // During the pass a reader that needs its bytes now gets what the steps and the trims give, as
  // the pass skips past any failing stretch: reading a weak area through (the scrapes, and the
  // retries of sectors that failed alone) waits for the read back after the pass, where its slow
  // reads no longer hold back the list and each sector is asked for once per pass, not once per
  // reader that meets it.
  const bool readThrough = endOfPass;

  // Trim and scrape: each stretch left, from each side that meets good sectors, a sector at a
  // time until one fails, and then what is left inside where its MiB gave something back.
  if (!run.ended) {
    for (const Piece& st : stretches()) {
      if (run.ended) break;
      uint64_t a = st.first, b = st.first + st.count;
      bool left = false, right = false;
      {
        CCriticalLockGuard guard(&m_lock);
        left = edgeLocked(a, true);
        right = edgeLocked(b, false);
      }
      run.stage = kStageTrim;
      if (left) run.Trim(a, b, true, stepSectors);
      if (right) run.Trim(a, b, false, stepSectors);
      if (a >= b || run.ended || !readThrough) continue;
      run.stage = kStageScrape;
      bool gave = false;
      {
        CCriticalLockGuard guard(&m_lock);
        gave = !gaveBackLocked(a, b).empty();
        if (gave && ScrapedDeadLocked(a, b - 1)) gave = false;
      }
      if (gave) run.Scrape(a, b, stepSectors, true, false);
    }
  }

  // Weak areas once more, the other way: what a scrape left there.
  if (!run.ended && readThrough) {
    for (const Piece& st : stretches()) {
      if (run.ended) break;
      bool weak = false;
      {
        CCriticalLockGuard guard(&m_lock);
        weak = !WeakMiBsLocked(st.first / perMiB, (st.first + st.count - 1) / perMiB).empty();
      }
      run.stage = kStageScrape;
      if (weak) run.Scrape(st.first, st.first + st.count, stepSectors, false, true);
    }
  }

  // Retry: the sectors that failed alone where reads inside the damage came back (a weak area,
  // not a dead one), once more each pass, each pass the other way, while attempts are left.
  for (int pass = 0; readThrough && pass < kSectorAttempts - 1 && !run.ended; ++pass) {
    std::vector<uint64_t> sectors;
    {
      CCriticalLockGuard guard(&m_lock);
      for (uint64_t m : WeakMiBsLocked(first / perMiB, last / perMiB)) {
        const uint64_t a = std::max(first, m * perMiB), b = std::min(last, (m + 1) * perMiB - 1);
        for (int level = 0; level < kSectorAttempts - 1 && a <= b; ++level)
          m_failedAlone[level].ForEachIn(a, b, [&](uint64_t x, uint64_t y) {
            for (uint64_t s = x; s <= y; ++s) sectors.push_back(s);
          });
      }
    }
    if (sectors.empty()) break;
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    if (pass % 2 == 0) std::reverse(sectors.begin(), sectors.end());
    run.stage = kStageRetry;
    for (uint64_t s : sectors)
      if (run.Try(s, 1, true) < 0 && run.ended) break;
  }

  uint64_t failedHere = 0;
  for (uint64_t n : run.failedHere) failedHere += n;
  if (failedHere > 0)
    LogInfo("%s: sectors %" PRIu64 " to %" PRIu64 "%s: %" PRIu64 " failed read(s): %" PRIu64 " copying, %" PRIu64
            " in steps, %" PRIu64 " trimming, %" PRIu64 " scraping, %" PRIu64 " retrying",
            __func__, first, last, endOfPass ? "" : " (during the pass)", failedHere, run.failedHere[kStageCopy],
            run.failedHere[kStageSplit], run.failedHere[kStageTrim], run.failedHere[kStageScrape],
            run.failedHere[kStageRetry]);
  if (run.cameBack > 0) {
    LogInfo("%s: %" PRIu64 " sector(s) of the stretches not read came back", __func__, run.cameBack);
    // The reader stands past a spot it read well around, not in a damaged area: its next failure
    // starts a new run.
    if (!endOfPass) {
      CCriticalLockGuard guard(&m_lock);
      m_streaks.erase(std::this_thread::get_id());
    }
  }
  return run.cameBack;
}

const char* CBadSectorMap::StageName(ReadStage stage) {
  switch (stage) {
    case kStagePass: return "pass";
    case kStageCopy: return "copy";
    case kStageSplit: return "steps";
    case kStageTrim: return "trim";
    case kStageScrape: return "scrape";
    case kStageRetry: return "retry";
    case kStageCount: break;
  }
  return "";
}

bool CBadSectorMap::NextRecordedLocked(uint64_t first, CBadSectorRange* out) const {
  bool have = false;
  auto consider = [&](const CSectorRangeSet& set) {
    CBadSectorRange r;
    if (!set.Next(first, &r)) return;
    // The nearest one; where ranges of two kinds touch, the next read finds the other.
    if (!have || std::max(r.first, first) < std::max(out->first, first)) *out = r;
    have = true;
  };
  consider(m_skipped);
  consider(m_tried);
  for (const CSectorRangeSet& set : m_failedAlone) consider(set);
  return have;
}

bool CBadSectorMap::NextRecorded(uint64_t first, CBadSectorRange* out) {
  CCriticalLockGuard guard(&m_lock);
  return NextRecordedLocked(first, out);
}

uint64_t CBadSectorMap::CountRecordedLocked(uint64_t first, uint64_t last) const {
  uint64_t n = m_skipped.Count(first, last) + m_tried.Count(first, last);
  for (const CSectorRangeSet& set : m_failedAlone) n += set.Count(first, last);
  return n;
}

void CBadSectorMap::ForgetLocked(uint64_t first, uint64_t last) {
  m_skipped.Remove(first, last);
  m_tried.Remove(first, last);
  for (CSectorRangeSet& set : m_failedAlone) set.Remove(first, last);
}

void CBadSectorMap::FailedAloneLocked(uint64_t sector) {
  int level = 0;
  for (int i = 0; i < kSectorAttempts; ++i)
    if (m_failedAlone[i].Count(sector, sector)) level = std::min(kSectorAttempts - 1, i + 1);
  ForgetLocked(sector, sector);
  m_failedAlone[level].Add(sector, sector);
}

bool CBadSectorMap::ScrapedDeadLocked(uint64_t first, uint64_t last) const {
  uint64_t waiting = m_skipped.Count(first, last) + m_tried.Count(first, last), leftDead = 0;
  m_scrapedDead.ForEachIn(first, last,
                          [&](uint64_t x, uint64_t y) { leftDead += m_skipped.Count(x, y) + m_tried.Count(x, y); });
  if (waiting == 0 || leftDead < waiting) return false;
  const uint64_t perMiB = SectorsPerMiB();
  return WeakMiBsLocked(first / perMiB, last / perMiB).empty();
}

std::vector<uint64_t> CBadSectorMap::WeakMiBsLocked(uint64_t from, uint64_t to) const {
  // Whichever is fewer is walked: the MiBs of the range, or the weak ones.
  std::vector<uint64_t> mibs;
  if (to - from < m_weakMiB.size()) {
    for (uint64_t m = from; m <= to; ++m)
      if (m_weakMiB.count(m)) mibs.push_back(m);
    return mibs;
  }
  for (uint64_t m : m_weakMiB)
    if (m >= from && m <= to) mibs.push_back(m);
  std::sort(mibs.begin(), mibs.end());
  return mibs;
}

bool CBadSectorMap::IsBadRange(uint64_t first, uint64_t last) {
  CBadSectorRange r;
  return NextRecorded(first, &r) && r.first <= last;
}

uint64_t CBadSectorMap::CountBadSectors(uint64_t first, uint64_t count) {
  if (count == 0) return 0;
  const uint64_t last = count - 1 > UINT64_MAX - first ? UINT64_MAX : first + count - 1;
  CCriticalLockGuard guard(&m_lock);
  return CountRecordedLocked(first, last);
}

uint64_t CBadSectorMap::CountSkippedSectors(uint64_t first, uint64_t count) {
  if (count == 0) return 0;
  const uint64_t last = count - 1 > UINT64_MAX - first ? UINT64_MAX : first + count - 1;
  CCriticalLockGuard guard(&m_lock);
  return m_skipped.Count(first, last) + m_tried.Count(first, last);
}

void CBadSectorMap::AddBadRange(const CBadSectorRange& range) {
  if (range.end < range.first) return;
  CCriticalLockGuard guard(&m_lock);
  ForgetLocked(range.first, range.end);
  m_failedAlone[kSectorAttempts - 1].Add(range.first, range.end);
}

std::vector<CSectorMapRange> CBadSectorMap::GetRanges(uint64_t first, uint64_t count) {
  std::vector<CSectorMapRange> out;
  if (count == 0) return out;
  const uint64_t last = count - 1 > UINT64_MAX - first ? UINT64_MAX : first + count - 1;
  CCriticalLockGuard guard(&m_lock);
  auto take = [&](const CSectorRangeSet& set, uint8_t kind) {
    set.ForEachIn(first, last, [&](uint64_t a, uint64_t b) { out.push_back(CSectorMapRange{a, b, kind}); });
  };
  take(m_skipped, kNotReadYet);
  take(m_tried, kFailedInLargerRead);
  for (int i = 0; i < kSectorAttempts; ++i) take(m_failedAlone[i], static_cast<uint8_t>(kFailedAlone + i));
  std::sort(out.begin(), out.end(), [](const CSectorMapRange& x, const CSectorMapRange& y) { return x.first < y.first; });
  return out;
}

bool CBadSectorMap::AddRange(const CSectorMapRange& range) {
  if (range.last < range.first || range.kind >= kKindCount) return false;
  CCriticalLockGuard guard(&m_lock);
  ForgetLocked(range.first, range.last);
  if (range.kind == kNotReadYet) {
    m_skipped.Add(range.first, range.last);
  } else if (range.kind == kFailedInLargerRead) {
    m_tried.Add(range.first, range.last);
    m_probeOnce.Add(range.first, range.last);
  } else {
    const int level = range.kind - kFailedAlone;
    m_failedAlone[level].Add(range.first, range.last);
    // Met in an earlier session: sectors with attempts left get one later pass in this one (the
    // retries of the first read back that takes them in), as many as the disk's failed reads
    // could ever have made.
    const uint64_t n = range.last - range.first + 1;
    if (level < kSectorAttempts - 1 && m_retryOnceSectors + n <= kMostRetriedOnce) {
      m_retryOnce.Add(range.first, range.last);
      m_retryOnceSectors += n;
    }
  }
  return true;
}
