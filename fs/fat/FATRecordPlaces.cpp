#include "fs/fat/FATRecordPlaces.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fs/fat/FATDBR.h"
#include "fs/fat/FATDirEntry.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATTable.h"
#include "model/FileNode.h"
#include "model/FileSystemRegistry.h"
#include "storage/StorageDevice.h"

namespace {

// FAT addresses at most 65,536 entries in one folder: a longer chain is damage.
constexpr uint64_t kMaxFolderBytes = uint64_t{65536} * kDirEntryBytes;
// The folder cluster a found file names when it knows none (a lost folder's child).
constexpr uint32_t kNoCluster = 0xFFFFFFFF;

struct FatGeometry {
  EFileSystemType type = FS_UNKNOWN;
  uint32_t ss = 0;        // bytes per sector
  uint64_t fatStart = 0;  // first sector of the first FAT copy
  uint64_t fatBytes = 0;  // bytes of one copy
  uint32_t copies = 0;
  uint64_t rootDirSector = 0;  // FAT12/16: the fixed root folder
  uint32_t rootDirSectors = 0;
  uint32_t rootCluster = 0;  // FAT32
  uint64_t dataStart = 0;    // sector of cluster 2
  uint32_t spc = 0;
  uint64_t clusterEnd = 0;  // one past the last cluster the volume and the device hold
};

bool ReadGeometry(IStorageDevice* device, uint64_t start, uint64_t bootAt, int64_t base, int spc, FatGeometry* g) {
  const int ss = device->GetSectorSize();
  std::vector<uint8_t> boot(std::max<size_t>(static_cast<size_t>(ss), kFatBootSectorBytes), 0);
  if (!device->ReadSectors(boot.data(), bootAt, 1)) return false;
  const CFATDBR dbr(boot.data(), ss, true);
  if (!dbr.IsValid() || dbr.GetSectorsPerCluster() != static_cast<uint32_t>(spc) ||
      start + dbr.GetDataStartOffset() != static_cast<uint64_t>(base))
    return false;
  g->type = dbr.GetFATType();
  g->ss = static_cast<uint32_t>(ss);
  g->fatStart = start + dbr.GetReservedSectors();
  g->fatBytes = static_cast<uint64_t>(dbr.GetSectorsPerFAT()) * g->ss;
  g->copies = std::min<uint32_t>(dbr.GetNumberOfFATs(), 2);
  g->rootDirSector = g->fatStart + static_cast<uint64_t>(dbr.GetNumberOfFATs()) * dbr.GetSectorsPerFAT();
  g->rootDirSectors = dbr.GetRootDirSectors();
  g->rootCluster = dbr.GetRootCluster();
  g->dataStart = static_cast<uint64_t>(base);
  g->spc = dbr.GetSectorsPerCluster();
  const uint64_t end = std::min<uint64_t>(start + dbr.GetTotalSectors(), device->GetTotalSectors());
  g->clusterEnd = end > g->dataStart ? (end - g->dataStart) / g->spc + 2 : 0;
  return true;
}

class FatRecordPlaces final : public IRecordPlaces {
 public:
  FatRecordPlaces(IStorageDevice* device, const FatGeometry& g) : device_(device), g_(g) {}

  bool Place(CFileNode* node, uint64_t* byte, uint32_t* length) override {
    CFATFileProperties* p = FatProps(node);
    if (!p || p->GetParentCluster() == kNoCluster || p->GetFileSize() < 0) return false;
    if (!HasFolder(p->GetParentCluster())) return false;
    const uint32_t first = p->GetFirstCluster();
    const uint64_t size = static_cast<uint64_t>(p->GetFileSize());
    const char* name = p->GetName() ? p->GetName() : "";
    size_t found = SIZE_MAX;
    const auto [from, to] = folder_.byLowWord.equal_range(static_cast<uint16_t>(first & 0xFFFF));
    for (auto it = from; it != to; ++it) {
      const size_t at = it->second;
      const CFatDirEntry entry(folder_.bytes.data() + at);
      if (entry.GetFileSize() != size || !SameFirstCluster(entry, first) || NameAt(at) != name) continue;
      if (found != SIZE_MAX) return false;  // two entries say the same: neither is surely the file's
      found = at;
    }
    if (found == SIZE_MAX) return false;
    // The long-name entries before it, as far as they lie on the disk next to it.
    size_t begin = found;
    for (size_t at = found - LongNameRunBytes(found); at < found; at += kDirEntryBytes)
      if (Contiguous(at, found + kDirEntryBytes)) {
        begin = at;
        break;
      }
    *byte = DeviceByte(begin);
    *length = static_cast<uint32_t>(found + kDirEntryBytes - begin);
    return true;
  }

 private:
  struct Folder {
    uint32_t cluster = 0;
    bool read = false;
    bool usable = false;
    std::vector<uint8_t> bytes;
    size_t pieceBytes = 0;                                // a cluster, or the whole fixed root
    std::vector<uint64_t> pieceStarts;                    // the device byte of each piece's start
    std::unordered_multimap<uint16_t, size_t> byLowWord;  // 8.3 entries by their first cluster's low word
  };

  // A deletion on FAT32 may clear the high word of the entry's first cluster, which the scan then
  // repaired: a deleted entry whose high word is 0 matches on its low word.
  bool SameFirstCluster(const CFatDirEntry& entry, uint32_t first) const {
    const uint32_t stored = entry.GetFirstCluster();
    if (stored == first) return true;
    return g_.type == FS_FAT32 && entry.IsDeleted() && (stored >> 16) == 0 && (stored & 0xFFFF) == (first & 0xFFFF);
  }

  // The bytes of the long-name entries that name the 8.3 entry at at, as the properties were
  // named: the nearest ones with one checksum, none deleted before a live entry.
  size_t LongNameRunBytes(size_t at) const {
    const CFatDirEntry entry(folder_.bytes.data() + at);
    size_t run = 0;
    int checksum = -1;
    while (run / kDirEntryBytes < kMaxLongNameEntries && at >= run + kDirEntryBytes) {
      const CFatDirEntry part(folder_.bytes.data() + at - run - kDirEntryBytes);
      if (!part.IsLongName() || (!entry.IsDeleted() && part.IsDeleted())) break;
      if (checksum >= 0 && part.GetLongNameChecksum() != checksum) break;
      checksum = part.GetLongNameChecksum();
      run += kDirEntryBytes;
    }
    return run;
  }

  std::string NameAt(size_t at) const {
    const size_t run = LongNameRunBytes(at);
    CFATFileProperties* named =
        CreateFATFilePropertiesFromEntries(folder_.bytes.data() + at - run, run + kDirEntryBytes);
    if (!named) return {};
    std::string name = named->GetName() ? named->GetName() : "";
    named->Release();
    return name;
  }

  uint64_t DeviceByte(size_t at) const {
    return folder_.pieceStarts[at / folder_.pieceBytes] + at % folder_.pieceBytes;
  }

  // Whether the folder's bytes [begin, end) lie one after another on the device.
  bool Contiguous(size_t begin, size_t end) const {
    for (size_t piece = begin / folder_.pieceBytes; piece < (end - 1) / folder_.pieceBytes; ++piece)
      if (folder_.pieceStarts[piece] + folder_.pieceBytes != folder_.pieceStarts[piece + 1]) return false;
    return true;
  }

  bool InVolume(uint64_t cluster) const { return cluster >= 2 && cluster < g_.clusterEnd; }

  // The next cluster of a chain, 0 at its end or where the table says nothing usable. The first
  // copy is asked first; a link it lost (free, out of range) is taken from the second.
  uint32_t NextCluster(uint32_t cluster) {
    for (uint32_t copy = 0; copy < g_.copies; ++copy) {
      const uint64_t next = TableEntry(copy, cluster);
      if (InVolume(next)) return static_cast<uint32_t>(next);
      // An end mark is the copy's own word on the chain.
      if (next == 1) return 0;
    }
    return 0;
  }

  // The entry of the cluster in one copy of the table (end marks read 1), 0 when unreadable.
  uint64_t TableEntry(uint32_t copy, uint32_t cluster) {
    const uint32_t bits = g_.type == FS_FAT12 ? 12 : g_.type == FS_FAT16 ? 16 : 32;
    const uint64_t offset = FatEntryOffset(bits, cluster);
    const uint64_t width = bits == 32 ? 4 : 2;
    if (offset + width > g_.fatBytes) return 0;
    const uint64_t sector = g_.fatStart + copy * (g_.fatBytes / g_.ss) + offset / g_.ss;
    // Two sectors at a time: a FAT12 entry may straddle them.
    if (!tableValid_ || tableSector_ != sector) {
      tableValid_ = false;
      table_.assign(2 * g_.ss, 0);
      if (!device_->ReadSectors(table_.data(), sector, 1)) return 0;
      if (sector + 1 < device_->GetTotalSectors()) device_->ReadSectors(table_.data() + g_.ss, sector + 1, 1);
      tableSector_ = sector;
      tableValid_ = true;
    }
    // The bad and end marks, whatever the width (FAT12's bad mark reads as stored).
    const uint32_t value = DecodeFatEntry(bits, cluster, table_.data() + offset % g_.ss) & 0x0FFFFFFF;
    return value >= kFatBadCluster || (bits == 12 && value == kFat12BadCluster) ? 1 : value;
  }

  // Reads the folder (the last one read stays): its chain from the table, bounded as FAT bounds
  // a folder. A chain that loops or leaves the volume, or a cluster that cannot be read, leaves
  // the folder unusable: none of its files gets a place.
  bool HasFolder(uint32_t cluster) {
    if (folder_.read && folder_.cluster == cluster) return folder_.usable;
    folder_ = Folder{};
    folder_.cluster = cluster;
    folder_.read = true;
    folder_.usable = ReadFolder(cluster);
    if (!folder_.usable) return false;
    for (size_t at = 0; at + kDirEntryBytes <= folder_.bytes.size(); at += kDirEntryBytes) {
      const CFatDirEntry entry(folder_.bytes.data() + at);
      if (entry.IsNameEmpty() && !entry.IsDeleted()) continue;
      if (entry.IsLongName() || entry.IsVolumeLabel() || entry.IsDirectory()) continue;
      folder_.byLowWord.emplace(static_cast<uint16_t>(entry.GetFirstCluster() & 0xFFFF), at);
    }
    return true;
  }

  bool ReadFolder(uint32_t cluster) {
    std::vector<uint8_t>& bytes = folder_.bytes;
    bytes.clear();
    if (cluster == 0 && g_.type != FS_FAT32) {
      // The fixed root: one piece where the boot sector puts it.
      const uint64_t size = uint64_t{g_.rootDirSectors} * g_.ss;
      if (size == 0 || size > kMaxFolderBytes || g_.rootDirSector >= device_->GetTotalSectors() ||
          g_.rootDirSectors > device_->GetTotalSectors() - g_.rootDirSector)
        return false;
      bytes.assign(static_cast<size_t>(size), 0);
      folder_.pieceBytes = static_cast<size_t>(size);
      folder_.pieceStarts.push_back(g_.rootDirSector * g_.ss);
      return device_->ReadSectors(bytes.data(), g_.rootDirSector, g_.rootDirSectors) != 0;
    }
    uint64_t c = cluster == 0 ? g_.rootCluster : cluster;
    const size_t clusterBytes = static_cast<size_t>(g_.spc) * g_.ss;
    folder_.pieceBytes = clusterBytes;
    std::unordered_set<uint64_t> seen;
    while (c != 0) {
      if (!InVolume(c) || !seen.insert(c).second || bytes.size() + clusterBytes > kMaxFolderBytes) return false;
      const uint64_t sector = g_.dataStart + (c - 2) * g_.spc;
      const size_t at = bytes.size();
      bytes.resize(at + clusterBytes, 0);
      if (!device_->ReadSectors(bytes.data() + at, sector, g_.spc)) return false;
      folder_.pieceStarts.push_back(sector * g_.ss);
      c = NextCluster(static_cast<uint32_t>(c));
    }
    return !bytes.empty();
  }

  IStorageDevice* device_;
  FatGeometry g_;
  Folder folder_;
  std::vector<uint8_t> table_;
  uint64_t tableSector_ = 0;
  bool tableValid_ = false;
};

}  // namespace

std::unique_ptr<IRecordPlaces> MakeFatRecordPlaces(CFileSystemNode* root, IStorageDevice* device) {
  const int ss = device ? device->GetSectorSize() : 0;
  if (!root || ss < 512 || ss > 65536 || (ss & (ss - 1)) != 0) return nullptr;
  int64_t base = 0;
  int spc = 0;
  if (root->GetFileSystemInfo(&base, &spc) != 1 || base < 0 || spc <= 0) return nullptr;
  // A quick scan reads one volume, the scanned device itself; a complete scan's root knows where
  // its volume starts.
  const uint64_t start = root->GetVolumeStart() > 0 ? static_cast<uint64_t>(root->GetVolumeStart()) : 0;
  FatGeometry g;
  if (!ReadGeometry(device, start, start, base, spc, &g) && !ReadGeometry(device, start, start + 6, base, spc, &g))
    return nullptr;
  return std::make_unique<FatRecordPlaces>(device, g);
}

namespace {

// The chains the live entries of a FAT volume name, from its root folder down through its live
// folders: what files hold now (model/ClusterClaims.h). A cluster the FAT gives to a chain that
// no live entry names (a delete cut short, a lost chain) is held by no file's record: the FAT
// only seconds the records. Bounded on any table: each cluster is followed once, each folder
// cluster read once, and a folder no further than FAT lets one grow.
class FatLiveChains {
 public:
  FatLiveChains(IStorageDevice* device, const FatGeometry& g, std::shared_ptr<CDoubleFATTable> table)
      : device_(device), g_(g), table_(std::move(table)) {}

  void Walk() {
    named_.assign(static_cast<size_t>(g_.clusterEnd), false);
    // A bit a cluster, as named_: a hostile table of folders naming folders costs no more than
    // the table's width, whatever the entries repeat.
    readAsFolder_.assign(static_cast<size_t>(g_.clusterEnd), false);
    queued_.assign(static_cast<size_t>(g_.clusterEnd), false);
    std::vector<uint8_t> bytes;
    if (g_.type == FS_FAT32) {
      Queue(g_.rootCluster);
      Follow(g_.rootCluster);
    } else {
      // The fixed root, where the boot sector puts it.
      const uint64_t size = uint64_t{g_.rootDirSectors} * g_.ss;
      if (size == 0 || size > kMaxFolderBytes || g_.rootDirSector >= device_->GetTotalSectors() ||
          g_.rootDirSectors > device_->GetTotalSectors() - g_.rootDirSector) {
        complete_ = false;
      } else {
        bytes.assign(static_cast<size_t>(size), 0);
        if (device_->ReadSectors(bytes.data(), g_.rootDirSector, g_.rootDirSectors))
          ReadEntries(bytes.data(), bytes.size());
        else
          complete_ = false;
      }
    }
    const size_t clusterBytes = static_cast<size_t>(g_.spc) * g_.ss;
    bytes.assign(clusterBytes, 0);
    while (!pending_.empty()) {
      uint64_t c = pending_.back();
      pending_.pop_back();
      for (uint64_t read = 0; InVolume(c) && read + clusterBytes <= kMaxFolderBytes; read += clusterBytes) {
        // A cluster read as a folder's already (a loop, or folders naming one another's
        // clusters) was read whole from there on.
        if (readAsFolder_[static_cast<size_t>(c)]) break;
        readAsFolder_[static_cast<size_t>(c)] = true;
        if (!device_->ReadSectors(bytes.data(), g_.dataStart + (c - 2) * g_.spc, g_.spc)) {
          // Its entries are not known, nor what they name: the FAT says for them.
          complete_ = false;
          break;
        }
        ReadEntries(bytes.data(), bytes.size());
        c = Next(c);
      }
    }
    pending_.clear();
    pending_.shrink_to_fit();
    readAsFolder_ = {};
    queued_ = {};
    MarkLeftChains();
  }

  // Whether every live folder was read: what no live entry names is then no file's.
  bool Complete() const { return complete_; }
  bool Named(uint64_t c) const { return c < named_.size() && named_[static_cast<size_t>(c)]; }
  // Whether c lies on a chain a delete cut short left (MarkLeftChains).
  bool Left(uint64_t c) const { return std::binary_search(left_.begin(), left_.end(), static_cast<uint32_t>(c)); }

 private:
  bool InVolume(uint64_t c) const { return c >= 2 && c < g_.clusterEnd; }

  // The link from c, 0 at a chain's end or where the FAT holds nothing usable.
  uint64_t Next(uint64_t c) const {
    const uint32_t next = table_->GetNext(static_cast<uint32_t>(c));
    const uint32_t bits = g_.type == FS_FAT12 ? 12 : g_.type == FS_FAT16 ? 16 : 32;
    return next >= 2 && next < kFatBadCluster && !IsFatBrokenMark(next, bits) && InVolume(next) ? next : 0;
  }

  // A live folder's first cluster, to be read once however many entries name it.
  void Queue(uint64_t first) {
    if (!InVolume(first) || queued_[static_cast<size_t>(first)]) return;
    queued_[static_cast<size_t>(first)] = true;
    pending_.push_back(static_cast<uint32_t>(first));
  }

  // The chain from first named; a cluster named already was followed on from there.
  void Follow(uint64_t c) {
    while (InVolume(c) && !named_[static_cast<size_t>(c)]) {
      named_[static_cast<size_t>(c)] = true;
      c = Next(c);
    }
  }

  void ReadEntries(const uint8_t* data, size_t length) {
    for (size_t at = 0; at + kDirEntryBytes <= length; at += kDirEntryBytes) {
      const CFatDirEntry entry(data + at);
      if (!entry.IsNameEmpty() && entry.IsDeleted() && !entry.IsLongName() && !entry.IsDirectory() &&
          !(entry.GetAttributes() & 0x48) && entry.GetFileSize() > 0 && InVolume(entry.GetFirstCluster())) {
        deleted_.push_back({entry.GetFirstCluster(), entry.GetFileSize()});
        continue;
      }
      // Free slots, long names and the label name no clusters; a slot whose reserved attribute
      // bit is set is no entry. Any dates: the file system lists the entry whatever they hold.
      if (entry.IsNameEmpty() || entry.IsDeleted() || entry.IsLongName() || (entry.GetAttributes() & 0x40) ||
          ((entry.GetAttributes() & 0x08) && !entry.IsDirectory()) || IsDotEntry(entry) || IsDotDotEntry(entry))
        continue;
      const uint64_t first = entry.GetFirstCluster();
      if (!InVolume(first)) continue;
      Follow(first);
      if (entry.IsDirectory()) Queue(first);
    }
  }

  bool Used(uint64_t c) const {
    const uint32_t entry = table_->GetNext(static_cast<uint32_t>(c));
    return entry != 0 && entry != kFatBadCluster && !(g_.type == FS_FAT12 && entry == kFat12BadCluster);
  }

  // A delete cut short marks the entry and leaves the chain: a chain from a deleted entry's first
  // cluster (of a live folder) that no live entry names, no other link leads into, and that ends
  // where the entry's size ends is that file's own record, as the scan reads it. Its clusters are
  // the file's, not the FAT's alone: they doubt nothing. The links are tallied only when some
  // deleted entry starts on a cluster the FAT holds; each first cluster's chain is followed once,
  // and the chains of two first clusters share no cluster (one would be linked to twice), so the
  // work is bounded by the volume's clusters whatever the entries claim.
  void MarkLeftChains() {
    std::erase_if(deleted_, [&](const Deleted& d) { return !complete_ || Named(d.first) || !Used(d.first); });
    if (deleted_.empty()) return;
    std::vector<bool> linkedTo(named_.size(), false), linkedTwice(named_.size(), false);
    for (uint64_t c = 2; c < named_.size(); ++c) {
      const uint64_t next = Next(c);
      if (next == 0) continue;
      if (linkedTo[static_cast<size_t>(next)]) linkedTwice[static_cast<size_t>(next)] = true;
      linkedTo[static_cast<size_t>(next)] = true;
    }
    std::sort(deleted_.begin(), deleted_.end(), [](const Deleted& a, const Deleted& b) { return a.first < b.first; });
    const uint64_t clusterBytes = uint64_t{g_.spc} * g_.ss;
    std::vector<uint32_t> chain;
    for (size_t i = 0, j = 0; i < deleted_.size(); i = j) {
      const uint32_t head = deleted_[i].first;
      while (j < deleted_.size() && deleted_[j].first == head) ++j;
      // The chain from the head to its end mark.
      chain.clear();
      bool whole = !linkedTo[head];
      for (uint64_t c = head; whole;) {
        if (!InVolume(c) || named_[static_cast<size_t>(c)] || (!chain.empty() && linkedTwice[static_cast<size_t>(c)]) ||
            chain.size() >= named_.size()) {
          whole = false;
          break;
        }
        chain.push_back(static_cast<uint32_t>(c));
        if (table_->GetNext(static_cast<uint32_t>(c)) >= kFatChainEnd) break;
        c = Next(c);
      }
      for (size_t k = i; whole && k < j; ++k)
        if ((uint64_t{deleted_[k].size} + clusterBytes - 1) / clusterBytes == chain.size()) {
          left_.insert(left_.end(), chain.begin(), chain.end());
          break;
        }
    }
    std::sort(left_.begin(), left_.end());
    std::vector<Deleted>().swap(deleted_);
  }

  IStorageDevice* device_;
  FatGeometry g_;
  std::shared_ptr<CDoubleFATTable> table_;
  std::vector<bool> named_;
  struct Deleted {
    uint32_t first, size;
  };
  std::vector<Deleted> deleted_;  // deleted files of the live folders: first cluster, size
  std::vector<uint32_t> left_;     // the clusters of chains deletes cut short left, sorted
  std::vector<uint32_t> pending_;  // first clusters of live folders still to read, each once
  std::vector<bool> readAsFolder_;
  std::vector<bool> queued_;
  bool complete_ = true;
};

}  // namespace

HeldNowStretch FatHeldNow(CFileSystemNode* root, IStorageDevice* device) {
  const int ss = device ? device->GetSectorSize() : 0;
  if (!root || ss < 512 || ss > 65536 || (ss & (ss - 1)) != 0) return {};
  int64_t base = 0;
  int spc = 0;
  if (root->GetFileSystemInfo(&base, &spc) != 1 || base < 0 || spc <= 0) return {};
  const uint64_t start = root->GetVolumeStart() > 0 ? static_cast<uint64_t>(root->GetVolumeStart()) : 0;
  FatGeometry g;
  uint64_t bootAt = start;
  if (!ReadGeometry(device, start, bootAt, base, spc, &g) && !ReadGeometry(device, start, bootAt = start + 6, base, spc, &g))
    return {};
  std::vector<uint8_t> boot(std::max<size_t>(static_cast<size_t>(ss), kFatBootSectorBytes), 0);
  if (!device->ReadSectors(boot.data(), bootAt, 1) || g.fatBytes / g.ss > UINT32_MAX) return {};
  // The table the driver keeps, as the scan read it: the active copy, mended from the other only
  // where it is damaged.
  std::shared_ptr<CDoubleFATTable> table(
      CreateDoubleFATTable(device, g.fatStart, g.type, static_cast<uint32_t>(g.fatBytes / g.ss), true, g.copies > 1,
                           ActiveFatCopy(boot.data(), boot.size(), g.type)));
  if (!table || !table->HasCopy()) return {};
  // No entry of the table's width links past its last cluster number: a boot sector claiming
  // more clusters costs no more memory for them.
  g.clusterEnd = std::min<uint64_t>(g.clusterEnd, g.type == FS_FAT12   ? uint64_t{kFat12BadCluster}
                                                  : g.type == FS_FAT16 ? uint64_t{0xFFF7}
                                                                       : uint64_t{kFatBadCluster});
  const uint64_t clusterEnd = g.clusterEnd;
  const EFileSystemType type = g.type;
  // The live entries say what files hold, the FAT only seconds them: a chain it keeps that no
  // live entry names takes nothing and doubts, unless the scan reads it as a deleted file's own
  // (a delete cut short). The live folders are walked the first time a cluster is asked. Where
  // a live folder cannot be read, the FAT says for what it may name, as the records.
  auto live = std::make_shared<CReadOnFirstAsk<std::unique_ptr<FatLiveChains>>>();
  // Runs count clusters from the data area's first, cluster 2.
  return [table, clusterEnd, type, live, device, g](int64_t r, int64_t stop, HeldNow* state) -> int64_t {
    const uint64_t c = static_cast<uint64_t>(r) + 2;
    *state = HeldNow::Free;
    if (r < 0 || c >= clusterEnd) return stop;
    const FatLiveChains& chains = *live->Get([&] {
      auto walked = std::make_unique<FatLiveChains>(device, g, table);
      walked->Walk();
      return walked;
    });
    if (chains.Named(c)) {
      *state = HeldNow::Record;
      return r + 1;
    }
    const uint32_t entry = table->GetNext(static_cast<uint32_t>(c));
    if (entry == 0 || entry == kFatBadCluster || (type == FS_FAT12 && entry == kFat12BadCluster)) return r + 1;
    // Every live folder read: the FAT alone gives the cluster to a chain, and doubts a file
    // there, unless a delete cut short left that chain as the file's own.
    if (!chains.Complete()) *state = HeldNow::Record;
    else if (!chains.Left(c)) *state = HeldNow::BitsOnly;
    return r + 1;
  };
}

void BlankFatReadTimes(uint8_t* record, size_t length) {
  if (!record || length < kDirEntryBytes) return;
  uint8_t* entry = record + (length - length % kDirEntryBytes) - kDirEntryBytes;
  entry[18] = entry[19] = 0;
}
