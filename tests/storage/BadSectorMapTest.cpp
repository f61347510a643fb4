// The bad-sector map: the parameter check, reading a failed read again finer, recorded sectors
// answered without I/O, reads past a shrunk source's end, and short reads.

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DriveIo.h"
#include "storage/BadSectorMap.h"
#include "storage/ScanSettings.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

using namespace testsupport;

namespace {

class BadSectorTest : public ::testing::Test {
 protected:
  std::vector<std::string> Log() { return ReadLines(program_.file("Kestrix.log")); }
  bool Logged(const std::string& text) {
    for (const std::string& line : Log())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  ProgramDirOverride program_;
};

constexpr uint64_t S = 1000;

// A contentless fake drive of `total` sectors, opened, and a bad-sector map over it; failures are
// set on `drive` before or while it is read.
struct MappedDrive {
  explicit MappedDrive(uint64_t sectors) : total(sectors), drive(sectors * 512) {
    drive.SetContentless(true);
    handle = OpenDrive(drive.Entry());
    map.SetTotalSectors(total);
  }
  // A scan's read of `count` sectors from `first` into one 1000-sector block.
  int Read(uint64_t first, uint64_t count) {
    uint32_t error = 0;
    return map.ReadSector(handle.get(), block.data(), first, count, 1, &error);
  }
  // A scan's pass over the whole disk in 1000-sector blocks.
  void Pass() {
    for (uint64_t at = 0; at < total; at += 1000) Read(at, std::min<uint64_t>(1000, total - at));
  }
  uint64_t total;
  FakeDrive drive;
  std::unique_ptr<IDrive> handle;
  CBadSectorMap map;
  std::vector<uint8_t> block = std::vector<uint8_t>(1000 * 512);
};

}  // namespace

TEST_F(BadSectorTest, CountMustFitThirtyTwoBitBytes) {
  FakeDrive drive(8ull << 30);
  drive.SetContentless(true);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  CBadSectorMap map;
  // 4 GiB of address space, never touched: the fake drive does not write it.
  const size_t bytes = size_t{8388608} * 512;
  void* buffer = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(buffer, MAP_FAILED);
  uint32_t error = 7;
  EXPECT_EQ(map.ReadSector(handle.get(), buffer, 0, 8388608, 0, &error), 0);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(Logged("-----------------Vmt:Read sector parameter error = 8388608---------------"));
  EXPECT_EQ(drive.ReadCalls(), 0);
  EXPECT_EQ(map.ReadSector(handle.get(), buffer, 0, 8388607, 0, &error), 1);
  EXPECT_EQ(drive.ReadCalls(), 1);
  EXPECT_EQ(map.ReadSector(handle.get(), buffer, 0, ~uint64_t{0}, 1, &error), 0) << "negative count";
  munmap(buffer, bytes);

  map.SetSectorSize(4096);
  std::vector<uint8_t> small(4096);
  EXPECT_EQ(map.ReadSector(handle.get(), small.data(), 0, 1048576, 0, &error), 0);
  EXPECT_TRUE(Logged("parameter error = 1048576"));
}

// A failed read is not split up at once: all its sectors wait as "not read yet" (zeros, unread).
// Read back, finer, the good sectors around a damaged spot come back, only the sectors of the
// spot stay unread (each edge failed alone; the inside of a wide one, once two of its sectors
// failed in a row, left "not read yet"), and a read of the range afterwards asks the disk for none
// of them.
TEST_F(BadSectorTest, AFailedReadLosesOnlyTheSectorsThatFailAloneOnceReadBack) {
  struct Case {
    const char* what;
    uint64_t first, count;
    std::vector<uint64_t> bad;  // absolute sectors
  };
  const Case cases[] = {
      {"one sector in 4096", S, 4096, {S + 1234}},
      {"a 4 KiB spot in 4 MiB", S, 8192, {S + 5000, S + 5001, S + 5002, S + 5003, S + 5004, S + 5005, S + 5006, S + 5007}},
      {"two spots far apart", S, 2048, {S + 3, S + 2000}},
      {"the first and the last sector", S, 300, {S, S + 299}},
      {"a single-sector read", S + 7, 1, {S + 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDrive drive(200000ull * 512);
    for (uint64_t b : c.bad) drive.FailSector(b);
    std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
    CBadSectorMap map;
    std::vector<uint8_t> buf(c.count * 512, 0xAB);
    uint32_t error = 0;
    EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), c.first, c.count, 1, &error), 0);
    EXPECT_EQ(error, kDriveErrorReadFault);
    EXPECT_TRUE(IsZero(buf.data(), buf.size())) << "nothing of a failed read passes for data";
    EXPECT_EQ(map.CountBadSectors(0, 200000), c.count) << "all of it is unread until read back";
    EXPECT_EQ(map.CountSkippedSectors(0, 200000), c.count == 1 ? 0 : c.count) << "a single sector fails alone";
    EXPECT_EQ(drive.FailedReads(), 1);

    drive.ClearReads();
    EXPECT_EQ(map.ReadBack(handle.get(), 0, 200000, {}), c.count - c.bad.size());
    EXPECT_EQ(map.CountBadSectors(0, 200000), c.bad.size());
    // Of each run of bad sectors, its two edges (trimmed) and the next two (scraped) fail alone.
    uint64_t leftInside = 0;
    for (size_t i = 0, j = 0; i < c.bad.size(); i = j) {
      for (j = i + 1; j < c.bad.size() && c.bad[j] == c.bad[j - 1] + 1;) ++j;
      leftInside += j - i > 4 ? j - i - 4 : 0;
    }
    EXPECT_EQ(map.CountSkippedSectors(0, 200000), leftInside);
    // Two failed reads per edge at most, and each bad sector failed alone once at most.
    EXPECT_LE(drive.FailedReads(), 2 + 4 * static_cast<int>(c.bad.size()));
    EXPECT_EQ(static_cast<int>(map.GetFailedReads()), drive.FailedReads());
    // The read is taken in 64 KiB steps first, and only a failed step is trimmed a sector at a
    // time: never a sector at a time over the whole read.
    const uint64_t step = CBadSectorMap::kReadBackStepBytes / 512;
    EXPECT_LE(static_cast<uint64_t>(drive.ReadCalls()), c.count / step + 1 + c.bad.size() * (2 * step + 4))
        << drive.ReadCalls() << " reads";

    drive.ClearReads();
    std::vector<uint8_t> again(buf.size(), 0xCD);
    EXPECT_EQ(map.ReadSector(handle.get(), again.data(), c.first, c.count, 1, &error), 0);
    for (uint64_t i = 0; i < c.count; ++i) {
      const uint8_t* sector = again.data() + i * 512;
      const bool bad = std::find(c.bad.begin(), c.bad.end(), c.first + i) != c.bad.end();
      ASSERT_TRUE(bad ? IsZero(sector, 512) : IsStamped(sector, 512, c.first + i)) << "sector " << c.first + i;
    }
    for (const FakeDrive::Read& r : drive.Reads())
      for (uint64_t b : c.bad) EXPECT_FALSE(r.offset <= b * 512 && b * 512 < r.offset + r.bytes) << b;
  }
}

// A dead stretch read the way a scan reads, in blocks from the start to the end: the blocks after
// a failure are skipped with a growing step, so the pass costs a few failed reads, the good areas
// past the stretch are read, and the read back stays within its limit per MiB; what the limits
// leave is "not read yet", never "bad" without having failed alone.
TEST_F(BadSectorTest, ADeadStretchCostsFewFailedReads) {
  struct Case {
    const char* what;
    uint64_t stretchFirst, stretchCount;  // of a 128 MiB disk
    int perMiB;
  };
  const Case cases[] = {
      {"64 MiB in the middle", 65536, 131072, 16},
      {"4 MiB, not on a MiB boundary", 100000, 8192, 16},
      {"no read back allowed", 65536, 131072, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t total = 262144;
    MappedDrive disk(total);
    FakeDrive& drive = disk.drive;
    CBadSectorMap& map = disk.map;
    drive.FailStretch(c.stretchFirst, c.stretchCount);
    const int savedPerMiB = GetScanSettings().nFailedReadsPerMiB;
    GetScanSettings().nFailedReadsPerMiB = c.perMiB;
    disk.Pass();
    const int passFailures = drive.FailedReads();
    EXPECT_LE(passFailures, 64) << "the pass skips ahead";
    EXPECT_FALSE(map.IsGone());
    // Everything outside the stretch was read in the pass or comes back in the read back.
    map.ReadBack(disk.handle.get(), 0, total, {});
    GetScanSettings().nFailedReadsPerMiB = savedPerMiB;
    const uint64_t stretchMiB = (c.stretchFirst + c.stretchCount + 2047) / 2048 - c.stretchFirst / 2048;
    std::printf("[ failing ] %s: %d failed reads in the pass, %d in all\n", c.what, passFailures, drive.FailedReads());
    // Each MiB its share, and one failed read for each edge of the stretch its trimming found.
    EXPECT_LE(static_cast<uint64_t>(drive.FailedReads()),
              stretchMiB * static_cast<uint64_t>(c.perMiB) + static_cast<uint64_t>(passFailures) + 2);
    if (c.perMiB > 0) {
      EXPECT_EQ(map.CountBadSectors(0, c.stretchFirst), 0u) << "before the stretch";
      EXPECT_EQ(map.CountBadSectors(c.stretchFirst + c.stretchCount, total), 0u) << "after the stretch";
    }
    EXPECT_EQ(map.CountBadSectors(c.stretchFirst, c.stretchCount), c.stretchCount);
    // "Bad" only for sectors that failed alone: a limit left the rest "not read yet".
    EXPECT_LE(map.CountBadSectors(0, total) - map.CountSkippedSectors(0, total), static_cast<uint64_t>(drive.FailedReads()));
  }
}

// A dead stretch and a weak area (every other read of it fails, whatever its length), read as a
// scan reads (blocks, skipping ahead after failures in a row) and then read back: the dead
// stretch costs a few failed reads at each of its ends however long it is, and the good sectors
// around it come back; the weak area is read through, the sectors that failed once tried again.
TEST_F(BadSectorTest, ReadingBackStopsAtADeadAreaAndReadsAWeakOneThrough) {
  struct Case {
    const char* what;
    bool weak;
    uint64_t first, count;  // of a 128 MiB disk
  };
  const Case cases[] = {
      {"a dead 64 MiB", false, 65536, 131072},
      {"a dead 4 MiB", false, 100000, 8192},
      {"a weak 4 MiB", true, 100000, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t total = 262144;
    MappedDrive disk(total);
    FakeDrive& drive = disk.drive;
    CBadSectorMap& map = disk.map;
    if (c.weak)
      drive.WeakenStretch(c.first, c.count);
    else
      drive.FailStretch(c.first, c.count);
    disk.Pass();
    const int passFailures = drive.FailedReads();
    map.ReadBack(disk.handle.get(), 0, total, {});
    const uint64_t unread = map.CountBadSectors(0, total);
    std::printf("[ failing ] %s: %d failed reads in the pass, %d in all, %d reads; %llu unread\n", c.what,
                passFailures, drive.FailedReads(), drive.ReadCalls(), static_cast<unsigned long long>(unread));
    EXPECT_EQ(map.CountBadSectors(0, c.first), 0u) << "before it";
    EXPECT_EQ(map.CountBadSectors(c.first + c.count, total), 0u) << "after it";
    EXPECT_LE(drive.FailedReads(), GetScanSettings().nMaxFailedReads);
    if (c.weak) {
      EXPECT_LE(unread, c.count / 20) << "a weak area gives nearly all of itself";
    } else {
      EXPECT_EQ(unread, c.count);
      // Far below the share of each MiB: a dead area is left once it gave nothing.
      EXPECT_LE(drive.FailedReads() - passFailures, 64);
    }
  }
}

// What a saved result keeps of the map: every range and how it was met. A map that is given them
// counts the same, reads them as zeros without asking the disk, and on reading back asks the disk
// again for what was not read yet and for a sector with attempts left, never for a sector that
// failed alone every time it was tried.
TEST_F(BadSectorTest, RangesGivenBackAreReadAsTheyWereMet) {
  const CSectorMapRange given[] = {
      {100, 199, CBadSectorMap::kNotReadYet},
      {300, 307, CBadSectorMap::kFailedInLargerRead},
      {400, 400, CBadSectorMap::kFailedAlone},
      {401, 401, CBadSectorMap::kFailedAlone + CBadSectorMap::kSectorAttempts - 1},
  };
  CBadSectorMap map;
  for (const CSectorMapRange& r : given) EXPECT_TRUE(map.AddRange(r));
  EXPECT_FALSE(map.AddRange({500, 499, CBadSectorMap::kNotReadYet})) << "last before first";
  EXPECT_FALSE(map.AddRange({500, 500, CBadSectorMap::kKindCount})) << "a kind not known";
  const std::vector<CSectorMapRange> back = map.GetRanges(0, 1000);
  ASSERT_EQ(back.size(), std::size(given));
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].first, given[i].first);
    EXPECT_EQ(back[i].last, given[i].last);
    EXPECT_EQ(back[i].kind, given[i].kind);
  }
  EXPECT_EQ(map.CountBadSectors(0, 1000), 110u);
  EXPECT_EQ(map.CountSkippedSectors(0, 1000), 108u);
  EXPECT_EQ(map.GetRanges(150, 10).size(), 1u) << "cut to what was asked";

  FakeDrive drive(1000ull * 512);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  std::vector<uint8_t> buf(500 * 512, 0xAB);
  uint32_t error = 0;
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), 0, 500, 1, &error), 0);
  for (const FakeDrive::Read& r : drive.Reads())
    for (const CSectorMapRange& g : given)
      EXPECT_FALSE(r.offset < (g.last + 1) * 512 && g.first * 512 < r.offset + r.bytes) << "asked " << r.offset;
  EXPECT_TRUE(IsZero(buf.data() + 100 * 512, 100 * 512));
  EXPECT_TRUE(IsStamped(buf.data(), 100 * 512, 0));

  // The disk is sound now: what was not read yet comes back, and so does the sector that failed
  // alone once (it has a later pass); the one that failed every time is not asked again.
  drive.ClearReads();
  EXPECT_EQ(map.ReadBack(handle.get(), 0, 1000, {}), 109u);
  EXPECT_EQ(map.CountBadSectors(0, 1000), 1u);
  for (const FakeDrive::Read& r : drive.Reads()) EXPECT_FALSE(r.offset <= 401 * 512 && 401 * 512 < r.offset + r.bytes);

  // A file's sectors deep inside a long stretch an earlier session's reads failed in, asked for
  // on a disk that reads well again: they come back, though no good ground lies near them. Once
  // tried, the stretch is read as it was met: the middle of a dead area is not asked again.
  CBadSectorMap saved;
  EXPECT_TRUE(saved.AddRange({1000, 9191, CBadSectorMap::kFailedInLargerRead}));
  FakeDrive sound(16384ull * 512);
  std::unique_ptr<IDrive> soundHandle = OpenDrive(sound.Entry());
  EXPECT_EQ(saved.ReadBack(soundHandle.get(), 5000, 100, {}), 100u);
  EXPECT_EQ(saved.CountBadSectors(0, 16384), 8192u - 100);
  sound.FailStretch(0, 16384);
  EXPECT_EQ(saved.ReadBack(soundHandle.get(), 7000, 100, {}), 0u);
  sound.ClearReads();
  EXPECT_EQ(saved.ReadBack(soundHandle.get(), 7000, 100, {}), 0u);
  EXPECT_TRUE(sound.Reads().empty()) << "the middle of a stretch already tried is left";
}

// Reader threads that each keep their own thread and take turns: Run(k, f) runs f on reader k
// and waits for it, so interleavings of several readers are played in a fixed order.
class TakingTurns {
 public:
  explicit TakingTurns(int readers) {
    for (int k = 0; k < readers; ++k) threads_.emplace_back([this, k] { Serve(k); });
  }
  ~TakingTurns() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void Run(int reader, const std::function<void()>& f) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &f;
    who_ = reader;
    cv_.notify_all();
    cv_.wait(lock, [&] { return job_ == nullptr; });
  }

 private:
  void Serve(int k) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || (job_ && who_ == k); });
      if (quit_) return;
      (*job_)();
      job_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
  int who_ = -1;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// Readers on several threads (the deep scan's read-ahead) read blocks in turn and each asks for
// its failed block to be read back before the block is analysed. Two readers' failures at
// isolated spots are no damaged area: every block comes back but for its own bad sector, and no
// window skips good sectors. A dead stretch read the same way still costs few failed reads.
TEST_F(BadSectorTest, FailuresOfSeveralReadersAreCountedPerReader) {
  struct Case {
    const char* what;
    int readers;
    bool scattered;  // one bad sector in every block; else a 64 MiB dead stretch
  };
  const Case cases[] = {
      {"scattered sectors, one reader", 1, true},
      {"scattered sectors, two readers", 2, true},
      {"scattered sectors, three readers", 3, true},
      {"a dead stretch, two readers", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t total = 262144, block = 1000, stretchFirst = 65536, stretchCount = 131072;
    MappedDrive disk(total);
    FakeDrive& drive = disk.drive;
    CBadSectorMap& map = disk.map;
    const std::unique_ptr<IDrive>& handle = disk.handle;
    std::vector<uint64_t> bad;
    if (c.scattered) {
      for (uint64_t at = 0; at + block <= total; at += block) bad.push_back(at + 37 + at / block % 900);
      for (uint64_t b : bad) drive.FailSector(b);
    } else {
      drive.FailStretch(stretchFirst, stretchCount);
    }
    TakingTurns turns(c.readers);
    std::vector<std::vector<uint8_t>> buffers(static_cast<size_t>(c.readers), std::vector<uint8_t>(block * 512));
    std::vector<int> failed(static_cast<size_t>(c.readers), 0);
    uint64_t left = 0;  // sectors still unread in a block when its reader let it go
    for (uint64_t at = 0; at < total; at += block * static_cast<uint64_t>(c.readers)) {
      // Each reader reads its block, all before any of them reads back: the worst interleaving.
      for (int k = 0; k < c.readers; ++k) {
        const uint64_t first = at + block * static_cast<uint64_t>(k);
        if (first >= total) break;
        turns.Run(k, [&, k, first] {
          uint32_t error = 0;
          failed[static_cast<size_t>(k)] =
              map.ReadSector(handle.get(), buffers[static_cast<size_t>(k)].data(), first, std::min(block, total - first), 1, &error) ? 0 : 1;
        });
      }
      for (int k = 0; k < c.readers; ++k) {
        const uint64_t first = at + block * static_cast<uint64_t>(k);
        if (first >= total || !failed[static_cast<size_t>(k)]) continue;
        turns.Run(k, [&, first] {
          const uint64_t n = std::min(block, total - first);
          map.ReadBack(handle.get(), first, n, {}, false);
          left += map.CountBadSectors(first, n);
        });
      }
    }
    const int passFailures = drive.FailedReads();
    std::printf("[ failing ] %s: %d failed reads in the pass\n", c.what, passFailures);
    if (c.scattered) {
      EXPECT_EQ(left, bad.size()) << "each block lost only its bad sector before it was analysed";
      EXPECT_EQ(map.CountSkippedSectors(0, total), 0u) << "nothing waits for the pass's end";
      EXPECT_EQ(map.CountBadSectors(0, total), bad.size());
      // The read that met it, the 64 KiB step that holds it, and the sector that found it.
      EXPECT_LE(static_cast<size_t>(passFailures), 3 * bad.size());
    } else {
      // Each reader's first failures are read back at once (their MiB's share), then it skips.
      EXPECT_LE(passFailures, 64 + 2 * (16 + 2) * c.readers) << "the pass skips ahead";
      map.ReadBack(handle.get(), 0, total, {});
      EXPECT_EQ(map.CountBadSectors(0, stretchFirst), 0u) << "before the stretch";
      EXPECT_EQ(map.CountBadSectors(stretchFirst + stretchCount, total), 0u) << "after the stretch";
    }
  }
}

// A disk that goes away: an error that says so, or failed reads with no good one between that
// span more than half of it. No read is sent to it after that, and a read back does nothing.
TEST_F(BadSectorTest, ADiskThatGoesAwayIsNotReadAgain) {
  const uint64_t total = 262144;
  {
    SCOPED_TRACE("the device answers that it is gone");
    FakeDrive drive(total * 512);
    std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
    CBadSectorMap map;
    map.SetTotalSectors(total);
    drive.GoAway();
    std::vector<uint8_t> buf(64 * 512);
    uint32_t error = 0;
    EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), 100, 64, 1, &error), 0);
    EXPECT_EQ(error, kDriveErrorGone);
    EXPECT_TRUE(map.IsGone());
    const int calls = drive.ReadCalls();
    EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), 5000, 64, 1, &error), 0);
    EXPECT_EQ(drive.ReadCalls(), calls);
    EXPECT_EQ(map.CountBadSectors(0, total), 0u) << "nothing of it is damage";
  }
  {
    SCOPED_TRACE("every read fails, all over the disk");
    MappedDrive disk(total);
    disk.drive.FailStretch(0, total);
    for (uint64_t at = 0; at < total && !disk.map.IsGone(); at += 1000) disk.Read(at, 1000);
    EXPECT_TRUE(disk.map.IsGone());
    EXPECT_LE(disk.drive.FailedReads(), 64);
    const int calls = disk.drive.ReadCalls();
    EXPECT_EQ(disk.map.ReadBack(disk.handle.get(), 0, total, {}), 0u);
    EXPECT_EQ(disk.drive.ReadCalls(), calls);
  }
  {
    SCOPED_TRACE("read well at first, then every read fails");
    MappedDrive disk(total);
    uint64_t at = 0;
    for (; at < 100000; at += 1000) EXPECT_EQ(disk.Read(at, 1000), 1);
    disk.drive.FailStretch(0, total);
    for (; at < total && !disk.map.IsGone(); at += 1000) disk.Read(at, 1000);
    EXPECT_TRUE(disk.map.IsGone()) << "the sectors read before fail too";
    EXPECT_LT(at, total);
  }
}

// A source that shrank under the reader (an image cut while it is scanned): what lies past its
// new end is not zeros that pass for data but a read that fails, and the lost sectors count.
TEST_F(BadSectorTest, ReadsPastTheSourcesEndFail) {
  FakeDrive drive(4000ull * 512);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  drive.SetLength(3000ull * 512);
  CBadSectorMap map;
  std::vector<uint8_t> buf(200 * 512, 0xAB);
  uint32_t error = 0;
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), 2900, 200, 1, &error), 0);
  EXPECT_TRUE(IsStamped(buf.data(), 100 * 512, 2900));
  EXPECT_TRUE(IsZero(buf.data() + 100 * 512, 100 * 512));
  EXPECT_EQ(map.CountBadSectors(0, 4000), 100u);
  EXPECT_EQ(map.GetRangeCount(), 1u) << "the lost sectors are one range";
}

// A drive that is gone is no damage: nothing is recorded, and the disk device reopens it.
TEST_F(BadSectorTest, NotReadyRecordsNothing) {
  FakeDrive drive(4000ull * 512);
  drive.SetNotReady(-1);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  CBadSectorMap map;
  std::vector<uint8_t> buf(64 * 512, 0xAB);
  uint32_t error = 0;
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), 100, 64, 1, &error), 0);
  EXPECT_EQ(error, kDriveErrorNotReady);
  EXPECT_TRUE(IsZero(buf.data(), buf.size()));
  EXPECT_EQ(map.GetRangeCount(), 0u);
  EXPECT_EQ(drive.ReadCalls(), 1) << "no halving over a drive that is not there";
}

TEST_F(BadSectorTest, RangesJoinAndAreCountedOnce) {
  CBadSectorMap map;
  EXPECT_FALSE(map.IsBadRange(0, ~uint64_t{0})) << "empty map";
  map.AddBadRange({100, 109});
  map.AddBadRange({110, 119});   // touches: joined
  map.AddBadRange({105, 130});   // overlaps: joined
  map.AddBadRange({200, 200});
  map.AddBadRange({~uint64_t{0} - 1, ~uint64_t{0}});
  EXPECT_EQ(map.GetRangeCount(), 3u);
  struct Case {
    uint64_t first, count, bad;
  } cases[] = {{0, 100, 0}, {0, 101, 1}, {100, 31, 31}, {0, 1000, 32}, {125, 80, 7}, {201, 1000, 0},
               {~uint64_t{0} - 5, 6, 2}};
  for (const Case& c : cases) EXPECT_EQ(map.CountBadSectors(c.first, c.count), c.bad) << c.first << "+" << c.count;
  EXPECT_TRUE(map.IsBadRange(130, 199));
  EXPECT_FALSE(map.IsBadRange(131, 199));
}

TEST_F(BadSectorTest, ShortReadsCountAsGoodAndZeroTheirTail) {
  FakeDrive drive(1000ull * 512);
  drive.SetShortRead(20, 100);
  std::unique_ptr<IDrive> handle = OpenDrive(drive.Entry());
  CBadSectorMap map;
  std::vector<uint8_t> buf(4 * 512, 0xAB);
  uint32_t error = 0;
  EXPECT_EQ(map.ReadSector(handle.get(), buf.data(), 17, 4, 0, &error), 1);
  EXPECT_TRUE(IsStamped(buf.data(), buf.size() - 100, 17));
  EXPECT_TRUE(IsZero(buf.data() + buf.size() - 100, 100)) << "no stale bytes in the tail";
  EXPECT_EQ(map.GetRangeCount(), 0u);

  // Short by a whole sector or more: a failed read.
  FakeDrive shorter(1000ull * 512);
  shorter.SetShortRead(20, 512);
  std::unique_ptr<IDrive> h2 = OpenDrive(shorter.Entry());
  EXPECT_EQ(map.ReadSector(h2.get(), buf.data(), 17, 4, 0, &error), 0);
  EXPECT_TRUE(Logged("ReadSector find bad sector , not ignored"));
}

TEST_F(BadSectorTest, ClosedDriveGivesZerosAndFailure) {
  CBadSectorMap map;
  std::vector<uint8_t> buf(2 * 512, 0xAB);
  uint32_t error = 5;
  EXPECT_EQ(map.ReadSector(nullptr, buf.data(), 0, 2, 1, &error), 0);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(IsZero(buf.data(), buf.size()));
}

// A reader that needs a record inside a weak area during the pass (a file system's records) has
// the area read back then only as the pass reads any failing stretch: skipped past, a few failed
// reads. Reading it through, and the retries of its sectors that failed alone, wait for the read
// back after the pass, which then still gives nearly all of it.
TEST_F(BadSectorTest, AWeakAreaIsReadThroughOnlyAfterThePass) {
  const uint64_t total = 262144, weakFirst = 100000, weakCount = 8192;
  MappedDrive disk(total);
  FakeDrive& drive = disk.drive;
  CBadSectorMap& map = disk.map;
  const std::unique_ptr<IDrive>& handle = disk.handle;
  drive.WeakenStretch(weakFirst, weakCount);
  int duringPass = 0;
  uint64_t leftInPass = 0;
  for (uint64_t at = 0; at < total; at += 1000) {
    disk.Read(at, std::min<uint64_t>(1000, total - at));
    if (at == 120000) {
      // Past the area, its last read good: the reader asks for the area's sectors.
      const int before = drive.FailedReads();
      map.ReadBack(handle.get(), weakFirst, weakCount, {}, false);
      duringPass = drive.FailedReads() - before;
      leftInPass = map.CountBadSectors(weakFirst, weakCount);
    }
  }
  const int passFailures = drive.FailedReads();
  map.ReadBack(handle.get(), 0, total, {});
  const uint64_t unread = map.CountBadSectors(weakFirst, weakCount);
  std::printf("[ failing ] %d failed reads asked during the pass (%llu left), %d in the pass, %d in all; %llu unread\n",
              duringPass, static_cast<unsigned long long>(leftInPass), passFailures, drive.FailedReads(),
              static_cast<unsigned long long>(unread));
  // No more than the pass's own share of failed reads in the area's MiBs.
  EXPECT_LE(duringPass, GetScanSettings().nFailedReadsPerMiB * static_cast<int>(weakCount / 2048))
      << "read through during the pass";
  EXPECT_LE(unread, weakCount / 2) << "the read back after the pass reads it through";
}

namespace {

// A 128 MiB disk with (`spotted`) a bad 4 KiB spot every 2 MiB and (`weak`) a weak 4 MiB from 80 MiB
// (its reads fail one time in two whatever their length), read as a scan reads it: 4 MiB
// blocks, each that fails read back at once for its reader (steps and trims only, during the
// pass); or, without `readBackInPass`, 1 MiB blocks and nothing read back.
struct SpottedDisk : MappedDrive {
  static constexpr uint64_t kTotal = 262144, kWeakFirst = 163840, kWeakCount = 8192;
  std::vector<uint64_t> spots;

  SpottedDisk(bool spotted, bool weak, bool readBackInPass = true, uint32_t seed = 1) : MappedDrive(kTotal) {
    for (uint64_t k = 0; k < (spotted ? 64 : 0); ++k) {
      spots.push_back((k * 2 + 1) * kTotal / 128 / 8 * 8);
      for (uint64_t j = 0; j < 8; ++j) drive.FailSector(spots.back() + j);
    }
    if (weak) drive.WeakenStretch(kWeakFirst, kWeakCount, seed);
    // Without read backs in the pass, 1 MiB blocks: one in two reads well.
    const uint64_t n = readBackInPass ? 8192 : 2048;
    std::vector<uint8_t> block(n * 512);
    uint32_t error = 0;
    for (uint64_t at = 0; at < kTotal; at += n)
      if (!map.ReadSector(handle.get(), block.data(), at, n, 1, &error) && readBackInPass)
        map.ReadBack(handle.get(), at, n, {}, false);
  }
  // The failed reads of the read back stages so far (the pass's own left out).
  uint64_t ReadBackFailures() const {
    return map.GetFailedReads() - map.GetFailedReads(CBadSectorMap::kStagePass);
  }
};

}  // namespace

// After the pass, what is not read yet is read back several times over the same sectors: a
// recovery's read back of its files' missing sectors, then the one of the whole disk. The inside
// of a dead spot (its edges trimmed, each failing alone) is scraped once, and left after two
// failed reads in a row with nothing read between, as the copy and the steps leave a dead area:
// a later read back sends it no failed read. A weak area is still read through.
TEST_F(BadSectorTest, ScrapingLeavesADeadSpotOnceAndReadsAWeakAreaThrough) {
  struct Case {
    const char* what;
    bool spotted, weak;
    uint32_t seed;  // of the weak area's failures (the pass's read of it fails with each)
  };
  const Case cases[] = {
      {"spots only", true, false, 1}, {"a weak area only", false, true, 3}, {"spots and a weak area", true, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpottedDisk disk(c.spotted, c.weak, true, c.seed);
    CBadSectorMap& map = disk.map;
    // The recovery's read backs: its files' missing sectors, 4 MiB at a time, two spots in each.
    for (uint64_t at = 0; at < SpottedDisk::kTotal; at += 8192) map.ReadBack(disk.handle.get(), at, 8192, {});
    const uint64_t afterFirst = disk.ReadBackFailures();
    map.ReadBack(disk.handle.get(), 0, SpottedDisk::kTotal, {});
    std::printf("[ failing ] %s: %llu failed reads in the pass's own reads, then", c.what,
                static_cast<unsigned long long>(map.GetFailedReads(CBadSectorMap::kStagePass)));
    for (int k = CBadSectorMap::kStageCopy; k < CBadSectorMap::kStageCount; ++k) {
      const auto stage = static_cast<CBadSectorMap::ReadStage>(k);
      std::printf(" %s %llu", CBadSectorMap::StageName(stage),
                  static_cast<unsigned long long>(map.GetFailedReads(stage)));
    }
    std::printf("; %llu unread\n", static_cast<unsigned long long>(map.CountBadSectors(0, SpottedDisk::kTotal)));

    // Each spot's inside: two failed reads at most, however many read backs meet it.
    if (!c.weak) {
      EXPECT_LE(map.GetFailedReads(CBadSectorMap::kStageScrape), 2 * disk.spots.size());
      EXPECT_EQ(disk.ReadBackFailures(), afterFirst) << "the whole disk's read back scraped the spots again";
    } else {
      EXPECT_LE(map.CountBadSectors(SpottedDisk::kWeakFirst, SpottedDisk::kWeakCount), SpottedDisk::kWeakCount / 4)
          << "a weak area gives most of itself";
    }
    if (!c.spotted) {
      // Its reads fail one in two whatever their length: scraped in its largest steps, each tried
      // twice before it is halved, not a sector at a time.
      const uint64_t steps = SpottedDisk::kWeakCount / (CBadSectorMap::kReadBackStepBytes / 512);
      EXPECT_LE(map.GetFailedReads(CBadSectorMap::kStageScrape), 2 * steps);
    }
    // Nothing but the spots' sectors is lost outside the weak area.
    for (uint64_t spot : disk.spots) {
      if (spot + 8 > SpottedDisk::kWeakFirst && spot < SpottedDisk::kWeakFirst + SpottedDisk::kWeakCount) continue;
      EXPECT_EQ(map.CountBadSectors(spot - 64, 64), 0u) << spot;
      EXPECT_EQ(map.CountBadSectors(spot + 8, 64), 0u) << spot;
    }
  }
}

// Two read backs over the same sectors at once (a recovery's, and the one after the pass): what
// one of them read back while the other waited between its reads is not asked of the disk again
// by the other, and a sector it read well stays read however a later read of the other fares.
TEST_F(BadSectorTest, AReadBackAsksNothingAnotherOneReadMeanwhile) {
  SpottedDisk disk(true, false, false);
  CBadSectorMap& map = disk.map;
  const uint64_t unreadBefore = map.CountBadSectors(0, SpottedDisk::kTotal);
  ASSERT_GT(map.CountSkippedSectors(0, SpottedDisk::kTotal), 0u);
  int readsAfterOther = -1, failedAfterOther = -1;
  uint64_t unreadAfterOther = 0;
  bool otherRan = false;
  const std::function<bool()> stop = [&] {
    // The first time the outer read back is about to read, the other one reads everything.
    if (!otherRan) {
      otherRan = true;
      map.ReadBack(disk.handle.get(), 0, SpottedDisk::kTotal, {});
      unreadAfterOther = map.CountBadSectors(0, SpottedDisk::kTotal);
      readsAfterOther = disk.drive.ReadCalls();
      failedAfterOther = disk.drive.FailedReads();
    }
    return false;
  };
  map.ReadBack(disk.handle.get(), 0, SpottedDisk::kTotal, stop);
  ASSERT_TRUE(otherRan);
  EXPECT_LT(unreadAfterOther, unreadBefore);
  EXPECT_EQ(disk.drive.ReadCalls(), readsAfterOther) << "sectors read back meanwhile were read again";
  EXPECT_EQ(disk.drive.FailedReads(), failedAfterOther);
  EXPECT_EQ(map.CountBadSectors(0, SpottedDisk::kTotal), unreadAfterOther);
}
