#include "fs/exfat/ExFatRecordPlaces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatEntrySets.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatPartition.h"
#include "fs/exfat/ExFatQuickSearch.h"
#include "fs/exfat/ExFatVolumeLabel.h"
#include "model/FileNode.h"
#include "model/FileSystemRegistry.h"
#include "storage/BasicPartitionDevice.h"
#include "storage/StorageDevice.h"

namespace {

// exFAT clusters reach 32 MiB; a root claiming more is damage.
constexpr uint64_t kMaxClusterBytes = uint64_t{32} << 20;
// The longest set: a file entry, its stream entry and 17 name entries.
constexpr size_t kMaxSetBytes = 19 * kExFatEntryBytes;

class ExFatRecordPlaces final : public IRecordPlaces {
 public:
  ExFatRecordPlaces(IStorageDevice* device, uint32_t sectorSize, uint64_t heapStart, uint32_t sectorsPerCluster)
      : device_(device),
        ss_(sectorSize),
        heapStart_(heapStart),
        spc_(sectorsPerCluster),
        clusterBytes_(sectorSize * sectorsPerCluster) {}

  bool Place(CFileNode* node, uint64_t* byte, uint32_t* length) override {
    IFileProperties* base = node ? node->GetProperties() : nullptr;
    if (!base || base->GetPropertiesType() != PROPERTIES_EXFAT || base->GetFileSize() < 0) return false;
    auto* p = static_cast<CExFatFileProperties*>(base);
    const int64_t location = node->GetEntryLocation();
    if (location < 0 || !HasWindow(ClusterStart(static_cast<uint64_t>(location)))) return false;
    const char* name = p->GetName() ? p->GetName() : "";
    const Set* found = nullptr;
    for (const Set& set : sets_) {
      if (set.firstCluster != p->GetFirstCluster() || set.dataLength != static_cast<uint64_t>(p->GetFileSize()) ||
          set.name != name)
        continue;
      if (found) return false;  // two sets say the same: neither is surely the file's
      found = &set;
    }
    if (!found) return false;
    *byte = windowSector_ * ss_ + found->offset;
    *length = static_cast<uint32_t>(std::min<uint64_t>(found->bytes, clusterBytes_ - found->offset));
    return true;
  }

 private:
  struct Set {
    uint32_t offset;  // of its file entry in the window
    uint32_t bytes;   // the whole set's
    uint32_t firstCluster;
    uint64_t dataLength;
    std::string name;
  };

  // The first sector of the cluster that holds the sector: a deep scan keeps the sector of the
  // set's file entry, and the sets of one cluster are read at once. Before the heap, the sector.
  uint64_t ClusterStart(uint64_t sector) const {
    return sector >= heapStart_ ? sector - (sector - heapStart_) % spc_ : sector;
  }

  // Reads the cluster's worth of bytes at the sector (the last one read stays) and the sets whose
  // file entry lies in it, with what follows it on the device for a set that runs past its end.
  bool HasWindow(uint64_t sector) {
    if (windowRead_ && windowSector_ == sector) return !sets_.empty();
    windowRead_ = true;
    windowSector_ = sector;
    sets_.clear();
    const uint64_t total = device_->GetTotalSectors();
    if (sector >= total) return false;
    const uint64_t wanted = (clusterBytes_ + kMaxSetBytes + ss_ - 1) / ss_;
    const uint64_t sectors = std::min<uint64_t>(wanted, total - sector);
    std::vector<uint8_t> bytes(static_cast<size_t>(sectors * ss_), 0);
    if (!device_->ReadSectors(bytes.data(), sector, sectors)) return false;
    CExFatEntrySetParser parser;
    parser.SetBounds(std::countr_zero(ss_), std::countr_zero(clusterBytes_), total);
    // One entry at a time: the location a set is found with is its file entry's offset. An
    // unused entry (type 0) ends no search here: a deep scan's set may follow one.
    for (size_t at = 0; at + kExFatEntryBytes <= bytes.size(); at += kExFatEntryBytes)
      parser.ParseEntries(bytes.data() + at, kExFatEntryBytes, at);
    for (const ExFatFoundEntry& found : parser.Found()) {
      if (found.location >= clusterBytes_) continue;
      const size_t at = static_cast<size_t>(found.location);
      const uint32_t count = 1u + bytes[at + 1];
      sets_.push_back(Set{static_cast<uint32_t>(at), count * static_cast<uint32_t>(kExFatEntryBytes),
                          found.FirstCluster, found.DataLength, std::string(found.name.c_str())});
    }
    return !sets_.empty();
  }

  IStorageDevice* device_;
  uint32_t ss_;
  uint64_t heapStart_;
  uint32_t spc_;
  uint32_t clusterBytes_;
  bool windowRead_ = false;
  uint64_t windowSector_ = 0;
  std::vector<Set> sets_;
};

}  // namespace

std::unique_ptr<IRecordPlaces> MakeExFatRecordPlaces(CFileSystemNode* root, IStorageDevice* device) {
  const int ss = device ? device->GetSectorSize() : 0;
  int64_t base = 0;
  int spc = 0;
  if (!root || ss < 512 || ss > 65536 || !std::has_single_bit(static_cast<unsigned>(ss)) ||
      root->GetFileSystemInfo(&base, &spc) != 1 || base < 0 || spc <= 0 ||
      !std::has_single_bit(static_cast<unsigned>(spc)))
    return nullptr;
  const uint64_t clusterBytes = static_cast<uint64_t>(spc) * static_cast<uint64_t>(ss);
  if (clusterBytes > kMaxClusterBytes) return nullptr;
  return std::make_unique<ExFatRecordPlaces>(device, static_cast<uint32_t>(ss), static_cast<uint64_t>(base),
                                             static_cast<uint32_t>(spc));
}

HeldNowStretch ExFatHeldNow(CFileSystemNode* root, IStorageDevice* device) {
  const int ss = device ? device->GetSectorSize() : 0;
  int64_t base = 0;
  int spc = 0;
  if (!root || ss < 512 || ss > 65536 || !std::has_single_bit(static_cast<unsigned>(ss)) ||
      root->GetFileSystemInfo(&base, &spc) != 1 || base < 0 || spc <= 0)
    return {};
  const uint64_t start = root->GetVolumeStart() > 0 ? static_cast<uint64_t>(root->GetVolumeStart()) : 0;
  std::vector<uint8_t> sector(static_cast<size_t>(ss));
  const auto usable = [&](uint64_t at) {
    if (!device->ReadSectors(sector.data(), at, 1)) return false;
    const CExFatBootSector boot(sector.data(), sector.size());
    // Only the volume the scan read: its heap where the root says, its clusters the root's.
    return boot.IsValid(static_cast<uint32_t>(ss)) && start + boot.GetClusterHeapOffset() == static_cast<uint64_t>(base) &&
           boot.GetSectorsPerCluster() == static_cast<uint32_t>(spc);
  };
  if (!usable(start) && !usable(start + kExFatBackupBootSector)) return {};
  const CExFatBootSector boot(sector.data(), sector.size());
  const uint64_t clusterBytes = static_cast<uint64_t>(spc) * static_cast<uint32_t>(ss);
  if (clusterBytes > kMaxClusterBytes) return {};
  auto p = std::make_shared<CExFatPartition>();
  p->SectorSize = static_cast<uint32_t>(ss);
  p->HeapStartSector = static_cast<uint64_t>(base);
  p->SectorsPerCluster = static_cast<uint32_t>(spc);
  p->ClusterBytes = static_cast<uint32_t>(clusterBytes);
  p->RootCluster = boot.GetRootCluster();
  p->HeapClusters = boot.GetClusterCount();
  const uint64_t heapEnd = std::min<uint64_t>(static_cast<uint64_t>(boot.GetClusterCount()) + 2, 0xFFFFFFF6);
  p->ClusterBound = heapEnd;
  p->LocateBitmap(device);
  if (!p->Bitmap.IsOpen()) return {};
  // The live entries say what files hold, the bitmap only seconds them, as in a scan: a bit set
  // that no live entry names takes nothing from a file (it doubts it), and one cleared under a
  // live file since the save frees nothing. The live folders are walked once, the first time a
  // cluster is asked; where they cannot all be read, the bitmap says.
  std::shared_ptr<CBasicPartitionDevice> window;
  const uint64_t total = device->GetTotalSectors();
  if (total > start) window = std::make_shared<CBasicPartitionDevice>(device, start, total - start);
  auto live = std::make_shared<CReadOnFirstAsk<std::unique_ptr<CExFatQuickSearch>>>();
  // Runs count clusters from the heap's first, cluster 2.
  return [p, heapEnd, live, window](int64_t r, int64_t stop, HeldNow* state) -> int64_t {
    const uint64_t c = static_cast<uint64_t>(r) + 2;
    *state = HeldNow::Free;
    if (r < 0 || c >= heapEnd) return stop;
    const std::unique_ptr<CExFatQuickSearch>& walk = live->Get([&] {
      std::unique_ptr<CExFatQuickSearch> walked;
      if (window) {
        walked = std::make_unique<CExFatQuickSearch>();
        walked->WalkLive(window.get());
      }
      return walked;
    });
    const bool bit = p->Bitmap.IsAllocated(static_cast<uint32_t>(c)) == 1;
    if (walk && walk->LivePartition().IsLiveKnown()) {
      bool held = false;
      const int64_t next = walk->LivePartition().HeldStretch(r, stop, &held);
      if (held) {
        *state = HeldNow::Record;
        return std::max(next, r + 1);
      }
      *state = bit ? HeldNow::BitsOnly : HeldNow::Free;
      return r + 1;
    }
    if (!bit) return r + 1;
    *state = HeldNow::Record;
    return std::clamp<int64_t>(static_cast<int64_t>(p->Bitmap.NextFree(c, heapEnd)) - 2, r + 1, stop);
  };
}

void BlankExFatReadTimes(uint8_t* record, size_t length) {
  if (!record || length < kExFatEntryBytes) return;
  record[2] = record[3] = 0;       // SetChecksum
  std::memset(record + 16, 0, 4);  // LastAccessedTimestamp
  record[24] = 0;                  // LastAccessedUtcOffset
}
