// Attribute lists, extension records and the lookup across them.

#include <gtest/gtest.h>

#include <vector>

#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NTFSRunList.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NtfsRecordBuilder.h"

using testsupport::MemDevice;
using Entry = NtfsRecordBuilder::ListEntry;

namespace {

// A volume of 512-byte sectors, one sector per cluster, whose MFT is one run of clusters at
// LCN 100 (190 clusters): record n lies at sector 100 + 2n.
struct Volume {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(300 * 512, 0);
  CNTFSRunList mft;
  Volume() { mft.Append({100, 0, 190}); }
  // Nothing checks the range: a 1024-byte record fits up to number 99, which ends exactly at
  // sector 300. Record 41 goes to sector 182, byte 93184.
  void Put(int64_t record, const std::vector<uint8_t>& r) { std::copy(r.begin(), r.end(), bytes.begin() + (100 + 2 * record) * 512); }
  int64_t SectorOf(int64_t record) const { return 100 + 2 * record; }
};

TEST(NtfsAttributeList, EntryWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // Expected record numbers, each listed once and in the order of first mention. The entry with
    // length 0xFFFF still counts, because the walk notes its record 41 before the jump takes it
    // past the bytes. In the short case 50 bytes leave one whole 32-byte entry and 18 bytes of the
    // next, so 44 is not reported.
    std::vector<int64_t> records;
  } cases[] = {
      {"in list order, each once", NtfsRecordBuilder::ListBytes({{0x10, 40}, {0x30, 41}, {0x80, 41}, {0x80, 42}}), {40, 41, 42}},
      {"an entry that jumps past the bytes ends the walk", NtfsRecordBuilder::ListBytes({{0x10, 40}, {0x30, 41, 0, 0xFFFF}, {0x80, 43}}), {40, 41}},
      {"type 0 ends the walk", NtfsRecordBuilder::ListBytes({{0x10, 40}, {0, 41}, {0x80, 43}}), {40}},
      {"a short last entry ends the walk", [] { auto b = NtfsRecordBuilder::ListBytes({{0x10, 40}, {0x80, 44}}); b.resize(50); return b; }(), {40}},
  };
  for (const Case& c : cases) {
    ExtensionRecordList out;
    ParseAttributeListEntries(c.bytes.data(), c.bytes.size(), out);
    std::vector<int64_t> got;
    for (const auto& r : out) {
      got.push_back(r.recordNumber);
      // Parsing gives record numbers alone; the sector stays -1 until the number is mapped through
      // the runs of $MFT, as BuildExtensionRecordList does.
      EXPECT_EQ(r.sector, -1);
    }
    EXPECT_EQ(got, c.records) << c.what;
  }
  std::vector<uint8_t> zeroLength = NtfsRecordBuilder::ListBytes({{0x10, 40}, {0x30, 41, 0, 0}, {0x80, 42}});
  // Each unnamed entry takes 32 bytes, so this is the length field of the second one. A walk that
  // trusted a length of 0 would stay on the same entry forever.
  PutLe(zeroLength, 32 + 4, 0, 2);
  ExtensionRecordList out;
  ParseAttributeListEntries(zeroLength.data(), zeroLength.size(), out);
  ASSERT_EQ(out.size(), 1u);  // the entry of length 0 ends the walk even though more bytes follow
}

TEST(NtfsAttributeList, ExtensionRecordsAreLocatedAndTheBaseLeftOut) {
  Volume v;
  std::vector<uint8_t> base = NtfsRecordBuilder()
                                  .RecordNumber(40)
                                  .AttributeList({{0x10, 40}, {0x30, 40}, {0x80, 41}, {0x80, 41, 5}, {0x80, 200}})
                                  .FileName(5, u"x")
                                  .Build();
  MemDevice device(v.bytes);
  // Kept to show that the call leaves the caller's record bytes as they were.
  const std::vector<uint8_t> before = base;
  auto list = BuildExtensionRecordList(base.data(), base.size(), v.SectorOf(40), 1, 0, &device, v.mft, 2);
  EXPECT_EQ(base, before);
  ASSERT_TRUE(list);
  // Record 40 is the base record itself; record 200 lies beyond the runs of $MFT.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], (ExtensionRecordRef{v.SectorOf(41), 41}));

  std::vector<uint8_t> self = NtfsRecordBuilder().AttributeList({{0x10, 40}, {0x30, 40}}).Build();
  // A list that names just the base record gives an empty list, not a null one. Null is the answer
  // for the next record, which has no attribute list at all, so callers can tell the two apart.
  list = BuildExtensionRecordList(self.data(), self.size(), v.SectorOf(40), 1, 0, &device, v.mft, 2);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  std::vector<uint8_t> none = NtfsRecordBuilder().FileName(5, u"x").Build();
  EXPECT_FALSE(BuildExtensionRecordList(none.data(), none.size(), 0, 1, 0, &device, v.mft, 2));
}

TEST(NtfsAttributeList, LookupContinuesIntoExtensionRecords) {
  Volume v;
  // The file's attributes are split over two records: names 0 and 1 and the data clusters of VCN 0
  // to 1 are here, while the name "three" and VCN 2 to 4 and 5 are in record 41. The index a
  // lookup takes counts across both.
  std::vector<uint8_t> base = NtfsRecordBuilder()
                                  .RecordNumber(40)
                                  .AttributeList({{0x30, 40}, {0x30, 40}, {0x30, 41}, {0x80, 40}, {0x80, 41}, {0x80, 41}})
                                  .FileName(5, u"one")
                                  .FileName(5, u"two")
                                  .NonResident(0x80, {0x11, 0x02, 0x10, 0x00}, 0, 1, 0, 0, 0)
                                  .Build();
  std::vector<uint8_t> ext = NtfsRecordBuilder()
                                 .RecordNumber(41)
                                 .BaseRecord(40)
                                 .FileName(5, u"three")
                                 .NonResident(0x80, {0x11, 0x03, 0x20, 0x00}, 2, 4, 0, 0, 0)
                                 .NonResident(0x80, {0x11, 0x01, 0x30, 0x00}, 5, 5, 0, 0, 0)
                                 .Build();
  v.Put(40, base);
  v.Put(41, ext);
  MemDevice device(v.bytes);
  auto list = BuildExtensionRecordList(base.data(), base.size(), v.SectorOf(40), 1, 0, &device, v.mft, 2);
  ASSERT_TRUE(list);
  CNTFSFileRecord file(base.data(), base.size(), v.SectorOf(40), &device, list.get());
  ASSERT_TRUE(file.HasRecord());
  EXPECT_EQ(device.ReadCount(), 0u);  // extension records are read on first need

  int64_t sector = -1;
  // Index 1 is still inside the base record; index 2 below is the first that needs record 41, and
  // the reported sector changes with it from 180 to 182.
  EXPECT_TRUE(CompareFileName(file.FindAttributeInFile(ATTR_FILE_NAME, 1, &sector), u"two"));
  EXPECT_EQ(sector, v.SectorOf(40));
  EXPECT_TRUE(CompareFileName(file.FindAttributeInFile(ATTR_FILE_NAME, 2, &sector), u"three"));
  EXPECT_EQ(sector, v.SectorOf(41));
  EXPECT_FALSE(file.FindAttributeInFile(ATTR_FILE_NAME, 3));
  const int64_t firstVcns[] = {0, 2, 5};
  // Index 0 comes from the base record, 1 and 2 from the extension record, so the first VCNs rise
  // just as the list orders them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AttrFirstVcn(file.FindAttributeInFile(ATTR_DATA, i)), firstVcns[i]);
  EXPECT_EQ(device.ReadCount(), 1u);  // read once

  std::vector<int64_t> vcns;
  file.ForEachAttributeInFile(ATTR_DATA, [&](const NtfsAttribute& a, int64_t) {
    vcns.push_back(AttrFirstVcn(a));
    // Returning true keeps the walk going.
    return true;
  });
  EXPECT_EQ(vcns, (std::vector<int64_t>{0, 2, 5}));

  // An extension record that does not validate is skipped.
  Volume broken = v;
  broken.bytes[v.SectorOf(41) * 512] = 'X';
  MemDevice device2(broken.bytes);
  // The list found earlier is reused, so the damaged signature of record 41 can only be noticed
  // when the lookup reads that record. Name 2 is then missing, while the names of the base record
  // are still found.
  CNTFSFileRecord file2(base.data(), base.size(), v.SectorOf(40), &device2, list.get());
  EXPECT_FALSE(file2.FindAttributeInFile(ATTR_FILE_NAME, 2));
  EXPECT_TRUE(file2.FindAttributeInFile(ATTR_FILE_NAME, 1));
}

TEST(NtfsAttributeList, NonResidentListWithASparseRun) {
  Volume v;
  const std::vector<uint8_t> entries = NtfsRecordBuilder::ListBytes({{0x10, 40}, {0x80, 41}, {0x80, 42}});
  std::copy(entries.begin(), entries.end(), v.bytes.begin() + 250 * 512);
  struct Case {
    const char* what;
    // Run pairs: 0x21 means one length byte and two offset bytes, here one cluster at 0x00FA =
    // 250. The second offset byte is needed because 0xFA alone would be read as -6. 0x01 has no
    // offset bytes and so describes a hole.
    std::vector<uint8_t> pairs;
    size_t found;
  } cases[] = {
      {"cluster 250, then a hole", {0x21, 0x01, 0xFA, 0x00, 0x01, 0x01, 0x00}, 3},
      {"a hole, then cluster 250", {0x01, 0x01, 0x21, 0x01, 0xFA, 0x00, 0x00}, 0},
  };
  for (const Case& c : cases) {
    MemDevice device(v.bytes);
    // The 608 initialized bytes are one 512-byte cluster plus the 96 bytes of three entries,
    // enough to reach all entries even when the hole comes first.
    std::vector<uint8_t> r = NtfsRecordBuilder().NonResident(0x20, c.pairs, 0, 1, 1024, 608, 608).FileName(5, u"x").Build();
    const std::vector<uint8_t> before = r;
    auto list = ReadAttributeListEntries(r.data(), r.size(), 0, 1, &device);
    // The base's own entry 40 counts here, hence 3. With the hole first, the list starts with
    // zeros, and type 0 ends the walk before cluster 250 is looked at.
    EXPECT_EQ(list ? list->size() : 0u, c.found) << c.what;
    EXPECT_EQ(r, before) << c.what;
    // The hole reads as zeros without a device read (never at sector -1).
    ASSERT_EQ(device.Reads().size(), 1u) << c.what;
    EXPECT_EQ(device.Reads()[0], (MemDevice::Read{250, 1})) << c.what;
  }
}

TEST(NtfsAttributeList, UnusableNonResidentLists) {
  Volume v;
  MemDevice device(v.bytes);
  // One cluster at 127, which lies on the device and holds zeros, so a case that does get as far
  // as reading has something to read.
  const std::vector<uint8_t> pairs = {0x11, 0x01, 0x7F, 0x00};
  struct Case {
    const char* what;
    int64_t allocated, initialized;
  } cases[] = {
      {"initialized 0", 4096, 0},
      {"initialized above allocated", 512, 1024},
      {"above 256 KiB", (256 << 10) + 512, 1024},
      {"4 GiB", int64_t{1} << 32 | 0x1000, 0x800},  // low 32 bits: 4096, so this one is read
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = NtfsRecordBuilder().NonResident(0x20, pairs, 0, 0, c.allocated, c.initialized, c.initialized).Build();
    auto list = ReadAttributeListEntries(r.data(), r.size(), 0, 1, &device);
    EXPECT_FALSE(list) << c.what;  // nothing usable in the zero cluster either
  }
  EXPECT_EQ(device.ReadCount(), 1u);  // only the last case reads
}

TEST(NtfsAttributeList, RecordNumberToSector) {
  CNTFSRunList mft;
  mft.Append({1000, 0, 4});
  mft.Append({-1, 4, 4});
  mft.Append({2000, 8, 4});
  struct Case {
    // The record number times spr gives a sector within $MFT, which spc splits into a cluster and
    // a rest. Record 5: sector 10, VCN 1, rest 2, so (1000 + 1) * 8 + 2 = 8010, plus the base 63
    // in the third case. Record 40: sector 80, VCN 10 in the run at 2000, so 2002 * 8 = 16016. For
    // 2^62 the product with 2 no longer fits in 64 signed bits, and the answer is -1, as it is for
    // an spr of 0.
    int64_t record;
    int spc, spr;
    int64_t base, sector;
  } cases[] = {
      {0, 8, 2, 0, 8000},      {5, 8, 2, 0, 8010},       {5, 8, 2, 63, 8073},  // in the first run
      {16, 8, 2, 0, -1},       {40, 8, 2, 0, 16016},     {48, 8, 2, 0, -1},    // sparse, third run, past the runs
      {1, 8, 0, 0, -1},        {int64_t{1} << 62, 8, 2, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecordNumberToSector(c.record, c.spc, c.base, mft, c.spr), c.sector) << c.record << " spr " << c.spr;
}

}  // namespace
