#include "fs/ntfs/NTFSTreeBuilder.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "fs/ntfs/NTFSDataRunList.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSVolumeBitmap.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileSample.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/IRecoveryFilter.h"
#include "model/MadeUpFolders.h"
#include "model/RecycleBin.h"
#include "model/UnreadFolders.h"
#include "platform/ByteReader.h"
#include "platform/Cpus.h"
#include "platform/Log.h"
#include "platform/SideBySide.h"
#include "storage/CarefulRead.h"
#include "storage/ScanSettings.h"
#include "storage/StorageDevice.h"

namespace {

std::atomic<int> g_ntfsTreeCounter{0};

constexpr int64_t kChunkSectors = 128;
constexpr int64_t kWindowSectors = 16;
// Chunks parsed side by side before they are joined in order; bounds what waits for the join.
constexpr size_t kChunksPerThread = 32;
constexpr unsigned kMostParseThreads = 8;
// Lost folders with these numbers or below are system folders and adopt nothing.
constexpr int64_t kLastReservedRecord = 24;

// MFTs of volumes formatted over a partition that are looked at, at most.
constexpr size_t kMostFormerMfts = 64;
// The largest cluster an NTFS boot sector can give, in sectors.
constexpr int64_t kMostSectorsPerCluster = 128;
// The name of a volume's node below a partition made over it (or that it was made over), when
// the language file has none; %s: its cluster size.
constexpr const char* kClusterVolumeName = "Volume with %s clusters";

bool ReadZeroed(IStorageDevice* device, uint8_t* buffer, int64_t first, int64_t count, int sectorSize) {
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(sectorSize);
  std::memset(buffer, 0, bytes);
  if (first < 0 || count <= 0) return false;
  // A failed read is read again, finer: one bad sector costs the records in it, not the chunk.
  return ReadSectorsFiner(device, buffer, static_cast<uint64_t>(first), static_cast<uint64_t>(count)) <
         static_cast<uint64_t>(count);
}

}  // namespace

struct CNTFSTreeBuilder::ParsedRecord {
  CCommonFileRecordInfo* Info = nullptr;
  Group* G = nullptr;
  CNTFSFileProperties* Properties = nullptr;
  std::unique_ptr<ExtensionRecordList> Extensions;
  int Spc = 0;               // the sectors per cluster its runs count in
  bool Former = false;       // of a volume formatted over
  bool Unconfirmed = false;  // no geometry at hand places its runs: it keeps none
  bool Pending = false;      // read with other clusters that no MFT found confirms
};

struct CNTFSTreeBuilder::ParsedChunk {
  RecordList Infos;
  std::vector<ParsedRecord> Records;
  // Deleted files with attribute lists that wait, and the free extension records met.
  std::vector<DeletedListFileNote> Waiting;
  std::vector<FreeExtension> Extensions;
  ParsedChunk() = default;
  ParsedChunk(const ParsedChunk&) = delete;
  ParsedChunk& operator=(const ParsedChunk&) = delete;
  ~ParsedChunk() {
    for (ParsedRecord& r : Records)
      if (r.Properties) r.Properties->Release();
  }
};

int NextNtfsTreeIndex() { return g_ntfsTreeCounter.fetch_add(1); }

int64_t SectorToRecordNumber(int64_t x, const CMftRecordInfo& mft, int64_t b, int s) {
  if (s <= 0 || x < b) return -1;
  const int64_t d = x - b;
  const int64_t c = d / s;
  const int64_t rem = d % s;
  const int64_t v = mft.GetRuns().LcnToVcn(c);
  if (v < 0) return -1;
  const int64_t position = CheckedAdd(CheckedMul(v, s), rem);
  const int perRecord = mft.GetSectorsPerRecord();
  if (position < 0 || perRecord <= 0 || position % perRecord != 0) return -1;
  return position / perRecord;
}

CNTFSTreeBuilder::Group::~Group() {
  if (Node) DeleteFileNode(Node);
}

CNTFSTreeBuilder::~CNTFSTreeBuilder() = default;

CNTFSTreeBuilder::RecordMap CNTFSTreeBuilder::MapByParent(const RecordRefs& records) {
  RecordMap map(records);
  std::stable_sort(map.begin(), map.end(), [](const CCommonFileRecordInfo* a, const CCommonFileRecordInfo* b) {
    return a->GetParent() < b->GetParent();
  });
  return map;
}

bool CNTFSTreeBuilder::MftBelongsToPartition(const CMftRecordInfo& m) const {
  const int64_t s = SectorsPerCluster;
  if (s <= 0) return false;
  const int64_t d = m.GetRecord0Sector() - DataStartSector;
  if (d < 0 || d % s != 0 || d / s != m.GetFirstLcn()) return false;
  int64_t highest = -1;
  for (const CNTFSRun& run : m.GetRuns()) {
    if (run.Lcn < 0) continue;
    const int64_t last = CheckedAdd(run.Lcn, run.Length - 1);
    if (run.Length <= 0 || last < 0) return false;
    highest = std::max(highest, last);
  }
  const int64_t end = CheckedMul(highest, s);
  return end >= 0 && end < Partition->SectorCount;
}

CFileSystemNode* CNTFSTreeBuilder::BuildTree(const CNtfsRecordLists& lists, CSearchedPartitionInfo* partition,
                                             CFoundFileIndex*, IStorageDevice* device, int treeIndex, IProgress*,
                                             IDirecotryTreeBuilder* treeBuilder) {
  LostFilesCounter = 0;
  Partition = dynamic_cast<CSearchedNTFSPartitionInfo*>(partition);
  if (!Partition || !device || !lists.MftInfos || !lists.RecordRuns) {
    bDone = 1;
    return nullptr;
  }
  RecordLists = &lists;
  Device = device;
  const int ss = device->GetSectorSize();
  SectorSize = ss >= 512 && ss <= 65536 ? ss : 512;
  TreeIndex = treeIndex;
  TreeBuilder = treeBuilder;
  DataStartSector = Partition->DataStartSector;
  SectorsPerCluster = static_cast<uint8_t>(Partition->SectorsPerCluster);

  for (CMftRecordInfo* m : *lists.MftInfos) {
    if (!m || !MftBelongsToPartition(*m)) continue;
    auto g = std::make_unique<Group>();
    g->Mft = m;
    // The group's node stands in for the root while the records are linked: it carries the
    // partition's geometry so that a recycle-bin index file can be read through it.
    CFileSystemNode* top = NewFileSystemNode();
    top->SetFileSystemInfo(DataStartSector, SectorsPerCluster);
    top->SetFileSystemType(FS_NTFS);
    g->Node = top;
    Groups.push_back(std::move(g));
  }
  // Without records there is nothing to read: the volumes' state is not looked for either.
  if (SectorsPerCluster != 0 && !lists.RecordRuns->empty()) {
    FindVolumeState();
    FormerCount = UnconfirmedCount = 0;
    ReadRecords();
    CompleteDeletedListFiles();
    ConfirmOtherVolumes();
    SetOtherVolumeUnits();
    DropTakenClusters();
    if (FormerCount > 0)
      LogInfo("%s: %zu record(s) of volumes formatted over were read as deleted files, each with its own "
              "volume's clusters",
              __func__, FormerCount);
    if (UnconfirmedCount > 0)
      LogInfo("%s: %zu record(s) were written with other clusters than this partition's and nothing found "
              "places them: their data is not read (their copies fail)",
              __func__, UnconfirmedCount);
  }
  for (auto& g : Groups) BuildGroupTree(*g);

  char label[kMaxNtfsLabelBytes + 20] = {};
  bool haveLabel = false;
  const int64_t M = Partition->MftStartSector;
  const int R = GetNTFSFileRecordSize(device);
  if (M >= 0 && R >= 1024 && R <= 4096) {
    const int64_t perRecord = std::max(1, R / SectorSize);
    const int64_t sectors = std::max(1, 4096 / SectorSize);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int64_t>(4096, sectors * SectorSize)), 0);
    const int64_t at = CheckedAdd(M, CheckedMul(3, perRecord));
    if (at >= 0 && ReadZeroed(device, buffer.data(), at, sectors, SectorSize)) {
      ReadVolumeName(buffer.data(), label, static_cast<size_t>(R));
      haveLabel = true;
    }
  }

  Root = NewFileSystemNode();
  CNTFSFileProperties* properties = CreateNTFSFileProperties();
  const std::string name = GetScanSettings().VolumeLabel.FormatPartitionName("NTFS", TreeIndex + 1);
  SetNtfsFolderProperties(properties, name.c_str());
  Root->SetProperties(properties);
  Root->SetFileSystemInfo(DataStartSector, SectorsPerCluster);
  Root->SetFileSystemType(FS_NTFS);
  const size_t labelLength = std::strlen(label);
  if (haveLabel && labelLength >= 1 && labelLength <= 64) Root->SetVolumeLabel(label);

  for (auto& g : Groups) {
    while (CFileNode* child = g->Node->GetFirstChild()) {
      g->Node->RemoveChild(child);
      Root->AddChild(child);
    }
  }
  RecordMap unplaced = MapByParent(UnplacedRecords);
  if (CFileNode* lost = CollectLostRecords(unplaced)) Root->AddChild(lost);
  for (OtherVolume& volume : OtherVolumes)
    if (CFileSystemNode* node = NewOtherVolumeNode(volume)) Root->AddChild(node);

  Groups.clear();
  UnplacedRecords.clear();
  OtherVolumes.clear();
  RecordStore.clear();
  Named = nullptr;
  Bitmap.reset();
  FormerMfts.clear();
  FormerRecords.clear();
  PendingRecords.clear();
  bDone = 1;
  return Root;
}

CNTFSTreeBuilder::OtherVolume& CNTFSTreeBuilder::OtherVolumeOf(int spc) {
  for (OtherVolume& v : OtherVolumes)
    if (v.Spc == spc) return v;
  OtherVolumes.push_back({spc, spc, {}});
  return OtherVolumes.back();
}

CFileSystemNode* CNTFSTreeBuilder::NewOtherVolumeNode(OtherVolume& volume) {
  CFileSystemNode* node = NewFileSystemNode();
  // Named by its clusters, which tell it from the partition's volume and from other ones.
  const int64_t bytes = static_cast<int64_t>(volume.Spc) * SectorSize;
  const std::string size = bytes % 1024 == 0 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " B";
  // One name in every language, as the other folders the program makes: a recovery writes it and
  // a saved result keeps it; the browser shows it in the language chosen when it is shown.
  std::string name = kClusterVolumeName;
  name.replace(name.find("%s"), 2, size);
  CNTFSFileProperties* properties = CreateNTFSFileProperties();
  SetNtfsFolderProperties(properties, name.c_str());
  properties->SetStatusFlags(FILE_STATUS_LOST_FOLDER);
  node->SetProperties(properties);
  node->SetFileSystemInfo(DataStartSector, volume.Unit > 0 ? volume.Unit : volume.Spc);
  node->SetFileSystemType(FS_NTFS);
  // Its folders name its own root folder (5) as their parent.
  RecordMap map = MapByParent(volume.Records);
  LinkChildren(node, map, nullptr);
  if (CFileNode* lost = CollectLostRecords(map)) node->AddChild(lost);
  RecordRefs().swap(volume.Records);
  if (node->GetFirstChild()) return node;
  DeleteFileNode(node);
  return nullptr;
}

int64_t CNTFSTreeBuilder::ImpliedMftStart(int64_t x, int64_t number) const {
  const int perRecord = std::max(1, GetNTFSFileRecordSize(Device) / SectorSize);
  const int64_t offset = CheckedMul(number, perRecord);
  return offset < 0 || offset > x ? -1 : x - offset;
}

void CNTFSTreeBuilder::ConfirmOtherVolumes() {
  // Where record 0 lay of the MFT each record of another volume was written in, with its
  // clusters, by the number the record states; and how many records agree on it.
  struct Layout {
    int Spc;
    int64_t Start;
    bool operator<(const Layout& o) const { return Spc != o.Spc ? Spc < o.Spc : Start < o.Start; }
  };
  std::sort(PendingRecords.begin(), PendingRecords.end());
  std::map<Layout, size_t> seen;
  std::set<Layout> confirmed;
  for (OtherVolume& v : OtherVolumes)
    for (CCommonFileRecordInfo* r : v.Records) {
      const int64_t start = ImpliedMftStart(r->GetLocation(), r->GetRecordNumber());
      if (r->GetRecordNumber() < 0 || start < 0) continue;
      const Layout layout{v.Spc, start};
      ++seen[layout];
      // An MFT found holds this one: its volume is placed, and so are the records of its layout.
      if (!std::binary_search(PendingRecords.begin(), PendingRecords.end(), RecordOfVolume{r, v.Spc}))
        confirmed.insert(layout);
    }
  // Without such an MFT, the records place their volume themselves: two or more that put their
  // MFT's record 0 at one sector, a whole number of their clusters from the partition's start,
  // where no MFT of theirs is left (a format wrote its own over it). An MFT still there would
  // have placed them had it been theirs: records of a volume that began elsewhere (an image file
  // inside this one) read from here would give other files' bytes.
  std::set<Layout> mftsFound;
  for (const CMftRecordInfo* m : *RecordLists->MftInfos)
    if (m) mftsFound.insert(Layout{m->GetSectorsPerCluster(), m->GetRecord0Sector()});
  for (const auto& [layout, count] : seen) {
    if (count < 2 || confirmed.count(layout) || layout.Start < DataStartSector ||
        (layout.Start - DataStartSector) % layout.Spc != 0)
      continue;
    if (!mftsFound.count(layout)) confirmed.insert(layout);
  }
  for (const RecordOfVolume& p : PendingRecords) {
    const int64_t start = ImpliedMftStart(p.Info->GetLocation(), p.Info->GetRecordNumber());
    if (p.Info->GetRecordNumber() >= 0 && start >= 0 && confirmed.count(Layout{p.Spc, start})) continue;
    auto* properties = static_cast<CNTFSFileProperties*>(p.Info->GetProperties());
    if (!properties) continue;
    // Its size stays: its copy fails rather than pass for a file of no bytes.
    properties->SetDataRuns(nullptr);
    ++UnconfirmedCount;
  }
  if (confirmed.empty() || Groups.empty()) return;

  // The partition's records that its MFTs do not hold (its resident files and folders carry no
  // clusters of their own to tell) belong to the volume whose MFT their numbers place them in.
  std::sort(FormerRecords.begin(), FormerRecords.end());
  const auto heldByPartition = [&](CCommonFileRecordInfo* r) {
    for (const auto& g : Groups)
      if (SectorToRecordNumber(r->GetLocation(), *g->Mft, DataStartSector, SectorsPerCluster) == r->GetRecordNumber() &&
          (g->HeldRecords < 0 || r->GetRecordNumber() < g->HeldRecords))
        return true;
    return false;
  };
  // The volume whose MFT began at each sector; -1 where two did (not told apart).
  std::map<int64_t, int> volumeAt;
  for (const Layout& layout : confirmed) {
    const auto [it, added] = volumeAt.emplace(layout.Start, layout.Spc);
    if (!added) it->second = -1;
  }
  RecordRefs kept;
  for (CCommonFileRecordInfo* r : UnplacedRecords) {
    const int64_t start = ImpliedMftStart(r->GetLocation(), r->GetRecordNumber());
    int spc = 0;
    if (r->GetRecordNumber() >= 0 && start >= 0 && !heldByPartition(r)) {
      const auto at = volumeAt.find(start);
      if (at != volumeAt.end()) spc = at->second;
    }
    if (spc <= 0) {
      kept.push_back(r);
      continue;
    }
    OtherVolumeOf(spc).Records.push_back(r);
    auto former = std::lower_bound(FormerRecords.begin(), FormerRecords.end(), RecordOfVolume{r, 0});
    const bool wasFormer = former != FormerRecords.end() && former->Info == r;
    if (wasFormer) former->Spc = spc;
    if (spc != CurrentSpc && !wasFormer) {
      FormerRecords.insert(former, {r, spc});
      ++FormerCount;
      if (IFileProperties* p = r->GetProperties()) p->SetStatusFlags(p->GetStatusFlags() | FILE_STATUS_DELETED);
    }
  }
  UnplacedRecords.swap(kept);
}

void CNTFSTreeBuilder::SetOtherVolumeUnits() {
  std::sort(FormerRecords.begin(), FormerRecords.end());
  for (OtherVolume& v : OtherVolumes) {
    v.Unit = v.Spc;
    // A compressed file is decoded in units of 16 of its own clusters: runs in smaller ones would
    // cut its units apart.
    bool compressed = false;
    for (CCommonFileRecordInfo* r : v.Records)
      if (IFileProperties* p = r->GetProperties()) compressed = compressed || (p->GetAttributes() & NTFS_ATTR_COMPRESSED);
    if (compressed || CurrentSpc <= 0 || CurrentSpc >= v.Spc || v.Spc % CurrentSpc != 0) continue;
    v.Unit = CurrentSpc;
    const int64_t scale = v.Spc / v.Unit;
    for (CCommonFileRecordInfo* r : v.Records) {
      auto* p = static_cast<CNTFSFileProperties*>(r->GetProperties());
      std::unique_ptr<IDataRunList> list(p ? p->CreateDataRunList() : nullptr);
      auto former = std::lower_bound(FormerRecords.begin(), FormerRecords.end(), RecordOfVolume{r, 0});
      if (former != FormerRecords.end() && former->Info == r) former->Spc = v.Unit;
      if (!list || list->IsResident()) continue;
      CNTFSRunList runs;
      bool fits = true;
      int64_t vcn = 0;
      for (CDataRun* run = list->GetFirstRun(); run && fits; run = list->GetNextRun()) {
        const int64_t start = run->Start < 0 ? -1 : CheckedMul(run->Start, scale);
        const int64_t length = CheckedMul(run->Length, scale);
        fits = length >= 0 && (run->Start < 0 || start >= 0);
        runs.Append({start, vcn, length});
        vcn = CheckedAdd(vcn, length);
      }
      // Runs past what 64 bits count place nothing.
      std::unique_ptr<CNoneResidentNTFSDataRunList> scaled(fits && vcn >= 0 ? MakeNonResidentRunList(runs, nullptr) : nullptr);
      p->SetDataRuns(scaled.get());
    }
  }
}

void CNTFSTreeBuilder::DropTakenClusters() {
  if (FormerRecords.empty()) return;
  std::sort(FormerRecords.begin(), FormerRecords.end());
  const auto isFormer = [&](CCommonFileRecordInfo* r) {
    return std::binary_search(FormerRecords.begin(), FormerRecords.end(), RecordOfVolume{r, 0});
  };
  // The deleted files of the volume there now were written after the format, over whatever the
  // volumes before had there: their clusters are theirs, even where its $Bitmap has them free.
  // Kept in sectors: the volumes count in clusters of their own.
  CClusterRanges later;
  auto claim = [&](CCommonFileRecordInfo* r, int spc) {
    IFileProperties* p = r->GetProperties();
    if (!p || !(p->GetStatusFlags() & FILE_STATUS_DELETED) || isFormer(r)) return;
    std::unique_ptr<IDataRunList> list(p->CreateDataRunList());
    if (!list || list->IsResident()) return;
    for (CDataRun* run = list->GetFirstRun(); run; run = list->GetNextRun()) {
      const int64_t first = ClusterToSector(DataStartSector, run->Start, spc);
      const int64_t count = CheckedMul(run->Length, spc);
      if (first >= 0 && count > 0) later.Add(first, count);
    }
  };
  for (auto& g : Groups)
    for (CCommonFileRecordInfo* r : g->Records) claim(r, SectorsPerCluster);
  for (CCommonFileRecordInfo* r : UnplacedRecords) claim(r, SectorsPerCluster);
  for (OtherVolume& v : OtherVolumes)
    for (CCommonFileRecordInfo* r : v.Records) claim(r, v.Unit);

  const ClusterStretch inSectors = later.Empty() ? ClusterStretch()
                                                 : [&](int64_t l, int64_t e, bool* h) { return later.Stretch(l, e, h); };
  const ClusterStretch inUse = Bitmap ? [&](int64_t l, int64_t e, bool* h) { return Bitmap->Stretch(l, e, h); }
                                      : ClusterStretch();
  if (!inSectors && !inUse) return;
  for (const RecordOfVolume& f : FormerRecords) {
    auto* p = static_cast<CNTFSFileProperties*>(f.Info->GetProperties());
    std::unique_ptr<IDataRunList> list(p ? p->CreateDataRunList() : nullptr);
    if (!list || list->IsResident() || p->GetFileSize() <= 0 || f.Spc <= 0) continue;
    // What the volume there now holds is another file's: the rule for who owns a cluster
    // settles the old file's runs against it, as against a volume's own $Bitmap.
    const ClusterStretch held =
        EitherHeld(StretchInOtherClusters(inSectors, 0, 1, DataStartSector, f.Spc),
                   StretchInOtherClusters(inUse, DataStartSector, CurrentSpc, DataStartSector, f.Spc));
    const int64_t clusterBytes = static_cast<int64_t>(f.Spc) * SectorSize;
    const int64_t size = p->GetFileSize();
    ClaimReading how;
    how.clusters = size / clusterBytes + (size % clusterBytes != 0);
    how.unit = (p->GetAttributes() & NTFS_ATTR_COMPRESSED) ? kCompressionUnitClusters : 1;
    const HeldOutcome outcome = SettleHeldClusters(*list, how, held);
    if (!outcome.changed) continue;
    p->SetStatusFlags(p->GetStatusFlags() | FILE_STATUS_OVERWRITTEN);
    p->SetDataRuns(outcome.runs.get());
  }
}

void CNTFSTreeBuilder::FindCurrentVolume() {
  CurrentSpc = SectorsPerCluster;
  // A format writes its boot sector at the volume's start: one there that counts other clusters
  // than the partition's belongs to a volume made over it, which holds the bytes now.
  std::vector<uint8_t> boot(static_cast<size_t>(std::max(SectorSize, 512)));
  CNTFSDBR dbr;
  if (!ReadZeroed(Device, boot.data(), DataStartSector, 1, SectorSize) || !dbr.SetData(boot.data())) return;
  const int spc = dbr.GetSectorsPerCluster();
  if (dbr.GetBytesPerSector() != SectorSize || spc <= 0 || spc == SectorsPerCluster) return;
  CurrentSpc = spc;
  const int perRecord = std::max(1, GetNTFSFileRecordSize(Device) / SectorSize);
  const int64_t count = std::max<int64_t>(perRecord, (static_cast<int64_t>(kInterpretedRecordBytes) + SectorSize - 1) / SectorSize);
  const int64_t at = ClusterToSector(DataStartSector, static_cast<int64_t>(dbr.GetMftCluster()), spc);
  std::vector<uint8_t> record(static_cast<size_t>(count) * static_cast<size_t>(SectorSize));
  CNTFSRunList runs;
  if (at < 0 || count * SectorSize > kMaxFileRecordSize * 2 || !ReadZeroed(Device, record.data(), at, count, SectorSize) ||
      !IsMftRecord(record.data(), record.size()) || !CollectDataRunsOfRecord(record.data(), record.size(), runs, false, nullptr))
    return;
  Bitmap = OpenNtfsVolumeBitmap(Device, DataStartSector, spc, runs, perRecord);
}

void CNTFSTreeBuilder::FindVolumeState() {
  FindCurrentVolume();
  for (auto& g : Groups) {
    const int perRecord = g->Mft->GetSectorsPerRecord();
    if (perRecord <= 0) continue;
    // The MFT's own record 0 says how many records it holds.
    const int64_t count = std::max<int64_t>(perRecord, (static_cast<int64_t>(kInterpretedRecordBytes) + SectorSize - 1) / SectorSize);
    std::vector<uint8_t> record(static_cast<size_t>(count) * static_cast<size_t>(SectorSize));
    CNTFSRunList runs;
    int64_t bytes = 0;
    if (count * SectorSize <= kMaxFileRecordSize * 2 &&
        ReadZeroed(Device, record.data(), g->Mft->GetRecord0Sector(), count, SectorSize) &&
        CollectDataRunsOfRecord(record.data(), record.size(), runs, false, &bytes) && bytes > 0)
      g->HeldRecords = bytes / (static_cast<int64_t>(perRecord) * SectorSize);
    // Record 6 is found with the record size of the device's volumes, which the MFT's own
    // sectors per record (2 unless loaded) may not be.
    if (!Bitmap && CurrentSpc == SectorsPerCluster) {
      const int recordBytes = GetNTFSFileRecordSize(Device);
      Bitmap = OpenNtfsVolumeBitmap(Device, DataStartSector, SectorsPerCluster, g->Mft->GetRuns(),
                                    std::max(1, recordBytes / SectorSize));
      // What the records in use name, read once: where one cannot be read or told, the bitmap
      // alone says.
      std::shared_ptr<CClusterRanges> ranges =
          Bitmap && g->HeldRecords > 0
              ? ReadNamedClusters(Device, DataStartSector, SectorsPerCluster, g->Mft->GetRuns(), recordBytes, g->HeldRecords)
              : nullptr;
      if (ranges) {
        // Sorted here, once: the parsing threads only ask.
        bool unused = false;
        ranges->Stretch(0, 1, &unused);
        Named = [ranges](int64_t l, int64_t e, bool* h) { return ranges->Stretch(l, e, h); };
      }
    }
  }
  for (const CMftRecordInfo* m : *RecordLists->MftInfos) {
    if (FormerMfts.size() >= kMostFormerMfts) break;
    const int s = m ? m->GetSectorsPerCluster() : 0;
    if (s <= 0 || s == SectorsPerCluster) continue;
    int64_t highest = -1;
    for (const CNTFSRun& run : m->GetRuns())
      if (run.Lcn >= 0 && run.Length > 0) highest = std::max(highest, CheckedAdd(run.Lcn, run.Length - 1));
    const int64_t end = CheckedMul(highest, s);
    if (highest >= 0 && end >= 0 && end < Partition->SectorCount) FormerMfts.push_back(m);
  }
}

bool CNTFSTreeBuilder::FormerMftHolds(int64_t x, int64_t clusterBytes, int64_t number) const {
  const int64_t s = clusterBytes / SectorSize;
  if (s <= 0 || x < DataStartSector) return false;
  // The number a record states is where its MFT put it: an MFT of another volume start or
  // another record size, which would read the record's runs from elsewhere, places it at
  // another number.
  for (const CMftRecordInfo* m : FormerMfts)
    if (m->GetSectorsPerCluster() == s && m->GetRuns().ContainsLcn((x - DataStartSector) / s) &&
        (number < 0 || SectorToRecordNumber(x, *m, DataStartSector, static_cast<int>(s)) == number))
      return true;
  return false;
}

void CNTFSTreeBuilder::ReadRecords() {
  const std::vector<CMftRecordRun>& runs = *RecordLists->RecordRuns;
  const int64_t end = CheckedAdd(DataStartSector, std::max<int64_t>(Partition->SectorCount, 0));
  if (end < 0) return;
  const uint64_t totalSectors = Device->GetTotalSectors();
  const int64_t deviceSectors = totalSectors > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(totalSectors);

  // Record i of run r lies at first + 2i.
  size_t run = 0;
  int64_t index = 0;
  auto sectorOf = [&](size_t r, int64_t i) { return runs[r].FirstSector + 2 * i; };
  bool found = false;
  for (; run < runs.size(); ++run) {
    const CMftRecordRun& rr = runs[run];
    if (rr.RecordCount <= 0 || rr.FirstSector < 0) continue;
    const int64_t last = rr.FirstSector + 2 * (rr.RecordCount - 1);
    if (last < DataStartSector) continue;
    index = rr.FirstSector >= DataStartSector ? 0 : (DataStartSector - rr.FirstSector + 1) / 2;
    if (sectorOf(run, index) <= end) {
      found = true;
      break;
    }
  }
  if (!found) return;

  const unsigned threads = std::min(ParseThreads ? ParseThreads : UsableCpuCount(), kMostParseThreads);
  std::vector<Chunk> chunks;
  const size_t wave = WaveChunks ? WaveChunks : kChunksPerThread * threads;
  chunks.reserve(wave);
  // The wave parsed before, kept in read order while the next one is parsed.
  std::vector<ParsedChunk> pending;
  while (run < runs.size()) {
    const int64_t v = sectorOf(run, index);
    if (v >= end) break;
    // Skip every record the chunk [v, v + 128) covers.
    const int64_t limit = std::min(v + kChunkSectors, end);
    while (run < runs.size()) {
      const CMftRecordRun& rr = runs[run];
      if (rr.RecordCount <= 0 || rr.FirstSector < 0) {
        ++run;
        index = 0;
        continue;
      }
      if (sectorOf(run, index) >= limit) break;
      const int64_t lastIndex = rr.RecordCount - 1;
      const int64_t want = (limit - rr.FirstSector + 1) / 2;  // first index at or past the limit
      if (want > lastIndex) {
        ++run;
        index = 0;
      } else {
        index = std::max(index + 1, want);
      }
    }
    const int64_t n = v + kChunkSectors <= end ? kChunkSectors : end - v;
    if (n >= 1 && n <= kChunkSectors && v < end && v < deviceSectors) chunks.push_back({v, n});
    if (chunks.size() == wave) {
      ParseChunks(chunks, threads, pending);
      chunks.clear();
    }
  }
  ParseChunks(chunks, threads, pending);
  for (ParsedChunk& chunk : pending) KeepChunk(chunk);
}

void CNTFSTreeBuilder::ParseChunks(const std::vector<Chunk>& chunks, unsigned most, std::vector<ParsedChunk>& pending) {
  // Each chunk is parsed whole by one thread, in its own order (a record's fixups change the
  // bytes the next windows see), and the chunks are kept in read order: the records, and so
  // the tree, come out as they would on one thread. The calling thread first keeps the wave
  // before (`pending`), beside the other threads' parsing, then parses with them; the keeping
  // touches only that wave's records and the groups' lists, which no parse reads.
  std::vector<ParsedChunk> parsed(chunks.size());
  std::atomic<size_t> next{0};
  std::mutex failedMutex;
  std::exception_ptr failed;
  // Each thread takes the next chunk until none is left, so a share without a thread of its
  // own finds nothing to do. One share alone keeps, then parses, on the calling thread.
  auto work = [&](unsigned share) {
    try {
      if (share == 0)
        for (ParsedChunk& chunk : pending) KeepChunk(chunk);
      std::vector<uint8_t> buffer;
      for (size_t i = next.fetch_add(1); i < chunks.size(); i = next.fetch_add(1))
        ParseChunk(chunks[i], buffer, parsed[i]);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failedMutex);
      if (!failed) failed = std::current_exception();
      next.store(chunks.size());
    }
  };
  RunSideBySide(static_cast<unsigned>(std::min<size_t>(most, chunks.size())), work);
  if (failed) std::rethrow_exception(failed);
  pending = std::move(parsed);
}

void CNTFSTreeBuilder::ParseChunk(const Chunk& chunk, std::vector<uint8_t>& buffer, ParsedChunk& out) const {
  // ReadZeroed fills the n sectors looked at, and no window reaches past them.
  const int64_t start = chunk.Start;
  const int64_t n = chunk.Sectors;
  buffer.resize(static_cast<size_t>(kChunkSectors) * static_cast<size_t>(SectorSize));
  ReadZeroed(Device, buffer.data(), start, n, SectorSize);
  for (int64_t j = 0; j < n; ++j) {
    uint8_t* window = buffer.data() + j * SectorSize;
    const size_t length = static_cast<size_t>(std::min(kWindowSectors, n - j) * SectorSize);
    if (!IsValidFileRecordHeader(window, length)) continue;
    if (!IsValidFileRecord(window, length)) continue;
    const int64_t x = start + j;
    Group* g = nullptr;
    int64_t k = -1;
    bool pastMft = false;
    if (!LocateRecord(x, g, k, pastMft)) continue;
    if (IsExtensionRecord(window, length)) {
      // Kept for a deleted file whose attribute list lost it.
      const int64_t number = GetRecordNumber(window, length) >= 0 ? GetRecordNumber(window, length) : k;
      uint64_t reference = 0;
      if (!IsInUse(window, length) && number >= 0 && ByteReader::PeekLe(window, length, 32, reference))
        out.Extensions.push_back({reference, x, number});
      continue;
    }
    if (!ParseRecord(out, window, length, x, g, k, pastMft)) out.Infos.pop_back();
  }
}

bool CNTFSTreeBuilder::LocateRecord(int64_t x, Group*& g, int64_t& k, bool& pastMft) const {
  g = nullptr;
  const int64_t cluster = (x - DataStartSector) / SectorsPerCluster;
  for (const auto& group : Groups)
    if (group->Mft->GetRuns().ContainsLcn(cluster)) {
      g = group.get();
      break;
    }
  k = g ? SectorToRecordNumber(x, *g->Mft, DataStartSector, SectorsPerCluster) : -1;
  // Past the records its MFT holds lies what an earlier volume left: no record of this one.
  pastMft = false;
  if (g && g->HeldRecords >= 0 && k >= g->HeldRecords) {
    g = nullptr;
    k = -1;
    pastMft = true;
  }
  if (Partition->OnlyMftRecords && !g) return false;
  if (!Partition->UseMftRuns) {
    g = nullptr;
    k = -1;
  }
  return true;
}

void CNTFSTreeBuilder::CompleteDeletedListFiles() {
  if (!ListFiles.HasWaiting() && Unwaited.empty()) return;
  for (const FreeExtension& e : FreeExtensions) ListFiles.ReadExtension(e.BaseReference, e.Sector, e.Number);
  const int R = GetNTFSFileRecordSize(Device);
  if (R < kMinFileRecordSize || R > kMaxFileRecordSize || R % SectorSize != 0) return;
  const int64_t sectors = R / SectorSize;
  std::vector<uint8_t> buffer(static_cast<size_t>(R));
  for (const RecordList& list : RecordStore)
    for (const CCommonFileRecordInfo& info : list) {
      if (!ListFiles.HasWaiting()) break;
      if (!info.IsDirectory() || info.GetRecordNumber() < 0) continue;
      if (!ReadZeroed(Device, buffer.data(), info.GetLocation(), sectors, SectorSize)) continue;
      if (!IsValidFileRecord(buffer.data(), buffer.size())) continue;
      ApplyFixupsToCopy(buffer.data(), buffer.size());
      ListFiles.ReadFolder(buffer.data(), buffer.size(), info.GetRecordNumber());
      ListFiles.ReadFolderIndex(buffer.data(), buffer.size(), info.GetRecordNumber(), Device, DataStartSector,
                                SectorsPerCluster, SectorSize);
    }
  ParsedChunk late;
  std::vector<CDeletedListFiles::Found> found = ListFiles.Result();
  found.insert(found.end(), std::make_move_iterator(Unwaited.begin()), std::make_move_iterator(Unwaited.end()));
  std::vector<CDeletedListFiles::Found>().swap(Unwaited);
  for (const CDeletedListFiles::Found& f : found) {
    Group* g = nullptr;
    int64_t k = -1;
    bool pastMft = false;
    if (!LocateRecord(f.sector, g, k, pastMft)) continue;
    if (!ReadZeroed(Device, buffer.data(), f.sector, sectors, SectorSize)) continue;
    if (!ParseRecord(late, buffer.data(), buffer.size(), f.sector, g, k, pastMft, &f)) late.Infos.pop_back();
  }
  KeepChunk(late);
  ListFiles = CDeletedListFiles();
  std::vector<FreeExtension>().swap(FreeExtensions);
}

bool CNTFSTreeBuilder::ParseRecord(ParsedChunk& out, uint8_t* window, size_t length, int64_t x, Group* g, int64_t k,
                                   bool pastMft, const CDeletedListFiles::Found* found) const {
  CCommonFileRecordInfo& r = out.Infos.emplace_back();
  if (!r.FillFromRecord(window, length, x)) return false;
  if (IsSystemFile(window, length)) return false;
  if (k != -1 && r.GetRecordNumber() == -1) r.SetRecordNumber(k);
  std::unique_ptr<ExtensionRecordList> extensions;
  if (g)
    extensions = BuildExtensionRecordList(window, length, x, SectorsPerCluster, DataStartSector, Device,
                                          g->Mft->GetRuns(), g->Mft->GetSectorsPerRecord());
  if (found) AddExtensionRecords(extensions, found->extensions, x);
  CNTFSFileRecord record(window, length, x, Device, extensions.get());
  const int64_t clusterBytes = static_cast<int64_t>(SectorsPerCluster) * SectorSize;
  // Past its MFT's records, or on a partition another volume was made over: a file of a volume
  // formatted over, whose clusters are checked once every record is read.
  const bool formattedOver = pastMft || CurrentSpc != SectorsPerCluster;
  NtfsDataPlacement placement;
  placement.inUse = formattedOver ? nullptr : Bitmap.get();
  placement.named = formattedOver || !Named ? nullptr : &Named;
  placement.formattedOver = formattedOver;
  // A record whose allocation counts other clusters than the partition's was written by another
  // volume: read with this volume's clusters, its runs would name other files' bytes.
  placement.unplacedWhenClustersDiffer = true;
  placement.inOwnMft = g != nullptr;
  placement.indexName = found ? found->name : nullptr;
  // Read again with all the disk holds: one that nothing names still comes, by its number.
  placement.madeUpFor = found && !found->name ? r.GetRecordNumber() : -1;
  int64_t parent = -1;
  CNTFSFileProperties* properties = BuildNtfsFileProperties(x, record, clusterBytes, &parent, &placement);
  if (!found) {
    // Waits for what the other records hold; read again once they are all seen.
    if (std::optional<DeletedListFileNote> note = NoteIfWaiting(record, placement, r.GetRecordNumber(), x)) {
      out.Waiting.push_back(*note);
      if (properties) properties->Release();
      return false;
    }
  }
  if (!properties) return false;
  ParsedRecord parsed;
  parsed.Spc = SectorsPerCluster;
  parsed.Former = formattedOver;
  parsed.Unconfirmed = placement.unconfirmed;
  const int64_t own = placement.otherClusterBytes;
  if (own > 0 && !g) {
    // Outside the partition's MFTs: a record of another volume made at the partition's start,
    // read with its own clusters. The volume there now keeps its files' states; the others'
    // files are deleted ones.
    const int64_t spc = own % SectorSize == 0 ? own / SectorSize : 0;
    if (spc >= 1 && spc <= kMostSectorsPerCluster) {
      const bool current = spc == CurrentSpc;
      NtfsDataPlacement ownPlacement;
      ownPlacement.inUse = current ? Bitmap.get() : nullptr;
      ownPlacement.formattedOver = !current;
      properties->Release();
      properties = BuildNtfsFileProperties(x, record, own, &parent, &ownPlacement);
      if (!properties) return false;
      parsed.Spc = static_cast<int>(spc);
      parsed.Former = !current;
      parsed.Unconfirmed = false;
      parsed.Pending = !FormerMftHolds(x, own, r.GetRecordNumber());
    } else {
      properties->SetStatusFlags(properties->GetStatusFlags() | FILE_STATUS_DELETED);
      parsed.Former = false;
    }
  }
  if (r.GetParent() == -1 && parent != -1) r.SetParent(parent);
  parsed.Info = &r;
  parsed.G = g;
  parsed.Properties = properties;
  parsed.Extensions = std::move(extensions);
  out.Records.push_back(std::move(parsed));
  return true;
}

void CNTFSTreeBuilder::KeepChunk(ParsedChunk& chunk) {
  // The filter and everything after it run here, on one thread, in read order.
  for (ParsedRecord& parsed : chunk.Records) {
    CNTFSFileProperties* properties = std::exchange(parsed.Properties, nullptr);
    if (parsed.Former) ++FormerCount;
    if (parsed.Unconfirmed) ++UnconfirmedCount;
    if (IRecoveryFilter* filter = TreeBuilder ? TreeBuilder->GetFilter() : nullptr) {
      CFileNode* probe = NewFileNode();
      properties->AddRef();
      probe->SetProperties(properties);
      const int wanted = filter->IsFileWanted(probe);
      DestroyFileNode(probe);
      if (!wanted) {
        properties->Release();
        continue;
      }
    }
    FixSizeFromRuns(properties, parsed.Spc);
    properties->SetExtensionRecords(parsed.Extensions.release());
    parsed.Info->SetProperties(properties);
    if (parsed.Spc != SectorsPerCluster)
      OtherVolumeOf(parsed.Spc).Records.push_back(parsed.Info);
    else
      (parsed.G ? parsed.G->Records : UnplacedRecords).push_back(parsed.Info);
    if (parsed.Former) FormerRecords.push_back({parsed.Info, parsed.Spc});
    if (parsed.Pending) PendingRecords.push_back({parsed.Info, parsed.Spc});
  }
  chunk.Records.clear();
  for (const DeletedListFileNote& note : chunk.Waiting)
    if (!ListFiles.Wait(note)) {
      CDeletedListFiles::Found& f = Unwaited.emplace_back();
      f.recordNumber = note.recordNumber;
      f.sector = note.sector;
    }
  chunk.Waiting.clear();
  for (const FreeExtension& e : chunk.Extensions)
    if (FreeExtensions.size() < CDeletedListFiles::kMostExtensions) FreeExtensions.push_back(e);
  chunk.Extensions.clear();
  RecordStore.push_back(std::move(chunk.Infos));
}

CFileNode* CNTFSTreeBuilder::NewRecordNode(CCommonFileRecordInfo* r) {
  CFileNode* node = NewFileNode();
  IFileProperties* properties = r->GetProperties();
  properties->AddRef();
  node->SetProperties(properties);
  r->ReleaseProperties();
  return node;
}

void CNTFSTreeBuilder::BuildGroupTree(Group& g) {
  RecordMap map = MapByParent(g.Records);
  LinkChildren(g.Node, map, g.Mft);
  if (g.Mft) TellLostFolderRecords(map, *g.Mft);
  if (CFileNode* lost = CollectLostRecords(map)) g.Node->AddChild(lost);
  // Every record is a node now: the infos are done with.
  RecordRefs().swap(g.Records);
}

void CNTFSTreeBuilder::LinkChildren(CFileNode* top, RecordMap& map, const CMftRecordInfo* mft) {
  std::vector<std::pair<CFileNode*, int64_t>> queue;
  queue.emplace_back(top, kRootFolderRecord);
  for (size_t next = 0; next < queue.size(); ++next) {
    const auto [node, number] = queue[next];
    if (number >= 0) AttachChildrenOf(node, number, map, queue, mft);
  }
}

void CNTFSTreeBuilder::AttachChildrenOf(CFileNode* parent, int64_t number, RecordMap& map,
                                        std::vector<std::pair<CFileNode*, int64_t>>& queue,
                                        const CMftRecordInfo* mft) {
  auto first = std::lower_bound(map.begin(), map.end(), number,
                                [](const CCommonFileRecordInfo* r, int64_t v) { return r->GetParent() < v; });
  auto last = first;
  while (last != map.end() && (*last)->GetParent() == number) ++last;
  if (first == last) return;
  const bool inRecycleBin = IsInRecycleBin(parent);
  RecyclePendingList pending;
  for (auto it = first; it != last; ++it) {
    CCommonFileRecordInfo* r = *it;
    if (!r->GetProperties()) continue;
    CFileNode* node = NewRecordNode(r);
    node->SetEntryLocation(r->GetLocation());
    node->SetParentId(number);
    node->SetNodeId(r->GetRecordNumber());
    parent->AddChild(node);
    if (r->IsDirectory()) {
      int64_t own = r->GetRecordNumber();
      if (own == -1 && mft) own = SectorToRecordNumber(r->GetLocation(), *mft, DataStartSector, SectorsPerCluster);
      // A folder naming itself or the root as its own number would be walked again.
      if (own != number && own != kRootFolderRecord) queue.emplace_back(node, own);
    }
    if (inRecycleBin) {
      if (CFileNode* partner = MatchRecyclePair(pending, node)) {
        if (IsRecycleInfoFile(partner))
          RestoreRecycledName(Device, node, partner);
        else
          RestoreRecycledName(Device, partner, node);
      }
    }
  }
}

void CNTFSTreeBuilder::TellLostFolderRecords(const RecordMap& map, const CMftRecordInfo& mft) {
  if (!Device) return;
  const int perRecord = std::max(1, GetNTFSFileRecordSize(Device) / SectorSize);
  int64_t last = -1;
  // The map is in order of parent: each folder once.
  for (const CCommonFileRecordInfo* r : map) {
    const int64_t folder = r->GetParent();
    if (!r->GetProperties() || folder == last || folder <= kLastReservedRecord) continue;
    last = folder;
    const int64_t sector = RecordNumberToSector(folder, SectorsPerCluster, DataStartSector, mft.GetRuns(), perRecord);
    if (sector < 0 || Device->CountUnreadSectors(static_cast<uint64_t>(sector), static_cast<uint64_t>(perRecord)) == 0)
      continue;
    LogInfo("%s: MFT record %" PRId64 " of a folder cannot be read; its files are put under the lost files", __func__,
            folder);
    GetUnreadFolders().AddRecordLost(Device, static_cast<uint64_t>(folder));
  }
}

CFileNode* CNTFSTreeBuilder::CollectLostRecords(RecordMap& map) {
  // Left records by parent (the map's order), each with its own record number.
  struct Lost {
    int64_t Parent;
    int64_t Number;
    CFileNode* Node;
  };
  std::vector<Lost> nodes;
  for (CCommonFileRecordInfo* r : map) {
    if (!r->GetProperties()) continue;
    nodes.push_back({r->GetParent(), r->GetRecordNumber(), NewRecordNode(r)});
  }
  map.clear();
  map.shrink_to_fit();
  for (const Lost& entry : nodes) {
    CFileNode* folder = entry.Node;
    IFileProperties* p = folder->GetProperties();
    if (!(p->GetAttributes() & NTFS_ATTR_DIRECTORY)) continue;
    const int64_t n = entry.Number;
    if (n <= kLastReservedRecord) continue;
    auto it = std::lower_bound(nodes.begin(), nodes.end(), n, [](const Lost& e, int64_t v) { return e.Parent < v; });
    for (; it != nodes.end() && it->Parent == n; ++it) {
      CFileNode* child = it->Node;
      if (child == folder || child->GetParent()) continue;
      bool ancestor = false;
      if (child->GetProperties()->GetAttributes() & NTFS_ATTR_DIRECTORY)
        for (CFileNode* a = folder->GetParent(); a && !ancestor; a = a->GetParent()) ancestor = a == child;
      if (ancestor) continue;
      child->SetParentId(n);
      folder->AddChild(child);
    }
  }
  std::vector<CFileNode*> remaining;
  for (const Lost& entry : nodes)
    if (!entry.Node->GetParent()) remaining.push_back(entry.Node);
  // Folders with nothing in them tell the user nothing: without a file there is no folder.
  bool anyFile = false;
  for (CFileNode* node : remaining) anyFile = anyFile || !HasFolderBit(node) || HoldsAFile(node);
  if (!anyFile) {
    for (CFileNode* node : remaining) DeleteFileTree(node);
    return nullptr;
  }
  CFileNode* lost = NewLostFilesNode();
  for (CFileNode* node : remaining) lost->AddChild(node);
  return lost;
}

CFileNode* CNTFSTreeBuilder::NewLostFilesNode() {
  CFileNode* node = NewFileNode();
  CNTFSFileProperties* properties = CreateNTFSFileProperties();
  char name[30];
  std::snprintf(name, sizeof name, "LostFiles%d", ++LostFilesCounter);
  SetNtfsFolderProperties(properties, name);
  properties->SetStatusFlags(FILE_STATUS_LOST_FOLDER);
  node->SetProperties(properties);
  return node;
}

// ---- Cluster use ----

NtfsClusterBits::NtfsClusterBits(uint64_t clusterCount)
    : BitCount(std::min<uint64_t>(clusterCount, uint64_t{1} << 32)) {
  Bytes.assign(static_cast<size_t>((BitCount + 7) / 8), 0);
}

void NtfsClusterBits::MarkRange(int64_t first, int64_t count) {
  if (first < 0 || count <= 0 || static_cast<uint64_t>(first) >= BitCount) return;
  const uint64_t end = std::min<uint64_t>(BitCount, static_cast<uint64_t>(first) + static_cast<uint64_t>(count));
  uint64_t c = static_cast<uint64_t>(first);
  for (; c < end && (c & 7); ++c) Bytes[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
  if (c + 8 <= end) {
    std::memset(Bytes.data() + (c >> 3), 0xFF, static_cast<size_t>((end - c) / 8));
    c += (end - c) / 8 * 8;
  }
  for (; c < end; ++c) Bytes[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
}

void MarkRecordCluster(int64_t x, int64_t b, int s, NtfsClusterBits& bits) {
  if (s <= 0 || x < b) return;
  const int64_t c = (x - b) / s;
  bits.MarkRange(c, s == 1 ? 2 : 1);
}

void MarkRunClusters(IDataRunList* runs, int64_t fileSize, int64_t b, int s, NtfsClusterBits& bits) {
  MarkRunClustersOf(runs, fileSize, b, s, b, s, bits);
}

void MarkRunClustersOf(IDataRunList* runs, int64_t fileSize, int64_t runBase, int runSpc, int64_t b, int s,
                       NtfsClusterBits& bits) {
  if (!runs || s <= 0 || runSpc <= 0) return;
  if (runs->GetResidentOffset() != 0 || runs->IsResident()) {
    if (CDataRun* first = runs->GetFirstRun()) MarkRecordCluster(first->Start, b, s, bits);
    return;
  }
  const int64_t clusterBytes = static_cast<int64_t>(runSpc) * 512;
  // Clusters the file size covers; the runs past them are not the file's.
  int64_t left = fileSize <= 0 ? 0 : fileSize / clusterBytes + (fileSize % clusterBytes != 0);
  for (CDataRun* run = runs->GetFirstRun(); run && left > 0; run = runs->GetNextRun()) {
    if (run->Length <= 0) continue;
    const int64_t count = std::min(run->Length, left);
    left -= count;
    const int64_t first = ClusterToSector(runBase, run->Start, runSpc);
    const int64_t sectors = CheckedMul(count, runSpc);
    if (run->Start < 0 || first < b || sectors <= 0) continue;
    // Every cluster of the bits that holds one of its sectors.
    const int64_t from = (first - b) / s;
    const int64_t last = CheckedAdd(first - b, sectors - 1);
    if (last >= 0) bits.MarkRange(from, last / s - from + 1);
  }
}

void MarkNtfsTreeClusters(CFileNode* root, NtfsClusterBits& bits, int64_t b, int s) {
  if (!root) return;
  // Each node with the geometry its runs count in: that of the file-system node above it.
  struct Visit {
    CFileNode* Node;
    int64_t Base;
    int Spc;
  };
  std::deque<Visit> queue{{root, b, s}};
  while (!queue.empty()) {
    const Visit at = queue.front();
    queue.pop_front();
    for (CFileNode* c = at.Node->GetFirstChild(); c; c = c->GetNextSibling()) {
      Visit next{c, at.Base, at.Spc};
      if (c->IsFileSystemNode()) static_cast<CFileSystemNode*>(c)->GetFileSystemInfo(&next.Base, &next.Spc);
      queue.push_back(next);
    }
    IFileProperties* p = at.Node->GetProperties();
    if (!p) continue;
    if (IDataRunList* runs = p->CreateDataRunList()) {
      MarkRunClustersOf(runs, p->GetFileSize(), at.Base, at.Spc, b, s, bits);
      delete runs;
    }
    if (p->GetPropertiesType() == PROPERTIES_NTFS)
      MarkRecordCluster(static_cast<CNTFSFileProperties*>(p)->GetRecordLocation(), b, s, bits);
  }
}

std::unique_ptr<CClusterUseBitMap> MakeClusterUseMap(CFileNode* root, NtfsClusterBits& bits) {
  int64_t b = 0;
  int s = 0;
  if (!root || !root->GetFileSystemInfo(&b, &s)) return nullptr;
  CClusterUseSource source;
  source.Set(bits.Bytes.data(), b, s, bits.BitCount);
  auto map = std::make_unique<CClusterUseBitMap>(source);
  MarkNtfsTreeClusters(root, bits, b, s);
  return map;
}
