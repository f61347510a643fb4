// Where a found FAT file's directory entry lies, looked up again in its folder at save: the fixed
// root, a folder's later clusters, a long name cut by a cluster boundary, and folders that give
// no place (a looping chain, two entries alike, a boot sector that is not the scan's). And what
// the volume's files hold now when a loaded result is settled: the chains live entries name.
#include <gtest/gtest.h>

#include <memory>

#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATRecordPlaces.h"
#include "model/FileNode.h"
#include "model/FileSystemRegistry.h"
#include "tests/support/FaultyDevice.h"
#include "tests/support/FatTestImages.h"
#include "tests/support/MemDevice.h"

using namespace fattest;
using testsupport::MemDevice;

namespace {

// FAT16, 512-byte sectors and clusters: the boot sector, two FATs of 32 sectors, a fixed root of
// 512 entries (sectors 65-96), cluster 2 at sector 97.
constexpr uint32_t kFatSectors = 32;
constexpr uint64_t kRootByte = 65 * 512;
constexpr uint64_t kDataSector = 97;
uint64_t ClusterByte(uint32_t c) { return (kDataSector + c - 2) * 512; }

struct Volume {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1024 * 512, 0);

  Volume() {
    BootParams b;
    b.sectorsPerCluster = 1;
    b.totalSectors = 1024;
    b.sectorsPerFat = kFatSectors;
    const std::vector<uint8_t> boot = MakeBootSector(b);
    std::copy(boot.begin(), boot.end(), bytes.begin());
    Link(0, 0xFFF8);
    Link(1, 0xFFFF);
  }
  // Both copies of the table.
  void Link(uint32_t cluster, uint16_t next) {
    for (uint32_t copy = 0; copy < 2; ++copy) Put16(&bytes[(1 + copy * kFatSectors) * 512 + cluster * 2], next);
  }
  void Put(uint64_t byte, const std::vector<uint8_t>& what) {
    std::copy(what.begin(), what.end(), bytes.begin() + byte);
  }
};

CFileNode* FileNode(const char* name, uint32_t first, uint32_t size, uint32_t parent) {
  CFATFileProperties* p = CreateFATFileProperties();
  p->SetName(name);
  p->SetFirstCluster(first);
  p->SetFileSize(size);
  p->SetParentCluster(parent);
  CFileNode* node = CreateFileNode();
  node->SetProperties(p);
  return node;
}

struct Placed {
  bool found;
  uint64_t byte;
  uint32_t length;
};

Placed PlaceOf(const std::vector<uint8_t>& volume, CFileNode* file, int64_t dataStart = kDataSector,
               EFileSystemType type = FS_FAT16) {
  MemDevice device(volume);
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(type);
  root->SetFileSystemInfo(dataStart, 1);
  root->AddChild(file);
  Placed placed{false, 0, 0};
  if (std::unique_ptr<IRecordPlaces> places = MakeFatRecordPlaces(root, &device))
    placed.found = places->Place(file, &placed.byte, &placed.length);
  DeleteFileTree(root);
  return placed;
}

}  // namespace

TEST(FatRecordPlaces, FindsTheEntryWithItsLongNameOrGivesNone) {
  struct Case {
    const char* what;
    uint32_t parent;        // the folder cluster the properties keep (0: the root)
    uint64_t entryByte;     // where the 8.3 entry is written
    uint64_t longNameByte;  // where its two long-name entries are (0: it has none)
    bool twice;             // the same entry again right after it
    bool found;
    uint64_t byte;
    uint32_t length;
  };
  const Case cases[] = {
      {"fixed root, long name", 0, kRootByte + 3 * 32, kRootByte + 32, false, true, kRootByte + 32, 96},
      {"fixed root, 8.3 name", 0, kRootByte + 5 * 32, 0, false, true, kRootByte + 5 * 32, 32},
      {"second cluster of a folder", 3, ClusterByte(4) + 64, 0, false, true, ClusterByte(4) + 64, 32},
      // Folder 7 goes on in cluster 9: the long name's entries lie apart from the 8.3 entry.
      {"long name across clusters apart", 7, ClusterByte(9), ClusterByte(7) + 512 - 64, false, true, ClusterByte(9),
       32},
      {"looping folder chain", 5, ClusterByte(6) + 32, 0, false, false, 0, 0},
      {"two entries alike", 0, kRootByte + 2 * 32, 0, true, false, 0, 0},
      {"folder not holding it", 3, ClusterByte(11), 0, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Link(3, 4);
    v.Link(4, 0xFFFF);
    v.Link(5, 6);
    v.Link(6, 5);
    v.Link(7, 9);
    v.Link(9, 0xFFFF);
    // The entry: deleted, its first cluster 20, 1000 bytes.
    Entry e;
    e.name83 = "REPORT~1TXT";
    e.cluster = 20;
    e.size = 1000;
    e.deleted = true;
    if (c.longNameByte) v.Put(c.longNameByte, MakeLongName(u"report-2021.txt", true, e.name83));
    v.Put(c.entryByte, MakeEntry(e));
    if (c.twice) v.Put(c.entryByte + 32, MakeEntry(e));
    const char* name = c.longNameByte ? "report-2021.txt" : "#EPORT~1.TXT";
    const Placed placed = PlaceOf(v.bytes, FileNode(name, 20, 1000, c.parent));
    EXPECT_EQ(placed.found, c.found);
    if (c.found) {
      EXPECT_EQ(placed.byte, c.byte);
      EXPECT_EQ(placed.length, c.length);
    }
  }
}

// A root whose data area is not where the boot sector puts it was not read from this volume:
// nothing of it gets a place.
TEST(FatRecordPlaces, NoPlacesWhenTheBootSectorDisagreesWithTheRoot) {
  Volume v;
  Entry e;
  e.name83 = "A       TXT";
  e.cluster = 20;
  e.size = 10;
  v.Put(kRootByte, MakeEntry(e));
  EXPECT_TRUE(PlaceOf(v.bytes, FileNode("A.TXT", 20, 10, 0)).found);
  EXPECT_FALSE(PlaceOf(v.bytes, FileNode("A.TXT", 20, 10, 0), kDataSector + 8).found);
}

// FAT32: the root's chain from the boot sector (a link the first table copy lost is taken from
// the second), and a deleted entry whose cluster's high word the deletion cleared and the scan
// repaired matches on its low word; a live entry must name the cluster whole.
TEST(FatRecordPlaces, Fat32RootAndRepairedFirstClusters) {
  struct Case {
    const char* what;
    bool firstCopyLinks;  // whether the first copy still links the root's two clusters
    bool deleted;
    uint32_t stored;  // the first cluster the entry holds
    bool found;
  };
  const Case cases[] = {
      {"repaired high word", true, true, 0x0014, true},
      {"link lost in the first copy", false, true, 0x0014, true},
      {"live entry, whole cluster", true, false, 0x10014, true},
      {"live entry, other high word", true, false, 0x0014, false},
  };
  // 32 reserved sectors, two FATs of 16 sectors, cluster 2 (the root's first) at sector 64.
  constexpr uint64_t kData = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(2048 * 512, 0);
    BootParams b;
    b.type = 2;
    b.sectorsPerCluster = 1;
    b.reserved = 32;
    b.totalSectors = 2048;
    b.sectorsPerFat = 16;
    const std::vector<uint8_t> boot = MakeBootSector(b);
    std::copy(boot.begin(), boot.end(), bytes.begin());
    for (uint32_t copy = 0; copy < 2; ++copy) {
      uint8_t* table = &bytes[(32 + copy * 16) * 512];
      Put32(table, 0x0FFFFFF8);
      Put32(table + 4, 0x0FFFFFFF);
      Put32(table + 2 * 4, copy == 0 && !c.firstCopyLinks ? 0 : 3);
      Put32(table + 3 * 4, 0x0FFFFFFF);
    }
    Entry e;
    e.name83 = "A       BIN";
    e.cluster = c.stored;
    e.size = 100;
    e.deleted = c.deleted;
    const uint64_t at = (kData + 1) * 512 + 64;  // in cluster 3, the root's second
    const std::vector<uint8_t> entry = MakeEntry(e);
    std::copy(entry.begin(), entry.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
    const Placed placed = PlaceOf(bytes, FileNode(c.deleted ? "#.BIN" : "A.BIN", 0x10014, 100, 0), kData, FS_FAT32);
    EXPECT_EQ(placed.found, c.found);
    if (c.found) {
      EXPECT_EQ(placed.byte, at);
    }
  }
}

// What holds clusters now, for a loaded result: the chains the live entries name, down through the
// live folders (a folder naming its own parent read once), a first cluster a live entry names even where
// the FAT reads it free. A chain the FAT keeps that no live entry names (a deleted folder's
// entries, a chain longer than the deleted entry on it) is the FAT's alone: it takes nothing and
// doubts; one a delete cut short left, ending where its entry's size ends, is that file's own and
// free, as the scan reads it; a bad cluster holds nothing. Where a live folder cannot be read,
// what it may name is not known: the FAT says there, as the records.
TEST(FatRecordPlaces, HeldNowIsWhatTheLiveEntriesName) {
  Volume v;
  const auto put = [&](uint64_t byte, const char* name83, uint8_t attr, uint32_t cluster, bool deleted,
                       uint32_t size = 512) {
    Entry e;
    e.name83 = name83;
    e.attr = attr;
    e.cluster = cluster;
    e.size = attr & 0x10 ? 0 : size;
    e.deleted = deleted;
    v.Put(byte, MakeEntry(e));
  };
  put(kRootByte, "A       BIN", 0x20, 20, false);            // 20 -> 21
  put(kRootByte + 32, "SUB        ", 0x10, 30, false);       // 30 -> 31
  put(kRootByte + 64, "C       BIN", 0x20, 60, false);        // 60: free in the FAT
  put(kRootByte + 96, "LEFT    BIN", 0x20, 50, true, 1000);   // 50 -> 51: a delete cut short
  put(kRootByte + 192, "SHORT   BIN", 0x20, 55, true);        // 55 -> 56: longer than its entry
  put(kRootByte + 128, "OLD        ", 0x10, 80, true);        // a deleted folder
  put(kRootByte + 160, "LABEL      ", 0x08, 90, false);       // a label names no cluster
  put(ClusterByte(30), ".          ", 0x10, 30, false);
  put(ClusterByte(30) + 32, "..         ", 0x10, 0, false);
  put(ClusterByte(30) + 64, "AGAIN      ", 0x10, 30, false);  // SUB inside itself
  put(ClusterByte(31) + 64, "B       BIN", 0x20, 40, false);  // in SUB's second cluster
  put(ClusterByte(80), "GONE    BIN", 0x20, 85, false);       // in the deleted folder
  v.Link(20, 21);
  v.Link(21, 0xFFFF);
  v.Link(30, 31);
  v.Link(31, 0xFFFF);
  v.Link(40, 0xFFFF);
  v.Link(50, 51);
  v.Link(51, 0xFFFF);
  v.Link(55, 56);
  v.Link(56, 0xFFFF);
  v.Link(70, 0xFFF7);
  v.Link(80, 0xFFFF);
  v.Link(85, 0xFFFF);
  v.Link(90, 0xFFFF);
  const auto heldOf = [&](IStorageDevice* device, HeldNow want = HeldNow::Record) {
    CFileSystemNode* root = CreateFileSystemNode();
    root->SetFileSystemType(FS_FAT16);
    root->SetFileSystemInfo(kDataSector, 1);
    HeldNowStretch held = FatHeldNow(root, device);
    DeleteFileTree(root);
    std::vector<uint32_t> out;
    if (!held) return out;
    // Runs count from cluster 2.
    for (int64_t r = 0; r < 120;) {
      HeldNow state = HeldNow::Free;
      const int64_t next = held(r, 120, &state);
      EXPECT_GT(next, r);
      for (int64_t c = r; c < next; ++c)
        if (state == want) out.push_back(static_cast<uint32_t>(c + 2));
      r = next;
    }
    return out;
  };
  MemDevice device(v.bytes);
  EXPECT_EQ(heldOf(&device), (std::vector<uint32_t>{20, 21, 30, 31, 40, 60}));
  EXPECT_EQ(heldOf(&device, HeldNow::BitsOnly), (std::vector<uint32_t>{55, 56, 80, 85, 90}));
  // SUB's second cluster cannot be read: B.BIN's chain is not known, and the FAT says for every
  // cluster no live entry read names.
  testsupport::FaultyDevice failing(&device);
  failing.FailRange(kDataSector + 31 - 2, 1);
  EXPECT_EQ(heldOf(&failing), (std::vector<uint32_t>{20, 21, 30, 31, 40, 50, 51, 55, 56, 60, 80, 85, 90}));
  EXPECT_EQ(heldOf(&failing, HeldNow::BitsOnly), std::vector<uint32_t>{});
}
