// NTFS file properties: the builder over records, the run-list factories and the stored form.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fs/ntfs/NTFSDataRunList.h"
#include "model/PackedDataRuns.h"
#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSVolumeBitmap.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/NtfsRecordBuilder.h"

using testsupport::MemRSData;

namespace {

struct Built {
  std::unique_ptr<CNTFSFileProperties, void (*)(CNTFSFileProperties*)> props{nullptr, [](CNTFSFileProperties* p) {
                                                                               if (p) p->Release();
                                                                             }};
  int64_t parent = -1;
};

Built Build(const std::vector<uint8_t>& record, int64_t clusterSize = 4096, int64_t location = 777,
            NtfsDataPlacement* placement = nullptr) {
  CNTFSFileRecord file(record.data(), record.size(), location, nullptr, nullptr);
  Built b;
  b.props.reset(BuildNtfsFileProperties(location, file, clusterSize, &b.parent, placement));
  return b;
}

std::vector<CDataRun> RunsOf(CNTFSFileProperties* p) {
  std::unique_ptr<IDataRunList> list(p->CreateDataRunList());
  return list ? std::vector<CDataRun>(list->Runs().begin(), list->Runs().end()) : std::vector<CDataRun>{};
}

TEST(NtfsProperties, NameAndParentChoice) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    const char* name;
    int64_t parent;
  } cases[] = {
      {"DOS name first, Win32 second: the Win32 name",
       NtfsRecordBuilder().FileName(5, u"LONGNA~1.TXT", 2).FileName(5, u"long name.txt", 1).Build(), "long name.txt", 5},
      {"Win32 first, DOS second: the first",
       NtfsRecordBuilder().FileName(5, u"long name.txt", 1).FileName(5, u"LONGNA~1.TXT", 2).Build(), "long name.txt", 5},
      {"parent 3 then 5: 5", NtfsRecordBuilder().FileName(3, u"a", 1).FileName(5, u"b", 2).Build(), "a", 5},
      {"parent 9 then 3: 9", NtfsRecordBuilder().FileName(9, u"a", 1).FileName(3, u"b", 2).Build(), "a", 9},
      {"one name with parent 2", NtfsRecordBuilder().FileName(2, u"a", 0).Build(), "a", 2},
  };
  for (const Case& c : cases) {
    Built b = Build(c.record);
    ASSERT_TRUE(b.props) << c.what;
    EXPECT_STREQ(b.props->GetName(), c.name) << c.what;
    EXPECT_EQ(b.props->GetNameLength(), static_cast<int>(strlen(c.name))) << c.what;
    EXPECT_EQ(b.parent, c.parent) << c.what;
  }
  EXPECT_FALSE(Build(NtfsRecordBuilder().StandardInformation(1).Build()).props);  // no $FILE_NAME
  EXPECT_FALSE(Build(NtfsRecordBuilder().FileName(5, u"").Build()).props);       // empty name
  EXPECT_FALSE(Build(NtfsRecordBuilder().FileName(5, u"a/").Build()).props);     // invalid record
  EXPECT_STREQ(Build(NtfsRecordBuilder().FileName(5, u"a:b?").Build()).props->GetName(), "a:b?");  // a POSIX name
}

TEST(NtfsProperties, SizesTimesAndAttributes) {
  // $FILE_NAME size 0, $DATA size 5000 in 1 cluster of 4096: the smaller of size and allocation.
  Built b = Build(NtfsRecordBuilder()
                      .StandardInformation(0x1234567, 0x27)
                      .FileName(5, u"f", 1, 0, 0x20, 99)
                      .NonResident(0x80, {0x11, 0x01, 0x10, 0x00}, 0, 0, 4096, 5000, 5000)
                      .Build());
  ASSERT_TRUE(b.props);
  EXPECT_EQ(b.props->GetFileSize(), 4096);
  uint64_t t = 0;
  EXPECT_EQ(*b.props->GetModificationTime(&t), 0x1234567u);  // $STANDARD_INFORMATION wins
  EXPECT_EQ(b.props->GetAttributes(), 0x27);
  EXPECT_EQ(b.props->GetStatusFlags(), 0);
  EXPECT_EQ(b.props->GetRecordLocation(), 777);
  EXPECT_EQ(b.props->GetValidFieldMask(), 255);
  // Without a cluster size the data size stands.
  b = Build(NtfsRecordBuilder().FileName(5, u"f").NonResident(0x80, {0x11, 0x01, 0x10, 0x00}, 0, 0, 4096, 5000, 5000).Build(), 0);
  EXPECT_EQ(b.props->GetFileSize(), 5000);
  // Size 0 takes the allocation.
  b = Build(NtfsRecordBuilder().FileName(5, u"f").NonResident(0x80, {0x11, 0x02, 0x10, 0x00}, 0, 1, 8192, 0, 0).Build());
  EXPECT_EQ(b.props->GetFileSize(), 8192);

  // A resident $DATA of 300 bytes: its size and a resident list pointing at the value.
  std::vector<uint8_t> r = NtfsRecordBuilder().FileName(5, u"r").Resident(0x80, std::vector<uint8_t>(300, 7)).Flags(0).Build();
  b = Build(r);
  ASSERT_TRUE(b.props);
  EXPECT_EQ(b.props->GetFileSize(), 300);
  EXPECT_EQ(b.props->GetStatusFlags(), FILE_STATUS_DELETED);  // not in use
  std::unique_ptr<IDataRunList> list(b.props->CreateDataRunList());
  ASSERT_TRUE(list);
  ASSERT_TRUE(list->IsResident());
  ASSERT_EQ(list->GetRunCount(), 1u);
  EXPECT_EQ(list->Runs()[0], (CDataRun{777, 1}));
  CNTFSRecordView view(r.data(), r.size(), false);
  EXPECT_EQ(static_cast<size_t>(list->GetResidentOffset()), AttrResidentValue(view.FindAttribute(ATTR_DATA, 0)).offset);

  // Compressed and encrypted: encrypted only. A folder by its $FILE_NAME flag.
  b = Build(NtfsRecordBuilder().FileName(5, u"c").NonResident(0x80, {0x11, 0x01, 0x10, 0x00}, 0, 0, 4096, 10, 10,
                                                              ATTR_FLAG_COMPRESSED | ATTR_FLAG_ENCRYPTED).Build());
  EXPECT_EQ(b.props->GetAttributes() & (NTFS_ATTR_COMPRESSED | NTFS_ATTR_ENCRYPTED), NTFS_ATTR_ENCRYPTED);
  b = Build(NtfsRecordBuilder().Flags(3).FileName(5, u"d", 1, 0, FILE_NAME_FLAG_DIRECTORY).Build());
  EXPECT_EQ(b.props->GetAttributes() & NTFS_ATTR_DIRECTORY, NTFS_ATTR_DIRECTORY);
  EXPECT_FALSE(b.props->CreateDataRunList());
}

TEST(NtfsProperties, RunsAndSparseRuns) {
  // Extents out of VCN order are sorted; a sparse run keeps start -1.
  Built b = Build(NtfsRecordBuilder()
                      .FileName(5, u"s")
                      .NonResident(0x80, {0x11, 0x02, 0x30, 0x00}, 4, 5, 0, 0, 0)
                      .NonResident(0x80, {0x11, 0x02, 0x10, 0x01, 0x02, 0x00}, 0, 3, 24576, 20000, 20000)
                      .Build());
  ASSERT_TRUE(b.props);
  std::unique_ptr<IDataRunList> list(b.props->CreateDataRunList());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->GetRunCount(), 3u);
  EXPECT_EQ(list->Runs()[0], (CDataRun{0x10, 2}));
  EXPECT_EQ(list->Runs()[1], (CDataRun{-1, 2}));
  EXPECT_EQ(list->Runs()[2], (CDataRun{0x30, 2}));
  EXPECT_EQ(b.props->GetFileSize(), 20000);

  CNTFSRunList runs;
  EXPECT_FALSE(MakeNonResidentRunList(runs, nullptr));
  runs.Append({5, 0, 3});
  runs.Append({-1, 3, 4});
  int64_t total = 0;
  std::unique_ptr<CNoneResidentNTFSDataRunList> made(MakeNonResidentRunList(runs, &total));
  EXPECT_EQ(total, 7);

  // FixSizeFromRuns: only a negative size changes.
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  CNTFSFileInfo info;
  info.Size = -1;
  info.PackedRuns = CPackedDataRuns::CreateFromList(made.get());
  p->InitFromRecord(info);
  FixSizeFromRuns(p, 8);
  EXPECT_EQ(p->GetFileSize(), 7 * 8 * 512);
  FixSizeFromRuns(p, 1);
  EXPECT_EQ(p->GetFileSize(), 7 * 8 * 512);
  p->Release();
}

// A size at least the device's is sound only where the runs address it and what they hold on
// disk fits the device: a sparse file may be far larger than its volume, a broken size may not.
TEST(NtfsProperties, ASizePastTheDeviceMustBeAddressedByTheRuns) {
  const int64_t device = 64 * 4096;  // 64 clusters of 4 KiB
  const struct {
    const char* what;
    int64_t size;
    std::vector<CNTFSRun> runs;  // {lcn, vcn, length}
    bool kept;
  } cases[] = {
      {"below the device, runs short", 20000, {{5, 0, 1}}, true},
      {"sparse, runs reach it", int64_t{9} << 29, {{5, 0, 10}, {-1, 10, (int64_t{9} << 17) - 20}, {20, (int64_t{9} << 17) - 10, 10}}, true},
      {"sparse, one byte past the runs", (int64_t{9} << 29) + 1, {{5, 0, 10}, {-1, 10, (int64_t{9} << 17) - 20}, {20, (int64_t{9} << 17) - 10, 10}}, false},
      {"the device's size, no hole", device, {{0, 0, 64}}, true},
      {"more data clusters than the device", device * 2, {{0, 0, 64}, {0, 64, 64}}, false},
      {"no runs", device * 2, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CNTFSRunList runs;
    for (const CNTFSRun& r : c.runs) runs.Append(r);
    int64_t total = 0;
    std::unique_ptr<CNoneResidentNTFSDataRunList> made(MakeNonResidentRunList(runs, &total));
    CNTFSFileProperties* p = CreateNTFSFileProperties();
    CNTFSFileInfo info;
    info.Size = c.size;
    if (made) info.PackedRuns = CPackedDataRuns::CreateFromList(made.get());
    p->InitFromRecord(info);
    EXPECT_EQ(NtfsSizeWithinReach(p, 4096, device), c.kept);
    p->Release();
  }
}

// A $DATA whose initialized size lies below its size (preallocated, written only so far) holds
// no data past it: its clusters from there on become sparse and the writer zeros the rest of its
// last cluster, unless its clusters hold compressed units (kept; the writer zeros the bytes) or
// ciphertext (whose raw stream is imported whole). The valid length survives a saved result.
TEST(NtfsProperties, TheInitializedSizeEndsTheData) {
  const std::vector<uint8_t> five = {0x11, 0x05, 0x10, 0x00};  // clusters 0x10-0x14
  const struct {
    const char* what;
    int64_t initialized;
    uint16_t flags;
    int64_t valid;
    std::vector<CDataRun> runs;
  } cases[] = {
      {"inside a cluster", 6000, 0, 6000, {{0x10, 2}, {-1, 3}}},
      {"at a cluster's end", 8192, 0, 8192, {{0x10, 2}, {-1, 3}}},
      {"nothing written", 0, 0, 0, {{-1, 5}}},
      {"all of it", 20000, 0, -1, {{0x10, 5}}},
      {"past the size", 30000, 0, -1, {{0x10, 5}}},
      {"compressed", 6000, ATTR_FLAG_COMPRESSED, 6000, {{0x10, 5}}},
      {"encrypted", 6000, ATTR_FLAG_ENCRYPTED, -1, {{0x10, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NtfsRecordBuilder record;
    record.FileName(5, u"p").NonResident(0x80, five, 0, 4, 20480, 20000, c.initialized, c.flags);
    Built b = Build(record.Build());
    ASSERT_TRUE(b.props);
    EXPECT_EQ(b.props->GetValidLength(), c.valid);
    EXPECT_EQ(RunsOf(b.props.get()), c.runs);
    MemRSData w;
    b.props->Save(&w);
    MemRSData r = w.Reader();
    CNTFSFileProperties* q = CreateNTFSFileProperties();
    q->Load(&r);
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_EQ(q->GetValidLength(), c.valid);
    EXPECT_EQ(RunsOf(q), c.runs);
    q->Release();
  }
  // A data size of 0 over clusters is read to the allocation: the record's sizes are not its
  // own, and an initialized size of 0 beside it must not turn all it holds into zeros.
  NtfsRecordBuilder record;
  record.FileName(5, u"p").NonResident(0x80, five, 0, 4, 20480, 0, 0);
  Built b = Build(record.Build());
  ASSERT_TRUE(b.props);
  EXPECT_EQ(b.props->GetFileSize(), 20480);
  EXPECT_EQ(b.props->GetValidLength(), -1);
  EXPECT_EQ(RunsOf(b.props.get()), (std::vector<CDataRun>{{0x10, 5}}));
}

// A deleted file's clusters past its initialized size held nothing of it: a file that took them
// since costs it nothing (no "overwritten"), while one that took a cluster of its data does.
TEST(NtfsProperties, ClustersTakenPastTheInitializedSizeCostADeletedFileNothing) {
  const std::vector<uint8_t> record = NtfsRecordBuilder()
                                          .Flags(0)
                                          .FileName(5, u"p")
                                          .NonResident(0x80, {0x11, 0x05, 0x10, 0x00}, 0, 4, 20480, 20000, 6000)
                                          .Build();
  const struct {
    const char* what;
    int64_t held, heldEnd;  // the clusters a live file holds now
    int status;
    std::vector<CDataRun> runs;
  } cases[] = {
      {"past the initialized size", 0x12, 0x15, FILE_STATUS_DELETED, {{0x10, 2}, {-1, 3}}},
      {"within it", 0x11, 0x12, FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN, {{0x10, 1}, {-1, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The $Bitmap at sector 10 of a volume of 512-byte clusters.
    std::vector<uint8_t> bytes(10 * 512 + CNtfsVolumeBitmap::kPageBytes, 0);
    for (int64_t lcn = c.held; lcn < c.heldEnd; ++lcn) bytes[10 * 512 + lcn / 8] |= static_cast<uint8_t>(1 << (lcn % 8));
    testsupport::MemDevice device(bytes, 512);
    CNTFSRunList bitmapRuns;
    bitmapRuns.Append({10, 0, 1});
    CNtfsVolumeBitmap bitmap(&device, 0, 1, bitmapRuns, 512);
    NtfsDataPlacement placement;
    placement.inUse = &bitmap;
    Built b = Build(record, 4096, 777, &placement);
    ASSERT_TRUE(b.props);
    EXPECT_EQ(b.props->GetStatusFlags(), c.status);
    EXPECT_EQ(b.props->GetValidLength(), 6000);
    EXPECT_EQ(RunsOf(b.props.get()), c.runs);
  }
}

// An extent whose VCN range no file can have places its runs nowhere: none of them is kept, and
// the file keeps the size its record states, so that its copy fails (nothing left) or comes out
// short, never whole with fewer bytes.
TEST(NtfsProperties, ExtentsWithImpossibleVcnRangesGiveNoRunsAndKeepTheSize) {
  const std::vector<uint8_t> oneCluster = {0x11, 0x01, 0x10, 0x00};
  struct Case {
    const char* what;
    int64_t firstVcn, lastVcn;
  } bad[] = {
      {"first INT64_MIN, last 5", INT64_MIN, 5},
      {"first -5, last INT64_MAX", -5, INT64_MAX},
      {"first 0, last INT64_MAX", 0, INT64_MAX},
      {"last before first", 4, 2},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    Built b = Build(NtfsRecordBuilder()
                        .Flags(0)
                        .FileName(5, u"v")
                        .NonResident(0x80, oneCluster, c.firstVcn, c.lastVcn, 4096, 3000, 3000)
                        .Build());
    ASSERT_TRUE(b.props);
    EXPECT_EQ(b.props->GetFileSize(), 3000);
    EXPECT_FALSE(b.props->CreateDataRunList());

    // Beside an extent that is whole: its runs only, and the size that covers both.
    b = Build(NtfsRecordBuilder()
                  .Flags(0)
                  .FileName(5, u"v")
                  .NonResident(0x80, oneCluster, 0, 0, 8192, 8000, 8000)
                  .NonResident(0x80, {0x11, 0x01, 0x20, 0x00}, c.firstVcn, c.lastVcn, 0, 0, 0)
                  .Build());
    ASSERT_TRUE(b.props);
    EXPECT_EQ(b.props->GetFileSize(), 8000);
    std::unique_ptr<IDataRunList> list(b.props->CreateDataRunList());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetRunCount(), 1u);
    EXPECT_EQ(list->Runs()[0], (CDataRun{0x10, 1}));
  }
}

// A live record written by a volume of 4 KiB clusters (13,500 bytes in 4 clusters at LCN 100,
// then 2 sparse), met on a volume of 1 KiB clusters.
TEST(NtfsProperties, ARecordOfAVolumeFormattedOverIsReadWithItsOwnClustersOrNotAtAll) {
  const std::vector<uint8_t> record = NtfsRecordBuilder()
                                          .FileName(5, u"old")
                                          .NonResident(0x80, {0x11, 0x04, 0x64, 0x01, 0x02, 0x00}, 0, 5, 24576,
                                                       13500, 13500)
                                          .Build();
  struct Case {
    const char* what;
    NtfsDataPlacement placement;
    int64_t clusterSize;
    int64_t size;
    int status;
    std::vector<CDataRun> runs;
  };
  NtfsDataPlacement formattedOver;
  formattedOver.formattedOver = true;
  NtfsDataPlacement unplaced;
  unplaced.formattedOver = true;
  unplaced.unplaced = true;
  NtfsDataPlacement checked;
  checked.unplacedWhenClustersDiffer = true;
  Case cases[] = {
      {"as it stands: cut to 6 clusters of 1 KiB", {}, 1024, 6144, 0, {{100, 4}, {-1, 2}}},
      {"with its own clusters, a deleted file", formattedOver, 4096, 13500, FILE_STATUS_DELETED, {{100, 4}, {-1, 2}}},
      {"no geometry places it", unplaced, 1024, 13500, FILE_STATUS_DELETED, {}},
      {"its clusters differ from the volume's", checked, 1024, 13500, 0, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Built b = Build(record, c.clusterSize, 777, &c.placement);
    ASSERT_TRUE(b.props);
    EXPECT_EQ(b.props->GetFileSize(), c.size);
    EXPECT_EQ(b.props->GetStatusFlags(), c.status);
    EXPECT_EQ(RunsOf(b.props.get()), c.runs);
  }
  EXPECT_EQ(cases[3].placement.otherClusterBytes, 4096);
  // On a volume of its own clusters the check changes nothing.
  Built b = Build(record, 4096, 777, &checked);
  EXPECT_EQ(RunsOf(b.props.get()), (std::vector<CDataRun>{{100, 4}, {-1, 2}}));
}

// A record with an attribute list whose $DATA extents (4 KiB clusters: 2 at LCN 100, then 2 at
// LCN 200, 13,500 bytes) should fill its allocation: short of it, the rest is lost and the copy
// must come out short, or, outside the volume's own MFT, the record may be another volume's and
// its runs place nothing.
TEST(NtfsProperties, ExtentsThatFallShortOfTheAllocationNeverPassForTheWholeFile) {
  auto record = [](bool secondExtent) {
    NtfsRecordBuilder b;
    b.FileName(5, u"listed").AttributeList({{0x30, 0}, {0x80, 0, 0}, {0x80, 7, 2}});
    b.NonResident(0x80, {0x11, 0x02, 0x64, 0x00}, 0, 1, 16384, 13500, 13500);
    if (secondExtent) b.NonResident(0x80, {0x21, 0x02, 0xC8, 0x00, 0x00}, 2, 3, 0, 0, 0);
    return b.Build();
  };
  struct Case {
    const char* what;
    bool secondExtent, inOwnMft;
    int64_t clusterSize;
    std::vector<CDataRun> runs;
    bool unconfirmed;
  } cases[] = {
      {"whole, in its own MFT", true, true, 4096, {{100, 2}, {200, 2}}, false},
      {"whole, elsewhere", true, false, 4096, {{100, 2}, {200, 2}}, false},
      {"whole, elsewhere, read with 1 KiB clusters", true, false, 1024, {}, true},
      {"an extension lost, in its own MFT: partial", false, true, 4096, {{100, 2}}, false},
      {"an extension lost, elsewhere", false, false, 4096, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NtfsDataPlacement placement;
    placement.unplacedWhenClustersDiffer = true;
    placement.inOwnMft = c.inOwnMft;
    Built b = Build(record(c.secondExtent), c.clusterSize, 777, &placement);
    ASSERT_TRUE(b.props);
    EXPECT_EQ(b.props->GetFileSize(), 13500);
    EXPECT_EQ(RunsOf(b.props.get()), c.runs);
    EXPECT_EQ(placement.unconfirmed, c.unconfirmed);
  }
}

TEST(NtfsProperties, SaveAndLoadRoundTrip) {
  auto check = [](CNTFSFileProperties* p, size_t expectedBytes) {
    MemRSData w;
    p->Save(&w);
    EXPECT_EQ(w.Bytes().size(), expectedBytes);
    MemRSData r = w.Reader();
    CNTFSFileProperties* q = CreateNTFSFileProperties();
    q->SetRecoverState(5);
    q->Load(&r);
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_EQ(q->GetRecoverState(), 0);
    MemRSData again;
    q->Save(&again);
    EXPECT_EQ(again.Bytes(), w.Bytes());
    q->Release();
  };
  CNTFSFileProperties* empty = CreateNTFSFileProperties();
  empty->SetName("NTFS");
  EXPECT_EQ(empty->GetNameLength(), 4);
  check(empty, 2 + 4 + 8 + 2 + 24 + 1 + 8 + 4 + 8);
  empty->Release();

  Built b = Build(NtfsRecordBuilder().FileName(5, u"caf\u00e9").NonResident(0x80, {0x21, 0x10, 0x00, 0x04, 0x00}, 0, 15, 65536, 65000, 65000).Build());
  ASSERT_TRUE(b.props);
  EXPECT_EQ(b.props->GetNameLength(), 5);  // UTF-8 bytes
  b.props->SetExtensionRecords(new ExtensionRecordList{{1234, 41}, {1236, 42}});
  check(b.props.get(), 2 + 5 + 8 + 2 + 24 + 1 + 8 + 4 + (4 + 5 + 2) + 8 + 2 * 16);

  // A stored extension count no file has fails the load without a large allocation.
  MemRSData w;
  b.props->Save(&w);
  std::vector<uint8_t> bytes = w.Bytes();
  PutLe(bytes, bytes.size() - 8 - 32, 0xFFFFFFFFFFFFull, 8);
  MemRSData r(bytes);
  CNTFSFileProperties* q = CreateNTFSFileProperties();
  EXPECT_THROW(q->Load(&r), CRSException);
  q->Release();
}

// The size, the times and the record location share the properties' words while they are in
// the ranges real disks give, and are kept whole in the tail otherwise: every value must come
// back exactly on either side of each range's edge, through the setters and through a load,
// with the name, the runs and the extension records left as they were.
TEST(NtfsProperties, EveryNumberComesBackExactly) {
  constexpr int64_t k32 = int64_t{1} << 32, k37 = int64_t{1} << 37, k40 = int64_t{1} << 40, k48 = int64_t{1} << 48;
  constexpr uint64_t k57 = uint64_t{1} << 57, kNow = 0x01DC'0000'0000'0000;  // a FILETIME of 2025
  struct Case {
    const char* what;
    int64_t size;
    uint64_t time;  // the creation time; the other two are a third and a seventh of it
    int64_t location;
  };
  const Case cases[] = {
      {"zeros", 0, 0, 0},
      {"a found file", 5000, kNow, 777},
      {"location -1", 1, kNow, -1},
      {"location 2^32-1 (a 2 TiB disk)", 1, kNow, k32 - 1},
      {"location 2^32", 1, kNow, k32},
      {"last location in the words", 1, kNow, k37 - 1},
      {"first location past the words", 1, kNow, k37},
      {"location 2^40-1", 1, kNow, k40 - 1},
      {"location 2^40", 1, kNow, k40},
      {"location INT64_MAX", 1, kNow, INT64_MAX},
      {"location INT64_MIN", 1, kNow, INT64_MIN},
      {"largest size in the words", k48 - 2, kNow, 777},
      {"size of the tail's mark", k48 - 1, kNow, 777},
      {"size 2^48", k48, kNow, 777},
      {"size -1", -1, kNow, 777},
      {"size INT64_MAX", INT64_MAX, kNow, 777},
      {"latest time in the words", 1, k57 - 1, 777},
      {"first time past the words", 1, k57, 777},
      {"time UINT64_MAX", 1, UINT64_MAX, 777},
      {"everything past the words", INT64_MIN, UINT64_MAX, INT64_MAX},
  };
  auto expectNumbers = [](CNTFSFileProperties* p, const Case& c) {
    EXPECT_EQ(p->GetFileSize(), c.size);
    EXPECT_EQ(p->GetRecordLocation(), c.location);
    uint64_t t = 0;
    EXPECT_EQ(*p->GetCreationTime(&t), c.time);
    EXPECT_EQ(*p->GetModificationTime(&t), c.time / 3);
    EXPECT_EQ(*p->GetAccessTime(&t), c.time / 7);
  };
  auto expectParts = [](CNTFSFileProperties* p) {
    EXPECT_STREQ(p->GetName(), "caf\u00e9");
    std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->Runs().size(), 1u);
    EXPECT_EQ(runs->Runs()[0], (CDataRun{0x400, 0x10}));
    ASSERT_TRUE(p->GetExtensionRecords());
    EXPECT_EQ(p->GetExtensionRecords()->size(), 2u);
  };
  Built base = Build(NtfsRecordBuilder().FileName(5, u"caf\u00e9").NonResident(0x80, {0x21, 0x10, 0x00, 0x04, 0x00}, 0, 15, 65536, 65000, 65000).Build());
  ASSERT_TRUE(base.props);
  base.props->SetExtensionRecords(new ExtensionRecordList{{1234, 41}, {1236, 42}});
  MemRSData saved;
  base.props->Save(&saved);
  // Stored offsets after the 5-byte name: size 7, creation 17, modification 25, access 33,
  // record location 42.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = saved.Bytes();
    PutLe(bytes, 7, static_cast<uint64_t>(c.size), 8);
    PutLe(bytes, 17, c.time, 8);
    PutLe(bytes, 25, c.time / 3, 8);
    PutLe(bytes, 33, c.time / 7, 8);
    PutLe(bytes, 42, static_cast<uint64_t>(c.location), 8);
    MemRSData r(bytes);
    CNTFSFileProperties* q = CreateNTFSFileProperties();
    q->Load(&r);
    expectNumbers(q, c);
    expectParts(q);
    MemRSData again;
    q->Save(&again);
    EXPECT_EQ(again.Bytes(), bytes);
    // A rename and new extension records keep the numbers, wherever they are.
    q->SetName("caf\u00e9");
    q->SetExtensionRecords(new ExtensionRecordList{{1, 2}, {3, 4}});
    expectNumbers(q, c);

    // Through the setters, from numbers in the words and back to them.
    Case set = c;
    set.time = kNow;
    CNTFSFileInfo info;
    info.Name = new char[6];
    std::memcpy(info.Name, "caf\u00e9", 6);
    info.NameLength = 5;
    info.PackedRuns = CPackedDataRuns::CreateFromList(std::unique_ptr<IDataRunList>(q->CreateDataRunList()).get());
    info.Size = 1;
    info.CreationTime = kNow;
    info.ModificationTime = kNow / 3;
    info.AccessTime = kNow / 7;
    info.RecordLocation = 5;
    q->InitFromRecord(info);
    q->SetFileSize(c.size);
    q->SetRecordLocation(c.location);
    expectNumbers(q, set);
    expectParts(q);
    q->SetFileSize(12);
    q->SetRecordLocation(34);
    expectNumbers(q, {"back", 12, kNow, 34});
    expectParts(q);
    q->Release();

    // Properties without a tail make one for numbers that do not fit, and drop it again.
    CNTFSFileProperties* bare = CreateNTFSFileProperties();
    bare->SetRecordLocation(c.location);
    bare->SetFileSize(c.size);
    expectNumbers(bare, {"bare", c.size, 0, c.location});
    EXPECT_EQ(bare->GetName(), nullptr);
    bare->SetRecordLocation(0);
    bare->SetFileSize(0);
    expectNumbers(bare, {"bare back", 0, 0, 0});
    bare->Release();
  }
}

// A stream that answers one chosen read with fewer bytes than asked and then goes on: a short
// read of the stored name must fail the load as every other stored read does, not leave a
// name cut short and the fields after it shifted.
class ShortOnceRSData : public MemRSData {
 public:
  ShortOnceRSData(std::vector<uint8_t> bytes, size_t shortCall) : MemRSData(std::move(bytes)), shortCall_(shortCall) {}
  unsigned Read(void* buffer, unsigned length) override {
    if (++calls_ == shortCall_ && length > 1) return MemRSData::Read(buffer, length / 2);
    return MemRSData::Read(buffer, length);
  }

 private:
  size_t shortCall_;
  size_t calls_ = 0;
};

TEST(NtfsProperties, ShortReadOfTheNameFailsTheLoad) {
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  p->SetName("report.docx");
  MemRSData w;
  p->Save(&w);
  p->Release();
  // Read 1 is the name's length, read 2 the name itself; later reads are the other fields, 9 the
  // record location and 11 the count of extension records.
  for (size_t call : {size_t{2}, size_t{3}, size_t{5}, size_t{9}, size_t{11}}) {
    SCOPED_TRACE(call);
    ShortOnceRSData r(w.Bytes(), call);
    CNTFSFileProperties* q = CreateNTFSFileProperties();
    q->SetName("kept");
    EXPECT_THROW(q->Load(&r), CRSException);
    EXPECT_STREQ(q->GetName(), "kept");  // a load that fails changes nothing
    q->Release();
  }
}

// The tail's head keeps the name's and the runs' lengths in a byte each while both are short,
// in 2 and 4 bytes otherwise, and a resident offset only when there is one: every form, on
// either side of each edge, must give back the name, the runs and the offset it was made with.
TEST(NtfsProperties, TailHeadsOfEveryForm) {
  struct Case {
    const char* what;
    int nameBytes;  // -1: no name
    int runs;       // 0: none
    int residentOffset;
    bool extensions;
    int64_t size;  // -1 keeps the numbers in the tail too
  };
  const Case cases[] = {
      {"a found file", 11, 1, 0, false, 5000},
      {"a resident file", 11, 1, 0x1A8, false, 300},
      {"a folder", 5, 0, 0, false, 0},
      {"no name, runs only", -1, 1, 0, false, 0},
      {"empty name", 0, 1, 0, false, 0},
      {"longest short name", 255, 1, 0x1A8, true, 1},
      {"first long name", 256, 1, 0x1A8, false, 1},
      {"longest name", 0xFFFF, 1, 0, false, 1},
      {"long runs", 11, 120, 0, true, 1},
      {"long name and runs, numbers in the tail", 300, 120, 0, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<IDataRunList> list;
    if (c.residentOffset) {
      auto* resident = new CResidentNTFSDataRunList;
      resident->Set(777, 1, c.residentOffset);
      list.reset(resident);
    } else if (c.runs) {
      CNTFSRunList runs;
      for (int i = 0; i < c.runs; ++i) runs.Append({0x12345 + 7 * i, i, 3});
      list.reset(MakeNonResidentRunList(runs, nullptr));
    }
    const std::string name(c.nameBytes < 0 ? 0 : static_cast<size_t>(c.nameBytes), 'n');
    CNTFSFileInfo info;
    if (c.nameBytes >= 0) {
      info.Name = new char[name.size() + 1];
      std::memcpy(info.Name, name.c_str(), name.size() + 1);
      info.NameLength = static_cast<uint16_t>(name.size());
    }
    info.PackedRuns = list ? CPackedDataRuns::CreateFromList(list.get()) : nullptr;
    info.Size = c.size;
    CNTFSFileProperties* p = CreateNTFSFileProperties();
    if (c.extensions) p->SetExtensionRecords(new ExtensionRecordList{{1234, 41}});
    p->InitFromRecord(info);
    auto expect = [&](CNTFSFileProperties* q) {
      if (c.nameBytes < 0) {
        EXPECT_EQ(q->GetName(), nullptr);
      } else {
        ASSERT_NE(q->GetName(), nullptr);
        EXPECT_EQ(q->GetName(), name);
      }
      std::unique_ptr<IDataRunList> back(q->CreateDataRunList());
      ASSERT_EQ(back != nullptr, list != nullptr);
      if (list) {
        EXPECT_EQ(back->Runs(), list->Runs());
        EXPECT_EQ(back->GetResidentOffset(), list->GetResidentOffset());
      }
      EXPECT_EQ(q->GetExtensionRecords() != nullptr, c.extensions);
      EXPECT_EQ(q->GetFileSize(), c.size);
    };
    expect(p);
    MemRSData w;
    p->Save(&w);
    MemRSData r = w.Reader();
    CNTFSFileProperties* q = CreateNTFSFileProperties();
    q->Load(&r);
    // An empty stored name loads as no name; everything else as it was.
    if (c.nameBytes != 0) expect(q);
    MemRSData again;
    q->Save(&again);
    EXPECT_EQ(again.Bytes(), w.Bytes());
    q->Release();
    p->Release();
  }
}

// The name, the packed runs and the extension records share one block: changing one of them
// must leave the others as they were.
TEST(NtfsProperties, NameRunsAndExtensionsSurviveEachOthersChanges) {
  struct Step {
    const char* what;
    void (*apply)(CNTFSFileProperties*);
    const char* name;  // null: no name
    bool runs;
    size_t extensions;
  };
  const Step steps[] = {
      {"rename", [](CNTFSFileProperties* p) { p->SetName("renamed.txt"); }, "renamed.txt", true, 2},
      {"rename to itself", [](CNTFSFileProperties* p) { p->SetName(p->GetName()); }, "caf\u00e9", true, 2},
      {"empty name", [](CNTFSFileProperties* p) { p->SetName(""); }, "", true, 2},
      {"null name is ignored", [](CNTFSFileProperties* p) { p->SetName(nullptr); }, "caf\u00e9", true, 2},
      {"drop extensions", [](CNTFSFileProperties* p) { p->SetExtensionRecords(nullptr); }, "caf\u00e9", true, 0},
      {"other extensions",
       [](CNTFSFileProperties* p) { p->SetExtensionRecords(new ExtensionRecordList{{9, 1}, {10, 2}, {11, 3}}); },
       "caf\u00e9", true, 3},
      {"summary without name or runs",
       [](CNTFSFileProperties* p) {
         CNTFSFileInfo info;
         p->InitFromRecord(info);
       },
       nullptr, false, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Built b = Build(NtfsRecordBuilder().FileName(5, u"caf\u00e9").NonResident(0x80, {0x21, 0x10, 0x00, 0x04, 0x00}, 0, 15, 65536, 65000, 65000).Build());
    ASSERT_TRUE(b.props);
    b.props->SetExtensionRecords(new ExtensionRecordList{{1234, 41}, {1236, 42}});
    step.apply(b.props.get());
    if (step.name) {
      EXPECT_STREQ(b.props->GetName(), step.name);
      EXPECT_EQ(b.props->GetNameLength(), static_cast<int>(std::strlen(step.name)));
    } else {
      EXPECT_EQ(b.props->GetName(), nullptr);
      EXPECT_EQ(b.props->GetNameLength(), 0);
    }
    std::unique_ptr<IDataRunList> runs(b.props->CreateDataRunList());
    ASSERT_EQ(runs != nullptr, step.runs);
    if (runs) {
      ASSERT_EQ(runs->Runs().size(), 1u);
      EXPECT_EQ(runs->Runs()[0].Start, 0x400);
      EXPECT_EQ(runs->Runs()[0].Length, 0x10);
    }
    const ExtensionRecordList* list = b.props->GetExtensionRecords();
    EXPECT_EQ(list ? list->size() : 0u, step.extensions);
    // What the properties hold is what they store: a load gives the same bytes back.
    MemRSData w;
    b.props->Save(&w);
    MemRSData r = w.Reader();
    CNTFSFileProperties* q = CreateNTFSFileProperties();
    q->Load(&r);
    MemRSData again;
    q->Save(&again);
    EXPECT_EQ(again.Bytes(), w.Bytes());
    q->Release();
  }
}

// Properties built from a record keep their tail in their own block, made with room for it, and
// a file resident in its own record keeps its one run as that record's sector. Every change
// after (a name that no longer fits the room, one that fits again, extension records, numbers
// that leave the words, a record moved, runs replaced) must store the same bytes as plain
// properties loaded from the same stored form and given the same changes, and a resident run
// stays where the record was read.
TEST(NtfsProperties, PropertiesWithRoomForTheirTailStoreWhatPlainOnesDo) {
  struct Step {
    const char* what;
    void (*apply)(CNTFSFileProperties*);
  };
  static const std::string kLong(300, 'L');
  const Step steps[] = {
      {"as built", [](CNTFSFileProperties*) {}},
      {"a name longer than the room", [](CNTFSFileProperties* p) { p->SetName(kLong.c_str()); }},
      {"a short name again", [](CNTFSFileProperties* p) { p->SetName("Report for customer 000001.txt"); }},
      {"the record moved", [](CNTFSFileProperties* p) { p->SetRecordLocation(int64_t{1} << 33); }},
      {"the record moved back", [](CNTFSFileProperties* p) { p->SetRecordLocation(777); }},
      {"extension records", [](CNTFSFileProperties* p) { p->SetExtensionRecords(new ExtensionRecordList{{1234, 41}}); }},
      {"a size past the words", [](CNTFSFileProperties* p) { p->SetFileSize(int64_t{1} << 50); }},
      {"the record moved past the words", [](CNTFSFileProperties* p) { p->SetRecordLocation(int64_t{1} << 40); }},
      {"the size back in the words", [](CNTFSFileProperties* p) { p->SetFileSize(300); }},
      {"no extension records", [](CNTFSFileProperties* p) { p->SetExtensionRecords(nullptr); }},
      {"no runs", [](CNTFSFileProperties* p) { p->SetDataRuns(nullptr); }},
      {"no name, no runs", [](CNTFSFileProperties* p) {
         CNTFSFileInfo info;
         p->InitFromRecord(info);
       }},
  };
  const struct {
    const char* what;
    std::vector<uint8_t> record;
    int64_t location;
    std::vector<CDataRun> runs;  // as built
  } files[] = {
      {"resident in its record",
       NtfsRecordBuilder().FileName(5, u"Report for customer 000001.txt").Resident(0x80, std::vector<uint8_t>(300, 7)).Flags(0).Build(),
       777, {{777, 1}}},
      {"resident, record at sector -1",
       NtfsRecordBuilder().FileName(5, u"r").Resident(0x80, std::vector<uint8_t>(30, 7)).Flags(0).Build(), -1, {{-1, 1}}},
      {"resident, record past 2^40",
       NtfsRecordBuilder().FileName(5, u"r").Resident(0x80, std::vector<uint8_t>(30, 7)).Flags(0).Build(),
       (int64_t{1} << 40) + 3, {{(int64_t{1} << 40) + 3, 1}}},
      {"non-resident",
       NtfsRecordBuilder().FileName(5, u"Report for customer 000002.txt").NonResident(0x80, {0x11, 0x01, 0x10, 0x00}, 0, 0, 4096, 300, 300).Flags(0).Build(),
       777, {{0x10, 1}}},
      {"a name too long for a pooled room",
       NtfsRecordBuilder().FileName(5, std::u16string(240, u'n')).Resident(0x80, std::vector<uint8_t>(30, 7)).Flags(0).Build(),
       777, {{777, 1}}},
  };
  auto stored = [](CNTFSFileProperties* p) {
    MemRSData w;
    p->Save(&w);
    return w.Bytes();
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.what);
    Built built = Build(file.record, 4096, file.location);
    ASSERT_TRUE(built.props);
    EXPECT_EQ(RunsOf(built.props.get()), file.runs);
    std::unique_ptr<IDataRunList> first(built.props->CreateDataRunList());
    const int residentOffset = first->GetResidentOffset();
    MemRSData r(stored(built.props.get()));
    CNTFSFileProperties* plain = CreateNTFSFileProperties();
    plain->Load(&r);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.apply(built.props.get());
      step.apply(plain);
      EXPECT_EQ(stored(built.props.get()), stored(plain));
      std::unique_ptr<IDataRunList> runs(built.props->CreateDataRunList());
      if (runs && residentOffset) {
        // Moving the record never moves the data read before.
        EXPECT_EQ(RunsOf(built.props.get()), file.runs);
        EXPECT_EQ(runs->GetResidentOffset(), residentOffset);
      }
    }
    plain->Release();
  }
}

}  // namespace

// A record whose second sector came from another write (its update-sequence check bytes are not
// the record's sequence number): that sector holds nothing trusted. The resident $DATA reaching
// into it reads zeros there, never the other write's bytes, and the file is damaged; an intact
// record, or one whose only torn stride lies past its attributes, reads as written.
TEST(NtfsProperties, ATornRecordSectorIsNotTrusted) {
  const std::vector<uint8_t> value(700, 0x5A);
  const std::vector<uint8_t> made =
      NtfsRecordBuilder().SequenceNumber(5).FileName(5, u"torn.txt", 1, 700).Resident(0x80, value).Build();
  struct Case {
    const char* what;
    uint16_t secondCheck;  // the check bytes at the end of the second stride
    bool torn;
  };
  const Case cases[] = {{"intact", 5, false}, {"the second sector from a later write", 6, true},
                        {"the second sector from an earlier write", 4, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> r = made;
    r[1022] = static_cast<uint8_t>(c.secondCheck), r[1023] = static_cast<uint8_t>(c.secondCheck >> 8);
    CNTFSFileRecord file(r.data(), r.size(), 10, nullptr, nullptr);
    ASSERT_TRUE(file.HasRecord()) << c.what;
    EXPECT_EQ(file.IsTorn(), c.torn) << c.what;
    const NtfsAttribute data = file.FindAttributeInFile(ATTR_DATA, 0);
    ASSERT_TRUE(data) << c.what;
    const size_t valueAt = data.offset + (data.data[20] | data.data[21] << 8);
    for (size_t i = 0; i < value.size(); ++i) {
      const uint8_t want = c.torn && valueAt + i >= 512 ? 0 : 0x5A;
      ASSERT_EQ(file.Record()[valueAt + i], want) << c.what << ", value byte " << i;
    }
    int64_t parent = -1;
    std::unique_ptr<CNTFSFileProperties> p(BuildNtfsFileProperties(10, file, 512, &parent));
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ((p->GetStatusFlags() & FILE_STATUS_DAMAGED) != 0, c.torn) << c.what;
  }
  // A torn first stride (the header's own) leaves the record as it was read: no partial mend.
  std::vector<uint8_t> r = made;
  r[510] = 9;
  EXPECT_TRUE(FixCopyZeroingTornStrides(r.data(), r.size()));
}
