#pragma once
// A lost Ext2/Ext3 file system found by the complete search: the superblock copy met in the
// sector stream (kept exactly as read), the group-descriptor table collected after it, and the
// blocks the files of its tree use. Positions count 512-byte sectors of the scanned device's
// 512-byte view; SectorCount counts sectors of SectorSize bytes.
//
// Stored form: the base fields, u64 DescriptorSector, u32 SuperBlockValid. The superblock, the
// copy count, the descriptors and the block map are not stored.

#include <cstdint>
#include <vector>

#include "fs/ext2/Ext2SuperBlock.h"
#include "model/SearchController.h"

class IStorageDevice;

class CExt2SearchedPartitionInfo : public CSearchedPartitionInfo, public CExt2SuperBlock {
 public:
  // image: the 1024 bytes of the copy; foundSector: where it was met; sectorSize: the scanned
  // device's (0 counts as 512).
  CExt2SearchedPartitionInfo(const uint8_t* image, uint64_t foundSector, uint32_t sectorSize);

  EPartitionInfoType GetPartitionInfoType() override { return PARTITION_INFO_EXT2; }
  int IsValidFileNode(CFileNode* node) override { return AskOwnerIsValidFileNode(node); }
  int BuildFileDataRuns(CFileNode* node) override { return AskOwnerBuildFileDataRuns(node); }
  int Save(IRSData* stream) override;
  int Load(IRSData* stream) override;
  // The superblock copy the search met and the group-descriptor table it checked after it.
  void GetStandingRecords(IStorageDevice* device, int64_t from, int64_t to, std::vector<SectorStretch>& out) override;

  // The stored image normalised (the stored image itself never is).
  CExt2SuperBlock Normalized() const;
  // Whether a sector lies at or after the first sector of the descriptor table (the block
  // after the superblock's).
  bool IsInDescriptorArea(uint64_t sector) const;
  // Takes up to 16 descriptors (one 512-byte sector) until the table is full.
  void CollectDescriptors(const uint8_t* sector512, uint64_t sector);
  bool AreDescriptorsComplete() const;
  bool ValidateDescriptors() const;
  bool IsSamePartition(const CExt2SearchedPartitionInfo& other) const;
  // Rebuilds the superblock and table from the device (512-byte sectors); 1 or 0.
  int ReloadFromDevice(IStorageDevice* device);

  void AddCopy() { ++CopyCount; }
  uint32_t GetCopyCount() const { return CopyCount; }
  uint32_t GetDescriptorCount() const { return DescriptorCount; }
  uint64_t GetDescriptorSector() const { return DescriptorSector; }
  uint32_t GetSuperBlockValid() const { return SuperBlockValid; }
  const std::vector<uint8_t>& GetGroupDescriptors() const { return GroupDescriptors; }
  bool LacksGroupDescriptors() const { return GroupDescriptors.empty(); }
  void SetBlockUseMap(const std::vector<bool>& map) { BlockUseMap = map; }
  const std::vector<bool>& GetBlockUseMap() const { return BlockUseMap; }

 private:
  void SetGeometryFields(const CExt2SuperBlock& normalized, uint32_t sectorSize);

  uint32_t CopyCount = 1;
  uint32_t DescriptorCount = 0;
  uint64_t DescriptorSector = 0;
  uint32_t SuperBlockValid = 0;
  std::vector<uint8_t> GroupDescriptors;
  std::vector<bool> BlockUseMap;
};
