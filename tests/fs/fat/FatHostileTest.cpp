// The deleted-file search against damaged and hostile variants of the fixture images, its
// arguments, stop and pause, and the FAT32 first-cluster repair.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "fs/fat/FATDBR.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATQuickSearch.h"
#include "fs/fat/FATTable.h"
#include "fs/fat/FATDirectoryWalker.h"
#include "storage/BasicPartitionDevice.h"
#include "tests/support/FatTestImages.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/ScriptedProgress.h"
#include "tests/support/TempDir.h"

using namespace fattest;
using testsupport::MemDevice;
using testsupport::RecordingTreeBuilder;
using testsupport::ScriptedProgress;

namespace {

// Where the clusters of an image lie, from its boot sector.
struct Geometry {
  size_t base = 0;  // byte offset of the volume in the image
  uint32_t sectorSize = 512, spc = 1;
  uint64_t fatStart = 0, dataStart = 0;
  int type = 8;
  size_t ClusterOffset(uint32_t c) const { return base + (dataStart + uint64_t(c - 2) * spc) * sectorSize; }
  size_t ClusterBytes() const { return size_t(spc) * sectorSize; }
};

Geometry ReadGeometry(const std::vector<uint8_t>& img, uint32_t sectorSize, size_t base) {
  CFATDBR dbr(img.data() + base, static_cast<int>(sectorSize), true);
  Geometry g;
  g.base = base;
  g.sectorSize = sectorSize;
  g.spc = dbr.GetSectorsPerCluster();
  g.fatStart = dbr.GetReservedSectors();
  g.dataStart = dbr.GetDataStartOffset();
  g.type = dbr.GetFATType();
  return g;
}

// Byte offset of the 8.3 entry with these 11 name bytes (first byte as stored) and attribute
// bit, searched in the data area and the fixed root; the names used are unique in the images.
size_t FindEntry(const std::vector<uint8_t>& img, const Geometry& g, const std::string& name11, bool directory) {
  size_t from = g.base + g.fatStart * g.sectorSize;
  for (size_t off = from - from % 32; off + 32 <= img.size(); off += 32) {
    if (std::memcmp(&img[off], name11.data(), 11) == 0 && ((img[off + 11] & 0x10) != 0) == directory &&
        img[off + 11] != 0x0F)
      return off;
  }
  ADD_FAILURE() << "no entry " << name11;
  return 0;
}

uint32_t ClusterOf(const std::vector<uint8_t>& img, size_t entry) {
  return uint32_t(img[entry + 26] | (img[entry + 27] << 8)) | (uint32_t(img[entry + 20] | (img[entry + 21] << 8)) << 16);
}

struct Volume {
  Volume(const char* name, uint32_t sectorSize, uint64_t window) {
    bytes = LoadImage(name);
    geo = ReadGeometry(bytes, sectorSize, window * sectorSize);
    this->sectorSize = sectorSize;
    this->window = window;
  }
  // Runs the search over the (possibly patched) bytes.
  int Search(RecordingTreeBuilder& builder, IProgress* progress, std::unique_ptr<MemDevice>* keep = nullptr) {
    auto mem = std::make_unique<MemDevice>(bytes, static_cast<int>(sectorSize));
    std::unique_ptr<CBasicPartitionDevice> part;
    IStorageDevice* dev = mem.get();
    if (window) {
      part = std::make_unique<CBasicPartitionDevice>(mem.get(), window, mem->GetTotalSectors() - window);
      dev = part.get();
    }
    std::unique_ptr<CFATQuickSearch> search(CreateFATQuickSearch());
    search->SetTreeBuilder(&builder);
    int r = search->Search(dev, progress);
    flags = search->Partition().GetFlags();
    dataStart = search->Partition().DataStartSector;
    spc = search->Partition().SectorsPerCluster;
    if (keep) *keep = std::move(mem);
    return r;
  }
  std::vector<uint8_t> bytes;
  Geometry geo;
  uint32_t sectorSize;
  uint64_t window;
  uint32_t flags = 0;
  int64_t dataStart = 0;
  int spc = 0;
};

void SetRevise(testsupport::ProgramDirOverride& dir, int on) {
  std::ofstream(dir.file("Config.dat")) << "[register]\nbRevise=" << on << "\n";
}

std::set<std::string> Paths(const RecordingTreeBuilder& b) {
  std::set<std::string> out;
  for (auto& [p, n] : b.ByPath()) out.insert(p);
  return out;
}

}  // namespace

TEST(FatQuickSearch, ArgumentsBootSectorsAndBackup) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 0);
  std::unique_ptr<CFATQuickSearch> search(CreateFATQuickSearch());
  RecordingTreeBuilder builder;
  search->SetTreeBuilder(&builder);
  ScriptedProgress progress;
  MemDevice blank(std::vector<uint8_t>(64 * 512, 0));
  EXPECT_EQ(search->Search(nullptr, &progress), kFatSearchBadArguments);
  EXPECT_EQ(search->Search(&blank, nullptr), kFatSearchBadArguments);
  EXPECT_EQ(blank.ReadCount(), 0u);
  EXPECT_EQ(search->Search(&blank, &progress), kFatSearchNoBootSector);
  EXPECT_TRUE(builder.Roots().empty());
  EXPECT_TRUE(builder.FoundNodes().empty());

  // A device of 8192 bytes holding only a boot sector that claims far more.
  MemDevice tiny(std::vector<uint8_t>(8192, 0));
  BootParams p;
  auto boot = MakeBootSector(p);
  std::copy(boot.begin(), boot.end(), tiny.Bytes().begin());
  Put32(&tiny.Bytes()[512], 0xFFFFFFF8);  // a FAT16 copy where the boot sector puts it
  RecordingTreeBuilder b2;
  search->SetTreeBuilder(&b2);
  EXPECT_EQ(search->Search(&tiny, &progress), 0);

  // FAT32 with sector 0 zeroed: the backup at sector 6 gives the same listing.
  Volume intact("fat32", 512, 2048), damaged("fat32", 512, 2048);
  std::fill_n(damaged.bytes.begin() + 2048 * 512, 512, 0);
  RecordingTreeBuilder b3, b4;
  ScriptedProgress p3, p4;
  ASSERT_EQ(intact.Search(b3, &p3), 0);
  ASSERT_EQ(damaged.Search(b4, &p4), 0);
  EXPECT_EQ(Paths(b3), Paths(b4));
  EXPECT_EQ(damaged.flags, 4u | 8u | 64u | 128u);

  // A boot sector whose data area starts past its own total is refused before anything large
  // is sized from it.
  Volume low("fat16", 512, 0);
  Put16(&low.bytes[19], 100);
  RecordingTreeBuilder b5;
  ScriptedProgress p5;
  EXPECT_EQ(low.Search(b5, &p5), kFatSearchNoBootSector);
}

TEST(FatQuickSearch, StopPauseAndProgress) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 0);
  Volume v("fat16", 512, 0);
  {
    RecordingTreeBuilder b;
    ScriptedProgress progress;
    ASSERT_EQ(v.Search(b, &progress), 0);
    size_t steps = 0;
    uint64_t last = 0;
    for (const auto& r : progress.Records()) {
      EXPECT_EQ(r.Kind, 2u);
      EXPECT_EQ(r.TotalUnits, 100u);
      EXPECT_GE(r.DoneUnits, last);
      last = r.DoneUnits;
      ++steps;
    }
    EXPECT_GE(steps, 2u);
    EXPECT_LE(steps, 101u);
  }
  {
    // Stop after a few calls: the deleted folders met so far still reach the builder.
    RecordingTreeBuilder b;
    ScriptedProgress progress(6);
    EXPECT_EQ(v.Search(b, &progress), kFatSearchStopped);
    EXPECT_EQ(b.Roots().size(), 1u);
    bool deletedFolder = false;
    for (CFileNode* n : b.FoundNodes())
      deletedFolder |= (n->GetProperties()->GetAttributes() & 0x10) && n->GetProperties()->GetStatusFlags() == 1;
    EXPECT_TRUE(deletedFolder);
  }
  {
    // A pause parks the walk inside Continued until it is released.
    RecordingTreeBuilder b;
    ScriptedProgress progress;
    progress.BlockAtCall(3);
    int result = -1;
    std::thread t([&] { result = v.Search(b, &progress); });
    ASSERT_TRUE(progress.WaitUntilBlocked());
    size_t before = b.FoundCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(b.FoundCount(), before);
    progress.Release();
    t.join();
    EXPECT_EQ(result, 0);
  }
}

TEST(FatQuickSearch, LongNameRunCarriedAcrossGroups) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 0);
  Volume v("fat16", 512, 0);
  RecordingTreeBuilder b;
  ScriptedProgress progress;
  ASSERT_EQ(v.Search(b, &progress), 0);
  EXPECT_EQ(b.ByPath().count("Frag/Straddling long name.txt"), 1u);
  // Two long-name entries carried, 32 bytes each.
  EXPECT_NE(testsupport::ReadFileText(dir.file("Kestrix.log")).find("Found unproessed buffer, lengh:64 bytes"),
            std::string::npos);
}

TEST(FatQuickSearch, HostileDirectories) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 0);
  Volume v("fat16", 512, 0);
  const size_t docs = FindEntry(v.bytes, v.geo, "DOCS       ", true);
  const size_t nested = FindEntry(v.bytes, v.geo, "NESTED     ", true);
  const uint32_t docsCluster = ClusterOf(v.bytes, docs);
  const uint32_t nestedCluster = ClusterOf(v.bytes, nested);
  const size_t projects = FindEntry(v.bytes, v.geo, "\xE5ROJECTS   ", true);
  const uint32_t projectsCluster = ClusterOf(v.bytes, projects);

  // Inside Docs/Nested (after its dot entries): a live folder naming Docs' cluster, one naming
  // Nested's own cluster, and one past the volume. Inside the deleted Projects: a live folder
  // naming Projects, which would win over the deleted one and close a loop.
  auto putDir = [&](size_t at, const char* name, uint32_t cluster) {
    Entry e;
    e.name83 = name;
    e.attr = 0x10;
    e.cluster = cluster;
    auto b = MakeEntry(e);
    std::copy(b.begin(), b.end(), v.bytes.begin() + static_cast<long>(at));
  };
  const size_t nestedDir = v.geo.ClusterOffset(nestedCluster);
  // Find free slots after the existing entries of Nested.
  size_t slot = nestedDir + 64;
  while (v.bytes[slot] != 0) slot += 32;
  putDir(slot, "UPLOOP     ", docsCluster);
  putDir(slot + 32, "SELF       ", nestedCluster);
  putDir(slot + 64, "FARAWAY    ", 0xFFFF0);
  const size_t projDir = v.geo.ClusterOffset(projectsCluster);
  size_t pslot = projDir + 64;
  while (v.bytes[pslot] != 0 && v.bytes[pslot] != 0xE5) pslot += 32;
  while (v.bytes[pslot] != 0) pslot += 32;
  putDir(pslot, "BACKUP     ", projectsCluster);

  RecordingTreeBuilder b;
  ScriptedProgress progress;
  ASSERT_EQ(v.Search(b, &progress), 0);
  auto paths = Paths(b);
  EXPECT_TRUE(paths.count("Docs/Quarterly report 2023.xlsx"));
  EXPECT_TRUE(paths.count("Projects/Sub dir/#OTES.TXT"));
  EXPECT_FALSE(paths.count("Docs/Nested/SELF"));
  EXPECT_FALSE(paths.count("Docs/Nested/FARAWAY"));
  EXPECT_NE(testsupport::ReadFileText(dir.file("Kestrix.log")).find("Some thing must be wrong!"), std::string::npos);

  // An unreadable sector of the root loses only the entries it holds.
  Volume u("fat16", 512, 0);
  RecordingTreeBuilder full, bu;
  ScriptedProgress pf, pu;
  ASSERT_EQ(u.Search(full, &pf), 0);
  auto mem = std::make_unique<MemDevice>(u.bytes);
  const uint64_t rootSecond = (u.geo.dataStart - CFATDBR(u.bytes.data(), 512).GetRootDirSectors()) + 1;
  mem->FailSector(rootSecond);
  std::unique_ptr<CFATQuickSearch> search(CreateFATQuickSearch());
  search->SetTreeBuilder(&bu);
  ASSERT_EQ(search->Search(mem.get(), &pu), 0);
  auto before = Paths(full), after = Paths(bu);
  EXPECT_LT(after.size(), before.size());
  EXPECT_TRUE(after.count("Docs/Quarterly report 2023.xlsx"));  // its folder's entry is in the first sector
  for (const auto& p : after) EXPECT_TRUE(before.count(p)) << p;
}

TEST(FatWalker, SameClusterFoldersTable) {
  struct Case {
    int existing, fresh;
    uint64_t existingTime, freshTime;
    int sign;  // -1 new wins, 1 or 0 existing stays
  };
  const Case cases[] = {
      {8, 8, 0, 0, 0}, {8, 0, 0, 0, -1}, {1, 8, 0, 0, 1},  {1, 1, 5, 9, -1},
      {1, 1, 9, 5, 1}, {1, 1, 5, 5, 1},  {1, 0, 0, 0, -1}, {0, 1, 0, 0, 1},
      {0, 8, 0, 0, 1}, {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CFATFileProperties* a = CreateFATFileProperties();
    CFATFileProperties* b = CreateFATFileProperties();
    a->SetStatusFlags(c.existing);
    b->SetStatusFlags(c.fresh);
    // Modification times through the DOS path: minute differences.
    a->SetModificationTimeFromDos(DosDate(2021, 1, 1), DosTime(10, int(c.existingTime), 0));
    b->SetModificationTimeFromDos(DosDate(2021, 1, 1), DosTime(10, int(c.freshTime), 0));
    int r = CompareSameClusterDirectories(a, b);
    EXPECT_EQ(r < 0 ? -1 : (r > 0 ? 1 : 0), c.sign) << c.existing << "/" << c.fresh;
    a->Release();
    b->Release();
  }
  EXPECT_FALSE(CFatDirectoryWalker::IsPEImage(nullptr, 100));
  std::vector<uint8_t> mz(512, 0);
  mz[0] = 'M';
  mz[1] = 'Z';
  Put32(&mz[60], 0xFFFFFFFE);
  EXPECT_FALSE(CFatDirectoryWalker::IsPEImage(mz.data(), mz.size()));
  Put32(&mz[60], 0x80);
  mz[0x80] = 'P';
  mz[0x81] = 'E';
  EXPECT_TRUE(CFatDirectoryWalker::IsPEImage(mz.data(), mz.size()));
  EXPECT_FALSE(CFatDirectoryWalker::IsPEImage(mz.data(), 0x82));
}

TEST(FatWalker, LoopingDirectoryChainStopsAndKeepsWhatItRead) {
  // Cluster 2 at sector 10; the folder at cluster 5 continues in 6, which leads back to 5.
  std::vector<uint8_t> img(100 * 512, 0);
  auto put = [&](size_t off, const Entry& e) {
    auto b = MakeEntry(e);
    std::copy(b.begin(), b.end(), img.begin() + long(off));
  };
  Entry dot;
  dot.name83 = ".          ";
  dot.attr = 0x10;
  dot.cluster = 5;
  Entry dotdot = dot;
  dotdot.name83 = "..         ";
  dotdot.cluster = 0;
  Entry a;
  a.name83 = "FIRST   TXT";
  a.deleted = true;
  a.cluster = 20;
  a.size = 10;
  Entry b = a;
  b.name83 = "SECOND  TXT";
  b.cluster = 21;
  const size_t c5 = (10 + 3) * 512, c6 = (10 + 4) * 512;
  put(c5, dot);
  put(c5 + 32, dotdot);
  put(c5 + 64, a);
  put(c6, b);
  MemDevice dev(img);
  std::vector<uint8_t> fat(512, 0);
  Put32(&fat[0], 0xFFFFFFF8);
  Put16(&fat[2 * 5], 6);
  Put16(&fat[2 * 6], 5);
  CDoubleFATTable table(new CFAT16Table(fat.data(), fat.size()), nullptr);
  CFatDirectoryWalker w(nullptr, &dev, FS_FAT16, 0, 1, 0, 0, 0, 1, 10, 100, &table);
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT16);
  CFileNode* folder = NewFileNode();
  CFATFileProperties* fp = CreateFATFileProperties();
  fp->SetAttributes(0x10);
  fp->SetFirstCluster(5);
  folder->SetProperties(fp);
  root->AddChild(folder);
  FatNodeList pending;
  EXPECT_EQ(w.ParseDirectoryChain(folder, 5, pending, 0, 0), 0);
  std::set<std::string> names;
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) names.insert(c->GetProperties()->GetName());
  EXPECT_EQ(names, (std::set<std::string>{"#IRST.TXT", "#ECOND.TXT"}));
  DeleteFileTree(root);
}

TEST(FatWalker, FolderChainLongerThanFatAllowsStopsAt65536Entries) {
  testsupport::ProgramDirOverride program;
  // 8 sectors per cluster (128 entries), cluster 2 at sector 10; the folder at cluster 5 runs
  // through 520 clusters, 8 more than 65,536 entries fill. Every entry is a deleted empty file
  // (no node) but two: one in the first cluster, one past the limit.
  constexpr uint32_t kSpc = 8, kFirst = 5, kClusters = 520;
  constexpr uint64_t kTotal = 10 + (kFirst + kClusters) * kSpc;
  std::vector<uint8_t> img(kTotal * 512, 0);
  auto at = [&](uint32_t cluster, size_t entry) { return (10 + (cluster - 2) * kSpc) * 512 + entry * 32; };
  auto put = [&](size_t off, const Entry& e) {
    auto b = MakeEntry(e);
    std::copy(b.begin(), b.end(), img.begin() + long(off));
  };
  Entry filler;
  filler.name83 = "FILLER  BIN";
  filler.deleted = true;
  for (uint32_t c = kFirst; c < kFirst + kClusters; ++c)
    for (size_t i = 0; i < kSpc * 16; ++i) put(at(c, i), filler);
  Entry dot;
  dot.name83 = ".          ";
  dot.attr = 0x10;
  dot.cluster = kFirst;
  Entry dotdot = dot;
  dotdot.name83 = "..         ";
  dotdot.cluster = 0;
  put(at(kFirst, 0), dot);
  put(at(kFirst, 1), dotdot);
  Entry early = filler;
  early.name83 = "EARLY   TXT";
  early.cluster = 3;
  early.size = 10;
  put(at(kFirst, 2), early);
  Entry late = early;
  late.name83 = "LATE    TXT";
  put(at(kFirst + kClusters - 1, 5), late);
  MemDevice dev(img);
  std::vector<uint8_t> fat(2 * (kFirst + kClusters + 1), 0);
  Put32(&fat[0], 0xFFFFFFF8);
  for (uint32_t c = kFirst; c < kFirst + kClusters; ++c) Put16(&fat[2 * c], static_cast<uint16_t>(c + 1));
  Put16(&fat[2 * (kFirst + kClusters - 1)], 0xFFFF);
  CDoubleFATTable table(new CFAT16Table(fat.data(), fat.size()), nullptr);
  CFatDirectoryWalker w(nullptr, &dev, FS_FAT16, 0, kSpc, 0, 0, 0, 1, 10, kTotal, &table);
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT16);
  CFileNode* folder = NewFileNode();
  CFATFileProperties* fp = CreateFATFileProperties();
  fp->SetAttributes(0x10);
  fp->SetFirstCluster(kFirst);
  folder->SetProperties(fp);
  root->AddChild(folder);
  FatNodeList pending;
  EXPECT_EQ(w.ParseDirectoryChain(folder, kFirst, pending, 0, 0), 1);
  std::set<std::string> names;
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) names.insert(c->GetProperties()->GetName());
  EXPECT_EQ(names, (std::set<std::string>{"#ARLY.TXT"}));
  const std::string log = testsupport::ReadFileText(program.file("Kestrix.log"));
  const std::string line = "holds more than 65536 entries";
  const size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "one line";
  DeleteFileTree(root);
}
