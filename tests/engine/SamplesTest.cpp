// File samples, the extension map, the cluster-use map and the file-type tables.
#include <gtest/gtest.h>

#include <cstring>

#include "model/FileSample.h"
#include "model/FileTypeTables.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "tests/support/FakeSearches.h"

namespace {

TEST(TreesSamples, NamesGiveTypesOnlyWithAKnownShortExtension) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {
      {"a.jpg", 33}, {"photo.JPG", 33}, {"x.Jpg", 33}, {"ab", 0},        {".jpg", 0},
      {"file.accdb", 0}, {"file.xyz", 0}, {"noext", 0}, {"a.b.docx", 69}, {"x.", 0},
  };
  for (const Case& c : cases) {
    CFileSample s;
    const bool ok = s.SetFromName(c.name, static_cast<uint8_t>(std::strlen(c.name)), 3, 7);
    EXPECT_EQ(ok, c.type != 0) << c.name;
    EXPECT_EQ(s.GetType(), c.type) << c.name;
    std::u16string wide(c.name, c.name + std::strlen(c.name));
    CFileSample w;
    EXPECT_EQ(w.SetFromWideName(wide.c_str(), static_cast<uint8_t>(wide.size()), 3, 7), c.type != 0) << c.name;
  }
  CFileSample negative;
  EXPECT_FALSE(negative.SetFromName("a.jpg", 5, -1, 7));
  EXPECT_FALSE(negative.SetFromName("a.jpg", 5, 3, -1));
  EXPECT_EQ(negative.GetFirstCluster(), -1);
  EXPECT_EQ(negative.GetEntryPosition(), -1);
  // In the table but never looked up: 0 "Raw", 74 "MPG" and the 5-character "ACCDB".
  EXPECT_EQ(FileTypeOfExtension("RAW"), 0);
  EXPECT_EQ(FileTypeOfExtension("mpg"), 0);
  EXPECT_EQ(FileTypeOfExtension("ACCDB"), 0);
  EXPECT_EQ(FileTypeOfExtension("nef"), 73);
}

TEST(TreesSamples, TablesHoldTheBuiltInRowsOnly) {
  EXPECT_STREQ(FileTypeExtensionTable[0], "Raw");
  EXPECT_STREQ(FileTypeExtensionTable[33], "JPG");
  EXPECT_STREQ(FileTypeDescriptionTable[33], "JPEG Graphics file");
  EXPECT_STREQ(FileTypeExtensionTable[74], "MPG");
  EXPECT_STREQ(FileTypeDescriptionTable[74], "");
  EXPECT_STREQ(FileTypeExtensionTable[75], "");
  EXPECT_STREQ(FileTypeDescriptionTable[999], "");
  EXPECT_STREQ(FileTypeExtensionTable[1999], "");
}

// Partition: data from sector 1000, 500 sectors, 8 sectors per cluster. Carved JPEGs at 1000 + 8k.
TEST(TreesSamples, CountMatchesWalksSamplesInsideThePartitionOnly) {
  CFoundFileIndex index;
  auto carve = [&](uint64_t sector, int type) {
    auto* r = new CRawFileInfo();
    r->SetStartSector(static_cast<int64_t>(sector));
    r->SetFileTypeId(type);
    index.Insert(r);
  };
  carve(1000 + 8 * 2, 33);
  carve(1000 + 8 * 3, 33);
  carve(1000 + 8 * 4, 21);  // a DOC where the sample says JPG
  testsupport::FakePartition p(FS_NTFS, 1000, 500);
  p.DataStartSector = 1000;
  p.MatchedFiles = 0;

  CFileSampleList list;
  list.AddName("before.jpg", 10, 2, 999);       // entry before the data: passed over
  list.AddName("one.jpg", 7, 2, 1000);          // matches
  list.AddName("two.jpg", 7, 3, 1200);          // matches
  list.AddName("doc.jpg", 7, 4, 1300);          // wrong type
  list.AddName("far.jpg", 7, 100, 1301);        // cluster beyond the partition
  list.AddName("huge.jpg", 8, INT64_MAX / 2, 1302);  // overflowing cluster: outside
  list.AddName("unknown.xyz", 11, 2, 1303);     // not sampled at all
  list.AddName("end.jpg", 7, 2, 1500);          // at the end: stops the walk
  list.AddName("later.jpg", 9, 3, 1100);        // would match, but lies after the stop
  EXPECT_EQ(list.GetSamples().size(), 8u);
  list.CountMatches(&index, &p);
  EXPECT_EQ(p.MatchedFiles, 2);

  // A count that overflows the end does not wrap it.
  testsupport::FakePartition bogus(FS_NTFS, 1000, INT64_MAX);
  bogus.DataStartSector = 1000;
  bogus.MatchedFiles = 0;
  list.CountMatches(&index, &bogus);
  EXPECT_EQ(bogus.MatchedFiles, 4);  // the samples at 1500 and after now lie inside too
  list.Clear();
  EXPECT_TRUE(list.GetSamples().empty());
}

TEST(TreesSamples, ClusterMapAnswersUsedOutsideItsClusters) {
  uint8_t bits[13] = {};
  bits[0] = 0x01;        // cluster 0 used
  bits[99 / 8] = 1 << (99 % 8);  // cluster 99 used
  CClusterUseSource source;
  source.Set(bits, 1000, 8, 100);
  CClusterUseBitMap map(source);
  EXPECT_TRUE(map.IsClusterUsed(999));
  EXPECT_TRUE(map.IsClusterUsed(1000));
  EXPECT_TRUE(map.IsClusterUsed(1007));
  EXPECT_FALSE(map.IsClusterUsed(1008));
  EXPECT_TRUE(map.IsClusterUsed(1799));
  EXPECT_FALSE(map.IsClusterUsed(1791));
  EXPECT_TRUE(map.IsClusterUsed(1800));

  // No cluster size: every sector counts as used (nothing carved is placed).
  CClusterUseSource zero;
  zero.Set(bits, 1000, 0, 100);
  CClusterUseBitMap zeroMap(zero);
  EXPECT_TRUE(zeroMap.IsClusterUsed(1008));
  zero.Set(bits, 1000, -8, 100);
  EXPECT_TRUE(CClusterUseBitMap(zero).IsClusterUsed(1008));
}

}  // namespace
