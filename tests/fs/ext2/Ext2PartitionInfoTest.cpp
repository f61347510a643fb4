// The candidate record of a lost Ext2/Ext3 file system: where its partition and descriptor
// table start, collecting and checking the table, telling two copies of one file system apart
// from two file systems, reloading from the device, and the stored form.
#include <gtest/gtest.h>

#include <vector>

#include "fs/ext2/Ext2SearchedPartitionInfo.h"
#include "tests/fs/ext2/Ext2TestSupport.h"
#include "tests/support/MemRSData.h"

using ext2test::PutLe;

namespace {

// The fixture's superblock and descriptor table (40 groups, 1 KiB blocks).
std::vector<uint8_t> FixtureSuperBlock() {
  const std::vector<uint8_t>& image = ext2test::LoadImage("ext2-128");
  return std::vector<uint8_t>(image.begin() + 1024, image.begin() + 2048);
}
const uint8_t* FixtureTable() { return ext2test::LoadImage("ext2-128").data() + 2048; }

void CollectAll(CExt2SearchedPartitionInfo& p, const uint8_t* table, uint64_t sector) {
  for (int i = 0; !p.AreDescriptorsComplete() && i < 64; ++i) p.CollectDescriptors(table + 512 * i, sector + i);
}

}  // namespace

TEST(Ext2SearchedPartitionInfo, PositionsOfPartitionAndDescriptorTable) {
  struct Case {
    const char* what;
    uint32_t logBlockSize;
    uint32_t blocksPerGroup;
    uint16_t group;
    uint64_t found;
    int64_t start;
    uint64_t firstTableSector;
  };
  const Case cases[] = {
      {"1 KiB primary at sector 2", 0, 8192, 0, 2, 0, 4},
      {"4 KiB primary at sector 2", 2, 32768, 0, 2, 0, 8},
      {"4 KiB copy of group 1", 2, 32768, 1, 262144, 0, 262144 + 8},
      {"1 KiB copy of group 1 of a partition at 2048", 0, 8192, 1, 2048 + 16386, 2048, 2048 + 16386 + 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> sb = ext2test::SuperBlock();
    PutLe(sb, 24, c.logBlockSize, 4);
    PutLe(sb, 32, c.blocksPerGroup, 4);
    PutLe(sb, 4, c.blocksPerGroup * 4, 4);
    PutLe(sb, 90, c.group, 2);
    CExt2SearchedPartitionInfo p(sb.data(), c.found, 512);
    EXPECT_EQ(p.StartSector, c.start) << c.what;
    EXPECT_EQ(p.DataStartSector, static_cast<int64_t>(c.found)) << c.what;
    EXPECT_FALSE(p.IsInDescriptorArea(c.firstTableSector - 1)) << c.what;
    EXPECT_TRUE(p.IsInDescriptorArea(c.firstTableSector)) << c.what;
    EXPECT_EQ(p.GetPartitionInfoType(), PARTITION_INFO_EXT2);
    EXPECT_EQ(p.SectorsPerCluster, 2 << c.logBlockSize) << c.what;
  }
}

TEST(Ext2SearchedPartitionInfo, CollectsValidatesAndComparesTables) {
  const std::vector<uint8_t> sb = FixtureSuperBlock();
  CExt2SearchedPartitionInfo a(sb.data(), 2, 512);
  EXPECT_EQ(a.FileSystemType, FS_EXT2);
  EXPECT_EQ(a.SectorCount, 81920);
  EXPECT_EQ(a.GetSuperBlockValid(), 1u);
  // 40 groups: 16, 16 and 8 descriptors.
  for (uint32_t want : {16u, 32u, 40u}) {
    EXPECT_FALSE(a.AreDescriptorsComplete());
    a.CollectDescriptors(FixtureTable() + 512 * (want / 16 - (want == 40 ? 0 : 1)), 4 + want / 16);
    EXPECT_EQ(a.GetDescriptorCount(), want);
  }
  EXPECT_TRUE(a.AreDescriptorsComplete());
  EXPECT_EQ(a.GetDescriptorSector(), 5u);
  EXPECT_TRUE(a.ValidateDescriptors());

  // The same file system met again at another position: the same partition (both primary).
  CExt2SearchedPartitionInfo b(sb.data(), 2 + 81920, 512);
  CollectAll(b, FixtureTable(), 81924);
  CExt2SearchedPartitionInfo c(sb.data(), 2, 512);
  EXPECT_FALSE(a.IsSamePartition(c));  // no table yet
  CollectAll(c, FixtureTable(), 4);
  EXPECT_TRUE(a.IsSamePartition(b));
  EXPECT_TRUE(a.IsSamePartition(a));

  // Group 3's inode table inside group 4's blocks: the table fails its check, and it differs.
  std::vector<uint8_t> table(FixtureTable(), FixtureTable() + 40 * 32);
  PutLe(table, 3 * 32 + 8, 4 * 1024 + 1 + 50, 4);
  table.resize(3 * 512, 0);
  CExt2SearchedPartitionInfo d(sb.data(), 2, 512);
  CollectAll(d, table.data(), 4);
  EXPECT_FALSE(d.ValidateDescriptors());
  EXPECT_FALSE(a.IsSamePartition(d));

  // Two backup copies with different partition starts are not the same.
  std::vector<uint8_t> backup = sb;
  PutLe(backup, 90, 1, 2);
  CExt2SearchedPartitionInfo e(backup.data(), 2048 + 2 + 2048, 512), f(backup.data(), 2 + 2048, 512);
  CollectAll(e, FixtureTable(), 0);
  CollectAll(f, FixtureTable(), 0);
  EXPECT_NE(e.StartSector, f.StartSector);
  EXPECT_FALSE(e.IsSamePartition(f));
}

// A 1 KiB volume whose copy says first data block 0: its raw group count is one above the
// table's (ASan sees any read past the tables).
TEST(Ext2SearchedPartitionInfo, RawFirstDataBlockZeroReadsNothingPastTheTables) {
  std::vector<uint8_t> sb = ext2test::SuperBlock();
  PutLe(sb, 20, 0, 4);
  PutLe(sb, 4, 8193, 4);  // (8193 + 8191) / 8192 = 2 raw groups, 1 once normalised
  PutLe(sb, 0, 2048, 4);
  std::vector<uint8_t> table(512, 0);
  PutLe(table, 0, 3, 4);
  PutLe(table, 4, 4, 4);
  PutLe(table, 8, 5, 4);
  CExt2SearchedPartitionInfo a(sb.data(), 2, 512), b(sb.data(), 8194, 512);
  CollectAll(a, table.data(), 4);
  CollectAll(b, table.data(), 8196);
  ASSERT_EQ(a.GetGroupDescriptors().size(), 32u);
  EXPECT_TRUE(a.IsSamePartition(b));
}

TEST(Ext2SearchedPartitionInfo, ReloadsFromTheDeviceAndStoresItsFields) {
  ext2test::ImageDevice device(ext2test::LoadImage("ext2-128"));
  std::vector<uint8_t> zeros(1024, 0);
  CExt2SearchedPartitionInfo p(zeros.data(), 2, 512);
  CollectAll(p, FixtureTable(), 4);  // nothing: a zero superblock has no groups
  EXPECT_TRUE(p.LacksGroupDescriptors());
  p.CollectDescriptors(nullptr, 4);
  testsupport::MemRSData w;
  // DescriptorSector comes from the record's own position here.
  CExt2SearchedPartitionInfo q(FixtureSuperBlock().data(), 2, 512);
  q.CollectDescriptors(FixtureTable(), 4);
  CExt2SearchedPartitionInfo r(zeros.data(), 2, 512);
  q.Save(&w);
  auto in = w.Reader();
  EXPECT_EQ(r.Load(&in), 1);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(r.GetDescriptorSector(), 4u);
  EXPECT_EQ(r.GetSuperBlockValid(), 1u);
  EXPECT_EQ(r.DataStartSector, 2);
  EXPECT_EQ(r.ReloadFromDevice(&device), 1);
  EXPECT_EQ(r.GetDescriptorCount(), 40u);
  EXPECT_TRUE(r.ValidateDescriptors());
  EXPECT_EQ(r.FileSystemType, FS_EXT2);
  EXPECT_EQ(r.SectorsPerCluster, 2);

  CExt2SearchedPartitionInfo s(zeros.data(), 6, 512);  // no superblock there
  EXPECT_EQ(s.ReloadFromDevice(&device), 0);
}
