#pragma once
// What the FAT searches find: the properties of one FAT file or folder, and the record of one
// found FAT file system.

#include <cstddef>
#include <cstdint>

#include <cstring>

#include "model/ClusterFileProperties.h"
#include "model/SearchController.h"

class CFatDirEntry;

// A legal long name never has more than 20 long-name entries.
inline constexpr size_t kMaxLongNameEntries = 20;

class CFATFileProperties final : public CClusterFileProperties {
 public:
  CFATFileProperties() = default;

  // Null removes the name; a name longer than 65535 bytes is cut on a character boundary.
  void SetName(const char* name) override { StoreName(name, name ? std::strlen(name) : 0); }
  int GetRecoverState() override { return 0; }
  int SetRecoverState(int) override { return 1; }
  EPropertiesType GetPropertiesType() override { return PROPERTIES_FAT; }

  void SetFileSize(int64_t size) { CClusterFileProperties::SetFileSize(static_cast<uint64_t>(size)); }
  void SetFirstCluster(uint32_t cluster) { KindWord = cluster; }
  uint32_t GetFirstCluster() const { return KindWord; }
  void SetParentCluster(uint32_t cluster) { ParentCluster = cluster; }
  uint32_t GetParentCluster() const { return ParentCluster; }
  // DOS local date/time to UTC; 0 for an impossible value.
  void SetCreationTimeFromDos(uint16_t date, uint16_t time);
  void SetModificationTimeFromDos(uint16_t date, uint16_t time);
  void SetAccessDateFromDos(uint16_t date);
  void ClearCreationTime() { SetCreationTime(0); }
  void ClearModificationTime() { SetModificationTime(0); }
  void ClearAccessTime() { SetAccessTime(0); }

 private:
  // Stored after the common head: u32 first cluster, u32 parent cluster (the first in the kind word).
  IDataRunList* NewRunList() const override;
  int GetKindFields(uint32_t* out) const override {
    out[0] = KindWord;
    out[1] = ParentCluster;
    return 2;
  }
  void SetKindFields(const uint32_t* in) override {
    KindWord = in[0];
    ParentCluster = in[1];
  }

  uint32_t ParentCluster = 0;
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
  // The sectors of its two FATs where the copies read alike.
  void GetStandingRecords(IStorageDevice* device, int64_t from, int64_t to, std::vector<SectorStretch>& out) override;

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
