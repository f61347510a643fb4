#include "model/ClusterFileProperties.h"

#include <cstring>
#include <memory>

#include "model/DataRunList.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/SmallBlocks.h"
#include "model/StreamIO.h"
#include "platform/Text.h"

namespace {
// The flags word of the stored form.
constexpr uint32_t kStoredRuns = 1;
constexpr uint32_t kStoredValidLength = 2;
}  // namespace

void* CClusterFileProperties::operator new(size_t size) { return AllocateSmallBlock(size); }
void CClusterFileProperties::operator delete(void* block, size_t size) { FreeSmallBlock(block, size); }

CClusterFileProperties::~CClusterFileProperties() {
  StoreName(nullptr, 0);
  delete PackedRuns;
}

// The block holds the length (u16), the bytes and a 0; Name points at the bytes. A small block
// (model/SmallBlocks.h): one is kept per found file, and most names are short.
void CClusterFileProperties::StoreName(const char* bytes, size_t length) {
  char* block = nullptr;
  if (bytes) {
    if (length > 0xFFFF) length = TruncateUtf8(std::string_view(bytes, length), 0xFFFF).size();
    block = static_cast<char*>(AllocateSmallBlock(length + 3));
    block[0] = static_cast<char>(length & 0xFF);
    block[1] = static_cast<char>(length >> 8);
    std::memcpy(block + 2, bytes, length);
    block[length + 2] = 0;
  }
  if (Name) FreeSmallBlock(Name - 2, size_t{NameLength()} + 3);
  Name = block ? block + 2 : nullptr;
}

IDataRunList* CClusterFileProperties::CreateDataRunList() {
  if (!PackedRuns) return nullptr;
  std::unique_ptr<IDataRunList> decoded(PackedRuns->CreateDataRunList());
  if (!decoded) return nullptr;
  IDataRunList* list = NewRunList();
  for (const CDataRun& r : decoded->Runs()) list->AddRun(r);
  return list;
}

void CClusterFileProperties::MarkOverwritten(bool overwritten) {
  const int flags = GetStatusFlags();
  SetStatusFlags(overwritten ? flags | FILE_STATUS_OVERWRITTEN : flags & ~FILE_STATUS_OVERWRITTEN);
}

void CClusterFileProperties::MarkUncertain(bool uncertain) {
  const int flags = GetStatusFlags();
  SetStatusFlags(uncertain ? flags | FILE_STATUS_UNCERTAIN : flags & ~FILE_STATUS_UNCERTAIN);
}

void CClusterFileProperties::SetDataRuns(IDataRunList* list) {
  CPackedDataRuns* packed = list ? CPackedDataRuns::CreateFromList(list) : nullptr;
  delete list;
  delete PackedRuns;
  PackedRuns = packed;
}

int CClusterFileProperties::Save(IRSData* stream) {
  CommonStoredFields common;
  common.Name = Name;
  common.NameLength = NameLength();
  common.Size = static_cast<int64_t>(Size);
  common.Attributes = Attributes;
  common.CreationTime = CreationTime;
  common.ModificationTime = ModificationTime;
  common.AccessTime = AccessTime;
  common.Status = static_cast<uint8_t>(GetStatusFlags());
  SaveCommonFields(stream, common);
  uint32_t fields[kMaxKindFields] = {};
  const int count = GetKindFields(fields);
  for (int i = 0; i < count; ++i) WriteU32(stream, fields[i]);
  const int64_t valid = GetStoredValidLength();
  WriteU32(stream, (PackedRuns ? kStoredRuns : 0) | (valid >= 0 ? kStoredValidLength : 0));
  if (PackedRuns) PackedRuns->Save(stream);
  if (valid >= 0) WriteU64(stream, static_cast<uint64_t>(valid));
  return 1;
}

int CClusterFileProperties::Load(IRSData* stream) {
  CommonStoredFields common;
  std::unique_ptr<char[]> name = LoadCommonFields(stream, common);
  uint32_t fields[kMaxKindFields] = {};
  const int count = GetKindFields(fields);
  for (int i = 0; i < count; ++i) fields[i] = ReadU32(stream);
  const uint32_t flags = ReadU32(stream);
  const bool hasRuns = flags & kStoredRuns;
  std::unique_ptr<CPackedDataRuns> runs(hasRuns ? CPackedDataRuns::LoadNew(stream) : nullptr);
  // Runs promised but not there: the record is cut, and a file without its runs would only
  // fail later as if its data were gone.
  if (hasRuns && !runs) throw CRSException(RS_ERROR_SHORT_READ);
  const uint64_t valid = (flags & kStoredValidLength) ? ReadU64(stream) : UINT64_MAX;
  StoreName(name.get(), common.NameLength);
  Size = static_cast<uint64_t>(common.Size);
  Attributes = common.Attributes;
  CreationTime = common.CreationTime;
  ModificationTime = common.ModificationTime;
  AccessTime = common.AccessTime;
  SetStatusFlags(common.Status);
  SetKindFields(fields);
  SetStoredValidLength(valid < Size ? static_cast<int64_t>(valid) : -1);
  delete PackedRuns;
  PackedRuns = runs.release();
  return 1;
}
