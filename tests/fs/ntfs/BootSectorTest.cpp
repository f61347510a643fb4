// Boot sectors and the volume label.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NtfsRecordBuilder.h"

using testsupport::MemDevice;

namespace {

// A boot sector that passes every rule: 512-byte sectors, 8 per cluster, $MFT at cluster 4.
std::vector<uint8_t> ValidBootSector() {
  std::vector<uint8_t> s(512, 0);
  std::memcpy(&s[3], "NTFS    ", 8);   // OEM identifier
  PutLe(s, 11, 512, 2);                // bytes per sector
  s[13] = 8;                           // sectors per cluster
  s[21] = 0xF8;                        // media descriptor
  PutLe(s, 40, 65535, 8);              // total sectors
  PutLe(s, 48, 4, 8);                  // $MFT cluster
  PutLe(s, 56, 2000, 8);               // $MFTMirr cluster
  // Read as a signed byte this is -10, and a negative value stands for a power of two: 2^10 =
  // 1024.
  s[64] = 0xF6;                        // 1024-byte records
  PutLe(s, 72, 0x1122334455667788, 8);  // serial
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

TEST(NtfsBootSector, Rules) {
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    // The two checks differ on purpose: bad geometry or a missing end marker makes a sector
    // invalid but leaves its signature recognized, and only the damaged identifier fails both.
    bool valid, signature;
  } cases[] = {
      {"as built", 0, {}, true, true},
      {"identifier in lower case", 3, {'n', 't', 'f', 's'}, true, true},
      {"identifier without four blanks", 7, {'X'}, false, false},
      {"1024-byte sectors", 11, {0x00, 0x04}, true, true},
      {"4096-byte sectors", 11, {0x00, 0x10}, true, true},
      {"0-byte sectors", 11, {0x00, 0x00}, false, true},
      {"520-byte sectors", 11, {0x08, 0x02}, false, true},
      {"0 sectors per cluster", 13, {0}, false, true},
      {"3 sectors per cluster", 13, {3}, false, true},
      {"255 sectors per cluster", 13, {255}, false, true},
      {"128 sectors per cluster", 13, {128}, true, true},
      {"1 reserved sector", 14, {1}, false, true},
      {"any media byte", 21, {0x12}, true, true},
      {"a FAT count", 16, {2}, false, true},
      {"a 16-bit sector count", 20, {1}, false, true},
      {"a 32-bit sector count", 35, {1}, false, true},
      {"0 total sectors", 40, {0, 0, 0}, true, true},
      {"no end marker", 510, {0x00, 0x00}, false, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = ValidBootSector();
    // Each case overlays its bytes on a fresh valid sector, so one field is wrong at a time; an
    // empty list leaves it as built. The two nonzero sector counts set just the top byte of their
    // field, which a check of the low byte alone would miss.
    std::copy(c.bytes.begin(), c.bytes.end(), s.begin() + c.offset);
    EXPECT_EQ(IsValidNTFSBootSector(s.data()), c.valid) << c.what;
    EXPECT_EQ(HasNTFSSignature(s.data()), c.signature) << c.what;
    CNTFSDBR dbr;
    // SetData has to agree with the free function in each case.
    EXPECT_EQ(dbr.SetData(s.data()), c.valid) << c.what;
  }
  EXPECT_FALSE(IsValidNTFSBootSector(nullptr));
  EXPECT_FALSE(HasNTFSSignature(nullptr));
  // The content is valid, but one byte short of a whole sector is refused.
  EXPECT_FALSE(IsValidNTFSBootSector(ValidBootSector().data(), 511));
}

TEST(NtfsBootSector, GeometryAndRecordSize) {
  CNTFSDBR dbr;
  EXPECT_EQ(dbr.GetTotalSectors(), 0u);  // zeroed until a sector is accepted
  std::vector<uint8_t> s = ValidBootSector();
  ASSERT_TRUE(dbr.SetData(s.data()));
  EXPECT_EQ(dbr.GetTotalSectors(), 65535u);
  EXPECT_EQ(dbr.GetMftCluster(), 4u);
  EXPECT_EQ(dbr.GetMftMirrCluster(), 2000u);
  EXPECT_EQ(dbr.GetSectorsPerCluster(), 8);
  EXPECT_EQ(dbr.GetSerialNumber(), 0x1122334455667788u);
  struct Case {
    uint8_t byte64, spc;
    // Expected record size. Byte 64 is signed: 0xF4 is -12, so 2^12 = 4096, while a positive value
    // counts clusters: 1 * 8 * 512 = 4096, and 127 clusters of 65536 bytes for 0x7F. 0 falls back
    // to 1024, and 0x80 (-128) gives 0 because no such power of two fits.
    int64_t size;
  } cases[] = {{0xF6, 8, 1024}, {0xF4, 8, 4096}, {0x00, 8, 1024}, {0x01, 8, 4096}, {0x80, 8, 0}, {0x7F, 128, 127 * 65536}};
  for (const Case& c : cases) {
    s = ValidBootSector();
    s[64] = c.byte64;
    s[13] = c.spc;
    ASSERT_TRUE(dbr.SetData(s.data()));
    EXPECT_EQ(dbr.GetFileRecordSize(), c.size) << int(c.byte64);
  }
  // A refused sector leaves the accepted one.
  s[510] = 0;
  EXPECT_FALSE(dbr.SetData(s.data()));
  // The 128 was set by the last case of the loop above, so this line depends on the order of that
  // table.
  EXPECT_EQ(dbr.GetSectorsPerCluster(), 128);
}

TEST(NtfsBootSector, LabelOfBothImages) {
  for (const char* name : {"ntfs512", "ntfs4k"}) {
    const int sectorSize = static_cast<int>(NtfsTruth(name)["sector_size"].number);
    MemDevice device(NtfsImage(name), sectorSize);
    CNTFSDBR dbr;
    ASSERT_TRUE(dbr.SetData(NtfsImage(name).data())) << name;
    // Room for 80 bytes of UTF-8 and the closing zero.
    char label[81] = {};
    CNTFSVolumeLabelReader reader(&device);
    ASSERT_TRUE(reader.ReadVolumeLabel(0, dbr, label)) << name;
    EXPECT_STREQ(label, "TESTVOL") << name;
    ASSERT_EQ(device.Reads().size(), 1u);
    const uint64_t recordSectors = dbr.GetFileRecordSize() / sectorSize;
    // The volume's name is in record 3, so the one read starts three records past the start of
    // $MFT and covers exactly one record.
    EXPECT_EQ(device.Reads()[0], (MemDevice::Read{dbr.GetMftCluster() * dbr.GetSectorsPerCluster() + 3 * recordSectors,
                                                  recordSectors}))
        << name;
  }
}

TEST(NtfsBootSector, RecordSizesAReaderCannotHold) {
  // 1024-byte records on 4096-byte sectors: no read, no label; no extension record located.
  std::vector<uint8_t> s = ValidBootSector();
  PutLe(s, 11, 4096, 2);
  s[13] = 1;
  CNTFSDBR dbr;
  ASSERT_TRUE(dbr.SetData(s.data()));
  MemDevice device(std::vector<uint8_t>(64 * 4096), 4096);
  char label[81] = {};
  EXPECT_FALSE(CNTFSVolumeLabelReader(&device).ReadVolumeLabel(0, dbr, label));
  EXPECT_EQ(device.ReadCount(), 0u);
  CNTFSRunList mft;
  mft.Append({100, 0, 16});
  // 1024 / 4096 is 0 in whole numbers. RecordNumberToSector must answer -1 for it, since with 0
  // sectors per record all records would fall on the same sector; with 1, record 7 is at 100 + 7 =
  // 107.
  const int sectorsPerRecord = static_cast<int>(dbr.GetFileRecordSize() / 4096);
  EXPECT_EQ(RecordNumberToSector(7, 1, 0, mft, sectorsPerRecord), -1);
  EXPECT_EQ(RecordNumberToSector(7, 1, 0, mft, 1), 107);

  // Byte 64 of 0x80 or 0x7F with big clusters: refused before anything is allocated or read.
  for (auto [byte64, spc] : {std::pair<uint8_t, uint8_t>{0x80, 8}, {0x7F, 128}}) {
    s = ValidBootSector();
    s[64] = byte64;
    s[13] = spc;
    // The sector itself is accepted; it is the label reader that has to turn down a record size of
    // 0 or of 127 * 65536 bytes.
    ASSERT_TRUE(dbr.SetData(s.data()));
    MemDevice small(std::vector<uint8_t>(64 * 512));
    EXPECT_FALSE(CNTFSVolumeLabelReader(&small).ReadVolumeLabel(0, dbr, label));
    EXPECT_EQ(small.ReadCount(), 0u);
  }
}

TEST(NtfsBootSector, VolumeNameFromARecord) {
  // Builds a record with the text as its $VOLUME_NAME value in little-endian UTF-16. The default
  // flags 6 are hidden (2) plus system (4); the case with 0x20 shows that without them no label is
  // taken.
  auto volume = [](const std::u16string& text, uint32_t flags = 6) {
    std::vector<uint8_t> value;
    for (char16_t c : text) {
      value.push_back(static_cast<uint8_t>(c));
      value.push_back(static_cast<uint8_t>(c >> 8));
    }
    return NtfsRecordBuilder().StandardInformation(0, flags).FileName(5, u"$Volume").Resident(0x60, value).Build();
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    // Expected UTF-8. A lone surrogate becomes an underscore. In the last case 79 letters and a
    // two-byte character would need 81 bytes, so the character is dropped whole rather than split
    // at byte 80.
    std::string label;
  } cases[] = {
      {"eleven characters", volume(u"ELEVENCHARS"), "ELEVENCHARS"},
      {"empty", volume(u""), ""},
      {"not hidden and system", volume(u"X", 0x20), ""},
      {"non-ASCII and a lone surrogate", volume(u"D\u00e9j\u00e0\xD800"), "D\xC3\xA9j\xC3\xA0_"},
      {"cut at 80 bytes on a character boundary", volume(std::u16string(39, u'a') + std::u16string(20, u'\u00e9')),
       std::string(39, 'a') + [] { std::string e; for (int i = 0; i < 20; ++i) e += "\xC3\xA9"; return e; }()},
      {"cut inside a two-byte character", volume(std::u16string(79, u'a') + u"\u00e9"), std::string(79, 'a')},
  };
  for (Case& c : cases) {
    // Cleared for each case, so a call that writes nothing reads as an empty label and not as the
    // previous one.
    char label[81] = {};
    const std::vector<uint8_t> before = c.record;
    ReadVolumeName(c.record.data(), label, c.record.size());
    EXPECT_EQ(std::string(label), c.label) << c.what;
    EXPECT_EQ(c.record, before) << c.what;
  }
}

}  // namespace
