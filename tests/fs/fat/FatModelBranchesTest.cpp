// The FAT rows the found-file model uses once the FAT kind is registered: cloned file-system
// roots and the lost-files folders of FAT trees.
#include <gtest/gtest.h>

#include "engine/LostFilesBuilder.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "fs/fat/FATFileProperties.h"

TEST(FatModelBranches, RootsAndLostFilesFolders) {
  RegisterFatPropertiesKind();
  for (EFileSystemType type : {FS_FAT12, FS_FAT16, FS_FAT32}) {
    CFileSystemNode* root = CreateFileSystemNode();
    root->SetFileSystemType(type);
    CFileNode* clone = root->Clone();
    IFileProperties* p = clone->GetProperties();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetPropertiesType(), PROPERTIES_FAT);
    EXPECT_STREQ(p->GetName(), GetFileSystemName(type));
    EXPECT_EQ(p->GetAttributes(), FILE_ATTRIBUTE_FOLDER);
    DestroyFileNode(clone);
    DestroyFileNode(root);

    CFileNode* lost = CreateLostFilesFolder(type);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->GetProperties()->GetPropertiesType(), PROPERTIES_FAT);
    EXPECT_STREQ(lost->GetProperties()->GetName(), "LostFiles");
    EXPECT_EQ(lost->GetProperties()->GetAttributes(), FILE_ATTRIBUTE_FOLDER);
    DestroyFileNode(lost);
  }
}
