// The volume analysers over the fixture images and hand-patched variants of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fs/fat/FATDBR.h"
#include "fs/fat/FATDirEntry.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "fs/volume/FileSystems.h"
#include "tests/support/FatTestImages.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/MemDevice.h"
#include "tests/support/PartitionTestKit.h"

using namespace fattest;
using targetstest::SparseDisk;
using testsupport::MemDevice;

namespace {

// Every file system in the registry, as the program installs them at start.
[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);
struct Seen {
  int type;
  uint64_t total;
  std::string label;
};
Seen Analyse(IStorageDevice* device, uint64_t start) {
  CVolumeAnalyzerList list(device, start);
  IVolume* v = list.GetRecognizedVolume();
  char label[100];
  std::memset(label, 'x', sizeof label);
  v->GetVolumeLabel(label, sizeof label);
  return {v->GetFileSystemType(), v->GetTotalSectors(), std::string(label, strnlen(label, sizeof label))};
}

// Byte offset of the live label entry in a FAT12/16 fixed root.
size_t RootLabelEntry(const std::vector<uint8_t>& img, int sectorSize) {
  CFATDBR dbr(img.data(), sectorSize, true);
  size_t root = (dbr.GetReservedSectors() + dbr.GetNumberOfFATs() * dbr.GetSectorsPerFAT()) * size_t(sectorSize);
  for (size_t off = root; off < root + dbr.GetRootEntryCount() * 32u; off += 32)
    if (img[off + 11] == 0x08) return off;
  ADD_FAILURE() << "no label entry";
  return root;
}
}  // namespace

TEST(VolumeAnalyzers, FixtureImages) {
  struct Case {
    const char* image;
    int sectorSize;
    uint64_t start;
    int type;
    uint64_t total;
    const char* label;
  };
  const Case cases[] = {
      {"fat12", 512, 0, 0, 8192, "FAT12"},
      {"fat16", 512, 0, 1, 65536, "FAT16"},
      {"fat16_4k", 4096, 0, 1, 8192, "FAT16K"},
      {"fat32", 512, 2048, 2, 131072, "FAT32"},
  };
  for (const auto& c : cases) {
    MemDevice dev(LoadImage(c.image), c.sectorSize);
    Seen s = Analyse(&dev, c.start);
    EXPECT_EQ(s.type, c.type) << c.image;
    EXPECT_EQ(s.total, c.total) << c.image;
    EXPECT_EQ(s.label, c.label) << c.image;
  }
  MemDevice ntfs(LoadImage(NTFS_FIXTURE_DIR "/ntfs512"));
  Seen n = Analyse(&ntfs, 0);
  EXPECT_EQ(n.type, FS_NTFS);
  EXPECT_EQ(n.label, "TESTVOL");
  MemDevice blank(std::vector<uint8_t>(64 * 512, 0));
  Seen s = Analyse(&blank, 0);
  EXPECT_EQ(s.type, FS_UNKNOWN);
  EXPECT_EQ(s.total, 0u);
  EXPECT_EQ(s.label, "");
  // NTFS, FAT and Ext2/Ext3 stand in every list; exFAT only where it recognises its volume.
  CVolumeAnalyzerList list(&blank, 0);
  EXPECT_EQ(list.Size(), 3u);
}

TEST(VolumeAnalyzers, LabelEntries) {
  // A 9-character label into a 5-byte buffer: 5 bytes, no terminator.
  auto img = LoadImage("fat16");
  size_t at = RootLabelEntry(img, 512);
  std::memcpy(&img[at], "NINECHARS  ", 11);
  {
    MemDevice dev(img);
    CVolumeAnalyzerList list(&dev, 0);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    list.GetRecognizedVolume()->GetVolumeLabel(buf, 5);
    EXPECT_EQ(std::string(buf, 8), "NINECxxx");
  }
  // A deleted label entry is passed over; a label entry starting with 0 ends the search.
  img[at] = 0xE5;
  EXPECT_EQ(Analyse(std::make_unique<MemDevice>(img).get(), 0).label, "");
  Entry later;
  later.name83 = "SECOND     ";
  later.attr = 0x08;
  later.cdate = later.mdate = later.adate = 0;
  later.ctime = later.mtime = 0;
  auto e = MakeEntry(later);
  size_t slot = at;
  while (img[slot] != 0) slot += 32;
  std::copy(e.begin(), e.end(), img.begin() + long(slot));
  EXPECT_EQ(Analyse(std::make_unique<MemDevice>(img).get(), 0).label, "SECOND");
  img[slot] = 0;
  EXPECT_EQ(Analyse(std::make_unique<MemDevice>(img).get(), 0).label, "");
}

TEST(VolumeAnalyzers, Fat32RootChain) {
  auto img = LoadImage("fat32");
  const size_t base = 2048 * 512;
  CFATDBR dbr(img.data() + base, 512);
  const size_t fat = base + dbr.GetReservedSectors() * 512;
  const size_t data = base + dbr.GetDataStartOffset() * 512;
  const uint32_t root = dbr.GetRootCluster();
  auto next = [&](uint32_t c) { uint32_t v; std::memcpy(&v, &img[fat + 4 * c], 4); return v; };
  const uint32_t second = next(root);
  ASSERT_TRUE(IsValidDataCluster(second)) << "the fixture's root spans two clusters";
  // Move the label into the root's second cluster: found through the FAT.
  size_t label = data + (root - 2) * 512;
  while (img[label + 11] != 0x08) label += 32;
  std::vector<uint8_t> entry(img.begin() + long(label), img.begin() + long(label) + 32);
  img[label] = 0xE5;
  size_t slot = data + (second - 2) * 512;
  while (img[slot] != 0) slot += 32;
  std::copy(entry.begin(), entry.end(), img.begin() + long(slot));
  {
    MemDevice dev(img);
    EXPECT_EQ(Analyse(&dev, 2048).label, "FAT32");
  }
  // A root chain that loops back ends without a label; one that leaves the cluster range too.
  Put32(&img[fat + 4 * root], root);
  {
    MemDevice dev(img);
    EXPECT_EQ(Analyse(&dev, 2048).label, "");
  }
  Put32(&img[fat + 4 * root], 0x0FFFFFF0);
  {
    MemDevice dev(img);
    Seen s = Analyse(&dev, 2048);
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.label, "");
  }
}

// A disk of tests/fixtures/damaged-tables, in memory (zero sectors not stored).
std::unique_ptr<SparseDisk> DamagedTablesDisk(const char* name) {
  SparseDisk* raw = nullptr;
  uint64_t total = 0;
  targetstest::LoadXzIntoDisk(std::string(SELVO_FIXTURES_DIR) + "/damaged-tables/" + name + ".img.xz", raw, total);
  return std::unique_ptr<SparseDisk>(raw);
}

// Each volume of backups.img has its first record zeroed and its backup intact: an NTFS boot
// sector in the volume's last sector (found only when the table gives the volume's end), a
// FAT32 one at sector 6, an Ext2 superblock in group 1.
TEST(VolumeAnalyzers, BackupRecordsStandInForBlankPrimaries) {
  InstallFileSystemAnalyzers();
  std::unique_ptr<SparseDisk> disk = DamagedTablesDisk("backups");
  struct Case {
    uint64_t start, sectors;
    int type;
    uint64_t total;
    const char* label;
  };
  const Case cases[] = {
      {2048, 65536, FS_NTFS, 65536, "TESTVOL"},  // the window keeps the backup sector
      {2048, 0, FS_UNKNOWN, 0, ""},              // no end known, no backup looked for
      {2048, 60000, FS_UNKNOWN, 0, ""},          // an end that holds no backup
      {67584, 131072, FS_FAT32, 131072, "FAT32"},
      {198656, 24576, FS_EXT2, 24576, "EXT2VOL"},
  };
  for (const Case& c : cases) {
    const VolumeAnalysis a = AnalyzeVolumeAt(disk.get(), c.start, c.sectors);
    EXPECT_EQ(a.FileSystemType, c.type) << c.start << " " << c.sectors;
    EXPECT_EQ(a.TotalSectors, c.total) << c.start << " " << c.sectors;
    EXPECT_STREQ(a.Label, c.label) << c.start << " " << c.sectors;
  }

  // A backup whose FAT lost its media marks is a stray copy, not the volume's.
  for (uint64_t copy : {0u, 1u}) std::fill_n(disk->Sector(67584 + 32 + copy * 1009).begin(), 8, 0);
  EXPECT_EQ(AnalyzeVolumeAt(disk.get(), 67584, 131072).FileSystemType, FS_UNKNOWN);
  SetVolumeAnalyzerListMaker({});
}

// A backup is asked only when no family recognises the primary: a volume formatted over with
// another file system keeps that one, whatever copies of the old one are left.
TEST(VolumeAnalyzers, APrimaryOfAnyFamilyGoesBeforeABackup) {
  InstallFileSystemAnalyzers();
  std::unique_ptr<SparseDisk> disk = DamagedTablesDisk("shifted");  // the Ext2 volume intact
  std::unique_ptr<SparseDisk> fat = DamagedTablesDisk("backups");
  constexpr uint64_t kExt2 = 198656, kFat32 = 67584;
  // The FAT32 copy at sector 6 and its FAT's first sector, both where the FAT32 backup test looks.
  disk->Sector(kExt2 + 6) = fat->Sector(kFat32 + 6);
  disk->Sector(kExt2 + 32) = fat->Sector(kFat32 + 32);
  EXPECT_EQ(AnalyzeVolumeAt(disk.get(), kExt2, 24576).FileSystemType, FS_EXT2);
  std::fill(disk->Sector(kExt2 + 2).begin(), disk->Sector(kExt2 + 2).end(), 0);
  std::fill(disk->Sector(kExt2 + 3).begin(), disk->Sector(kExt2 + 3).end(), 0);
  EXPECT_EQ(AnalyzeVolumeAt(disk.get(), kExt2, 24576).FileSystemType, FS_FAT32)
      << "the primary gone, the first family's backup is read";
  SetVolumeAnalyzerListMaker({});
}

// Where a volume begins near a start that holds none: the nearest sector within 1 MiB whose
// boot record checks out against what it points at. shifted.img holds NTFS at 2048 (its backup
// boot sector at 67583), FAT32 at 67584 (its FSInfo ending in 55 AA at 67585, its copy at
// 67590) and Ext2 at 198656.
TEST(VolumeAnalyzers, VolumesNearATableEntry) {
  InstallFileSystemAnalyzers();
  std::unique_ptr<SparseDisk> disk = DamagedTablesDisk("shifted");
  struct Case {
    uint64_t start;
    bool found;
    uint64_t at;
  };
  const Case cases[] = {
      {2056, true, 2048},      // an entry 8 sectors late
      {197632, true, 198656},  // 1024 sectors early
      {67578, true, 67584},    // nearer than the NTFS backup before it is nothing: no MFT of its own
      {67595, true, 67584},    // past the FSInfo sector and the FAT32 copy: neither is a volume start
      {140000, false, 0},      // within FAT32's data, more than 1 MiB from any volume start
  };
  for (const Case& c : cases) {
    uint64_t at = 0;
    EXPECT_EQ(FindVolumeNear(disk.get(), c.start, &at), c.found) << c.start;
    if (c.found) {
      EXPECT_EQ(at, c.at) << c.start;
    }
  }
  SetVolumeAnalyzerListMaker({});
}

TEST(VolumeAnalyzers, InstalledIntoTheStorageHook) {
  InstallFileSystemAnalyzers();
  MemDevice dev(LoadImage("fat32"));
  VolumeAnalysis a = AnalyzeVolumeAt(&dev, 2048);
  EXPECT_EQ(a.FileSystemType, FS_FAT32);
  EXPECT_EQ(a.TotalSectors, 131072u);
  EXPECT_STREQ(a.Label, "FAT32");
  SetVolumeAnalyzerListMaker({});
}
