// The contents of a saved scan result: trees, properties records, the target with its disks'
// fingerprints, and the locations text. Trees are built in code with carved-file properties;
// the stream is the in-memory one, so a failure can be placed at any byte.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/RSDataEx.h"
#include "engine/RecordStamps.h"
#include "engine/ScanResultContents.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"
#include "model/RawFileInfo.h"
#include "platform/DriveTable.h"
#include "storage/DiskDevice.h"
#include "storage/TargetCollection.h"
#include "tests/engine/ScanResultFuzzTargets.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/MemDevice.h"
#include "tests/support/MemRSData.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/SplitImageWriter.h"
#include "tests/support/TempDir.h"

using testsupport::FakeDrive;
using testsupport::MemRSData;

namespace {

IFileProperties* Props(const char* name, bool folder, int64_t size = 0) {
  CRAWFileProperties* p = CreateRawFileProperties();
  if (folder) {
    SetRawFolderProperties(p, name);
  } else {
    p->SetRawFileName(name);
    CRawFileInfo info;
    info.SetLength(static_cast<uint64_t>(size));
    p->SetFromRawFileInfo(info);
  }
  return p;
}

CFileNode* Add(CFileNode* parent, const char* name, bool folder) {
  CFileNode* n = CreateFileNode();
  n->SetProperties(Props(name, folder, 100));
  // AddChild puts a child in front: callers add in reverse to get the order they mean.
  parent->AddChild(n);
  return n;
}

CFileSystemNode* Root(const char* label) {
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT32);
  root->SetFileSystemInfo(2048, 8);
  root->SetVolumeLabel(label);
  root->SetProperties(Props(label, true));
  return root;
}

// "name/" for folders, breadth first, children in order.
std::vector<std::string> Listing(CFileNode* root) {
  std::vector<std::string> out;
  std::deque<std::pair<CFileNode*, std::string>> queue{{root, ""}};
  while (!queue.empty()) {
    auto [node, path] = queue.front();
    queue.pop_front();
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      const bool folder = p->GetAttributes() & FILE_ATTRIBUTE_FOLDER;
      const std::string childPath = path + "/" + p->GetName() + (folder ? "/" : "");
      out.push_back(childPath + ":" + std::to_string(p->GetFileSize()));
      if (folder) queue.push_back({c, path + "/" + p->GetName()});
    }
  }
  return out;
}

// root: docs/ (a.txt, b.txt), empty/, top.bin; a second root with one file.
std::vector<CFileSystemNode*> SampleRoots() {
  CFileSystemNode* root = Root("VOL");
  Add(root, "top.bin", false);
  Add(root, "empty", true);
  CFileNode* docs = Add(root, "docs", true);
  Add(docs, "b.txt", false);
  Add(docs, "a.txt", false);
  CFileSystemNode* second = Root("TWO");
  Add(second, "only", false);
  return {root, second};
}

void DeleteAll(std::vector<CFileSystemNode*>& roots) {
  for (CFileSystemNode* r : roots) DeleteFileTree(r);
  roots.clear();
}

class RecordingProgress : public IDIRBuildCallback {
 public:
  int SetRange(const char*, int) override { return 0; }
  int Step(int) override { return 0; }
  int SetPos(int p) override {
    positions.push_back(p);
    return stopAtPos && positions.size() >= stopAtPos ? -1 : 0;
  }
  int Finish() override { return 0; }
  int IsCancelled() override { return ++queries >= cancelAtQuery && cancelAtQuery ? -1 : 0; }
  std::vector<int> positions;
  size_t stopAtPos = 0;
  int queries = 0;
  int cancelAtQuery = 0;
};

std::vector<uint8_t> SavedBytes(std::vector<CFileSystemNode*> roots) {
  MemRSData writer;
  FooDIRBuildCallback quiet;
  EXPECT_TRUE(SaveFileTrees(roots, &writer, &quiet));
  return writer.Bytes();
}

void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

using SectionWriter = std::function<void(CRSDataEx&)>;

// A result file at `path`: its header, then what each writer writes, in order.
void SaveResultFile(const std::string& path, const std::vector<SectionWriter>& sections) {
  CRSDataEx writer(1);
  ASSERT_TRUE(writer.Open(path.c_str(), 1));
  RSFileHeader header;
  ASSERT_TRUE(writer.WriteHeader(&header));
  for (const SectionWriter& write : sections) write(writer);
  writer.Close();
}

// The result file at `path`, read past its header; nothing when it cannot be.
std::unique_ptr<CRSDataEx> OpenResultFile(const std::string& path) {
  auto reader = std::make_unique<CRSDataEx>(0);
  RSFileHeader header;
  if (!reader->Open(path.c_str(), 0) || !reader->ReadHeader(&header)) return nullptr;
  return reader;
}

// The sections the cases of one section save around it: the locations "/a", a quick scan.
void WriteLocationsA(CRSDataEx& writer) { WriteLocationsSection(&writer, {"/a"}); }
void WriteQuickScanMode(CRSDataEx& writer) { WriteScanModeSection(&writer, 0); }

// A section of the given bytes, as a damaged or hostile file holds it.
void WriteStoredSection(CRSDataEx& writer, const GUID& id, const std::vector<uint8_t>& bytes) {
  writer.OpenSection(&id);
  writer.Write(bytes.data(), static_cast<unsigned>(bytes.size()));
  writer.CloseSection();
}

// The sections around the one a case is about read as saved, whichever was read first.
void ExpectLocationsAAndQuickScanMode(CRSDataEx& reader) {
  EXPECT_EQ(ReadScanModeSection(&reader), 0);
  EXPECT_EQ(ReadLocationsSection(&reader), std::vector<std::string>{"/a"});
}

}  // namespace

TEST(ScanResultTrees, RoundTripKeepsOrderFieldsAndRoots) {
  std::vector<CFileSystemNode*> roots = SampleRoots();
  const std::vector<std::string> expected = Listing(roots[0]);
  ASSERT_EQ(expected.front(), "/docs/:0");
  MemRSData writer;
  RecordingProgress saveProgress;
  ASSERT_TRUE(SaveFileTrees(roots, &writer, &saveProgress));
  DeleteAll(roots);

  MemRSData reader = writer.Reader();
  RecordingProgress loadProgress;
  std::vector<CFileSystemNode*> loaded;
  ASSERT_TRUE(LoadFileTrees(&reader, loaded, &loadProgress));
  EXPECT_EQ(reader.Remaining(), 0u);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(Listing(loaded[0]), expected);
  EXPECT_EQ(Listing(loaded[1]), (std::vector<std::string>{"/only:100"}));
  EXPECT_STREQ(loaded[0]->GetVolumeLabel(), "VOL");
  EXPECT_EQ(loaded[0]->GetBaseSector(), 2048);
  EXPECT_EQ(loaded[0]->GetFileSystemType(), FS_FAT32);
  EXPECT_STREQ(loaded[1]->GetProperties()->GetName(), "TWO");
  for (const auto* positions : {&saveProgress.positions, &loadProgress.positions}) {
    ASSERT_FALSE(positions->empty());
    EXPECT_GT(positions->front(), 40);
    for (size_t i = 1; i < positions->size(); ++i) EXPECT_GT((*positions)[i], (*positions)[i - 1]);
  }
  DeleteAll(loaded);
}

// A result saved before empty made-up folders were left out loads without them; a found empty
// folder and a made-up one with a file stay.
TEST(ScanResultTrees, EmptyMadeUpFoldersOfAnOlderSaveAreLeftOut) {
  CFileSystemNode* root = Root("VOL");
  Add(root, "empty", true);
  Add(root, "Lost Folders", true)->GetProperties()->SetStatusFlags(FILE_STATUS_LOST_FOLDER | FILE_STATUS_DELETED);
  CFileNode* carved = Add(root, "More Lost Files", true);
  carved->GetProperties()->SetStatusFlags(FILE_STATUS_RAW_GROUP);
  Add(carved, "Adobe Portable Document", true)->GetProperties()->SetStatusFlags(FILE_STATUS_RAW_GROUP);
  CFileNode* zips = Add(carved, "Zip compression file", true);
  zips->GetProperties()->SetStatusFlags(FILE_STATUS_RAW_GROUP);
  Add(zips, "Bravik_001.zip", false);
  std::vector<uint8_t> bytes = SavedBytes({root});
  DeleteFileTree(root);
  MemRSData reader(bytes);
  std::vector<CFileSystemNode*> loaded;
  ASSERT_TRUE(LoadFileTrees(&reader, loaded, nullptr));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(Listing(loaded[0]), (std::vector<std::string>{"/More Lost Files/:0", "/empty/:0",
                                                          "/More Lost Files/Zip compression file/:0",
                                                          "/More Lost Files/Zip compression file/Bravik_001.zip:100"}));
  DeleteAll(loaded);
}

TEST(ScanResultTrees, StoredFormMarksNodesAndFolderEnds) {
  // A root with one empty folder: count, root marker, root record and properties, then the
  // root's children (marker 0, properties) and its end mark, then the empty folder's end mark.
  CFileSystemNode* root = Root("R");
  Add(root, "e", true);
  const std::vector<uint8_t> bytes = SavedBytes({root});
  DeleteFileTree(root);
  auto u32At = [&bytes](size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
  };
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(u32At(0), 1u);
  EXPECT_EQ(u32At(4), 1u);
  EXPECT_EQ(u32At(bytes.size() - 4), kTreeEndMarker);
  EXPECT_EQ(u32At(bytes.size() - 8), kTreeEndMarker);
  EXPECT_NE(u32At(bytes.size() - 12), kTreeEndMarker);
}

// The status flags past the eight a kind's stored form keeps ride in the record's kind word: a
// record without them is stored as before, and one with them loads with them.
TEST(ScanResultTrees, StatusFlagsPastTheStoredByteRideInTheKindWord) {
  struct Case {
    int status;
    uint32_t word;
  };
  for (const Case c : {Case{FILE_STATUS_DELETED | FILE_STATUS_DAMAGED, PROPERTIES_RAW},
                       Case{FILE_STATUS_DELETED | 0x100 | 0x800, PROPERTIES_RAW | 0x900u}}) {
    SCOPED_TRACE(c.status);
    IFileProperties* p = Props("f.bin", false, 10);
    p->SetStatusFlags(c.status);
    p->SetRecoverState(5);  // kept beside the flags, never among them
    EXPECT_EQ(p->GetStatusFlags(), c.status);
    MemRSData writer;
    SaveFileProperties(p, &writer);
    p->Release();
    const std::vector<uint8_t>& bytes = writer.Bytes();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24), c.word);
    MemRSData reader(bytes);
    IFileProperties* loaded = LoadFileProperties(&reader);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetStatusFlags(), c.status);
    loaded->Release();
  }
  // Bits past the twelve a kind keeps are damage: the node is dropped.
  std::vector<uint8_t> bad;
  PutU32(bad, PROPERTIES_RAW | 0x1000u);
  MemRSData reader(bad);
  EXPECT_EQ(LoadFileProperties(&reader), nullptr);
}

TEST(ScanResultTrees, UnknownPropertiesKindDropsTheNodeAndReadsOn) {
  CFileSystemNode* root = Root("R");
  std::vector<uint8_t> bytes = SavedBytes({root});
  DeleteFileTree(root);
  // Before the root's end mark: a node with kind 7 (nothing more read for it), a stray marker,
  // then a real file.
  bytes.resize(bytes.size() - 4);
  PutU32(bytes, 0);
  PutU32(bytes, 7);
  PutU32(bytes, 42);
  CFileSystemNode* withFile = Root("R");
  Add(withFile, "kept", false);
  std::vector<uint8_t> file = SavedBytes({withFile});
  DeleteFileTree(withFile);
  // The file's record is the tail of that save between the root part and its end mark.
  const size_t rootPart = bytes.size() - 12;
  bytes.insert(bytes.end(), file.begin() + static_cast<long>(rootPart), file.end());
  MemRSData reader(bytes);
  std::vector<CFileSystemNode*> loaded;
  ASSERT_TRUE(LoadFileTrees(&reader, loaded, nullptr));
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(Listing(loaded[0]), (std::vector<std::string>{"/kept:100"}));
  DeleteAll(loaded);
}

TEST(ScanResultTrees, DamagedStreamsLeaveNothingBehind) {
  std::vector<CFileSystemNode*> roots = SampleRoots();
  const std::vector<uint8_t> good = SavedBytes(roots);
  DeleteAll(roots);

  // A stream that breaks at any byte throws, and every node made so far is freed (ASan).
  for (size_t n = 0; n < good.size(); ++n) {
    MemRSData reader(good);
    reader.FailAt(n);
    std::vector<CFileSystemNode*> loaded;
    EXPECT_THROW(LoadFileTrees(&reader, loaded, nullptr), CRSException) << n;
    EXPECT_TRUE(loaded.empty()) << n;
  }

  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // The second root's marker sits after the first root's whole tree.
  std::vector<CFileSystemNode*> both = SampleRoots();
  const size_t secondRoot = SavedBytes({both[0]}).size();
  DeleteAll(both);
  const Case cases[] = {
      {"seven roots", 0, 7},
      {"first root marker 0", 4, 0},
      {"second root marker 2", secondRoot, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    for (int i = 0; i < 4; ++i) bad[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    MemRSData reader(bad);
    std::vector<CFileSystemNode*> loaded;
    EXPECT_FALSE(LoadFileTrees(&reader, loaded, nullptr)) << c.what;
    EXPECT_TRUE(loaded.empty()) << c.what;
  }
}

TEST(ScanResultTrees, CancelThrowsItsCodeAndFreesTheLoad) {
  std::vector<CFileSystemNode*> roots = SampleRoots();
  {
    MemRSData writer;
    RecordingProgress cancel;
    cancel.cancelAtQuery = 2;
    try {
      SaveFileTrees(roots, &writer, &cancel);
      ADD_FAILURE() << "save went on";
    } catch (const CRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), RS_ERROR_CANCELLED);
    }
  }
  const std::vector<uint8_t> good = SavedBytes(roots);
  DeleteAll(roots);
  struct Case {
    const char* what;
    int cancelAtQuery;
    size_t stopAtPos;
    RSErrorCode code;
  };
  for (const Case& c : {Case{"cancel query", 3, 0, RS_ERROR_LOAD_CANCELLED},
                        Case{"position report", 0, 2, RS_ERROR_CANCELLED}}) {
    MemRSData reader(good);
    RecordingProgress progress;
    progress.cancelAtQuery = c.cancelAtQuery;
    progress.stopAtPos = c.stopAtPos;
    std::vector<CFileSystemNode*> loaded;
    try {
      LoadFileTrees(&reader, loaded, &progress);
      ADD_FAILURE() << c.what << ": load went on";
    } catch (const CRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), c.code) << c.what;
    }
    EXPECT_TRUE(loaded.empty()) << c.what;
  }
}

TEST(ScanResultTrees, NoRootsOrTooManySaveNothing) {
  MemRSData writer;
  EXPECT_FALSE(SaveFileTrees({}, &writer, nullptr));
  EXPECT_TRUE(writer.Bytes().empty());
  std::vector<CFileSystemNode*> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(Root("R"));
  EXPECT_FALSE(SaveFileTrees(seven, &writer, nullptr));
  DeleteAll(seven);
}

// Deep enough that any recursion over the tree would overflow the stack under ASan. The load
// and release of a million levels is the task's test; building and saving that many nodes here
// would double its time under ASan (three allocations a node) for no other path.
constexpr int kDeepChain = 200000;

TEST(ScanResultTrees, DeepChainRoundTripsThroughTheContainer) {
  CFileSystemNode* root = Root("R");
  CFileNode* folder = root;
  for (int i = 0; i < kDeepChain; ++i) folder = Add(folder, "d", true);
  std::vector<CFileSystemNode*> loaded;
  testsupport::TempDir dir;
  const std::string path = dir.file("deep.rsf");
  {
    CRSDataEx writer(1);
    ASSERT_TRUE(writer.Open(path.c_str(), 1));
    RSFileHeader header;
    ASSERT_TRUE(writer.WriteHeader(&header));
    ASSERT_TRUE(SaveFileTrees({root}, &writer, nullptr));
    writer.Close();
  }
  DeleteFileTree(root);
  CRSDataEx reader(0);
  ASSERT_TRUE(reader.Open(path.c_str(), 0));
  ASSERT_TRUE(LoadFileTrees(&reader, loaded, nullptr));
  ASSERT_EQ(loaded.size(), 1u);
  size_t depth = 0;
  for (CFileNode* n = loaded[0]->GetFirstChild(); n; n = n->GetFirstChild()) ++depth;
  EXPECT_EQ(depth, static_cast<size_t>(kDeepChain));
  DeleteAll(loaded);
}

// ---- The target ----

namespace {

struct InstalledTable {
  explicit InstalledTable(std::vector<DriveEntry> table) { InstallDriveTable(std::move(table)); }
  ~InstalledTable() { ClearInstalledDriveTable(); }
};

std::vector<uint8_t> MbrSector() {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB;
  s[446 + 4] = 0x07;  // one partition entry
  s[446 + 8] = 0x00;
  s[446 + 9] = 0x08;  // starts at 2048
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

CDiskVolumeInfo BasicTarget(CDiskDevice* disk) {
  CDiskVolumeInfo r;
  r.FileSystemType = FS_NTFS;
  r.DriveLetter = 'E';
  r.SetLabel("DATA");
  r.SetExtent(0, 2048, 100000, disk, disk->GetDiskIndex());
  r.Device = disk;
  return r;
}

}  // namespace

TEST(ScanResultTarget, GoldenBytesOfLocationsTargetAndFingerprint) {
  FakeDrive drive(1000000ull * 512);
  drive.SetIdentity(DriveIdentity{3, "WDC", "WD10", "01.0", "SER1"});
  drive.WriteSector(0, MbrSector());
  InstalledTable table({drive.Entry("d0")});
  CDiskDevice disk(0);
  ASSERT_TRUE(disk.Open());
  const CDiskVolumeInfo record = BasicTarget(&disk);

  MemRSData writer;
  const std::vector<uint8_t> text = BuildLocationsText({"/a", "/b"});
  std::vector<uint8_t> expected;
  PutU32(expected, static_cast<uint32_t>(text.size()));
  expected.insert(expected.end(), text.begin(), text.end());
  writer.Write(expected.data(), static_cast<unsigned>(expected.size()));
  CScanTargetSerializer(&writer).WritePartitionSection(&record);

  EXPECT_EQ(std::string(text.begin(), text.end()), "/a;/b;");
  uint8_t packed[kDiskVolumeInfoSize];
  PackDiskVolumeInfo(record, packed);
  expected.insert(expected.end(), packed, packed + sizeof packed);
  std::vector<uint8_t> fingerprint(kDiskFingerprintSize, 0);
  CDiskInfo info{};
  disk.GetDiskInfo(&info);
  std::memcpy(fingerprint.data(), &info, sizeof info);  // x86: the layout struct is the stored form
  std::vector<uint8_t> sector = MbrSector();
  std::memcpy(fingerprint.data() + 1304, sector.data(), 512);
  std::fill(fingerprint.begin() + 1750, fingerprint.begin() + 1814, 0);
  expected.insert(expected.end(), fingerprint.begin(), fingerprint.end());
  ASSERT_EQ(writer.Bytes().size(), expected.size());
  EXPECT_EQ(writer.Bytes(), expected);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(writer.Bytes().data()) + 10 + 1277 + 784), "SER1");
  EXPECT_EQ(writer.Bytes()[10 + 1277 + 1304], 0xEB);
  EXPECT_EQ(writer.Bytes()[10 + 1277 + 1304 + 510], 0x55);
}

TEST(ScanResultTarget, MatchingAPresentDiskTarget) {
  struct Case {
    const char* what;
    void (*change)(FakeDrive& drive, CDiskVolumeInfo& present);
    bool matches;
  };
  const Case cases[] = {
      {"unchanged", [](FakeDrive&, CDiskVolumeInfo&) {}, true},
      {"partition entries wiped", [](FakeDrive& d, CDiskVolumeInfo&) {
         std::vector<uint8_t> s = MbrSector();
         std::fill(s.begin() + 446, s.begin() + 510, 0);
         d.WriteSector(0, s);
       }, true},
      {"boot code changed", [](FakeDrive& d, CDiskVolumeInfo&) {
         std::vector<uint8_t> s = MbrSector();
         s[0] = 0x33;
         d.WriteSector(0, s);
       }, false},
      {"serial changed", [](FakeDrive& d, CDiskVolumeInfo&) {
         d.SetIdentity(DriveIdentity{3, "WDC", "WD10", "01.0", "SER2"});
       }, false},
      {"other start", [](FakeDrive&, CDiskVolumeInfo& p) { p.Extents[0].StartSector = 4096; }, false},
      {"other drive letter", [](FakeDrive&, CDiskVolumeInfo& p) { p.DriveLetter = 'F'; }, false},
      {"kind 2 passed over", [](FakeDrive&, CDiskVolumeInfo& p) { p.Kind = 2; }, false},
  };
  for (const Case& c : cases) {
    FakeDrive drive(1000000ull * 512);
    drive.SetIdentity(DriveIdentity{3, "WDC", "WD10", "01.0", "SER1"});
    drive.WriteSector(0, MbrSector());
    InstalledTable table({drive.Entry("d0")});
    CDiskDevice disk(0);
    ASSERT_TRUE(disk.Open());
    CDiskVolumeInfo saved = BasicTarget(&disk);
    MemRSData writer;
    CScanTargetSerializer(&writer).WritePartitionSection(&saved);
    EXPECT_EQ(writer.Bytes().size(), kDiskVolumeInfoSize + kDiskFingerprintSize) << c.what;

    CDiskVolumeInfo other = BasicTarget(&disk);
    other.Extents[0].StartSector = 999;
    CDiskVolumeInfo present = BasicTarget(&disk);
    c.change(drive, present);
    CDiskDevice reopened(0);  // the identity is asked when the disk opens
    ASSERT_TRUE(reopened.Open());
    present.Extents[0].Disk = &reopened;
    MemRSData reader = writer.Reader();
    std::vector<OpenedImageTarget> images;
    const CDiskVolumeInfo* found = CScanTargetSerializer(&reader).ReadPartitionSection({&other, &present}, images);
    EXPECT_EQ(found, c.matches ? &present : nullptr) << c.what;
    EXPECT_TRUE(images.empty());
  }
}

// The same on a disk image sfdisk wrote (two primaries, three logicals in an extended
// partition): every target the collection makes of it is found again once the table's entries
// are wiped, and none once the disk signature, which the fingerprint keeps, is changed.
TEST(ScanResultTarget, WipedEntriesOfAnSfdiskTableStillMatch) {
  testsupport::TempDir dir;
  const std::string image = dir.file("mbr-ext05.img");
  targetstest::DecompressXzToFile(std::string(PARTITIONED_FIXTURES) + "/../partitions/mbr-ext05.img.xz", image);
  InstalledTable table(ParseDriveList(image));
  DiskList disks;
  CCollectAllDisk().CollectAllDisk(disks);
  ASSERT_EQ(disks.size(), 1u);
  TargetLists lists;
  CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, lists);
  ASSERT_GE(lists.Targets.size(), 2u);
  std::vector<MemRSData> saved(lists.Targets.size());
  for (size_t i = 0; i < lists.Targets.size(); ++i)
    CScanTargetSerializer(&saved[i]).WritePartitionSection(&lists.Targets[i]);

  auto overwrite = [&image](std::streamoff at, const std::vector<char>& bytes) {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  const struct {
    const char* what;
    std::streamoff at;
    std::vector<char> bytes;
    bool matches;
  } cases[] = {
      {"entries wiped", 446, std::vector<char>(64, 0), true},
      {"disk signature changed", 440, {'\x01', '\x02', '\x03', '\x04'}, false},
  };
  for (const auto& c : cases) {
    overwrite(c.at, c.bytes);
    CDiskDevice reopened(0);
    ASSERT_TRUE(reopened.Open());
    for (size_t i = 0; i < lists.Targets.size(); ++i) {
      CDiskVolumeInfo present = lists.Targets[i];
      present.Extents[0].Disk = &reopened;
      MemRSData reader = saved[i].Reader();
      std::vector<OpenedImageTarget> images;
      EXPECT_EQ(CScanTargetSerializer(&reader).ReadPartitionSection({&present}, images),
                c.matches ? &present : nullptr)
          << c.what << ", target at " << present.Extents[0].StartSector;
    }
  }
}

TEST(ScanResultTarget, ExtentCountsAndOneFingerprintPerExtent) {
  testsupport::MemDevice a(testsupport::MemDevice::Stamped(64)), b(testsupport::MemDevice::Stamped(64)),
      c(testsupport::MemDevice::Stamped(64));
  CDiskVolumeInfo dynamic;
  dynamic.VolumeClass = 1;
  dynamic.SetExtent(0, 10, 5, &a, 0);
  dynamic.SetExtent(1, 10, 5, &b, 1);
  dynamic.SetExtent(2, 10, 5, &c, 2);
  EXPECT_EQ(CScanTargetSerializer::GetExtentCount(dynamic), 3);
  MemRSData writer;
  CScanTargetSerializer(&writer).WritePartitionSection(&dynamic);
  EXPECT_EQ(writer.Bytes().size(), kDiskVolumeInfoSize + 3 * kDiskFingerprintSize);
  MemRSData reader = writer.Reader();
  std::vector<OpenedImageTarget> images;
  EXPECT_EQ(CScanTargetSerializer(&reader).ReadPartitionSection({&dynamic}, images), &dynamic);

  CDiskVolumeInfo full;
  for (int i = 0; i < kMaxVolumeExtents; ++i) full.SetExtent(i, static_cast<uint64_t>(i), 1, &a, 0);
  EXPECT_EQ(CScanTargetSerializer::GetExtentCount(full), 32);
}

TEST(ScanResultTarget, ImageTargetsReopenOnlyWhenCompleteAndTerminated) {
  testsupport::TempDir dir;
  testsupport::SplitImageSpec spec;
  spec.compression = 2;
  spec.partChunks = {1, 1};
  const testsupport::SplitImage image =
      testsupport::WriteSplitImage(dir.path(), testsupport::MemDevice::Stamped(512), spec);
  auto imageRecord = [](const std::string& path) {
    uint8_t packed[kDiskVolumeInfoSize] = {};
    packed[0] = 1;
    std::memcpy(packed + kImagePathOffset, path.data(), std::min<size_t>(path.size(), 260));
    CDiskVolumeInfo r;
    UnpackDiskVolumeInfo(packed, sizeof packed, r);
    return r;
  };
  auto load = [](const CDiskVolumeInfo& record, std::vector<OpenedImageTarget>& images) {
    MemRSData writer;
    CScanTargetSerializer(&writer).WritePartitionSection(&record);
    EXPECT_EQ(writer.Bytes().size(), kDiskVolumeInfoSize);  // no fingerprint for an image
    MemRSData reader = writer.Reader();
    return CScanTargetSerializer(&reader).ReadPartitionSection({}, images);
  };

  std::vector<OpenedImageTarget> images;
  const CDiskVolumeInfo* found = load(imageRecord(image.main), images);
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(images.size(), 1u);
  ASSERT_NE(found->Device, nullptr);
  EXPECT_EQ(found->Device->GetTotalSectors(), 512u);
  EXPECT_EQ(load(imageRecord(image.main), images), found);  // found among the opened ones

  std::vector<OpenedImageTarget> none;
  EXPECT_EQ(load(imageRecord(std::string(300, 'x')), none), nullptr);  // no terminator in 260
  EXPECT_EQ(load(imageRecord(dir.file("gone.000")), none), nullptr);
  std::remove(image.parts[1].c_str());
  EXPECT_EQ(load(imageRecord(image.main), none), nullptr);
  EXPECT_TRUE(none.empty());
}

TEST(ScanResultLocations, TextsThatASemicolonEnds) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/a;/b;", {"/a", "/b"}},
      {"/a;/b", {"/a"}},
      {"", {}},
      {"/a;;/c;", {"/a", "/c"}},
  };
  for (const Case& c : cases) {
    const std::string t = c.text;
    EXPECT_EQ(ParseLocationsText(reinterpret_cast<const uint8_t*>(t.data()), t.size()), c.expected) << t;
  }
  const uint8_t withNul[] = {'/', 'a', ';', 0, '/', 'b', ';'};
  EXPECT_EQ(ParseLocationsText(withNul, sizeof withNul), (std::vector<std::string>{"/a"}));
}

// The scan that made a result decides how its trees are shown after a load; a file without the
// section (every save before it) reads as a complete scan, the way it was always shown.
TEST(ScanResultScanMode, StoredAfterTheTreesAndReadBackOrComplete) {
  struct Case {
    const char* what;
    int stored;  // -1: no section written
    int read;
  };
  const Case cases[] = {
      {"quick", 0, 0},
      {"complete", 1, 1},
      {"no section", -1, 1},
      {"a value no scan has", 7, 1},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string(c.what) + ".rsf");
    const SectionWriter mode = [&](CRSDataEx& writer) {
      if (c.stored >= 0) WriteScanModeSection(&writer, c.stored);
    };
    ASSERT_NO_FATAL_FAILURE(SaveResultFile(path, {WriteLocationsA, mode}));
    const std::unique_ptr<CRSDataEx> reader = OpenResultFile(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadScanModeSection(reader.get()), c.read);
    // The other sections are found as before, whichever was read first.
    EXPECT_EQ(ReadLocationsSection(reader.get()), std::vector<std::string>{"/a"});
  }
}

// The sectors a scan could not read travel with its result; a file saved without the section
// (every save before it) loads as one that knows of none, and the other sections read as before.
TEST(ScanResultUnreadSectors, StoredInASectionOfTheirOwnOrNone) {
  const struct {
    const char* what;
    int64_t stored;  // -1: no section written
    uint64_t read;
  } cases[] = {{"none unread", 0, 0}, {"8 unread", 8, 8}, {"past 32 bits", int64_t{5} << 32 | 3, uint64_t{5} << 32 | 3},
               {"no section", -1, 0}};
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string(c.what) + ".rsf");
    const SectionWriter unread = [&](CRSDataEx& writer) {
      if (c.stored >= 0) WriteUnreadSectorsSection(&writer, static_cast<uint64_t>(c.stored));
    };
    ASSERT_NO_FATAL_FAILURE(SaveResultFile(path, {WriteLocationsA, WriteQuickScanMode, unread}));
    const std::unique_ptr<CRSDataEx> reader = OpenResultFile(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadUnreadSectorsSection(reader.get()), c.read);
    ExpectLocationsAAndQuickScanMode(*reader);
  }
}

// The folders a scan could not read whole travel with its result. A file without the section
// knows of none; a damaged section (hostile bytes) gives none and costs no more than its bounds,
// and the sections around it read as before.
TEST(ScanResultUnreadFolders, SavedWithTheResultAndRefusedWhenDamaged) {
  // The folders named by path, then those known by their record (none unless given).
  const auto raw = [](uint64_t count, uint32_t paths, const std::vector<std::string>& stored, uint64_t lost = 0,
                      uint32_t records = 0, const std::vector<uint64_t>& numbers = {}) {
    std::vector<uint8_t> v;
    PutU32(v, static_cast<uint32_t>(count));
    PutU32(v, static_cast<uint32_t>(count >> 32));
    PutU32(v, paths);
    for (const std::string& p : stored) {
      PutU32(v, static_cast<uint32_t>(p.size()));
      v.insert(v.end(), p.begin(), p.end());
    }
    PutU32(v, static_cast<uint32_t>(lost));
    PutU32(v, static_cast<uint32_t>(lost >> 32));
    PutU32(v, records);
    for (uint64_t n : numbers) {
      PutU32(v, static_cast<uint32_t>(n));
      PutU32(v, static_cast<uint32_t>(n >> 32));
    }
    return v;
  };
  std::vector<uint64_t> manyRecords(CUnreadFolders::kMostListed + 1, 40);
  const std::string longest(kMaxSavedFolderPathBytes, 'x');
  // 4095 bytes, then a character of two: cut before it.
  const std::string tooLong = std::string(kMaxSavedFolderPathBytes - 1, 'y') + "\xC3\xA9" + "z";
  std::vector<std::string> hundred;
  for (size_t i = 0; i < CUnreadFolders::kMostListed + 1; ++i) hundred.push_back("/f" + std::to_string(i));
  struct Case {
    const char* what;
    bool section;
    UnreadFolderList saved;      // through the writer
    std::vector<uint8_t> bytes;  // else these, as stored
    UnreadFolderList read;
  };
  const Case cases[] = {
      {"no section", false, {}, {}, {}},
      {"none met (no section written)", true, {0, {}, 0, {}}, {}, {}},
      {"two named of seven", true, {7, {"/Docs", "/Docs/Old \xC3\xA9t\xC3\xA9"}, 0, {}}, {}, {7, {"/Docs", "/Docs/Old \xC3\xA9t\xC3\xA9"}, 0, {}}},
      {"folders known by their record only", true, {0, {}, 3, {41, uint64_t{1} << 40}}, {}, {0, {}, 3, {41, uint64_t{1} << 40}}},
      {"stored: more records than a scan keeps", true, {}, raw(0, 0, {}, 500, CUnreadFolders::kMostListed + 1, manyRecords), {}},
      {"stored: a record count below its records", true, {}, raw(0, 0, {}, 1, 2, {40, 41}), {}},
      {"stored: records cut short", true, {}, raw(1, 1, {"/a"}, 2, 2, {40}), {}},
      {"the longest path", true, {1, {longest}, 0, {}}, {}, {1, {longest}, 0, {}}},
      {"a longer path is cut whole characters short", true, {1, {tooLong}, 0, {}}, {},
       {1, {tooLong.substr(0, kMaxSavedFolderPathBytes - 1)}, 0, {}}},
      {"more paths than kept: the first ones", true, {500, hundred, 0, {}}, {},
       {500, std::vector<std::string>(hundred.begin(), hundred.end() - 1), 0, {}}},
      {"stored: more paths than a scan keeps", true, {}, raw(200, CUnreadFolders::kMostListed + 1, hundred), {}},
      {"stored: a path past its bound", true, {}, raw(1, 1, {longest + "x"}), {}},
      {"stored: a count below its paths", true, {}, raw(1, 2, {"/a", "/b"}), {}},
      {"stored: a count past its bound", true, {}, raw(kMaxSavedFolderCount + 1, 1, {"/a"}), {}},
      {"stored: cut short", true, {}, raw(2, 2, {"/a"}), {}},
      {"stored: a length larger than the section", true, {}, raw(1, 1, {"/a"}), {}},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("folders.rsf");
    const SectionWriter folders = [&](CRSDataEx& writer) {
      if (c.section && c.bytes.empty()) WriteUnreadFoldersSection(&writer, c.saved);
      if (c.section && !c.bytes.empty()) {
        std::vector<uint8_t> bytes = c.bytes;
        // The last case says more bytes than it holds: its length field grows past the section.
        if (std::string(c.what).find("larger than") != std::string::npos) bytes[12] = 0xFF;
        WriteStoredSection(writer, UnreadFoldersSectionId, bytes);
      }
    };
    ASSERT_NO_FATAL_FAILURE(SaveResultFile(path, {WriteLocationsA, folders, WriteQuickScanMode}));
    const std::unique_ptr<CRSDataEx> reader = OpenResultFile(path);
    ASSERT_TRUE(reader);
    const UnreadFolderList read = ReadUnreadFoldersSection(reader.get());
    EXPECT_EQ(read.count, c.read.count);
    EXPECT_EQ(read.paths, c.read.paths);
    EXPECT_EQ(read.recordsLost, c.read.recordsLost);
    EXPECT_EQ(read.records, c.read.records);
    ExpectLocationsAAndQuickScanMode(*reader);
  }
}

// Where the disk could not be read travels with the result: every range and how it was met, for
// the disk it was met on. A file without the section, or with a damaged one (hostile bytes, or a
// map of another disk), gives none and adds nothing, and the sections around it read as before.
TEST(ScanResultSectorMap, SavedWithTheResultAndRefusedWhenDamaged) {
  const CSectorMapRange ranges[] = {
      {3, 9, CBadSectorMap::kNotReadYet},
      {10, 17, CBadSectorMap::kFailedInLargerRead},
      {20, 20, CBadSectorMap::kFailedAlone + 1},
      {63, 63, CBadSectorMap::kFailedAlone + CBadSectorMap::kSectorAttempts - 1},
  };
  // The section as stored: its head, then the ranges.
  const auto raw = [](uint32_t form, uint32_t sectorSize, uint64_t sectors, uint32_t count,
                      const std::vector<CSectorMapRange>& stored) {
    std::vector<uint8_t> v;
    PutU32(v, form);
    PutU32(v, sectorSize);
    PutU32(v, static_cast<uint32_t>(sectors));
    PutU32(v, static_cast<uint32_t>(sectors >> 32));
    PutU32(v, count);
    for (const CSectorMapRange& r : stored) {
      PutU32(v, static_cast<uint32_t>(r.first));
      PutU32(v, static_cast<uint32_t>(r.first >> 32));
      PutU32(v, static_cast<uint32_t>(r.last));
      PutU32(v, static_cast<uint32_t>(r.last >> 32));
      v.push_back(r.kind);
    }
    return v;
  };
  const std::vector<CSectorMapRange> two = {{3, 9, 0}, {20, 20, 2}};
  struct Case {
    const char* what;
    int section;                 // 0 none, 1 written from a map of these ranges, 2 the bytes
    std::vector<uint8_t> bytes;
    size_t read;                 // ranges the device holds after the load
  };
  const Case cases[] = {
      {"no section", 0, {}, 0},
      {"a map of every kind", 1, {}, std::size(ranges)},
      {"stored as written", 2, raw(1, 512, 64, 2, two), 2},
      {"stored: a form not known", 2, raw(2, 512, 64, 2, two), 0},
      {"stored: another sector size", 2, raw(1, 4096, 64, 2, two), 0},
      {"stored: another size of disk", 2, raw(1, 512, 65, 2, two), 0},
      {"stored: more ranges than kept", 2, raw(1, 512, 64, kMaxSavedMapRanges + 1, two), 0},
      {"stored: ranges out of order", 2, raw(1, 512, 64, 2, {{20, 20, 2}, {3, 9, 0}}), 0},
      {"stored: ranges that overlap", 2, raw(1, 512, 64, 2, {{3, 9, 0}, {9, 12, 1}}), 0},
      {"stored: a range past the disk", 2, raw(1, 512, 64, 1, {{60, 64, 0}}), 0},
      {"stored: last before first", 2, raw(1, 512, 64, 1, {{9, 3, 0}}), 0},
      {"stored: a kind not known", 2, raw(1, 512, 64, 1, {{3, 9, CBadSectorMap::kKindCount}}), 0},
      {"stored: cut short", 2, raw(1, 512, 64, 3, two), 0},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("map.rsf");
    const SectionWriter map = [&](CRSDataEx& writer) {
      if (c.section == 1) {
        scanresultfuzz::MapDevice saved(testsupport::MemDevice::Stamped(64));
        for (const CSectorMapRange& r : ranges) ASSERT_TRUE(saved.AddUnreadRange(r));
        WriteSectorMapSection(&writer, &saved);
      } else if (c.section == 2) {
        WriteStoredSection(writer, SectorMapSectionId, c.bytes);
      }
    };
    ASSERT_NO_FATAL_FAILURE(SaveResultFile(path, {WriteLocationsA, map, WriteQuickScanMode}));
    const std::unique_ptr<CRSDataEx> reader = OpenResultFile(path);
    ASSERT_TRUE(reader);
    scanresultfuzz::MapDevice loaded(testsupport::MemDevice::Stamped(64));
    EXPECT_EQ(ReadSectorMapSection(reader.get(), &loaded), c.read > 0);
    const std::vector<CSectorMapRange> got = loaded.GetUnreadRanges(0, 64);
    ASSERT_EQ(got.size(), c.read);
    const std::vector<CSectorMapRange> want = c.section == 1 ? std::vector<CSectorMapRange>(std::begin(ranges), std::end(ranges)) : two;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first);
      EXPECT_EQ(got[i].last, want[i].last);
      EXPECT_EQ(got[i].kind, want[i].kind);
    }
    ExpectLocationsAAndQuickScanMode(*reader);
  }
}

// Where each root's volume starts names a deep scan's volume found where a listed target starts
// by its label: it travels with the trees. A file without the section, a count that is not the
// roots', or a stored start below -1 leaves the start unknown.
TEST(ScanResultVolumeStarts, SavedWithTheTreesAndGivenBackToTheirRoots) {
  struct Case {
    const char* what;
    std::vector<int64_t> starts;  // of the two saved roots
    size_t rootsRead;             // how many roots the reader hands the section
    std::vector<int64_t> read;
  };
  const Case cases[] = {
      {"both known", {0, 4096}, 2, {0, 4096}},
      {"one known", {0, -1}, 2, {0, -1}},
      {"none known", {-1, -1}, 2, {-1, -1}},
      {"a start below -1", {-5, 63}, 2, {-1, 63}},
      {"fewer roots than starts", {0, 4096}, 1, {-1}},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string(c.what) + ".rsf");
    {
      std::vector<CFileSystemNode*> roots = SampleRoots();
      for (size_t i = 0; i < roots.size(); ++i) roots[i]->SetVolumeStart(c.starts[i]);
      const SectionWriter trees = [&](CRSDataEx& writer) { ASSERT_TRUE(SaveFileTrees(roots, &writer, nullptr)); };
      const SectionWriter unread = [](CRSDataEx& writer) { WriteUnreadSectorsSection(&writer, 3); };
      ASSERT_NO_FATAL_FAILURE(SaveResultFile(path, {trees, unread}));
      DeleteAll(roots);
    }
    const std::unique_ptr<CRSDataEx> reader = OpenResultFile(path);
    ASSERT_TRUE(reader);
    std::vector<CFileSystemNode*> loaded;
    ASSERT_TRUE(LoadFileTrees(reader.get(), loaded, nullptr));
    ASSERT_EQ(loaded.size(), 2u);
    std::vector<CFileSystemNode*> given(loaded.begin(), loaded.begin() + static_cast<std::ptrdiff_t>(c.rootsRead));
    ReadVolumeStartSection(reader.get(), given);
    std::vector<int64_t> read;
    for (CFileSystemNode* root : given) read.push_back(root->GetVolumeStart());
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(ReadUnreadSectorsSection(reader.get()), 3u);
    DeleteAll(loaded);
  }
}

namespace {

// A family whose files' records stand at the sector their name gives ("s<N>..."), 64 bytes in.
class NamedRecordPlaces final : public IRecordPlaces {
 public:
  bool Place(CFileNode* node, uint64_t* byte, uint32_t* length) override {
    const char* name = node->GetProperties()->GetName();
    if (!name || name[0] != 's') return false;
    *byte = std::stoull(name + 1) * 512 + 64;
    *length = 100;
    return true;
  }
};
std::unique_ptr<IRecordPlaces> MakeNamedRecordPlaces(CFileSystemNode*, IStorageDevice*) {
  return std::make_unique<NamedRecordPlaces>();
}
// The family's "access time": the record's byte 10.
void BlankByteTen(uint8_t* record, size_t length) {
  if (length > 10) record[10] = 0;
}

struct StampFamily {
  StampFamily() {
    FileSystemEntry e;
    e.name = "stamped";
    e.types = {FS_RAW};
    e.makeRecordPlaces = &MakeNamedRecordPlaces;
    e.blankReadTimes = &BlankByteTen;
    RegisterFileSystem(e);
  }
  ~StampFamily() { UnregisterFileSystem("stamped"); }
};

// One root of the stamped family: s1, s2 (its record read from a failing sector later), folder
// sub/ with s3 and "nameless" (no place).
CFileSystemNode* StampedRoot() {
  CFileSystemNode* root = Root("VOL");
  root->SetFileSystemType(FS_RAW);
  CFileNode* sub = Add(root, "sub", true);
  Add(sub, "nameless", false);
  Add(sub, "s3", false);
  Add(root, "s2", false);
  Add(root, "s1", false);
  return root;
}

CFileNode* Child(CFileNode* folder, const char* name) {
  for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
    if (std::strcmp(c->GetProperties()->GetName(), name) == 0) return c;
  return nullptr;
}

}  // namespace

// A save stamps each file's own record; after a load, a file whose record says something else
// is changed, one whose record cannot be read or that had no stamp is not checked; a file saved
// without the section (as every save before it), or whose stamps do not line up with its trees,
// loads unchecked.
TEST(ScanResultRecordStamps, SavedBesideTheTreesAndCheckedAfterTheLoad) {
  StampFamily family;
  testsupport::MemDevice device(testsupport::MemDevice::Stamped(16));
  testsupport::TempDir dir;
  auto save = [&](const std::string& path, bool withDevice) {
    std::vector<CFileSystemNode*> roots{StampedRoot()};
    CRSDataEx writer(1);
    ASSERT_TRUE(writer.Open(path.c_str(), 1));
    RSFileHeader header;
    ASSERT_TRUE(writer.WriteHeader(&header));
    FooDIRBuildCallback progress(withDevice ? &device : nullptr);
    ASSERT_TRUE(SaveFileTrees(roots, &writer, &progress));
    writer.Close();
    DeleteAll(roots);
  };
  auto load = [&](const std::string& path, std::vector<CFileSystemNode*>& roots,
                  std::vector<LoadedRecordStamps>& stamps, void (*change)(std::vector<CFileSystemNode*>&)) {
    CRSDataEx reader(0);
    EXPECT_TRUE(reader.Open(path.c_str(), 0));
    RSFileHeader header;
    EXPECT_TRUE(reader.ReadHeader(&header));
    EXPECT_TRUE(LoadFileTrees(&reader, roots, nullptr));
    if (change) change(roots);
    return ReadRecordStampSection(&reader, roots, stamps);
  };

  const std::string stamped = dir.file("stamped.rsf");
  save(stamped, true);
  std::vector<CFileSystemNode*> roots;
  std::vector<LoadedRecordStamps> stamps;
  ASSERT_TRUE(load(stamped, roots, stamps, nullptr));
  ASSERT_EQ(stamps.size(), 1u);
  EXPECT_EQ(stamps[0].size(), 3u) << "s1, s2, s3; folders and the nameless file have none";
  CFileNode* sub = Child(roots[0], "sub");
  ASSERT_NE(sub, nullptr);
  CFileNode *s1 = Child(roots[0], "s1"), *s2 = Child(roots[0], "s2"), *s3 = Child(sub, "s3"),
            *nameless = Child(sub, "nameless");
  EXPECT_EQ(CheckLoadedRecord(s1, &device), RecordCheck::NotChecked) << "not registered: a fresh scan's file";
  RegisterLoadedRecordStamps(roots[0], stamps[0]);
  device.Bytes()[3 * 512 + 64 + 99] ^= 1;  // the last byte of s3's record
  device.FailSector(2);
  EXPECT_EQ(CheckLoadedRecord(s1, &device), RecordCheck::Unchanged);
  EXPECT_EQ(CheckLoadedRecord(s2, &device), RecordCheck::NotChecked) << "its record cannot be read";
  EXPECT_EQ(CheckLoadedRecord(s3, &device), RecordCheck::Changed);
  EXPECT_EQ(CheckLoadedRecord(nameless, &device), RecordCheck::NotChecked);
  device.Bytes()[3 * 512 + 64 + 100] ^= 1;  // past the record: not its business
  device.Bytes()[3 * 512 + 64 + 99] ^= 1;
  EXPECT_EQ(CheckLoadedRecord(s3, &device), RecordCheck::Unchanged);
  device.Bytes()[3 * 512 + 64 + 10] ^= 1;  // what a mere read of the file changes
  EXPECT_EQ(CheckLoadedRecord(s3, &device), RecordCheck::Unchanged);
  device.Bytes()[3 * 512 + 64 + 10] ^= 1;
  // A stamp saved before read times were blanked holds the bytes as they were read.
  RecordStamp asRead;
  ASSERT_TRUE(StampRecordAt(&device, 3 * 512 + 64, 100, &asRead));
  RegisterLoadedRecordStamps(roots[0], {{s3, asRead}});
  EXPECT_EQ(CheckLoadedRecord(s3, &device), RecordCheck::Unchanged);
  RegisterLoadedRecordStamps(roots[0], stamps[0]);
  // A save of the loaded tree keeps what was loaded, not what the disk holds now.
  device.Bytes()[1 * 512 + 64] ^= 1;
  RecordStamp kept;
  ASSERT_TRUE(FindLoadedRecordStamp(s1, &kept));
  RecordStamp again;
  ASSERT_TRUE(CRecordStamper(roots[0], &device).Stamp(s1, &again));
  EXPECT_EQ(again, kept);
  ForgetLoadedRecordStamps(roots[0]);
  EXPECT_EQ(CheckLoadedRecord(s1, &device), RecordCheck::NotChecked);
  DeleteAll(roots);

  const std::string older = dir.file("older.rsf");
  save(older, false);
  EXPECT_FALSE(load(older, roots, stamps, nullptr));
  EXPECT_TRUE(stamps.empty());
  EXPECT_EQ(roots.size(), 1u) << "the trees load all the same";
  DeleteAll(roots);

  // A loaded tree that lost a file: the stamps would fall on the wrong files.
  EXPECT_FALSE(load(stamped, roots, stamps, [](std::vector<CFileSystemNode*>& r) {
    CFileNode* s2 = Child(r[0], "s2");
    r[0]->RemoveChild(s2);
    DeleteFileTree(s2);
  }));
  EXPECT_TRUE(stamps.empty());
  DeleteAll(roots);
}

// The fuzz corpus's valid seed must get past the target to the trees, or the fuzzer would
// never exercise them.
TEST(ScanResultCorpus, ValidSeedMatchesTheFakeTargetAndLoadsItsTrees) {
  scanresultfuzz::FakeTargets targets;
  CRSDataEx reader(0);
  ASSERT_TRUE(reader.Open((std::string(SCAN_RESULT_CORPUS) + "/valid.rsf").c_str(), 0));
  RSFileHeader header;
  ASSERT_TRUE(reader.ReadHeader(&header));
  EXPECT_EQ(ReadLocationsSection(&reader), (std::vector<std::string>{"/a", "/b"}));
  std::vector<OpenedImageTarget> images;
  EXPECT_EQ(CScanTargetSerializer(&reader).ReadPartitionSection(targets.Present(), images), &targets.basic);
  std::vector<CFileSystemNode*> roots;
  ASSERT_TRUE(LoadFileTrees(&reader, roots, nullptr));
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(Listing(roots[0]).size(), 4u);
  DeleteAll(roots);
}
