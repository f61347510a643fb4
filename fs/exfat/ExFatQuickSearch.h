#pragma once
// The deleted-file search of one existing exFAT volume: reads the boot sector, walks the
// directory tree from the root breadth-first and hands every entry set it finds, in use or
// deleted, to the tree builder. Files of deleted folders are marked deleted.

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fs/exfat/ExFatEntrySets.h"
#include "fs/exfat/ExFatPartition.h"
#include "model/SearchController.h"

class IProgress;
class IStorageDevice;

class CExFatQuickSearch final : public IQuickFileSystemSearchController {
 public:
  // The largest directory exFAT allows; a folder without a FAT chain is read no further.
  static constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;

  CExFatQuickSearch();
  ~CExFatQuickSearch() override = default;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { TreeBuilder = builder; }
  int GetSearchedPartitions(SearchedPartitionList& partitions) override;
  // Always 0: what was found went to the tree builder; a volume that is no exFAT gives nothing.
  int Search(IStorageDevice* volume, IProgress* progress) override;

  const CExFatPartition& GetPartition() const { return Partition; }
  // Walks the volume's live folders only, marking what their entries name; no tree is built.
  // The partition then says what files hold now (the bitmap where the walk could not tell).
  void WalkLive(IStorageDevice* volume);
  CExFatPartition& LivePartition() { return Partition; }

 private:
  struct Folder {
    uint32_t firstCluster;
    uint64_t size;
    bool followFat;
    bool deleted;
    uint32_t place = 0;  // its entry in Places
  };
  // A folder met by the walk: its name and the place of the folder it is in, so that a folder
  // whose entries cannot be read can be named by its path.
  struct Place {
    uint32_t parent;
    std::string name;
  };
  bool Start();
  // The geometry from the boot sector (or its backup); backup tells which was read.
  bool ReadGeometry(bool* backup);
  void Walk(IProgress* progress);
  // Reads one directory and hands its sets to the builder; folders go to the queue.
  bool ReadDirectory(const Folder& folder);
  // One cluster into the buffer; a cluster that fails as a whole is read sector by sector and
  // an unreadable sector reads as zeros (which ends the directory there). False when a sector
  // could not be read.
  bool ReadCluster(uint32_t cluster);
  // "/A/B" of a place, "/" for the root.
  std::string PathOf(uint32_t place) const;
  // The deleted files the walk met, waiting for every live entry to be read.
  void HandOverDeferred();

  IDirecotryTreeBuilder* TreeBuilder = nullptr;
  IStorageDevice* Device = nullptr;
  CExFatPartition Partition;
  CExFatEntrySetParser Parser;
  CSearchedPartitionInfo Info{512};
  std::unique_ptr<uint8_t[]> ClusterBuffer;
  std::set<uint32_t> VisitedClusters;
  std::deque<Folder> Queue;
  std::vector<Place> Places;
  std::vector<CFileNode*> Deferred;
  bool LiveShort = false;  // a live folder could not be read whole
  uint64_t HeapEnd = 0;  // first cluster number past the heap
};

CExFatQuickSearch* CreateExFatQuickSearch();
