#include "model/FileProperties.h"

#include <cstring>
#include <memory>

#include "model/BlockPool.h"
#include "model/MemoryRSData.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/SmallBlocks.h"
#include "model/RawFileInfo.h"
#include "model/StreamIO.h"
#include "platform/Text.h"

// ---- The kinds table ----

namespace {

using RawKind = PropertiesKindOf<CRAWFileProperties, PROPERTIES_RAW, &CreateRawFileProperties, &SetRawFolderProperties>;

struct KindRow {
  std::atomic<CreatePropertiesFn> create;
  std::atomic<SetFolderPropertiesFn> setFolder;
};

// Constant-initialised: the carved-file row is there before anything runs; the file systems
// fill theirs by registration.
constinit KindRow gKinds[kPropertiesKindCount] = {
    {nullptr, nullptr},                    // NTFS
    {nullptr, nullptr},                    // FAT
    {nullptr, nullptr},                    // Ext2/Ext3
    {&RawKind::Make, &RawKind::MakeFolder},  // RAW
    {nullptr, nullptr},                    // exFAT
};

}  // namespace

void RegisterPropertiesKind(EPropertiesType kind, CreatePropertiesFn create, SetFolderPropertiesFn setFolder) {
  if (kind < 0 || kind >= kPropertiesKindCount) return;
  gKinds[kind].create.store(create);
  gKinds[kind].setFolder.store(setFolder);
}

IFileProperties* CreatePropertiesOfKind(int kind) {
  if (kind < 0 || kind >= kPropertiesKindCount) return nullptr;
  CreatePropertiesFn create = gKinds[kind].create.load();
  return create ? create() : nullptr;
}

IFileProperties* CreateFolderPropertiesOfKind(int kind, const char* name) {
  if (kind < 0 || kind >= kPropertiesKindCount) return nullptr;
  CreatePropertiesFn create = gKinds[kind].create.load();
  SetFolderPropertiesFn setFolder = gKinds[kind].setFolder.load();
  if (!create || !setFolder) return nullptr;
  IFileProperties* properties = create();
  if (properties) setFolder(properties, name);
  return properties;
}

IFileProperties* CopyProperties(IFileProperties* properties) {
  if (!properties) return nullptr;
  IFileProperties* copy = CreatePropertiesOfKind(properties->GetPropertiesType());
  if (!copy) return nullptr;
  try {
    CMemoryRSData writer;
    properties->Save(&writer);
    CMemoryRSData reader(writer.Bytes());
    copy->Load(&reader);
  } catch (const IRSException&) {
    copy->Release();
    return nullptr;
  }
  // The status bits past the eight a stored form keeps come across too.
  copy->SetStatusFlags(properties->GetStatusFlags());
  return copy;
}

// ---- Carved files ----

namespace {

constinit BlockPool gRawPropertiesPool(sizeof(CRAWFileProperties));

// An extension longer than this is not worth keeping over the stem when a name is cut.
constexpr size_t kMaxKeptExtensionBytes = 32;

}  // namespace

void* CRAWFileProperties::operator new(size_t size) { return gRawPropertiesPool.AllocateSized(size); }
void CRAWFileProperties::operator delete(void* block, size_t size) { gRawPropertiesPool.FreeSized(block, size); }

CRAWFileProperties* CreateRawFileProperties() { return new CRAWFileProperties; }

void SetRawFolderProperties(CRAWFileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetRawFileName(name);
  properties->SetAttributes(FILE_ATTRIBUTE_FOLDER);
}

std::string CutRawFileName(const std::string& name) {
  if (name.size() <= kMaxRawFileNameBytes) return name;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtensionBytes) {
    const std::string_view ext(name.data() + dot, name.size() - dot);
    const std::string_view stem = TruncateUtf8(std::string_view(name.data(), dot), kMaxRawFileNameBytes - ext.size());
    return std::string(stem) + std::string(ext);
  }
  return std::string(TruncateUtf8(name, kMaxRawFileNameBytes));
}

CRAWFileProperties::~CRAWFileProperties() {
  FreeName();
  delete PackedRuns;
}

namespace {
// A carved name's block: its length with the terminator counted (1 byte), then the terminated
// text, length + 2 bytes in all, a small block (most carved names are 14 bytes).
char* NewRawName(const char* text, size_t length) {
  auto* block = static_cast<char*>(AllocateSmallBlock(length + 2));
  block[0] = static_cast<char>(static_cast<uint8_t>(length + 1));
  std::memcpy(block + 1, text, length);
  block[length + 1] = '\0';
  return block + 1;
}
}  // namespace

void CRAWFileProperties::FreeName() {
  if (Name) FreeSmallBlock(Name - 1, size_t{static_cast<uint8_t>(Name[-1])} + 1);
  Name = nullptr;
}

int CRAWFileProperties::GetNameLength() { return Name ? static_cast<uint8_t>(Name[-1]) : 0; }

void CRAWFileProperties::SetRawFileName(const char* name) {
  FreeName();
  if (!name || !*name) return;
  const std::string cut = CutRawFileName(name);
  Name = NewRawName(cut.data(), cut.size());
}

void CRAWFileProperties::SetPackedRuns(CPackedDataRuns* runs) {
  if (runs == PackedRuns) return;
  delete PackedRuns;
  PackedRuns = runs;
}

int CRAWFileProperties::SetFromRawFileInfo(const CRawFileInfo& record) {
  const uint64_t length = record.GetLength();
  FileSize = static_cast<int64_t>(length);
  // Carved runs count 512-byte sectors whatever the device's sector size.
  const uint64_t sectors = length / 512 + (length % 512 != 0 ? 1 : 0);
  SetPackedRuns(CPackedDataRuns::CreateFromRun(record.GetStartSector(), static_cast<int64_t>(sectors)));
  return 1;
}

IDataRunList* CRAWFileProperties::CreateDataRunList() {
  return PackedRuns ? PackedRuns->CreateDataRunList() : nullptr;
}

// Stored form, little-endian:
//   name length n (1, terminator counted; 0 = no name) | name bytes (n) | size (8) |
//   attributes (2) | status (1) | packed runs (4 + count + 2; count 0 = no runs)
void SaveCommonFields(IRSData* stream, const CommonStoredFields& f) {
  WriteU16(stream, f.NameLength);
  if (f.NameLength) stream->Write(f.Name, f.NameLength);
  WriteI64(stream, f.Size);
  WriteU16(stream, f.Attributes);
  WriteU64(stream, f.CreationTime);
  WriteU64(stream, f.ModificationTime);
  WriteU64(stream, f.AccessTime);
  WriteU8(stream, f.Status);
}

std::unique_ptr<char[]> LoadCommonFields(IRSData* stream, CommonStoredFields& f) {
  CommonStoredFields read;
  read.NameLength = ReadU16(stream);
  std::unique_ptr<char[]> name(new char[read.NameLength + 1u]());
  ReadExact(stream, name.get(), read.NameLength);
  read.Size = ReadI64(stream);
  read.Attributes = ReadU16(stream);
  read.CreationTime = ReadU64(stream);
  read.ModificationTime = ReadU64(stream);
  read.AccessTime = ReadU64(stream);
  read.Status = ReadU8(stream);
  f = read;
  return name;
}

int CRAWFileProperties::Save(IRSData* stream) {
  const uint8_t n = static_cast<uint8_t>(GetNameLength());
  WriteU8(stream, n);
  if (n) stream->Write(Name, n);
  WriteI64(stream, FileSize);
  WriteU16(stream, Attributes);
  WriteU8(stream, static_cast<uint8_t>(GetStatusFlags()));
  CPackedDataRuns::SaveOrEmpty(PackedRuns, stream);
  return 1;
}

int CRAWFileProperties::Load(IRSData* stream) {
  const uint8_t n = ReadU8(stream);
  char stored[256];
  ReadExact(stream, stored, n);
  FreeName();
  if (n) {
    // The stored bytes end in the terminator as saved. Damaged bytes that do not get one added
    // (the longest name gives up its last byte for it), so the name is always terminated.
    const size_t text = stored[n - 1] == '\0' ? n - 1u : n < 255 ? n : n - 1u;
    Name = NewRawName(stored, text);
  }
  FileSize = ReadI64(stream);
  Attributes = ReadU16(stream);
  SetStatusFlags(ReadU8(stream));
  SetPackedRuns(nullptr);
  PackedRuns = CPackedDataRuns::LoadNew(stream);
  return 1;
}

// One object per carved file: the count, the one-byte fields and three words fit in 40 bytes.
static_assert(sizeof(void*) != 8 || sizeof(CRAWFileProperties) <= 40);
