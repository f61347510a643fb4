#include "model/SearchController.h"

#include <array>
#include <atomic>

#include "model/RSData.h"
#include "model/StreamIO.h"

int ControllerTypeOfPartition(int partitionInfoType) {
  switch (partitionInfoType) {
    case PARTITION_INFO_NTFS: return CONTROLLER_NTFS;
    case PARTITION_INFO_FAT: return CONTROLLER_FAT;
    case PARTITION_INFO_EXT2: return CONTROLLER_EXT2;
    case PARTITION_INFO_RAW: return CONTROLLER_RAW;
    case PARTITION_INFO_EXFAT: return CONTROLLER_EXFAT;
    default: return -1;
  }
}

namespace {
std::array<std::atomic<CompleteSearchFactory>, COMPLETE_SLOT_COUNT>& CompleteSearchSlots() {
  static std::array<std::atomic<CompleteSearchFactory>, COMPLETE_SLOT_COUNT> slots{};
  return slots;
}
}  // namespace

CompleteSearchFactory SetCompleteSearchFactory(int slot, CompleteSearchFactory factory) {
  if (slot < 0 || slot >= COMPLETE_SLOT_COUNT) return nullptr;
  return CompleteSearchSlots()[static_cast<size_t>(slot)].exchange(factory);
}

CompleteSearchFactory GetCompleteSearchFactory(int slot) {
  if (slot < 0 || slot >= COMPLETE_SLOT_COUNT) return nullptr;
  return CompleteSearchSlots()[static_cast<size_t>(slot)].load();
}

int BlockSectorsForSectorSize(uint32_t sectorSize) {
  const uint32_t size = sectorSize ? sectorSize : 512;
  const uint32_t sectors = 0x400000u / size;
  return sectors ? static_cast<int>(sectors) : 8192;
}

CSearchedPartitionInfo::CSearchedPartitionInfo(int sectorSize)
    : SectorSize(sectorSize <= 0 || sectorSize % 512 != 0 ? 512 : sectorSize) {}

void CSearchedPartitionInfo::GetStandingRecords(IStorageDevice*, int64_t, int64_t, std::vector<SectorStretch>&) {}

int CSearchedPartitionInfo::AskOwnerIsValidFileNode(CFileNode* node) {
  return Owner ? Owner->IsValidFileNode(node, this) : 0;
}

int CSearchedPartitionInfo::AskOwnerBuildFileDataRuns(CFileNode* node) {
  return Owner ? Owner->BuildFileDataRuns(node, this) : 0;
}

// Stored base fields, little-endian, 76 bytes (the sector size comes last although it lies
// before the key in the record):
//   type 4 | sectors per cluster 4 | data start 8 | start 8 | matched files 8 | repeat count 8 |
//   key 4 | sector count 8 | evidence 8 | score (IEEE double) 8 | selected 4 | sector size 4
int CSearchedPartitionInfo::SaveBaseFields(IRSData* stream) {
  WriteI32(stream, FileSystemType);
  WriteI32(stream, SectorsPerCluster);
  WriteI64(stream, DataStartSector);
  WriteI64(stream, StartSector);
  WriteI64(stream, MatchedFiles);
  WriteI64(stream, RepeatCount);
  WriteU32(stream, PartitionKey);
  WriteI64(stream, SectorCount);
  WriteI64(stream, Evidence);
  WriteDouble(stream, Score);
  WriteI32(stream, IsSelected);
  return WriteI32(stream, SectorSize);
}

int CSearchedPartitionInfo::LoadBaseFields(IRSData* stream) {
  FileSystemType = ReadI32(stream);
  SectorsPerCluster = ReadI32(stream);
  DataStartSector = ReadI64(stream);
  StartSector = ReadI64(stream);
  MatchedFiles = ReadI64(stream);
  RepeatCount = ReadI64(stream);
  PartitionKey = ReadU32(stream);
  SectorCount = ReadI64(stream);
  Evidence = ReadI64(stream);
  Score = ReadDouble(stream);
  IsSelected = ReadI32(stream);
  // The one field a reader divides by: hold it to the constructor's rule.
  const int32_t sectorSize = ReadI32(stream);
  SectorSize = sectorSize <= 0 || sectorSize % 512 != 0 ? 512 : sectorSize;
  return 1;
}
