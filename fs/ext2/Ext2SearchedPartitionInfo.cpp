/*
 * Turns one superblock copy into a partition record, then gathers and checks the group descriptors
 * behind it. The constructor keeps the fields as read and takes geometry from a normalised copy,
 * because a copy's first data block can be wrong. CollectDescriptors must then get the table's
 * sectors in ascending order; its first call fixes the table's size and place. Completeness,
 * validation and comparison with other records all read that table, and ReloadFromDevice rebuilds
 * it from the positions already held.
 */
#include "fs/ext2/Ext2SearchedPartitionInfo.h"

#include <algorithm>
#include <cstring>

#include "model/StreamIO.h"
#include "storage/StorageDevice.h"

CExt2SearchedPartitionInfo::CExt2SearchedPartitionInfo(const uint8_t* image, uint64_t foundSector, uint32_t sectorSize)
    : CSearchedPartitionInfo(static_cast<int>(sectorSize)) {
  Parse(image, image ? kBytes : 0);
  const CExt2SuperBlock normalized = Normalized();
  SetGeometryFields(normalized, sectorSize);
  DataStartSector = static_cast<int64_t>(foundSector);
  // The primary superblock sits 2 sectors into the volume, a backup further on by its group's
  // distance. With 1 KiB blocks and 8192 per group, the copy of group 1 met at sector 16386 has
  // offset 16384, which gives start 0.
  const uint64_t offset = s_block_group_nr ? normalized.GetCopySectorOffset() : 0;
  // A copy that claims a group before the device's start has no partition start: 0.
  StartSector = foundSector >= offset + 2 ? static_cast<int64_t>(foundSector - offset - 2) : 0;
  SuperBlockValid = IsValidAsStored() ? 1 : 0;
}

// Takes a normalised superblock. SectorsPerCluster counts 512-byte units (4096-byte blocks give
// 8), while SectorCount is in the device's own sectors, a size of 0 counting as 512.
void CExt2SearchedPartitionInfo::SetGeometryFields(const CExt2SuperBlock& normalized, uint32_t sectorSize) {
  FileSystemType = normalized.s_journal_inum ? FS_EXT3 : FS_EXT2;
  SectorsPerCluster = static_cast<int>((normalized.GetBlockSize() >> 9) & 0xFF);
  const uint64_t bytes = static_cast<uint64_t>(normalized.s_blocks_count) * normalized.GetBlockSize();
  SectorCount = static_cast<int64_t>(bytes / (sectorSize ? sectorSize : 512));
}

CExt2SuperBlock CExt2SearchedPartitionInfo::Normalized() const {
  CExt2SuperBlock copy = *this;
  copy.Normalize();
  return copy;
}

bool CExt2SearchedPartitionInfo::IsInDescriptorArea(uint64_t sector) const {
  const uint64_t spb = std::max<uint32_t>(GetSectorsPerBlock(), 1);
  // q is the superblock's block within the volume, and the table begins one block later. With 1
  // KiB blocks q is 1 and the table starts at sector 4; with 4 KiB blocks q is 0 and it starts at
  // sector 8.
  const uint64_t q = static_cast<uint64_t>(DataStartSector - StartSector) / spb;
  return sector >= static_cast<uint64_t>(StartSector) + (q + 1) * spb;
}

void CExt2SearchedPartitionInfo::CollectDescriptors(const uint8_t* sector512, uint64_t sector) {
  // The cap bounds the allocation when a damaged superblock claims a huge group count.
  const uint32_t n = std::min(Normalized().GetGroupCount(), kMaxGroups);
  if (GroupDescriptors.empty()) {
    if (!n) return;
    GroupDescriptors.assign(static_cast<size_t>(n) * kExt2GroupDescriptorBytes, 0);
    DescriptorSector = sector;
  }
  if (DescriptorCount >= n || !sector512) return;
  // The last sector may be used in part: 20 groups take 16 descriptors from the first sector and 4
  // from the second.
  const uint32_t k = std::min<uint32_t>(n - DescriptorCount, 512 / kExt2GroupDescriptorBytes);
  std::memcpy(GroupDescriptors.data() + static_cast<size_t>(DescriptorCount) * kExt2GroupDescriptorBytes, sector512,
              static_cast<size_t>(k) * kExt2GroupDescriptorBytes);
  DescriptorCount += k;
}

bool CExt2SearchedPartitionInfo::AreDescriptorsComplete() const {
  // The group count is not capped here, so a superblock claiming more than kMaxGroups never
  // completes by collecting.
  return Normalized().GetGroupCount() == DescriptorCount;
}

// A table still being collected fails, because its zeroed tail names block 0, which lies below the
// range of any group after the first.
bool CExt2SearchedPartitionInfo::ValidateDescriptors() const {
  const CExt2SuperBlock n = Normalized();
  return n.IsValid() && CheckGroupDescriptors(GroupDescriptors.data(), GroupDescriptors.size(), n.GetGroupCount(),
                                              n.s_first_data_block, n.s_blocks_per_group) == 1;
}

// Two primary superblocks are compared by content alone; once either is a backup, the computed
// starts must agree too. Records without a table match nothing but themselves.
bool CExt2SearchedPartitionInfo::IsSamePartition(const CExt2SearchedPartitionInfo& other) const {
  if (this == &other) return true;
  if (LacksGroupDescriptors() || other.LacksGroupDescriptors()) return false;
  if (s_block_group_nr == 0 && other.s_block_group_nr == 0) {
    if (!IsSameAs(other)) return false;
  } else if (StartSector != other.StartSector || !IsSameAs(other)) {
    return false;
  }
  // Over the tables as they are: the raw group count may exceed them by one (a 1 KiB volume
  // whose copy says first data block 0).
  if (GroupDescriptors.size() != other.GroupDescriptors.size()) return false;
  const uint32_t count = static_cast<uint32_t>(GroupDescriptors.size() / kExt2GroupDescriptorBytes);
  for (uint32_t i = 0; i < count; ++i)
    if (!SameGroupDescriptor(GetGroupDescriptor(GroupDescriptors.data(), GroupDescriptors.size(), i),
                             GetGroupDescriptor(other.GroupDescriptors.data(), other.GroupDescriptors.size(), i)))
      return false;
  return true;
}

void CExt2SearchedPartitionInfo::GetStandingRecords(IStorageDevice*, int64_t from, int64_t to,
                                                    std::vector<SectorStretch>& out) {
  // Both were read as they stand now, and the table checked against the superblock: what a
  // later write left there would not have passed.
  if (!StandsIntact || LacksGroupDescriptors() || DataStartSector < 0) return;
  const int64_t table = static_cast<int64_t>(DescriptorSector);
  const int64_t tableEnd = table + static_cast<int64_t>((GroupDescriptors.size() + 511) / 512);
  for (const SectorStretch s : {SectorStretch{DataStartSector, DataStartSector + 2}, SectorStretch{table, tableEnd}}) {
    // Stretches are half-open, so one that only touches the asked range comes out empty and is
    // dropped.
    const SectorStretch kept{std::max(s.First, from), std::min(s.End, to)};
    if (kept.First < kept.End) out.push_back(kept);
  }
}

// Needs DataStartSector and DescriptorSector to be set, as the superblock and table are not part
// of the stored form. The new table replaces the old one only after its check has passed.
int CExt2SearchedPartitionInfo::ReloadFromDevice(IStorageDevice* device) {
  if (!device || device->GetSectorSize() != 512) return 0;
  uint8_t image[kBytes];
  if (!device->ReadSectors(image, static_cast<uint64_t>(DataStartSector), 2)) return 0;
  Parse(image, sizeof image);
  const CExt2SuperBlock n = Normalized();
  if (!n.IsValid()) return 0;
  const uint32_t groups = n.GetGroupCount();
  const uint64_t sectors = (static_cast<uint64_t>(groups) * kExt2GroupDescriptorBytes + 511) / 512;
  if (sectors > device->GetTotalSectors()) return 0;
  std::vector<uint8_t> table(static_cast<size_t>(sectors) * 512, 0);
  if (!device->ReadSectors(table.data(), DescriptorSector, sectors)) return 0;
  if (CheckGroupDescriptors(table.data(), table.size(), groups, n.s_first_data_block, n.s_blocks_per_group) != 1)
    return 0;
  // Whole sectors were read; cutting the padding gives the same size CollectDescriptors allocates,
  // which IsSamePartition relies on when it compares sizes.
  table.resize(static_cast<size_t>(groups) * kExt2GroupDescriptorBytes);
  GroupDescriptors = std::move(table);
  // SetGeometryFields overwrites SectorCount, so a count already known is put back afterwards.
  const int64_t count = SectorCount;
  SetGeometryFields(n, 512);
  if (count) SectorCount = count;
  DescriptorCount = groups;
  CopyCount = 1;
  return 1;
}

// Load must read these fields in the same order and widths.
int CExt2SearchedPartitionInfo::Save(IRSData* stream) {
  SaveBaseFields(stream);
  WriteU64(stream, DescriptorSector);
  return static_cast<int>(WriteU32(stream, SuperBlockValid));
}

int CExt2SearchedPartitionInfo::Load(IRSData* stream) {
  LoadBaseFields(stream);
  DescriptorSector = ReadU64(stream);
  SuperBlockValid = ReadU32(stream);
  return 1;
}
