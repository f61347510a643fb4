// Recycle-bin folders, pairing of $R/$I entries, and names restored from index files read
// through the NTFS content reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/RecycleBin.h"
#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSModelHooks.h"
#include "tests/engine/TreeEntries.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NtfsRecordBuilder.h"

namespace {

using trees::Entry;
using trees::MakeNode;

// The index file a recycle bin keeps beside a deleted file.
// Version 1: version (8) | size (8) | deletion time (8) | path, 260 UTF-16 units.
// Version 2: version (8) | size (8) | deletion time (8) | path length in units (4) | path.
std::vector<uint8_t> IndexFile(int version, const std::u16string& path) {
  // The three 8-byte header fields fill bytes 0 to 23, so the path starts at 24 in version 1 and,
  // after the 4-byte length, at 28 in version 2.
  std::vector<uint8_t> b(24, 0);
  PutLe(b, 0, static_cast<uint64_t>(version), 8);
  PutLe(b, 8, 12345, 8);
  PutLe(b, 16, 0x01D0000000000000ull, 8);
  // The length counts the terminating zero unit. "C:\Users\x\report.docx" has 22 characters, so
  // version 2 stores 23 and the file takes 28 + 46 = 74 bytes; version 1 takes 24 + 520 = 544
  // bytes for any path.
  size_t units = path.size() + 1;
  if (version == 1) {
    units = 260;
  } else {
    b.resize(28);
    PutLe(b, 24, path.size() + 1, 4);
  }
  const size_t at = b.size();
  // Growing with zeros supplies the terminator and, in version 1, the padding up to 260 units.
  b.resize(at + units * 2, 0);
  // The bound on units matters for version 1, where a path over 260 units is cut and ends without
  // a terminator.
  for (size_t i = 0; i < path.size() && i < units; ++i) PutLe(b, at + 2 * i, path[i], 2);
  return b;
}

// Names match without regard to case, but the node must also be a folder: "$Recycle.Bin" as a
// plain file is no bin, and "Recycle" is not accepted as a shortened form.
TEST(TreesRecycle, FoldersAndIndexFilesAreRecognisedByName) {
  struct Case {
    const char* name;
    bool folder;
    bool bin;
  } cases[] = {
      {"RECYCLER", true, true},     {"$recycle.bin", true, true}, {"Recycled", true, true},
      {"$RECYCLE.BI0", true, true}, {"$Recycle.Bin", false, false}, {"Recycle", true, false},
  };
  for (const Case& c : cases) {
    CFileNode* n = MakeNode({1, 5, c.folder, false, 0, 0, c.name});
    EXPECT_EQ(IsRecycleBinFolder(n), c.bin) << c.name;
    DestroyFileNode(n);
  }
  // The file's direct parent is the S-1-5-21 folder, which has no bin name itself, so a true
  // answer has to come from an ancestor further up.
  CFileNode* bin = MakeNode({1, 5, true, false, 0, 0, "$Recycle.Bin"});
  CFileNode* sid = MakeNode({2, 1, true, false, 0, 0, "S-1-5-21"});
  CFileNode* file = MakeNode({3, 2, false, true, 0, 10, "$IAB12.doc"});
  bin->AddChild(sid);
  sid->AddChild(file);
  EXPECT_TRUE(IsInRecycleBin(file));
  EXPECT_TRUE(IsRecycleInfoFile(file));
  EXPECT_FALSE(IsRecycleInfoFile(sid));
  DeleteFileTree(bin);
  EXPECT_FALSE(IsInRecycleBin(nullptr));
}

// A kept answer depends on every ancestor, so a move or new properties high in the tree must also
// reach the answers of nodes far below. The file here sits three levels under a.
TEST(TreesRecycle, AnswersKeptPerNodeFollowMovesAndNewNames) {
  // a/b/c/file, asked once (every node keeps its answer), then changed under the answers.
  CFileNode* top = MakeNode({1, 5, true, false, 0, 0, "top"});
  CFileNode* a = MakeNode({2, 1, true, false, 0, 0, "a"});
  CFileNode* b = MakeNode({3, 2, true, false, 0, 0, "b"});
  CFileNode* c = MakeNode({4, 3, true, false, 0, 0, "c"});
  CFileNode* file = MakeNode({5, 4, false, true, 0, 10, "$RX.doc"});
  top->AddChild(a);
  a->AddChild(b);
  b->AddChild(c);
  c->AddChild(file);
  // These questions make the nodes keep a "no", which the changes below then have to overturn.
  EXPECT_FALSE(IsInRecycleBin(file));
  EXPECT_FALSE(IsInRecycleBin(c));

  // b moves under a recycle-bin folder: everything below it is inside now.
  CFileNode* bin = MakeNode({6, 1, true, false, 0, 0, "RECYCLER"});
  top->AddChild(bin);
  // The node is taken from its old parent before it joins the new one. Neither c nor file is
  // touched directly, yet both answers must change.
  a->RemoveChild(b);
  bin->AddChild(b);
  EXPECT_TRUE(IsInRecycleBin(file));
  EXPECT_TRUE(IsInRecycleBin(c));
  EXPECT_FALSE(IsInRecycleBin(a));

  // The bin gets other properties (another name): outside again.
  CFileNode* plain = MakeNode({7, 1, true, false, 0, 0, "plain"});
  bin->SetProperties(plain->GetProperties());
  // bin and plain now hold the same properties object and are freed separately at the end, so the
  // second holder needs a reference of its own.
  plain->GetProperties()->AddRef();
  EXPECT_FALSE(IsInRecycleBin(file));

  DeleteFileTree(top);
  DestroyFileNode(plain);
}

// The pending list grows when a node has to wait for its partner and shrinks when a partner
// arrives. The sizes asserted after the calls tell a node that waits from one that is passed over,
// since both return null.
TEST(TreesRecycle, PairsNeedEqualSizesAndTheFirstNodeAlwaysWaits) {
  std::vector<CFileNode*> nodes;
  auto node = [&](const char* name, int64_t size) {
    // The id is computed before the vector has grown, so the nodes get 10, 11, 12 and so on
    // without repeats.
    nodes.push_back(MakeNode({static_cast<int64_t>(nodes.size() + 10), 5, false, true, 0, size, name}));
    return nodes.back();
  };
  RecyclePendingList pending;
  CFileNode* first = node("desktop.ini", 1);
  EXPECT_EQ(MatchRecyclePair(pending, first), nullptr);  // waits whatever its name
  EXPECT_EQ(pending.size(), 1u);
  CFileNode* data = node("$RAB12.doc", 544);
  EXPECT_EQ(MatchRecyclePair(pending, data), nullptr);
  EXPECT_EQ(pending.size(), 2u);
  CFileNode* otherSize = node("$IAB12.doc", 543);
  // The names pair up, but 543 is not 544, so the size alone keeps the two apart.
  EXPECT_EQ(MatchRecyclePair(pending, otherSize), nullptr);  // waits too
  CFileNode* plain = node("notes.txt", 544);
  EXPECT_EQ(MatchRecyclePair(pending, plain), nullptr);
  EXPECT_EQ(pending.size(), 3u);  // plain names do not wait
  CFileNode* index = node("$iab12.DOC", 544);
  // The pair is found despite the different case. The waiting partner is returned and leaves the
  // list, and the new node is not added, so three entries become two: desktop.ini and the 543-byte
  // index.
  EXPECT_EQ(MatchRecyclePair(pending, index), data);
  EXPECT_EQ(pending.size(), 2u);
  CFileNode* tiny = node("$", 544);
  EXPECT_EQ(MatchRecyclePair(pending, tiny), nullptr);
  EXPECT_EQ(pending.size(), 2u);
  // The nodes were never linked into a tree, so they are destroyed one by one, whether paired,
  // waiting or passed over.
  for (CFileNode* n : nodes) DestroyFileNode(n);
}

TEST(TreesRecycle, IndexTextsGiveTheNameAfterTheLastBackslash) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string name;
  } cases[] = {
      {"version 1", IndexFile(1, u"C:\\Users\\x\\report.docx"), "report.docx"},
      {"version 2", IndexFile(2, u"D:\\a\\b\\Photo \u00e9t\u00e9.jpg"), "Photo \xc3\xa9t\xc3\xa9.jpg"},
      {"no drive", IndexFile(2, u"\\Users\\x\\report.docx"), ""},
      {"colon without backslash", IndexFile(2, u"C:Users\\report.docx"), ""},
      {"garbage", std::vector<uint8_t>(700, 0xAB), ""},
      {"empty", {}, ""},
      {"unpaired surrogate", IndexFile(2, u"C:\\x\\a\xD800z.txt"), "a_z.txt"},
  };
  // An empty result means that no name could be taken. The empty case may pass a null pointer with
  // size 0, so the size has to be checked before a byte is read. An unpaired surrogate becomes "_"
  // and the rest of the name is kept.
  for (const Case& c : cases) EXPECT_EQ(RecycledNameFromIndex(c.bytes.data(), c.bytes.size()), c.name) << c.what;
  EXPECT_EQ(WideToAnsiString(u""), "");
}

// One MemDevice volume: 1024-byte FILE records at sector 2 (resident index) and sector 4
// (non-resident index whose content lies in cluster 10, two sectors per cluster).
class RecycleRestore : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNtfsModelHooks(); }

  // Reads one 1024-byte record as two 512-byte sectors and hands the properties built from it to a
  // new node. The buffer and the record end with this call while the node lives on. The result is
  // null when no properties can be built, so callers assert on it.
  CFileNode* IndexNode(testsupport::MemDevice& device, int64_t sector) {
    std::vector<uint8_t> bytes(1024);
    device.ReadSectors(bytes.data(), static_cast<uint64_t>(sector), 2);
    CNTFSFileRecord record(bytes.data(), bytes.size(), sector, &device, nullptr);
    int64_t parent = -1;
    CNTFSFileProperties* p = BuildNtfsFileProperties(sector, record, 1024, &parent);
    if (!p) return nullptr;
    CFileNode* node = CreateFileNode();
    node->SetProperties(p);
    return node;
  }

  // The copy does not grow the volume, so the sector and the bytes must fit into what the caller
  // allocated.
  void Place(std::vector<uint8_t>& volume, size_t sector, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), volume.begin() + static_cast<long>(sector * 512));
  }
};

TEST_F(RecycleRestore, ResidentAndNonResidentIndexFilesRenameTheDataFile) {
  const std::vector<uint8_t> index = IndexFile(2, u"C:\\Users\\x\\report.docx");
  std::vector<uint8_t> volume(64 * 512, 0);
  Place(volume, 2,
        NtfsRecordBuilder().RecordNumber(40).StandardInformation(0).FileName(36, u"$IAB12.docx").Resident(0x80, index).Build());
  Place(volume, 4,
        NtfsRecordBuilder()
            .RecordNumber(41)
            .StandardInformation(0)
            .FileName(36, u"$ICD34.docx")
            .NonResident(0x80, {0x11, 0x01, 0x0A, 0x00}, 0, 0, 1024, static_cast<int64_t>(index.size()),
                         static_cast<int64_t>(index.size()))
            .Build());
  // Cluster 10 at two sectors per cluster starts at sector 20.
  Place(volume, 20, index);
  testsupport::MemDevice device(volume);

  for (int64_t sector : {2, 4}) {
    CFileSystemNode* root = trees::MakeRoot();
    // Base sector 0 and two sectors per cluster let the reader turn cluster 10 into sector 20 for
    // the non-resident index.
    root->SetFileSystemInfo(0, 2);
    CFileNode* indexNode = IndexNode(device, sector);
    ASSERT_NE(indexNode, nullptr) << sector;
    // The second round restores this name from $ICD34.docx, so RestoreRecycledName does not
    // compare names; choosing the pair is the job of MatchRecyclePair.
    CFileNode* data = MakeNode({50, 36, true, true, 0, 1000, "$RAB12.docx"});
    root->AddChild(indexNode);
    root->AddChild(data);
    RestoreRecycledName(&device, data, indexNode);
    EXPECT_STREQ(trees::NameOf(data), "report.docx") << sector;
    DeleteFileTree(root);
  }
}

TEST_F(RecycleRestore, APathWithoutADriveOrAnUnreadableIndexChangesNothing) {
  std::vector<uint8_t> volume(64 * 512, 0);
  Place(volume, 2,
        NtfsRecordBuilder()
            .RecordNumber(40)
            .StandardInformation(0)
            .FileName(36, u"$IAB12.docx")
            .Resident(0x80, IndexFile(2, u"Users\\x\\report.docx"))
            .Build());
  testsupport::MemDevice device(volume);
  CFileSystemNode* root = trees::MakeRoot();
  root->SetFileSystemInfo(0, 2);
  CFileNode* indexNode = IndexNode(device, 2);
  ASSERT_NE(indexNode, nullptr);
  CFileNode* data = MakeNode({50, 36, false, true, 0, 1000, "$RAB12.docx"});
  root->AddChild(indexNode);
  root->AddChild(data);
  // The stored path lacks a drive, so no name comes out of the index and the data file keeps its
  // own.
  RestoreRecycledName(&device, data, indexNode);
  EXPECT_STREQ(trees::NameOf(data), "$RAB12.docx");
  // An index node outside any file system cannot be read.
  CFileNode* loose = MakeNode({51, 36, false, true, 0, 1000, "$IXY.docx"});
  RestoreRecycledName(&device, data, loose);
  EXPECT_STREQ(trees::NameOf(data), "$RAB12.docx");
  RestoreRecycledName(nullptr, data, indexNode);
  EXPECT_STREQ(trees::NameOf(data), "$RAB12.docx");
  // The loose node never joined the root, so deleting the tree would not free it.
  DestroyFileNode(loose);
  DeleteFileTree(root);
}

}  // namespace
