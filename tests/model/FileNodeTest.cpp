// Found-file nodes and file-system roots.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/MadeUpFolders.h"
#include "model/RawFileInfo.h"
#include "tests/support/TestBytes.h"
#include "tests/support/MemRSData.h"

using testsupport::MemRSData;

namespace {

// Frees the node with all that hangs below it, so a Tree is for the top of a tree or for an
// unlinked clone. A child taken out with RemoveChild is no longer covered and has to be deleted by
// the test.
struct TreeDeleter {
  void operator()(CFileNode* n) const { DeleteFileTree(n); }
};
using Tree = std::unique_ptr<CFileNode, TreeDeleter>;

// The new properties carry one reference, which SetProperties takes over. That is why the count is
// 2, not 3, once a node and its clone share them.
CRAWFileProperties* FileProps(const char* name, int64_t size, uint16_t attributes) {
  CRAWFileProperties* p = CreateRawFileProperties();
  p->SetRawFileName(name);
  CRawFileInfo r;
  r.SetLength(static_cast<uint64_t>(size));
  p->SetFromRawFileInfo(r);
  p->SetAttributes(attributes);
  return p;
}

CFileNode* FileNode(const char* name, int64_t size, uint16_t attributes = FILE_ATTRIBUTE_FILE) {
  CFileNode* n = CreateFileNode();
  n->SetProperties(FileProps(name, size, attributes));
  return n;
}

// Lists the direct children in link order, which is newest first because AddChild puts a node in
// front.
std::vector<CFileNode*> Children(CFileNode* n) {
  std::vector<CFileNode*> out;
  for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(c);
  return out;
}

TEST(FileNodeTest, NewNodeDefaults) {
  Tree n(CreateFileNode());
  EXPECT_EQ(n->GetParentId(), -1);
  EXPECT_EQ(n->GetNodeId(), -1);
  EXPECT_EQ(n->GetEntryLocation(), 0);
  EXPECT_EQ(n->GetCheckState(), CHECK_CHECKED);
  EXPECT_EQ(n->GetProperties(), nullptr);
  EXPECT_EQ(n->IsFileSystemNode(), 0);
  EXPECT_EQ(n->GetFileSystemType(), FS_UNKNOWN);
  // The outputs start at 7 to show that they are set to 0 even when no root is found and the call
  // returns 0.
  int64_t base = 7;
  int spc = 7;
  EXPECT_EQ(n->GetFileSystemInfo(&base, &spc), 0);
  EXPECT_EQ(base, 0);
  EXPECT_EQ(spc, 0);
  MemRSData out;
  // A plain node has no stored form: Save returns 0 and leaves the stream untouched.
  EXPECT_EQ(n->Save(&out), 0);
  EXPECT_TRUE(out.Bytes().empty());
}

TEST(FileNodeTest, ChildrenGoInFrontAndRemoveRelinks) {
  Tree folder(CreateFileNode());
  CFileNode* a = folder->AddChild(CreateFileNode());
  CFileNode* b = folder->AddChild(CreateFileNode());
  CFileNode* c = folder->AddChild(CreateFileNode());
  EXPECT_EQ(Children(folder.get()), (std::vector<CFileNode*>{c, b, a}));
  EXPECT_EQ(a->GetParent(), folder.get());

  // First the middle child is taken out, later the first one, since the two need different links
  // mended.
  EXPECT_EQ(folder->RemoveChild(b), 1);
  EXPECT_EQ(Children(folder.get()), (std::vector<CFileNode*>{c, a}));
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_EQ(b->GetNextSibling(), nullptr);
  // The node has no parent any more, so a second removal is refused and the remaining links stay
  // as they were.
  EXPECT_EQ(folder->RemoveChild(b), 0);
  EXPECT_EQ(Children(folder.get()), (std::vector<CFileNode*>{c, a}));
  // RemoveChild unlinks without freeing; from then on the node belongs to the caller.
  DeleteFileNode(b);

  EXPECT_EQ(folder->RemoveChild(c), 1);
  EXPECT_EQ(Children(folder.get()), (std::vector<CFileNode*>{a}));
  DeleteFileNode(c);
}

TEST(FileNodeTest, FileSystemInfoComesFromTheNearestRootAbove) {
  Tree root(CreateFileSystemNode());
  auto* fs = static_cast<CFileSystemNode*>(root.get());
  fs->SetFileSystemInfo(2048, 8);
  fs->SetFileSystemType(FS_NTFS);
  CFileNode* folder = root->AddChild(CreateFileNode());
  // Two levels below the root, so the answer has to be found by climbing through a folder that
  // knows nothing itself.
  CFileNode* file = folder->AddChild(CreateFileNode());
  int64_t base = 0;
  int spc = 0;
  EXPECT_EQ(file->GetFileSystemInfo(&base, &spc), 1);
  EXPECT_EQ(base, 2048);
  EXPECT_EQ(spc, 8);
  EXPECT_EQ(file->GetFileSystemType(), FS_NTFS);

  // A root below another answers its own type.
  CFileSystemNode* inner = CreateFileSystemNode();
  inner->SetFileSystemType(FS_FAT32);
  folder->AddChild(inner);
  EXPECT_EQ(inner->GetFileSystemType(), FS_FAT32);
  // Both roots are above this node, and the nearer one answers: FAT32, not the NTFS of the outer
  // root.
  EXPECT_EQ(inner->AddChild(CreateFileNode())->GetFileSystemType(), FS_FAT32);
}

// A clone takes over the ids, the entry location and a reference to the same properties. Its check
// state goes back to checked, and it has neither a parent nor a user object.
TEST(FileNodeTest, CloneSharesPropertiesButNotLinks) {
  Tree parent(CreateFileNode());
  CFileNode* n = parent->AddChild(FileNode("a.jpg", 10));
  n->SetNodeId(42);
  n->SetParentId(5);
  n->SetEntryLocation(777);
  n->SetCheckState(CHECK_UNCHECKED);
  int user = 0;
  n->SetUserObject(&user);
  // The clone is linked nowhere, so the parent's tree will not free it and it needs an owner of
  // its own.
  Tree copy(n->Clone());
  EXPECT_EQ(copy->GetProperties(), n->GetProperties());
  EXPECT_EQ(static_cast<CRAWFileProperties*>(n->GetProperties())->GetRefCount(), 2u);
  EXPECT_EQ(copy->GetNodeId(), 42);
  EXPECT_EQ(copy->GetParentId(), 5);
  EXPECT_EQ(copy->GetEntryLocation(), 777);
  EXPECT_EQ(copy->GetCheckState(), CHECK_CHECKED);
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetUserObject(), nullptr);
  EXPECT_EQ(n->GetUserObject(), &user) << "kept beside the node";
  n->SetUserObject(nullptr);
  EXPECT_EQ(n->GetUserObject(), nullptr);
  n->SetUserObject(&user);  // left set: the node's end removes its entry
}

// Ids and entry locations are packed into 48 bits each, and kept beside the node when they do
// not fit: every value must come back as set, on the node and on its clone, whatever the other
// fields hold.
TEST(FileNodeTest, IdsAndLocationsKeepTheirValuesPackedOrBeside) {
  // The values from -1 up to this one number exactly 2^48, as many as 48 bits can tell apart. The
  // table holds this value and the next one, so both sides of the limit are tried.
  constexpr int64_t kLargestPacked = (int64_t{1} << 48) - 2;
  const int64_t values[] = {-1, 0, 5, int64_t{0xFFFFFFFF}, kLargestPacked, kLargestPacked + 1, int64_t{1} << 62,
                            -2, INT64_MIN, INT64_MAX};
  int user = 0;
  for (const int64_t v : values) {
    SCOPED_TRACE(v);
    Tree n(CreateFileNode());
    n->SetUserObject(&user);
    n->SetCheckState(CHECK_PARTLY);
    // The second argument is a key: the cached 2 is given back only to a caller that names the
    // same key.
    n->SetCachedAncestry(2, 0xABCD1234);
    n->SetParentId(v);
    // INT64_MIN has no positive counterpart and negating it would overflow, so INT64_MAX stands
    // in. Elsewhere the three fields get v, -v and ~v: for 5 that is 5, -5 and -6, one value that
    // packs beside two that do not.
    n->SetNodeId(v == INT64_MIN ? INT64_MAX : -v);
    n->SetEntryLocation(~v);
    const Tree copy(n->Clone());
    for (CFileNode* node : {n.get(), copy.get()}) {
      EXPECT_EQ(node->GetParentId(), v);
      EXPECT_EQ(node->GetNodeId(), v == INT64_MIN ? INT64_MAX : -v);
      EXPECT_EQ(node->GetEntryLocation(), ~v);
    }
    // These were set before the ids, so they show that writing an id, packed or beside, does not
    // spill into its neighbours.
    EXPECT_EQ(n->GetCheckState(), CHECK_PARTLY);
    EXPECT_EQ(n->GetCachedAncestry(0xABCD1234), 2);
    // Another key reads as 0, nothing cached, and not as the old answer.
    EXPECT_EQ(n->GetCachedAncestry(0xABCD1235), 0);
    EXPECT_EQ(n->GetUserObject(), &user);
    // Back to values that pack, and the user object gone: the node keeps nothing beside it.
    n->SetUserObject(nullptr);
    // Each field must drop its value kept beside the node when a packed one replaces it, or the
    // old value would still be read.
    n->SetParentId(7);
    n->SetNodeId(8);
    n->SetEntryLocation(9);
    EXPECT_EQ(n->GetParentId(), 7);
    EXPECT_EQ(n->GetNodeId(), 8);
    EXPECT_EQ(n->GetEntryLocation(), 9);
    EXPECT_EQ(n->GetUserObject(), nullptr);
  }
}

TEST(FileNodeTest, RootClonesGetNewPropertiesOfTheirKind) {
  Tree raw(CreateFileSystemNode());
  auto* rawRoot = static_cast<CFileSystemNode*>(raw.get());
  rawRoot->SetFileSystemType(FS_RAW);
  rawRoot->SetFileSystemInfo(0, 1);
  rawRoot->SetVolumeLabel("Label");
  rawRoot->SetProperties(CreateRawFileProperties());
  Tree rawCopy(raw->Clone());
  auto* copy = static_cast<CFileSystemNode*>(rawCopy.get());
  ASSERT_NE(copy->GetProperties(), nullptr);
  // Unlike a plain node's clone, a root's clone does not share its properties. It gets new ones
  // chosen by the file-system type, here raw ones named "RAW" with the folder attribute.
  EXPECT_NE(copy->GetProperties(), raw->GetProperties());
  EXPECT_EQ(copy->GetProperties()->GetPropertiesType(), PROPERTIES_RAW);
  EXPECT_STREQ(copy->GetProperties()->GetName(), "RAW");
  EXPECT_EQ(copy->GetProperties()->GetAttributes(), FILE_ATTRIBUTE_FOLDER);
  EXPECT_STREQ(copy->GetVolumeLabel(), "Label");
  EXPECT_EQ(copy->GetFileSystemType(), FS_RAW);
  EXPECT_EQ(copy->GetSectorsPerCluster(), 1);

  // FAT has no row yet, and a type outside 0-7 never has one.
  for (EFileSystemType type : {FS_FAT16, FS_UNKNOWN, static_cast<EFileSystemType>(-3)}) {
    Tree root(CreateFileSystemNode());
    static_cast<CFileSystemNode*>(root.get())->SetFileSystemType(type);
    Tree rootCopy(root->Clone());
    // A type without a row gives a clone without properties, so code that uses a cloned root has
    // to allow for null here.
    EXPECT_EQ(rootCopy->GetProperties(), nullptr) << type;
  }
}

// Nodes have no virtual functions: a call through a plain node pointer must answer for the kind
// the node is, and every way of deleting one must destroy a root as a root (else its label leaks
// and its block goes back as a plain node's).
TEST(FileNodeTest, CallsThroughAPlainPointerAnswerForTheNodesKind) {
  for (const bool isRoot : {false, true}) {
    SCOPED_TRACE(isRoot ? "file-system node" : "plain node");
    // The pointer is of the plain type for both kinds on purpose; with the root's own type the
    // calls could be bound at compile time and the test would prove nothing.
    CFileNode* node = isRoot ? CreateFileSystemNode() : CreateFileNode();
    node->SetProperties(FileProps("n", 5, isRoot ? FILE_ATTRIBUTE_FOLDER : FILE_ATTRIBUTE_FILE));
    if (isRoot) {
      auto* root = static_cast<CFileSystemNode*>(node);
      root->SetFileSystemInfo(2048, 8);
      root->SetFileSystemType(FS_NTFS);
      root->SetVolumeLabel("Data");
    }
    node->SetNodeId(5);
    // The parent is a plain node too, so a plain child finds no root above it and has to answer 0
    // and FS_UNKNOWN.
    Tree parent(CreateFileNode());
    parent->AddChild(node);

    EXPECT_EQ(node->IsFileSystemNode(), isRoot ? 1 : 0);
    int64_t base = -1;
    int spc = -1;
    EXPECT_EQ(node->GetFileSystemInfo(&base, &spc), isRoot ? 1 : 0);
    EXPECT_EQ(base, isRoot ? 2048 : 0);
    EXPECT_EQ(spc, isRoot ? 8 : 0);
    EXPECT_EQ(node->GetFileSystemType(), isRoot ? FS_NTFS : FS_UNKNOWN);
    MemRSData saved;
    EXPECT_EQ(node->Save(&saved), isRoot ? 1 : 0);
    EXPECT_EQ(saved.Bytes().empty(), !isRoot);

    // The clone, and a node of the same kind loaded from the saved bytes, are of that kind and
    // save the same bytes.
    CFileNode* clone = node->Clone();
    CFileNode* loaded = isRoot ? CreateFileSystemNode() : CreateFileNode();
    MemRSData in = saved.Reader();
    // A plain node's Load returns 0 and has nothing to read, because its Save wrote nothing; a
    // root has to use up its bytes exactly.
    EXPECT_EQ(loaded->Load(&in), isRoot ? 1 : 0);
    EXPECT_EQ(in.Remaining(), 0u);
    for (CFileNode* other : {clone, loaded}) {
      EXPECT_EQ(other->IsFileSystemNode(), isRoot ? 1 : 0);
      EXPECT_EQ(other->GetFileSystemType(), node->GetFileSystemType());
      MemRSData again;
      other->Save(&again);
      EXPECT_EQ(Hex(again.Bytes()), Hex(saved.Bytes()));
    }
    EXPECT_EQ(clone->GetNodeId(), 5);
    if (isRoot) {
      EXPECT_STREQ(static_cast<CFileSystemNode*>(loaded)->GetVolumeLabel(), "Data");
    }

    // The clone and the loaded node were never linked, so they are freed one by one, each through
    // a different function. The linked node goes by the third way.
    DeleteFileNode(clone);
    EXPECT_EQ(DestroyFileNode(loaded), nullptr);
    DeleteFileTree(node);
    // The deleted node has to be unlinked by now, or the parent's Tree would free it a second time
    // at the end of the round.
    EXPECT_EQ(parent->GetFirstChild(), nullptr);
  }
}

TEST(FileNodeTest, VolumeLabelIsCutAt40BytesOnACharacterBoundary) {
  Tree root(CreateFileSystemNode());
  auto* fs = static_cast<CFileSystemNode*>(root.get());
  // 64 bytes are cut to 40, with no character to split in plain ASCII.
  fs->SetVolumeLabel(std::string(64, 'x').c_str());
  EXPECT_EQ(std::string(fs->GetVolumeLabel()), std::string(40, 'x'));
  std::string accents;
  // Each of these characters takes two bytes, so the label is 60 bytes long and the cut at 40
  // falls between the 20th and the 21st.
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  fs->SetVolumeLabel(accents.c_str());
  EXPECT_EQ(std::string(fs->GetVolumeLabel()).size(), 40u);
  // With one byte in front, 19 characters end at byte 39 and the 20th would end at 41. It is
  // dropped whole, so the label is 39 bytes and still valid UTF-8.
  fs->SetVolumeLabel(("a" + accents).c_str());
  EXPECT_EQ(std::string(fs->GetVolumeLabel()).size(), 39u);
  // Null removes the label, and it reads back as null, not as an empty string.
  fs->SetVolumeLabel(nullptr);
  EXPECT_EQ(fs->GetVolumeLabel(), nullptr);
}

// The walk of a subtree stays inside it: a folder's walk ends before the folder's next sibling.
TEST(FileNodeTest, SubtreeWalkVisitsEachNodeOnceAndStaysInside) {
  Tree root(CreateFileNode());
  // Children go in front, so the root's order is before, top, after: this node is the one a walk
  // that left "top" would reach next.
  CFileNode* after = root->AddChild(FileNode("after", 0));
  CFileNode* top = root->AddChild(FileNode("top", 0, FILE_ATTRIBUTE_FOLDER));
  root->AddChild(FileNode("before", 0));
  CFileNode* deep = top->AddChild(FileNode("deep", 0, FILE_ATTRIBUTE_FOLDER));
  CFileNode* inner = deep->AddChild(FileNode("inner", 0, FILE_ATTRIBUTE_FOLDER));
  inner->AddChild(FileNode("leaf", 1));
  top->AddChild(FileNode("first", 1));
  auto names = [](CFileNode* from) {
    std::vector<std::string> out;
    // The second argument is the bound: climbing back to it ends the walk. It has to be the node
    // the walk began at, or an ancestor whose whole subtree is wanted.
    for (CFileNode* n = from; n; n = NextInSubtree(n, from)) out.push_back(n->GetProperties()->GetName());
    return out;
  };
  // "first" comes ahead of "deep" because it was added later. After "leaf" the walk climbs three
  // levels and must stop at "top".
  EXPECT_EQ(names(top), (std::vector<std::string>{"top", "first", "deep", "inner", "leaf"}));
  EXPECT_EQ(names(after), std::vector<std::string>{"after"});
  EXPECT_EQ(names(inner), (std::vector<std::string>{"inner", "leaf"}));
}

TEST(FileNodeTest, RecountCountsFilesNotFolders) {
  Tree root(CreateFileSystemNode());
  auto* fs = static_cast<CFileSystemNode*>(root.get());
  fs->SetProperties(FileProps("root", 0, FILE_ATTRIBUTE_FOLDER));
  // The size of 999 must not show up in the total, since folders are passed through but not
  // counted.
  CFileNode* folder = root->AddChild(FileNode("dir", 999, FILE_ATTRIBUTE_FOLDER));
  // Both bits count here: the file appears among the compressed and among the encrypted. The file
  // with 0x800 alone appears among the compressed only.
  folder->AddChild(FileNode("both.bin", 100, 0x4800));
  CFileNode* unchecked = folder->AddChild(FileNode("plain.bin", 7));
  unchecked->SetCheckState(CHECK_UNCHECKED);
  CFileNode* partly = root->AddChild(FileNode("partly.bin", 5, 0x800));
  // A partly checked file counts in the totals but not in the checked figures.
  partly->SetCheckState(CHECK_PARTLY);
  root->AddChild(CreateFileNode());  // no properties: not counted

  EXPECT_EQ(fs->RecountSelectionStats(), 1);
  CSelectionStats s;
  EXPECT_EQ(fs->GetSelectionStats(&s), 1);
  CSelectionStats expected;
  // Three files make 100 + 7 + 5 = 112 bytes. Of these only both.bin is fully checked, which gives
  // 1 file and 100 bytes; both.bin and partly.bin are the two compressed ones.
  expected.FileCount = 3;
  expected.CheckedFileCount = 1;
  expected.TotalSize = 112;
  expected.CheckedSize = 100;
  expected.CompressedCount = 2;
  expected.CheckedCompressedCount = 1;
  expected.EncryptedCount = 1;
  expected.CheckedEncryptedCount = 1;
  EXPECT_EQ(s, expected);
}

TEST(FileNodeTest, SavedRootBytes) {
  Tree root(CreateFileSystemNode());
  auto* fs = static_cast<CFileSystemNode*>(root.get());
  // A new node is checked, so the root really has one checked file. The zeros in the saved bytes
  // are therefore written on purpose and are not simply what was counted.
  root->AddChild(FileNode("f", 100));
  fs->RecountSelectionStats();
  fs->SetFileSystemInfo(63, 8);
  fs->SetFileSystemType(FS_FAT32);
  fs->SetVolumeLabel("DATA");
  MemRSData out;
  EXPECT_EQ(fs->Save(&out), 1);
  const Bytes expected = Concat({
      Le(1, 4), Le(0, 4),     // files, checked files (not saved)
      Le(100, 8), Le(0, 8),   // total size, checked size (not saved)
      Le(0, 4), Le(0, 4),     // compressed
      Le(0, 4), Le(0, 4),     // encrypted
      Le(63, 8),              // base sector
      Le(8, 4),               // sectors per cluster
      Le(2, 4),               // FAT32
      Le(4, 4), {'D', 'A', 'T', 'A'},
  });
  EXPECT_EQ(Hex(out.Bytes()), Hex(expected));
  CSelectionStats own;
  fs->GetSelectionStats(&own);
  EXPECT_EQ(own.CheckedFileCount, 1u);  // saving leaves the node's counts alone

  Tree loaded(CreateFileSystemNode());
  auto* back = static_cast<CFileSystemNode*>(loaded.get());
  MemRSData in = out.Reader();
  EXPECT_EQ(back->Load(&in), 1);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_STREQ(back->GetVolumeLabel(), "DATA");
  EXPECT_EQ(back->GetBaseSector(), 63);
  EXPECT_EQ(back->GetFileSystemType(), FS_FAT32);

  fs->SetVolumeLabel(nullptr);
  MemRSData noLabel;
  fs->Save(&noLabel);
  // The fixed fields take 56 bytes: 40 of counts and sizes, 8 of base sector, 4 of sectors per
  // cluster and 4 of type. A missing label adds just its length of 0.
  EXPECT_EQ(noLabel.Bytes().size(), 60u);
  EXPECT_EQ(Hex(Bytes(noLabel.Bytes().end() - 4, noLabel.Bytes().end())), Hex(Le(0, 4)));
}

TEST(FileNodeTest, StoredLabelLengthsAboveTheLimitThrowBeforeReading) {
  // 41 is the first length refused; the other two would be negative if read as a signed number and
  // so could slip under an upper limit.
  for (uint32_t n : {41u, 0xFFFFFFFFu, 0x80000000u}) {
    MemRSData in(Concat({Bytes(56, 0), Le(n, 4), Bytes(64, 'x')}));
    Tree root(CreateFileSystemNode());
    auto* fs = static_cast<CFileSystemNode*>(root.get());
    // An earlier label shows what a failed load leaves behind: the old one is gone and the root
    // has none.
    fs->SetVolumeLabel("old");
    try {
      fs->Load(&in);
      FAIL() << n;
    } catch (const CRSException& e) {
      EXPECT_EQ(e.GetErrorCode(), RS_ERROR_SHORT_READ);
    }
    // 56 bytes of fixed fields and the 4 of the length have been read, and none of the label.
    EXPECT_EQ(in.Position(), 60u);
    EXPECT_EQ(fs->GetVolumeLabel(), nullptr);
  }
  // Exactly 40 is still allowed, so the limit includes its own value.
  MemRSData ok(Concat({Bytes(56, 0), Le(40, 4), Bytes(40, 'y')}));
  Tree root(CreateFileSystemNode());
  static_cast<CFileSystemNode*>(root.get())->Load(&ok);
  EXPECT_EQ(std::string(static_cast<CFileSystemNode*>(root.get())->GetVolumeLabel()), std::string(40, 'y'));
}

// One corrupted field of a saved root at a time.
TEST(FileNodeTest, LoadSurvivesSingleFieldCorruptions) {
  // The base sector is at offset 40, the sectors per cluster at 48, the type at 52, the label's
  // length at 56 and its bytes at 60. The cases below overwrite by these offsets.
  const Bytes good = Concat({Bytes(40, 0), Le(63, 8), Le(8, 4), Le(2, 4), Le(4, 4), {'D', 'A', 'T', 'A'}});
  const struct {
    const char* what;
    size_t offset;
    Bytes bytes;
    bool throws;
    EFileSystemType type;
  } cases[] = {
      {"as saved", 0, {}, false, FS_FAT32},
      {"type beyond the table", 52, Le(99, 4), false, static_cast<EFileSystemType>(99)},
      {"negative type", 52, Le(0xFFFFFFFF, 4), false, static_cast<EFileSystemType>(-1)},
      {"label length past the data", 56, Le(40, 4), true, FS_FAT32},
      {"label length 41", 56, Le(41, 4), true, FS_FAT32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.offset));
    MemRSData in(bad);
    Tree root(CreateFileSystemNode());
    auto* fs = static_cast<CFileSystemNode*>(root.get());
    // The exception is only noted, so that the node's state is checked after a failed load as
    // well.
    bool threw = false;
    try {
      fs->Load(&in);
    } catch (const CRSException& e) {
      threw = true;
      EXPECT_EQ(e.GetErrorCode(), RS_ERROR_SHORT_READ);
    }
    EXPECT_EQ(threw, c.throws);
    // The type comes before the label in the stream and is stored as read, so it is set even when
    // the label then fails. A type outside the known ones is kept, not refused.
    EXPECT_EQ(fs->GetFileSystemType(), c.type);
    if (!c.throws && c.type != FS_FAT32) {
      Tree copy(fs->Clone());
      EXPECT_EQ(copy->GetProperties(), nullptr);  // no kind for an unknown type
    }
  }
}

// Counting, looking up the root and deleting must all follow links in a loop. One stack frame per
// level would overflow the stack at this depth.
TEST(FileNodeTest, MillionNestedFoldersWithoutRecursion) {
  constexpr int kDepth = 1000000;
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemInfo(100, 4);
  root->SetFileSystemType(FS_EXT3);
  CFileNode* deepest = root;
  for (int i = 0; i < kDepth; ++i) {
    CFileNode* child = CreateFileNode();
    child->SetProperties(CreateRawFileProperties());  // attributes 0: counted as files of size 0
    // AddChild returns the node it linked, so the next one goes below it and the tree becomes a
    // single chain.
    deepest = deepest->AddChild(child);
  }
  EXPECT_EQ(root->RecountSelectionStats(), 1);
  CSelectionStats s;
  root->GetSelectionStats(&s);
  // The root has no properties and is not counted, which leaves one file for each level below it.
  EXPECT_EQ(s.FileCount, static_cast<uint32_t>(kDepth));
  int64_t base = 0;
  int spc = 0;
  EXPECT_EQ(deepest->GetFileSystemInfo(&base, &spc), 1);
  EXPECT_EQ(base, 100);
  EXPECT_EQ(deepest->GetFileSystemType(), FS_EXT3);
  DeleteFileTree(root);
}

TEST(FileNodeTest, FreeFunctionsAcceptNull) {
  DeleteFileNode(nullptr);
  EXPECT_EQ(DestroyFileNode(nullptr), nullptr);
  FreeFileNodeIfAny(nullptr);
  DeleteFileTree(nullptr);
  // DestroyFileNode returns null for a real node as well, so a caller can assign the result back
  // to its pointer.
  EXPECT_EQ(DestroyFileNode(NewFileNode()), nullptr);
  // A root is passed through a plain node pointer here and has to be freed as a root.
  FreeFileNodeIfAny(NewFileSystemNode());
}

TEST(FileNodeTest, DeleteFileTreeUnlinksFromItsParent) {
  Tree root(CreateFileNode());
  CFileNode* keep = root->AddChild(CreateFileNode());
  CFileNode* sub = root->AddChild(CreateFileNode());
  sub->AddChild(FileNode("x", 1));
  DeleteFileTree(sub);
  // Had the deleted folder stayed linked, this walk would read freed memory and the root's Tree
  // would free it again.
  EXPECT_EQ(Children(root.get()), (std::vector<CFileNode*>{keep}));
}

// Folders the program made that hold no file go, with whatever empty folders they held; one
// with a file anywhere below stays, and so does a found folder, empty or not.
TEST(MadeUpFolderTest, OnlyMadeUpFoldersWithoutAFileGo) {
  Tree root(CreateFileSystemNode());
  root->SetProperties(FileProps("root", 0, FILE_ATTRIBUTE_FOLDER));
  // The status flags decide whether a folder counts as made up; its name plays no part.
  auto folder = [](CFileNode* parent, const char* name, int status) {
    CFileNode* n = parent->AddChild(FileNode(name, 0, FILE_ATTRIBUTE_FOLDER));
    n->GetProperties()->SetStatusFlags(status);
    return n;
  };
  folder(root.get(), "Lost Folders", FILE_STATUS_LOST_FOLDER | FILE_STATUS_DELETED);
  // "gone" is a found folder, but it goes together with the empty made-up folder that holds it.
  folder(folder(root.get(), "LostFiles", FILE_STATUS_LOST_FOLDER), "gone", FILE_STATUS_DELETED);
  folder(root.get(), "found and empty", FILE_STATUS_DELETED);
  CFileNode* kept = folder(root.get(), "LostFiles2", FILE_STATUS_LOST_FOLDER);
  // The file lies three levels below LostFiles2, so the whole subtree has to be searched before a
  // folder is judged empty.
  folder(folder(kept, "deep", 0), "deeper", 0)->AddChild(FileNode("a.txt", 10));
  // Groups of carved files are made-up folders too, and may be nested: the outer one stays for its
  // zip file while the empty group inside it goes.
  CFileNode* carved = folder(root.get(), "More Lost Files", FILE_STATUS_RAW_GROUP);
  folder(carved, "Zip compression file", FILE_STATUS_RAW_GROUP)->AddChild(FileNode("x001.zip", 10));
  folder(carved, "Adobe Portable Document", FILE_STATUS_RAW_GROUP);

  // The three are "Lost Folders", "LostFiles" and "Adobe Portable Document". "gone" went as well
  // but is not in the number, which counts the made-up folders alone.
  EXPECT_EQ(PruneEmptyMadeUpFolders(root.get()), 3);
  std::vector<std::string> left;
  for (CFileNode* n = root->GetFirstChild(); n; n = NextInSubtree(n, root.get()))
    left.push_back(n->GetProperties()->GetName());
  EXPECT_EQ(left, (std::vector<std::string>{"More Lost Files", "Zip compression file", "x001.zip", "LostFiles2", "deep",
                                            "deeper", "a.txt", "found and empty"}));
  // A second pass finds nothing more, so one call already removes all that can go.
  EXPECT_EQ(PruneEmptyMadeUpFolders(root.get()), 0);
  EXPECT_FALSE(IsMadeUpFolder(root->GetFirstChild()->GetFirstChild()->GetFirstChild()));  // a carved file
}

}  // namespace
