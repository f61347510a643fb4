#include "storage/PartitionTable.h"
#include "storage/VolumeAnalysis.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "tests/support/PartitionTestKit.h"
#include "tests/support/FakeVolumeAnalyzers.h"
#include "tests/support/Files.h"

using targetstest::SetMbrEntry;
using targetstest::SetMbrSignature;
using targetstest::SparseDisk;
using testsupport::FakeVolume;
using testsupport::FakeVolumeAnalyzers;

namespace {

const char* const kEfiSystem = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char* const kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
const char* const kMbrScheme = "024DEE41-33E7-11D3-9D69-0008C781F39F";

struct Span {
  uint64_t start, count;
  bool operator==(const Span&) const = default;
};

std::vector<Span> Spans(const PartitionList& list) {
  std::vector<Span> out;
  for (const auto& r : list) {
    out.push_back({r->StartSector, r->SectorCount});
    // Every record reads through its own window over the disk.
    EXPECT_NE(r->Device, nullptr);
    if (r->Device) {
      EXPECT_EQ(r->Device->GetStartSector(), r->StartSector);
      EXPECT_EQ(r->Device->GetTotalSectors(), r->SectorCount);
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << "{" << s.start << ", " << s.count << "}";
}

// An MBR in sector 0 with the given primaries (type, start, count).
void WriteMbr(SparseDisk& disk, std::initializer_list<std::array<uint32_t, 3>> entries) {
  std::vector<uint8_t>& s = disk.Sector(0);
  int i = 0;
  for (const auto& e : entries) SetMbrEntry(s, i++, static_cast<uint8_t>(e[0]), e[1], e[2]);
  SetMbrSignature(s);
}

}  // namespace

TEST(PartitionParsers, GuidTextAndKnownTypes) {
  GptEntry e;
  const std::vector<uint8_t> efi = targetstest::GuidBytes(kEfiSystem);
  std::copy(efi.begin(), efi.end(), e.TypeGuid);
  EXPECT_EQ(FormatGuidText(e.TypeGuid), kEfiSystem);
  EXPECT_TRUE(IsKnownGptType(e));

  const std::vector<uint8_t> mbr = targetstest::GuidBytes(kMbrScheme);
  std::copy(mbr.begin(), mbr.end(), e.TypeGuid);
  EXPECT_FALSE(IsKnownGptType(e));  // row 1 never yields a record

  GptEntry zero;
  EXPECT_EQ(FormatGuidText(zero.TypeGuid), "00000000-0000-0000-0000-000000000000");
  EXPECT_FALSE(IsKnownGptType(zero));

  // Every row is a well-formed GUID text that survives the stored byte order, ids 1..52.
  for (int i = 0; i < kGptPartitionTypeCount; ++i) {
    const GptPartitionType& row = GptPartitionTypeTable[i];
    EXPECT_EQ(row.Id, i + 1);
    const std::vector<uint8_t> g = targetstest::GuidBytes(row.TypeGuidText);
    EXPECT_EQ(FormatGuidText(g.data()), row.TypeGuidText);
  }
}

TEST(PartitionParsers, ShortBuffersAreRefused) {
  std::vector<uint8_t> sector(511, 0);
  std::array<MbrEntry, 4> entries;
  EXPECT_FALSE(ParseMbrEntries(sector.data(), sector.size(), entries));
  EXPECT_FALSE(HasMbrSignature(sector.data(), sector.size()));
  GptEntry g;
  EXPECT_FALSE(ParseGptEntry(sector.data(), 127, g));
}

// File systems found by the analysers decide the records' sizes.
TEST(MbrPartitions, FileSystemSizeAgainstTheTable) {
  struct Case {
    const char* what;
    uint64_t fsSectors;
    std::vector<Span> expected;
  };
  const Case cases[] = {
      {"one sector smaller: the file system's size", 409599, {{2048, 409599}}},
      {"32130 smaller: the table's, then the file system's", 377470,
       {{2048, 409600}, {2048, 377470}}},
      {"32129 smaller: only the file system's", 377471, {{2048, 377471}}},
      {"size 0: the table's", 0, {{2048, 409600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SparseDisk disk(1000000);
    WriteMbr(disk, {{0x07, 2048, 409600}});
    FakeVolumeAnalyzers fs;
    fs.Add(&disk, 2048, FakeVolume{FS_NTFS, c.fsSectors, "DATA"});
    PartitionList list;
    EXPECT_EQ(EnumeratePartitions(&disk, list), static_cast<int>(c.expected.size()));
    EXPECT_EQ(Spans(list), c.expected);
    for (const auto& r : list) {
      EXPECT_EQ(r->FileSystemType, FS_NTFS);
      EXPECT_STREQ(r->Label, "DATA");
    }
  }
}

TEST(MbrPartitions, FileSystemReachingTheDiskEndKeepsTheTableCount) {
  SparseDisk disk(100000);
  WriteMbr(disk, {{0x07, 2048, 90000}});
  FakeVolumeAnalyzers fs;
  fs.Add(&disk, 2048, FakeVolume{FS_NTFS, 100000 - 2048, ""});
  PartitionList list;
  EnumeratePartitions(&disk, list);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{2048, 90000}}));
  EXPECT_EQ(list[0]->FileSystemType, FS_NTFS);
}

TEST(MbrPartitions, WithoutAnalysersEveryRecordKeepsItsTableSizeAndTypeEight) {
  SparseDisk disk(100000);
  WriteMbr(disk, {{0x83, 2048, 4096}, {0x0C, 8192, 4096}});
  PartitionList list;
  EXPECT_EQ(EnumeratePartitions(&disk, list), 2);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{2048, 4096}, {8192, 4096}}));
  for (const auto& r : list) {
    EXPECT_EQ(r->FileSystemType, FS_UNKNOWN);
    EXPECT_STREQ(r->Label, "");
  }
}

TEST(MbrPartitions, WholeDiskFileSystemAtSectorZero) {
  SparseDisk disk(20000);
  FakeVolumeAnalyzers fs;
  fs.Add(&disk, 0, FakeVolume{FS_FAT16, 16384, "STICK"});
  PartitionList list;
  EXPECT_EQ(EnumeratePartitions(&disk, list), 1);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{0, 16384}}));
  EXPECT_EQ(list[0]->FileSystemType, FS_FAT16);
  EXPECT_STREQ(list[0]->Label, "STICK");

  // A size beyond the disk is a volume cut short by the disk's end (an image that stopped): the
  // window keeps the file system's size, and what lay past the end fails to read.
  fs.Add(&disk, 0, FakeVolume{FS_FAT16, 50000, ""});
  PartitionList big;
  EnumeratePartitions(&disk, big);
  EXPECT_EQ(Spans(big), (std::vector<Span>{{0, 50000}}));
  std::vector<uint8_t> sector(512);
  EXPECT_EQ(big[0]->Device->ReadSectors(sector.data(), 20000, 1), 0);
}

// A volume the image holds only part of keeps its own size where the table gives it at least as
// much; an entry smaller than the file system bounds it by the disk, as before.
TEST(MbrPartitions, VolumeCutByTheDiskEndKeepsItsSize) {
  struct Case {
    const char* what;
    uint32_t entry;
    uint64_t fsSectors;
    std::vector<Span> expected;
  };
  const Case cases[] = {
      {"entry and file system past the end", 32768, 32768, {{10240, 32768}}},
      {"entry larger than the file system", 40000, 32768, {{10240, 32768}}},
      {"entry smaller than the file system: cut to the disk", 30000, 32768, {{10240, 9760}}},
      {"nothing recognised: cut to the disk", 32768, 0, {{10240, 9760}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SparseDisk disk(20000);
    WriteMbr(disk, {{0x06, 10240, c.entry}});
    FakeVolumeAnalyzers fs;
    if (c.fsSectors) fs.Add(&disk, 10240, FakeVolume{FS_FAT16, c.fsSectors, "CUT"});
    PartitionList list;
    EnumeratePartitions(&disk, list);
    EXPECT_EQ(Spans(list), c.expected);
  }
}

TEST(MbrPartitions, TablesThatGiveNothing) {
  struct Case {
    const char* what;
    void (*make)(SparseDisk&);
  };
  const Case cases[] = {
      {"0x42 entry without a signature: a dynamic disk",
       [](SparseDisk& d) { SetMbrEntry(d.Sector(0), 2, 0x42, 2048, 4096); SetMbrEntry(d.Sector(0), 0, 0x07, 8192, 4096); }},
      {"a boot flag other than 0 and 0x80: no primaries",
       [](SparseDisk& d) {
         SetMbrEntry(d.Sector(0), 0, 0x07, 2048, 4096);
         SetMbrEntry(d.Sector(0), 1, 0x07, 8192, 4096, 0x81);
         SetMbrSignature(d.Sector(0));
       }},
      {"no signature", [](SparseDisk& d) { SetMbrEntry(d.Sector(0), 0, 0x07, 2048, 4096); }},
      {"entry starting at the disk end", [](SparseDisk& d) { WriteMbr(d, {{0x07, 100000, 10}}); }},
      {"entry starting past the disk end", [](SparseDisk& d) { WriteMbr(d, {{0x07, 4000000000u, 10}}); }},
      {"unreadable sector 0",
       [](SparseDisk& d) { WriteMbr(d, {{0x07, 2048, 4096}}); d.FailReadsAt(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SparseDisk disk(100000);
    c.make(disk);
    PartitionList list;
    EXPECT_EQ(EnumeratePartitions(&disk, list), 0);
    EXPECT_TRUE(list.empty());
  }
}

// An entry whose start holds no file system is checked against the volume found near it: that
// volume follows the entry's record, unless it is listed already.
TEST(MbrPartitions, AnEntryOffItsVolumeIsFollowedByTheVolumeNearIt) {
  SparseDisk disk(400000);
  WriteMbr(disk, {{0x07, 2056, 65528}, {0x0C, 67584, 131072}, {0x83, 197632, 25600}, {0x83, 300000, 1000}});
  FakeVolumeAnalyzers fs;
  fs.Add(&disk, 2048, FakeVolume{FS_NTFS, 65535, "NEAR"});
  fs.Add(&disk, 67584, FakeVolume{FS_FAT32, 131072, "FAT"});
  fs.Add(&disk, 198656, FakeVolume{FS_EXT2, 24576, "EXT"});
  // 2056 finds 2048; 197632 finds a start inside the FAT32 record; 300000 one nothing holds.
  const std::map<uint64_t, uint64_t> near = {{2056, 2048}, {197632, 100000}, {300000, 300064}};
  SetNearbyVolumeFinder([&](IStorageDevice*, uint64_t start, uint64_t* found) {
    const auto it = near.find(start);
    if (it == near.end()) return false;
    *found = it->second;
    return true;
  });
  PartitionList list;
  EnumeratePartitions(&disk, list);
  SetNearbyVolumeFinder({});
  EXPECT_EQ(Spans(list), (std::vector<Span>{{2056, 65528}, {2048, 65535}, {67584, 131072}, {197632, 25600}, {300000, 1000}}));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1]->FileSystemType, FS_NTFS);
  EXPECT_STREQ(list[1]->Label, "NEAR");
  EXPECT_EQ(list[0]->FileSystemType, FS_UNKNOWN) << "the entry's own record stays as the table gives it";
}

TEST(MbrPartitions, EntryPassingTheDiskEndIsCutThere) {
  SparseDisk disk(100000);
  // 0xFFFFFFFF sectors from 99000: start + count does not fit 32 bits either.
  WriteMbr(disk, {{0x07, 2048, 4096}, {0x83, 99000, 0xFFFFFFFFu}});
  PartitionList list;
  EnumeratePartitions(&disk, list);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{2048, 4096}, {99000, 1000}}));
  // The window of the cut record refuses reads past the disk end.
  std::vector<uint8_t> buf(512 * 2);
  EXPECT_EQ(list[1]->Device->ReadSectors(buf.data(), 1000, 1), 0);
}

// --- extended chains -------------------------------------------------------------------------

class SfdiskImage : public ::testing::TestWithParam<const char*> {};

TEST_P(SfdiskImage, GivesThePrimariesAndLogicalsSfdiskLists) {
  const std::string name = GetParam();
  SparseDisk* raw = nullptr;
  uint64_t total = 0;
  targetstest::LoadXzIntoDisk(targetstest::FixturePath(name + ".img.xz"), raw, total);
  std::unique_ptr<SparseDisk> disk(raw);
  const auto listed = targetstest::ParseSfdiskJson(
      testsupport::ReadFileText(targetstest::FixturePath(name + ".sfdisk.json")));
  ASSERT_EQ(listed.size(), 6u);

  std::vector<Span> expected;
  for (const auto& p : listed)
    if (p.Type != "5" && p.Type != "85") expected.push_back({p.Start, p.Size});
  ASSERT_EQ(expected.size(), 5u);  // 2 primaries, 3 logicals

  PartitionList list;
  EXPECT_EQ(EnumeratePartitions(disk.get(), list), 5);
  EXPECT_EQ(Spans(list), expected);
}

INSTANTIATE_TEST_SUITE_P(Containers, SfdiskImage, ::testing::Values("mbr-ext05", "mbr-ext85"));

namespace {

// An extended partition at 10000 of 50000 sectors; EBRs are written by the cases.
constexpr uint32_t kExt = 10000;

SparseDisk& ChainDisk(SparseDisk& disk) {
  WriteMbr(disk, {{0x05, kExt, 50000}});
  return disk;
}

std::vector<uint8_t>& Ebr(SparseDisk& disk, uint64_t sector) {
  std::vector<uint8_t>& s = disk.Sector(sector);
  SetMbrSignature(s);
  return s;
}

}  // namespace

TEST(ExtendedChain, LinkBeforeLogicalKeepsTheLogicalOnItsOwnEbr) {
  SparseDisk disk(100000);
  ChainDisk(disk);
  // EBR 1 lists the link first and its own logical second.
  SetMbrEntry(Ebr(disk, kExt), 0, 0x05, 20000, 8000);
  SetMbrEntry(Ebr(disk, kExt), 1, 0x83, 63, 4000);
  SetMbrEntry(Ebr(disk, kExt + 20000), 0, 0x83, 63, 2000);
  PartitionList list;
  EnumeratePartitions(&disk, list);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{kExt + 20000 + 63, 2000}, {kExt + 63, 4000}}));
}

TEST(ExtendedChain, ALinkBackEndsWithEachPartitionOnce) {
  SparseDisk disk(100000);
  ChainDisk(disk);
  SetMbrEntry(Ebr(disk, kExt), 0, 0x83, 63, 4000);
  SetMbrEntry(Ebr(disk, kExt), 1, 0x05, 10000, 8000);
  SetMbrEntry(Ebr(disk, kExt + 10000), 0, 0x83, 63, 4000);
  SetMbrEntry(Ebr(disk, kExt + 10000), 1, 0x05, 0, 8000);  // back to the first EBR
  PartitionList list;
  EnumeratePartitions(&disk, list);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{kExt + 63, 4000}, {kExt + 10000 + 63, 4000}}));
}

// A chain broken by a zeroed first EBR, or by a link that skips one: the logical volumes behind
// come back, by the valid EBRs that stand where a volume ends and by a volume's own boot record
// 2048 sectors after its lost EBR; none twice.
TEST(ExtendedChain, LogicalVolumesOffABrokenChain) {
  const uint64_t ebrs[] = {kExt, kExt + 10240, kExt + 20480};
  for (const char* shape : {"zeroed first EBR", "link past the next EBR"}) {
    SCOPED_TRACE(shape);
    SparseDisk disk(100000);
    ChainDisk(disk);
    for (int i = 0; i < 3; ++i) {
      SetMbrEntry(Ebr(disk, ebrs[i]), 0, 0x06, 2048, 8192);
      if (i < 2) SetMbrEntry(Ebr(disk, ebrs[i]), 1, 0x05, static_cast<uint32_t>(ebrs[i + 1] - kExt), 10240);
    }
    FakeVolumeAnalyzers fs;
    for (uint64_t e : ebrs) fs.Add(&disk, e + 2048, FakeVolume{FS_FAT16, 8192, "L"});
    if (std::string(shape) == "zeroed first EBR")
      disk.Sector(kExt).assign(512, 0);
    else
      SetMbrEntry(disk.Sector(kExt), 1, 0x05, static_cast<uint32_t>(ebrs[2] - kExt), 10240);
    PartitionList list;
    EnumeratePartitions(&disk, list);
    std::multiset<uint64_t> starts;
    for (const auto& r : list) starts.insert(r->StartSector);
    EXPECT_EQ(starts, (std::multiset<uint64_t>{kExt + 2048, kExt + 12288, kExt + 22528}));
  }
}

TEST(ExtendedChain, LinkOnlyLoopsEnd) {
  // Two link-only tables pointing at each other, and a long chain of link-only tables.
  {
    SparseDisk disk(100000);
    ChainDisk(disk);
    SetMbrEntry(Ebr(disk, kExt), 0, 0x05, 100, 1);
    SetMbrEntry(Ebr(disk, kExt + 100), 0, 0x0F, 0, 1);
    PartitionList list;
    EXPECT_EQ(EnumeratePartitions(&disk, list), 0);
    std::multiset<uint64_t> reads;
    for (uint64_t s : disk.ReadLog()) reads.insert(s);
    EXPECT_EQ(reads.count(kExt), 1u);
    EXPECT_EQ(reads.count(kExt + 100), 1u);
  }
  {
    SparseDisk disk(2000000);
    WriteMbr(disk, {{0x85, kExt, 1000000}});
    for (uint32_t i = 0; i < 1000; ++i) SetMbrEntry(Ebr(disk, kExt + i), 0, 0x85, i + 1, 1);
    PartitionList list;
    EnumeratePartitions(&disk, list);
    size_t ebrReads = 0;
    for (uint64_t s : disk.ReadLog())
      if (s >= kExt) ++ebrReads;
    EXPECT_EQ(ebrReads, static_cast<size_t>(kMaxExtendedTables));
  }
}

TEST(ExtendedChain, BadEbrEndsTheChainButKeepsWhatCameBefore) {
  SparseDisk disk(100000);
  ChainDisk(disk);
  SetMbrEntry(Ebr(disk, kExt), 0, 0x83, 63, 4000);
  SetMbrEntry(Ebr(disk, kExt), 1, 0x05, 10000, 8000);
  SetMbrEntry(disk.Sector(kExt + 10000), 0, 0x83, 63, 4000);  // no signature
  PartitionList list;
  EnumeratePartitions(&disk, list);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{kExt + 63, 4000}}));
}

// --- GPT ---------------------------------------------------------------------------------------

TEST(GptPartitions, SgdiskImageGivesItsKnownTypes) {
  SparseDisk* raw = nullptr;
  uint64_t total = 0;
  targetstest::LoadXzIntoDisk(targetstest::FixturePath("gpt.img.xz"), raw, total);
  std::unique_ptr<SparseDisk> disk(raw);
  const auto listed = targetstest::ParseSgdiskListing(
      testsupport::ReadFileText(targetstest::FixturePath("gpt.sgdisk.txt")));
  ASSERT_EQ(listed.size(), 6u);
  // EF01 is the MBR-scheme type (row 1) and 8304 is not in our table: both are skipped.
  std::vector<Span> expected;
  for (const auto& p : listed)
    if (p.Type != "EF01" && p.Type != "8304") expected.push_back({p.Start, p.Size});
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(listed[0].Type, "EF00");  // the EFI System partition is kept

  PartitionList list;
  EXPECT_EQ(EnumeratePartitions(disk.get(), list), 4);
  EXPECT_EQ(Spans(list), expected);
}

TEST(GptPartitions, EntryRanges) {
  SparseDisk disk(100000);
  SetProtectiveMbr(disk);
  SetGptEntry(disk, 0, kEfiSystem, 2048, 4095);          // 2048 sectors
  SetGptEntry(disk, 1, "", 5000, 6000);                  // empty type: skipped
  SetGptEntry(disk, 2, kMbrScheme, 7000, 8000);          // MBR scheme: skipped
  SetGptEntry(disk, 3, kBasicData, 90000, 80000);        // last before first: to the end
  SetGptEntry(disk, 4, kBasicData, 100000, 100010);      // at the end: nothing
  SetGptEntry(disk, 5, kBasicData, 95000, 200000);       // past the end: cut
  SetGptEntry(disk, 127, kBasicData, 50000, 50999);      // the last entry read
  PartitionList list;
  EXPECT_EQ(EnumeratePartitions(&disk, list), 4);
  EXPECT_EQ(Spans(list),
            (std::vector<Span>{{2048, 2048}, {90000, 10000}, {95000, 5000}, {50000, 1000}}));
}

// A damaged primary GPT gives way to the backup, as sgdisk reads it; where no header passes
// its checks, the array at sector 2 is read as it stands.
TEST(GptPartitions, BackupStandsInForADamagedPrimary) {
  struct Case {
    const char* what;
    int sectorSize;
    void (*damage)(SparseDisk&);
    std::vector<Span> expected;
  };
  const std::vector<Span> both = {{2048, 2048}, {6000, 4000}};
  const Case cases[] = {
      {"intact", 512, [](SparseDisk&) {}, both},
      {"primary header and entries wiped", 512,
       [](SparseDisk& d) {
         for (uint64_t s = 1; s < 34; ++s) std::fill(d.Sector(s).begin(), d.Sector(s).end(), 0);
       },
       both},
      {"an entry of the primary array changed (its CRC fails)", 512,
       [](SparseDisk& d) { d.Sector(2)[32] ^= 0x40; }, both},
      {"a byte of the primary header changed (its CRC fails)", 512,
       [](SparseDisk& d) {
         d.Sector(1)[40] ^= 1;
         for (uint64_t s = 2; s < 34; ++s) std::fill(d.Sector(s).begin(), d.Sector(s).end(), 0);
       },
       both},
      {"primary header gone, backup gone: the array as it stands", 512,
       [](SparseDisk& d) {
         std::fill(d.Sector(1).begin(), d.Sector(1).end(), 0);
         std::fill(d.Sector(d.GetTotalSectors() - 1).begin(), d.Sector(d.GetTotalSectors() - 1).end(), 0);
         d.Sector(2)[32] ^= 0x01;  // 2049: not a sealed entry any more
       },
       {{2049, 2047}, {6000, 4000}}},
      {"4096-byte sectors, primary wiped", 4096,
       [](SparseDisk& d) {
         for (uint64_t s = 1; s < 6; ++s) std::fill(d.Sector(s).begin(), d.Sector(s).end(), 0);
       },
       both},
  };
  for (const Case& c : cases) {
    SparseDisk disk(20000, c.sectorSize);
    SetProtectiveMbr(disk);
    SetGptEntry(disk, 0, kEfiSystem, 2048, 4095);
    SetGptEntry(disk, 1, kBasicData, 6000, 9999);
    SealGpt(disk);
    c.damage(disk);
    PartitionList list;
    EnumeratePartitions(&disk, list);
    EXPECT_EQ(Spans(list), c.expected) << c.what;
  }
}

TEST(PartitionParsers, GptHeaderChecks) {
  SparseDisk disk(20000);
  SealGpt(disk);
  const std::vector<uint8_t> good = disk.Sector(1);
  GptHeader h;
  ASSERT_TRUE(ParseGptHeader(good.data(), good.size(), h));
  EXPECT_EQ(h.SelfSector, 1u);
  EXPECT_EQ(h.OtherSector, 19999u);
  EXPECT_EQ(h.EntriesSector, 2u);
  EXPECT_EQ(h.EntryCount, 128u);
  EXPECT_EQ(h.EntrySize, 128u);
  // Each field set to what no header may hold (the CRC made right again, so that only the
  // field's own check can refuse it).
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"header size below 92", 12, 91},
      {"header size past the sector", 12, 513},
      {"entry size below 128", 84, 64},
      {"entry size not 128 x 2^n", 84, 384},
      {"no entries", 80, 0},
      {"an array above 1 MiB", 80, 8193},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = good;
    for (int k = 0; k < 4; ++k) s[c.offset + k] = static_cast<uint8_t>(c.value >> (8 * k));
    std::fill(s.begin() + 16, s.begin() + 20, 0);
    const uint32_t crc = GptCrc32(s.data(), 92);
    for (int k = 0; k < 4; ++k) s[16 + k] = static_cast<uint8_t>(crc >> (8 * k));
    EXPECT_FALSE(ParseGptHeader(s.data(), s.size(), h)) << c.what;
  }
  std::vector<uint8_t> bad = good;
  bad[16] ^= 1;
  EXPECT_FALSE(ParseGptHeader(bad.data(), bad.size(), h)) << "a wrong CRC";
  EXPECT_FALSE(ParseGptHeader(good.data(), 511, h)) << "a short buffer";
}

TEST(GptPartitions, LargeSectorsCountInTheDisksOwnSectors) {
  SparseDisk disk(60000, 4096);
  SetProtectiveMbr(disk);
  SetGptEntry(disk, 0, kEfiSystem, 256, 511);
  SetGptEntry(disk, 40, kBasicData, 512, 25599);  // entry 40 lies in the second array sector
  FakeVolumeAnalyzers fs;
  fs.Add(&disk, 512, FakeVolume{FS_NTFS, 20000, "BIG"});
  PartitionList list;
  EXPECT_EQ(EnumeratePartitions(&disk, list), 2);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{256, 256}, {512, 20000}}));
  EXPECT_EQ(list[1]->Device->GetSectorSize(), 4096);
}

TEST(GptPartitions, EightKibSectorsReadCleanly) {
  // Sector 0 of an 8192-byte-sector disk is larger than any fixed 4096-byte buffer.
  SparseDisk disk(10000, 8192);
  std::vector<uint8_t>& s0 = disk.Sector(0);
  std::fill(s0.begin() + 512, s0.end(), 0xCC);
  SetMbrEntry(s0, 0, 0x83, 128, 1024);
  SetMbrSignature(s0);
  PartitionList list;
  EXPECT_EQ(EnumeratePartitions(&disk, list), 1);
  EXPECT_EQ(Spans(list), (std::vector<Span>{{128, 1024}}));

  SparseDisk gpt(10000, 8192);
  SetProtectiveMbr(gpt);
  SetGptEntry(gpt, 0, kBasicData, 64, 127);
  PartitionList glist;
  EXPECT_EQ(EnumeratePartitions(&gpt, glist), 1);
}

TEST(Partitions, InsaneSectorSizeReadsNothing) {
  SparseDisk disk(100000, 520);
  PartitionList list;
  EXPECT_EQ(EnumeratePartitions(&disk, list), 0);
  EXPECT_TRUE(disk.ReadLog().empty());
}
