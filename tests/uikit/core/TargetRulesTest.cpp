// The scan target page's rules over plain facts: groups, kinds, names, display names,
// locations, titles and the usage bar.

#include <gtest/gtest.h>

#include "uikit/core/TargetRules.h"

using namespace UiCtrl;

namespace {

// The type numbers are the ones the tile names below spell out, for example 2 as FAT32, 3 as NTFS
// and 5 as EXT3. wholeDisk keeps its default; WholeDisk sets it.
TargetFacts Facts(int type, std::string mount, bool usb, std::string label, std::string device,
                  bool lost = false) {
  TargetFacts f;
  f.fileSystemType = type;
  f.mountPoint = std::move(mount);
  f.usb = usb;
  f.label = std::move(label);
  f.deviceName = std::move(device);
  f.lostCandidate = lost;
  return f;
}

// Taking the facts by value lets this wrap a Facts call inside the table.
TargetFacts WholeDisk(TargetFacts f) {
  f.wholeDisk = true;
  return f;
}

const TargetTexts kTexts{"Local Disk", "Documents", "Desktop", "Lost partition", "Unknown drive",
                         "Drive"};

TEST(TargetRules, GroupsKindsAndNames) {
  struct Case {
    const char* what;
    TargetFacts facts;
    TargetGroupKind group;
    TargetTileKind kind;
    const char* name;
    const char* display;  // English
  };
  // A mount point is enough for the volumes group, even with type 8 or 42; unmounted, types 6 and
  // 8 go to the lost partitions. The brackets hold device and file system, with * for the device
  // when it is unknown or already serves as the name, as in sdb1 (*:EXT2). A lost candidate shows
  // only its disk there, and no brackets at all when the disk has no name or is itself the tile.
  const Case cases[] = {
      {"mounted at /", Facts(8, "/", false, "root", "sda2"), kGroupVolumes, kTileSystem,
       "root (sda2:UNKONWN)", "Drive sda2"},
      {"USB stick", Facts(2, "/media/u/STICK", true, "STICK", "sdb1"), kGroupVolumes, kTileUsb,
       "STICK (sdb1:FAT32)", "Drive sdb1"},
      {"recognised image", Facts(3, "", false, "TESTVOL", "ntfs512.img"), kGroupVolumes,
       kTileVolume, "TESTVOL (ntfs512.img:NTFS)", "Drive ntfs512.img"},
      {"exFAT counts", Facts(7, "", false, "X", "sdc1"), kGroupVolumes, kTileVolume,
       "X (sdc1:EXFAT)", "Drive sdc1"},
      {"no label: the device", Facts(4, "", false, "", "sdb1"), kGroupVolumes, kTileVolume,
       "sdb1 (*:EXT2)", "Drive sdb1"},
      {"nothing known", Facts(5, "", false, "", ""), kGroupVolumes, kTileVolume,
       "Local Disk (*:EXT3)", "Drive "},
      {"a label, no device", Facts(5, "", false, "DATA", ""), kGroupVolumes, kTileVolume,
       "DATA (*:EXT3)", "Drive "},
      {"unrecognised, unmounted", Facts(8, "", false, "", "sdb2"), kGroupLostPartitions,
       kTileLost, "sdb2 (*:UNKONWN)", "Unknown drive"},
      {"RAW is not searchable", Facts(6, "", false, "", "sdb3"), kGroupLostPartitions, kTileLost,
       "sdb3 (*:RAW)", "Unknown drive"},
      {"a gap names its disk", Facts(8, "", false, "Lost partition-1", "sdb", true), kGroupLostPartitions,
       kTileLost, "Lost partition-1 (sdb)", "Lost partition-1 (sdb)"},
      {"a gap on a disk without a name", Facts(8, "", false, "Lost partition-2", "", true),
       kGroupLostPartitions, kTileLost, "Lost partition-2", "Lost partition-2"},
      {"a gap without label", Facts(8, "", false, "", "disk.img", true), kGroupLostPartitions, kTileLost,
       "Local Disk (disk.img)", "Unknown drive"},
      {"a drive where nothing was found", WholeDisk(Facts(8, "", false, "sdb", "sdb", true)), kGroupLostPartitions,
       kTileLost, "sdb", "sdb"},
      {"type out of range", Facts(42, "/mnt", false, "a", "b"), kGroupVolumes, kTileVolume,
       "a (b:UNKONWN)", "Drive b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GroupOf(c.facts), c.group);
    EXPECT_EQ(TileKindOf(c.facts), c.kind);
    // The name is worked out first because DisplayName takes it as input: a labelled gap is
    // displayed under exactly this name, while an unlabelled one becomes Unknown drive.
    const std::string name = TileName(c.facts, kTexts.localDisk);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(DisplayName(c.facts, false, false, name, kTexts, true), c.display);
  }
  // What a gap's tile adds under its name; other tiles say it by their file system.
  TargetFacts gap = Facts(8, "", false, "Lost partition-1", "sdb", true);
  // The result is a text key, not the text itself, and it is null for a tile that is no lost
  // candidate, so a caller must test it before looking it up.
  EXPECT_STREQ(LostNoteKey(gap), "LostUnallocated");
  gap.wholeDisk = true;
  EXPECT_STREQ(LostNoteKey(gap), "LostNoVolume");
  EXPECT_EQ(LostNoteKey(Facts(8, "", false, "", "sdb2")), nullptr);
  const TargetFacts usb = Facts(2, "", true, "S", "sdb1");
  // With the last flag false the word Drive is dropped, but the blank before the device stays.
  // Without a device two blanks remain, so the result is not empty.
  EXPECT_EQ(DisplayName(usb, false, false, "S (*:FAT32)", kTexts, false), " sdb1");
  EXPECT_EQ(DisplayName(Facts(2, "", true, "S", ""), false, false, "", kTexts, false), "  ");
  // Once the first flag is set the facts and the name no longer count; the second flag chooses
  // between the Documents and the Desktop text.
  EXPECT_EQ(DisplayName(usb, true, true, "Libraries", kTexts, true), "Documents");
  EXPECT_EQ(DisplayName(usb, true, false, "Desktop", kTexts, true), "Desktop");
}

TEST(TargetRules, SpecialFolderLocationsEndInTheVolumesLostFiles) {
  const std::map<std::string, int> libraries = {
      {"/home/u/Videos", 1}, {"/home/u/Documents", 2}, {"/home/u/Music", 1}};
  // The paths come out in the map's key order and its values play no part: Documents, with value
  // 2, precedes Music and Videos, with value 1. The last entry joins the mount point without
  // doubling the slash of a bare root.
  EXPECT_EQ(SpecialFolderLocations(true, libraries, "/home/u/Desktop", "/"),
            (std::vector<std::string>{"/home/u/Documents", "/home/u/Music", "/home/u/Videos",
                                      "/LostFiles"}));
  EXPECT_EQ(SpecialFolderLocations(false, libraries, "/home/u/Desktop", "/home"),
            (std::vector<std::string>{"/home/u/Desktop", "/home/LostFiles"}));
  // The longest mount point that matches whole path components wins. /ho is a prefix of the text
  // but not a parent folder, and /home/u/x lies below the path asked for.
  EXPECT_EQ(MountPointHolding("/home/u", {"/", "/home", "/ho", "/home/u/x"}), "/home");
  EXPECT_EQ(MountPointHolding("/srv/u", {"/", "/home"}), "/");
  EXPECT_EQ(MountPointHolding("/homer/u", {"/home"}), "");
}

TEST(TargetRules, TitlesBarsAndLostRenames) {
  EXPECT_EQ(GroupTitle(kGroupVolumes, "Hard disk drives", 2), "Hard disk drives (2)");
  EXPECT_EQ(GroupTitle(kGroupLostPartitions, "Other", 0), "Other (0)");
  // Special folders get no count, whatever number is passed.
  EXPECT_EQ(GroupTitle(kGroupSpecialFolders, "Folders", 3), "Folders");

  struct BarCase {
    int kind;
    float used;
    const char* text;
    bool full;
    int length;
  };
  // The length is the percentage of 187, cut down: 37.5 gives 70.125 and so 70, and both 9.9 and
  // 10.0 give 18. A lost tile is drawn full when less than 10 percent is used and its text has at
  // most 15 characters; either limit alone switches that off. full is not the same as a length of
  // 187, as the last row shows.
  for (const BarCase& c : {BarCase{kTileLost, 0.0f, "931.00 MB", true, 187},
                           BarCase{kTileLost, 9.9f, "123456789012345", true, 187},
                           BarCase{kTileLost, 9.9f, "1234567890123456", false, 18},
                           BarCase{kTileLost, 10.0f, "1.00 GB", false, 18},
                           BarCase{kTileVolume, 37.5f, "5.00 GB free of 8.00 GB", false, 70},
                           BarCase{kTileVolume, 0.0f, "1.00 GB", false, 0},
                           BarCase{kTileSystem, 100.0f, "x", false, 187}}) {
    const UsageBar bar = UsageBarOf(c.kind, c.used, c.text);
    EXPECT_EQ(bar.full, c.full) << c.text;
    EXPECT_EQ(bar.length, c.length) << c.text;
  }

  // What follows the name from the dash on is kept, including the trailing blank. Without a dash,
  // or with the dash in first place, only the new name is left.
  EXPECT_EQ(RenamedLostTile("Verlorene Partition-2 ", "Lost partition"), "Lost partition-2 ");
  EXPECT_EQ(RenamedLostTile("NoDash ", "Lost partition"), "Lost partition");
  EXPECT_EQ(RenamedLostTile("-2 ", "Lost partition"), "Lost partition");
}

}  // namespace
