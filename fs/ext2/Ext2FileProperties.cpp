#include "fs/ext2/Ext2FileProperties.h"

#include <cstring>

#include "fs/ext2/Ext2DataRunList.h"

IDataRunList* CExt2FileProperties::NewRunList() const { return new CExt2DataRunList(); }

void CExt2FileProperties::AddPendingName(uint32_t inode, const std::string& name) {
  if (!PendingNames) PendingNames = std::make_unique<std::map<uint32_t, std::string>>();
  (*PendingNames)[inode] = name;
}

std::string CExt2FileProperties::TakePendingName(uint32_t inode) {
  if (!PendingNames) return {};
  auto it = PendingNames->find(inode);
  if (it == PendingNames->end()) return {};
  std::string name = std::move(it->second);
  PendingNames->erase(it);
  if (PendingNames->empty()) PendingNames.reset();
  return name;
}

CExt2FileProperties* CreateExt2FileProperties() { return new CExt2FileProperties(); }

void SetExt2FolderProperties(CExt2FileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetName(name);
  properties->SetAttributes(FILE_ATTRIBUTE_FOLDER);
}

void RegisterExt2PropertiesKind() {
  PropertiesKindOf<CExt2FileProperties, PROPERTIES_EXT2, &CreateExt2FileProperties, &SetExt2FolderProperties>::Register();
}
