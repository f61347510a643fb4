// The FAT32 first-cluster repair, the deleted-folder retry and the rebuilt lost folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <set>

#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "fs/fat/FATDBR.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATQuickSearch.h"
#include "fs/fat/FATTable.h"
#include "fs/fat/FATDirEntry.h"
#include "fs/fat/FATDirectoryWalker.h"
#include "model/RawFileAnalyser.h"
#include "platform/Alloc.h"
#include "raw/RawFileAnalysers.h"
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

void SetRevise(testsupport::ProgramDirOverride& dir, int on) {
  std::ofstream(dir.file("Config.dat")) << "[register]\nbRevise=" << on << "\n";
}

// A sibling as the repair sees it.
CFileNode* Sibling(uint32_t cluster, uint64_t size, int minute, int status, bool folder = false) {
  CFATFileProperties* p = CreateFATFileProperties();
  p->SetFirstCluster(cluster);
  p->SetFileSize(static_cast<int64_t>(size));
  p->SetCreationTimeFromDos(DosDate(2021, 6, 15), DosTime(10, minute, 0));
  p->SetStatusFlags(status);
  if (folder) p->SetAttributes(0x10);
  CFileNode* n = NewFileNode();
  n->SetProperties(p);
  return n;
}

uint64_t At(int minute) { return DosDateTimeToFileTimeUtc(DosDate(2021, 6, 15), DosTime(10, minute, 0)); }

class QuickOwner : public IFatWalkOwner {
 public:
  IDirecotryTreeBuilder* GetTreeBuilder() override { return &builder; }
  IProgress* GetProgress() override { return &progress; }
  CFATSearchedPartitionInfo* GetQuickPartition() override { return quick ? &record : nullptr; }
  RecordingTreeBuilder builder;
  ScriptedProgress progress;
  CFATSearchedPartitionInfo record{512};
  bool quick = true;
};

}  // namespace

TEST(FatRepair, GuessTable) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 1);
  MemDevice dev(std::vector<uint8_t>(1024 * 512, 0));
  // One sector per cluster, cluster 2 at sector 100, a volume of 0x200000 clusters.
  CFatDirectoryWalker w(nullptr, &dev, FS_FAT32, 0, 1, 0, 0, 2, 1, 100, 0x200000, nullptr);
  struct Case {
    const char* what;
    std::vector<CFileNode*> siblings;
    uint64_t size;
    uint64_t cluster;
    uint64_t expected;
  };
  std::vector<Case> cases = {
      {"high cluster left alone", {}, 100, 0x12345, 0x12345},
      {"no siblings", {}, 100, 0x0100, 0x0100},
      {"deleted neighbour just before", {Sibling(0x12345, 3 * 512, 9, 1)}, 100, 0x0100, 0x10100},
      // Taken for a live file it would give 0x20100: overwritten, it is still a deleted entry.
      {"overwritten deleted neighbour", {Sibling(0x2FFFE, 3 * 512, 9, FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN)},
       100, 0x0100, 0x30100},
      {"earlier live ones ending past 0x10000", {Sibling(0x8000, 512, 1, 0), Sibling(0xFFF0, 0x20 * 512, 5, 0)}, 100, 0x0100,
       0x10100},
      {"and one later sibling", {Sibling(0xFFF0, 0x20 * 512, 5, 0), Sibling(0x9000, 512, 20, 0)}, 100, 0x0100, 0x0100},
      {"5 GB sibling ignored", {Sibling(0x30000, 5000000000ull, 9, 0)}, 100, 0x0100, 0x0100},
      {"earlier and later both high: nearer wins", {Sibling(0x20010, 512, 2, 0), Sibling(0x30010, 512, 11, 0)}, 100, 0x0100,
       0x30100},
  };
  for (auto& c : cases) {
    FatNodeList siblings(c.siblings.begin(), c.siblings.end());
    EXPECT_EQ(w.RepairFirstCluster(siblings, c.size, c.cluster, At(10)), c.expected) << c.what;
    for (CFileNode* n : c.siblings) DestroyFileNode(n);
  }
}

TEST(FatRepair, KnownStartsAndUnbuildableGuess) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 1);
  // Cluster 2 at sector 10, 100 sectors in all. The directory at cluster 5: its dot entries, a
  // live file far out (created first), a deleted file at 0x50 and a deleted executable at 0x30.
  std::vector<uint8_t> img(100 * 512, 0);
  auto putAt = [&](size_t off, const std::vector<uint8_t>& b) { std::copy(b.begin(), b.end(), img.begin() + long(off)); };
  const size_t d = (10 + 3) * 512;
  Entry dot;
  dot.name83 = ".          ";
  dot.attr = 0x10;
  dot.cluster = 5;
  Entry dotdot = dot;
  dotdot.name83 = "..         ";
  dotdot.cluster = 0;
  Entry live;
  live.name83 = "LIVE    BIN";
  live.cluster = 0x10050;
  live.size = 4096;
  live.ctime = DosTime(9, 0, 0);
  Entry gone;
  gone.name83 = "GONE    TXT";
  gone.deleted = true;
  gone.cluster = 0x50;
  gone.size = 100;
  Entry exe = gone;
  exe.name83 = "TOOL    EXE";
  exe.cluster = 0x30;
  putAt(d, MakeEntry(dot));
  putAt(d + 32, MakeEntry(dotdot));
  putAt(d + 64, MakeEntry(live));
  putAt(d + 96, MakeEntry(gone));
  putAt(d + 128, MakeEntry(exe));
  const size_t exeAt = (10 + 0x30 - 2) * 512;
  img[exeAt] = 'M';
  img[exeAt + 1] = 'Z';
  Put32(&img[exeAt + 60], 0x40);
  img[exeAt + 0x40] = 'P';
  img[exeAt + 0x41] = 'E';
  MemDevice dev(img);
  CDoubleFATTable noFat(nullptr, nullptr);
  QuickOwner owner;
  CFatDirectoryWalker w(&owner, &dev, FS_FAT32, 0, 1, 0, 0, 2, 1, 10, 100, &noFat);
  ASSERT_EQ(w.GetRevise(), 1);
  EXPECT_TRUE(w.IsKnownFileStart(0x30));
  EXPECT_FALSE(w.IsKnownFileStart(0x50));
  EXPECT_TRUE(w.IsKnownFileStart(0x10001));

  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT32);
  CFileNode* folder = NewFileNode();
  CFATFileProperties* fp = CreateFATFileProperties();
  fp->SetAttributes(0x10);
  fp->SetFirstCluster(5);
  folder->SetProperties(fp);
  root->AddChild(folder);
  FatNodeList pending;
  ASSERT_EQ(w.ParseDirectoryChain(folder, 5, pending, 0, 0), 1);
  // The guess (0x10050) lies past the volume: the runs the entry names stay. The files are read
  // as the tree got them (the walk keeps no node of a file once its folder is read).
  EXPECT_EQ(folder->GetFirstChild(), nullptr);
  int found = 0;
  for (CFileNode* c : owner.builder.FoundNodes()) {
    std::unique_ptr<IDataRunList> runs(c->GetProperties()->CreateDataRunList());
    ASSERT_NE(runs, nullptr);
    std::string name = c->GetProperties()->GetName();
    if (name == "#ONE.TXT") {
      EXPECT_EQ(runs->Runs().front(), CDataRun(0x50 - 2, 1));
    }
    if (name == "#OOL.EXE") {
      EXPECT_EQ(runs->Runs().front(), CDataRun(0x30 - 2, 1));
    }
    ++found;
  }
  EXPECT_EQ(found, 2);  // the live file of the live folder is not listed
  DeleteFileTree(root);
}

namespace {

// Cluster 2 at sector 10, one sector per cluster, room for the guessed high clusters.
constexpr size_t kRepairSectors = 10 + 0x10080;

// A FAT32 volume whose folder at cluster 5 holds a live file far out (created first, ending
// past both guesses, which makes them plausible), a deleted "PHOTO.JPG" whose cluster 0x50
// begins with `start`, and a deleted "NOISE.TXT" whose cluster 0x60 holds noise.
std::vector<uint8_t> RepairVolume(const std::vector<uint8_t>& start) {
  std::vector<uint8_t> img(kRepairSectors * 512, 0);
  auto putAt = [&](size_t off, const std::vector<uint8_t>& b) { std::copy(b.begin(), b.end(), img.begin() + long(off)); };
  const size_t d = (10 + 3) * 512;
  Entry dot;
  dot.name83 = ".          ";
  dot.attr = 0x10;
  dot.cluster = 5;
  Entry dotdot = dot;
  dotdot.name83 = "..         ";
  dotdot.cluster = 0;
  Entry live;
  live.name83 = "LIVE    BIN";
  live.cluster = 0x10040;
  live.size = 0x30 * 512;
  live.ctime = DosTime(9, 0, 0);
  Entry photo;
  photo.name83 = "PHOTO   JPG";
  photo.deleted = true;
  photo.cluster = 0x50;
  photo.size = 100;
  Entry noise = photo;
  noise.name83 = "NOISE   TXT";
  noise.cluster = 0x60;
  putAt(d, MakeEntry(dot));
  putAt(d + 32, MakeEntry(dotdot));
  putAt(d + 64, MakeEntry(live));
  putAt(d + 96, MakeEntry(photo));
  putAt(d + 128, MakeEntry(noise));
  putAt((10 + 0x50 - 2) * 512, start);
  for (size_t i = 0; i < 512; ++i) img[(10 + 0x60 - 2) * 512 + i] = static_cast<uint8_t>(i * 37 + 11);
  return img;
}

// Walks the folder of RepairVolume with the registry's first list (or none) and answers the
// first cluster of each listed file's runs, and whether 0x50 counts as a known file start.
std::map<std::string, uint64_t> ClustersAfterWalk(const std::vector<uint8_t>& img, bool analysers) {
  SetRawFileAnalyserFactory({});
  SetRawFileAnalysers({});
  if (analysers) {
    InstallRawFileAnalysers();
    RebuildRawFileAnalyserList();
  }
  MemDevice dev(img);
  CDoubleFATTable noFat(nullptr, nullptr);
  QuickOwner owner;
  CFatDirectoryWalker w(&owner, &dev, FS_FAT32, 0, 1, 0, 0, 2, 1, 10, kRepairSectors - 10, &noFat);
  std::map<std::string, uint64_t> first;
  first["known 0x50"] = w.IsKnownFileStart(0x50);
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT32);
  CFileNode* folder = NewFileNode();
  CFATFileProperties* fp = CreateFATFileProperties();
  fp->SetAttributes(0x10);
  fp->SetFirstCluster(5);
  folder->SetProperties(fp);
  root->AddChild(folder);
  FatNodeList pending;
  EXPECT_EQ(w.ParseDirectoryChain(folder, 5, pending, 0, 0), 1);
  for (CFileNode* c : owner.builder.FoundNodes()) {
    std::unique_ptr<IDataRunList> runs(c->GetProperties()->CreateDataRunList());
    if (runs && !runs->Runs().empty()) first[c->GetProperties()->GetName()] = static_cast<uint64_t>(runs->Runs().front().Start + 2);
  }
  DeleteFileTree(root);
  SetRawFileAnalyserFactory({});
  SetRawFileAnalysers({});
  return first;
}

}  // namespace

// With the carving analysers installed, a deleted file whose named cluster starts a known
// format keeps the runs its entry names; one whose cluster holds noise is moved by the guess.
TEST(FatRepair, RecognisedFileStartsKeepTheirClusters) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 1);
  const auto img = RepairVolume({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
  const auto with = ClustersAfterWalk(img, true);
  EXPECT_EQ(with.at("known 0x50"), 1u);
  EXPECT_EQ(with.at("#HOTO.JPG"), 0x50u);
  EXPECT_EQ(with.at("#OISE.TXT"), 0x10060u);
  const auto without = ClustersAfterWalk(img, false);
  EXPECT_EQ(without.at("known 0x50"), 0u);
  EXPECT_EQ(without.at("#HOTO.JPG"), 0x10050u);
  EXPECT_EQ(without.at("#OISE.TXT"), 0x10060u);
}

// A user's script in the program folder makes its format a known start as well, through the
// user-defined analyser that ends the registry's first list.
TEST(FatRepair, UserDefinedFormatsCountAsKnownStarts) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 1);
  const auto img = RepairVolume({'M', 'Y', 'F', 'M', 'T', 0x01});
  std::filesystem::create_directory(dir.file("CustomFileScript"));
  const std::string script = dir.file("CustomFileScript/myfmt.fhs");
  testsupport::WriteFileText(script, "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x59,0x46,0x4D,0x54,0x01");
  const auto with = ClustersAfterWalk(img, true);
  EXPECT_EQ(with.at("known 0x50"), 1u);
  EXPECT_EQ(with.at("#HOTO.JPG"), 0x50u);
  EXPECT_EQ(with.at("#OISE.TXT"), 0x10060u);
  std::filesystem::remove(script);
  const auto without = ClustersAfterWalk(img, true);
  EXPECT_EQ(without.at("known 0x50"), 0u);
  EXPECT_EQ(without.at("#HOTO.JPG"), 0x10050u);
}

// The quick walk keeps no node of a file once its folder is read. A deleted folder read so and
// then replaced by a later deleted entry of the same cluster (the later change wins) still counts
// as read: the walk does not read it again under the next high words of its cluster, as it did
// not when the folder still held its files' nodes.
TEST(FatRepair, AReplacedFolderWhoseFilesWereHandedIsNotReadAgain) {
  testsupport::ProgramDirOverride dir;
  SetRevise(dir, 1);
  std::vector<uint8_t> img(kRepairSectors * 512, 0);
  auto putAt = [&](size_t cluster, size_t slot, const Entry& e) {
    const std::vector<uint8_t> b = MakeEntry(e);
    std::copy(b.begin(), b.end(), img.begin() + long((10 + cluster - 2) * 512 + slot * 32));
  };
  auto folder = [](const char* name83, uint32_t cluster, bool deleted, uint16_t mtime) {
    Entry e;
    e.name83 = name83;
    e.attr = 0x10;
    e.cluster = cluster;
    e.deleted = deleted;
    e.mtime = mtime;
    return e;
  };
  auto dots = [&](uint32_t cluster) {
    putAt(cluster, 0, folder(".          ", cluster, false, 0));
    putAt(cluster, 1, folder("..         ", 0, false, 0));
  };
  auto deletedFile = [](const char* name83, uint32_t cluster) {
    Entry e;
    e.name83 = name83;
    e.cluster = cluster;
    e.size = 100;
    e.deleted = true;
    return e;
  };
  // The root (cluster 2): an older deleted folder at 5 and a live folder at 6, which holds a
  // newer deleted folder at 5. Cluster 5 holds a deleted file; cluster 0x10005 looks like a
  // folder of its own with another.
  putAt(2, 0, folder("OLD        ", 5, true, DosTime(9, 0, 0)));
  putAt(2, 1, folder("LIVE       ", 6, false, DosTime(9, 0, 0)));
  dots(5);
  putAt(5, 2, deletedFile("FIRST   TXT", 0x20));
  dots(6);
  putAt(6, 2, folder("NEW        ", 5, true, DosTime(11, 0, 0)));
  dots(0x10005);
  putAt(0x10005, 2, deletedFile("OTHER   TXT", 0x21));

  MemDevice dev(img);
  CDoubleFATTable noFat(nullptr, nullptr);
  QuickOwner owner;
  CFatDirectoryWalker w(&owner, &dev, FS_FAT32, 0, 1, 0, 0, 2, 1, 10, kRepairSectors - 10, &noFat);
  w.WalkVolume(0);
  std::multiset<std::string> names;
  for (CFileNode* n : owner.builder.FoundNodes()) names.insert(n->GetProperties()->GetName());
  EXPECT_EQ(names.count("#IRST.TXT"), 1u);
  EXPECT_EQ(names.count("#EW"), 1u);
  EXPECT_EQ(names.count("#LD"), 0u);
  EXPECT_EQ(names.count("#THER.TXT"), 0u);
}

namespace {
// The FAT32 fixture with the high words of every deleted 8.3 entry cleared, as Windows does.
std::vector<uint8_t> Fat32WithoutHighWords() {
  auto img = LoadImage("fat32");
  const size_t base = 2048 * 512;
  CFATDBR dbr(img.data() + base, 512);
  size_t data = base + static_cast<size_t>(dbr.GetDataStartOffset()) * 512;
  for (size_t off = data; off + 32 <= img.size(); off += 32) {
    CFatDirEntry e(&img[off]);
    if (e.IsDeleted() && !e.IsLongName() && e.IsValid(true) && (img[off + 20] || img[off + 21])) {
      img[off + 20] = img[off + 21] = 0;
    }
  }
  return img;
}

struct Fat32Run {
  explicit Fat32Run(std::vector<uint8_t> img) : mem(std::move(img)), part(&mem, 2048, mem.GetTotalSectors() - 2048) {
    search.reset(CreateFATQuickSearch());
    search->SetTreeBuilder(&builder);
  }
  MemDevice mem;
  CBasicPartitionDevice part;
  std::unique_ptr<CFATQuickSearch> search;
  RecordingTreeBuilder builder;
  ScriptedProgress progress;
};

std::string ShaOf(Fat32Run& r, CFileNode* n) {
  auto& rec = r.search->Partition();
  return Sha256(ReadThroughRuns(&r.part, n, rec.DataStartSector, rec.SectorsPerCluster));
}
}  // namespace

TEST(FatRepair, AVolumeClaimingMoreSectorsThanTheDeviceSizesNothingByItsClaim) {
  // A boot sector's total is hostile: the folder clusters read are kept as bits for the clusters
  // the device can hold, never for the four billion one-sector clusters the total names.
  std::vector<uint8_t> img(64 * 512, 0);
  testsupport::MemDevice dev(img);
  CDoubleFATTable noFat(nullptr, nullptr);
  CFatDirectoryWalker walker(nullptr, &dev, FS_FAT32, 0, 1, 0, 0, 2, 1, 4, 0xFFFFFFFF, &noFat);
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT32);
  FatNodeList pending;
  ResetLargestAllocationForTesting();
  walker.ParseDirectoryChain(root, 2, pending, 1, 1);
  EXPECT_LE(LargestAllocationForTesting(), size_t{1} << 20);
  walker.NodeMap().clear();
  DeleteFileTree(root);
}

TEST(FatRepair, Fat32ImageWithLostHighWords) {
  std::map<std::string, ListingRow> listing;
  for (auto& row : LoadListing("fat32")) listing[row.path] = row;
  const auto img = Fat32WithoutHighWords();
  {
    testsupport::ProgramDirOverride dir;
    SetRevise(dir, 1);
    Fat32Run r(img);
    ASSERT_EQ(r.search->Search(&r.part, &r.progress), 0);
    auto found = r.builder.ByPath();
    // The deleted folders are found one high word up, with what they held.
    for (const char* p : {"Projects", "Projects/Sub dir", "Projects/#lan.txt", "Projects/Sub dir/#OTES.TXT",
                          "Projects/Sub dir/Budget 2024 final.ods"})
      EXPECT_TRUE(found.count(p)) << p;
    // A deleted file of the root is moved to the guessed cluster and reads back byte-exact.
    ASSERT_TRUE(found.count("#EADME.TXT"));
    EXPECT_EQ(ShaOf(r, found["#EADME.TXT"]), listing["#EADME.TXT"].sha);
  }
  {
    testsupport::ProgramDirOverride dir;
    SetRevise(dir, 0);
    Fat32Run r(img);
    ASSERT_EQ(r.search->Search(&r.part, &r.progress), 0);
    auto found = r.builder.ByPath();
    ASSERT_TRUE(found.count("#EADME.TXT"));
    EXPECT_NE(ShaOf(r, found["#EADME.TXT"]), listing["#EADME.TXT"].sha);  // no repair
  }
  {
    // Options handed to the search win over Config.dat: the walk reads no settings of its own.
    testsupport::ProgramDirOverride dir;
    SetRevise(dir, 1);
    Fat32Run r(img);
    FatWalkOptions options;
    options.bRevise = 0;
    r.search->SetWalkOptions(options);
    ASSERT_EQ(r.search->Search(&r.part, &r.progress), 0);
    auto found = r.builder.ByPath();
    ASSERT_TRUE(found.count("#EADME.TXT"));
    EXPECT_NE(ShaOf(r, found["#EADME.TXT"]), listing["#EADME.TXT"].sha);
  }
}

TEST(FatLostFolders, NumberingReplacementAndLostClusters) {
  testsupport::ProgramDirOverride dir;
  MemDevice dev(std::vector<uint8_t>(200 * 512, 0));
  QuickOwner owner;
  owner.quick = false;
  uint32_t first = 0;
  {
    CFatDirectoryWalker w(&owner, &dev, FS_FAT32, 0, 1, 0, 0, 2, 1, 10, 200, nullptr);
    CFileNode* lost = w.CreateLostFoldersNode();
    EXPECT_STREQ(lost->GetProperties()->GetName(), "Lost Folders");
    EXPECT_EQ(lost->GetProperties()->GetStatusFlags(), 9);
    CFileNode* a = w.CreateLostDirectoryNode(0x2000F, 0xFFFFFFFF);
    std::string name = a->GetProperties()->GetName();
    ASSERT_EQ(name.rfind("DIR", 0), 0u);
    first = static_cast<uint32_t>(std::stoul(name.substr(3)));
    EXPECT_EQ(a->GetProperties()->GetStatusFlags(), 9);
    EXPECT_EQ(a->GetProperties()->GetAttributes() & 0x10, 0x10);
    // An empty deleted folder with the same low 16 bits gives the rebuilt folder its name.
    CFileNode* b = Sibling(0x000F, 0, 0, 1, true);
    b->GetProperties()->SetName("Old photos");
    lost->AddChild(a);
    lost->AddChild(b);
    EXPECT_EQ(w.ReplaceTempDirectories(lost), 1);
    EXPECT_STREQ(a->GetProperties()->GetName(), "Old photos");
    EXPECT_EQ(static_cast<CFATFileProperties*>(a->GetProperties())->GetFirstCluster(), 0x2000Fu);
    EXPECT_EQ(b->GetProperties()->GetName(), name);
    DeleteFileTree(lost);
    EXPECT_NE(testsupport::ReadFileText(dir.file("Kestrix.log")).find("Replace a temp directory DIR"), std::string::npos);
  }
  {
    // A second walk goes on counting; a recorded directory sector no chain reached becomes a
    // folder with the entries it holds.
    std::vector<uint8_t>& img = dev.Bytes();
    Entry f;
    f.name83 = "REPORT  DOC";
    f.cluster = 40;
    f.size = 700;
    auto e = MakeEntry(f);
    std::copy(e.begin(), e.end(), img.begin() + (10 + 30 - 2) * 512);
    CFatDirectoryWalker w(&owner, &dev, FS_FAT32, 0, 1, 0, 0, 2, 1, 10, 200, nullptr);
    CFileNode* lost = w.CreateLostFoldersNode();
    std::vector<FatDirSectorRecord> records = {{10 + 30 - 2, 0xFFFFFFFF, 0xFFFFFFFF}, {5, 0xFFFFFFFF, 0xFFFFFFFF}};
    EXPECT_EQ(w.AddLostClusterDirectories(lost, records), 1);
    CFileNode* rebuilt = lost->GetFirstChild();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(std::string(rebuilt->GetProperties()->GetName()), "DIR" + std::to_string(first + 1));
    ASSERT_NE(rebuilt->GetFirstChild(), nullptr);
    EXPECT_STREQ(rebuilt->GetFirstChild()->GetProperties()->GetName(), "REPORT.DOC");
    DeleteFileTree(lost);
  }
}
