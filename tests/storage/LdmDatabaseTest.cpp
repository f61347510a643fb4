// The LDM database parser over committed database bytes (tests/storage/corpus/ldm, written by
// tests/fixtures/ldm/make_ldm.py: its PRIVHEAD, then the area up to the last VBLK), with one
// field corrupted per case, and the header search over small in-memory disks.

#include "storage/LdmDatabase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"

using testsupport::MemDevice;

namespace {

// Loads a known database image, changes a few bytes in a copy and checks what the parser, the
// linker and the usability check make of it; other cases build small disks to see which sectors
// the searches read. A corpus file is one 512-byte header followed by the database area, so the
// tests split it at byte 512. SlotOf finds the record to damage, Put overwrites bytes in it, and
// ParseArea parses and links the result into a Parsed. Linking has to follow parsing and come
// before WhyUnusable is asked about a volume.
std::vector<uint8_t> Corpus(const char* name) {
  return testsupport::ReadFileBytes(std::string(SELVO_LDM_CORPUS) + "/" + name);
}

// The offset in the area of the first slot of the nth record of a type.
size_t SlotOf(const std::vector<uint8_t>& area, uint8_t type, int nth = 0) {
  // The area is walked in 128-byte slots. nth is tested last, so it counts down only on slots that
  // meet the other conditions: with nth = 1 the first match lowers it to 0 and the second one is
  // returned.
  for (size_t at = 0; at + 128 <= area.size(); at += 128)
    if (std::memcmp(&area[at], "VBLK", 4) == 0 && area[at + 0x13] == type && area[at + 0x0D] == 0 &&
        area[at + 0x08] + area[at + 0x09] + area[at + 0x0A] + area[at + 0x0B] != 0 && nth-- == 0)
      return at;
  // Not fatal, since a function returning a value cannot use ASSERT; the test is marked failed and
  // goes on with offset 0.
  ADD_FAILURE() << "no record of type " << int(type);
  return 0;
}

// volume points to an object held by records, so it is valid only as long as this struct's records
// are.
struct Parsed {
  LdmRecordSet records;
  const CLdmVolumeInfo* volume = nullptr;
};

void ParseArea(const std::vector<uint8_t>& area, int sectorSize, Parsed& out) {
  ParseLdmDatabase(area.data(), area.size(), sectorSize, out.records);
  LinkLdmRecords(out.records);
  // Null when no volume record was kept, which the cases about dropped records rely on; otherwise
  // the first in the set.
  out.volume = out.records.Volumes.empty() ? nullptr : out.records.Volumes.front().get();
}

// Overwrites in place and does not grow the area, so the offset plus the number of bytes must stay
// within it.
void Put(std::vector<uint8_t>& area, size_t at, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<ptrdiff_t>(at));
}

}  // namespace

TEST(LdmDatabase, SingleFieldCorruptions) {
  const std::vector<uint8_t> file = Corpus("striped512_34.ldm");
  ASSERT_GT(file.size(), 512u);
  LdmPrivateHeader header;
  ASSERT_TRUE(ParsePrivateHeader(file.data(), file.size(), header));
  const std::vector<uint8_t> sound(file.begin() + 512, file.end());
  // The offsets are found once in the sound area and hold for every case, as each works on a copy
  // of the same layout.
  const size_t vol = SlotOf(sound, 0x51);
  // The second partition record, which belongs to column 1; the column cases need it because a
  // column of 0 would look the same read or unread.
  const size_t part2 = SlotOf(sound, 0x33, 1);
  const size_t disk1 = SlotOf(sound, 0x34, 0);

  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> corrupt;
    int sectorSize;
    std::function<void(const Parsed&)> check;
  } cases[] = {
      {"sound", [](auto&) {}, 512,
       [&](const Parsed& p) {
         ASSERT_TRUE(p.volume);
         EXPECT_STREQ(p.volume->Name, "Volume1");
         EXPECT_EQ(p.volume->VolumeType, 3);
         // In 512-byte sectors: 2 MiB, made up of two partitions of 2048 sectors each.
         EXPECT_EQ(p.volume->Size, 4096u);
         EXPECT_EQ(p.volume->PartitionType, 0x07);
         EXPECT_STREQ(p.volume->DriveHint, "E:");
         EXPECT_EQ(WhyUnusable(*p.volume), "");
         ASSERT_EQ(p.records.Partitions.size(), 2u);
         EXPECT_EQ(p.records.Partitions[0]->Size, 2048u);
         EXPECT_EQ(p.records.Partitions[1]->Column, 1u);
         // The disk record must carry the same identifier text as the header, which is how a disk
         // can be matched to its record.
         EXPECT_STREQ(p.records.Disks[0]->DiskId, header.DiskGuid);
         EXPECT_TRUE(p.records.Dropped.empty());
       }},
      {"4096-byte sectors divide sizes and starts by 8", [](auto&) {}, 4096,
       [](const Parsed& p) {
         ASSERT_TRUE(p.volume);
         // Records count in units of 512 bytes, so 4096 units / 8 = 512 sectors of 4096 bytes, and
         // each partition's 2048 become 256.
         EXPECT_EQ(p.volume->Size, 512u);
         EXPECT_EQ(p.records.Partitions[0]->Size, 256u);
       }},
      {"8192 units are 1024 4096-byte sectors", [&](auto& a) { Put(a, part2 + 0x40, {0x20, 0x00}); }, 4096,
       [](const Parsed& p) { EXPECT_EQ(p.records.Partitions[1]->Size, 1024u); }},
      {"flags 0x09 read no column", [&](auto& a) { a[part2 + 0x12] = 0x09; }, 512,
       [](const Parsed& p) { EXPECT_EQ(p.records.Partitions[1]->Column, 0u); }},
      {"flags 0x48 read the column", [&](auto& a) { a[part2 + 0x12] = 0x48; }, 512,
       [](const Parsed& p) { EXPECT_EQ(p.records.Partitions[1]->Column, 1u); }},
      {"a record missing its continuation slots is dropped",
       [&](auto& a) {
         // The slot count becomes 3, high byte first, although just one slot of this record
         // exists.
         Put(a, vol + 0x0E, {0x00, 0x03});
         // 0x012C is 300 bytes, more than one 128-byte slot can hold, so the length agrees with
         // the claim of several slots.
         Put(a, vol + 0x14, {0x00, 0x00, 0x01, 0x2C});
       },
       512,
       [](const Parsed& p) {
         // The incomplete volume is left out altogether instead of being kept with partial fields,
         // and the reason goes to Dropped.
         EXPECT_FALSE(p.volume);
         ASSERT_EQ(p.records.Dropped.size(), 1u);
         EXPECT_NE(p.records.Dropped[0].find("1 of 3 slots"), std::string::npos) << p.records.Dropped[0];
       }},
      {"a data length past the slot keeps the slot's bytes",
       [&](auto& a) { Put(a, vol + 0x14, {0xFF, 0xFF, 0xFF, 0xFF}); }, 512,
       [](const Parsed& p) {
         ASSERT_TRUE(p.volume);
         // The claimed length of 0xFFFFFFFF must not carry the parser out of the slot, nor cost
         // the fields that are really there.
         EXPECT_EQ(p.volume->Size, 4096u);
       }},
      {"fixed fields cut off by the data length read zero",
       [&](auto& a) { Put(a, vol + 0x14, {0x00, 0x00, 0x00, 0x20}); }, 512,
       [](const Parsed& p) {
         // With 32 data bytes the name and type still fit, so the record is kept and only the
         // fields behind the cut are lost.
         ASSERT_TRUE(p.volume);
         EXPECT_STREQ(p.volume->Name, "Volume1");
         EXPECT_EQ(p.volume->VolumeType, 3);
         // A lost size is all ones and not zero, the same value ReadVarNumber gives for a number
         // that is not there.
         EXPECT_EQ(p.volume->Size, ~0ull);
         EXPECT_EQ(p.volume->PartitionType, 0);
         EXPECT_STREQ(p.volume->DriveHint, "");
       }},
      {"a volume of type 5 is not built", [&](auto& a) { a[vol + 0x35] = 5; }, 512,
       [](const Parsed& p) {
         // The record itself parses; the unsupported type is reported by WhyUnusable, not by
         // dropping the volume.
         ASSERT_TRUE(p.volume);
         EXPECT_EQ(WhyUnusable(*p.volume), "volume type 5");
       }},
      {"a partition naming no disk record spoils its volume", [&](auto& a) { a[disk1 + 0x19] = 0x7F; }, 512,
       [](const Parsed& p) {
         // The changed byte is in the disk record, not in the partition: the partition still names
         // the old disk, which no longer exists, and that makes the volume unusable.
         ASSERT_TRUE(p.volume);
         EXPECT_NE(WhyUnusable(*p.volume).find("names no disk record"), std::string::npos);
       }},
      {"a second volume with the same id gets no component",
       [&](auto& a) {
         // The disk-group slot becomes a copy of the volume record.
         std::copy(a.begin() + vol, a.begin() + vol + 128, a.begin() + SlotOf(a, 0x35));
       },
       512,
       [](const Parsed& p) {
         ASSERT_EQ(p.records.Volumes.size(), 2u);
         // Both records are identical, so their order decides: the first gets the component and
         // stays usable, the second is left with none.
         EXPECT_EQ(WhyUnusable(*p.records.Volumes[0]), "");
         EXPECT_EQ(WhyUnusable(*p.records.Volumes[1]), "no component");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy per case, so that one corruption cannot reach the next.
    std::vector<uint8_t> area = sound;
    c.corrupt(area);
    Parsed p;
    ParseArea(area, c.sectorSize, p);
    // A failed ASSERT in a check leaves only that lambda, so the remaining cases still run.
    c.check(p);
  }
}

TEST(LdmDatabase, RawGuidDisksMatchTheirHeaderText) {
  const std::vector<uint8_t> file = Corpus("raid5_4k_44.ldm");
  LdmPrivateHeader header;
  ASSERT_TRUE(ParsePrivateHeader(file.data(), file.size(), header));
  Parsed p;
  ParseArea(std::vector<uint8_t>(file.begin() + 512, file.end()), 4096, p);
  ASSERT_TRUE(p.volume);
  EXPECT_EQ(WhyUnusable(*p.volume), "");
  EXPECT_EQ(p.volume->VolumeType, 4);
  ASSERT_EQ(p.records.Disks.size(), 3u);
  // This disk record holds its identifier in raw form, yet DiskId must be the same text as the
  // header's, or the two could not be compared as strings.
  EXPECT_TRUE(p.records.Disks[0]->RawGuid);
  EXPECT_STREQ(p.records.Disks[0]->DiskId, header.DiskGuid);
}

TEST(LdmDatabase, VariableFields) {
  // A length byte, then that many bytes; the record ends at `end`.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t end;
    // All ones stands for "no number", which keeps it apart from a stored 0.
    uint64_t number;
    // A number that cannot be read still moves the position by one, past its length byte, even
    // when the record has already ended.
    size_t after;
  } numbers[] = {
      {"two bytes", {0x02, 0x12, 0x34, 0xFF}, 4, 0x1234, 3},
      {"length 0", {0x00, 0x05}, 2, ~0ull, 1},
      {"longer than the record", {0x03, 0x01, 0x02}, 3, ~0ull, 1},
      {"ten bytes keep the low 64 bits", {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 11, 0x030405060708090Aull, 11},
      {"past the end", {0x01}, 0, ~0ull, 1},
  };
  // In the first case, length 2 takes 0x12 and 0x34, high byte first, and stops at 3 before the
  // 0xFF. In the third, 3 bytes are claimed but 2 remain, so nothing after the length byte is
  // consumed.
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.what);
    size_t pos = 0;
    EXPECT_EQ(ReadVarNumber(c.bytes.data(), c.end, pos), c.number);
    EXPECT_EQ(pos, c.after);
  }

  // A 255-byte string into a 128-byte field: cut, terminated, and wholly consumed.
  std::vector<uint8_t> rec(1 + 255 + 2, 'A');
  rec[0] = 255;
  // A one-byte number with the value 42 right behind the string shows whether reading goes on at
  // the right place.
  rec[256] = 1;
  rec[257] = 42;
  char field[128];
  // Filled with a nonzero byte so that strlen gives 127 only if the terminator was really written.
  std::memset(field, 'x', sizeof field);
  size_t pos = 0;
  ReadVarString(rec.data(), rec.size(), pos, field, sizeof field);
  EXPECT_EQ(std::strlen(field), 127u);
  // 1 length byte + 255 characters, although 127 were kept. Stopping at the cut would make the
  // next read take an 'A' for a length.
  EXPECT_EQ(pos, 256u);
  EXPECT_EQ(ReadVarNumber(rec.data(), rec.size(), pos), 42u);
}

TEST(LdmDatabase, HeaderSearchAndDatabaseBounds) {
  const std::vector<uint8_t> file = Corpus("striped512_34.ldm");
  const uint64_t total = 8192;
  auto diskWith = [&](uint64_t headerAt, uint64_t configStart) {
    std::vector<uint8_t> bytes(total * 512, 0);
    std::copy(file.begin(), file.begin() + 512, bytes.begin() + headerAt * 512);
    // Patches the database's start sector into the header as 8 bytes, high byte first: 4000 is
    // 0x0FA0, so the last two bytes become 0x0F and 0xA0.
    for (int i = 0; i < 8; ++i) bytes[headerAt * 512 + 0x12B + i] = static_cast<uint8_t>(configStart >> (56 - 8 * i));
    // A start close to or past the end is written to the header only; copying the database there
    // would run out of the buffer.
    if (configStart < total - 64) std::copy(file.begin() + 512, file.end(), bytes.begin() + configStart * 512);
    return bytes;
  };

  // Sector 6 is found after the last sector fails; the database is read from its start.
  MemDevice atSix(diskWith(6, 4000));
  uint8_t header[kPrivHeadBytes];
  ASSERT_TRUE(CLdmDatabase::FindPrivateHeader(&atSix, header));
  // The last sector, 8191, has to be tried before sector 6, and it is all zeros on this disk.
  EXPECT_EQ(atSix.Reads()[0], (MemDevice::Read{total - 1, 1}));
  std::vector<CDynamicVolumeInfo> out;
  std::vector<std::unique_ptr<IDynamicDevice>> devices;
  // Forgets the reads of the search above, so the check below sees those of BuildDynamicVolumes
  // alone.
  atSix.ClearReads();
  CLdmDatabase().BuildDynamicVolumes({{&atSix, true, 0}}, out, devices);
  const auto reads = atSix.Reads();
  // 4192 sectors follow the start, but the read is expected to stop at 2048, in one piece.
  EXPECT_NE(std::find(reads.begin(), reads.end(), MemDevice::Read{4000, 2048}), reads.end());
  // Its second member is missing from this one-disk run: the striped volume reads zeros there.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_STREQ(out[0].VolumeTypeName, "STRIPPED");

  // A database that would start at total - 2 or later is not read at all.
  for (uint64_t start : std::vector<uint64_t>{total - 2, total - 1, total + 5, ~0ull}) {
    SCOPED_TRACE(start);
    MemDevice late(diskWith(6, start));
    CLdmDatabase().BuildDynamicVolumes({{&late, true, 0}}, out, devices);
    // The header search reads single sectors, so a larger count would mean that the database had
    // been read.
    for (const auto& r : late.Reads()) EXPECT_EQ(r.count, 1u);
  }
  // 1000 sectors before the end: 998 are read.
  MemDevice near(diskWith(6, total - 1000));
  CLdmDatabase().BuildDynamicVolumes({{&near, true, 0}}, out, devices);
  const auto nearReads = near.Reads();
  EXPECT_NE(std::find(nearReads.begin(), nearReads.end(), MemDevice::Read{total - 1000, 998}), nearReads.end());
}

TEST(LdmDatabase, GptSearchEndsOnImpossibleEntrySizes) {
  const uint64_t total = 4096;
  auto gptDisk = [&](uint32_t entrySize, int sectorSize) {
    std::vector<uint8_t> bytes(total * sectorSize, 0);
    // The GPT header is in sector 1 and gives the table's start (sector 2), its number of entries
    // (4) and the entry size.
    uint8_t* h = bytes.data() + sectorSize;
    std::memcpy(h, "EFI PART", 8);
    h[0x48] = 2;
    h[0x50] = 4;
    std::memcpy(h + 0x54, &entrySize, 4);
    const char16_t name[] = u"LDM metadata partition";
    // Always 128 bytes into the table, whatever size the header claims, so the entry is where the
    // search expects it only for a size of 128.
    uint8_t* e = bytes.data() + 2 * sectorSize + 128;  // the second entry
    e[32] = 34;
    e[40] = 0x39;
    e[41] = 0x08;  // last LBA 2105
    // GPT names are UTF-16 with the low byte first; the high bytes of these 22 ASCII characters
    // are the zeros already there.
    for (size_t i = 0; i < 22; ++i) e[56 + 2 * i] = static_cast<uint8_t>(name[i]);
    return bytes;
  };
  uint64_t last = 0;
  MemDevice good(gptDisk(128, 512));
  ASSERT_TRUE(CLdmDatabase::FindGptMetadataEnd(&good, last));
  EXPECT_EQ(last, 2105u);
  // With 4096-byte sectors the header moves to byte 4096 and the table to byte 8192, so the search
  // has to use the device's sector size.
  MemDevice good4k(gptDisk(128, 4096), 4096);
  ASSERT_TRUE(CLdmDatabase::FindGptMetadataEnd(&good4k, last));
  // A size of 0 would not advance through the table, 8 is too short to reach the name at offset
  // 56, and 8192 is larger than a 512-byte sector.
  for (uint32_t size : {0u, 8u, 8192u}) {
    SCOPED_TRACE(size);
    MemDevice bad(gptDisk(size, 512));
    EXPECT_FALSE(CLdmDatabase::FindGptMetadataEnd(&bad, last));
    // The one read is the header: the search must give up on the size before it touches the table.
    EXPECT_EQ(bad.ReadCount(), 1u);
  }
}
