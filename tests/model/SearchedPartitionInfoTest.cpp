// Found partitions and the search interfaces' small rules.
#include <gtest/gtest.h>

#include "model/FileNode.h"
#include "model/SearchController.h"
#include "tests/support/TestBytes.h"
#include "tests/support/MemRSData.h"

using testsupport::MemRSData;

namespace {

// Being at least 512 is not enough for a size to be kept: 1000 falls back as well.
TEST(SearchedPartitionInfoTest, SectorSizeFallsBackTo512) {
  const struct {
    int given, kept;
  } cases[] = {{0, 512}, {256, 512}, {1000, 512}, {-512, 512}, {512, 512}, {4096, 4096}};
  for (const auto& c : cases) EXPECT_EQ(CSearchedPartitionInfo(c.given).SectorSize, c.kept) << c.given;
}

// Pins the saved layout byte for byte: 4 + 48 + 8 + 12 + 4 = 76. A field added, moved or resized
// changes what earlier saved records mean when they are loaded.
TEST(SearchedPartitionInfoTest, FreshRecordSaves76Bytes) {
  CSearchedPartitionInfo p(512);
  MemRSData out;
  p.Save(&out);
  const Bytes expected = Concat({
      {0x08, 0x00, 0x00, 0x00},  // file-system type: not recognised
      Bytes(48, 0),              // sectors per cluster .. sector count
      Le(1, 8),                  // evidence
      Bytes(12, 0),              // score 0.0, not selected
      {0x00, 0x02, 0x00, 0x00},  // sector size last
  });
  EXPECT_EQ(Hex(out.Bytes()), Hex(expected));
}

// The values are picked to show lost bits: a start sector above 32 bits, a negative data start, a
// key with its top bit set. 0.75 is exact in binary, so the score can be compared with plain
// equality.
TEST(SearchedPartitionInfoTest, BaseFieldsRoundTrip) {
  CSearchedPartitionInfo p(4096);
  p.FileSystemType = FS_EXFAT;
  p.SectorsPerCluster = 64;
  p.DataStartSector = -5;
  p.SetStartSector(0x123456789A);
  p.MatchedFiles = 3;
  p.RepeatCount = 4;
  p.PartitionKey = 0xDEADBEEF;
  p.SetSectorCount(1 << 30);
  p.Evidence = 99;
  p.Score = 0.75;
  p.SizeMatchesTarget = 1;
  p.IsSelected = 1;
  MemRSData out;
  p.Save(&out);
  ASSERT_EQ(out.Bytes().size(), 76u);

  // Built with 0, q starts at 512, so the 4096 checked at the end can only come from the loaded
  // bytes.
  CSearchedPartitionInfo q(0);
  MemRSData in = out.Reader();
  q.Load(&in);
  // Load must consume exactly what Save wrote, or whatever follows in the same stream would be
  // read from the wrong place.
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(q.FileSystemType, FS_EXFAT);
  EXPECT_EQ(q.SectorsPerCluster, 64);
  EXPECT_EQ(q.DataStartSector, -5);
  EXPECT_EQ(q.GetStartSector(), 0x123456789A);
  EXPECT_EQ(q.MatchedFiles, 3);
  EXPECT_EQ(q.RepeatCount, 4);
  EXPECT_EQ(q.PartitionKey, 0xDEADBEEFu);
  EXPECT_EQ(q.GetSectorCount(), 1 << 30);
  EXPECT_EQ(q.Evidence, 99);
  EXPECT_EQ(q.Score, 0.75);
  EXPECT_EQ(q.SizeMatchesTarget, 0);  // not saved
  EXPECT_EQ(q.IsSelected, 1);
  EXPECT_EQ(q.SectorSize, 4096);
}

TEST(SearchedPartitionInfoTest, LoadedSectorSizeObeysTheConstructorRule) {
  CSearchedPartitionInfo p(512);
  MemRSData out;
  p.Save(&out);
  for (uint32_t stored : {0u, 100u, 0xFFFFFE00u}) {
    Bytes b = out.Bytes();
    const Bytes le = Le(stored, 4);
    // The sector size is the last field, so its 4 bytes are overwritten from the end. 0xFFFFFE00
    // is -512 when read as a signed int.
    std::copy(le.begin(), le.end(), b.end() - 4);
    MemRSData in(b);
    // q starts at 4096 so that a result of 512 proves the rule was applied on load and is not a
    // leftover.
    CSearchedPartitionInfo q(4096);
    q.Load(&in);
    EXPECT_EQ(q.SectorSize, 512) << stored;
  }
}

// The array is indexed by the partition type's number, so renumbering those types breaks the
// mapping. Type 5 and values outside the range give -1.
TEST(SearchedPartitionInfoTest, PartitionTypesMapToTheirSearches) {
  const int expected[] = {CONTROLLER_NTFS, CONTROLLER_FAT, CONTROLLER_EXT2, CONTROLLER_RAW, CONTROLLER_EXFAT, -1};
  for (int type = 0; type <= 5; ++type) EXPECT_EQ(ControllerTypeOfPartition(type), expected[type]) << type;
  EXPECT_EQ(ControllerTypeOfPartition(-1), -1);
  EXPECT_EQ(ControllerTypeOfPartition(6), -1);
  EXPECT_EQ(CSearchedPartitionInfo(512).GetPartitionInfoType(), PARTITION_INFO_BASE);
}

// Answers 7 and 9, which differ from each other and from the 0 of a record without an owner, so a
// swapped or missing forward shows. It also remembers the arguments of the validity check.
class FakeSearch : public ICompleteFileSystemSearchController {
 public:
  void SetTreeBuilder(IDirecotryTreeBuilder*) override {}
  int GetSearchedPartitions(SearchedPartitionList&) override { return 0; }
  void SetDevice(IStorageDevice*) override {}
  void SetBlockSectors(int) override {}
  void BeginSearch() override {}
  int AnalyzeSectors(uint64_t, uint64_t) override { return 0; }
  void SetFoundFileIndex(CFoundFileIndex*) override {}
  void BuildPartitionTrees(const SearchedPartitionList&) override {}
  void AddRawFilesToPartitions(const SearchedPartitionList&) override {}
  int IsValidFileNode(CFileNode* node, CSearchedPartitionInfo* p) override {
    lastNode = node;
    lastPartition = p;
    return 7;
  }
  int BuildFileDataRuns(CFileNode*, CSearchedPartitionInfo*) override { return 9; }
  void SaveSearchState(IRSData*) override {}
  void LoadSearchState(IRSData*) override {}
  EControllerType GetControllerType() override { return CONTROLLER_EXT2; }
  CFileNode* lastNode = nullptr;
  CSearchedPartitionInfo* lastPartition = nullptr;
};

// A file system's record forwards to its owner.
class Ext2Partition : public CSearchedPartitionInfo {
 public:
  Ext2Partition() : CSearchedPartitionInfo(512) {}
  EPartitionInfoType GetPartitionInfoType() override { return PARTITION_INFO_EXT2; }
  int IsValidFileNode(CFileNode* node) override { return AskOwnerIsValidFileNode(node); }
  int BuildFileDataRuns(CFileNode* node) override { return AskOwnerBuildFileDataRuns(node); }
};

TEST(SearchedPartitionInfoTest, RecordsAskTheirOwnerAndAnswer0WithoutOne) {
  CSearchedPartitionInfo base(512);
  CFileNode* node = CreateFileNode();
  EXPECT_EQ(base.IsValidFileNode(node), 0);
  EXPECT_EQ(base.BuildFileDataRuns(node), 0);

  Ext2Partition ownerless;
  EXPECT_EQ(ownerless.IsValidFileNode(node), 0);
  EXPECT_EQ(ownerless.BuildFileDataRuns(node), 0);

  // Declared before the record that points to it, so it is destroyed after that record.
  FakeSearch search;
  Ext2Partition owned;
  owned.SetOwner(&search);
  EXPECT_EQ(owned.IsValidFileNode(node), 7);
  EXPECT_EQ(search.lastNode, node);
  // The record passes itself along, so one search can serve many partitions and still know which
  // one is asking.
  EXPECT_EQ(search.lastPartition, &owned);
  EXPECT_EQ(owned.BuildFileDataRuns(node), 9);
  // The record's type must map to the same kind of search as its owner reports.
  EXPECT_EQ(ControllerTypeOfPartition(owned.GetPartitionInfoType()), search.GetControllerType());
  DeleteFileNode(node);
}

// The result is 4 MiB divided by the sector size: 4194304 / 4096 = 1024. A size of 0 cannot
// divide, and 0x800000 is 8 MiB, which would give 0 sectors; both get the 8192 of 512-byte
// sectors.
TEST(SearchedPartitionInfoTest, BlockSectorsFor4MiBBlocks) {
  EXPECT_EQ(BlockSectorsForSectorSize(512), 8192);
  EXPECT_EQ(BlockSectorsForSectorSize(0), 8192);
  EXPECT_EQ(BlockSectorsForSectorSize(4096), 1024);
  EXPECT_EQ(BlockSectorsForSectorSize(0x800000), 8192);
}

}  // namespace
