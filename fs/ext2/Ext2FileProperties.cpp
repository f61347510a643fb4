#include "fs/ext2/Ext2FileProperties.h"

#include <cstring>

#include "fs/ext2/Ext2DataRunList.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/StreamIO.h"

CExt2FileProperties::~CExt2FileProperties() {
  delete PackedRuns;
  delete[] Name;
}

void CExt2FileProperties::StoreName(const char* name, size_t length) {
  // The stored form counts the name in 16 bits.
  if (length > 0xFFFF) length = 0xFFFF;
  char* copy = new char[length + 1];
  std::memcpy(copy, name, length);
  copy[length] = 0;
  delete[] Name;
  Name = copy;
  NameLength = static_cast<uint16_t>(length);
}

void CExt2FileProperties::SetName(const char* name) {
  if (!name) name = "Unknown";
  StoreName(name, std::strlen(name));
}

IDataRunList* CExt2FileProperties::CreateDataRunList() {
  if (!PackedRuns) return nullptr;
  IDataRunList* decoded = PackedRuns->CreateDataRunList();
  if (!decoded) return nullptr;
  auto* list = new CExt2DataRunList();
  for (const CDataRun& r : decoded->Runs()) list->AddRun(r);
  delete decoded;
  return list;
}

void CExt2FileProperties::SetDataRuns(IDataRunList* list) {
  delete PackedRuns;
  PackedRuns = nullptr;
  if (!list) return;
  PackedRuns = CPackedDataRuns::CreateFromList(list);
  delete list;
}

int CExt2FileProperties::Save(IRSData* stream) {
  CommonStoredFields common;
  common.Name = Name;
  common.NameLength = NameLength;
  common.Size = static_cast<int64_t>(FileSize);
  common.Attributes = Attributes;
  common.CreationTime = CreationTime;
  common.ModificationTime = ModificationTime;
  common.AccessTime = AccessTime;
  common.Status = StatusFlags;
  SaveCommonFields(stream, common);
  WriteU32(stream, PackedRuns ? 1 : 0);
  if (PackedRuns) PackedRuns->Save(stream);
  return 1;
}

int CExt2FileProperties::Load(IRSData* stream) {
  CommonStoredFields common;
  std::unique_ptr<char[]> name = LoadCommonFields(stream, common);
  const uint32_t hasRuns = ReadU32(stream);
  CPackedDataRuns* runs = hasRuns ? CPackedDataRuns::LoadNew(stream) : nullptr;
  // Runs promised but not there: the record is cut, and a file without its runs would only
  // fail later as if its data were gone.
  if (hasRuns && !runs) throw CRSException(RS_ERROR_SHORT_READ);
  if (common.NameLength) StoreName(name.get(), common.NameLength);
  FileSize = static_cast<uint64_t>(common.Size);
  Attributes = common.Attributes;
  CreationTime = common.CreationTime;
  ModificationTime = common.ModificationTime;
  AccessTime = common.AccessTime;
  StatusFlags = common.Status;
  delete PackedRuns;
  PackedRuns = runs;
  RecoverState = 0;
  return 1;
}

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
