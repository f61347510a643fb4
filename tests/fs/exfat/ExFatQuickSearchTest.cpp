// The exFAT quick search over small hand-made volumes in memory, and the volume analyser.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/DirectoryTreeBuilder.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatQuickSearch.h"
#include "fs/exfat/ExFatVolumeLabel.h"
#include "fs/volume/FileSystems.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "model/FileSystemRegistry.h"
#include "model/FileNode.h"
#include "model/IRecoveryFilter.h"
#include "model/UnreadFolders.h"
#include "tests/support/ExFatTestImages.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingDirectoryTree.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScriptedProgress.h"
#include "tests/support/TempDir.h"

using namespace exfattest;
using testsupport::MemDevice;
using testsupport::RecordingTreeBuilder;
using testsupport::ScriptedProgress;

namespace {

// What the tests compare of a found node. Status 0 is a live file and 1 a deleted one; the ids are
// sector numbers. The defaulted comparison lets whole maps be checked at once.
struct Seen {
  int status;
  int64_t parent;
  int64_t id;
  int64_t size;
  bool operator==(const Seen&) const = default;
};

struct Root {
  std::string name;
  uint16_t attributes;
  int type;
  int64_t id;
};

// Everything is copied out as plain values, because the nodes are reached through a builder that
// ends with Search(). The answer starts at -1 so that a real 0 can be told apart.
struct SearchRun {
  std::map<std::string, Seen> found;
  std::vector<Root> roots;
  std::vector<ScanProgressInfo> progress;
  size_t reads = 0;
  int answer = -1;
};

// Runs one whole search on the device and gathers what the builder and the progress recorded. With
// the default count the progress does not stop the search in practice; a small count makes it
// answer 0 after that many calls.
SearchRun Search(MemDevice& device, int continueCalls = INT_MAX) {
  RecordingTreeBuilder builder;
  ScriptedProgress progress(continueCalls);
  CExFatQuickSearch* search = CreateExFatQuickSearch();
  // The builder must be set before the search starts; without one the search ends before it reads
  // anything.
  search->SetTreeBuilder(&builder);
  SearchRun run;
  run.answer = search->Search(&device, &progress);
  for (CFileNode* n : builder.FoundNodes()) {
    IFileProperties* p = n->GetProperties();
    // Nodes are keyed by name, so a later node of the same name would replace the earlier one; the
    // test volumes use distinct names.
    run.found[p->GetName()] = {p->GetStatusFlags(), n->GetParentId(), n->GetNodeId(), p->GetFileSize()};
  }
  for (CFileNode* r : builder.Roots())
    run.roots.push_back({r->GetProperties()->GetName(), r->GetProperties()->GetAttributes(), r->GetFileSystemType(), r->GetNodeId()});
  run.progress = progress.Records();
  run.reads = device.ReadCount();
  delete search;
  return run;
}

// Entries up to the given count: free name entries of no set, which a directory reader passes
// over (a directory ends at its first 0x00 entry, so a cluster read on must be full).
Bytes PadTo(Bytes entries, size_t count) {
  while (entries.size() < count * 32) entries = Join({entries, NameEntry(u"pad", false)});
  // Entries that already reach the count come back unchanged; nothing is cut off.
  return entries;
}

// root (4, chained to 5): live folder "live" (6), deleted folder "gone" (7), "keep.txt",
// deleted "old.txt", and a set straddling the root's two clusters.
VolumeImage Tree() {
  // A cluster is 1 KiB, or 32 entries of 32 bytes. Folder "gone" and the deleted files have no FAT
  // chain, as after a deletion, so they must be found from their entry sets alone.
  VolumeImage v;
  const uint32_t root = 4;
  v.Chain({root, 5});
  v.Chain({6});
  v.Chain({8});
  const Bytes rootSets = Join({LabelEntry(u"VOL"), TableEntry(0x81, 2, 13), TableEntry(0x82, 3, 100),
                               EntrySet(u"live", Folder(), Data(6, 1024)),
                               EntrySet(u"gone", Folder(false), Data(7, 1024)),
                               EntrySet(u"keep.txt", {}, Data(8, 10)),
                               EntrySet(u"old.txt", FileFields{.inUse = false}, Data(9, 10, true))});
  // Padding up to entry 30 leaves two entries free at the end of cluster 4. The long name of 31
  // characters needs three name entries, so its set takes five: two here and three in cluster 5.
  v.Put(root, 0, PadTo(rootSets, 30));
  // Entries 0..11 are sets, 12..29 padding, and a set straddles the root's two clusters.
  v.Put(root, 30 * 32, EntrySet(u"a straddling set of a long name", FileFields{.inUse = false}, Data(10, 2000, true)));
  v.Put(6, 0, Join({EntrySet(u"in-live.bin", FileFields{.inUse = false}, Data(11, 5, true)), EntrySet(u"live-kept", {}, Data(12, 5))}));
  // This set is marked as in use although its folder is deleted, the case in which the folder's
  // state must win.
  v.Put(7, 0, EntrySet(u"in-gone.bin", {}, Data(13, 5, true)));
  return v;
}

// A volume's folder bears the label its root directory gives it, as the volume is called
// everywhere else (the volume analyser's reading); with no label it bears the file system's name.
TEST(ExFatQuickSearchRootName, IsTheLabelOfTheRootDirectory) {
  // Only the label's character count is changed between the cases. The characters stay on the
  // volume, so the second case shows that a count of 0 means no label whatever bytes follow.
  const struct {
    const char* what;
    uint8_t characters;
    const char* rootName;
  } cases[] = {{"label", 3, "VOL"}, {"a label of no characters", 0, "exFAT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeImage v = Tree();
    const size_t label = static_cast<size_t>(v.ClusterSector(4)) * v.SectorBytes();  // the root's first entry
    // Makes sure the offset really hits the label entry, since the next line overwrites a byte
    // there.
    ASSERT_EQ(v.bytes[label], 0x83);
    v.bytes[label + 1] = c.characters;
    MemDevice device(v.bytes);
    const SearchRun run = Search(device);
    ASSERT_EQ(run.roots.size(), 1u);
    EXPECT_EQ(run.roots[0].name, c.rootName);
  }
}

TEST(ExFatQuickSearch, WalksTheTreeAndMarksFilesOfDeletedFolders) {
  VolumeImage v = Tree();
  MemDevice device(v.bytes);
  const SearchRun run = Search(device);
  EXPECT_EQ(run.answer, 0);
  ASSERT_EQ(run.roots.size(), 1u);
  EXPECT_EQ(run.roots[0].name, "VOL");
  EXPECT_EQ(run.roots[0].attributes, 0x10);
  EXPECT_EQ(run.roots[0].type, FS_EXFAT);
  // A node's id is the first sector of its first cluster, and its parent id is the first sector of
  // the folder that holds it. The tree is joined through these numbers.
  const int64_t rootId = static_cast<int64_t>(v.ClusterSector(4));
  EXPECT_EQ(run.roots[0].id, rootId);
  auto id = [&](uint32_t c) { return static_cast<int64_t>(v.ClusterSector(c)); };
  // Contents of both folders appear under the folder's own sector, and the set that straddles
  // clusters 4 and 5 is found once and whole.
  const std::map<std::string, Seen> want = {
      {"live", {0, rootId, id(6), 1024}},
      {"gone", {1, rootId, id(7), 1024}},
      {"keep.txt", {0, rootId, id(8), 10}},
      {"old.txt", {1, rootId, id(9), 10}},
      {"a straddling set of a long name", {1, rootId, id(10), 2000}},
      {"in-live.bin", {1, id(6), id(11), 5}},
      {"live-kept", {0, id(6), id(12), 5}},
      {"in-gone.bin", {1, id(7), id(13), 5}},  // in use, but its folder is deleted
  };
  EXPECT_EQ(run.found, want);
  ASSERT_FALSE(run.progress.empty());
  // Each report is a step, and the last one must end complete, at 1 of 1 units.
  for (const ScanProgressInfo& p : run.progress) EXPECT_EQ(p.Kind, PROGRESS_STEP);
  EXPECT_EQ(run.progress.back().TotalUnits, 1u);
  EXPECT_EQ(run.progress.back().DoneUnits, 1u);
}

// A volume that cannot be opened is no error to the caller: the search answers 0, adds no root and
// reports no progress. Each block breaks the start in another way.
TEST(ExFatQuickSearch, StartFailuresAnswerZeroWithoutARoot) {
  VolumeImage v = Tree();
  {
    // The log goes to a directory of this block alone, so the count below sees the lines of one
    // search only.
    testsupport::ProgramDirOverride program;  // a log of its own
    Bytes bad = v.bytes;
    // Byte 3 of the boot sector is the first letter of the file system name.
    bad[3] = 'N';  // not "EXFAT   "
    MemDevice device(bad);
    const SearchRun run = Search(device);
    EXPECT_EQ(run.answer, 0);
    EXPECT_TRUE(run.roots.empty());
    EXPECT_TRUE(run.found.empty());
    EXPECT_TRUE(run.progress.empty());
    std::ifstream log(program.file("Kestrix.log"));
    int lines = 0;
    // find() gives npos where the text is absent, so the comparison adds 1 for a matching line and
    // 0 for others.
    for (std::string line; std::getline(log, line);) lines += line.find("exFAT quick search") != std::string::npos;
    EXPECT_EQ(lines, 1) << "one line says why";
  }
  {
    // A 4 KiB-sector volume read through 512-byte sectors is not recognised.
    BootParams b = VolumeImage::SmallGeometry();
    // A shift of 12 makes sectors of 4096 bytes, and a cluster shift of 0 makes each cluster one
    // sector. The volume length counts these large sectors.
    b.sectorShift = 12;
    b.clusterShift = 0;
    b.volumeLength = 232;
    VolumeImage big(b);
    MemDevice as512(big.bytes, 512);
    EXPECT_TRUE(Search(as512).roots.empty());
    // The same bytes on a device with matching sectors are accepted, so the refusal above comes
    // from the sector size and not from the volume.
    MemDevice as4k(big.bytes, 4096);
    EXPECT_EQ(Search(as4k).roots.size(), 1u);
  }
  {
    MemDevice device(v.bytes);
    // Sector 0 holds the boot sector; without it there is nothing to recognise.
    device.FailSector(0);
    EXPECT_TRUE(Search(device).roots.empty());
  }
  CExFatQuickSearch* search = CreateExFatQuickSearch();
  MemDevice device(v.bytes);
  EXPECT_EQ(search->Search(&device, nullptr), 0) << "no tree builder";
  // The missing builder must be noticed before the device is touched.
  EXPECT_EQ(device.ReadCount(), 0u);
  delete search;
}

// Two folders claim cluster 6 and its chain runs in a circle. The walk has to end, and each
// cluster must be read for one folder only.
TEST(ExFatQuickSearch, LoopsAndSharedClustersAreReadOnce) {
  VolumeImage v;
  v.Chain({4});
  // The live folder claims 4096 bytes, four clusters, while its chain has just two different ones,
  // so the size alone would not stop the loop. The deleted folder starts at the same cluster.
  v.Put(4, 0, Join({EntrySet(u"loop", Folder(), Data(6, 4096)), EntrySet(u"reuser", Folder(false), Data(6, 1024))}));
  v.Fat(6, 7);
  v.Fat(7, 6);  // the folder's chain loops
  // Cluster 6 is filled with entries, because an empty entry would end the folder before cluster 7
  // is reached.
  v.Put(6, 0, PadTo(EntrySet(u"first.txt", {}, Data(20, 1)), 32));
  v.Put(7, 0, EntrySet(u"second.txt", FileFields{.inUse = false}, Data(21, 1)));
  MemDevice device(v.bytes);
  const SearchRun run = Search(device);
  EXPECT_EQ(run.found.size(), 4u);
  EXPECT_TRUE(run.found.count("reuser")) << "its node is added though its cluster is not read again";
  // Had the cluster been read under the deleted "reuser", the file would have status 1.
  EXPECT_EQ(run.found.at("first.txt").status, 0) << "read once, under the live folder";
  EXPECT_TRUE(run.found.count("second.txt"));
  size_t heapReads = 0;
  // Reads before the heap, such as those of the boot sector and the FAT, are left out of the
  // count.
  for (const MemDevice::Read& r : device.Reads())
    if (r.first >= v.boot.heapOffset) ++heapReads;
  EXPECT_EQ(heapReads, 4u) << "root, 6 and 7, each once, and the root once more for the volume's label";
}

TEST(ExFatQuickSearch, ContiguousFoldersAreReadToTheirSize) {
  VolumeImage v;
  // The set is marked contiguous, so the reader must take 10, 11 and 12 in a row and use the size
  // to know where to stop.
  v.Chain({4});
  // Three clusters without FAT entries; the deleted file lies in the last one.
  v.Put(4, 0, EntrySet(u"many", Folder(), Data(10, 3 * 1024, true)));
  v.Put(10, 0, PadTo(EntrySet(u"one.txt", {}, Data(30, 1)), 32));
  v.Put(11, 0, PadTo(EntrySet(u"two.txt", {}, Data(31, 1)), 32));
  v.Put(12, 0, PadTo({}, 29));
  // The set takes entries 29 to 31, the last ones of the last cluster, so it is found only if the
  // folder is read to its very end.
  v.Put(12, 29 * 32, EntrySet(u"last.txt", FileFields{.inUse = false}, Data(32, 1, true)));
  // Lies directly behind the folder and is a valid live set, so it would turn up if the reader
  // went one cluster too far.
  v.Put(13, 0, EntrySet(u"past-size.txt", {}, Data(33, 1)));  // beyond the folder's 3 clusters
  MemDevice device(v.bytes);
  const SearchRun run = Search(device);
  EXPECT_TRUE(run.found.count("two.txt"));
  ASSERT_TRUE(run.found.count("last.txt"));
  EXPECT_EQ(run.found.at("last.txt").status, 1);
  EXPECT_FALSE(run.found.count("past-size.txt"));
}

// A bad sector in the middle of a cluster must not cost the entries before it, nor the folders
// after it.
TEST(ExFatQuickSearch, AnUnreadableSectorEndsOnlyItsFolder) {
  VolumeImage v = Tree();
  // "live" grows to two clusters (6, 14); the second sector of 14 cannot be read.
  v.Chain({6, 14});
  v.Put(6, 0, PadTo(Join({EntrySet(u"in-live.bin", FileFields{.inUse = false}, Data(11, 5, true)),
                          EntrySet(u"live-kept", {}, Data(12, 5))}),
                    32));
  // Sixteen entries fill the first 512-byte sector of cluster 14 exactly, so the readable half has
  // no end mark and the next set begins in the bad sector.
  v.Put(14, 0, PadTo(EntrySet(u"before-bad.txt", FileFields{.inUse = false}, Data(40, 1)), 16));
  v.Put(14, 512, EntrySet(u"after-bad.txt", FileFields{.inUse = false}, Data(41, 1)));
  // Replaces the set of "live", which follows the label, bitmap and upcase entries and so starts
  // at entry 3. The size has to grow along with the chain.
  v.Put(4, 3 * 32, EntrySet(u"live", Folder(), Data(6, 2048)));  // two clusters
  MemDevice device(v.bytes);
  device.FailSector(v.ClusterSector(14) + 1);
  // The list is shared by the whole program, so entries left by earlier searches are removed
  // before the count is checked.
  GetUnreadFolders().Clear();
  const SearchRun run = Search(device);
  EXPECT_TRUE(run.found.count("before-bad.txt"));
  EXPECT_FALSE(run.found.count("after-bad.txt"));
  EXPECT_TRUE(run.found.count("in-gone.bin")) << "later folders are still read";
  // The folder is named for the end of the scan, once.
  const UnreadFolderList told = GetUnreadFolders().List();
  EXPECT_EQ(told.count, 1u);
  EXPECT_EQ(told.paths, std::vector<std::string>{"/live"});
  // A folder that could not be read to its end still leaves the progress at one unit in total.
  EXPECT_EQ(run.progress.back().TotalUnits, 1u);
}

TEST(ExFatQuickSearch, StoppingEndsAfterTheCurrentFolder) {
  VolumeImage v = Tree();
  MemDevice device(v.bytes);
  // "live" is read before "gone", so the files of the first folder are there and those of the
  // second are missing.
  const SearchRun run = Search(device, 1);  // the second Continued answers 0
  EXPECT_TRUE(run.found.count("in-live.bin"));
  EXPECT_FALSE(run.found.count("in-gone.bin"));
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.back().TotalUnits, 1u);
  // A stopped search also closes its progress, at 1 of 1.
  EXPECT_EQ(run.progress.back().DoneUnits, 1u);
}

// Accepts each node that is not null, so the real tree builder used below drops nothing because of
// a filter.
struct WantAll : IRecoveryFilter {
  int IsEnabled() override { return 1; }
  void SetEnabled(int) override {}
  int IsFileWanted(CFileNode* n) override { return n ? 1 : 0; }
  void SetFileTypes(int) override {}
  int GetFileTypeMask(CFileNode*) override { return 0x7F; }
  void Reserved() override {}
};

// A deleted set whose folder no walk reaches (its parent is no folder of the tree) is kept under
// "LostFiles", a folder of the volume's own properties kind, so saved results load it as exFAT.
TEST(ExFatQuickSearch, OrphansEndUnderLostFilesWithExFatProperties) {
  VolumeImage v = Tree();
  MemDevice device(v.bytes);
  testsupport::RecordingDirectoryTree receiver;
  WantAll filter;
  ScriptedProgress progress;
  IDirecotryTreeBuilder* builder = CreateDirectoryTreeBuilder();
  builder->SetProgress(&progress);
  // Here the real builder is used instead of the recording one, since it is the builder that makes
  // "LostFiles". Its progress is set before Init, and Init comes before the search.
  ASSERT_EQ(builder->Init("Disk", &receiver, &filter, 0, &device, 0), 1);
  CExFatQuickSearch* search = CreateExFatQuickSearch();
  search->SetTreeBuilder(builder);
  // The search runs first, so the volume's root is already in the tree when the orphan is added by
  // hand.
  EXPECT_EQ(search->Search(&device, &progress), 0);

  ExFatFoundEntry set;
  set.FirstCluster = 50;
  set.DataLength = 10;
  set.FileAttributes = 0x20;
  set.CreateTimestamp = set.LastModifiedTimestamp = set.LastAccessedTimestamp = kStamp;
  set.NoFatChain = 1;
  set.name = "orphan.txt";
  CExFatPartition partition;
  // The cluster size is taken from the search, because the run length of the node is worked out
  // from it.
  partition.ClusterBytes = search->GetPartition().ClusterBytes;
  CFileNode* orphan = partition.BuildFileNode(set);
  ASSERT_NE(orphan, nullptr);
  orphan->SetNodeId(static_cast<int64_t>(v.ClusterSector(50)));
  // Parents are looked up by first sector. No folder begins at cluster 60, so this file cannot be
  // placed in the tree.
  orphan->SetParentId(static_cast<int64_t>(v.ClusterSector(60)));  // no folder starts there
  int error = -1;
  builder->AddFoundFile(orphan, FS_FAMILY_EXFAT, &error);
  EXPECT_EQ(error, 0);
  // The orphan has to be added before these two calls, which end the search and then the build;
  // "LostFiles" is looked for only after both.
  builder->FinishSearch();
  builder->FinishBuild();

  CFileNode* lost = nullptr;
  // The receiver records what it was given call by call, so the folder is looked for in the nodes
  // of each call.
  for (const auto& call : receiver.Calls())
    for (CFileNode* n : call.nodes)
      if (n->GetProperties() && std::string(n->GetProperties()->GetName()) == "LostFiles") lost = n;
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->GetProperties()->GetPropertiesType(), PROPERTIES_EXFAT);
  EXPECT_EQ(lost->GetProperties()->GetAttributes(), 0x10);
  ASSERT_NE(lost->GetParent(), nullptr);
  EXPECT_TRUE(lost->GetParent()->IsFileSystemNode());
  // "LostFiles" hangs below the file system node of this volume, not directly below the disk.
  EXPECT_EQ(lost->GetParent()->GetFileSystemType(), FS_EXFAT);
  EXPECT_EQ(orphan->GetParent(), lost);
  EXPECT_EQ(orphan->GetNextSibling(), nullptr) << "only the orphan waits there";
  EXPECT_EQ(lost->GetFirstChild(), orphan);
  builder->Release();
  delete search;
}

// The fuzz seeds are written by a script of their own; the search must read them as meant.
TEST(ExFatQuickSearch, ReadsTheVolumesOfTheFuzzSeedScript) {
  for (const char* name : {"volume512", "volume_clusters4"}) {
    std::ifstream in(std::string(SELVO_FIXTURES_DIR) + "/../fs/exfat/fuzz/search/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    MemDevice device(Bytes(std::istreambuf_iterator<char>(in), {}));
    const SearchRun run = Search(device);
    std::map<std::string, int> status;
    // Only names and states are kept, so one table of expectations serves both volumes.
    for (const auto& [n, seen] : run.found) status[n] = seen.status;
    const std::map<std::string, int> want = {{"live", 0},    {"gone", 1},    {"contig", 0},
                                             {"old.txt", 1}, {"in-live", 1}, {"in-gone", 1},
                                             {"c1", 0},      {"c2", 1},      {"a straddling set of a long name", 1}};
    EXPECT_EQ(status, want) << name;
  }
}

TEST(ExFatVolumeAnalyser, FindsTheLabelAlongTheRootChain) {
  VolumeImage v;
  // The root goes on from cluster 4 to 9, which is not its neighbour, so the label is reached only
  // by following the FAT.
  v.Chain({4, 9});
  Bytes filler;
  // Ten sets of three entries make 30; with the two table entries below, cluster 4 holds exactly
  // 32 and has no end mark that would stop the reader before the label.
  for (int i = 0; i < 10; ++i) filler = Join({filler, EntrySet(u"f" + std::u16string(1, char16_t(u'0' + i)), {}, Data(20, 1))});
  v.Put(4, 0, Join({TableEntry(0x81, 2, 13), TableEntry(0x82, 3, 100), filler}));
  v.Put(9, 0, LabelEntry(u"Données 21"));
  // The volume starts at sector 2048 of the device.
  Bytes disk(2048 * 512, 0);
  // Puts 2048 empty sectors before the volume, so that sector numbers of the volume and of the
  // device differ.
  disk.insert(disk.end(), v.bytes.begin(), v.bytes.end());
  MemDevice device(disk);
  ExFatVolumeFacts facts;
  ASSERT_TRUE(AnalyzeExFatVolume(&device, 2048, &facts));
  EXPECT_EQ(facts.TotalSectors, v.boot.volumeLength);
  EXPECT_EQ(std::u16string(facts.Label), u"Données 21");
  // Sector 0 of this device is blank, so nothing is recognised there.
  EXPECT_FALSE(AnalyzeExFatVolume(&device, 0, &facts));

  // Through the registry: the exFAT analyser joins the list third, only where it recognises
  // (the Ext2/Ext3 analyser stands last in every list).
  InstallFileSystemAnalyzers();
  // The list depends on the start sector: four analysers where the volume begins, three at sector
  // 0 where the exFAT one stays out.
  CVolumeAnalyzerList list(&device, 2048);
  EXPECT_EQ(list.Size(), 4u);
  IVolume* found = list.GetRecognizedVolume();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetFileSystemType(), FS_EXFAT);
  EXPECT_EQ(found->GetTotalSectors(), v.boot.volumeLength);
  char label[100] = {};
  found->GetVolumeLabel(label, sizeof label);
  // The text is converted to UTF-8, where é takes two bytes. The literal is split because the
  // following "e" would otherwise be read as part of the hex escape.
  EXPECT_STREQ(label, "Donn\xC3\xA9" "es 21");
  EXPECT_EQ(CVolumeAnalyzerList(&device, 0).Size(), 3u);
  const FileSystemEntry* fs = FindFileSystemOfType(FS_EXFAT);
  ASSERT_NE(fs, nullptr);
  // The caller owns the search that the registry's entry makes.
  IQuickFileSystemSearchController* search = fs->makeQuickSearch();
  EXPECT_NE(search, nullptr);
  delete search;

  // A looping root chain ends.
  VolumeImage loop;
  loop.Fat(4, 5);
  loop.Fat(5, 4);
  loop.Put(4, 0, filler);
  loop.Put(5, 0, filler);
  MemDevice loopDevice(loop.bytes);
  ExFatVolumeFacts none;
  // A volume without a label entry is still recognised; its label just comes back empty.
  EXPECT_TRUE(AnalyzeExFatVolume(&loopDevice, 0, &none));
  EXPECT_EQ(none.Label[0], 0);
  // The limit on reads shows that the analyser does not go round the chain again and again.
  EXPECT_LE(loopDevice.ReadCount(), 4u);
}

// The buffer must hold the converted bytes plus two, or nothing is written. Eleven ASCII letters
// need 13, so a size of 12 leaves the buffer as it was.
TEST(ExFatVolumeAnalyser, LabelNeedsRoomForItsBytesAndTwo) {
  const char16_t ascii[12] = u"ABCDEFGHIJK";
  char buffer[40];
  std::memset(buffer, 'x', sizeof buffer);
  GetExFatVolumeLabel(ascii, buffer, 12);
  EXPECT_EQ(buffer[0], 'x') << "11 bytes need 13";
  GetExFatVolumeLabel(ascii, buffer, 13);
  EXPECT_STREQ(buffer, "ABCDEFGHIJK");
  char16_t cjk[12] = {};
  // Characters from U+4E00 on take three bytes each in UTF-8, so eleven of them make 33 and need
  // 35, which the 40 bytes allow. The twelfth unit stays 0 and ends the text.
  for (int i = 0; i < 11; ++i) cjk[i] = static_cast<char16_t>(0x4E00 + i);
  GetExFatVolumeLabel(cjk, buffer, 40);
  EXPECT_EQ(std::strlen(buffer), 33u);
  // With no buffer the call must simply return; the test passes by not crashing.
  GetExFatVolumeLabel(cjk, nullptr, 40);
}

}  // namespace
