// The ring of the last blocks the RAW search read, as a device.
#include "storage/BufferStorageDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "tests/support/MemDevice.h"

using testsupport::IsStamped;
using testsupport::MemDevice;

namespace {

constexpr unsigned kBlock = 2;  // sectors per block
constexpr int kBlocks = 20;

struct Ring {
  explicit Ring(uint64_t windowStart = 0) : disk(MemDevice::Stamped(400)) {
    EXPECT_EQ(ring.Init(&disk, windowStart, 512, kBlock, kBlocks), 1);
  }
  // Appends device block `b` (sectors 2b, 2b+1) as the search would after reading it.
  void Append(uint64_t b) { ring.AppendBlock(disk.Bytes().data() + b * kBlock * 512); }
  bool ReadsStamped(uint64_t first, uint64_t count) {
    std::vector<uint8_t> out(count * 512, 0xEE);
    return ring.ReadSectors(out.data(), first, count) && IsStamped(out.data(), out.size(), first);
  }
  MemDevice disk;
  CBufferStorageDevice ring;
};

TEST(BufferStorageDevice, FillsFromTheFirstSlotThenSlides) {
  Ring r;
  std::vector<uint8_t> one(512);
  EXPECT_EQ(r.ring.GetHeldSectors(), 0u);
  // The ring stands for the whole disk, whatever it holds: analysers check reads against it.
  EXPECT_EQ(r.ring.GetTotalSectors(), 400u);
  EXPECT_EQ(r.ring.ReadSectors(one.data(), 0, 1), 1);  // nothing held: the disk answers
  EXPECT_EQ(r.disk.ReadCount(), 1u);
  for (uint64_t b = 0; b < 3; ++b) r.Append(b);
  r.disk.ClearReads();
  EXPECT_TRUE(r.ReadsStamped(0, 6));  // before full: from memory, in order
  EXPECT_TRUE(r.ReadsStamped(3, 2));
  EXPECT_EQ(r.disk.ReadCount(), 0u);
  for (uint64_t b = 3; b < kBlocks; ++b) {
    EXPECT_FALSE(r.ring.IsFull());
    r.Append(b);
  }
  EXPECT_TRUE(r.ring.IsFull());
  EXPECT_EQ(r.ring.GetWindowStart(), 0u);
  EXPECT_EQ(r.ring.GetHeldSectors(), uint64_t{kBlock} * kBlocks);
  r.Append(kBlocks);
  EXPECT_EQ(r.ring.GetWindowStart(), uint64_t{kBlock});
  EXPECT_EQ(r.ring.GetHeldSectors(), uint64_t{kBlock} * kBlocks);
  EXPECT_EQ(r.ring.GetTotalSectors(), 400u);
  // After the ring wrapped, reads across the wrap come back in device order.
  for (uint64_t b = kBlocks + 1; b < kBlocks + 7; ++b) r.Append(b);
  r.disk.ClearReads();
  const uint64_t start = r.ring.GetWindowStart();
  EXPECT_EQ(start, 7u * kBlock);
  EXPECT_TRUE(r.ReadsStamped(start, kBlock * kBlocks));
  EXPECT_TRUE(r.ReadsStamped(start + 25, 11));
  EXPECT_EQ(r.disk.ReadCount(), 0u);
  // Starting inside but ending after the window: the disk gets the whole read.
  EXPECT_TRUE(r.ReadsStamped(start + 35, 10));
  EXPECT_EQ(r.disk.Reads(), (std::vector<MemDevice::Read>{{start + 35, 10}}));
  EXPECT_TRUE(r.ReadsStamped(start - 1, 2));
  EXPECT_EQ(r.disk.ReadCount(), 2u);
}

// A search that appends every block from memory must never write the spare slot: its pages
// would be made resident for nothing (one block more of peak memory).
TEST(BufferStorageDevice, BlocksAppendedFromMemoryLeaveTheSpareUntouched) {
  Ring r;
  const uint8_t* spare = r.ring.BeginFillBlock();
  for (uint64_t b = 0; b < 2 * kBlocks + 3; ++b) {
    if (b == 5 || b == kBlocks + 4) {
      r.ring.AppendUnreadBlock();
    } else {
      r.Append(b);
    }
  }
  EXPECT_EQ(r.ring.BeginFillBlock(), spare);
  EXPECT_EQ(std::count(spare, spare + kBlock * 512, 0), kBlock * 512);
  const uint64_t start = r.ring.GetWindowStart();
  EXPECT_EQ(start, uint64_t{kBlock} * (kBlocks + 3));
  r.disk.ClearReads();
  EXPECT_TRUE(r.ReadsStamped(start, kBlock));  // from memory
  EXPECT_EQ(r.disk.ReadCount(), 0u);
  EXPECT_TRUE(r.ReadsStamped(uint64_t{kBlock} * (kBlocks + 4), kBlock));  // unread: the disk answers
  EXPECT_EQ(r.disk.ReadCount(), 1u);
}

TEST(BufferStorageDevice, FillInPlaceAndUnreadBlocksKeepStep) {
  Ring r(100);
  // Block 50 (sectors 100, 101) read straight into the spare slot.
  uint8_t* slot = r.ring.BeginFillBlock();
  ASSERT_NE(slot, nullptr);
  std::copy_n(r.disk.Bytes().data() + 100 * 512, kBlock * 512, slot);
  r.ring.CommitFilledBlock();
  r.ring.AppendUnreadBlock();  // sectors 102, 103 could not be read
  r.Append(52);
  r.disk.ClearReads();
  EXPECT_TRUE(r.ReadsStamped(100, 2));
  EXPECT_TRUE(r.ReadsStamped(104, 2));
  EXPECT_EQ(r.disk.ReadCount(), 0u);
  EXPECT_TRUE(r.ReadsStamped(101, 4));  // touches the unread block: the disk answers
  EXPECT_EQ(r.disk.Reads(), (std::vector<MemDevice::Read>{{101, 4}}));
  // Once it slides out and comes around again, the slot serves the new block.
  for (uint64_t b = 53; b < 53 + kBlocks; ++b) r.Append(b);
  r.disk.ClearReads();
  EXPECT_TRUE(r.ReadsStamped(r.ring.GetWindowStart(), kBlock * kBlocks));
  EXPECT_EQ(r.disk.ReadCount(), 0u);
}

// Borrowed blocks are read where they lie, never copied, beside copied, filled and unread ones,
// and give way to a copied block once they slide out of the window.
TEST(BufferStorageDevice, BorrowedBlocksAreReadInPlace) {
  Ring r;
  std::vector<uint8_t> lent(r.disk.Bytes().begin(), r.disk.Bytes().end());  // the lender's memory
  auto lend = [&](uint64_t b) { r.ring.AppendBorrowedBlock(lent.data() + b * kBlock * 512); };
  const uint8_t* spare = r.ring.BeginFillBlock();
  for (uint64_t b = 0; b < kBlocks; ++b) {
    if (b == 3) {
      r.ring.AppendUnreadBlock();
    } else if (b % 2) {
      r.Append(b);
    } else {
      lend(b);
    }
  }
  r.ring.AppendBorrowedBlock(nullptr);  // ignored
  EXPECT_EQ(r.ring.GetHeldSectors(), uint64_t{kBlock} * kBlocks);
  r.disk.ClearReads();
  EXPECT_TRUE(r.ReadsStamped(8, kBlock * 10));  // blocks 4 to 13, lent and copied by turns
  EXPECT_EQ(r.disk.ReadCount(), 0u);
  EXPECT_TRUE(r.ReadsStamped(5, 2));  // touches the unread block 3
  EXPECT_EQ(r.disk.ReadCount(), 1u);
  EXPECT_EQ(std::count(spare, spare + kBlock * 512, 0), kBlock * 512) << "nothing was copied into the spare";

  // Read where it lies: a change of the lender's bytes shows at once.
  lent[4 * kBlock * 512] ^= 0xFF;
  std::vector<uint8_t> out(512);
  ASSERT_EQ(r.ring.ReadSectors(out.data(), 4 * kBlock, 1), 1);
  EXPECT_EQ(out[0], lent[4 * kBlock * 512]);
  lent[4 * kBlock * 512] ^= 0xFF;

  // Block 0 (lent) slides out; its position takes block 20, copied.
  r.Append(kBlocks);
  lent.assign(lent.size(), 0);  // the lender may reuse memory that left the window
  EXPECT_TRUE(r.ReadsStamped(uint64_t{kBlock} * kBlocks, kBlock));
}

// The disk's short last block goes into a slot that still holds an older block: past its own
// sectors the slot must read as zeros, not as the old block's bytes.
TEST(BufferStorageDevice, AShortBlockIsPaddedWithZerosInItsSlot) {
  Ring r;
  for (uint64_t b = 0; b < kBlocks; ++b) r.Append(b);
  std::vector<uint8_t> last(r.disk.Bytes().begin() + kBlocks * kBlock * 512, r.disk.Bytes().begin() + (kBlocks * kBlock + 1) * 512);
  r.ring.AppendShortBlock(last.data(), 1);  // takes block 0's slot
  EXPECT_EQ(r.ring.GetWindowStart(), uint64_t{kBlock});
  r.disk.ClearReads();
  std::vector<uint8_t> out(kBlock * 512, 0xEE);
  ASSERT_EQ(r.ring.ReadSectors(out.data(), uint64_t{kBlock} * kBlocks, kBlock), 1);
  EXPECT_EQ(r.disk.ReadCount(), 0u);
  EXPECT_TRUE(IsStamped(out.data(), 512, uint64_t{kBlock} * kBlocks));
  EXPECT_TRUE(testsupport::IsZero(out.data() + 512, (kBlock - 1) * 512));
}

TEST(BufferStorageDevice, FailsBeforeInitAndOnceStopped) {
  CBufferStorageDevice idle;
  std::vector<uint8_t> out(1024);
  EXPECT_EQ(idle.ReadSectors(out.data(), 0, 1), 0);
  idle.AppendBlock(out.data());
  EXPECT_EQ(idle.GetTotalSectors(), 0u);
  EXPECT_FALSE(idle.IsFull());
  EXPECT_EQ(idle.GetSectorSize(), 512);
  EXPECT_EQ(idle.Init(nullptr, 0, 512, 0, 20), 0);

  Ring r;
  std::atomic<int> stop{0};
  r.ring.SetStopFlag(&stop);
  r.Append(0);
  EXPECT_TRUE(r.ReadsStamped(0, 1));
  stop = 1;
  EXPECT_EQ(r.ring.ReadSectors(out.data(), 0, 1), 0);
  EXPECT_EQ(r.ring.ReadSectors(out.data(), 300, 1), 0);  // the disk is not asked either
  EXPECT_EQ(r.ring.Close(), 1);
  EXPECT_EQ(r.ring.ReadSectors(out.data(), 0, 1), 0);
}

}  // namespace
