#include "fs/exfat/ExFatCompleteSearch.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatDataRunList.h"
#include "model/FileNode.h"
#include "model/FoundFileIndex.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/RawTreeBuilder.h"
#include "model/UnreadFolders.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "storage/CarefulRead.h"
#include "storage/ScanSettings.h"
#include "storage/SectorPrefetch.h"
#include "storage/StorageDevice.h"

namespace {

// The first 16 bytes of an up-case table that maps the first eight characters to themselves.
constexpr uint8_t kIdentityUpcase[16] = {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0};
// Media descriptor 0xF8 and cluster 1's end of chain: the first eight bytes of a FAT.
constexpr uint8_t kFatStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// No folder is larger: its entries end there, as the walks read them.
constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;

CExFatFileProperties* MadeUpFolder() {
  CExFatFileProperties* props = CreateExFatFileProperties();
  if (!props) return nullptr;
  props->SetName("EXFAT");
  props->SetAttributes(static_cast<uint16_t>(props->GetAttributes() | FILE_ATTRIBUTE_FOLDER));
  props->SetFirstCluster(0);
  props->SetFolderMark(0xFFFFFFFF);
  return props;
}

}  // namespace

CExFatCompleteSearch::~CExFatCompleteSearch() {
  for (CExFatPartitionEx* p : FoundPartitions) delete p;
  FoundPartitions.clear();
  Builder.Clear();
}

bool CExFatCompleteSearch::Prepare() {
  if (SectorSize != 0) return true;
  const int size = Device->GetSectorSize();
  if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return false;
  SectorSize = static_cast<uint32_t>(size);
  TotalSectors = Device->GetTotalSectors();
  Analyzer.SetGeometry(Log2(SectorSize), 25, TotalSectors);
  Builder.SetGeometry(SectorSize, TotalSectors);
  Seam = std::make_unique<uint8_t[]>(4 * static_cast<size_t>(SectorSize));
  std::memset(Seam.get(), 0, 4 * static_cast<size_t>(SectorSize));
  return true;
}

int CExFatCompleteSearch::AnalyzeSectors(uint64_t first, uint64_t count) {
  if (!Device || !TreeBuilder || BlockSectors == 0) return 0;
  if (!Prepare()) return 0;
  if (count == 0) return 1;
  count = std::min(count, BlockSectors);
  const size_t ss = SectorSize;
  uint8_t* seam = Seam.get();

  const uint8_t* block = Device->GetCachedSectors(first, count);
  if (!block) {
    // No view of the block: read it into our own buffer after the two carried sectors.
    if (!BlockBuffer) BlockBuffer = std::make_unique<uint8_t[]>((BlockSectors + 4) * ss);
    uint8_t* buf = BlockBuffer.get();
    // A failed read is read again, finer: only the sectors that fail alone are analysed as zeros.
    ReadSectorsFiner(Device, buf + 2 * ss, first, count);
    std::memcpy(buf, seam, 2 * ss);
    std::memset(buf + (count + 2) * ss, 0, 2 * ss);
    for (uint64_t i = 0; i < count; ++i) ClassifySector(first - 2 + i, buf + i * ss);
    std::memcpy(seam, buf + count * ss, 2 * ss);
    return 1;
  }
  // The two carried sectors, with the block's first two behind them (zeros past a short block).
  const uint64_t head = std::min<uint64_t>(count, 2);
  std::memset(seam + 2 * ss, 0, 2 * ss);
  std::memcpy(seam + 2 * ss, block, head * ss);
  for (uint64_t i = 0; i < head; ++i) ClassifySector(first - 2 + i, seam + i * ss);
  if (count >= 2) {
    for (uint64_t i = 0; i + 2 < count; ++i) {
      PrefetchSectorAhead(block, i, count, ss);
      ClassifySector(first + i, block + i * ss);
    }
    std::memcpy(seam, block + (count - 2) * ss, 2 * ss);
  } else {
    // One sector: the second carried sector and this one are carried on.
    std::memmove(seam, seam + ss, 2 * ss);
  }
  return 1;
}

void CExFatCompleteSearch::ClassifySector(uint64_t s, const uint8_t* data) {
  std::unique_ptr<CExFatFolderCandidate> taken;
  // The boot test reads the name first: the signature sits in the sector's last cache line,
  // which nearly no sector of a disk needs otherwise.
  if (data[0] == 0) {
    if (std::memcmp(data, kIdentityUpcase, sizeof kIdentityUpcase) == 0) Builder.AddUpcasePosition(s);
    taken = Analyzer.TakeFinishedCandidate();
  } else if (std::memcmp(data + 3, "EXFAT   ", 8) == 0 && data[510] == 0x55 && data[511] == 0xAA &&
             CExFatBootSector(data, SectorSize).IsValid(SectorSize)) {
    Builder.AddBootSector(s, CExFatBootSector(data, SectorSize));
    taken = Analyzer.TakeFinishedCandidate();
  } else if (std::memcmp(data, kFatStart, sizeof kFatStart) == 0) {
    Builder.OnFatStart(s);
    taken = Analyzer.TakeFinishedCandidate();
  } else if (Analyzer.AnalyzeSector(s, data)) {
    taken = Analyzer.TakeFinishedCandidate();
  }
  AfterSector(s, std::move(taken));
}

void CExFatCompleteSearch::AfterSector(uint64_t s, std::unique_ptr<CExFatFolderCandidate> candidate) {
  CExFatFolderCandidate* shown = nullptr;
  if (candidate) {
    candidate->CollectSamples(Samples);
    const uint64_t next = candidate->EndsWithSplitSet() ? Analyzer.FindNextFragment(candidate->FirstSector) : ~0ull;
    const uint64_t prev =
        candidate->StartsWithContinuation() ? Analyzer.FindPrevFragment(candidate->FirstSector) : ~0ull;
    shown = candidate.get();
    // The lost files are shown before the builder may take the candidate apart.
    AddLostFiles(s, *shown);
    Builder.AddCandidate(std::move(candidate), prev, next);
  }
  Builder.MaybeStep(s);
}

void CExFatCompleteSearch::AddLostFiles(uint64_t s, const CExFatFolderCandidate& candidate) {
  s &= ~1ull;
  if (!LostRoot) {
    CFileSystemNode* root = CreateFileSystemNode();
    if (!root) return;
    root->SetProperties(MadeUpFolder());
    root->SetFileSystemInfo(0, 1);
    root->SetFileSystemType(FS_EXFAT);
    root->SetNodeId(static_cast<int64_t>(s));
    if (!TreeBuilder->AddFileSystemNode(root)) {
      DestroyFileNode(root);
      return;
    }
    LostRoot = root;
    LostRootSector = s;
  }
  for (const std::span<const ExFatHeldSet> list : {candidate.InUseEntries(), candidate.DeletedEntries()}) {
    for (const ExFatHeldSet& e : list) {
      CFileNode* node = CreateFileNode();
      if (!node) return;
      // Shown before any partition is known: no data runs yet.
      CExFatFileProperties* p = NewExFatSetProperties(e, candidate.NameOf(e), candidate.ValidLengthOf(e));
      if (!p) {
        DestroyFileNode(node);
        return;
      }
      node->SetProperties(p);
      node->SetEntryLocation(static_cast<int64_t>(candidate.LocationOf(e)));
      node->SetParentId(static_cast<int64_t>(LostRootSector));
      int error = 0;
      if (!TreeBuilder->AddFoundFile(node, FS_FAMILY_EXFAT, &error)) DestroyFileNode(node);
    }
  }
}

void CExFatCompleteSearch::EndSearch() {
  ScanEnded = 1;
  Analyzer.Clear();
  Builder.Finish(FoundPartitions);
  for (CExFatPartitionEx* p : FoundPartitions) {
    p->SetOwner(this);
    Samples.CountMatches(FoundFileIndex, p);
  }
  Samples.Clear();
}

int CExFatCompleteSearch::GetSearchedPartitions(SearchedPartitionList& partitions) {
  if (!FoundPartitions.empty()) {
    partitions.insert(partitions.end(), FoundPartitions.begin(), FoundPartitions.end());
    return 1;
  }
  if (ScanEnded) return 1;
  SearchedPartitionList working;
  Builder.CollectPartitions(working);
  if (working.empty()) {
    Builder.Step();
    Builder.CollectPartitions(working);
  }
  for (CSearchedPartitionInfo* p : working) {
    p->SetOwner(this);
    partitions.push_back(p);
  }
  return 1;
}

int CExFatCompleteSearch::BuildFileDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) {
  if (ScanEnded || !node || !partition) return 1;
  auto* props = dynamic_cast<CExFatFileProperties*>(node->GetProperties());
  if (!props || (props->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || props->GetFileSize() <= 0) return 1;
  const uint64_t clusterBytes =
      static_cast<uint64_t>(std::max(partition->SectorsPerCluster, 1)) * static_cast<uint64_t>(std::max(partition->SectorSize, 1));
  const uint64_t size = static_cast<uint64_t>(props->GetFileSize());
  // Past its valid length the file reads as zeros: its clusters there are a hole.
  const uint64_t valid = props->GetValidLength() >= 0 ? static_cast<uint64_t>(props->GetValidLength()) : size;
  const uint64_t clusters = size / clusterBytes + (size % clusterBytes != 0);
  const uint64_t data = valid / clusterBytes + (valid % clusterBytes != 0);
  auto* list = new CExFatDataRunList();
  if (data > 0) list->AddRun(CDataRun(static_cast<int64_t>(props->GetFirstCluster()) - 2, static_cast<int64_t>(data)));
  if (data < clusters) list->AddRunOrHole(CDataRun(-1, static_cast<int64_t>(clusters - data)));
  props->SetDataRuns(list);
  return 1;
}

// The label entry lives in the root folder only: the partition's root candidate gives it.
void CExFatCompleteSearch::SetLabelFromRoot(CExFatPartitionEx& p, CFileSystemNode* root) {
  const uint64_t rootSector = IsExFatChainCluster(p.RootCluster) ? p.ClusterToSector(p.RootCluster) : ~0ull;
  const CExFatFolderCandidate* best = nullptr;
  for (CExFatFolderCandidate* c : p.Claimed) {
    if (!c || !c->VolumeLabel()[0]) continue;
    if (c->FirstSector == rootSector) {
      best = c;
      break;
    }
    if (!best) best = c;
  }
  if (!best) return;
  const char16_t* label = best->VolumeLabel();
  size_t units = 0;
  while (units < kExFatMaxLabelUnits && label[units]) ++units;
  root->SetVolumeLabel(Utf16ToUtf8(std::u16string_view(label, units)).c_str());
}

namespace {

// Two live files naming the same first cluster (a cross-link fsck reports), in one folder or in
// two: the clusters there are one file's bytes, and nothing on the disk orders them. Each keeps
// what it reads, unsure.
void MarkCrossLinkedLiveFiles(const std::vector<CFileNode*>& nodes) {
  std::unordered_map<uint32_t, CExFatFileProperties*> byFirst;
  for (CFileNode* node : nodes) {
    auto* p = node ? dynamic_cast<CExFatFileProperties*>(node->GetProperties()) : nullptr;
    if (!p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || (p->GetStatusFlags() & FILE_STATUS_DELETED) ||
        p->GetFirstCluster() < 2 || p->GetFileSize() <= 0)
      continue;
    const auto [at, first] = byFirst.emplace(p->GetFirstCluster(), p);
    if (first) continue;
    if (at->second) {
      at->second->MarkUncertain(true);
      at->second = nullptr;  // marked once
    }
    p->MarkUncertain(true);
  }
}

}  // namespace

void CExFatCompleteSearch::BuildPartitionTrees(const SearchedPartitionList& partitions) {
  for (CSearchedPartitionInfo* info : partitions) {
    auto* p = dynamic_cast<CExFatPartitionEx*>(info);
    if (!p || std::find(FoundPartitions.begin(), FoundPartitions.end(), p) == FoundPartitions.end()) continue;
    if (p->SourceFlags & CExFatPartitionEx::kFirstFatSeen)
      p->FatCache.Open(Device, p->FirstSector + p->FatOffset, p->FatLength);
    p->LocateBitmap(Device);
    CFileSystemNode* root = CreateFileSystemNode();
    if (!root) break;
    root->SetProperties(MadeUpFolder());
    root->SetFileSystemInfo(static_cast<int64_t>(p->HeapStartSector), static_cast<int>(p->SectorsPerCluster));
    root->SetFileSystemType(FS_EXFAT);
    root->SetNodeId(-1);
    SetLabelFromRoot(*p, root);
    if (!TreeBuilder->AddPartitionNode(root, p)) {
      DestroyFileNode(root);
      p->FatCache.Clear();
      p->Bitmap.Clear();
      continue;
    }
    p->PrepareClusterUseMap();
    std::vector<CFileNode*> nodes;
    // The deleted files get their runs once every live entry found is marked.
    p->DeferDeleted = true;
    p->RootFolderFound = false;
    Builder.BuildTreeNodes(*p, nodes);
    p->DeferDeleted = false;
    TellUnreadFolders(*p, nodes);
    p->MarkLiveChain(p->RootCluster, 0);
    p->MarkLiveChain(p->LocatedBitmapCluster, p->LocatedBitmapBytes);
    p->MarkLiveChain(p->LocatedUpcaseCluster, p->LocatedUpcaseBytes);
    for (CFileNode* node : nodes) {
      auto* props = node ? dynamic_cast<CExFatFileProperties*>(node->GetProperties()) : nullptr;
      if (props && !(props->GetStatusFlags() & FILE_STATUS_DELETED)) p->MarkLiveFile(node);
    }
    // Without the root, the live folders found are not all there are: the bitmap says.
    p->SealLive(p->RootFolderFound);
    for (CFileNode* node : p->DeferredNodes) p->SettleDeleted(node);
    std::vector<CFileNode*>().swap(p->DeferredNodes);
    MarkCrossLinkedLiveFiles(nodes);
    size_t i = 0;
    for (; i < nodes.size(); ++i)
      if (!TreeBuilder->AddDeletedFile(nodes[i], p)) break;
    // A refused node and the ones after it are nobody's: they go now.
    for (; i < nodes.size(); ++i) DestroyFileNode(nodes[i]);
    p->FatCache.Clear();
    p->Bitmap.Clear();
  }
}

void CExFatCompleteSearch::TellUnreadFolders(CExFatPartitionEx& p, const std::vector<CFileNode*>& nodes) {
  if (!Device) return;
  const uint64_t spc = p.SectorsPerCluster ? p.SectorsPerCluster : 1;
  // As deep as any real tree; a deeper chain, or one that loops, is cut at its top.
  constexpr int kMostDepth = 256;
  // The folders by node id (the sector of their first cluster), as their children name them.
  std::unordered_map<int64_t, CFileNode*> folders;
  for (CFileNode* node : nodes) {
    IFileProperties* props = node ? node->GetProperties() : nullptr;
    if (props && (props->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) folders.emplace(node->GetNodeId(), node);
  }
  const auto pathOf = [&](CFileNode* node) {
    std::vector<const char*> names;
    bool reached = false;
    for (int depth = 0; node && depth < kMostDepth; ++depth) {
      const char* name = node->GetProperties()->GetName();
      names.push_back(name ? name : "");
      if (node->GetParentId() == -1) {
        reached = true;
        break;
      }
      const auto up = folders.find(node->GetParentId());
      node = up == folders.end() ? nullptr : up->second;
    }
    std::string path = reached ? "" : "...";
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += std::string("/") + *it;
    return BoundFolderPath(std::move(path));
  };
  const auto unread = [&](uint32_t cluster) {
    return IsExFatChainCluster(cluster) && Device->CountUnreadSectors(p.ClusterToSector(cluster), spc) > 0;
  };
  // Without its root the partition's top folders are all that is left of it.
  if (!p.RootFolderFound && unread(p.RootCluster)) {
    LogInfo("%s: the root folder's first cluster (%u) cannot be read", __func__, p.RootCluster);
    GetUnreadFolders().Add(Device, p.ClusterToSector(p.RootCluster), "/");
  }
  // A folder's clusters, as its runs give them (heap clusters from the heap's start); its first
  // one where it has none. Bounded as a folder is.
  const auto anyUnread = [&](CExFatFileProperties* props) {
    std::unique_ptr<IDataRunList> runs(props->CreateDataRunList());
    if (!runs || runs->Runs().empty()) return unread(props->GetFirstCluster());
    uint64_t left = std::max<uint64_t>(1, kMaxDirectoryBytes / std::max<uint32_t>(p.ClusterBytes, 1));
    for (const CDataRun& run : runs->Runs()) {
      if (run.Start < 0 || run.Length <= 0) continue;
      const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(run.Length), left);
      if (static_cast<uint64_t>(run.Start) > (UINT64_MAX - p.HeapStartSector) / spc - n) break;
      if (Device->CountUnreadSectors(p.HeapStartSector + static_cast<uint64_t>(run.Start) * spc, n * spc) > 0)
        return true;
      left -= n;
      if (left == 0) break;
    }
    return false;
  };
  for (const auto& [id, node] : folders) {
    auto* props = dynamic_cast<CExFatFileProperties*>(node->GetProperties());
    if (!props || !IsExFatChainCluster(props->GetFirstCluster()) || !anyUnread(props)) continue;
    const std::string path = pathOf(node);
    LogInfo("%s: a cluster of the folder \"%s\" (from %u) cannot be read; the entries it held are lost",
            __func__, path.c_str(), props->GetFirstCluster());
    GetUnreadFolders().Add(Device, p.ClusterToSector(props->GetFirstCluster()), path);
  }
}

void CExFatCompleteSearch::AddRawFilesToPartitions(const SearchedPartitionList& partitions) {
  if (!FoundFileIndex) return;
  for (CSearchedPartitionInfo* info : partitions) {
    auto* p = dynamic_cast<CExFatPartitionEx*>(info);
    if (!p) continue;
    std::vector<uint8_t> bits((p->ClusterUse.size() + 7) / 8, 0);
    for (size_t i = 0; i < p->ClusterUse.size(); ++i)
      if (p->ClusterUse[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    CClusterUseSource source;
    source.Set(bits.data(), p->DataStartSector, p->CSearchedPartitionInfo::SectorsPerCluster,
               std::min<uint64_t>(p->ClusterBound, p->ClusterUse.size()));
    CClusterUseBitMap map(source);
    CRawTreeBuilder raw;
    raw.BuildRawTree(Device, FoundFileIndex->GetIterator(), TreeBuilder, p, &map);
  }
}

ICompleteFileSystemSearchController* CreateExFatCompleteSearch() {
  RegisterExFatPropertiesKind();
  return new (std::nothrow) CExFatCompleteSearch();
}

void InstallExFatCompleteSearch() {
  SetCompleteSearchFactory(COMPLETE_SLOT_EXFAT, [](IProgress*) { return CreateExFatCompleteSearch(); });
}
