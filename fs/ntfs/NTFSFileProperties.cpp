#include "fs/ntfs/NTFSFileProperties.h"

#include <cstring>
#include <memory>
#include <string>

#include "fs/ntfs/NTFSDataRunList.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/SmallBlocks.h"
#include "model/StreamIO.h"
#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/NTFSRunList.h"
#include "platform/Text.h"

namespace {
// The summary's name: a new[] block the properties take over.
char* CopyName(std::string_view text, uint16_t* length) {
  const std::string_view cut = TruncateUtf8(text, 0xFFFF);
  char* name = new char[cut.size() + 1];
  std::memcpy(name, cut.data(), cut.size());
  name[cut.size()] = '\0';
  *length = static_cast<uint16_t>(cut.size());
  return name;
}

// The properties' own name: its length (2 bytes), then the terminated text, in one small block.
// Most names are a dozen bytes, which the heap would give 32 bytes each; the length in the block
// keeps the properties within 80 bytes.
constexpr size_t kNameHead = sizeof(uint16_t);

size_t NameBlockBytes(uint16_t length) { return kNameHead + length + 1; }

char* PackName(const char* text, uint16_t length) {
  auto* block = static_cast<char*>(AllocateSmallBlock(NameBlockBytes(length)));
  std::memcpy(block, &length, kNameHead);
  char* name = block + kNameHead;
  std::memcpy(name, text, length);
  name[length] = '\0';
  return name;
}

uint16_t PackedNameLength(const char* name) {
  uint16_t length = 0;
  if (name) std::memcpy(&length, name - kNameHead, kNameHead);
  return length;
}
}  // namespace

int CNTFSFileProperties::GetNameLength() { return PackedNameLength(Name); }

void* CNTFSFileProperties::operator new(size_t size) { return AllocateSmallBlock(size); }
void CNTFSFileProperties::operator delete(void* block, size_t size) { FreeSmallBlock(block, size); }

CNTFSFileProperties::~CNTFSFileProperties() {
  FreeName();
  delete PackedRuns;
  delete Extensions;
}

void CNTFSFileProperties::FreeName() {
  if (Name) FreeSmallBlock(Name - kNameHead, NameBlockBytes(PackedNameLength(Name)));
  Name = nullptr;
}

void CNTFSFileProperties::SetName(const char* name) {
  if (!name) return;
  const std::string_view cut = TruncateUtf8(name, 0xFFFF);
  const auto length = static_cast<uint16_t>(cut.size());
  char* packed = PackName(cut.data(), length);  // before the old name goes: it may be the source
  FreeName();
  Name = packed;
}

IDataRunList* CNTFSFileProperties::CreateDataRunList() {
  return PackedRuns ? PackedRuns->CreateDataRunList() : nullptr;
}

int CNTFSFileProperties::SetRecoverState(int state) {
  const int previous = RecoverState;
  RecoverState = static_cast<uint8_t>(state);
  return previous;
}

void CNTFSFileProperties::InitFromRecord(CNTFSFileInfo& info) {
  FreeName();
  if (info.Name) {
    Name = PackName(info.Name, info.NameLength);
    delete[] info.Name;
    info.Name = nullptr;
  }
  Size = info.Size;
  Attributes = info.Attributes;
  CreationTime = info.CreationTime;
  ModificationTime = info.ModificationTime;
  AccessTime = info.AccessTime;
  Status = info.Status;
  RecordLocation = info.RecordLocation;
  delete PackedRuns;
  PackedRuns = info.PackedRuns;
  info.PackedRuns = nullptr;
}

void CNTFSFileProperties::SetExtensionRecords(ExtensionRecordList* list) {
  if (list == Extensions) return;
  delete Extensions;
  Extensions = list;
}

int CNTFSFileProperties::Save(IRSData* stream) {
  CommonStoredFields common;
  common.Name = Name;
  common.NameLength = PackedNameLength(Name);
  common.Size = Size;
  common.Attributes = Attributes;
  common.CreationTime = CreationTime;
  common.ModificationTime = ModificationTime;
  common.AccessTime = AccessTime;
  common.Status = Status;
  SaveCommonFields(stream, common);
  WriteI64(stream, RecordLocation);
  WriteU32(stream, PackedRuns ? 1 : 0);
  if (PackedRuns) PackedRuns->Save(stream);
  const uint64_t count = Extensions ? Extensions->size() : 0;
  WriteU64(stream, count);
  if (Extensions)
    for (const ExtensionRecordRef& r : *Extensions) {
      WriteI64(stream, r.sector);
      WriteI64(stream, r.recordNumber);
    }
  return 1;
}

int CNTFSFileProperties::Load(IRSData* stream) {
  CommonStoredFields common;
  std::unique_ptr<char[]> name = LoadCommonFields(stream, common);
  FreeName();
  // An empty stored name loads as no name, as the properties had before they were saved.
  if (common.NameLength) Name = PackName(name.get(), common.NameLength);
  Size = common.Size;
  Attributes = common.Attributes;
  CreationTime = common.CreationTime;
  ModificationTime = common.ModificationTime;
  AccessTime = common.AccessTime;
  Status = common.Status;
  RecordLocation = ReadI64(stream);
  delete PackedRuns;
  PackedRuns = nullptr;
  if (ReadU32(stream) == 1) PackedRuns = CPackedDataRuns::LoadNew(stream);
  const uint64_t count = ReadU64(stream);
  if (count > kMaxStoredExtensionRecords) throw CRSException(RS_ERROR_SHORT_READ);
  SetExtensionRecords(nullptr);
  if (count) {
    // Grown as entries arrive, so a count the stream cannot back costs no large block.
    auto list = std::make_unique<ExtensionRecordList>();
    for (uint64_t i = 0; i < count; ++i) {
      ExtensionRecordRef r;
      r.sector = ReadI64(stream);
      r.recordNumber = ReadI64(stream);
      list->push_back(r);
    }
    Extensions = list.release();
  }
  RecoverState = 0;
  return 1;
}

CNTFSFileProperties* CreateNTFSFileProperties() { return new CNTFSFileProperties; }

void SetNtfsFolderProperties(CNTFSFileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetName(name);
  properties->SetAttributes(NTFS_ATTR_DIRECTORY);
}

// ---------------------------------------------------------------------------------------------
// Building from a record

CResidentNTFSDataRunList* MakeResidentRunList(const NtfsAttribute& attribute, int64_t recordSector,
                                              size_t offsetInRecord, int64_t* valueLength) {
  auto* list = new CResidentNTFSDataRunList;
  list->Set(recordSector, 1, static_cast<int>(offsetInRecord + AttrValueOffset(attribute)));
  if (valueLength) *valueLength = AttrResidentValue(attribute) ? AttrValueLength(attribute) : 0;
  return list;
}

CNoneResidentNTFSDataRunList* MakeNonResidentRunList(const CNTFSRunList& runs, int64_t* totalClusters) {
  if (runs.IsEmpty()) return nullptr;
  auto* list = new CNoneResidentNTFSDataRunList;
  int64_t total = 0;
  for (const CNTFSRun& r : runs) {
    list->AppendRun(r.Lcn, r.Length);
    if (r.Length > 0 && !__builtin_add_overflow(total, r.Length, &total)) continue;
    if (r.Length > 0) total = INT64_MAX;
  }
  if (totalClusters) *totalClusters = total;
  return list;
}

void FixSizeFromRuns(CNTFSFileProperties* properties, int sectorsPerCluster) {
  if (!properties || properties->GetFileSize() >= 0) return;
  std::unique_ptr<IDataRunList> list(properties->CreateDataRunList());
  if (!list || list->GetResidentOffset() != 0) return;
  int64_t clusters = 0;
  for (const CDataRun& r : list->Runs())
    if (r.Length > 0 && __builtin_add_overflow(clusters, r.Length, &clusters)) return;
  const int64_t bytes = CheckedMul(CheckedMul(clusters, sectorsPerCluster), 512);
  if (bytes >= 0) properties->SetFileSize(bytes);
}

namespace {

bool ReadFileNamePart(CNTFSFileRecord& record, CNTFSFileInfo& info, int64_t* parentOut) {
  FileNameInfo n0, n1;
  const bool has0 = ReadFileNameInfo(record.FindAttributeInFile(ATTR_FILE_NAME, 0), n0);
  const bool has1 = ReadFileNameInfo(record.FindAttributeInFile(ATTR_FILE_NAME, 1), n1);
  if (!has0 && !has1) return false;
  const FileNameInfo& chosen = (has1 && n1.nameSpace == 1) || !has0 ? n1 : n0;
  int64_t parent;
  if (has1 && n1.parent >= kRootFolderRecord)
    parent = n1.parent;
  else if (has0 && n0.parent >= kRootFolderRecord)
    parent = n0.parent;
  else
    parent = chosen.parent;
  if (parentOut && parent != -1) *parentOut = parent;
  if (chosen.nameLength == 0) return false;
  if (chosen.flags & FILE_NAME_FLAG_DIRECTORY) info.Attributes |= NTFS_ATTR_DIRECTORY;
  const std::string name = NtfsNameToUtf8(chosen.name, chosen.nameLength);
  if (name.empty()) return false;
  info.Name = CopyName(name, &info.NameLength);
  info.CreationTime = chosen.creation;
  info.ModificationTime = chosen.modification;
  info.AccessTime = chosen.access;
  info.Size = chosen.dataSize;
  return true;
}

void ReadStandardInfoPart(CNTFSFileRecord& record, CNTFSFileInfo& info) {
  const NtfsAttribute a = record.FindAttributeInFile(ATTR_STANDARD_INFORMATION, 0);
  if (!a) return;
  if (static_cast<uint16_t>(AttrLength(a)) < static_cast<uint32_t>(AttrValueOffset(a)) + 40) return;
  StandardInformation si;
  if (!ReadStandardInformation(a, si)) return;
  info.CreationTime = si.creation;
  info.ModificationTime = si.modification;
  info.AccessTime = si.access;
  info.Attributes |= static_cast<uint16_t>(si.flags & (NTFS_ATTR_READONLY | NTFS_ATTR_HIDDEN | NTFS_ATTR_SYSTEM |
                                                       NTFS_ATTR_ARCHIVE));
}

void ReadDataPart(CNTFSFileRecord& record, CNTFSFileInfo& info, int64_t clusterSize) {
  std::unique_ptr<IDataRunList> list;
  bool resident = false;
  CNTFSRunList working;
  record.ForEachAttributeInFile(ATTR_DATA, [&](const NtfsAttribute& a, int64_t sector) {
    if (AttrNameLength(a) != 0) return true;
    if (AttrFlags(a) & ATTR_FLAG_COMPRESSED) info.Attributes |= NTFS_ATTR_COMPRESSED;
    if (AttrFlags(a) & ATTR_FLAG_ENCRYPTED) info.Attributes |= NTFS_ATTR_ENCRYPTED;
    if (!AttrIsNonResident(a)) {
      int64_t valueLength = 0;
      list.reset(MakeResidentRunList(a, sector, a.offset, &valueLength));
      info.Size = valueLength;
      resident = true;
      return false;
    }
    int64_t extentSize = 0, first = -1;
    CollectExtentRuns(a, working, &extentSize, &first);
    if (first == 0 && (info.Size <= 0 || info.Size < extentSize)) info.Size = extentSize;
    return true;
  });
  if (!resident) {
    working.SortByVcn();
    int64_t totalClusters = 0;
    list.reset(MakeNonResidentRunList(working, &totalClusters));
    if (info.Size < 0) info.Size = 0;
    if (clusterSize != 0 && clusterSize % 512 == 0) {
      const int64_t allocated = CheckedMul(totalClusters, clusterSize);
      // An allocation that overflows bounds nothing: the size stays.
      if (allocated >= 0) {
        if (allocated < info.Size) info.Size = allocated;
        if (info.Size == 0 && allocated != 0) info.Size = allocated;
      }
    }
  }
  if (list) info.PackedRuns = CPackedDataRuns::CreateFromList(list.get());
  if ((info.Attributes & NTFS_ATTR_COMPRESSED) && (info.Attributes & NTFS_ATTR_ENCRYPTED))
    info.Attributes &= static_cast<uint16_t>(~NTFS_ATTR_COMPRESSED);
}

}  // namespace

CNTFSFileProperties* BuildNtfsFileProperties(int64_t recordLocation, CNTFSFileRecord& record, int64_t clusterSize,
                                             int64_t* parent) {
  if (!record.HasRecord()) return nullptr;
  CNTFSFileInfo info;
  if (!ReadFileNamePart(record, info, parent)) {
    delete[] info.Name;
    return nullptr;
  }
  ReadStandardInfoPart(record, info);
  info.RecordLocation = recordLocation;
  if (!record.IsInUse()) info.Status |= FILE_STATUS_DELETED;
  ReadDataPart(record, info, clusterSize);
  CNTFSFileProperties* properties = CreateNTFSFileProperties();
  properties->InitFromRecord(info);
  return properties;
}

// One exists per found file: the properties stay within 80 bytes on 64-bit builds.
static_assert(sizeof(void*) != 8 || sizeof(CNTFSFileProperties) <= 80);
