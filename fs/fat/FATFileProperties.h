#pragma once
// What the FAT searches find: the properties of one FAT file or folder, and the record of one
// found FAT file system.

#include <cstddef>
#include <cstdint>

#include "model/FileProperties.h"
#include "model/SearchController.h"

class CFatDirEntry;

// A legal long name never has more than 20 long-name entries.
inline constexpr size_t kMaxLongNameEntries = 20;

class CFATFileProperties final : public IFileProperties {
 public:
  CFATFileProperties() = default;
  CFATFileProperties(const CFATFileProperties&) = delete;
  CFATFileProperties& operator=(const CFATFileProperties&) = delete;

  int GetNameLength() override { return NameLength; }
  void SetName(const char* name) override;
  const char* GetName() override { return Name; }
  int64_t GetFileSize() override { return FileSize; }
  uint16_t GetAttributes() override { return Attributes; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return Put(out, CreationTime); }
  uint64_t* GetModificationTime(uint64_t* out) override { return Put(out, ModificationTime); }
  uint64_t* GetAccessTime(uint64_t* out) override { return Put(out, AccessTime); }
  uint16_t GetStatusFlags() override { return StatusFlags; }
  void SetStatusFlags(int flags) override { StatusFlags = static_cast<uint8_t>(flags); }
  IDataRunList* CreateDataRunList() override;
  int GetValidFieldMask() override { return 0xFF; }
  int GetRecoverState() override { return 0; }
  int SetRecoverState(int) override { return 1; }
  int Save(IRSData* stream) override;
  EPropertiesType GetPropertiesType() override { return PROPERTIES_FAT; }
  // A stream that ends inside the record throws to the caller (the record is then partly read).
  int Load(IRSData* stream) override;
  ~CFATFileProperties() override;

  void SetAttributes(uint16_t attributes) { Attributes = attributes; }
  void SetFileSize(int64_t size) { FileSize = size; }
  void SetFirstCluster(uint32_t cluster) { FirstCluster = cluster; }
  uint32_t GetFirstCluster() const { return FirstCluster; }
  void SetParentCluster(uint32_t cluster) { ParentCluster = cluster; }
  uint32_t GetParentCluster() const { return ParentCluster; }
  // DOS local date/time to UTC; 0 for an impossible value.
  void SetCreationTimeFromDos(uint16_t date, uint16_t time);
  void SetModificationTimeFromDos(uint16_t date, uint16_t time);
  void SetAccessDateFromDos(uint16_t date);
  void ClearCreationTime() { CreationTime = 0; }
  void ClearModificationTime() { ModificationTime = 0; }
  void ClearAccessTime() { AccessTime = 0; }
  uint64_t CreationTimeValue() const { return CreationTime; }
  uint64_t ModificationTimeValue() const { return ModificationTime; }
  // Takes the list (deletes it); null does nothing; an empty list leaves no runs.
  void SetDataRuns(IDataRunList* list);
  void ClearDataRuns();
  bool HasDataRuns() const { return PackedRuns != nullptr; }

 private:
  static uint64_t* Put(uint64_t* out, uint64_t v) {
    if (out) *out = v;
    return out;
  }

  char* Name = nullptr;
  uint16_t NameLength = 0;
  uint16_t Attributes = 0;
  uint8_t StatusFlags = 0;
  uint32_t FirstCluster = 0;
  uint32_t ParentCluster = 0;
  int64_t FileSize = 0;
  uint64_t CreationTime = 0;
  uint64_t ModificationTime = 0;
  uint64_t AccessTime = 0;
  CPackedDataRuns* PackedRuns = nullptr;
};

CFATFileProperties* CreateFATFileProperties();
// Name and attribute 0x10; nothing for null.
void SetFolderProperties(CFATFileProperties* properties, const char* name);
// Null when either is null; FirstCluster and ParentCluster stay 0.
CFATFileProperties* CreateFATPropertiesFromEntry(const char* name, const CFatDirEntry& entry);
// The first 8.3 entry in length bytes of slots, named by the long-name entries before it (the
// 20 nearest when a damaged run has more), else by its 8.3 name. Null without an 8.3 entry.
CFATFileProperties* CreateFATFilePropertiesFromEntries(const uint8_t* data, size_t length);

// The FAT properties of node; null for no node, no properties or another kind.
CFATFileProperties* FatProps(CFileNode* node);

// The status of a deleted entry (not a lost folder), whether or not a live file has taken some
// of its clusters since: what the walk and the repair decide rests on the deletion, not on what
// became of the data.
inline bool IsDeletedStatus(int flags) { return (flags & ~FILE_STATUS_OVERWRITTEN) == FILE_STATUS_DELETED; }

// Fills the FAT row of the properties kinds table; safe to call more than once.
void RegisterFatPropertiesKind();

// Evidence bits of CFATSearchedPartitionInfo::Flags.
enum EFatEvidence : uint32_t {
  FAT_EVIDENCE_FAT12_BOOT = 1,
  FAT_EVIDENCE_FAT16_BOOT = 2,
  FAT_EVIDENCE_FAT32_BOOT = 4,
  FAT_EVIDENCE_FAT32_BACKUP = 8,
  FAT_EVIDENCE_DIRECTORY = 16,
  FAT_EVIDENCE_FIRST_FAT = 64,
  FAT_EVIDENCE_USE_FIRST_FAT = 128,
  FAT_EVIDENCE_SECOND_FAT = 256,
  FAT_EVIDENCE_USE_SECOND_FAT = 512,
};

class CFATSearchedPartitionInfo final : public CSearchedPartitionInfo {
 public:
  explicit CFATSearchedPartitionInfo(int sectorSize) : CSearchedPartitionInfo(sectorSize) {}
  EPartitionInfoType GetPartitionInfoType() override { return PARTITION_INFO_FAT; }
  int IsValidFileNode(CFileNode* node) override { return AskOwnerIsValidFileNode(node); }
  int BuildFileDataRuns(CFileNode* node) override { return AskOwnerBuildFileDataRuns(node); }
  int Save(IRSData* stream) override;
  int Load(IRSData* stream) override;

  void SetReservedSectors(uint16_t v) { ReservedSectors = v; }
  uint16_t GetReservedSectors() const { return ReservedSectors; }
  void SetSectorsPerFat(uint32_t v) { SectorsPerFat = v; }
  uint32_t GetSectorsPerFat() const { return SectorsPerFat; }
  void SetClusterCount(uint32_t v) { ClusterCount = v; }
  uint32_t GetClusterCount() const { return ClusterCount; }
  void SetRootLocation(uint32_t v) { RootLocation = v; }
  uint32_t GetRootLocation() const { return RootLocation; }
  void AddFlags(uint32_t bits) { Flags |= bits; }
  uint32_t GetFlags() const { return Flags; }

 private:
  uint16_t ReservedSectors = 0;
  uint32_t SectorsPerFat = 0;
  uint32_t ClusterCount = 0;
  uint32_t RootLocation = 0;
  uint32_t Flags = 0;
};

CFATSearchedPartitionInfo* CreateFATSearchedPartitionInfo(int sectorSize);
void DeleteSearchedPartitionInfo(CSearchedPartitionInfo* record);
