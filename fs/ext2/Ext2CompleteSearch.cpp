#include "fs/ext2/Ext2CompleteSearch.h"

#include <algorithm>
#include <cstring>

#include "fs/ext2/Ext2Error.h"
#include "fs/ext2/Ext2FileProperties.h"
#include "fs/ext2/Ext2FileSystem.h"
#include "fs/ext2/Ext2SearchedPartitionInfo.h"
#include "model/FileNode.h"
#include "model/FileSample.h"
#include "model/FoundFileIndex.h"
#include "model/RawTreeBuilder.h"
#include "platform/Log.h"
#include "storage/SectorPrefetch.h"
#include "storage/SimulateStorageDevice.h"
#include "storage/StorageDevice.h"

namespace {

constexpr uint64_t kSector = 512;
// A window is the sector it starts at and the seven after it; a start is tested once the
// window's last sector has arrived.
constexpr uint64_t kWindowSectors = 8;
constexpr uint64_t kCarrySectors = kWindowSectors - 1;

bool HasMagic(const uint8_t* p) {
  return p[56] == (CExt2SuperBlock::kMagic & 0xFF) && p[57] == (CExt2SuperBlock::kMagic >> 8);
}

// Bit b of byte b / 8, least significant first: the form the cluster-use map reads.
std::vector<uint8_t> PackBits(const std::vector<bool>& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (1u << (i % 8)));
  return bytes;
}

// The file system of a record, read through a 512-byte view, with the superblock and table the
// search collected. One cut short by the end of the device (an image that stopped early) is read
// up to the cut, as long as its superblock and group table lie on the device.
std::unique_ptr<CExt2FileSystem> OpenRecord(IStorageDevice* view, const CExt2SearchedPartitionInfo& p) {
  const CExt2SuperBlock& image = p;
  const std::vector<uint8_t>& table = p.GetGroupDescriptors();
  auto fs = std::make_unique<CExt2FileSystem>(view, static_cast<uint64_t>(p.StartSector), image, table.data(),
                                              table.size());
  if (fs->GetMetadataEndSector() > view->GetTotalSectors())
    throw CExt2BadSuperBlock("the file system's superblock or group table lies past the end of the device");
  return fs;
}

}  // namespace

CEXT2SearchController::CEXT2SearchController() { Ext2AddRefusedFlag = 0; }

CEXT2SearchController::~CEXT2SearchController() {
  Candidate.reset();
  Partitions.clear();
  View.reset();
}

int CEXT2SearchController::GetSearchedPartitions(SearchedPartitionList& partitions) {
  for (const auto& p : Partitions) partitions.push_back(p.get());
  return 1;
}

void CEXT2SearchController::SetDevice(IStorageDevice* device) {
  Device = device;
  View = device ? std::make_unique<CSimulateStorageDevice>(device) : nullptr;
  SectorRatio = 0;
  if (View && View->GetSectorSize() > 0 && device->GetSectorSize() > 0)
    SectorRatio = device->GetSectorSize() / View->GetSectorSize();
  Carry.clear();
}

void CEXT2SearchController::BeginSearch() { Carry.clear(); }

int CEXT2SearchController::RecordSectorSize() {
  IStorageDevice* inner = View ? View->GetInnerDevice() : nullptr;
  if (inner) return inner->GetSectorSize();
  return View ? View->GetSectorSize() : 512;
}

int CEXT2SearchController::AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) {
  if (!View || SectorRatio <= 0 || sectorCount == 0) return 1;
  const auto ratio = static_cast<uint64_t>(SectorRatio);
  if (firstSector > UINT64_MAX / ratio || sectorCount > UINT64_MAX / ratio) return 1;
  const uint64_t first = firstSector * ratio;
  uint64_t count = sectorCount * ratio;
  const uint64_t total = View->GetTotalSectors();
  // Nothing is read past the device, whatever the caller asks.
  if (first >= total) return 1;
  count = std::min(count, total - first);
  const uint8_t* data = nullptr;
  try {
    data = SectorsOf(firstSector, sectorCount, first, count);
    Feed(data, first, count);
  } catch (const std::exception& e) {
    // The rest of this block is passed over; the next one starts a fresh window.
    LogExt2Exception(e);
    Carry.clear();
  }
  // After Feed: a file system found in this block wants its first tables from it already.
  if (data && LastReadWhole) TableCache.Offer(data, first, count);
  BuildWaitingTrees(first + count);
  return 1;
}

const uint8_t* CEXT2SearchController::SectorsOf(uint64_t deviceFirst, uint64_t deviceCount, uint64_t first,
                                                uint64_t count) {
  const bool whole = Device && count == deviceCount * static_cast<uint64_t>(SectorRatio);
  LastReadWhole = true;
  if (whole)
    if (const uint8_t* cached = Device->GetCachedSectors(deviceFirst, deviceCount)) {
      // The cache's view holds zeros where the disk gave nothing: such a block is no copy of the
      // inode tables to keep (the build then reads them, and learns which inodes are lost).
      LastReadWhole = Device->CountUnreadSectors(deviceFirst, deviceCount) == 0;
      return cached;
    }
  Buffer.resize(static_cast<size_t>(count * kSector));
  if (whole) {
    // One read for the range; the view would ask the device one sector at a time.
    if (Device->ReadSectors(Buffer.data(), deviceFirst, deviceCount)) return Buffer.data();
  } else if (View->ReadSectors(Buffer.data(), first, count)) {
    return Buffer.data();
  }
  // A sector that cannot be read must not keep the bytes of another one: it reads as zeros. Such
  // a block is no copy of the disk to build a tree from.
  LastReadWhole = false;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* at = Buffer.data() + i * kSector;
    if (!View->ReadSectors(at, first + i, 1)) std::memset(at, 0, kSector);
  }
  return Buffer.data();
}

void CEXT2SearchController::Feed(const uint8_t* data, uint64_t first, uint64_t count) {
  uint64_t k = Carry.size() / kSector;
  // The carried sectors belong to this block only when it follows them.
  if (k && CarryFirst + k != first) {
    Carry.clear();
    k = 0;
  }
  const uint64_t end = first + count;  // one past the stream's last sector
  if (k) {
    // The windows that start in the carried sectors: joined with the block's first sectors.
    const uint64_t head = std::min<uint64_t>(count, kWindowSectors);
    Seam.assign(Carry.begin(), Carry.end());
    Seam.insert(Seam.end(), data, data + head * kSector);
    for (uint64_t s = CarryFirst; s < first && s + kCarrySectors < end; ++s)
      AnalyzeWindow(s, Seam.data() + (s - CarryFirst) * kSector);
  }
  for (uint64_t s = first; s + kCarrySectors < end; ++s) {
    PrefetchSectorAhead(data, s - first, count, kSector);
    AnalyzeWindow(s, data + (s - first) * kSector);
  }

  // The stream's last sectors wait for the sectors that complete their windows.
  const uint64_t streamFirst = first - k;
  const uint64_t keep = std::min<uint64_t>(kCarrySectors, k + count);
  const uint64_t keepFirst = end - keep;
  std::vector<uint8_t> next(static_cast<size_t>(keep * kSector));
  for (uint64_t s = keepFirst; s < end; ++s) {
    const uint8_t* src = s >= first ? data + (s - first) * kSector : Carry.data() + (s - streamFirst) * kSector;
    std::memcpy(next.data() + (s - keepFirst) * kSector, src, kSector);
  }
  Carry.swap(next);
  CarryFirst = keepFirst;
}

void CEXT2SearchController::AnalyzeWindow(uint64_t s, const uint8_t* window) {
  if (WindowHook) WindowHook(s, window);
  if (HasMagic(window)) {
    CExt2SuperBlock copy;
    copy.Parse(window, CExt2SuperBlock::kBytes);
    copy.Normalize();
    if (copy.IsValid() && copy.GetCopySectorOffset() <= s) {
      Candidate.reset();
      Candidate = std::make_unique<CExt2SearchedPartitionInfo>(window, s, static_cast<uint32_t>(RecordSectorSize()));
      CandidateGroups = copy.GetGroupCount();
      return;
    }
  }
  // The group count is kept apart: a complete candidate in conflict may sit here for the rest of
  // the disk, and asking the record normalises a copy of its superblock each time.
  if (!Candidate || Candidate->GetDescriptorCount() == CandidateGroups || !Candidate->IsInDescriptorArea(s)) return;
  Candidate->CollectDescriptors(window, s);
  if (Candidate->GetDescriptorCount() != CandidateGroups) return;
  if (!Candidate->ValidateDescriptors()) {
    Candidate.reset();
    return;
  }
  // A copy inside a file system already found is one of its backups: it stays inert until the
  // next copy replaces it.
  if (ConflictsWithFound(*Candidate)) return;
  // Trees are built in the order their file systems were found.
  BuildWaitingTrees(UINT64_MAX);
  const bool merges = std::any_of(Partitions.begin(), Partitions.end(),
                                  [&](const auto& p) { return p->IsSamePartition(*Candidate); });
  // A copy merged into a record found before goes with this tree: nothing of it is built again.
  const uint64_t ready = merges ? 0 : WantInodeTables(*Candidate);
  if (ready && ready <= s + TreeDelaySectors) {
    CExt2SearchedPartitionInfo* record = Candidate.get();
    AddCandidate(std::move(Candidate));
    Waiting.push_back({record, ready});
    return;
  }
  BuildPartitionTree(Candidate.get(), 0);
  AddCandidate(std::move(Candidate));
}

uint64_t CEXT2SearchController::WantInodeTables(const CExt2SearchedPartitionInfo& p) {
  if (!View || p.LacksGroupDescriptors() || p.StartSector < 0) return 0;
  const CExt2SuperBlock sb = p.Normalized();
  const std::vector<uint8_t>& table = p.GetGroupDescriptors();
  const uint64_t spb = sb.GetSectorsPerBlock();
  const uint64_t tableSectors = static_cast<uint64_t>(sb.GetInodeTableBlocks()) * spb;
  const uint64_t total = View->GetTotalSectors();
  const auto start = static_cast<uint64_t>(p.StartSector);
  if (spb == 0 || tableSectors == 0) return 0;
  uint64_t ready = 0;
  for (uint32_t g = 0; g < p.GetDescriptorCount(); ++g) {
    const uint64_t block = GetGroupDescriptor(table.data(), table.size(), g).InodeTable;
    // A table that names no block of the volume is not read by the build either.
    if (block == 0 || block >= sb.s_blocks_count || block > (UINT64_MAX - start) / spb) continue;
    const uint64_t first = start + block * spb;
    if (first >= total) continue;
    const uint64_t end = first + std::min(tableSectors, total - first);
    TableCache.Want(first, end);
    ready = std::max(ready, end);
  }
  return ready;
}

void CEXT2SearchController::BuildWaitingTrees(uint64_t streamEnd) {
  if (Waiting.empty() || Waiting.front().ready > streamEnd) return;
  // In the order found: one whose tables have not passed yet holds back those found after it.
  std::vector<WaitingTree> waiting;
  waiting.swap(Waiting);
  size_t i = 0;
  for (; i < waiting.size() && (streamEnd == UINT64_MAX || waiting[i].ready <= streamEnd); ++i)
    BuildPartitionTree(waiting[i].record, 0);
  Waiting.assign(waiting.begin() + static_cast<std::ptrdiff_t>(i), waiting.end());
}

bool CEXT2SearchController::ConflictsWithFound(const CExt2SearchedPartitionInfo& c) const {
  for (const auto& p : Partitions) {
    // In 512-byte sectors, as DataStartSector is, whatever the device's sector size.
    // The found one ends span sectors after its start, which lies two sectors before its
    // superblock: a volume that starts right after it is no copy of it.
    const int64_t span = p->SectorCount * static_cast<int64_t>(p->SectorSize) / static_cast<int64_t>(kSector);
    if (p->DataStartSector < c.DataStartSector && c.DataStartSector < p->DataStartSector - 2 + span) return true;
  }
  return false;
}

void CEXT2SearchController::AddCandidate(std::unique_ptr<CExt2SearchedPartitionInfo> c) {
  for (const auto& p : Partitions) {
    if (!p->IsSamePartition(*c)) continue;
    ++p->RepeatCount;
    p->AddCopy();
    // The merged record's tree keeps its root, but that root answers no partition now.
    for (auto& entry : TreeOfPartition)
      if (entry.second == c.get()) entry.second = nullptr;
    return;
  }
  c->SetOwner(this);
  Partitions.push_back(std::move(c));
}

int CEXT2SearchController::BuildPartitionTree(CExt2SearchedPartitionInfo* p, int attach) {
  if (!p) return -1;
  if (!View) return 0;
  CSimulateStorageDevice view(View.get());
  // The walk reads a group's inode table a window at a time (up to 1 MiB). The view asks its
  // device one sector a read, so a device of 512-byte sectors is read directly: one read a
  // window, and a failed one is read again finer by the reader, so that no readable inode is
  // lost.
  IStorageDevice* device = SectorRatio == 1 && Device && Device->GetSectorSize() == 512 ? Device : &view;
  // The inode tables the stream has passed are read from memory; the sectors it has not (or
  // could not read whole) from the device, which keeps what it reads for the next build.
  CExt2CachedTableReader cached(device, &TableCache);
  IStorageDevice* reader = &cached;
  if (p->LacksGroupDescriptors() && p->ReloadFromDevice(reader) == 0) return -2;
  try {
    std::unique_ptr<CExt2FileSystem> fs = OpenRecord(reader, *p);
    CExt2CompleteSearch search;
    search.SetTreeBuilder(TreeBuilder);
    // The view above is made anew for each build: the scanned device tells one volume's
    // folders apart from the same ones met by a later build.
    search.SetUnreadFolderKey(Device);
    CFileNode* root = search.BuildTreeForPartition(fs.get(), Progress, attach ? p : nullptr);
    if (root) TreeOfPartition[root] = p;
    p->SetBlockUseMap(search.GetBlockUseMap());
    // One line per tree: a backup copy that got a tree of its own shows here.
    LogInfo("%s: tree of the Ext2/Ext3 file system at sector %lld (copy at %lld)%s", __func__,
            static_cast<long long>(p->StartSector), static_cast<long long>(p->DataStartSector),
            attach ? ", files attached" : "");
  } catch (const std::exception& e) {
    LogExt2Exception(e);
  } catch (...) {
    LogInfo("%s: the tree build of the file system at sector %lld ended", __func__,
            static_cast<long long>(p->StartSector));
  }
  return 0;
}

int64_t Ext2Evidence(uint32_t copies, bool valid, bool primary, bool flag, int64_t current) {
  if (copies >= 2) return primary && flag ? (valid ? 100 : 80) : (valid ? 90 : 70);
  if (copies == 1) return valid ? (primary ? 60 : 45) : (primary ? 30 : 20);
  return current;
}

void CEXT2SearchController::ScorePartition(CExt2SearchedPartitionInfo& p) {
  // Only a copy of block group 0 lies two sectors into its file system.
  const bool primary = p.DataStartSector - p.StartSector == 2;
  p.Evidence = Ext2Evidence(p.GetCopyCount(), p.IsValidAsStored(), primary, p.GetSuperBlockValid() != 0, p.Evidence);
  // A superblock whose group-descriptor table was found after it and held: the volume stands on
  // its own, whatever was formatted over it since.
  p.StandsIntact = !p.LacksGroupDescriptors();
}

void CEXT2SearchController::EndStream() { BuildWaitingTrees(UINT64_MAX); }

void CEXT2SearchController::EndSearch() {
  // Nothing waits once the stream has ended; a caller that never said so is served here.
  BuildWaitingTrees(UINT64_MAX);
  for (const auto& p : Partitions) ScorePartition(*p);
}

void CEXT2SearchController::BuildPartitionTrees(const SearchedPartitionList& partitions) {
  int attach = 1;
  for (CSearchedPartitionInfo* partition : partitions) BuildPartitionTree(FindOwn(partition), attach++);
}

CExt2SearchedPartitionInfo* CEXT2SearchController::FindOwn(CSearchedPartitionInfo* partition) const {
  if (!partition) return nullptr;
  for (const auto& p : Partitions)
    if (p.get() == partition) return p.get();
  return nullptr;
}

void CEXT2SearchController::AddRawFilesToPartitions(const SearchedPartitionList& partitions) {
  if (!FoundFileIndex || FoundFileIndex->GetCount() == 0 || !View) return;
  CSimulateStorageDevice view(View.get());
  for (CSearchedPartitionInfo* partition : partitions) {
    CExt2SearchedPartitionInfo* p = FindOwn(partition);
    if (!p) continue;
    try {
      std::unique_ptr<CExt2FileSystem> fs = OpenRecord(&view, *p);
      AddRawFilesToPartition(fs.get(), TreeBuilder, FoundFileIndex, p->GetBlockUseMap(), p);
    } catch (const std::exception& e) {
      LogExt2Exception(e);
    } catch (...) {
      LogInfo("%s: carved files of the file system at sector %lld left out", __func__,
              static_cast<long long>(p->StartSector));
    }
  }
}

int CEXT2SearchController::AddRawFilesToPartition(CExt2FileSystem* fs, IDirecotryTreeBuilder* builder,
                                                  CFoundFileIndex* index, const std::vector<bool>& blockUseMap,
                                                  CSearchedPartitionInfo* partition) {
  if (!fs || !index) return 0;
  const CExt2SuperBlock& sb = fs->GetSuperBlock();
  if (blockUseMap.size() < sb.s_blocks_count) return 0;
  const std::vector<uint8_t> bits = PackBits(blockUseMap);
  CClusterUseSource source;
  source.Set(bits.data(), static_cast<int64_t>(fs->BlockToSector(0)), static_cast<int>(sb.GetSectorsPerBlock()),
             sb.s_blocks_count);
  CClusterUseBitMap map(source);
  CRawTreeBuilder raw;
  return raw.BuildRawTree(fs->GetDevice(), index->GetIterator(), builder, partition, &map);
}

int CEXT2SearchController::IsValidFileNode(CFileNode* node, CSearchedPartitionInfo* partition) {
  if (Ext2AddRefusedFlag == 1) return 0;
  if (!node || !partition) return 0;
  if (!IsSupportedType(partition->FileSystemType)) return 0;
  const CExt2SearchedPartitionInfo* p = FindOwn(partition);
  if (!p) return 0;
  // The raw fields: a revision-0 image names no first inode, so every id up to the count passes.
  const auto id = static_cast<int64_t>(node->GetNodeId());
  return static_cast<int64_t>(p->s_first_ino) <= id && id <= static_cast<int64_t>(p->s_inodes_count) ? 1 : 0;
}

CSearchedPartitionInfo* CEXT2SearchController::GetPartitionOfTree(CFileNode* root) {
  auto it = TreeOfPartition.find(root);
  return it == TreeOfPartition.end() ? nullptr : it->second;
}

CEXT2SearchController* CreateExt2SearchController() {
  RegisterExt2PropertiesKind();
  return new CEXT2SearchController();
}

void InstallExt2CompleteSearch() {
  SetCompleteSearchFactory(COMPLETE_SLOT_EXT2, [](IProgress* progress) -> ICompleteFileSystemSearchController* {
    CEXT2SearchController* search = CreateExt2SearchController();
    search->SetProgress(progress);
    return search;
  });
}
