/*
 * Checks how a volume record is packed into a fixed-size byte block and read back, and the texts
 * and code tables used to describe volumes. Packing is compared with a block built by hand at
 * literal offsets, then stored blocks are unpacked and packed again to show that no byte is lost.
 * Device pointers do not survive the trip; a disk token in each extent stands for them. The
 * remaining tests cover extent counting, disk texts with their length limits, and name lookups.
 */
#include "storage/ScanTarget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Writes the low `bytes` bytes of v, least significant first, whatever the byte order of the host.
// The caller must have sized b to hold them.
void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(DiskVolumeInfo, PacksEveryFieldAtItsOffset) {
  CDiskVolumeInfo r;
  r.Kind = 0;
  r.VolumeClass = 1;
  r.FileSystemType = FS_NTFS;
  r.DriveLetter = 'E';
  r.SetLabel("DATA");
  r.UsbFlag = 1;
  // A made-up address that is only stored and compared; following it would crash.
  IStorageDevice* const fakeDisk = reinterpret_cast<IStorageDevice*>(0x1000);
  r.Device = fakeDisk;
  r.SetExtent(0, 2048, 409600, fakeDisk, 0);
  // Eight different byte values, so a swapped or shortened sector number cannot pass.
  r.SetExtent(1, 0x1122334455667788ull, 7, fakeDisk, 2);
  std::strcpy(r.DiskText, "ATA  Disk  ATA Bus");

  // Offsets are written out as numbers on purpose: taking them from the record's own constants
  // would let a layout change go unnoticed. Extents are 20 bytes each from 125, so 32 of them end
  // at 765, where the disk text begins.
  std::vector<uint8_t> golden(kDiskVolumeInfoSize, 0);
  Put(golden, 0, 0, 4);                    // kind
  Put(golden, 4, 1, 4);                    // device token: the first extent's (drive 0 + 1)
  Put(golden, 8, 1, 4);                    // volume class
  Put(golden, 12, 3, 4);                   // file system
  golden[16] = 'E';                        // drive letter
  std::memcpy(&golden[17], "DATA", 4);     // label (100 bytes)
  Put(golden, 121, 1, 4);                  // USB flag (after 4 reserved bytes at 117)
  Put(golden, 125, 2048, 8);               // extent 0: first sector
  Put(golden, 133, 409600, 8);             //           count
  Put(golden, 141, 1, 4);                  //           disk token
  Put(golden, 145, 0x1122334455667788ull, 8);  // extent 1
  Put(golden, 153, 7, 8);
  Put(golden, 161, 3, 4);                  //           drive 2 + 1
  std::memcpy(&golden[765], "ATA  Disk  ATA Bus", 18);  // disk text (512 bytes)

  // Prefilled with 0xEE so that a byte the packer leaves unwritten shows up as a difference,
  // reserved bytes and unused extents included.
  std::vector<uint8_t> packed(kDiskVolumeInfoSize, 0xEE);
  PackDiskVolumeInfo(r, packed.data());
  EXPECT_EQ(packed, golden);

  CDiskVolumeInfo back;
  ASSERT_TRUE(UnpackDiskVolumeInfo(packed.data(), packed.size(), back));
  // Both extents count although their Disk pointers come back null, so after unpacking the count
  // cannot depend on the pointers.
  EXPECT_EQ(GetExtentCount(back), 2);
  EXPECT_EQ(back.Device, nullptr);
  EXPECT_EQ(back.Extents[0].Disk, nullptr);
  EXPECT_EQ(back.LabelText(), "DATA");
  EXPECT_EQ(back.Extents[1].StartSector, 0x1122334455667788ull);
}

TEST(DiskVolumeInfo, StoredRecordsWriteBackByteForByte) {
  // Kind 0 with 32 extents, and kind 1 whose image path lies inside the extents area.
  std::vector<uint8_t> kind0(kDiskVolumeInfoSize);
  for (size_t i = 0; i < kind0.size(); ++i) kind0[i] = static_cast<uint8_t>(i % 255 + 1);  // never 0
  Put(kind0, 0, 0, 4);
  std::vector<uint8_t> kind1(kDiskVolumeInfoSize, 0);
  Put(kind1, 0, 1, 4);
  const char path[] = "/home/user/disk image.img";
  // sizeof includes the terminating zero, so the path is stored as a complete string.
  std::memcpy(&kind1[kImagePathOffset], path, sizeof path);

  for (const auto* stored : {&kind0, &kind1}) {
    CDiskVolumeInfo r;
    ASSERT_TRUE(UnpackDiskVolumeInfo(stored->data(), stored->size(), r));
    // The whole block is compared, so bytes without a named field must also be carried through the
    // record.
    std::vector<uint8_t> again(kDiskVolumeInfoSize);
    PackDiskVolumeInfo(r, again.data());
    EXPECT_EQ(again, *stored);
  }
  CDiskVolumeInfo r0;
  UnpackDiskVolumeInfo(kind0.data(), kind0.size(), r0);
  EXPECT_EQ(GetExtentCount(r0), 32);
  // The label of a stored record need not be terminated; reading it stays inside the field.
  EXPECT_EQ(r0.LabelText().size(), kVolumeLabelSize);

  // One byte less than a full record is refused.
  CDiskVolumeInfo shortRead;
  EXPECT_FALSE(UnpackDiskVolumeInfo(kind0.data(), kDiskVolumeInfoSize - 1, shortRead));
}

TEST(DiskVolumeInfo, ExtentCountStopsAtTheFirstEmptyDisk) {
  CDiskVolumeInfo r;
  IStorageDevice* const d = reinterpret_cast<IStorageDevice*>(0x1000);
  r.SetExtent(0, 1, 1, d, 0);
  r.SetExtent(2, 1, 1, d, 0);  // after a gap: not counted
  EXPECT_EQ(GetExtentCount(r), 1);
  CDiskVolumeInfo none;
  EXPECT_EQ(GetExtentCount(none), 0);
}

TEST(DiskText, BuiltFromTheDiskIdentity) {
  EXPECT_EQ(BuildDiskText("WDC", "WD10EZEX", "ATA Bus"), "WDC  WD10EZEX  ATA Bus");
  // A vendor of "(Standard disk drives)" is dropped together with its separator, as an empty one
  // is, while an empty bus still leaves its two spaces at the end.
  EXPECT_EQ(BuildDiskText("(Standard disk drives)", "Generic", "USB Device"),
            "Generic  USB Device");
  EXPECT_EQ(BuildDiskText("", "disk.img", ""), "disk.img  ");
  // Cut to 49 bytes, never inside a UTF-8 character.
  const std::string longProduct(60, 'x');
  EXPECT_EQ(BuildDiskText("", longProduct, "ATA Bus"), std::string(49, 'x'));
  const std::string utf8 = std::string(47, 'a') + "\xC3\xA9\xC3\xA9";  // 47 + two 2-byte chars
  // The first two-byte character ends exactly at byte 49 and stays; the second would end at 51 and
  // goes.
  EXPECT_EQ(BuildDiskText("", utf8, "X"), std::string(47, 'a') + "\xC3\xA9");
}

TEST(DiskText, DynamicRecordsJoinDisksWithinTheField) {
  char field[kDiskTextSize] = {};
  EXPECT_TRUE(AppendDiskText(field, "disk one"));
  EXPECT_TRUE(AppendDiskText(field, "disk two"));
  EXPECT_STREQ(field, "disk one\ndisk two");

  char full[kDiskTextSize] = {};
  const std::string chunk(49, 'd');
  int added = 0;
  while (AppendDiskText(full, chunk)) ++added;
  EXPECT_EQ(added, 10);  // 10 x 49 + 9 separators = 499; one more would pass 511
  // The refused call left the text as it was: 499 bytes, not a partly added chunk.
  EXPECT_EQ(std::strlen(full), 499u);
  // 499 + 1 separator + 11 = 511, which leaves the last of the 512 bytes for the terminator.
  EXPECT_TRUE(AppendDiskText(full, std::string(11, 'e')));  // exactly 511
  EXPECT_EQ(std::strlen(full), 511u);
  // Even one character needs a separator too, so nothing more fits.
  EXPECT_FALSE(AppendDiskText(full, "f"));
}

TEST(VolumeNames, FileSystemAndLayoutNames) {
  std::string s;
  const char* fs[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2", "EXT3", "UNKNOWN", "UNKNOWN",
                      "UNKNOWN"};
  // This overload answers "UNKNOWN" for codes 6 to 8 and for negative codes, so a caller always
  // has a text to show.
  for (int t = 0; t <= 8; ++t) EXPECT_EQ(GetFileSystemName(t, s), fs[t]) << t;
  EXPECT_EQ(GetFileSystemName(-1, s), "UNKNOWN");
  const char* layouts[] = {"UNKNOWN", "UNKNOWN", "SIMPLE", "MIRROR", "SPANNED", "STRIPPED",
                           "RAID5", "UNKNOWN"};
  for (int t = 0; t <= 7; ++t) EXPECT_EQ(GetDynamicVolumeTypeName(t, s), layouts[t]) << t;
}

TEST(VolumeNames, PartitionTypeTable) {
  struct Row {
    std::vector<uint8_t> types;
    int32_t fs;
  };
  const Row rows[] = {
      {{0x01, 0x11}, 0},
      {{0x04, 0x06, 0x0E, 0x14, 0x16, 0x1E}, 1},
      {{0x0B, 0x0C, 0x1B}, 2},
      {{0x07, 0x17}, 3},
      {{0x82, 0x83, 0x85, 0x8E, 0x92, 0x93}, 4},
  };
  int mapped = 0;
  for (const Row& row : rows)
    for (uint8_t t : row.types) {
      EXPECT_EQ(GetFileSystemTypeFromPartitionType(t), row.fs) << int(t);
      ++mapped;
    }
  int unknown = 0;
  for (int t = 0; t < 256; ++t)
    if (GetFileSystemTypeFromPartitionType(static_cast<uint8_t>(t)) == 8) ++unknown;
  // The rows hold 19 types, none mapped to 8. If exactly 237 of the 256 values give 8, they must
  // be all the values outside the table.
  EXPECT_EQ(unknown, 256 - mapped);  // nothing else maps to a file system
}
