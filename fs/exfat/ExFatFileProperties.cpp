#include "fs/exfat/ExFatFileProperties.h"

#include <cstring>
#include <memory>

#include "fs/exfat/ExFatDataRunList.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/StreamIO.h"
#include "platform/DosTime.h"
#include "platform/Text.h"

static_assert(sizeof(CExFatFileProperties) <= 72, "one record per found file: keep it small");

CExFatFileProperties::~CExFatFileProperties() {
  SetNameBytes(nullptr, 0);
  delete PackedRuns;
}

// The block holds the length (u16), the bytes and a 0; Name points at the bytes. Null bytes
// leave no name.
void CExFatFileProperties::SetNameBytes(const char* bytes, size_t length) {
  char* block = nullptr;
  if (bytes) {
    block = new char[length + 3];
    block[0] = static_cast<char>(length & 0xFF);
    block[1] = static_cast<char>(length >> 8);
    std::memcpy(block + 2, bytes, length);
    block[length + 2] = 0;
  }
  if (Name) delete[] (Name - 2);
  Name = block ? block + 2 : nullptr;
}

void CExFatFileProperties::SetName(const char* name) {
  if (!name) return;
  size_t n = std::strlen(name);
  if (n > 0xFFFF) n = TruncateUtf8(std::string_view(name, n), 0xFFFF).size();
  SetNameBytes(name, n);
}

IDataRunList* CExFatFileProperties::CreateDataRunList() {
  if (!PackedRuns) return nullptr;
  IDataRunList* decoded = PackedRuns->CreateDataRunList();
  if (!decoded) return nullptr;
  auto* list = new CExFatDataRunList();
  for (const CDataRun& r : decoded->Runs()) list->AddRun(r);
  delete decoded;
  return list;
}

void CExFatFileProperties::SetDataRuns(IDataRunList* list) {
  if (!list) return;
  delete PackedRuns;
  PackedRuns = CPackedDataRuns::CreateFromList(list);
  delete list;
}

int CExFatFileProperties::Save(IRSData* stream) {
  CommonStoredFields common;
  common.Name = Name;
  common.NameLength = NameLength();
  common.Size = static_cast<int64_t>(Size);
  common.Attributes = Attributes;
  common.CreationTime = CreationTime;
  common.ModificationTime = ModificationTime;
  common.AccessTime = AccessTime;
  common.Status = StatusFlags;
  SaveCommonFields(stream, common);
  WriteU32(stream, FirstCluster);
  WriteU32(stream, FolderMark);
  WriteU32(stream, PackedRuns ? 1 : 0);
  if (PackedRuns) PackedRuns->Save(stream);
  return 1;
}

int CExFatFileProperties::Load(IRSData* stream) {
  CommonStoredFields common;
  std::unique_ptr<char[]> name = LoadCommonFields(stream, common);
  SetNameBytes(name.get(), name ? common.NameLength : 0);
  Size = static_cast<uint64_t>(common.Size);
  Attributes = common.Attributes;
  CreationTime = common.CreationTime;
  ModificationTime = common.ModificationTime;
  AccessTime = common.AccessTime;
  StatusFlags = common.Status;
  FirstCluster = ReadU32(stream);
  FolderMark = ReadU32(stream);
  const uint32_t hasRuns = ReadU32(stream);
  delete PackedRuns;
  PackedRuns = nullptr;
  if (hasRuns) PackedRuns = CPackedDataRuns::LoadNew(stream);
  RecoverState = 0;
  return 1;
}

CExFatFileProperties* CreateExFatFileProperties() { return new CExFatFileProperties(); }

void SetExFatFolderProperties(CExFatFileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetName(name);
  properties->SetAttributes(FILE_ATTRIBUTE_FOLDER);
}

void RegisterExFatPropertiesKind() {
  PropertiesKindOf<CExFatFileProperties, PROPERTIES_EXFAT, &CreateExFatFileProperties, &SetExFatFolderProperties>::Register();
}

uint64_t ExFatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset) {
  const uint16_t date = static_cast<uint16_t>(stamp >> 16), time = static_cast<uint16_t>(stamp);
  uint64_t ft;
  if (utcOffset & 0x80) {
    int quarters = utcOffset & 0x7F;
    if (quarters & 0x40) quarters -= 0x80;
    ft = DosDateTimeToFileTimeAtOffset(date, time, quarters * 15);
  } else {
    ft = DosDateTimeToFileTimeUtc(date, time);
  }
  if (ft == 0) return 0;
  return ft + static_cast<uint64_t>(tenMs < 200 ? tenMs : 0) * 100000;
}
