// FILE-record parsing: header test, fixups, attribute checks and walks, field readers, views and
// system-file tests, run collection and derived cluster sizes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NTFSRunList.h"
#include "tests/support/NtfsRecordBuilder.h"

namespace {

struct Row {
  size_t offset;
  std::vector<uint8_t> bytes;
};

// One valid 1024-byte record as a disk holds it: record 42, in use, "a.txt" in the root, one
// non-resident $DATA of one cluster at LCN 42. Bytes not listed are 0.
std::vector<uint8_t> ValidRecord() {
  static const Row rows[] = {
      {0, {'F', 'I', 'L', 'E'}},            // signature
      {4, {0x30, 0x00}},                    // update-sequence offset 48
      {6, {0x03, 0x00}},                    // update-sequence count 3 (sequence + 2 strides)
      {16, {0x01, 0x00}},                   // record sequence number
      {18, {0x01, 0x00}},                   // link count
      {20, {0x38, 0x00}},                   // first attribute at 56
      {22, {0x01, 0x00}},                   // flags: in use
      {24, {0x38, 0x01, 0x00, 0x00}},       // bytes in use 312
      {28, {0x00, 0x04, 0x00, 0x00}},       // bytes allocated 1024
      {40, {0x04, 0x00}},                   // next attribute id
      {44, {0x2A, 0x00, 0x00, 0x00}},       // record number 42
      {48, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},  // sequence number 1, original words of 510, 1022
      // $STANDARD_INFORMATION at 56, resident, 72 bytes
      {56, {0x10, 0, 0, 0, 0x48, 0, 0, 0}},  // type 0x10, length 72
      {64, {0x00, 0x00, 0x18, 0x00}},        // resident, no name
      {72, {0x30, 0, 0, 0, 0x18, 0x00}},     // value length 48, value offset 24
      {80, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x01}},  // creation time
      {88, {0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 0xD9, 0x01}},  // modification time
      {104, {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD9, 0x01}},  // access time
      {112, {0x20, 0x00, 0x00, 0x00}},       // flags: archive
      // $FILE_NAME at 128, resident, 104 bytes
      {128, {0x30, 0, 0, 0, 0x68, 0, 0, 0}},  // type 0x30, length 104
      {136, {0x00, 0x00, 0x18, 0x00}},
      {144, {0x4C, 0, 0, 0, 0x18, 0x00, 0x01, 0x00}},  // value length 76, offset 24, indexed
      {152, {0x05, 0, 0, 0, 0, 0, 0x01, 0x00}},        // parent: record 5, sequence 1
      {200, {0x80, 0x0C, 0, 0, 0, 0, 0, 0}},           // data size 3200
      {208, {0x20, 0x00, 0x00, 0x00}},                 // flags
      {216, {0x05, 0x01}},                             // name length 5, Win32 name space
      {218, {'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0}},  // "a.txt"
      // $DATA at 232, non-resident, 72 bytes
      {232, {0x80, 0, 0, 0, 0x48, 0, 0, 0}},  // type 0x80, length 72
      {240, {0x01, 0x00, 0x40, 0x00}},        // non-resident, no name
      {256, {0, 0, 0, 0, 0, 0, 0, 0}},        // last VCN 0 (first VCN at 248 is 0 too)
      {264, {0x40, 0x00}},                    // mapping pairs at 64
      {272, {0x00, 0x10, 0, 0, 0, 0, 0, 0}},  // allocated 4096
      {280, {0x80, 0x0C, 0, 0, 0, 0, 0, 0}},  // data size 3200
      {288, {0x80, 0x0C, 0, 0, 0, 0, 0, 0}},  // initialized 3200
      {296, {0x11, 0x01, 0x2A, 0x00}},        // one run: 1 cluster at LCN 42; end of pairs
      {304, {0xFF, 0xFF, 0xFF, 0xFF}},        // end marker
      {510, {0x01, 0x00}},                    // stride ends carry the sequence number
      {1022, {0x01, 0x00}},
  };
  std::vector<uint8_t> r(1024, 0);
  for (const Row& row : rows) std::copy(row.bytes.begin(), row.bytes.end(), r.begin() + row.offset);
  return r;
}

struct Corruption {
  const char* what;
  size_t offset;
  std::vector<uint8_t> bytes;
  bool valid;
};

TEST(NtfsMftRecord, SingleFieldCorruptionsOfAValidRecord) {
  const Corruption cases[] = {
      {"valid as built", 0, {'F'}, true},
      {"signature", 0, {'B', 'A', 'A', 'D'}, false},
      {"update-sequence count 17", 6, {17, 0}, false},
      {"update-sequence count 0", 6, {0, 0}, false},
      {"allocated 1536", 28, {0x00, 0x06, 0, 0}, false},
      {"allocated 8192", 28, {0x00, 0x20, 0, 0}, false},
      {"update-sequence offset 40", 4, {40, 0}, false},
      {"update-sequence offset 258", 4, {0x02, 0x01}, false},
      {"update-sequence offset 42 (no match: read unfixed)", 4, {42, 0}, true},
      {"update-sequence offset 256 (no match: read unfixed)", 4, {0x00, 0x01}, true},
      {"stride end without the sequence number", 510, {0x77, 0x77}, true},
      // POSIX names (Linux, macOS) hold what Windows refuses; only '/' stands in none.
      {"question mark in the name", 218, {'?', 0}, true},
      {"colon and backslash in the name", 218, {':', 0, '\\', 0}, true},
      {"slash in the name", 222, {'/', 0}, false},
      {"a 0 character ends the name check", 218, {0, 0, '/', 0}, true},
      {"name longer than its attribute", 216, {60}, false},
      {"bytes in use cut through $DATA", 24, {0x00, 0x01, 0, 0}, false},
      {"attribute longer than the bytes in use", 236, {0x50, 0x01, 0, 0}, false},
      {"resident value past its attribute", 72, {0x31, 0, 0, 0}, false},
      {"mapping pairs with a 5-byte offset", 296, {0x51}, false},
      {"mapping pair past the attribute's end", 296, {0x44, 1, 1, 1, 1, 1, 1, 1}, false},
      {"mapping-pairs offset past the attribute", 264, {0x49, 0x00}, false},
      {"first attribute is the end marker", 20, {0x30, 0x01}, true},
      {"attribute of length 0 whose value does not fit in it", 60, {0, 0, 0, 0}, false},
  };
  for (const Corruption& c : cases) {
    std::vector<uint8_t> r = ValidRecord();
    std::copy(c.bytes.begin(), c.bytes.end(), r.begin() + c.offset);
    const std::vector<uint8_t> before = r;
    EXPECT_EQ(IsValidFileRecord(r.data(), r.size()), c.valid) << c.what;
    EXPECT_EQ(r, before) << c.what << ": the buffer changed";
  }
}

TEST(NtfsMftRecord, HeaderTest) {
  struct Case {
    const char* what;
    size_t recordSize;
    size_t offset;
    uint64_t value;
    int width;
    bool valid;
  } cases[] = {
      {"count 17", 1024, 6, 17, 2, false},
      {"allocated 1536", 1024, 28, 1536, 4, false},
      {"allocated 8192", 1024, 28, 8192, 4, false},
      {"allocated 0", 1024, 28, 0, 4, false},  // count 3 - 1 exceeds 0 / 512
      {"offset 40", 1024, 4, 40, 2, false},
      {"offset 258", 1024, 4, 258, 2, false},
      {"offset 42", 1024, 4, 42, 2, true},
      {"offset 256", 1024, 4, 256, 2, true},
      {"4096-byte record, count 9", 4096, 6, 9, 2, true},
      {"4096-byte record, count 10", 4096, 6, 10, 2, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = NtfsRecordBuilder(c.recordSize).FileName(5, u"x").Build();
    PutLe(r, c.offset, c.value, c.width);
    EXPECT_EQ(IsValidFileRecordHeader(r.data(), r.size()), c.valid) << c.what;
  }
  EXPECT_FALSE(IsValidFileRecordHeader(nullptr, 1024));
  EXPECT_FALSE(IsValidFileRecordHeader(ValidRecord().data(), 20));
}

TEST(NtfsMftRecord, FixupsOfA4096ByteRecord) {
  // Eight strides; the two-stride rule fixes only the first two, a private copy all eight.
  std::vector<uint8_t> plain = NtfsRecordBuilder(4096).Resident(0x80, std::vector<uint8_t>(3000, 0xAB)).Build(false);
  std::vector<uint8_t> disk = NtfsRecordBuilder(4096).Resident(0x80, std::vector<uint8_t>(3000, 0xAB)).Build();
  ASSERT_TRUE(IsValidFileRecord(disk.data(), disk.size()));

  std::vector<uint8_t> two = disk;
  ASSERT_TRUE(ApplyFixups(two.data(), two.size()));
  EXPECT_EQ(two[510], plain[510]);
  EXPECT_EQ(two[1022], plain[1022]);
  EXPECT_NE(two[1534], plain[1534]);  // the third stride still carries the sequence number
  ASSERT_TRUE(UndoFixups(two.data(), two.size()));
  EXPECT_EQ(two, disk);

  std::vector<uint8_t> all = disk;
  ASSERT_TRUE(ApplyFixupsToCopy(all.data(), all.size()));
  // Every stride end is back, except the USA itself, which the copy keeps.
  for (size_t end = 510; end < 4096; end += 512) EXPECT_EQ(all[end], plain[end]) << end;
  EXPECT_EQ(std::vector<uint8_t>(all.begin() + 1024, all.end()), std::vector<uint8_t>(plain.begin() + 1024, plain.end()));

  // A stride end that does not match stays as read; the others are still fixed.
  std::vector<uint8_t> torn = disk;
  torn[2046] = 0x55;
  ASSERT_TRUE(ApplyFixupsToCopy(torn.data(), torn.size()));
  EXPECT_EQ(torn[2046], 0x55);
  EXPECT_EQ(torn[3070], plain[3070]);

  EXPECT_FALSE(CheckFixups(disk.data(), 1023));
  EXPECT_FALSE(ApplyFixups(disk.data(), 1023));
}

TEST(NtfsMftRecord, AttributeWalks) {
  std::vector<uint8_t> r = NtfsRecordBuilder()
                               .StandardInformation(1)
                               .FileName(5, u"A~1.TXT", 2)
                               .FileName(7, u"a long name.txt", 1)
                               .Resident(0x80, {1, 2, 3}, u"alt")
                               .NonResident(0x80, {0x11, 0x02, 0x10, 0x00}, 0, 1, 8192, 5000, 5000)
                               .Build();
  ASSERT_TRUE(IsValidFileRecord(r.data(), r.size()));
  CNTFSRecordView view(r.data(), r.size(), false);
  ASSERT_TRUE(view.IsValid());
  EXPECT_EQ(view.CountAttributes(ATTR_FILE_NAME), 2);
  EXPECT_EQ(view.CountAttributes(ATTR_DATA), 2);
  EXPECT_EQ(view.CountAttributes(ATTR_VOLUME_NAME), 0);
  EXPECT_TRUE(CompareFileName(view.FindAttribute(ATTR_FILE_NAME, 1), u"a long name.txt"));
  EXPECT_FALSE(CompareFileName(view.FindAttribute(ATTR_FILE_NAME, 1), u"A LONG NAME.TXT"));
  EXPECT_FALSE(view.FindAttribute(ATTR_FILE_NAME, 2));
  EXPECT_FALSE(view.FindAttribute(ATTR_FILE_NAME, -1));
  const NtfsAttribute data = view.FindAttribute(ATTR_DATA, 1);
  EXPECT_EQ(AttrDataSize(data), 5000);
  EXPECT_EQ(AttrAllocatedSize(data), 8192);

  // Stale attributes after the end marker are neither found nor counted.
  // The marker replaces the type of the second of three names; its length field still leads to
  // the third.
  std::vector<uint8_t> stale = NtfsRecordBuilder().FileName(5, u"x").FileName(5, u"y").FileName(5, u"z").Build(false);
  const size_t second = FindAttribute(stale.data(), stale.size(), ATTR_FILE_NAME, 1).offset;
  PutLe(stale, second, 0xFFFFFFFF, 4);
  EXPECT_EQ(CountAttributes(stale.data(), stale.size(), ATTR_FILE_NAME), 1);
  EXPECT_FALSE(FindAttribute(stale.data(), stale.size(), ATTR_FILE_NAME, 1));
}

TEST(NtfsMftRecord, FieldReadersStayInsideTheAttribute) {
  std::vector<uint8_t> r = ValidRecord();
  ApplyFixups(r.data(), r.size());
  // A $FILE_NAME cut to 60 bytes holds no name: absent, not a read past it.
  NtfsAttribute fn = FindAttribute(r.data(), r.size(), ATTR_FILE_NAME, 0);
  ASSERT_TRUE(fn);
  FileNameInfo info;
  ASSERT_TRUE(ReadFileNameInfo(fn, info));
  EXPECT_EQ(info.parent, 5);
  EXPECT_EQ(info.nameLength, 5);
  EXPECT_EQ(info.nameSpace, 1);
  fn.size = 60;
  EXPECT_FALSE(ReadFileNameInfo(fn, info));
  NtfsAttribute si = FindAttribute(r.data(), r.size(), ATTR_STANDARD_INFORMATION, 0);
  StandardInformation s;
  ASSERT_TRUE(ReadStandardInformation(si, s));
  EXPECT_EQ(s.modification, 0x01D9A1B2C3D4E5F6u);
  si.size = 59;
  EXPECT_FALSE(ReadStandardInformation(si, s));
  NtfsAttribute data = FindAttribute(r.data(), r.size(), ATTR_DATA, 0);
  data.size = 63;  // no whole non-resident header
  EXPECT_EQ(AttrDataSize(data), 0);
  EXPECT_FALSE(AttrMappingPairs(data));
}

TEST(NtfsMftRecord, HeaderReaders) {
  std::vector<uint8_t> r = ValidRecord();
  EXPECT_TRUE(IsInUse(r.data(), r.size()));
  EXPECT_FALSE(IsDirectoryRecord(r.data(), r.size()));
  EXPECT_FALSE(IsExtensionRecord(r.data(), r.size()));
  EXPECT_EQ(GetRecordNumber(r.data(), r.size()), 42);
  PutLe(r, 42, 1, 2);  // the reserved word must be 0 for the number to be trusted
  EXPECT_EQ(GetRecordNumber(r.data(), r.size()), -1);
  std::vector<uint8_t> old = NtfsRecordBuilder(1024, 42).RecordNumber(9).FileName(5, u"x").Build();
  CNTFSRecordView view(old.data(), old.size(), false);
  ASSERT_TRUE(view.IsValid());
  EXPECT_FALSE(view.HasRecordNumber());
  EXPECT_EQ(view.GetRecordNumber(), -1);
}

TEST(NtfsMftRecord, ViewAppliesAndUndoesFixups) {
  std::vector<uint8_t> r = NtfsRecordBuilder().FileName(5, u"x").Resident(0x80, std::vector<uint8_t>(700, 0x5A)).Build();
  const std::vector<uint8_t> disk = r;
  {
    CNTFSRecordView view(r.data(), r.size(), false);
    ASSERT_TRUE(view.IsValid());
    EXPECT_EQ(r[510], 0x5A);  // fixed while the view lives
  }
  EXPECT_EQ(r, disk);
  {
    CNTFSRecordView copy(r.data(), r.size(), true);
    ASSERT_TRUE(copy.IsValid());
    EXPECT_NE(copy.Record(), r.data());
    EXPECT_EQ(copy.Record()[510], 0x5A);
    EXPECT_EQ(r, disk);
  }
  std::vector<uint8_t> bad = r;
  bad[0] = 'X';
  CNTFSRecordView invalid(bad.data(), bad.size(), false);
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_FALSE(invalid.FindAttribute(ATTR_FILE_NAME, 0));
  CNTFSRecordView null(nullptr, 1024, false);
  EXPECT_FALSE(null.IsValid());
}

TEST(NtfsMftRecord, SystemFiles) {
  auto make = [](const std::u16string& name, uint32_t flags, uint64_t base = 0) {
    return NtfsRecordBuilder().BaseRecord(base).StandardInformation(0, flags).FileName(5, name).Build();
  };
  std::vector<uint8_t> mft = make(u"$MFT", 6);
  std::vector<uint8_t> plainMft = make(u"$MFT", 0x20);
  std::vector<uint8_t> quota = make(u"$Quota", 6);
  std::vector<uint8_t> user = make(u"$mft", 6);
  std::vector<uint8_t> ext = make(u"$MFT", 6, 99);
  {
    CNTFSRecordView v(plainMft.data(), plainMft.size(), false);
    EXPECT_EQ(GetSystemFileNumber(v), 0);
    EXPECT_FALSE(IsSystemFileRecord(v));
  }
  {
    CNTFSRecordView v(quota.data(), quota.size(), false);
    EXPECT_EQ(GetSystemFileNumber(v), 32);
  }
  {
    CNTFSRecordView v(ext.data(), ext.size(), false);
    EXPECT_EQ(GetSystemFileNumber(v), -1);
  }
  EXPECT_TRUE(IsSystemFile(mft.data(), mft.size()));
  EXPECT_FALSE(IsSystemFile(mft.data(), 1000));
  EXPECT_FALSE(IsSystemFile(user.data(), user.size()));
  EXPECT_TRUE(IsMftRecord(mft.data(), mft.size()));
  EXPECT_FALSE(IsMftMirrRecord(mft.data(), mft.size()));
  EXPECT_FALSE(IsMftRecord(plainMft.data(), plainMft.size()));
}

TEST(NtfsMftRecord, CollectDataRuns) {
  // A named $DATA ahead of the unnamed one is skipped; the extents are collected with their VCNs.
  std::vector<uint8_t> r = NtfsRecordBuilder()
                               .FileName(5, u"x")
                               .NonResident(0x80, {0x11, 0x01, 0x05, 0x00}, 0, 0, 4096, 4096, 4096, 0, u"s")
                               .NonResident(0x80, {0x11, 0x02, 0x40, 0x00}, 0, 1, 8192, 8000, 8000)
                               .NonResident(0x80, {0x11, 0x03, 0x60, 0x00}, 2, 4, 0, 0, 0)
                               .Build();
  CNTFSRecordView view(r.data(), r.size(), false);
  CNTFSRunList runs;
  int64_t size = -1;
  ASSERT_TRUE(CollectDataRuns(view, runs, true, &size));
  EXPECT_EQ(size, 8000);
  ASSERT_EQ(runs.GetCount(), 2u);
  EXPECT_EQ(runs[0], (CNTFSRun{0x40, 0, 2}));
  EXPECT_EQ(runs[1], (CNTFSRun{0x60, 2, 3}));

  // With the check, an uncompressed extent whose clusters differ from its VCN range fails; a
  // compressed one is not compared.
  for (uint16_t flags : {uint16_t{0}, uint16_t{ATTR_FLAG_COMPRESSED}}) {
    std::vector<uint8_t> m = NtfsRecordBuilder().NonResident(0x80, {0x11, 0x02, 0x40, 0x00}, 0, 15, 0, 0, 0, flags).Build();
    CNTFSRecordView v(m.data(), m.size(), false);
    CNTFSRunList l;
    EXPECT_EQ(CollectDataRuns(v, l, true, nullptr), flags != 0);
    EXPECT_TRUE(CollectDataRuns(v, l, false, nullptr));
  }
  // VCN fields that are negative, run backwards or whose range overflows make the extent invalid
  // (the differences must not be computed in plain 64-bit arithmetic).
  struct VcnCase {
    int64_t first, last;
  } vcns[] = {{INT64_MIN, INT64_MAX}, {0, INT64_MAX}, {-1, 0}, {5, 2}, {INT64_MAX, INT64_MIN}};
  for (const VcnCase& c : vcns) {
    std::vector<uint8_t> m = NtfsRecordBuilder().NonResident(0x80, {0x11, 0x02, 0x40, 0x00}, c.first, c.last, 0, 0, 0).Build();
    CNTFSRecordView v(m.data(), m.size(), false);
    CNTFSRunList l;
    EXPECT_FALSE(CollectDataRuns(v, l, true, nullptr)) << c.first << ".." << c.last;
    int spc = -1;
    EXPECT_FALSE(DeriveRecordSectorsPerCluster(v, &spc, 512)) << c.first << ".." << c.last;
  }
  EXPECT_EQ(VcnRangeClusters(3, 2), 0);
  EXPECT_EQ(VcnRangeClusters(0, INT64_MAX - 1), INT64_MAX);

  std::vector<uint8_t> resident = NtfsRecordBuilder().Resident(0x80, {1, 2, 3}).Build();
  CNTFSRecordView rv(resident.data(), resident.size(), false);
  CNTFSRunList l;
  EXPECT_FALSE(CollectDataRuns(rv, l, false, nullptr));
}

TEST(NtfsMftRecord, DerivedClusterSizes) {
  struct Case {
    int64_t size, clusters;
    int sectorSize, expected;
  } cases[] = {
      {8 << 20, 2048, 512, 8}, {1000, 1, 512, 2}, {200 << 10, 1, 512, 0}, {4096, 1, 4096, 1},
      {4096, 1, 0, 8},         {4096, 1, 520, 8}, {0, 1, 512, 0},         {4096, 0, 512, 0},
      {65536, 1, 512, 128},    {65537, 1, 512, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeriveSectorsPerCluster(c.size, c.clusters, c.sectorSize), c.expected) << c.size << "/" << c.clusters;

  // $MFT-like record: 256 KiB in 64 clusters on 512-byte sectors gives 8.
  std::vector<uint8_t> r = NtfsRecordBuilder()
                               .StandardInformation(0, 6)
                               .FileName(5, u"$MFT")
                               .NonResident(0x80, {0x11, 0x40, 0x04, 0x00}, 0, 63, 256 << 10, 256 << 10, 256 << 10)
                               .Build();
  CNTFSRecordView view(r.data(), r.size(), false);
  int spc = -1;
  EXPECT_TRUE(DeriveRecordSectorsPerCluster(view, &spc, 512));
  EXPECT_EQ(spc, 8);
  EXPECT_EQ(DeriveAttributeSectorsPerCluster(view.FindAttribute(ATTR_DATA, 0), 512), 8);
  EXPECT_EQ(GetAttributeClusterCount(view.FindAttribute(ATTR_DATA, 0)), 64);
  std::vector<uint8_t> none = NtfsRecordBuilder().FileName(5, u"x").Build();
  CNTFSRecordView nv(none.data(), none.size(), false);
  EXPECT_TRUE(DeriveRecordSectorsPerCluster(nv, &spc, 512));
  EXPECT_EQ(spc, 0);
}

TEST(NtfsMftRecord, RecordSizeFromBootByte) {
  EXPECT_EQ(FileRecordSizeFromByte(static_cast<int8_t>(0xF6), 512, 8), 1024);
  EXPECT_EQ(FileRecordSizeFromByte(static_cast<int8_t>(0xF4), 512, 8), 4096);
  EXPECT_EQ(FileRecordSizeFromByte(0, 512, 8), 1024);
  EXPECT_EQ(FileRecordSizeFromByte(1, 512, 8), 4096);
  EXPECT_EQ(FileRecordSizeFromByte(-31, 512, 8), int64_t{1} << 31);
  EXPECT_EQ(FileRecordSizeFromByte(-32, 512, 8), 0);
  EXPECT_EQ(FileRecordSizeFromByte(static_cast<int8_t>(0x80), 512, 8), 0);
  EXPECT_EQ(FileRecordSizeFromByte(0x7F, 65024, 128), int64_t{127} * 65024 * 128);
}

// An unlink that took the last $FILE_NAME out of its record leaves it past the end marker, which
// took its type and length: its value still names the file where nothing was moved over it.
TEST(NtfsMftRecord, StaleFileNamePastTheEndMarker) {
  constexpr uint64_t kCreated = 133000000000000000ull;  // 2022
  const std::vector<uint8_t> built =
      NtfsRecordBuilder().StandardInformation(kCreated).FileName(70, u"gone.bin", 1, 4096, 0x20, kCreated).Build(false);
  const size_t at = FindAttribute(built.data(), built.size(), ATTR_FILE_NAME, 0).offset;
  ASSERT_GT(at, 0u);
  const size_t value = at + 24;
  struct Case {
    const char* what;
    size_t offset;  // from the stale attribute
    std::vector<uint8_t> bytes;
    bool found;
  };
  const Case cases[] = {
      {"as the unlink left it", 0, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, true},
      {"still an attribute: not stale", 0, {}, false},
      {"value offset not 24", 20, {0x20, 0}, false},
      {"value length not the name's", 16, {68 + 16 + 2, 0, 0, 0}, false},
      {"name space above 3", 24 + 65, {5}, false},
      {"a character Windows refuses", 24 + 66, {'/', 0}, false},
      {"no name", 24 + 64, {0}, false},
      {"a name past the record", 24 + 64, {250}, false},
      {"parent below the root", 24, {3, 0, 0, 0, 0, 0}, false},
      {"no creation time", 24 + 8, {0, 0, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = built;
    if (c.offset != 0 || !c.bytes.empty()) PutLe(r, at, 0xFFFFFFFF, 4), PutLe(r, at + 4, 0, 4);
    for (size_t i = 0; i < c.bytes.size(); ++i) r[at + c.offset + i] = c.bytes[i];
    FileNameInfo info;
    ASSERT_EQ(FindStaleFileName(r.data(), r.size(), info), c.found) << c.what;
    if (!c.found) continue;
    EXPECT_EQ(NtfsNameToUtf8(info.name, info.nameLength), "gone.bin") << c.what;
    EXPECT_EQ(info.parent, 70) << c.what;
    EXPECT_EQ(info.name, r.data() + value + 66) << c.what;
  }
}

TEST(NtfsMftRecord, NamesToUtf8) {
  const uint8_t name[] = {'a', 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8, 'b', 0};  // a, U+0000, U+1F600, lone high, b
  EXPECT_EQ(NtfsNameToUtf8(name, 6), "a_\xF0\x9F\x98\x80_b");
}

}  // namespace
