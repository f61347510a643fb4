#include "fs/ext2/Ext2FileProperties.h"

#include <cstring>

#include "fs/ext2/Ext2DataRunList.h"

IDataRunList* CExt2FileProperties::NewRunList() const { return new CExt2DataRunList(); }

// One is kept per found file: the inode number sits in the base's kind word, not in padding.
static_assert(sizeof(CExt2FileProperties) <= 48);

CExt2FileProperties* CreateExt2FileProperties() { return new CExt2FileProperties(); }

void SetExt2FolderProperties(CExt2FileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetName(name);
  properties->SetAttributes(FILE_ATTRIBUTE_FOLDER);
}

void RegisterExt2PropertiesKind() {
  PropertiesKindOf<CExt2FileProperties, PROPERTIES_EXT2, &CreateExt2FileProperties, &SetExt2FolderProperties>::Register();
}
