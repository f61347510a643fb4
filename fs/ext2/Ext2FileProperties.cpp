#include "fs/ext2/Ext2FileProperties.h"

#include <cstring>

#include "fs/ext2/Ext2DataRunList.h"

IDataRunList* CExt2FileProperties::NewRunList() const { return new CExt2DataRunList(); }

CExt2FileProperties* CreateExt2FileProperties() { return new CExt2FileProperties(); }

void SetExt2FolderProperties(CExt2FileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetName(name);
  properties->SetAttributes(FILE_ATTRIBUTE_FOLDER);
}

void RegisterExt2PropertiesKind() {
  PropertiesKindOf<CExt2FileProperties, PROPERTIES_EXT2, &CreateExt2FileProperties, &SetExt2FolderProperties>::Register();
}
