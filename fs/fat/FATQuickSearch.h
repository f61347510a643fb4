#pragma once
// The deleted-file search of one existing FAT12, FAT16 or FAT32 volume: finds the boot sector
// (or the FAT32 backup at sector 6), loads the first FAT copy and walks the directory tree from
// the root. Every folder, every deleted file and every file of a deleted folder goes to the
// tree builder the moment it is found.

#include <cstdint>
#include <optional>

#include "model/SearchController.h"
#include "fs/fat/FATDBR.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATDirectoryWalker.h"
#include "fs/fat/FATTable.h"

// Result codes of Search.
inline constexpr int kFatSearchBadArguments = 0xCD0005;
inline constexpr int kFatSearchNoBootSector = 0xF20015;
inline constexpr int kFatSearchStopped = 0x148000D;

class CFATQuickSearch final : public IQuickFileSystemSearchController, private IFatWalkOwner {
 public:
  CFATQuickSearch();
  ~CFATQuickSearch() override = default;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { builder_ = builder; }
  int GetSearchedPartitions(SearchedPartitionList& partitions) override;
  int Search(IStorageDevice* volume, IProgress* progress) override;

  CFATSearchedPartitionInfo& Partition() { return partition_; }
  // The walk's options; without them Search reads them from the settings when it starts.
  void SetWalkOptions(const FatWalkOptions& options) { options_ = options; }
  // The check of a boot sector candidate at start: a recognised view whose FATs fit its total
  // and whose data area starts inside it, and a FAT copy beginning as a FAT of its kind where
  // the boot sector puts it (HasFatHead). fatKind reports the kind (FS_FAT12, FS_FAT16,
  // FS_FAT32, or FS_UNKNOWN).
  bool CheckFatBootSector(const uint8_t* sector, uint64_t start, EFileSystemType* fatKind);

 private:
  IDirecotryTreeBuilder* GetTreeBuilder() override { return builder_; }
  IProgress* GetProgress() override { return progress_; }
  CFATSearchedPartitionInfo* GetQuickPartition() override { return &partition_; }

  IDirecotryTreeBuilder* builder_ = nullptr;
  IStorageDevice* device_ = nullptr;
  IProgress* progress_ = nullptr;
  CFATSearchedPartitionInfo partition_;
  std::optional<FatWalkOptions> options_;
};

// The walk's options as the settings and "Config.dat" give them now.
FatWalkOptions ReadFatWalkOptions();

// When the `type` volume at `where` on `device` says its driver did not close it (the FAT copy
// read says so, or its boot sector's dirty flag is set: bootDirty), logs it and tells the scan's
// end (JournalNotes): the volume is read as the disk holds it, and what was being written when
// it was pulled out or the power failed may be cut short. label: its label, null for none.
void TellIfFatVolumeUnclean(const void* device, uint64_t where, EFileSystemType type, bool bootDirty,
                            const CDoubleFATTable* table, const char* label);

// A new search (null when it cannot be made). The FAT properties kind is registered with the
// file system's registry entry.
CFATQuickSearch* CreateFATQuickSearch();
