// Lost-files folders: waiting nodes linked to each other, the rest under "LostFiles".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/LostFilesBuilder.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace {

CFileNode* RawNode(int64_t id, int64_t parent, bool folder, const char* name) {
  CRAWFileProperties* p = CreateRawFileProperties();
  p->SetRawFileName(name);
  if (folder) p->SetAttributes(0x10);
  CFileNode* n = CreateFileNode();
  n->SetProperties(p);
  n->SetNodeId(id);
  n->SetParentId(parent);
  return n;
}

std::string Name(CFileNode* n) { return n && n->GetProperties() ? n->GetProperties()->GetName() : "-"; }

std::vector<std::string> Names(const std::vector<CFileNode*>& nodes) {
  std::vector<std::string> out;
  for (CFileNode* n : nodes) out.push_back(Name(n));
  return out;
}

std::vector<std::string> Children(CFileNode* n) {
  std::vector<std::string> out;
  for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) out.push_back(Name(c));
  return out;
}

// The tree owns the waiting nodes; the test plays the tree.
class LostFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& e : folders) DestroyFileNode(e.second);
    for (auto& e : files) DestroyFileNode(e.second);
    if (lost) DestroyFileNode(lost);
  }
  void Folder(int64_t id, int64_t parent, const char* name) {
    folders.emplace(static_cast<uint64_t>(parent), RawNode(id, parent, true, name));
  }
  void File(int64_t id, int64_t parent, const char* name) {
    files.emplace(static_cast<uint64_t>(parent), RawNode(id, parent, false, name));
  }
  CFileNode* Build(int type, std::vector<CFileNode*>* list) {
    lost = CLostFilesBuilder(type, folders, files).Build(list);
    return lost;
  }
  NodeIdMap folders, files;
  CFileNode* lost = nullptr;
};

TEST_F(LostFiles, NothingWaitingMakesNoFolder) {
  std::vector<CFileNode*> list;
  EXPECT_EQ(Build(FS_RAW, &list), nullptr);
  EXPECT_TRUE(list.empty());
}

TEST_F(LostFiles, WaitingNodesAreLinkedFirstAndTheRestGoUnderLostFiles) {
  Folder(10, 99, "A");
  Folder(11, 10, "B");
  File(12, 11, "f");
  File(13, 10, "g");
  File(14, 77, "h");
  std::vector<CFileNode*> list;
  CFileNode* l = Build(FS_RAW, &list);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(Name(l), "LostFiles");
  EXPECT_EQ(l->GetProperties()->GetAttributes() & 0x10, 0x10);
  EXPECT_EQ(l->GetProperties()->GetPropertiesType(), PROPERTIES_RAW);
  // Marked as made up, which the browser names in the user's language.
  EXPECT_EQ(l->GetProperties()->GetStatusFlags(), FILE_STATUS_LOST_FOLDER);
  EXPECT_EQ(Children(l), (std::vector<std::string>{"h", "A"}));
  EXPECT_EQ(Children(l->GetFirstChild()->GetNextSibling()), (std::vector<std::string>{"g", "B"}));
  // L first, then the adopting folders (latest first), then the attached children in order; B
  // shows up twice: once as an adopter, once as a child. A has children, so it is not appended.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"LostFiles", "A", "B", "f", "B", "g", "h"}));
}

TEST_F(LostFiles, CyclesAndSelfParentsAreNotLinkedIntoLoops) {
  Folder(1, 2, "X");  // X and Y name each other as parent
  Folder(2, 1, "Y");
  Folder(7, 7, "Z");  // its own parent
  File(8, 55, "loose");
  CFileNode* l = Build(FS_RAW, nullptr);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(Children(l), (std::vector<std::string>{"loose", "Z", "Y"}));
  CFileNode* z = l->GetFirstChild()->GetNextSibling();
  CFileNode* y = z->GetNextSibling();
  EXPECT_EQ(Children(y), (std::vector<std::string>{"X"}));
  EXPECT_EQ(y->GetFirstChild()->GetFirstChild(), nullptr);
  EXPECT_EQ(z->GetFirstChild(), nullptr);
}

// Waiting folders with no file anywhere in them would make only an empty folder to tick and
// recover: none is made, and the folders stay the tree's, unpublished.
TEST_F(LostFiles, FoldersWithoutAFileMakeNoFolder) {
  Folder(10, 99, "A");
  Folder(11, 10, "B");
  std::vector<CFileNode*> list;
  EXPECT_EQ(Build(FS_RAW, &list), nullptr);
  EXPECT_TRUE(list.empty());
  for (auto& [parent, folder] : folders) {
    if (Name(folder) == "A") {
      EXPECT_EQ(folder->GetParent(), nullptr);
    }
  }
}

TEST_F(LostFiles, NoFolderForAnUnknownTypeOrAnEmptyKindsRow) {
  File(14, 77, "h");
  Folder(10, 99, "A");
  EXPECT_EQ(Build(8, nullptr), nullptr);
  EXPECT_EQ(Build(FS_EXFAT, nullptr), nullptr);  // no exFAT row in these tests
  EXPECT_EQ(Build(FS_FAT32, nullptr), nullptr);
  // The orphans stay unlinked (and are destroyed by their owner: ASan checks it).
  EXPECT_EQ(folders.begin()->second->GetParent(), nullptr);
}

TEST_F(LostFiles, DeepChainsOfWaitingFoldersLinkWithoutLoops) {
  // 2000 folders, each waiting for the next, the last waiting for a folder that never came; and
  // a cycle at the far end.
  const int n = 2000;
  for (int i = 0; i < n; ++i) Folder(1000 + i, 1000 + i + 1, "d");
  Folder(1000 + n, 1000, "loop");  // names the first one as parent: a cycle of n + 1
  File(1, 5, "loose");                // without a file no folder is made
  CFileNode* l = Build(FS_RAW, nullptr);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(Name(l->GetFirstChild()), "loose");
  CFileNode* chain = l->GetFirstChild()->GetNextSibling();
  int depth = 0;
  for (CFileNode* c = chain; c; c = c->GetFirstChild()) ++depth;
  EXPECT_EQ(depth, n + 1);
  EXPECT_EQ(chain->GetNextSibling(), nullptr);
}

}  // namespace
