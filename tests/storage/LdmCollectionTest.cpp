// The dynamic-volume step of the target collection over member disks written by
// tests/fixtures/ldm/make_ldm.py from a stamped volume: every layout must read back the volume
// byte for byte through its device, degraded sets as far as their layout allows, and hostile
// databases must cost only their spoiled volume.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/DriveTable.h"
#include "storage/DynamicVolumeDevice.h"
#include "storage/TargetCollection.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

namespace {

// Generates member disk images, presents them as installed drives, runs disk and volume collection
// over them and compares what the resulting devices read with the volume the images were made
// from. A Set describes one generated group of members and which of them to hold back; Need writes
// the groups that do not exist yet, and Collect turns one into a Collected for the test to
// examine. The images and the reference volume are shared by the suite, while the drive table and
// the log directory are renewed for each test.
constexpr uint64_t kVolumeBytes = 2u << 20;

struct Set {
  // Must stay implicit: the case tables and the calls to Need and Collect pass brace lists such as
  // {"striped", 4096, 3}, which convert to a Set and take the remaining defaults.
  Set(std::string l, int ss = 512, int m = 0, std::vector<int> o = {}, std::string t = "mbr", std::string d = "34",
      std::string p = "both", std::string h = "")
      : layout(std::move(l)), sectorSize(ss), members(m), omit(std::move(o)), table(std::move(t)),
        diskRecord(std::move(d)), privhead(std::move(p)), hostile(std::move(h)) {}
  std::string layout;
  int sectorSize;
  int members;  // 0: the layout's default
  // Members that Collect holds back. Their images stay on disk, so one generated set serves both
  // its whole and its degraded cases.
  std::vector<int> omit;
  std::string table;
  std::string diskRecord;
  std::string privhead;
  std::string hostile;
};

// The pointers in dynamic lead into lists.Targets, so that vector must not change while a test
// uses them. firstDynamic and lastBasic are indexes into the same vector; lastBasic has a meaning
// only when basic is true, since its initial 0 is also a valid index.
struct Collected {
  DiskList disks;
  TargetLists lists;
  std::vector<const CDiskVolumeInfo*> dynamic;
  size_t firstDynamic = 0;
  size_t lastBasic = 0;
  bool basic = false;
  std::vector<std::string> log;
};

std::string Key(const Set& s) {
  // Each option handed to the generator has to be part of the name, or Need would take another
  // set's images for this one. A default striped set becomes striped_512_0_mbr_34_both_ with an
  // empty hostile part at the end.
  std::string key = s.layout + "_" + std::to_string(s.sectorSize) + "_" + std::to_string(s.members) + "_" + s.table +
                    "_" + s.diskRecord + "_" + s.privhead + "_" + s.hostile;
  for (int k : s.omit) key += "_o" + std::to_string(k);
  return key;
}

class LdmCollection : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Owned by the suite through raw pointers: created before its first test and deleted after its
    // last, so images written for one test can serve the later ones.
    work_ = new testsupport::TempDir();
    // 2 MiB make 4096 stamped sectors of 512 bytes. The generator gets the same bytes from
    // volume.img that ExpectVolumeBytes compares with in memory.
    volume_ = new std::vector<uint8_t>(testsupport::MemDevice::Stamped(kVolumeBytes / 512));
    testsupport::WriteFileBytes(work_->file("volume.img"), *volume_);
  }

  // Writes the sets not written yet, in one run of the generator (its start-up dominates).
  static void Need(const std::vector<Set>& sets) {
    std::string batch;
    for (Set s : sets) {
      // s is a copy, so the caller's set keeps its omissions, while a degraded set names the same
      // directory as its whole one.
      s.omit.clear();
      // The first member stands for the set: once its image exists, the set counts as written.
      if (testsupport::FileExists(work_->file(Key(s)) + "/member0.img")) continue;
      batch += "--volume '" + work_->file("volume.img") + "' --layout " + s.layout + " --sector-size " +
               std::to_string(s.sectorSize) + " --table " + s.table + " --disk-record " + s.diskRecord +
               " --privhead " + s.privhead + " --out '" + work_->file(Key(s)) + "'";
      // 0 members and an empty hostile name are not passed on, which leaves the choice to the
      // generator.
      if (s.members) batch += " --members " + std::to_string(s.members);
      if (!s.hostile.empty()) batch += " --hostile " + s.hostile;
      batch += "\n";
    }
    // Collect calls Need again for each set; when the test has prepared them all, the batch is
    // empty and no Python process starts.
    if (batch.empty()) return;
    testsupport::WriteFileText(work_->file("batch"), batch);
    const std::string cmd = "python3 '" SELVO_LDM_GENERATOR "' --batch '" + work_->file("batch") + "'";
    // A fatal assertion returns from this function only, and requires it to return void; the
    // caller carries on after it.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  static void TearDownTestSuite() {
    delete work_;
    delete volume_;
    work_ = nullptr;
    volume_ = nullptr;
  }
  // The installed table is not part of the fixture object, so it is cleared here to keep one
  // test's members out of the next.
  void TearDown() override { ClearInstalledDriveTable(); }

  // Collects the targets of a generated set's members, leaving out those in s.omit.
  void Collect(const Set& s, Collected& out) {
    Set whole = s;
    whole.omit.clear();
    const std::string dir = work_->file(Key(whole));
    Need({whole});
    std::vector<DriveEntry> table;
    // Members are looked for under the numbers 0 to 7. A skipped one leaves no gap in the table:
    // with member 0 omitted, member 1 becomes the first entry.
    for (int k = 0; k < 8; ++k) {
      const std::string path = dir + "/member" + std::to_string(k) + ".img";
      if (!testsupport::FileExists(path) || std::count(s.omit.begin(), s.omit.end(), k)) continue;
      table.push_back(ParseDriveList(path + "@" + std::to_string(s.sectorSize)).front());
    }
    // The order matters: the table must be in place before the disks are collected, and the volume
    // step works on the disks found by the first.
    InstallDriveTable(table);
    CCollectAllDisk().CollectAllDisk(out.disks);
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(out.disks, out.lists);
    // Starts one past the last index, so the minimum below gives the first dynamic target, or the
    // list's size if there is none.
    out.firstDynamic = out.lists.Targets.size();
    for (size_t i = 0; i < out.lists.Targets.size(); ++i) {
      const CDiskVolumeInfo& t = out.lists.Targets[i];
      if (t.VolumeClass == 1) {
        // Taking addresses is sound only now that collection is over and Targets no longer grows.
        out.dynamic.push_back(&t);
        out.firstDynamic = std::min(out.firstDynamic, i);
      } else {
        out.basic = true;
        out.lastBasic = i;
      }
    }
    for (const std::string& line : testsupport::ReadLines(logDir_.file("Kestrix.log"))) out.log.push_back(line);
  }

  // The device's bytes: the volume's first, zeros past it (a layout may round its size up).
  void ExpectVolumeBytes(IStorageDevice* device, const std::vector<int>& zeroMembersOfStripe = {}, int members = 0) {
    const int ss = device->GetSectorSize();
    const uint64_t total = device->GetTotalSectors();
    // The checks below depend on this: with a shorter device std::equal would run past got and the
    // subtraction in the last check would wrap.
    ASSERT_GE(total * ss, kVolumeBytes);
    std::vector<uint8_t> got(total * ss);
    // A missing member's stripes are zeros, and the read says so.
    EXPECT_EQ(device->ReadSectors(got.data(), 0, total), zeroMembersOfStripe.empty() ? 1 : 0);
    if (zeroMembersOfStripe.empty()) {
      EXPECT_TRUE(std::equal(volume_->begin(), volume_->end(), got.begin()));
    } else {
      // Striped or spanned without a member: its stripes read as zeros, the others as written.
      const uint64_t stripeBytes = 65536;
      for (uint64_t at = 0; at < kVolumeBytes; at += stripeBytes) {
        // members must be nonzero whenever a member is listed as missing. With {1} and 3 members,
        // stripe 1 (byte 65536) and stripe 4 (byte 262144, 4 % 3 = 1) must be zeros, while stripes
        // 0, 2 and 3 must match the volume.
        const int member = static_cast<int>((at / stripeBytes) % members);
        const bool gone = std::count(zeroMembersOfStripe.begin(), zeroMembersOfStripe.end(), member) > 0;
        if (gone) {
          EXPECT_TRUE(testsupport::IsZero(got.data() + at, stripeBytes)) << at;
        } else {
          EXPECT_TRUE(std::equal(volume_->begin() + at, volume_->begin() + at + stripeBytes, got.begin() + at)) << at;
        }
      }
    }
    EXPECT_TRUE(testsupport::IsZero(got.data() + kVolumeBytes, got.size() - kVolumeBytes));
  }

  // Not static, unlike the two below: gtest builds a new fixture object per test, so each test has
  // its own directory for the log that Collect reads.
  testsupport::ProgramDirOverride logDir_;
  static testsupport::TempDir* work_;
  static std::vector<uint8_t>* volume_;
};

testsupport::TempDir* LdmCollection::work_ = nullptr;
std::vector<uint8_t>* LdmCollection::volume_ = nullptr;


TEST_F(LdmCollection, EveryLayoutReadsBackItsVolume) {
  const struct {
    Set set;
    const char* type;
    int extents;
  } cases[] = {
      {{"simple"}, "SIMPLE", 1},
      {{"spanned"}, "SPANNED", 2},
      {{"striped"}, "STRIPPED", 2},
      {{"striped", 512, 3}, "STRIPPED", 3},
      {{"mirror"}, "MIRROR", 2},
      {{"raid5"}, "RAID5", 3},
      {{"simple", 4096}, "SIMPLE", 1},
      {{"spanned", 4096}, "SPANNED", 2},
      {{"striped", 4096, 3}, "STRIPPED", 3},
      {{"striped", 4096}, "STRIPPED", 2},
      {{"spanned", 512, 0, {}, "gpt"}, "SPANNED", 2},
      {{"mirror", 4096}, "MIRROR", 2},
      {{"raid5", 4096}, "RAID5", 3},
      {{"raid5", 512, 0, {}, "mbr", "44"}, "RAID5", 3},
      {{"striped", 4096, 2, {}, "gpt", "44"}, "STRIPPED", 2},
      {{"spanned", 512, 0, {}, "mbr", "34", "last"}, "SPANNED", 2},
      {{"simple", 512, 0, {}, "mbr", "34", "2081"}, "SIMPLE", 1},
  };
  std::vector<Set> sets;
  for (const auto& c : cases) sets.push_back(c.set);
  // All cases go to the generator in one batch; the Need inside Collect then finds their
  // directories.
  Need(sets);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.set.layout << " " << c.set.sectorSize << " " << c.set.table << " 0x"
                                    << c.set.diskRecord << " " << c.set.privhead);
    Collected got;
    Collect(c.set, got);
    ASSERT_EQ(got.dynamic.size(), 1u);
    const CDiskVolumeInfo& t = *got.dynamic[0];
    // The target exposes its device by a general interface; volume type and extents need the
    // dynamic one.
    auto* device = dynamic_cast<IDynamicDevice*>(t.Device);
    ASSERT_NE(device, nullptr);
    std::string name;
    EXPECT_EQ(GetDynamicVolumeTypeName(device->GetVolumeType(), name), c.type);
    EXPECT_EQ(device->GetSectorSize(), c.set.sectorSize);
    EXPECT_EQ(GetExtentCount(t), c.extents);
    EXPECT_EQ(t.FileSystemType, FS_NTFS);  // partition type 0x07, nothing else recognises it here
    EXPECT_EQ(t.DriveLetter, 0);           // the "E:" hint is not a mount
    EXPECT_EQ(t.UsbFlag, 0u);
    // A GPT group's LDM partitions are basic targets too; the dynamic volume follows them.
    if (c.set.table == "gpt") {
      EXPECT_TRUE(got.basic);
    }
    // Without basic targets lastBasic is still 0 and the dynamic target may be at index 0 as well,
    // so the comparison would fail for a correct list.
    if (got.basic) {
      EXPECT_GT(got.firstDynamic, got.lastBasic);
    }
    ExpectVolumeBytes(t.Device);
  }
}

TEST_F(LdmCollection, DegradedSetsReadWhatTheirLayoutKeeps) {
  // The whole sets are enough here, because omissions are not part of what is generated.
  Need({{"raid5"}, {"mirror", 4096}, {"raid5", 4096}, {"striped", 512, 3}, {"spanned"}});
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    Collected raid;
    Collect({"raid5", 512, 0, {missing}}, raid);
    ASSERT_EQ(raid.dynamic.size(), 1u);
    // Two of three extents remain, yet the full volume is expected with a successful read: the
    // missing column has to come back from data and parity, whichever member is gone.
    EXPECT_EQ(GetExtentCount(*raid.dynamic[0]), 2);
    ExpectVolumeBytes(raid.dynamic[0]->Device);
  }
  for (int missing = 0; missing < 2; ++missing) {
    Collected mirror;
    Collect({"mirror", 4096, 0, {missing}}, mirror);
    ASSERT_EQ(mirror.dynamic.size(), 1u);
    ExpectVolumeBytes(mirror.dynamic[0]->Device);
  }
  Collected raid4k;
  Collect({"raid5", 4096, 0, {0}}, raid4k);
  ASSERT_EQ(raid4k.dynamic.size(), 1u);
  ExpectVolumeBytes(raid4k.dynamic[0]->Device);

  Collected striped;
  Collect({"striped", 512, 3, {1}}, striped);
  ASSERT_EQ(striped.dynamic.size(), 1u);
  // Unlike a mirror or RAID-5, stripes have no second source, so member 1's are expected as zeros
  // and the read as 0.
  ExpectVolumeBytes(striped.dynamic[0]->Device, {1}, 3);

  Collected spanned;
  Collect({"spanned", 512, 0, {1}}, spanned);
  // Only the presence of the target is checked for a span with one member missing, not its
  // contents.
  ASSERT_EQ(spanned.dynamic.size(), 1u);

  Collected twoGone;
  // One member of three cannot rebuild RAID-5, so no target may appear, and the log has to name
  // the volume and the count.
  Collect({"raid5", 512, 0, {0, 2}}, twoGone);
  EXPECT_TRUE(twoGone.dynamic.empty());
  const bool logged = std::any_of(twoGone.log.begin(), twoGone.log.end(), [](const std::string& l) {
    return l.find("Volume1") != std::string::npos && l.find("too few member disks (1 of 3)") != std::string::npos;
  });
  EXPECT_TRUE(logged);
}

TEST_F(LdmCollection, HostileDatabasesCostOnlyTheirSpoiledVolume) {
  const struct {
    const char* hostile;
    // Null where no particular log line is required; the volume must read back all the same.
    const char* why;  // in the log line of the dropped record or volume
  } cases[] = {
      {"dupid", "dropped: no component"},
      {"slots", "data bytes found in"},
      {"sizes", "passes 2^64"},
      {"strings", nullptr},
  };
  std::vector<Set> sets;
  for (const auto& c : cases) sets.push_back(Set("striped", 512, 0, {}, "mbr", "34", "both", c.hostile));
  Need(sets);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostile);
    Collected got;
    Collect({"striped", 512, 0, {}, "mbr", "34", "both", c.hostile}, got);
    // The sound volume has to survive and be the single target, so the spoiled one must not be
    // offered.
    ASSERT_EQ(got.dynamic.size(), 1u);
    ExpectVolumeBytes(got.dynamic[0]->Device);
    if (c.why) {
      const bool logged = std::any_of(got.log.begin(), got.log.end(), [&](const std::string& l) {
        // Both texts must be on one line, which ties the reason to the first disk's database.
        return l.find("LDM: disk 0") != std::string::npos && l.find(c.why) != std::string::npos;
      });
      EXPECT_TRUE(logged) << c.why;
    }
  }
}

// A nameless record over the partitions of the sound volume (seen in mirrored and striped sets
// made by Windows Server 2008 R2) makes no target of its own, whichever volume comes first.
TEST_F(LdmCollection, ARecordOverAnAssembledVolumesExtentsMakesNoTarget) {
  // Both layouts run the same check, since the extra record must lose to the assembled volume in
  // each.
  const char* layouts[] = {"mirror", "striped"};
  std::vector<Set> sets;
  for (const char* layout : layouts) sets.push_back(Set(layout, 512, 0, {}, "mbr", "34", "both", "phantom"));
  Need(sets);
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout);
    Collected got;
    Collect({layout, 512, 0, {}, "mbr", "34", "both", "phantom"}, got);
    ASSERT_EQ(got.dynamic.size(), 1u) << "one target per volume";
    ExpectVolumeBytes(got.dynamic[0]->Device);
    const bool logged = std::any_of(got.log.begin(), got.log.end(), [](const std::string& l) {
      return l.find("LDM: disk 0") != std::string::npos && l.find("its sectors belong to") != std::string::npos;
    });
    EXPECT_TRUE(logged);
  }
}

TEST_F(LdmCollection, ManyExtentsKeepTheFirst32AndTheDiskTextFits) {
  Collected got;
  Collect({"striped", 512, 3, {}, "mbr", "34", "both", "many"}, got);
  // The volume with many extents is expected second, after the ordinary one.
  ASSERT_EQ(got.dynamic.size(), 2u);
  const CDiskVolumeInfo& many = *got.dynamic[1];
  std::vector<const CDynamicVolumeExtent*> extents;
  dynamic_cast<IDynamicDevice*>(many.Device)->GetMemberExtents(extents);
  // The device knows all 40 extents, while the target's own array stops at 32; reading therefore
  // does not depend on the shortened list.
  ASSERT_EQ(extents.size(), 40u);
  EXPECT_EQ(GetExtentCount(many), 32);
  // The kept entries must be the first 32 in the device's order, with the same start and disk, not
  // just some 32 of the 40.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(many.Extents[i].StartSector, extents[i]->FirstSector);
    EXPECT_EQ(many.Extents[i].Disk, extents[i]->MemberDisk);
  }
  EXPECT_LE(many.DiskTextString().size(), 511u);
  // Nothing recognises the zeroed volume: partition type 0x07 stands as NTFS.
  EXPECT_EQ(many.FileSystemType, FS_NTFS);
}

}  // namespace
