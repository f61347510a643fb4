#include "fs/fat/FatCompleteSearch.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fs/fat/FATDBR.h"
#include "fs/fat/FATTable.h"
#include "fs/fat/FATDataRunList.h"
#include "fs/fat/FATQuickSearch.h"
#include "model/FileNode.h"
#include "model/FoundFileIndex.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/RSData.h"
#include "model/RawTreeBuilder.h"
#include "model/StreamIO.h"
#include "platform/ByteReader.h"
#include "platform/Log.h"
#include "storage/ScanSettings.h"
#include "storage/SectorPrefetch.h"
#include "storage/StorageDevice.h"

namespace {

// Bytes read per range read when the device holds no view of the block.
constexpr size_t kReadChunkBytes = 256 << 10;
constexpr uint32_t kNoCluster = 0xFFFFFFFF;

struct FatTypeRule {
  uint64_t minClusters, maxClusters;  // [min, max)
  uint64_t halfBytesPerEntry;
};

// FAT12 0, FAT16 1, FAT32 2.
bool RuleOf(int type, FatTypeRule* rule) {
  switch (type) {
    case FS_FAT12: *rule = {1, 0xFF5, 3}; return true;
    case FS_FAT16: *rule = {0xFF5, 0xFFF4, 4}; return true;
    case FS_FAT32: *rule = {0xFFF4, 0xFFFFFF4, 8}; return true;
    default: return false;
  }
}

// Sectors a FAT needs for n entries of f half-bytes.
uint64_t FatSectorsFor(uint64_t clusters, uint64_t halfBytes, uint64_t sectorSize) {
  return (clusters * halfBytes - 1 + 2 * sectorSize) / (2 * sectorSize);
}

bool IsSectorSizeUsable(int s) { return s >= 512 && s <= 65536 && (s & (s - 1)) == 0; }

// The FAT copy the volume's FAT32 boot sector (or its backup) names active, when one of them
// reads as this volume's: its signature, reserved sectors and FAT length those found.
int ActiveCopyOf(IStorageDevice* device, CFATSearchedPartitionInfo& p) {
  if (!device || p.FileSystemType != FS_FAT32 || p.StartSector < 0) return kFatCopiesMirrored;
  const int ss = device->GetSectorSize();
  if (!IsSectorSizeUsable(ss)) return kFatCopiesMirrored;
  std::vector<uint8_t> boot(static_cast<size_t>(ss));
  for (const uint64_t at : {uint64_t{0}, uint64_t{6}}) {
    if (!device->ReadSectors(boot.data(), static_cast<uint64_t>(p.StartSector) + at, 1)) continue;
    uint16_t reserved = 0, signature = 0;
    uint32_t sectorsPerFat = 0;
    if (!ByteReader::PeekLe(boot.data(), boot.size(), 14, reserved) ||
        !ByteReader::PeekLe(boot.data(), boot.size(), 36, sectorsPerFat) ||
        !ByteReader::PeekLe(boot.data(), boot.size(), 510, signature))
      continue;
    if (signature == 0xAA55 && reserved == p.GetReservedSectors() && sectorsPerFat == p.GetSectorsPerFat())
      return ActiveFatCopy(boot.data(), boot.size(), FS_FAT32);
  }
  return kFatCopiesMirrored;
}

}  // namespace

CFatCompleteSearch* CreateFatCompleteSearch() { return new (std::nothrow) CFatCompleteSearch(); }

namespace {
ICompleteFileSystemSearchController* MakeFatCompleteSearch(IProgress*) { return CreateFatCompleteSearch(); }
}  // namespace

void InstallFatCompleteSearch() { SetCompleteSearchFactory(COMPLETE_SLOT_FAT, &MakeFatCompleteSearch); }

CFatCompleteSearch::CFatCompleteSearch() { checks_ = FatEntryChecksFrom(GetScanSettings()); }

CFatCompleteSearch::~CFatCompleteSearch() {
  for (CFATSearchedPartitionInfo* c : owned_) delete c;
}

void CFatCompleteSearch::SetDevice(IStorageDevice* device) {
  device_ = device;
  const int s = device ? device->GetSectorSize() : 0;
  sectorSize_ = IsSectorSizeUsable(s) ? s : 512;
}

uint64_t CFatCompleteSearch::DeviceSectors() const { return device_ ? device_->GetTotalSectors() : 0; }

void CFatCompleteSearch::BeginSearch() {
  if (root_) return;
  CFileSystemNode* root = NewFileSystemNode();
  CFATFileProperties* p = CreateFATFileProperties();
  p->SetName("FAT32");
  p->SetAttributes(static_cast<uint16_t>(p->GetAttributes() | FILE_ATTRIBUTE_FOLDER));
  p->SetFirstCluster(0);
  root->SetProperties(p);
  root->SetFileSystemType(FS_FAT32);
  root->SetNodeId(0);
  // The builder keeps the node; without one, or when it refuses, it is gone again.
  if (builder_ && builder_->AddFileSystemNode(root)) {
    root_ = root;
  } else {
    DestroyFileNode(root);
  }
}

bool CFatCompleteSearch::HandOverNode(CFileNode* node, bool bFileSystemRoot) {
  if (!node) return true;
  if (!builder_) {
    DestroyFileNode(node);
    return true;
  }
  if (bFileSystemRoot) {
    if (!builder_->AddFileSystemNode(node)) DestroyFileNode(node);
    return true;
  }
  if (selectedPartition_) {
    if (!builder_->AddDeletedFile(node, selectedPartition_)) DestroyFileNode(node);
    return true;
  }
  int error = 0;
  if (builder_->AddFoundFile(node, FS_FAMILY_FAT, &error)) return true;
  // The builder answered 0: the node stays ours.
  DestroyFileNode(node);
  return false;
}

// ---------------- the sector scan ----------------

int CFatCompleteSearch::AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) {
  if (!device_ || sectorCount == 0) return 1;
  const size_t ss = static_cast<size_t>(sectorSize_);
  CFatDirSectorInfo info;
  info.SetLength(static_cast<uint32_t>(ss));
  info.SetChecks(checks_);
  // The block is normally in the read-ahead cache: classify it in place, without a copy.
  if (const uint8_t* view = device_->GetCachedSectors(firstSector, sectorCount)) {
    for (uint64_t i = 0; i < sectorCount; ++i) {
      PrefetchSectorAhead(view, i, sectorCount, ss);
      AnalyzeSector(view + i * ss, firstSector + i, info);
    }
    return 1;
  }
  if (!readBuffer_) {
    readBufferSectors_ = std::max<size_t>(1, kReadChunkBytes / ss);
    readBuffer_.reset(new (std::nothrow) uint8_t[readBufferSectors_ * ss]);
    if (!readBuffer_) {
      readBufferSectors_ = 0;
      return 1;
    }
  }
  for (uint64_t done = 0; done < sectorCount;) {
    const uint64_t n = std::min<uint64_t>(readBufferSectors_, sectorCount - done);
    const uint64_t at = firstSector + done;
    if (device_->ReadSectors(readBuffer_.get(), at, n)) {
      for (uint64_t i = 0; i < n; ++i) AnalyzeSector(readBuffer_.get() + i * ss, at + i, info);
    } else {
      // A bad sector costs only itself.
      for (uint64_t i = 0; i < n; ++i)
        if (device_->ReadSectors(readBuffer_.get(), at + i, 1)) AnalyzeSector(readBuffer_.get(), at + i, info);
    }
    done += n;
  }
  return 1;
}

void CFatCompleteSearch::AnalyzeSector(const uint8_t* data, uint64_t s, CFatDirSectorInfo& info) {
  if (data[0] == 0) return;
  // Every boot sector the search accepts has two FATs and the disk's sector size in its first
  // bytes. Asking those before the signature keeps the sector's last bytes, a second cache line,
  // out of reach for nearly every sector of a disk.
  // (A volume's own sectors may be larger than the disk's: a FAT of 4096-byte sectors imaged
  // into a 512-byte image.)
  const int bps = data[11] | (data[12] << 8);
  const bool bootFields = data[16] == 2 && bps >= sectorSize_ && bps <= kMaxOwnSectorBytes && bps % sectorSize_ == 0;
  if (bootFields && HasBootSignature(data) && AddBootSectorCandidates(s, data)) {
    ReleaseTrace("Found a valid DBR at sector:%" PRId64, static_cast<int64_t>(s));
    return;
  }
  // A sector that begins as a FAT begins is no directory sector; it counts as a FAT copy only
  // where a boot sector put one of its kind (MarkFatCopyFound): those first bytes are weak
  // evidence alone, and the copy is judged by its chains once its tree is built.
  if (MayBeginFat(data, static_cast<size_t>(sectorSize_))) {
    MarkFatCopyFound(s, data);
    return;
  }
  // Most sectors of a disk are not directory sectors, and many begin like one. The test runs
  // first without building anything; only a sector that passes is read again with the entry
  // callback, which makes sample nodes (properties, names, times) and follows label entries.
  if (!info.IsFATDirectorySector(data, nullptr, nullptr)) {
    nCurrentParentCluster_ = -1;
    return;
  }
  AddDirectorySector(data, s, info);
}

void CFatCompleteSearch::AddDirectorySector(const uint8_t* data, uint64_t s, CFatDirSectorInfo& info) {
  FatNodeList nodes;
  info.IsFATDirectorySector(data, this, &nodes);
  FatDirSectorRecord record;
  record.Sector = s;
  if (info.GetResult() == 2) {
    // Later sectors of this directory hold its entries too: name them by its own cluster.
    nCurrentParentCluster_ = static_cast<int>(info.GetOwnCluster());
    ReleaseTrace("Found a valid first dir entry at sector:%" PRId64, static_cast<int64_t>(s));
    AddDirectoryCandidates(s, info.GetOwnCluster());
    record.OwnCluster = info.GetOwnCluster();
    record.ParentCluster = info.GetParentCluster();
  } else {
    ReleaseTrace("Found a valid part dir entry at sector:%" PRId64, static_cast<int64_t>(s));
  }
  for (CFileNode* n : nodes) {
    if (!n->GetProperties() || !bSampling_) {
      DestroyFileNode(n);
      continue;
    }
    if (!AddSampleNode(n)) bSampling_ = 0;
  }
  AddRecord(record);
  SampleNames(data, s);
}

void CFatCompleteSearch::OnDirEntry(CFatDirSectorInfo* info, const CFatDirEntry& entry, int lfn, int index,
                                    int bSubDirStart, void* context) {
  if (entry.IsVolumeLabel()) {
    nCurrentParentCluster_ = static_cast<int>(entry.GetFirstCluster());
    return;
  }
  // Once the builder has enough, no node is made at all.
  if (!bSampling_ || !context || !info) return;
  const uint8_t* bytes = entry.Bytes();
  const int from = (lfn >= 0 && lfn < index) ? lfn : index;
  const uint8_t* start = bytes - static_cast<size_t>(index - from) * kDirEntryBytes;
  CFATFileProperties* p =
      CreateFATFilePropertiesFromEntries(start, static_cast<size_t>(index - from + 1) * kDirEntryBytes);
  if (!p) return;
  p->SetFirstCluster(entry.GetFirstCluster());
  const uint32_t own = info->GetOwnCluster();
  p->SetParentCluster(bSubDirStart && own != 0 ? own : kNoCluster);
  CFileNode* node = NewFileNode();
  ++nodesMade_;
  node->SetProperties(p);
  const bool useCurrent = nCurrentParentCluster_ != -1 && !bSubDirStart;
  node->SetParentId(useCurrent ? static_cast<int64_t>(static_cast<uint32_t>(nCurrentParentCluster_))
                               : static_cast<int64_t>(p->GetParentCluster()));
  node->SetNodeId(static_cast<int64_t>(entry.GetFirstCluster()));
  static_cast<FatNodeList*>(context)->push_back(node);
}

void CFatCompleteSearch::AddRecord(const FatDirSectorRecord& record) {
  if (dirRecords_.empty() || dirRecords_.back().Sector < record.Sector) {
    dirRecords_.push_back(record);
    return;
  }
  auto it = std::lower_bound(dirRecords_.begin(), dirRecords_.end(), record.Sector,
                             [](const FatDirSectorRecord& r, uint64_t s) { return r.Sector < s; });
  if (it != dirRecords_.end() && it->Sector == record.Sector) return;  // the first record stays
  dirRecords_.insert(it, record);
}

void CFatCompleteSearch::SampleNames(const uint8_t* data, uint64_t s) {
  for (size_t off = 0; off + kDirEntryBytes <= static_cast<size_t>(sectorSize_); off += kDirEntryBytes) {
    CFatDirEntry e(data + off);
    if (!e.IsValid(false, checks_)) break;
    if (e.IsLongName() || e.IsDirectory() || e.IsVolumeLabel()) continue;
    const std::string name = e.FormatShortName(false);
    const uint8_t length = static_cast<uint8_t>(std::min<size_t>(name.size(), 255));
    samples_.AddName(name.c_str(), length, static_cast<int64_t>(e.GetFirstCluster()) - 2, static_cast<int64_t>(s));
  }
}

// ---------------- candidates ----------------

int CFatCompleteSearch::OwnSectorBytes(const uint8_t* buffer) const {
  const int bps = buffer[11] | (buffer[12] << 8);
  return bps >= sectorSize_ && bps <= kMaxOwnSectorBytes && bps % sectorSize_ == 0 ? bps : sectorSize_;
}

bool CFatCompleteSearch::AddBootSectorCandidates(uint64_t s, const uint8_t* buffer) {
  if (!GetScanSettings().bAnalyzeBootSectors) return false;
  const int bps = OwnSectorBytes(buffer);
  const uint64_t m = static_cast<uint64_t>(bps / sectorSize_);
  CFATDBR view(buffer, bps, true);
  if (!view.IsValid()) return false;
  bool made = false;
  if (CFATSearchedPartitionInfo* c = CreateCandidateFromBootSector(s, buffer, false)) {
    InsertCandidate(c, true);
    made = true;
  }
  // A FAT32 boot sector is also the backup copy of a file system 6 sectors earlier.
  if (view.GetFATType() == FS_FAT32 && s >= 6 * m) {
    if (CFATSearchedPartitionInfo* b = CreateCandidateFromBootSector(s - 6 * m, buffer, true)) {
      if (CFATSearchedPartitionInfo* existing = FindCandidate(b->DataStartSector, b->SectorsPerCluster)) {
        existing->AddFlags(b->GetFlags() & FAT_EVIDENCE_FAT32_BACKUP);
        DeleteSearchedPartitionInfo(b);
      } else {
        InsertCandidate(b, true);
      }
      made = true;
    }
  }
  return made;
}

CFATSearchedPartitionInfo* CFatCompleteSearch::CreateCandidateFromBootSector(uint64_t s, const uint8_t* buffer,
                                                                            bool bBackup) {
  // The boot sector counts in the volume's own sectors; the candidate in the disk's (m of them a
  // sector of the volume's).
  const int bps = OwnSectorBytes(buffer);
  const uint64_t m = static_cast<uint64_t>(bps / sectorSize_);
  CFATDBR view(buffer, bps, true);
  const int type = view.GetFATType();
  FatTypeRule rule{};
  if (!RuleOf(type, &rule)) return nullptr;
  const uint64_t ss = static_cast<uint64_t>(bps);
  const uint64_t k = view.GetSectorsPerCluster();
  if (k == 0) return nullptr;
  // The clusters are counted over the file system's own size, whether or not the disk still
  // holds all of it: a volume cut short by the disk's end keeps its geometry (and its type), and
  // only the sectors the disk holds are the candidate's.
  const uint64_t declared = view.GetTotalSectors();
  uint64_t total = declared * m;
  const uint64_t device = DeviceSectors();
  if (device < s + total) total = device > s ? device - s : 0;
  const uint64_t reserved = view.GetReservedSectors();
  const uint64_t spf = view.GetSectorsPerFAT();
  // All sums in 64 bits: 32-bit sums of large FATs wrap onto unrelated sectors.
  uint64_t dataOffset = reserved + static_cast<uint64_t>(view.GetNumberOfFATs()) * spf;
  uint32_t rootLocation = 0;
  uint32_t flag = 0;
  if (type == FS_FAT32) {
    rootLocation = view.GetRootCluster();
    // A root cluster below 2 names no cluster at all: such a boot sector is no evidence for the
    // cluster geometry it states, and the candidate stands only where folders confirm it.
    flag = rootLocation < 2 ? 0u : bBackup ? FAT_EVIDENCE_FAT32_BACKUP : FAT_EVIDENCE_FAT32_BOOT;
  } else {
    rootLocation = static_cast<uint32_t>(static_cast<uint64_t>(view.GetRootEntryCount()) * 32 / ss);
    dataOffset += rootLocation;
    flag = bBackup ? 0u : static_cast<uint32_t>(type == FS_FAT16 ? FAT_EVIDENCE_FAT16_BOOT : FAT_EVIDENCE_FAT12_BOOT);
  }
  if (total <= dataOffset * m || declared <= dataOffset) return nullptr;
  const uint64_t n = (declared - dataOffset) / k;
  if (n < rule.minClusters || n >= rule.maxClusters) return nullptr;
  if (spf < FatSectorsFor(n, rule.halfBytesPerEntry, ss)) return nullptr;
  if (type == FS_FAT32 && n < rootLocation) return nullptr;
  if (reserved * m > UINT16_MAX || spf * m > UINT32_MAX) return nullptr;
  if (type != FS_FAT32) rootLocation = static_cast<uint32_t>(rootLocation * m);

  CFATSearchedPartitionInfo* c = CreateFATSearchedPartitionInfo(sectorSize_);
  if (!c) return nullptr;
  c->DataStartSector = static_cast<int64_t>(s + dataOffset * m);
  c->SectorsPerCluster = static_cast<int>(k * m);
  c->MatchedFiles = 0;
  c->RepeatCount = 0;
  c->FileSystemType = type;
  c->SetSectorCount(static_cast<int64_t>(total));
  c->SetSectorsPerFat(static_cast<uint32_t>(spf * m));
  c->SetClusterCount(static_cast<uint32_t>(n));
  c->SetStartSector(static_cast<int64_t>(s));
  c->SetReservedSectors(static_cast<uint16_t>(reserved * m));
  c->SetRootLocation(rootLocation);
  c->AddFlags(flag);
  return c;
}

void CFatCompleteSearch::InsertCandidate(CFATSearchedPartitionInfo* c, bool withFatKeys) {
  candidates_.insert(c);
  owned_.insert(c);
  if (!withFatKeys) return;
  const uint64_t first = static_cast<uint64_t>(c->StartSector) + c->GetReservedSectors();
  fatKeys_.emplace(first, c);
  fatKeys_.emplace(first + c->GetSectorsPerFat(), c);
}

void CFatCompleteSearch::DropCandidate(CFATSearchedPartitionInfo* c) {
  // Its keys must go with it: a FAT start met later would touch freed memory.
  for (auto it = fatKeys_.begin(); it != fatKeys_.end();) it = it->second == c ? fatKeys_.erase(it) : std::next(it);
  owned_.erase(c);
  DeleteSearchedPartitionInfo(c);
}

CFATSearchedPartitionInfo* CFatCompleteSearch::FindCandidate(int64_t dataStart, int sectorsPerCluster) const {
  CFATSearchedPartitionInfo probe(512);
  probe.DataStartSector = dataStart;
  auto [from, to] = candidates_.equal_range(&probe);
  for (auto it = from; it != to; ++it)
    if ((*it)->SectorsPerCluster == sectorsPerCluster) return *it;
  return nullptr;
}

void CFatCompleteSearch::MarkFatCopyFound(uint64_t s, const uint8_t* data) {
  auto [from, to] = fatKeys_.equal_range(s);
  if (from == to) return;
  const CScanSettings& settings = GetScanSettings();
  for (auto it = from; it != to; ++it) {
    CFATSearchedPartitionInfo* c = it->second;
    if (!HasFatHead(data, static_cast<size_t>(sectorSize_), static_cast<EFileSystemType>(c->FileSystemType))) continue;
    const uint64_t first = static_cast<uint64_t>(c->StartSector) + c->GetReservedSectors();
    if (s == first) {
      c->AddFlags(FAT_EVIDENCE_FIRST_FAT);
      if (settings.bConfirmFirstFat) c->AddFlags(FAT_EVIDENCE_USE_FIRST_FAT);
    } else if (s == first + c->GetSectorsPerFat()) {
      c->AddFlags(FAT_EVIDENCE_SECOND_FAT);
      if (settings.bConfirmSecondFat) c->AddFlags(FAT_EVIDENCE_USE_SECOND_FAT);
    }
  }
  fatKeys_.erase(from, to);
}

bool CFatCompleteSearch::AddDirectoryCandidates(uint64_t s, uint32_t own) {
  uint32_t remembered[8];
  int count = 0;
  for (uint32_t k = 1; k <= 128; k *= 2) {
    // Signed 64 bits: a large "." cluster must not wrap onto a sector before s.
    const int64_t d = static_cast<int64_t>(s) - (static_cast<int64_t>(own) - 2) * static_cast<int64_t>(k);
    if (d < 0 || d > static_cast<int64_t>(s)) continue;
    if (CFATSearchedPartitionInfo* c = FindCandidate(d, static_cast<int>(k))) {
      c->AddFlags(FAT_EVIDENCE_DIRECTORY);
      c->RepeatCount += 1;
      return true;
    }
    remembered[count++] = k;
  }
  for (int i = 0; i < count; ++i)
    if (CFATSearchedPartitionInfo* c = CreateCandidateFromDirectory(s, own, remembered[i])) InsertCandidate(c, false);
  return true;
}

bool CFatCompleteSearch::TryFatType(int64_t d, uint32_t k, int type, uint64_t* n, uint64_t* m) const {
  FatTypeRule rule{};
  if (!RuleOf(type, &rule) || k == 0 || d < 0) return false;
  const uint64_t device = DeviceSectors();
  if (static_cast<uint64_t>(d) > device) return false;
  *n = (device - static_cast<uint64_t>(d)) / k;
  if (*n < rule.minClusters || *n >= rule.maxClusters) return false;
  const uint64_t ss = static_cast<uint64_t>(sectorSize_);
  *m = FatSectorsFor(*n, rule.halfBytesPerEntry, ss);
  const uint64_t h = static_cast<uint64_t>(d) / 2;
  if (h < *m) {
    // Two FATs that large do not fit before the data: as many clusters as fit.
    *n = 2 * ss * h / rule.halfBytesPerEntry;
    return *n >= rule.minClusters && *n < rule.maxClusters;
  }
  return true;
}

int CFatCompleteSearch::GuessFatType(int64_t d, uint32_t k, uint64_t* n, uint64_t* m) const {
  if (TryFatType(d, k, FS_FAT32, n, m)) return FS_FAT32;
  if (TryFatType(d, k, FS_FAT16, n, m)) return FS_FAT16;
  return 8;
}

CFATSearchedPartitionInfo* CFatCompleteSearch::CreateCandidateFromDirectory(uint64_t s, uint32_t own, uint32_t k) {
  const int64_t d = static_cast<int64_t>(s) - (static_cast<int64_t>(own) - 2) * static_cast<int64_t>(k);
  if (d < 0 || d > static_cast<int64_t>(s)) return nullptr;
  uint64_t n = 0, m = 0;
  const int type = GuessFatType(d, k, &n, &m);
  if (type == 8) return nullptr;
  int64_t start = d - 2 * static_cast<int64_t>(m) - 1;
  if (start < 0) return nullptr;
  int64_t root = 0;
  uint32_t rootLocation = 2;
  if (type != FS_FAT32) {
    // One reserved sector, two FATs and a root directory of 512 entries before the data.
    root = std::min<int64_t>(0x4000 / sectorSize_, start);
    start -= root;
    rootLocation = static_cast<uint32_t>(root);
  }
  CFATSearchedPartitionInfo* c = CreateFATSearchedPartitionInfo(sectorSize_);
  if (!c) return nullptr;
  c->DataStartSector = d;
  c->SectorsPerCluster = static_cast<int>(k);
  c->RepeatCount = 0;
  c->FileSystemType = type;
  c->SetSectorCount(static_cast<int64_t>(n * k) + root + 1 + 2 * static_cast<int64_t>(m));
  c->SetSectorsPerFat(static_cast<uint32_t>(m));
  c->SetClusterCount(static_cast<uint32_t>(n));
  c->SetStartSector(start);
  c->SetReservedSectors(1);
  c->SetRootLocation(rootLocation);
  c->AddFlags(FAT_EVIDENCE_DIRECTORY);
  return c;
}

int CFatCompleteSearch::GetSearchedPartitions(SearchedPartitionList& partitions) {
  std::vector<CFATSearchedPartitionInfo*> dropped;
  for (CFATSearchedPartitionInfo* c : candidates_) {
    const uint32_t flags = c->GetFlags();
    const bool fromBoot = (flags & 0xF) != 0;
    const bool fatFound = (flags & (FAT_EVIDENCE_FIRST_FAT | FAT_EVIDENCE_SECOND_FAT)) != 0;
    const bool pass = c->RepeatCount > 0 || (fromBoot && fatFound);
    if (!pass) {
      // While the scan runs (a paused scan is asked too) the confirmation may still come.
      if (bScanEnded_) dropped.push_back(c);
      continue;
    }
    const bool first = flags & FAT_EVIDENCE_FIRST_FAT, second = flags & FAT_EVIDENCE_SECOND_FAT;
    const int a = first && second ? 50 : (first || second ? 45 : 10);
    int b = 10;
    if (c->FileSystemType == FS_FAT32) {
      const bool main = flags & FAT_EVIDENCE_FAT32_BOOT, backup = flags & FAT_EVIDENCE_FAT32_BACKUP;
      b = main && backup ? 50 : (main || backup ? 45 : 10);
    } else if (flags & (FAT_EVIDENCE_FAT12_BOOT | FAT_EVIDENCE_FAT16_BOOT)) {
      b = 50;
    }
    c->Evidence = a + b;
    c->SetOwner(this);
    if (bScanEnded_ && index_) samples_.CountMatches(index_, c);
    partitions.push_back(c);
  }
  for (CFATSearchedPartitionInfo* c : dropped) {
    candidates_.erase(std::find(candidates_.begin(), candidates_.end(), c));
    DropCandidate(c);
  }
  if (bScanEnded_) {
    samples_.Clear();
    fatKeys_.clear();
    candidates_.clear();  // handed out; still deleted with this search
  }
  return 1;
}

// ---------------- the trees ----------------

CFileNode* CFatCompleteSearch::GetTreeRoot(CSearchedPartitionInfo* partition) {
  root_ = builder_ ? builder_->GetFileSystemRoot(partition) : nullptr;
  return root_;
}

void CFatCompleteSearch::BuildPartitionTrees(const SearchedPartitionList& partitions) {
  if (partitions.empty() || !partitions.front()) return;
  CSearchedPartitionInfo* base = partitions.front();
  if (base->GetPartitionInfoType() != PARTITION_INFO_FAT) return;
  auto* p = static_cast<CFATSearchedPartitionInfo*>(base);
  selectedPartition_ = p;
  GetTreeRoot(p);
  const auto type = static_cast<EFileSystemType>(p->FileSystemType);
  if (type != FS_FAT12 && type != FS_FAT16 && type != FS_FAT32) return;
  const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(p->StartSector, 0));
  const uint32_t flags = p->GetFlags();
  std::unique_ptr<CDoubleFATTable> table(CreateDoubleFATTable(device_, start + p->GetReservedSectors(), type,
                                                              p->GetSectorsPerFat(), flags & FAT_EVIDENCE_USE_FIRST_FAT,
                                                              flags & FAT_EVIDENCE_USE_SECOND_FAT, ActiveCopyOf(device_, *p)));
  int rootKnown = 0;
  uint32_t rootCluster = 0, rootLength = 0;
  uint64_t rootSector = 0;
  if (flags & 0xF) {
    rootKnown = 1;
    if (type == FS_FAT32) {
      rootCluster = p->GetRootLocation();
    } else {
      rootSector = start + p->GetReservedSectors() + 2 * static_cast<uint64_t>(p->GetSectorsPerFat());
      rootLength = p->GetRootLocation();
    }
  }
  FatWalkOptions options;
  options.Checks = checks_;
  // The walk takes the volume's own extent, its clusters counted by the boot sector: files of a
  // volume cut short by the disk's end keep the runs that lie past the cut (they read as lost
  // there), instead of being dropped as overflowing a smaller volume.
  const uint64_t spc = static_cast<uint64_t>(std::max(p->SectorsPerCluster, 1));
  const uint64_t dataStart = static_cast<uint64_t>(std::max<int64_t>(p->DataStartSector, 0));
  uint64_t volumeSectors = static_cast<uint64_t>(std::max<int64_t>(p->SectorCount, 0));
  if (dataStart >= start)
    volumeSectors = std::max(volumeSectors, dataStart - start + static_cast<uint64_t>(p->GetClusterCount()) * spc);
  CFatDirectoryWalker walker(this, device_, type, start, static_cast<uint32_t>(spc), rootSector, rootLength,
                             rootCluster, rootKnown, dataStart, volumeSectors, table.get(), options);
  CFileSystemNode* tree = walker.BuildPartitionTree(dirRecords_);
  clusterBitmap_ = walker.GetClusterBitmap();
  if (rootKnown) TellIfUnclean(*p, table.get(), tree ? tree->GetVolumeLabel() : nullptr);
  if (tree && !(builder_ && builder_->AddPartitionNode(tree, p))) DeleteFileTree(tree);
}

void CFatCompleteSearch::TellIfUnclean(const CFATSearchedPartitionInfo& p, const CDoubleFATTable* table,
                                       const char* label) {
  if (!device_ || p.StartSector < 0) return;
  const uint64_t start = static_cast<uint64_t>(p.StartSector);
  // The boot sector's dirty flag, or its FAT32 backup's, where one of them reads as this volume's.
  bool bootDirty = false;
  std::vector<uint8_t> boot(std::max<size_t>(static_cast<size_t>(sectorSize_), kFatBootSectorBytes), 0);
  for (const uint64_t at : {uint64_t{0}, uint64_t{6}}) {
    if (!device_->ReadSectors(boot.data(), start + at, 1)) continue;
    const int bps = OwnSectorBytes(boot.data());
    const CFATDBR dbr(boot.data(), bps, true);
    if (dbr.GetFATType() != p.FileSystemType ||
        uint64_t{dbr.GetReservedSectors()} * static_cast<uint64_t>(bps / sectorSize_) != p.GetReservedSectors())
      continue;
    bootDirty = dbr.IsDirtyFlagSet();
    break;
  }
  TellIfFatVolumeUnclean(device_, start, static_cast<EFileSystemType>(p.FileSystemType), bootDirty, table, label);
}

void CFatCompleteSearch::AddRawFilesToPartitions(const SearchedPartitionList& partitions) {
  if (partitions.empty() || !partitions.front() || !index_ || !builder_ || index_->GetCount() == 0) return;
  CSearchedPartitionInfo* p = partitions.front();
  if (p->SectorsPerCluster <= 0) return;
  const int64_t end = p->StartSector + p->SectorCount;
  const uint64_t clusters =
      end > p->DataStartSector ? static_cast<uint64_t>(end - p->DataStartSector) / p->SectorsPerCluster : 0;
  // Bit i of the walker's words is cluster i + 2, the cluster at DataStartSector.
  std::vector<uint8_t> bytes(clusterBitmap_.size() * 8, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(clusterBitmap_[i / 8] >> (8 * (i % 8)));
  const uint64_t usable = std::min<uint64_t>(clusters, static_cast<uint64_t>(bytes.size()) * 8);
  CClusterUseSource source;
  source.Set(bytes.data(), p->DataStartSector, p->SectorsPerCluster, usable);
  CClusterUseBitMap map(source);
  CRawTreeBuilder raw;
  raw.BuildRawTree(device_, index_->GetIterator(), builder_, p, &map);
}

int CFatCompleteSearch::BuildFileDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) {
  if (bScanEnded_ || !node || !partition) return 1;
  CFATFileProperties* p = FatProps(node);
  if (!p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || node->GetNodeId() < 0 || p->GetFileSize() <= 0) return 1;
  const uint64_t clusterBytes =
      static_cast<uint64_t>(std::max(partition->SectorsPerCluster, 1)) * static_cast<uint64_t>(std::max(partition->SectorSize, 1));
  const uint64_t clusters = (static_cast<uint64_t>(p->GetFileSize()) + clusterBytes - 1) / clusterBytes;
  const int64_t id = node->GetNodeId();
  auto* list = new CFATDataRunList();
  list->AddRunMerged(CDataRun(id < 2 ? 0 : id - 2, static_cast<int64_t>(clusters)));
  p->SetDataRuns(list);
  return 1;
}

// ---------------- saved state ----------------

void CFatCompleteSearch::SaveSearchState(IRSData* stream) {
  if (!stream) return;
  WriteU32(stream, static_cast<uint32_t>(dirRecords_.size()));
  for (const FatDirSectorRecord& r : dirRecords_) {
    WriteU64(stream, r.Sector);
    WriteU32(stream, r.OwnCluster);
    WriteU32(stream, r.ParentCluster);
  }
}

void CFatCompleteSearch::LoadSearchState(IRSData* stream) {
  dirRecords_.clear();
  if (!stream) return;
  const uint32_t count = ReadU32(stream);
  // The count is the stream's word only: nothing is reserved by it, a short stream throws.
  for (uint32_t i = 0; i < count; ++i) {
    FatDirSectorRecord r;
    r.Sector = ReadU64(stream);
    r.OwnCluster = ReadU32(stream);
    r.ParentCluster = ReadU32(stream);
    AddRecord(r);
  }
}
