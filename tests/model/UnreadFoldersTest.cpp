// The record of the folders a scan could not read whole: each folder counted once, the paths
// kept up to their bound while the count goes on, and a folder named by its path below the root.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/RawFileInfo.h"
#include "model/UnreadFolders.h"

namespace {

CFileNode* Folder(const char* name, bool fileSystemRoot = false) {
  CFileNode* n = fileSystemRoot ? NewFileSystemNode() : CreateFileNode();
  CRAWFileProperties* p = CreateRawFileProperties();
  p->SetRawFileName(name);
  p->SetAttributes(FILE_ATTRIBUTE_FOLDER);
  n->SetProperties(p);
  return n;
}

TEST(UnreadFolders, EachFolderCountsOnceAndTheListStopsAtItsBound) {
  CUnreadFolders folders;
  int volumeA = 0, volumeB = 0;
  folders.Add(&volumeA, 100, "/Docs");
  folders.Add(&volumeA, 100, "/Docs");  // a later chunk of the same folder
  folders.Add(&volumeB, 100, "/Docs");  // the same place on another volume
  folders.Add(&volumeA, 200, "/Docs/Old");
  UnreadFolderList list = folders.List();
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(list.paths, (std::vector<std::string>{"/Docs", "/Docs", "/Docs/Old"}));

  for (uint64_t i = 0; i < CUnreadFolders::kMostListed + 50; ++i) folders.Add(&volumeA, 1000 + i, "/f" + std::to_string(i));
  list = folders.List();
  EXPECT_EQ(list.count, 3u + CUnreadFolders::kMostListed + 50);
  ASSERT_EQ(list.paths.size(), CUnreadFolders::kMostListed);
  EXPECT_EQ(list.paths.back(), "/f" + std::to_string(CUnreadFolders::kMostListed - 4));

  // Folders known only by their record, told apart from the folders above by kind: record 100
  // is not the folder at sector 100.
  folders.AddRecordLost(&volumeA, 100);
  folders.AddRecordLost(&volumeA, 100);
  folders.AddRecordLost(&volumeB, 100);
  for (uint64_t i = 0; i < CUnreadFolders::kMostListed; ++i) folders.AddRecordLost(&volumeA, 1000 + i);
  list = folders.List();
  EXPECT_EQ(list.count, 3u + CUnreadFolders::kMostListed + 50);
  EXPECT_EQ(list.recordsLost, 2u + CUnreadFolders::kMostListed);
  ASSERT_EQ(list.records.size(), CUnreadFolders::kMostListed);
  EXPECT_EQ(list.records[0], 100u);
  EXPECT_EQ(list.records[1], 100u);
  EXPECT_EQ(list.records.back(), 1000u + CUnreadFolders::kMostListed - 3);

  folders.Clear();
  EXPECT_EQ(folders.List().count, 0u);
  EXPECT_TRUE(folders.List().paths.empty());
  EXPECT_EQ(folders.List().recordsLost, 0u);
  EXPECT_TRUE(folders.List().records.empty());
  folders.Add(&volumeA, 100, "/Docs");  // a new scan meets it again
  folders.AddRecordLost(&volumeA, 100);
  EXPECT_EQ(folders.List().count, 1u);
  EXPECT_EQ(folders.List().recordsLost, 1u);
}

TEST(UnreadFolders, AFolderIsNamedByItsPathBelowTheRoot) {
  CFileNode* root = Folder("VOLUME", true);
  CFileNode* docs = Folder("Docs");
  CFileNode* old = Folder("Old");
  root->AddChild(docs);
  docs->AddChild(old);
  EXPECT_EQ(FoundFolderPath(root), "/");
  EXPECT_EQ(FoundFolderPath(docs), "/Docs");
  EXPECT_EQ(FoundFolderPath(old), "/Docs/Old");
  EXPECT_EQ(FoundFolderPath(nullptr), "/");

  // Not hung under a root yet: named from the top it hangs under.
  CFileNode* loose = Folder("Loose");
  CFileNode* below = Folder("Below");
  loose->AddChild(below);
  EXPECT_EQ(FoundFolderPath(below), "/Loose/Below");

  // A deep tree is cut at its top, on a character boundary.
  CFileNode* at = docs;
  for (int i = 0; i < 400; ++i) {
    CFileNode* next = Folder("\xC3\xA9t\xC3\xA9");  // "été"
    at->AddChild(next);
    at = next;
  }
  const std::string deep = FoundFolderPath(at);
  EXPECT_LE(deep.size(), 1024u + 3);
  EXPECT_EQ(deep.rfind("...", 0), 0u);
  EXPECT_NE(static_cast<unsigned char>(deep[3]) & 0xC0, 0x80) << "cut inside a character";
  EXPECT_EQ(deep.substr(deep.size() - 6), "/\xC3\xA9t\xC3\xA9");
  DeleteFileTree(root);
  DeleteFileTree(loose);
}

}  // namespace
