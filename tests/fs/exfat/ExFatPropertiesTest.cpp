// exFAT file properties (stored form, kinds), times with their zones, and the runs and nodes
// made of found entry sets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "fs/exfat/ExFatEntrySets.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatPartition.h"
#include "fs/exfat/ExFatDataRunList.h"
#include "model/FileNode.h"
#include "storage/ScanSettings.h"
#include "tests/support/ExFatTestImages.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"

using namespace exfattest;

namespace {

// Properties are given back through Release() of the interface, not with delete, so the smart
// pointer needs a deleter of its own.
struct PropsDeleter {
  void operator()(IFileProperties* p) const { p->Release(); }
};
using Props = std::unique_ptr<CExFatFileProperties, PropsDeleter>;

// Takes the list over: the runs are copied out first, then the list is deleted, so a caller must
// not touch it again. The list is read without a check, so it must not be null, even where no runs
// are expected.
std::vector<CDataRun> RunsOf(IDataRunList* list) {
  std::vector<CDataRun> out(list->Runs().begin(), list->Runs().end());
  delete list;
  return out;
}

// Compares the saved bytes with a fixed record, then loads them into a second object. Numbers are
// stored low byte first, so 0x1234 begins 0x34, 0x12. The same object p is saved three times, each
// time with only its runs or valid length changed, so the later records can be built from the
// first.
TEST(ExFatFileProperties, SavedFormIsGoldenAndRoundTrips) {
  Props p(CreateExFatFileProperties());
  p->SetName("AB.C");
  p->SetName(nullptr);  // keeps the name
  p->SetFileSize(0x1234);
  p->SetAttributes(0x20);
  p->SetCreationTime(0x0102030405060708);
  p->SetModificationTime(0x1112131415161718);
  p->SetAccessTime(0x2122232425262728);
  p->SetStatusFlags(1);
  p->SetFirstCluster(0x11223344);
  p->SetFolderMark(0xFFFFFFFF);
  // The recover state has no bytes in the golden record below: it belongs to the running program
  // and is not saved.
  p->SetRecoverState(3);
  testsupport::MemRSData w;
  EXPECT_EQ(p->Save(&w), 1);
  const Bytes golden = {
      4, 0, 'A', 'B', '.', 'C',                        // name length, name
      0x34, 0x12, 0, 0, 0, 0, 0, 0,                    // size
      0x20, 0,                                         // attributes
      8, 7, 6, 5, 4, 3, 2, 1,                          // creation
      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // modification
      0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21,  // access
      1,                                               // status
      0x44, 0x33, 0x22, 0x11,                          // first cluster
      0xFF, 0xFF, 0xFF, 0xFF,                          // folder mark
      0, 0, 0, 0,                                      // no runs follow
  };
  EXPECT_EQ(w.Bytes(), golden);
  // Properties that hold no runs answer null rather than an empty list.
  EXPECT_EQ(p->CreateDataRunList(), nullptr);

  // Runs {5,1} {6,1} {8,1} become {5,2} {8,1}, and survive a round trip.
  auto* list = new CExFatDataRunList();
  // 6 continues the run that starts at 5, so the two merge; 7 is missing, so 8 opens a run of its
  // own.
  for (int64_t s : {5, 6, 8}) list->AddRunMerged(CDataRun(s, 1));
  // The list is handed over here; the test does not delete it afterwards.
  p->SetDataRuns(list);
  testsupport::MemRSData w2;
  p->Save(&w2);
  auto r = w2.Reader();
  Props q(CreateExFatFileProperties());
  // A value other than 0 is set before loading, so that the 0 found afterwards shows that Load
  // resets the state.
  q->SetRecoverState(5);
  EXPECT_EQ(q->GetRecoverState(), 5);
  EXPECT_EQ(q->Load(&r), 1);
  // Load must consume exactly what Save wrote, since bytes left over or missing would shift
  // whatever follows in a stream.
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_STREQ(q->GetName(), "AB.C");
  EXPECT_EQ(q->GetNameLength(), 4);
  EXPECT_EQ(q->GetFileSize(), 0x1234);
  EXPECT_EQ(q->GetFirstCluster(), 0x11223344u);
  EXPECT_EQ(q->GetFolderMark(), 0xFFFFFFFFu);
  EXPECT_EQ(q->GetRecoverState(), 0);
  EXPECT_EQ(q->GetFollowFatChain(), 1);
  EXPECT_TRUE(q->IsDeleted());
  uint64_t t = 0;
  // The getter fills the caller's variable and returns a pointer to the time, hence the
  // dereference.
  EXPECT_EQ(*q->GetModificationTime(&t), 0x1112131415161718u);
  // Each call makes a list for the caller to free, which RunsOf does below.
  IDataRunList* runs = q->CreateDataRunList();
  ASSERT_NE(runs, nullptr);
  EXPECT_EQ(runs->GetKind(), DATA_RUN_EXFAT);
  EXPECT_EQ(RunsOf(runs), (std::vector<CDataRun>{{5, 2}, {8, 1}}));

  // Setting an empty list also clears the runs stored earlier, so the third record below has no
  // run data in it.
  p->SetDataRuns(new CExFatDataRunList());  // empty: no runs left
  EXPECT_FALSE(p->HasDataRuns());

  // A valid length below the size follows the flags (bit 1) and comes back; one at or past the
  // size is no valid length at all.
  p->SetValidLength(0x1000);
  testsupport::MemRSData w3;
  p->Save(&w3);
  // The last four golden bytes, the zero that says no runs follow, are cut off and replaced by a
  // flags word of 2 and the eight bytes of 0x1000.
  Bytes withValid(golden.begin(), golden.end() - 4);
  for (uint8_t b : Bytes{2, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0}) withValid.push_back(b);  // flags, valid length
  EXPECT_EQ(w3.Bytes(), withValid);
  auto r3 = w3.Reader();
  Props v(CreateExFatFileProperties());
  EXPECT_EQ(v->Load(&r3), 1);
  EXPECT_EQ(r3.Remaining(), 0u);
  EXPECT_EQ(v->GetValidLength(), 0x1000);
  // q was loaded from a record whose flags lack bit 1, so it reports -1, which stands for no valid
  // length.
  EXPECT_EQ(q->GetValidLength(), -1);
  // 0x1234 is the file size itself, the smallest value that no longer counts as a valid length.
  p->SetValidLength(0x1234);
  EXPECT_EQ(p->GetValidLength(), -1);
}

// The kind is registered twice on purpose: a repeated registration must leave folder creation
// working. Attribute 0x10 marks a directory, and generic code that knows just the kind must get it
// set.
TEST(ExFatFileProperties, KindsRowMakesExFatFolders) {
  RegisterExFatPropertiesKind();
  RegisterExFatPropertiesKind();
  IFileProperties* folder = CreateFolderPropertiesOfKind(PROPERTIES_EXFAT, "LostFiles");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetPropertiesType(), PROPERTIES_EXFAT);
  EXPECT_STREQ(folder->GetName(), "LostFiles");
  EXPECT_EQ(folder->GetAttributes(), 0x10);
  folder->Release();

  // The test sets only the file system type on the node; the clone must come out with exFAT folder
  // properties named after that type. Clone and original are deleted separately.
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_EXFAT);
  CFileNode* clone = root->Clone();
  ASSERT_NE(clone->GetProperties(), nullptr);
  EXPECT_EQ(clone->GetProperties()->GetPropertiesType(), PROPERTIES_EXFAT);
  EXPECT_STREQ(clone->GetProperties()->GetName(), "EXFAT");
  EXPECT_EQ(clone->GetProperties()->GetAttributes(), 0x10);
  delete clone;
  delete root;
}

// Runs the body under a zone, then puts UTC back.
template <typename F>
void UnderZone(const char* tz, F body) {
  // tzset() makes the C library take up the changed variable, so it follows each setenv and comes
  // before the body runs. The zone left behind is UTC, whatever was set before.
  setenv("TZ", tz, 1);
  tzset();
  body();
  setenv("TZ", "UTC", 1);
  tzset();
}

// Expected values in 100 ns ticks since 1601, the count Windows file times use. timegm reads the
// fields as UTC whatever TZ says, so the result is the same inside UnderZone. tm counts years from
// 1900 and months from 0, and the constant moves the start from 1970 back to 1601.
uint64_t FileTimeOf(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<uint64_t>(timegm(&tm)) * 10000000 + 116444736000000000ull;
}

TEST(ExFatTimes, ZoneAndTenMillisecondsApply) {
  // Written in Tokyo: 19:20:30 local, 10 ms byte 100, offset +09:00 (0x80 | 36 quarters).
  const uint32_t tokyo = Stamp(2024, 5, 17, 19, 20, 30);
  // 36 quarters of an hour are 9 hours, so 19:20:30 becomes 10:20:30, and 100 steps of 10 ms add
  // one second.
  const uint64_t utc = FileTimeOf(2024, 5, 17, 10, 20, 31);
  // A valid offset in the entry wins over the machine's zone, so both zones must give the same
  // instant.
  for (const char* tz : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3"})
    UnderZone(tz, [&] { EXPECT_EQ(ExFatTimeToFileTime(tokyo, 100, 0xA4), utc) << tz; });
  // Without a valid offset the machine's zone applies.
  UnderZone("UTC", [&] { EXPECT_EQ(ExFatTimeToFileTime(tokyo, 100, 0x24), FileTimeOf(2024, 5, 17, 19, 20, 31)); });
  // 0x24 is the same offset without its 0x80 bit, so it is ignored. In May the zone is on summer
  // time, two hours ahead of UTC, and 19:20:31 becomes 17:20:31.
  UnderZone("CET-1CEST,M3.5.0,M10.5.0/3",
            [&] { EXPECT_EQ(ExFatTimeToFileTime(tokyo, 100, 0x24), FileTimeOf(2024, 5, 17, 17, 20, 31)); });
  // West of UTC: -05:00 is 0x80 | (-20 & 0x7F).
  EXPECT_EQ(ExFatTimeToFileTime(Stamp(2024, 1, 1, 23, 0, 0), 0, 0x80 | 0x6C), FileTimeOf(2024, 1, 2, 4, 0, 0));
  // 0x80 alone is a valid offset of zero. 199 steps of 10 ms are 1.99 s: one whole second and
  // 9,900,000 ticks.
  EXPECT_EQ(ExFatTimeToFileTime(Stamp(2024, 1, 1, 23, 0, 0), 199, 0x80), FileTimeOf(2024, 1, 1, 23, 0, 1) + 9900000);
  // A date that does not exist gives 0 instead of rolling over into 1 March.
  EXPECT_EQ(ExFatTimeToFileTime(Stamp(2023, 2, 29, 0, 0, 0), 0, 0x80), 0u) << "no such day";
  EXPECT_EQ(ExFatTimeToFileTime(0, 0, 0), 0u);
}

// Builds an entry set with the usual values: a live file whose clusters are chained in the FAT.
// The cases below override just what they are about; attributes 0x10 turn the set into a folder.
ExFatFoundEntry Found(uint32_t first, uint64_t size, bool inUse = true, bool noFatChain = false, uint16_t attributes = 0x20) {
  ExFatFoundEntry e;
  e.FirstCluster = first;
  e.DataLength = size;
  e.InUse = inUse;
  e.NoFatChain = noFatChain;
  e.FileAttributes = attributes;
  e.CreateTimestamp = e.LastModifiedTimestamp = e.LastAccessedTimestamp = kStamp;
  e.name = "f";
  return e;
}

// Runs count clusters from the start of the heap, whose first cluster has number 2, so cluster 7
// appears as run start 5. Each case also lists the heap indexes that must be marked as used
// afterwards.
TEST(ExFatRuns, TableOfFoundSets) {
  // FAT at sector 10: 5 -> 6 -> 9 -> end; 20 -> 0 (cleared); 30 -> 30 (loops on itself).
  Bytes image(64 * 512, 0);
  // A FAT entry takes four bytes, so that of cluster c lies 4 * c bytes into the sector. Clusters
  // not set here keep 0, as in a chain that was cleared.
  auto fat = [&](uint32_t c, uint32_t v) { Put32(&image[10 * 512 + 4 * c], v); };
  fat(5, 6);
  fat(6, 9);
  fat(9, 0xFFFFFFFF);
  fat(30, 30);
  testsupport::MemDevice dev(image);
  struct RunCase {
    const char* what;
    ExFatFoundEntry entry;
    bool fatLoaded;
    std::vector<CDataRun> runs;
    std::vector<uint64_t> marked;
  };
  const uint64_t cb = 4096;
  // Sizes round up to whole clusters: 2 * 4096 + 1 bytes need three. The size also limits a chain,
  // so 4097 bytes take clusters 5 and 6 and leave 9 alone. With no FAT loaded, a chained file of
  // several clusters yields its first one and marks nothing, while a file of one cluster is
  // complete and is marked. Deleted files mark nothing, as their clusters may belong to others.
  const std::vector<RunCase> cases = {
      {"1 byte, no FAT chain", Found(7, 1, true, true), false, {{5, 1}}, {5}},
      {"contiguous 2.5 clusters", Found(7, 2 * cb + 1, true, true), false, {{5, 3}}, {5, 6, 7}},
      {"folder", Found(7, 3 * cb, true, false, 0x10), true, {}, {}},
      {"empty file", Found(0, 0), true, {}, {}},
      {"first cluster 1", Found(1, 10), true, {}, {}},
      {"first cluster 0xFFFFFFF6", Found(0xFFFFFFF6, 10), true, {}, {}},
      {"three clusters, no FAT loaded", Found(5, 3 * cb), false, {{3, 1}}, {}},
      {"one cluster, no FAT loaded", Found(5, cb), false, {{3, 1}}, {3}},
      {"chain followed", Found(5, 3 * cb), true, {{3, 2}, {7, 1}}, {3, 4, 7}},
      {"chain longer than the size", Found(5, cb + 1), true, {{3, 2}}, {3, 4}},
      {"deleted, chain cleared", Found(20, 3 * cb, false), true, {{18, 1}}, {}},
      {"deleted, chain kept, nothing marked", Found(5, 3 * cb, false), true, {{3, 2}, {7, 1}}, {}},
      {"self loop stops", Found(30, 50 * cb), true, {{28, 1}}, {28}},
  };
  for (const RunCase& c : cases) {
    // A fresh partition for each case, so that marks of one case do not show up in the next.
    CExFatPartition p;
    p.ClusterBytes = 4096;
    p.ClusterBound = 100;
    p.RootCluster = 4;
    p.PrepareClusterUseMap();
    // One 512-byte sector holds 128 entries, enough for the cluster bound of 100.
    if (c.fatLoaded) p.FatCache.Open(&dev, 10, 1);
    // Cases without runs still need a list object back, since RunsOf reads and deletes it.
    EXPECT_EQ(RunsOf(p.BuildRunList(c.entry)), c.runs) << c.what;
    std::vector<uint64_t> marked;
    for (uint64_t i = 0; i < p.ClusterUse.size(); ++i)
      if (p.IsClusterMarked(i)) marked.push_back(i);
    EXPECT_EQ(marked, c.marked) << c.what;
  }
}

// A deleted file against the allocation bitmap: a cleared chain is read over the free clusters
// from the first one; a file whose recorded clusters were taken since is overwritten (holes where
// they were), and one whose first cluster was taken is read on as FAT reads it; a chain that is
// there is followed while it is consistent, and one that leads into a taken cluster met another
// file (uncertain, not overwritten: past the first cluster a chain is a guess). Live files never
// reach past the heap.
TEST(ExFatRuns, DeletedFilesAgainstTheBitmap) {
  // FAT at sector 10, bitmap at sector 20; 4 KiB clusters, 60 in the heap (2 .. 61).
  Bytes image(64 * 512, 0);
  auto fat = [&](uint32_t c, uint32_t v) { Put32(&image[10 * 512 + 4 * c], v); };
  // The chains are 25, 27, 29, end; then 30, 31, 12 with 12 taken; 33 to the taken 9; and 36 to
  // 70, past the heap's last cluster 61.
  for (auto [c, v] : std::vector<std::pair<uint32_t, uint32_t>>{
           {25, 27}, {27, 29}, {29, 0xFFFFFFFF}, {30, 31}, {31, 12}, {33, 9}, {36, 70}})
    fat(c, v);
  std::vector<uint32_t> taken = {8, 9, 12, 40, 41, 42};
  // With 50 to 61 taken, the last free cluster is 49, which ends the searches that begin at 43 and
  // 45.
  for (uint32_t c = 50; c < 62; ++c) taken.push_back(c);
  // Bit 0 of the bitmap stands for cluster 2. Cluster 12 is therefore index 10: byte 1, bit 2.
  for (uint32_t c : taken) image[20 * 512 + (c - 2) / 8] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
  testsupport::MemDevice dev(image);
  const uint64_t cb = 4096;
  struct Case {
    const char* what;
    ExFatFoundEntry entry;
    std::vector<CDataRun> runs;
    bool overwritten;
  };
  // A run start of -1 is a hole that keeps later data at its place in the file. The first case
  // needs five clusters from 6 on: 6 and 7, past the taken 8 and 9 to 10 and 11, past 12 to 13,
  // which gives {4,2} {8,2} {11,1}. A chain that breaks at its first link (33) is treated as
  // cleared, while one that breaks later (30, 31, then 12) keeps the part before the break.
  const std::vector<Case> cases = {
      {"cleared chain, over the free clusters", Found(6, 5 * cb, false), {{4, 2}, {8, 2}, {11, 1}}, false},
      {"cleared chain, the heap ends first", Found(45, 20 * cb, false), {{43, 5}}, false},
      {"cleared chain, one cluster", Found(43, 100, false), {{41, 1}}, false},
      {"chain's next cluster taken: read as cleared", Found(33, 3 * cb, false), {{31, 3}}, false},
      {"chain's next cluster past the heap: read as cleared", Found(36, 2 * cb, false), {{34, 2}}, false},
      {"chain kept, all free", Found(25, 3 * cb, false), {{23, 1}, {25, 1}, {27, 1}}, false},
      {"chain kept, running into a taken cluster", Found(30, 4 * cb, false), {{28, 2}}, false},
      {"first cluster taken, FAT chain: the taken stretch in place, then the free", Found(8, 3 * cb, false),
       {{-1, 2}, {8, 1}}, true},
      {"contiguous, all free", Found(20, 3 * cb, false, true), {{18, 3}}, false},
      {"contiguous, two clusters taken since", Found(39, 3 * cb, false, true), {{37, 1}, {-1, 2}}, true},
      {"contiguous, first cluster taken", Found(42, 3 * cb, false, true), {{-1, 1}, {41, 2}}, true},
      {"contiguous, all taken", Found(40, 3 * cb, false, true), {}, true},
      {"contiguous, its end taken since", Found(48, 4 * cb, false, true), {{46, 2}, {-1, 2}}, true},
      {"live, contiguous past the heap", Found(58, 10 * cb, true, true), {{56, 4}}, false},
      {"live, first cluster past the heap", Found(70, 100, true, true), {}, false},
  };
  for (const Case& c : cases) {
    CExFatPartition p;
    p.ClusterBytes = 4096;
    p.ClusterBound = 100;
    p.HeapClusters = 60;
    p.FatCache.Open(&dev, 10, 1);
    p.Bitmap.Open(&dev, 20, 8);
    // Starts as the opposite of the expected answer, so the check passes only if BuildRunList
    // writes the flag in both directions.
    bool overwritten = !c.overwritten;
    EXPECT_EQ(RunsOf(p.BuildRunList(c.entry, &overwritten)), c.runs) << c.what;
    EXPECT_EQ(overwritten, c.overwritten) << c.what;
  }
  // The node says it: the writer counts such a file partial, never recovered.
  CExFatPartition p;
  p.ClusterBytes = 4096;
  p.ClusterBound = 100;
  p.Bitmap.Open(&dev, 20, 8);
  // No FAT is open yet: a contiguous set needs only the bitmap, which shows 40 and 41 as taken.
  CFileNode* node = p.BuildFileNode(Found(39, 3 * cb, false, true));
  EXPECT_EQ(node->GetProperties()->GetStatusFlags(), FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN);
  delete node;
  // The next set follows its chain from 30 through 31 into the taken 12, so the FAT has to be open
  // before its node is built.
  p.FatCache.Open(&dev, 10, 1);
  node = p.BuildFileNode(Found(30, 4 * cb, false));
  EXPECT_EQ(node->GetProperties()->GetStatusFlags(), FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN);
  delete node;
}

TEST(ExFatRuns, NodesCarryTheSet) {
  // Found() sets no UTC offsets, so the zone is fixed to have the creation time below come out the
  // same on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  CExFatPartition p;
  p.ClusterBytes = 4096;
  p.ClusterBound = 100;
  ExFatFoundEntry folder = Found(40, 3 * 4096, false, true, 0x10);
  // The name holds a character of four UTF-8 bytes, which must reach the properties unchanged.
  folder.name = "abcdefghijklmn\xF0\x9F\x98\x80 end";
  folder.location = 777;
  folder.LastModifiedTimestamp = Stamp(2024, 5, 17, 19, 20, 30);
  folder.LastModified10ms = 100;
  folder.LastModifiedUtcOffset = 0xA4;
  CFileNode* node = p.BuildFileNode(folder);
  ASSERT_NE(node, nullptr);
  auto* props = static_cast<CExFatFileProperties*>(node->GetProperties());
  ASSERT_NE(props, nullptr);
  EXPECT_STREQ(props->GetName(), folder.name.c_str());
  EXPECT_EQ(props->GetFileSize(), 3 * 4096);
  EXPECT_EQ(props->GetAttributes(), 0x10);
  EXPECT_EQ(props->GetStatusFlags(), 1);
  EXPECT_EQ(props->GetFirstCluster(), 40u);
  EXPECT_EQ(props->GetFollowFatChain(), 0) << "a contiguous folder is read without its FAT";
  // A folder gets no run list; its first cluster and the follow-chain flag say where its entries
  // are.
  EXPECT_FALSE(props->HasDataRuns());
  EXPECT_EQ(node->GetEntryLocation(), 777);
  uint64_t t = 0;
  // The same instant as in the time tests: 19:20:30 at +09:00, plus one second from the 10 ms
  // byte.
  EXPECT_EQ(*props->GetModificationTime(&t), FileTimeOf(2024, 5, 17, 10, 20, 31));
  EXPECT_EQ(*props->GetCreationTime(&t), FileTimeOf(2024, 5, 17, 10, 20, 30));
  delete node;

  // 100 bytes fit into one cluster, and cluster 9 is heap index 7.
  CFileNode* file = p.BuildFileNode(Found(9, 100, true, true));
  auto* fp = static_cast<CExFatFileProperties*>(file->GetProperties());
  EXPECT_EQ(fp->GetStatusFlags(), 0);
  EXPECT_EQ(fp->GetFollowFatChain(), 0) << "a contiguous file too";
  EXPECT_EQ(RunsOf(fp->CreateDataRunList()), (std::vector<CDataRun>{{7, 1}}));
  delete file;
}

}  // namespace
