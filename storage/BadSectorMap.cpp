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
  return m_bad.Size() + m_skipped.Size() + m_tried.Size();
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

bool CBadSectorMap::MayFailLocked(uint64_t sector, bool limited) const {
  const CScanSettings& settings = GetScanSettings();
  const auto overall = static_cast<uint64_t>(std::max(settings.nMaxFailedReads, 0));
  if (m_failedReads.load() >= overall) return false;
  if (!limited) return true;
  auto it = m_failedPerMiB.find(sector / SectorsPerMiB());
  const auto perMiB = static_cast<uint32_t>(std::max(settings.nFailedReadsPerMiB, 0));
  return it == m_failedPerMiB.end() ? perMiB > 0 : it->second < perMiB;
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

void CBadSectorMap::NoteFailedRead(uint64_t first, uint64_t end) {
  const uint64_t total = m_totalSectors.load();
  {
    CCriticalLockGuard guard(&m_lock);
    ++m_failedReads;
    ++m_failedPerMiB[first / SectorsPerMiB()];
    if (end - first == 1) {
      // It failed alone.
      m_skipped.Remove(first, first);
      m_bad.Add(first, first);
    } else {
      m_tried.Add(first, end - 1);
    }
    NoteStreakFailureLocked(end);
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
    if (total > 0 && m_runCount >= kGoneRun && m_runEnd - m_runFirst > total / 8) m_probeDue = true;
  }
  LogInfo("%s: sectors %" PRIu64 " to %" PRIu64 " could not be read; read again later", __func__, first, end - 1);
}

uint64_t CBadSectorMap::ReadBack(IDrive* drive, uint64_t first, uint64_t count, const std::function<bool()>& stop,
                                 bool endOfPass) {
  if (!drive) return 0;
  return ReadBackWith(DriveReader(drive, static_cast<uint64_t>(m_sectorSize)), first, count, stop, endOfPass);
}

uint64_t CBadSectorMap::ReadBackWith(const ReadOnce& read, uint64_t first, uint64_t count,
                                     const std::function<bool()>& stop, bool endOfPass) {
  if (count == 0 || IsGone()) return 0;
  const uint64_t last = count - 1 > UINT64_MAX - first ? UINT64_MAX : first + count - 1;
  const uint64_t ss = static_cast<uint64_t>(m_sectorSize);
  const uint64_t pieceSectors = std::max<uint64_t>(1, kReadBackPieceBytes / ss);
  struct Piece {
    uint64_t first, count;
  };
  std::vector<Piece> untried;  // skipped: never asked for
  std::vector<Piece> failed;   // asked for in a larger read that failed
  {
    CCriticalLockGuard guard(&m_lock);
    // Failed reads in a row of this reader: it is crossing a damaged area, and what it skips
    // waits for the end of the pass, where the whole area is read back at once. Another
    // reader's failures elsewhere say nothing of this range.
    bool failedLast = false;
    // The pass is over: the windows of its readers (threads that may have ended in the middle of
    // a damaged area) hold no more, and what they skipped is read back now.
    if (endOfPass) m_streaks.clear();
    if (!endOfPass) {
      auto mine = m_streaks.find(std::this_thread::get_id());
      if (mine != m_streaks.end() && mine->second.count >= 2) return 0;
      failedLast = mine != m_streaks.end();
    }
    auto collect = [&](const CSectorRangeSet& set, std::vector<Piece>& into) {
      for (const auto& [rangeFirst, rangeLast] : set.Ranges()) {
        if (rangeFirst > last) break;
        const uint64_t a = std::max(rangeFirst, first), b = std::min(rangeLast, last);
        if (a > b) continue;
        // Pieces aligned on their size, so the halves of a failed one stay aligned too.
        for (uint64_t p = a; p <= b;) {
          const uint64_t e = std::min(b + 1, (p / pieceSectors + 1) * pieceSectors);
          into.push_back(Piece{p, e - p});
          p = e;
        }
      }
    };
    // What a window skipped lies in an area a reader found damaged. It is read back during the
    // pass only by a reader whose last read was good (it stands past the area's far end, where
    // the window may have hidden good sectors); a reader whose last read failed leaves it for
    // the pass's end.
    if (!failedLast) collect(m_skipped, untried);
    collect(m_tried, failed);
  }
  std::vector<uint8_t> buffer;
  uint64_t cameBack = 0;
  bool ended = false;
  // One read of a piece: 1 when it came back, 0 when it failed (a single sector is bad then), -1
  // when it was not tried (a limit is spent) or the reading must end. `limited`: the MiB's own
  // limit applies, besides the disk's.
  auto tryRead = [&](uint64_t at, uint64_t n, bool limited) -> int {
    if (ended || (stop && stop()) || IsGone()) {
      ended = true;
      return -1;
    }
    {
      CCriticalLockGuard guard(&m_lock);
      if (!MayFailLocked(at, limited)) return -1;  // left "not read yet"
    }
    buffer.resize(static_cast<size_t>(n * ss));
    uint32_t readError = 0;
    const int64_t got = read(buffer.data(), at, n, &readError);
    if (got >= 0) {
      if (got > 0) NoteGoodRead(at);
      const uint64_t g = static_cast<uint64_t>(got);
      CCriticalLockGuard guard(&m_lock);
      if (g > 0) {
        m_skipped.Remove(at, at + g - 1);
        m_tried.Remove(at, at + g - 1);
      }
      cameBack += g;
      if (g < n) {
        // Past the source's end: never there to read.
        m_skipped.Remove(at + g, at + n - 1);
        m_tried.Remove(at + g, at + n - 1);
        m_bad.Add(at + g, at + n - 1);
      }
      return 1;
    }
    if (readError == kDriveErrorGone) SetGone();
    if (readError == kDriveErrorGone || readError == kDriveErrorNotReady) {
      ended = true;
      return -1;
    }
    {
      CCriticalLockGuard guard(&m_lock);
      ++m_failedReads;
      ++m_failedPerMiB[at / SectorsPerMiB()];
      if (n == 1) {
        m_skipped.Remove(at, at);
        m_tried.Remove(at, at);
        m_bad.Add(at, at);
      } else {
        // Known to fail as a whole now: its read back trims and halves it, never reads it whole.
        m_skipped.Remove(at, at + n - 1);
        m_tried.Add(at, at + n - 1);
      }
      // The read back's failures in a row count as the pass's do (its window stays as it is).
      ++m_streaks[std::this_thread::get_id()].count;
      if (m_runCount == 0) {
        m_runFirst = at;
        m_runEnd = at + n;
      } else {
        m_runFirst = std::min(m_runFirst, at);
        m_runEnd = std::max(m_runEnd, at + n);
      }
      ++m_runCount;
      const uint64_t total = m_totalSectors.load();
      if (total > 0 && m_runCount >= kGoneRun && m_runEnd - m_runFirst > total / 8) m_probeDue = true;
    }
    if (!CheckStillThere(read)) ended = true;
    return 0;
  };

  // First the pieces a skip passed over, each once and whole: the good areas come back in large
  // reads. A piece that fails, or that a limit left untried, is part of the damaged stretch.
  for (const Piece& p : untried)
    if (tryRead(p.first, p.count, true) != 1 && p.count > 1) failed.push_back(p);
  std::sort(failed.begin(), failed.end(), [](const Piece& x, const Piece& y) { return x.first < y.first; });
  std::vector<Piece> stretches;
  for (const Piece& p : failed) {
    if (!stretches.empty() && stretches.back().first + stretches.back().count == p.first)
      stretches.back().count += p.count;
    else
      stretches.push_back(p);
  }
  // Then the edges of each failed stretch are trimmed, a sector at a time from each end until
  // one fails: the good sectors next to a damaged area come back at the cost of one failed read
  // per edge, however far they reach. What is left inside is scraped a sector at a time: each
  // sector that cannot be read costs one failed read, and no MiB more than its share.
  for (const Piece& st : stretches) {
    uint64_t a = st.first, b = st.first + st.count;
    while (a < b) {
      const int r = tryRead(a, 1, true);
      if (r < 0) break;
      ++a;
      if (r == 0) break;
    }
    while (b > a) {
      const int r = tryRead(b - 1, 1, true);
      if (r < 0) break;
      --b;
      if (r == 0) break;
    }
    for (uint64_t at = a; at < b && !ended; ++at) {
      // A MiB whose share is spent keeps the rest of it "not read yet".
      if (tryRead(at, 1, true) < 0 && !ended) at = std::min(b, (at / SectorsPerMiB() + 1) * SectorsPerMiB()) - 1;
    }
  }
  if (cameBack > 0)
    LogInfo("%s: %" PRIu64 " sector(s) of the stretches not read came back", __func__, cameBack);
  return cameBack;
}

bool CBadSectorMap::NextRecorded(uint64_t first, CBadSectorRange* out) {
  CCriticalLockGuard guard(&m_lock);
  bool have = false;
  for (const CSectorRangeSet* set : {&m_bad, &m_skipped, &m_tried}) {
    CBadSectorRange r;
    if (!set->Next(first, &r)) continue;
    // The nearest one; where ranges of two kinds touch, the next read finds the other.
    if (!have || std::max(r.first, first) < std::max(out->first, first)) *out = r;
    have = true;
  }
  return have;
}

bool CBadSectorMap::IsBadRange(uint64_t first, uint64_t last) {
  CBadSectorRange r;
  return NextRecorded(first, &r) && r.first <= last;
}

uint64_t CBadSectorMap::CountBadSectors(uint64_t first, uint64_t count) {
  if (count == 0) return 0;
  const uint64_t last = count - 1 > UINT64_MAX - first ? UINT64_MAX : first + count - 1;
  CCriticalLockGuard guard(&m_lock);
  return m_bad.Count(first, last) + m_skipped.Count(first, last) + m_tried.Count(first, last);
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
  m_skipped.Remove(range.first, range.end);
  m_tried.Remove(range.first, range.end);
  m_bad.Add(range.first, range.end);
}
