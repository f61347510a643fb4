/*
 * Checks how the volume devices built by the dynamic volume factories turn a volume sector into a
 * member disk and a sector on it, and what they return when that disk is absent, short or failing.
 * Each test builds extents and a descriptor with the helpers below, hands them to a factory and
 * reads through the resulting device. The pattern devices stamp sectors with their own id and
 * sector number, so the data read back shows where it came from. RAID-5 rebuilding needs real
 * parity instead, so that test lays out member images itself and compares whole volumes.
 */
#include "storage/DynamicVolumeDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/ScanTarget.h"
#include "tests/support/FaultyDevice.h"
#include "tests/support/MemDevice.h"
#include "tests/support/PatternDevice.h"

using testsupport::MemDevice;
using testsupport::PatternDevice;

namespace {

// The name is built from column and first sector, so extents that agree in both get the same name
// even on different disks. A null disk stands for a missing member; its column, offset and length
// stay filled in, so the layout around the hole is still described.
CDynamicVolumeExtent Extent(IStorageDevice* disk, uint64_t first, uint64_t offset, uint64_t count, int column = 0) {
  CDynamicVolumeExtent e;
  e.Column = column;
  std::snprintf(e.MemberName, sizeof e.MemberName, "member-%d-%llu", column, static_cast<unsigned long long>(first));
  e.FirstSector = first;
  e.Offset = offset;
  e.SectorCount = count;
  e.MemberDisk = disk;
  return e;
}

// Group and volume names are the same for all volumes here, so when two are compared the outcome
// turns on layout and extents. The total is set apart from the extents' lengths, which lets a test
// claim more sectors than the members hold.
CDynamicVolumeDesc Desc(uint64_t total) {
  CDynamicVolumeDesc d;
  std::strcpy(d.DiskGroupName, "GroupDg0");
  std::strcpy(d.VolumeName, "Volume1");
  d.FileSystemType = FS_NTFS;
  d.TotalSectors = total;
  return d;
}

// Reads one volume sector and names where it came from: (device id, device sector), or
// (0, 0) for a zeroed sector.
std::pair<uint64_t, uint64_t> Source(IStorageDevice& volume, uint64_t sector, int* result = nullptr) {
  // Filled with a non-zero byte first, so a read that left the buffer untouched would not look
  // like a zeroed sector.
  std::vector<uint8_t> buf(static_cast<size_t>(volume.GetSectorSize()), 0xAA);
  const int r = volume.ReadSectors(buf.data(), sector, 1);
  if (result) *result = r;
  return {PatternDevice::IdAt(buf.data()), PatternDevice::SectorAt(buf.data())};
}

using Where = std::pair<uint64_t, uint64_t>;

// The bytes of a RAID-5 volume laid out on n members with rotating parity, as Windows writes
// it: data member of a chunk = (parity + 1 + column) mod n, parity = (n - 1) - row mod n.
std::vector<std::vector<uint8_t>> Raid5Members(const std::vector<uint8_t>& volume, int n, size_t ss, uint64_t stripe) {
  const uint64_t sectors = volume.size() / ss;
  // Rounds up, so a partly filled last row still gets a full stripe on each member. With n = 3, a
  // 128-sector stripe and 1283 sectors: (1283 + 255) / 256 = 6 rows, the last holding 3 sectors.
  const uint64_t rows = (sectors + (n - 1) * stripe - 1) / ((n - 1) * stripe);
  std::vector<std::vector<uint8_t>> members(n, std::vector<uint8_t>(rows * stripe * ss, 0));
  for (uint64_t s = 0; s < sectors; ++s) {
    const uint64_t row = s / ((n - 1) * stripe);
    const uint64_t parity = (n - 1) - row % n;
    const uint64_t column = (s / stripe) % (n - 1);
    // For n = 3, row 0 has parity on member 2 and data on 0 then 1; row 1 has parity on 1 and data
    // on 2 then 0; row 2 has parity on 0 and data on 1 then 2. Row 3 repeats row 0.
    const uint64_t member = (parity + 1 + column) % n;
    const uint64_t at = (row * stripe + s % stripe) * ss;
    std::memcpy(members[member].data() + at, volume.data() + s * ss, ss);
    // Parity starts as zeros and takes in each data sector by XOR. Where the last row has no data,
    // the member's bytes stay zero, which leaves the parity right for that row as well.
    for (size_t b = 0; b < ss; ++b) members[parity][at + b] ^= volume[s * ss + b];
  }
  return members;
}

}  // namespace

// Extents begin at different first sectors, 1000 and 5000, so adding the wrong member's start
// would show in the sector number as well as in the id.
TEST(DynamicVolumeDevice, StripedMapsByStripeAndRow) {
  PatternDevice m0(10, 100000), m1(11, 100000);
  auto striped = CreateStripedVolumeDevice(DVT_STRIPPED, Desc(2000),
                                           {Extent(&m0, 1000, 0, 1000, 0), Extent(&m1, 5000, 0, 1000, 1)});
  ASSERT_TRUE(striped);
  // 300 div 128 = 2 -> member 0, row 300 div 256 = 1, 300 mod 128 = 44.
  EXPECT_EQ(Source(*striped, 300), Where(10, 1000 + 128 + 44));
  EXPECT_EQ(Source(*striped, 130), Where(11, 5000 + 2));
  EXPECT_EQ(striped->GetVolumeType(), DVT_STRIPPED);

  // A read across stripes lands each piece where it belongs.
  std::vector<uint8_t> buf(512 * 300);
  ASSERT_TRUE(striped->ReadSectors(buf.data(), 100, 300));
  // Sectors 100 to 399 touch four stripes: 100-127 on member 0, 128-255 on member 1, then 256-383
  // and 384-399 on the second row of each. The first and last pieces are partial.
  for (uint64_t i = 0; i < 300; ++i) {
    const uint64_t v = 100 + i;
    const uint64_t id = (v / 128) % 2 ? 11 : 10;
    const uint64_t base = id == 10 ? 1000 : 5000;
    EXPECT_TRUE(PatternDevice::IsSector(buf.data() + i * 512, 512, id, base + (v / 256) * 128 + v % 128)) << v;
  }
}

TEST(DynamicVolumeDevice, StripedAndSpannedBeyondTwoToThe32) {
  const uint64_t big = (1ull << 34);
  PatternDevice m0(1, big), m1(2, big), m2(3, big);
  auto striped = CreateStripedVolumeDevice(DVT_STRIPPED, Desc(3 * big),
                                           {Extent(&m0, 0, 0, big), Extent(&m1, 0, 0, big, 1), Extent(&m2, 0, 0, big, 2)});
  // Cut to 32 bits this would be sector 647, stripe 5, on the device with id 3. The full value is
  // stripe 67108869, which divides evenly by 3 and so belongs to id 1.
  const uint64_t v = (1ull << 33) + 5 * 128 + 7;  // stripe number 2^26 + 5
  const uint64_t stripeNo = v / 128;
  EXPECT_EQ(Source(*striped, v), Where(1 + stripeNo % 3, (stripeNo / 3) * 128 + 7));

  auto spanned = CreateSpannedVolumeDevice(DVT_SPANNED, Desc(2 * big),
                                           {Extent(&m0, 100, 0, big - 100), Extent(&m1, 0, big - 100, big + 100)});
  // The second extent starts at volume sector big - 100, so big + 5 is 105 sectors into it. Cut to
  // 32 bits the sector would be 5, which lies in the first extent at device sector 105: the same
  // number, told apart only by the id.
  EXPECT_EQ(Source(*spanned, big + 5), Where(2, 105));
}

TEST(DynamicVolumeDevice, Raid5RotatesParityAndRebuildsAnyMissingMember) {
  // The worked rows: three members, 128-sector stripe.
  PatternDevice p0(1, 10000), p1(2, 10000), p2(3, 10000);
  // Pattern devices hold no parity, so these reads check only the mapping with all members
  // present. Sector 400 is 144 into row 1, hence column 1 at offset 16; parity of that row is on
  // member 1, so the data wraps round to member 0.
  auto pattern = CreateRaid5VolumeDevice(DVT_RAID5, Desc(4000),
                                         {Extent(&p0, 0, 0, 2000), Extent(&p1, 0, 0, 2000, 1), Extent(&p2, 0, 0, 2000, 2)});
  EXPECT_EQ(Source(*pattern, 5), Where(1, 5));
  EXPECT_EQ(Source(*pattern, 130), Where(2, 2));
  EXPECT_EQ(Source(*pattern, 260), Where(3, 128 + 4));
  EXPECT_EQ(Source(*pattern, 400), Where(1, 128 + 16));

  // Real parity: with any one member gone every sector still reads as written, on 512- and
  // 4096-byte sectors (16-sector stripe there).
  for (int ss : {512, 4096}) {
    const uint64_t stripe = 65536 / ss;
    // Five full rows and three sectors of a sixth: parity sits on each of the three members twice,
    // and the volume ends inside a stripe. That gives 1283 sectors at 512 bytes and 163 at 4096.
    const uint64_t sectors = stripe * 2 * 5 + 3;
    const std::vector<uint8_t> volume = MemDevice::Stamped(sectors, ss);
    auto members = Raid5Members(volume, 3, ss, stripe);
    const uint64_t per = members[0].size() / ss;
    // -1 matches no member, so the first pass reads the intact set; the others drop one member
    // each.
    for (int missing = -1; missing < 3; ++missing) {
      SCOPED_TRACE(testing::Message() << "sector size " << ss << ", missing " << missing);
      MemDevice d0(members[0], ss), d1(members[1], ss), d2(members[2], ss);
      IStorageDevice* disks[3] = {&d0, &d1, &d2};
      DynamicExtentList extents;
      for (int k = 0; k < 3; ++k) extents.push_back(Extent(k == missing ? nullptr : disks[k], 0, 0, per, k));
      auto raid = CreateRaid5VolumeDevice(DVT_RAID5, Desc(sectors), extents);
      ASSERT_TRUE(raid);
      EXPECT_EQ(raid->GetSectorSize(), ss);
      // Prefilled so that a sector the read skipped would not pass for a zeroed one.
      std::vector<uint8_t> got(volume.size(), 0xEE);
      ASSERT_TRUE(raid->ReadSectors(got.data(), 0, sectors));
      EXPECT_EQ(got, volume);
    }
  }
}

// Member 0 is absent, so the sector size has to come from a later member. The stripe is 64 KB, and
// 65536 / 4096 gives 16 sectors; with 128, sector 16 would still fall in column 0, on the missing
// member.
TEST(DynamicVolumeDevice, FirstPresentMemberSetsSectorSizeAndStripe) {
  PatternDevice m1(2, 1000, 4096), m2(3, 1000, 4096);
  auto raid = CreateRaid5VolumeDevice(DVT_RAID5, Desc(1000),
                                      {Extent(nullptr, 0, 0, 500), Extent(&m1, 0, 0, 500, 1), Extent(&m2, 0, 0, 500, 2)});
  ASSERT_TRUE(raid);
  EXPECT_EQ(raid->GetSectorSize(), 4096);
  // With a 16-sector stripe, sector 16 is row 0 column 1: member 1 at its sector 0.
  EXPECT_EQ(Source(*raid, 16), Where(2, 0));
}

// Simple, spanned and striped volumes need at least one present member, a three-member RAID-5
// needs two because parity can replace only one, and a mirror needs one plex. A refusal shows as
// an empty pointer from the factory, so callers must test the result before using it.
TEST(DynamicVolumeDevice, FactoriesRefuseTooFewMembers) {
  PatternDevice a(1, 1000), b(2, 1000);
  EXPECT_FALSE(CreateSimpleVolumeDevice(DVT_SIMPLE, Desc(100), {Extent(nullptr, 0, 0, 100)}));
  EXPECT_FALSE(CreateSimpleVolumeDevice(DVT_SIMPLE, Desc(100), {}));
  EXPECT_FALSE(CreateSpannedVolumeDevice(DVT_SPANNED, Desc(100), {Extent(nullptr, 0, 0, 100)}));
  EXPECT_FALSE(CreateStripedVolumeDevice(DVT_STRIPPED, Desc(100), {Extent(nullptr, 0, 0, 100)}));
  EXPECT_FALSE(CreateRaid5VolumeDevice(DVT_RAID5, Desc(100),
                                       {Extent(&a, 0, 0, 100), Extent(nullptr, 0, 0, 100, 1), Extent(nullptr, 0, 0, 100, 2)}));
  EXPECT_TRUE(CreateRaid5VolumeDevice(DVT_RAID5, Desc(100),
                                      {Extent(&a, 0, 0, 100), Extent(&b, 0, 0, 100, 1), Extent(nullptr, 0, 0, 100, 2)}));
  EXPECT_FALSE(CreateMirrorVolumeDevice(DVT_MIRROR, Desc(100), nullptr, nullptr));
}

TEST(DynamicVolumeDevice, ShortExtentsAreNeverReadPastTheirEnd) {
  // Each member holds only 200 sectors while the volume claims rows beyond them.
  PatternDevice m0(1, 10000), m1(2, 10000), m2(3, 10000);
  auto striped = CreateStripedVolumeDevice(DVT_STRIPPED, Desc(1024), {Extent(&m0, 0, 0, 200), Extent(&m1, 0, 0, 200, 1)});
  int r = 0;
  // Sector 327 is in row 1 at offset 71, so member sector 128 + 71 = 199, the last one the extent
  // has. The next volume sector would need member sector 200.
  EXPECT_EQ(Source(*striped, 256 + 71, &r), Where(1, 199));
  EXPECT_EQ(Source(*striped, 256 + 72, &r), Where(0, 0));
  EXPECT_EQ(r, 0) << "zeros where the member ends, and the read says so";
  for (const auto& read : m0.Reads()) EXPECT_LE(read.first + read.count, 200u);

  auto raid = CreateRaid5VolumeDevice(DVT_RAID5, Desc(1024),
                                      {Extent(&m0, 0, 0, 200), Extent(&m1, 0, 0, 200, 1), Extent(&m2, 0, 0, 200, 2)});
  EXPECT_EQ(Source(*raid, 600, &r), Where(0, 0));  // row 2 is beyond every member
  EXPECT_EQ(r, 0);
  for (auto* m : {&m0, &m1, &m2})
    for (const auto& read : m->Reads()) EXPECT_LE(read.first + read.count, 200u);

  auto simple = CreateSimpleVolumeDevice(DVT_SIMPLE, Desc(300), {Extent(&m0, 50, 0, 100)});
  std::vector<uint8_t> buf(512 * 10);
  // The extent covers volume sectors 0-99, so a read of 95-104 is half inside. The five sectors
  // that exist are still delivered, the last from 50 + 99 = 149, though the call reports failure.
  EXPECT_FALSE(simple->ReadSectors(buf.data(), 95, 10));
  EXPECT_TRUE(PatternDevice::IsSector(buf.data() + 4 * 512, 512, 1, 149));
  EXPECT_TRUE(testsupport::IsZero(buf.data() + 5 * 512, 5 * 512));
}

TEST(DynamicVolumeDevice, ReadAcrossTheEndAndOutside) {
  PatternDevice m0(1, 1000);
  auto simple = CreateSimpleVolumeDevice(DVT_SIMPLE, Desc(100), {Extent(&m0, 10, 0, 100)});
  std::vector<uint8_t> buf(512 * 10, 0xAA);
  // Past the volume's end: zeros, and the read fails.
  ASSERT_FALSE(simple->ReadSectors(buf.data(), 96, 10));
  EXPECT_TRUE(PatternDevice::IsSector(buf.data() + 3 * 512, 512, 1, 109));
  EXPECT_TRUE(testsupport::IsZero(buf.data() + 4 * 512, 6 * 512));
  // The earlier read left zeros in the buffer, so it is refilled to show that a read starting
  // outside the volume clears its output itself.
  std::fill(buf.begin(), buf.end(), 0xAA);
  EXPECT_FALSE(simple->ReadSectors(buf.data(), 101, 1));
  EXPECT_TRUE(testsupport::IsZero(buf.data(), 512));
  // A start this large overflows 64 bits once multiplied by the sector size, so the range check
  // has to work in sectors, before any byte offset is formed.
  EXPECT_FALSE(simple->ReadSectors(buf.data(), 1ull << 63, 1));
  buf.resize(512 * 101);
  EXPECT_FALSE(simple->ReadSectors(buf.data(), 0, 101));
}

TEST(DynamicVolumeDevice, SpannedGapsAndMissingMembers) {
  PatternDevice m0(1, 1000);
  // Volume sectors 0-99 are on the disk, 100-199 on the missing member, 200-249 in no extent, and
  // 250-299 on the disk again from sector 500. Sector 260 is therefore 500 + 10.
  auto spanned = CreateSpannedVolumeDevice(DVT_SPANNED, Desc(300),
                                           {Extent(&m0, 0, 0, 100), Extent(nullptr, 0, 100, 100, 1), Extent(&m0, 500, 250, 50)});
  int r = 0;
  EXPECT_EQ(Source(*spanned, 150, &r), Where(0, 0));  // missing member: zeros, and a failed read
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Source(*spanned, 260, &r), Where(1, 510));
  EXPECT_EQ(Source(*spanned, 220, &r), Where(0, 0));  // a gap between extents fails
  EXPECT_EQ(r, 0);
}

// The mirror reads in pieces of 63 sectors, so this read splits into 0-62 and 63-99. Sector 70
// fails on the first plex, and the second then supplies the whole second piece, including sectors
// the first could have read.
TEST(DynamicVolumeDevice, MirrorTakesEachPieceFromAPlexThatAnswers) {
  PatternDevice a(1, 1000), b(2, 1000);
  a.FailSector(70);
  auto mirror = CreateMirrorVolumeDevice(DVT_MIRROR, Desc(200),
                                         CreateSimpleVolumeDevice(DVT_MIRROR, Desc(200), {Extent(&a, 0, 0, 200)}),
                                         CreateSimpleVolumeDevice(DVT_MIRROR, Desc(200), {Extent(&b, 0, 0, 200, 1)}));
  std::vector<uint8_t> buf(512 * 100);
  ASSERT_TRUE(mirror->ReadSectors(buf.data(), 0, 100));
  EXPECT_TRUE(PatternDevice::IsSector(buf.data() + 62 * 512, 512, 1, 62));
  EXPECT_TRUE(PatternDevice::IsSector(buf.data() + 69 * 512, 512, 2, 69));  // its whole 63-sector piece
  EXPECT_TRUE(PatternDevice::IsSector(buf.data() + 70 * 512, 512, 2, 70));
  std::vector<const CDynamicVolumeExtent*> extents;
  // Extents come out with the first plex's ahead of the second's, which is why index 1 is the one
  // on b.
  mirror->GetMemberExtents(extents);
  ASSERT_EQ(extents.size(), 2u);
  EXPECT_EQ(extents[1]->MemberDisk, &b);

  // A mirror missing its first plex reads from the second.
  auto half = CreateMirrorVolumeDevice(DVT_MIRROR, Desc(200), nullptr,
                                       CreateSimpleVolumeDevice(DVT_MIRROR, Desc(200), {Extent(&b, 0, 0, 200, 1)}));
  EXPECT_EQ(Source(*half, 70), Where(2, 70));
}

// The comparison runs one way: each extent of the volume asked must be found in the argument. A
// part therefore matches the whole, but the whole does not match the part. A mirror over the same
// two extents still differs, because the layout is compared too.
TEST(DynamicVolumeDevice, SameVolumeNeedsTheLayoutAndEveryExtent) {
  PatternDevice a(1, 1000), b(2, 1000);
  const DynamicExtentList two = {Extent(&a, 0, 0, 100), Extent(&b, 0, 100, 100, 1)};
  auto spanned = CreateSpannedVolumeDevice(DVT_SPANNED, Desc(200), two);
  auto again = CreateSpannedVolumeDevice(DVT_SPANNED, Desc(200), two);
  auto part = CreateSpannedVolumeDevice(DVT_SPANNED, Desc(200), {two[1]});
  auto mirror = CreateMirrorVolumeDevice(DVT_MIRROR, Desc(200), CreateSpannedVolumeDevice(DVT_MIRROR, Desc(200), two), nullptr);
  EXPECT_TRUE(spanned->IsSameVolume(again.get()));
  EXPECT_TRUE(part->IsSameVolume(spanned.get()));
  EXPECT_FALSE(spanned->IsSameVolume(part.get()));
  EXPECT_FALSE(spanned->IsSameVolume(mirror.get()));
  // The column is not part of an extent's identity; the member name is.
  DynamicExtentList renamed = two;
  // The name was formed when the extent was made, so changing the column here leaves it as it was
  // and tests the column alone.
  renamed[0].Column = 7;
  EXPECT_TRUE(CreateSpannedVolumeDevice(DVT_SPANNED, Desc(200), renamed)->IsSameVolume(spanned.get()));
  renamed[0].MemberName[0] = 'X';
  EXPECT_FALSE(CreateSpannedVolumeDevice(DVT_SPANNED, Desc(200), renamed)->IsSameVolume(spanned.get()));
}

// A volume laid one to one on its members says which of its sectors a member could not read, in
// its own numbers: a failed read of the volume then costs no read again to find what was lost.
// One with redundancy says nothing of it (a rebuild may have given the sector).
TEST(DynamicVolumeDevice, UnreadSectorsOfMembersAreTheVolumes) {
  PatternDevice p0(10, 100000), p1(11, 100000);
  testsupport::FaultyDevice m0(&p0), m1(&p1);
  // Less the first sector of 1000, this is extent sector 168. Striped, that is row 1 at offset 40,
  // so volume sector 256 + 40 = 296; spanned and simple volumes keep it at 168.
  m0.FailRange(1000 + 128 + 40, 4);  // member 0, row 1: volume sectors 256 + 40 ..
  // Extent sector 300 is 2 x 128 + 44, which makes volume sector 684 when striped. In the spanned
  // volume this extent starts at 1000, so it becomes 1300.
  m1.FailRange(5000 + 300, 2);       // member 1, row 2: volume sectors 2 x 256 + 128 + 44 ..
  struct Case {
    const char* what;
    std::unique_ptr<IDynamicDevice> volume;
    std::vector<uint64_t> unread;  // volume sectors
  };
  Case cases[] = {
      {"striped",
       CreateStripedVolumeDevice(DVT_STRIPPED, Desc(2000), {Extent(&m0, 1000, 0, 1000, 0), Extent(&m1, 5000, 0, 1000, 1)}),
       {296, 297, 298, 299, 684, 685}},
      {"spanned",
       CreateSpannedVolumeDevice(DVT_SPANNED, Desc(2000), {Extent(&m0, 1000, 0, 1000, 0), Extent(&m1, 5000, 1000, 1000, 1)}),
       {168, 169, 170, 171, 1300, 1301}},
      {"simple", CreateSimpleVolumeDevice(DVT_SIMPLE, Desc(1000), {Extent(&m0, 1000, 0, 1000, 0)}), {168, 169, 170, 171}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.volume);
    const uint64_t total = c.volume->GetTotalSectors();
    std::vector<uint8_t> buf(512 * total);
    // One read over the whole volume comes first, and it fails because of the bad ranges. The
    // counts below are then asked for the full range and sector by sector, so both the total and
    // the positions must agree.
    EXPECT_EQ(c.volume->ReadSectors(buf.data(), 0, total), 0);
    EXPECT_EQ(c.volume->CountUnreadSectors(0, total), c.unread.size());
    for (uint64_t s = 0; s < total; ++s) {
      const bool lost = std::find(c.unread.begin(), c.unread.end(), s) != c.unread.end();
      ASSERT_EQ(c.volume->CountUnreadSectors(s, 1), lost ? 1u : 0u) << "sector " << s;
    }
    // Start plus count would wrap round here, so the count has to be limited to what remains of
    // the volume. That leaves the last sector, which was readable, hence 0.
    EXPECT_EQ(c.volume->CountUnreadSectors(total - 1, UINT64_MAX), 0u) << "clamped to the volume";
    // Unreadable sectors alone do not make the volume count as gone.
    EXPECT_FALSE(c.volume->IsGone());
  }
}
