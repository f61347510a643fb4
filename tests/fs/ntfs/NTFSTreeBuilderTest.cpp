// The tree of a found NTFS partition rebuilt from its FILE records: groups per MFT, the lost-files
// folders, adoption by lost folders, recycle-bin names, the record-number arithmetic and the
// marking of the clusters a tree uses.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSModelHooks.h"
#include "fs/ntfs/NTFSTreeBuilder.h"
#include "fs/ntfs/NTFSDataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/StreamIO.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/NtfsDeepImage.h"
#include "tests/support/NtfsRecordBuilder.h"

using testsupport::MemDevice;
using testsupport::MemRSData;
using testsupport::NtfsDeepImage;

namespace {

[[maybe_unused]] const bool kHooks = (RegisterNtfsModelHooks(), true);

std::string NameOf(CFileNode* n) { return n->GetProperties()->GetName(); }

// "name" for a leaf, "name{child,child}" for a folder, children sorted by name.
std::string Shape(CFileNode* node) {
  std::vector<std::string> children;
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(Shape(c));
  std::sort(children.begin(), children.end());
  std::string out = node->GetProperties() ? NameOf(node) : "?";
  if (children.empty()) return out;
  out += "{";
  for (size_t i = 0; i < children.size(); ++i) out += (i ? "," : "") + children[i];
  return out + "}";
}

// A volume at sector 0, 8 sectors a cluster, $MFT at LCN 4 (sector 32), 64 records of two
// sectors; one more record lies outside the MFT at sector 400.
struct SmallVolume {
  NtfsDeepImage image{600};
  std::vector<CMftRecordInfo*> mfts;
  std::vector<CMftRecordRun> runs{{32, 64}, {400, 1}};
  CNtfsRecordLists lists{&mfts, &runs};

  SmallVolume() {
    Record(0, NtfsDeepImage::SystemFile(u"$MFT", 0, 4, 16, 16 * 4096));
    Record(30, Folder(u"docs", 30, 5));
    Record(31, File(u"a.txt", 31, 30));
    Record(32, File(u"orphan.txt", 32, 40));  // folder 40 does not exist
    Record(24, Folder(u"sys24", 24, 99));
    Record(33, File(u"under24.txt", 33, 24));
    Record(25, Folder(u"f25", 25, 98));
    Record(34, File(u"under25.txt", 34, 25));
    image.Put(400, File(u"outside.txt", 60, 5));
    auto* m = new CMftRecordInfo();
    std::vector<uint8_t> rec(image.At(32), image.At(32) + 1024);
    EXPECT_TRUE(m->InitFromRecordBuffer(rec.data(), rec.size(), 32));
    mfts.push_back(m);
  }
  ~SmallVolume() {
    for (CMftRecordInfo* m : mfts) delete m;
  }
  void Record(uint32_t n, const std::vector<uint8_t>& bytes) { image.Put(32 + 2 * n, bytes); }
  static std::vector<uint8_t> File(const std::u16string& name, uint32_t n, uint64_t parent) {
    return NtfsDeepImage::PlainFile(name, n, parent, 0, 0, 10);
  }
  static std::vector<uint8_t> Folder(const std::u16string& name, uint32_t n, uint64_t parent) {
    NtfsRecordBuilder b;
    b.Flags(3).RecordNumber(n).StandardInformation(0).FileName(parent, name, 1, 0, 0x10000000);
    return b.Build();
  }
};

CSearchedNTFSPartitionInfo Partition(int64_t start, uint32_t useMft, uint32_t onlyMft) {
  CSearchedNTFSPartitionInfo p(512);
  p.DataStartSector = start;
  p.SectorsPerCluster = 8;
  p.SectorCount = 592 - start;
  p.UseMftRuns = useMft;
  p.OnlyMftRecords = onlyMft;
  return p;
}

std::string BuildShape(SmallVolume& v, CSearchedNTFSPartitionInfo& p) {
  MemDevice device(v.image.Bytes(), 512);
  CNTFSTreeBuilder builder;
  CFileSystemNode* root = builder.BuildTree(v.lists, &p, nullptr, &device, 6, nullptr, nullptr);
  if (!root) return "null";
  const std::string shape = Shape(root);
  DeleteFileTree(root);
  return shape;
}

TEST(NtfsTreeBuilder, GroupsLostFoldersAndAdoption) {
  SmallVolume v;
  CSearchedNTFSPartitionInfo p = Partition(0, 1, 0);
  // Folder 24 is a system number: it adopts nothing. Folder 25 takes its child. The record
  // outside every MFT goes to the last lost folder, made after the group's.
  EXPECT_EQ(BuildShape(v, p),
            "NTFS 7{LostFiles1{f25{under25.txt},orphan.txt,sys24,under24.txt},LostFiles2{outside.txt},docs{a.txt}}");
  // Not using the MFT's runs: every record is unplaced, nothing is linked from the root.
  p = Partition(0, 0, 0);
  EXPECT_EQ(BuildShape(v, p),
            "NTFS 7{LostFiles1{docs{a.txt},f25{under25.txt},orphan.txt,outside.txt,sys24,under24.txt}}");
  // Only records inside a found MFT.
  p = Partition(0, 1, 1);
  EXPECT_EQ(BuildShape(v, p), "NTFS 7{LostFiles1{f25{under25.txt},orphan.txt,sys24,under24.txt},docs{a.txt}}");
}

// Every node in the tree's own order (not sorted): name, record location, record number.
std::string Ordered(CFileNode* node) {
  std::string out = node->GetProperties() ? NameOf(node) : "?";
  out += "@" + std::to_string(node->GetEntryLocation()) + "#" + std::to_string(node->GetNodeId());
  if (!node->GetFirstChild()) return out;
  out += "{";
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
    out += Ordered(c) + (c->GetNextSibling() ? "," : "");
  return out + "}";
}

TEST(NtfsTreeBuilder, ParsingOnSeveralThreadsBuildsTheSameTree) {
  // 400 records over seven chunks: folders' files spread over every chunk, orphans for the
  // lost folder and empty records between them, so sibling order and lost-folder contents
  // depend on the chunks, and the waves of chunks, being joined in read order.
  NtfsDeepImage image(900);
  std::vector<CMftRecordInfo*> mfts;
  std::vector<CMftRecordRun> runs{{32, 400}};
  image.Put(32, NtfsDeepImage::SystemFile(u"$MFT", 0, 4, 100, 100 * 4096));
  for (uint32_t n = 30; n < 400; ++n) {
    if (n % 17 == 0) continue;
    const std::u16string name = u"r" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26));
    if (n % 10 == 0) {
      image.Put(32 + 2 * n, SmallVolume::Folder(name, n, 5));
    } else {
      const uint64_t parent = n % 13 == 0 ? 17 * (2 + n % 3) : 30 + 10 * ((n * 7) % 37);  // 34, 51, 68: empty
      image.Put(32 + 2 * n, SmallVolume::File(name, n, parent));
    }
  }
  auto* m = new CMftRecordInfo();
  std::vector<uint8_t> rec(image.At(32), image.At(32) + 1024);
  ASSERT_TRUE(m->InitFromRecordBuffer(rec.data(), rec.size(), 32));
  mfts.push_back(m);
  const CNtfsRecordLists lists{&mfts, &runs};
  CSearchedNTFSPartitionInfo p = Partition(0, 1, 0);
  p.SectorCount = 900;
  auto build = [&](unsigned threads, size_t wave) {
    MemDevice device(image.Bytes(), 512);
    CNTFSTreeBuilder builder;
    builder.SetParseThreads(threads);
    builder.SetWaveChunks(wave);
    CFileSystemNode* root = builder.BuildTree(lists, &p, nullptr, &device, 0, nullptr, nullptr);
    if (!root) return std::string("null");
    std::string out = Ordered(root);
    DeleteFileTree(root);
    return out;
  };
  const std::string one = build(1, 0);
  EXPECT_NE(one.find("LostFiles1@"), std::string::npos) << one;
  EXPECT_NE(one.find("#399"), std::string::npos) << one;
  // Waves of 1 to 3 chunks: each wave is kept while the next one is parsed.
  for (unsigned threads : {1u, 2u, 3u, 8u})
    for (size_t wave : {size_t{0}, size_t{1}, size_t{2}, size_t{3}})
      EXPECT_EQ(build(threads, wave), one) << threads << " threads, waves of " << wave;
  delete m;
}

TEST(NtfsTreeBuilder, AnMftThatDoesNotFitThePartitionMakesNoGroup) {
  SmallVolume v;
  // Started 8 sectors late, the $MFT's own LCN no longer points at its record.
  CSearchedNTFSPartitionInfo only = Partition(8, 1, 1);
  EXPECT_EQ(BuildShape(v, only), "NTFS 7");
  CSearchedNTFSPartitionInfo all = Partition(8, 1, 0);
  EXPECT_EQ(BuildShape(v, all),
            "NTFS 7{LostFiles1{docs{a.txt},f25{under25.txt},orphan.txt,outside.txt,sys24,under24.txt}}");
  // Another file system's candidate: no tree.
  CSearchedPartitionInfo other(512);
  MemDevice device(v.image.Bytes(), 512);
  CNTFSTreeBuilder builder;
  EXPECT_EQ(builder.BuildTree(v.lists, &other, nullptr, &device, 0, nullptr, nullptr), nullptr);
}

TEST(NtfsTreeBuilder, RecycleBinDataFileTakesTheIndexedName) {
  SmallVolume v;
  v.Record(40, SmallVolume::Folder(u"$Recycle.Bin", 40, 5));
  std::vector<uint8_t> path(16, 0);
  for (char16_t c : std::u16string(u"C:\\Users\\me\\report.doc")) {
    path.push_back(static_cast<uint8_t>(c));
    path.push_back(static_cast<uint8_t>(c >> 8));
  }
  path.resize(path.size() + 2, 0);
  NtfsRecordBuilder index;
  index.RecordNumber(41).StandardInformation(0).FileName(40, u"$IAB12CD.doc", 1, static_cast<int64_t>(path.size()));
  index.Resident(0x80, path);
  v.Record(41, index.Build());
  // The pair is told by its names and equal sizes.
  v.Record(42, NtfsDeepImage::PlainFile(u"$RAB12CD.doc", 42, 40, 0, 0, static_cast<int64_t>(path.size())));
  CSearchedNTFSPartitionInfo p = Partition(0, 1, 0);
  const std::string shape = BuildShape(v, p);
  EXPECT_NE(shape.find("$Recycle.Bin{$IAB12CD.doc,orphan.txt,report.doc}"), std::string::npos) << shape;
}

TEST(NtfsTreeBuilder, SectorToRecordNumber) {
  MemRSData out;
  WriteI64(&out, 32);
  WriteU8(&out, 2);
  WriteU8(&out, 8);
  WriteU64(&out, 2);
  for (int64_t v : {4, 16, 0, 100, 16, 16}) WriteI64(&out, v);  // {lcn, length, vcn} twice
  MemRSData in = out.Reader();
  CMftRecordInfo m;
  m.Load(&in);
  const struct {
    int64_t sector, base;
    int spc;
    int64_t want;
  } rows[] = {
      {32, 0, 8, 0}, {34, 0, 8, 1}, {33, 0, 8, -1}, {800, 0, 8, 64}, {802, 0, 8, 65},
      {1000, 0, 8, -1}, {10, 16, 8, -1}, {48, 16, 8, 0}, {32, 0, 0, -1},
  };
  for (auto r : rows) EXPECT_EQ(SectorToRecordNumber(r.sector, m, r.base, r.spc), r.want) << r.sector;
}

// ---- Cluster use ----

std::vector<uint64_t> Marked(const NtfsClusterBits& bits) {
  std::vector<uint64_t> out;
  for (uint64_t c = 0; c < bits.BitCount; ++c)
    if (bits.Get(c)) out.push_back(c);
  return out;
}

TEST(NtfsClusterUse, RunsUpToTheSizeAndRecordClusters) {
  CNoneResidentNTFSDataRunList plain;
  plain.AppendRun(10, 5);
  NtfsClusterBits three(64);
  MarkRunClusters(&plain, 2 * 4096 + 1, 0, 8, three);  // one byte past two clusters
  EXPECT_EQ(Marked(three), (std::vector<uint64_t>{10, 11, 12}));

  CNoneResidentNTFSDataRunList runs;
  runs.AppendRun(-1, 1);  // sparse: counts toward the size, marks nothing
  runs.AppendRun(10, 5);
  NtfsClusterBits bits(64);
  MarkRunClusters(&runs, 3 * 4096 + 1, 0, 8, bits);  // one byte past three clusters
  EXPECT_EQ(Marked(bits), (std::vector<uint64_t>{10, 11, 12}));

  CResidentNTFSDataRunList resident;
  resident.Set(40, 1, 200);
  NtfsClusterBits eight(64), one(64);
  MarkRunClusters(&resident, 100, 0, 8, eight);
  MarkRunClusters(&resident, 100, 0, 1, one);
  EXPECT_EQ(Marked(eight), (std::vector<uint64_t>{5}));
  EXPECT_EQ(Marked(one), (std::vector<uint64_t>{40, 41}));

  // Past the vector, negative, or a damaged run of 2^40 clusters: clipped at once.
  CNoneResidentNTFSDataRunList damaged;
  damaged.AppendRun(60, int64_t{1} << 40);
  NtfsClusterBits small(64);
  MarkRunClusters(&damaged, INT64_MAX, 0, 8, small);
  small.MarkRange(-5, 10);
  small.MarkRange(int64_t{1} << 32, 1);
  EXPECT_EQ(Marked(small), (std::vector<uint64_t>{60, 61, 62, 63}));

  // Runs of 4 KiB clusters from sector 0 marked in 16 KiB ones: every cluster that holds one of
  // their sectors (48-71: clusters 1 and 2).
  CNoneResidentNTFSDataRunList former;
  former.AppendRun(6, 3);
  NtfsClusterBits coarse(64);
  MarkRunClustersOf(&former, 3 * 4096, 0, 8, 0, 32, coarse);
  EXPECT_EQ(Marked(coarse), (std::vector<uint64_t>{1, 2}));
}

// The files of a volume formatted over hang under a file-system node with its clusters: they
// are marked where their sectors lie, not at their cluster numbers read as the partition's.
TEST(NtfsClusterUse, FilesBelowAnotherVolumesNodeMarkTheirOwnSectors) {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemInfo(0, 32);
  CFileSystemNode* other = NewFileSystemNode();
  other->SetFileSystemInfo(0, 8);
  CNTFSFileProperties* folder = CreateNTFSFileProperties();
  SetNtfsFolderProperties(folder, "other");
  other->SetProperties(folder);
  root->AddChild(other);
  CNTFSFileProperties* file = CreateNTFSFileProperties();
  file->SetName("old.bin");
  file->SetFileSize(3 * 4096);
  file->SetRecordLocation(33);
  CNoneResidentNTFSDataRunList runs;
  runs.AppendRun(40, 3);  // sectors 320-343: cluster 10
  file->SetDataRuns(&runs);
  CFileNode* node = NewFileNode();
  node->SetProperties(file);
  other->AddChild(node);
  NtfsClusterBits bits(64);
  std::unique_ptr<CClusterUseBitMap> map = MakeClusterUseMap(root, bits);
  ASSERT_NE(map, nullptr);
  // Its record's cluster and its data's, and cluster 0 for the folders' records (they have none).
  EXPECT_EQ(Marked(bits), (std::vector<uint64_t>{0, 1, 10}));
  DeleteFileTree(root);
}

TEST(NtfsClusterUse, TreeMapKnowsTheFilesClusters) {
  SmallVolume v;
  CSearchedNTFSPartitionInfo p = Partition(0, 1, 0);
  MemDevice device(v.image.Bytes(), 512);
  CNTFSTreeBuilder builder;
  CFileSystemNode* root = builder.BuildTree(v.lists, &p, nullptr, &device, 0, nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  NtfsClusterBits bits(100);
  std::unique_ptr<CClusterUseBitMap> map = MakeClusterUseMap(root, bits);
  ASSERT_NE(map, nullptr);
  // The records of the resident files lie in the MFT (clusters 4..19), outside.txt's at 50.
  EXPECT_TRUE(map->IsClusterUsed(32 + 2 * 31));
  EXPECT_TRUE(map->IsClusterUsed(400));
  EXPECT_FALSE(map->IsClusterUsed(300));
  DeleteFileTree(root);
  CFileNode plain;
  EXPECT_EQ(MakeClusterUseMap(&plain, bits), nullptr);
}

}  // namespace
