// The partition window and the 512-byte view.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/BasicPartitionDevice.h"
#include "storage/SimulateStorageDevice.h"
#include "tests/support/MemDevice.h"

using namespace testsupport;

TEST(PartitionWindow, ReadsInsideAndFailsWithZerosPastTheEnd) {
  MemDevice parent(MemDevice::Stamped(1000));
  CBasicPartitionDevice window(&parent, 300, 100);
  EXPECT_EQ(window.GetTotalSectors(), 100u);
  EXPECT_EQ(window.GetStartSector(), 300u);
  EXPECT_EQ(window.GetSectorSize(), 512);

  // The 0xAB fill shows that the zeros checked below were written by the read and were not there
  // before.
  std::vector<uint8_t> buf(20 * 512, 0xAB);
  EXPECT_EQ(window.ReadSectors(buf.data(), 90, 20), 0) << "the sectors beyond are not the window's";
  // Window sector 90 is parent sector 300 + 90 = 390. Ten sectors fit before the window's end at
  // 100, and they are delivered even though the call returns 0.
  EXPECT_TRUE(IsStamped(buf.data(), 10 * 512, 390));
  EXPECT_TRUE(IsZero(buf.data() + 10 * 512, 10 * 512)) << "every byte of the 10 sectors beyond";
  // The request is clipped before it reaches the parent, so sectors after the window are not read
  // at all.
  EXPECT_EQ(parent.Reads(), (std::vector<MemDevice::Read>{{390, 10}}));
}

TEST(PartitionWindow, RefusedRequestsDoNotRead) {
  MemDevice parent(MemDevice::Stamped(1000));
  CBasicPartitionDevice window(&parent, 300, 100);
  struct Case { const char* what; uint64_t first, count; };
  // A count above the window's whole length is refused outright, unlike 20 sectors from 90, which
  // are clipped. For the negative first, 2^64 - 1 plus 1 wraps to 0, so a check on the plain sum
  // would let it through.
  const Case cases[] = {
      {"more sectors than the window", 0, 101},
      {"first at the end", 100, 1},
      {"negative first", static_cast<uint64_t>(-1), 1},
      {"negative count", 0, static_cast<uint64_t>(-5)},
  };
  std::vector<uint8_t> buf(512, 0xAB);
  for (const Case& c : cases) EXPECT_EQ(window.ReadSectors(buf.data(), c.first, c.count), 0) << c.what;
  EXPECT_EQ(parent.ReadCount(), 0u);
  // A refused request leaves the buffer alone. The buffer holds just one sector, so zeroing 101 of
  // them here would overrun it.
  EXPECT_EQ(buf[0], 0xAB);

  // Without a parent the sector size falls back to 512 and reads fail.
  CBasicPartitionDevice orphan(nullptr, 0, 10);
  EXPECT_EQ(orphan.GetSectorSize(), 512);
  EXPECT_EQ(orphan.ReadSectors(buf.data(), 0, 1), 0);
}

TEST(PartitionWindow, ParentFailureDecidesButTheTailIsStillZeroed) {
  MemDevice parent(MemDevice::Stamped(1000, 4096), 4096);
  parent.FailNextReads(1);
  CBasicPartitionDevice window(&parent, 10, 5);
  EXPECT_EQ(window.GetSectorSize(), 4096);
  std::vector<uint8_t> buf(4 * 4096, 0xAB);
  // Sectors 3 and 4 are inside the window and 5 and 6 are beyond it. The parent fails the first
  // two, and the last two must still be zeroed; nothing is asserted about the bytes of the failed
  // part.
  EXPECT_EQ(window.ReadSectors(buf.data(), 3, 4), 0);
  EXPECT_TRUE(IsZero(buf.data() + 2 * 4096, 2 * 4096));
}

// A volume of 4096-byte sectors in an image of 512-byte ones: the window reads in its own units,
// its length and start stay the parent's, and what lies past the parent fails as zeros.
TEST(PartitionWindow, ReadsInItsOwnLargerSectors) {
  MemDevice parent(MemDevice::Stamped(1000));
  CBasicPartitionDevice window(&parent, 16, 84, 4096);
  EXPECT_EQ(window.GetSectorSize(), 4096);
  EXPECT_EQ(window.GetTotalSectors(), 10u) << "84 parent sectors hold 10 whole sectors of 4096";
  EXPECT_EQ(window.GetParentSectorCount(), 84u);
  std::vector<uint8_t> buf(2 * 4096, 0xAB);
  EXPECT_NE(window.ReadSectors(buf.data(), 3, 2), 0);
  // Window sector 3 is 3 * 8 = 24 parent sectors in, so the data starts at parent sector 16 + 24 =
  // 40, and two sectors become one parent read of 16.
  EXPECT_TRUE(IsStamped(buf.data(), buf.size(), 16 + 24));
  EXPECT_EQ(parent.Reads(), (std::vector<MemDevice::Read>{{40, 16}}));
  EXPECT_EQ(window.ReadSectors(buf.data(), 9, 2), 0) << "sector 10 is not the window's";
  EXPECT_TRUE(IsZero(buf.data() + 4096, 4096));
  // A size that is not a multiple of the parent's, or not above it, keeps the parent's.
  for (int size : {0, 512, 768, 256})
    EXPECT_EQ(CBasicPartitionDevice(&parent, 0, 8, size).GetSectorSize(), 512) << size;
  // A window past the parent's end (a volume cut short): its sectors there fail to read.
  CBasicPartitionDevice cut(&parent, 992, 64, 4096);
  // The length is not cut to the parent: 64 / 8 = 8 sectors are reported, though the parent ends
  // at 1000. Sector 0 covers 992 to 999 and reads; sector 1 would start at 1000 and fails.
  EXPECT_EQ(cut.GetTotalSectors(), 8u);
  EXPECT_NE(cut.ReadSectors(buf.data(), 0, 1), 0);
  EXPECT_EQ(cut.ReadSectors(buf.data(), 1, 1), 0);
}

TEST(View512, ServesSmallSectorsFromHeldInnerSector) {
  MemDevice inner(MemDevice::Stamped(16, 4096), 4096);  // 512-byte pieces stamped 0..127
  CSimulateStorageDevice view(&inner);
  EXPECT_EQ(view.GetTotalSectors(), 128u);
  EXPECT_EQ(view.GetSectorSize(), 512);
  EXPECT_EQ(view.GetInnerDevice(), &inner);

  std::vector<uint8_t> buf(512);
  for (uint64_t s = 0; s < 16; ++s) {
    ASSERT_EQ(view.ReadSectors(buf.data(), s, 1), 1);
    EXPECT_TRUE(IsStamped(buf.data(), 512, s)) << s;
  }
  // Sixteen small reads cost two inner ones, because the view keeps the last inner sector and
  // serves its eight pieces from memory.
  EXPECT_EQ(inner.Reads(), (std::vector<MemDevice::Read>{{0, 1}, {1, 1}}));

  inner.ClearReads();
  // 23 is piece 7 of inner sector 2, while the loop above left inner sector 1 held, so this read
  // must fetch and the next must not.
  ASSERT_EQ(view.ReadSectors(buf.data(), 23, 1), 1);
  ASSERT_EQ(view.ReadSectors(buf.data(), 22, 1), 1);
  EXPECT_TRUE(IsStamped(buf.data(), 512, 22));
  EXPECT_EQ(inner.ReadCount(), 1u) << "sector 7 then 6 of one inner sector: one inner read";

  std::vector<uint8_t> many(20 * 512);
  // Sectors 5 to 24 start inside inner sector 0 and end on the first piece of inner sector 3, so
  // both partial ends are covered. Success is 1, not the number of sectors.
  ASSERT_EQ(view.ReadSectors(many.data(), 5, 20), 1);
  EXPECT_TRUE(IsStamped(many.data(), many.size(), 5));
}

TEST(View512, FailedInnerReadForgetsTheHeldSector) {
  MemDevice inner(MemDevice::Stamped(16, 4096), 4096);
  CSimulateStorageDevice view(&inner);
  std::vector<uint8_t> buf(512, 0xAB);
  inner.FailNextReads(1);
  EXPECT_EQ(view.ReadSectors(buf.data(), 9, 1), 0);
  // 9 and 10 both lie in inner sector 1. If the failed read left that sector marked as held, this
  // call would return bytes that never arrived; the count of two reads shows it was fetched again.
  EXPECT_EQ(view.ReadSectors(buf.data(), 10, 1), 1);
  EXPECT_TRUE(IsStamped(buf.data(), 512, 10));
  EXPECT_EQ(inner.ReadCount(), 2u);

  std::memset(buf.data(), 0xAB, buf.size());
  EXPECT_EQ(view.ReadSectors(buf.data(), 3, 0), 1);
  EXPECT_EQ(buf[0], 0xAB) << "a read of 0 sectors writes nothing";
}

namespace {
// A device whose sector size is 0 until it is "opened", like a disk that never opened.
class SizelessDevice : public MemDevice {
 public:
  SizelessDevice() : MemDevice(MemDevice::Stamped(8, 4096), 4096) {}
  // Only the reported size changes; the data underneath has 4096-byte sectors all along.
  int GetSectorSize() override { return open ? 4096 : 0; }
  bool open = false;
};
}  // namespace

TEST(View512, RefusesWhileTheInnerSectorSizeIsUnknown) {
  SizelessDevice inner;
  CSimulateStorageDevice view(&inner);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(view.GetTotalSectors(), 0u);
  EXPECT_EQ(view.ReadSectors(buf.data(), 0, 1), 0);
  EXPECT_EQ(inner.ReadCount(), 0u);
  inner.open = true;
  // The same view works once the size is known, so it must ask the inner device again and not keep
  // the size seen at construction.
  EXPECT_EQ(view.ReadSectors(buf.data(), 9, 1), 1);
  EXPECT_TRUE(IsStamped(buf.data(), 512, 9));
}

TEST(View512, SharedViewGivesEveryThreadItsOwnBytes) {
  MemDevice inner(MemDevice::Stamped(256, 4096), 4096);
  IStorageDevice* view = inner.Get512SectorDevice();
  ASSERT_NE(view, &inner);
  EXPECT_EQ(inner.Get512SectorDevice(), view) << "made once";

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> buf(3 * 512);
      for (int i = 0; i < 2000; ++i) {
        // The highest start is 2039, so three sectors end within the 2048 the view has. The offset
        // of 131 per thread spreads the threads over different inner sectors, so they keep
        // replacing the one held sector; a copy made while another thread replaces it would show
        // wrong stamps.
        uint64_t s = static_cast<uint64_t>((i * 7 + t * 131) % 2040);
        if (!view->ReadSectors(buf.data(), s, 3) || !IsStamped(buf.data(), buf.size(), s)) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);

  MemDevice plain(MemDevice::Stamped(8));
  // A device that already has 512-byte sectors is its own view.
  EXPECT_EQ(plain.Get512SectorDevice(), &plain);
}

TEST(View512, MadeOnceUnderConcurrentFirstCalls) {
  MemDevice inner(MemDevice::Stamped(8, 4096), 4096);
  std::vector<IStorageDevice*> got(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, and each thread writes only its own
  // slot, so the results need no lock. The device must be fresh, since only the first call makes
  // the view.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { got[t] = inner.Get512SectorDevice(); });
  for (std::thread& th : threads) th.join();
  for (IStorageDevice* v : got) EXPECT_EQ(v, got[0]);
}
