#include "engine/VolumeOverlaps.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "engine/TreeClaims.h"
#include "model/ClusterClaims.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"
#include "model/SearchController.h"
#include "platform/Log.h"
#include "storage/StorageDevice.h"

namespace {

constexpr int64_t kUnit = 512;

DiskStretch Meet(const DiskStretch& a, const DiskStretch& b) {
  return {std::max(a.First, b.First), std::min(a.End, b.End)};
}

// Sorted stretches made apart (touching ones joined).
void Normalize(std::vector<DiskStretch>& list) {
  std::sort(list.begin(), list.end(), [](const DiskStretch& a, const DiskStretch& b) { return a.First < b.First; });
  std::vector<DiskStretch> joined;
  for (const DiskStretch& s : list) {
    if (s.First >= s.End) continue;
    if (!joined.empty() && s.First <= joined.back().End) {
      joined.back().End = std::max(joined.back().End, s.End);
    } else {
      joined.push_back(s);
    }
  }
  list.swap(joined);
}

// The verdicts of one side, gathered by file.
class Verdicts {
 public:
  void Lose(uint32_t file, const DiskStretch& at) { byFile_[file].Lost.push_back(at); }
  void Doubt(uint32_t file) { byFile_[file].Uncertain = true; }
  void Into(std::vector<VolumeVerdict>& out) {
    for (auto& [file, v] : byFile_) {
      v.File = file;
      Normalize(v.Lost);
      out.push_back(std::move(v));
    }
  }

 private:
  std::map<uint32_t, VolumeVerdict> byFile_;
};

// Every claim of `claims` that lies on a stretch of `records` loses it; true when any did.
bool LoseUnderRecords(const std::vector<VolumeSide::Claim>& claims, const std::vector<DiskStretch>& records,
                      Verdicts& verdicts) {
  bool any = false;
  for (const VolumeSide::Claim& c : claims) {
    auto it = std::upper_bound(records.begin(), records.end(), c.At.First,
                               [](int64_t at, const DiskStretch& r) { return at < r.End; });
    for (; it != records.end() && it->First < c.At.End; ++it) {
      const DiskStretch m = Meet(c.At, *it);
      if (m.First >= m.End) continue;
      verdicts.Lose(c.File, m);
      any = true;
    }
  }
  return any;
}

}  // namespace

void WeighTwoVolumes(const VolumeSide& a, const VolumeSide& b, std::vector<VolumeVerdict>& forA,
                     std::vector<VolumeVerdict>& forB) {
  Verdicts va, vb;
  // What stands as one volume wrote it is that volume's now, and the volume wrote it after the
  // other's files that lay there.
  const bool aNewer = LoseUnderRecords(b.Claims, a.Records, vb);
  const bool bNewer = LoseUnderRecords(a.Claims, b.Records, va);
  const int newer = aNewer == bNewer ? -1 : aNewer ? 0 : 1;

  // Claims of both sides that meet, found once each: a sweep over their starts, each side's
  // claims still open kept by their ends.
  struct Open {
    const VolumeSide::Claim* claim;
    int side;
  };
  std::vector<Open> all;
  all.reserve(a.Claims.size() + b.Claims.size());
  for (const VolumeSide::Claim& c : a.Claims) all.push_back({&c, 0});
  for (const VolumeSide::Claim& c : b.Claims) all.push_back({&c, 1});
  std::sort(all.begin(), all.end(), [](const Open& x, const Open& y) { return x.claim->At.First < y.claim->At.First; });
  std::multimap<int64_t, const VolumeSide::Claim*> open[2];
  Verdicts* verdicts[2] = {&va, &vb};
  for (const Open& o : all) {
    const int other = 1 - o.side;
    auto& theirs = open[other];
    theirs.erase(theirs.begin(), theirs.upper_bound(o.claim->At.First));
    for (const auto& [end, c] : theirs) {
      const DiskStretch m = Meet(o.claim->At, c->At);
      if (m.First >= m.End) continue;
      const VolumeSide::Claim* mine[2];
      mine[o.side] = o.claim;
      mine[other] = c;
      if (newer >= 0 && mine[newer]->Recorded) {
        verdicts[1 - newer]->Lose(mine[1 - newer]->File, m);
      } else {
        va.Doubt(mine[0]->File);
        vb.Doubt(mine[1]->File);
      }
    }
    open[o.side].emplace(o.claim->At.End, o.claim);
  }
  va.Into(forA);
  vb.Into(forB);
}

namespace {

bool IsExt2Type(int type) { return type == FS_EXT2 || type == FS_EXT3; }

// A kept volume as the weighing sees it: where it lies in 512-byte units, how its clusters map
// there, and the files it holds (each once, however many nodes share its properties).
struct Volume {
  CSearchedPartitionInfo* Partition = nullptr;
  CFileNode* Root = nullptr;
  const FileSystemEntry* Family = nullptr;
  int64_t Scale = 1;  // 512-byte units per unit of the partition's and its runs' sectors
  int64_t Base = 0;   // the runs' cluster 0, in those sectors
  int64_t ClusterSectors = 0;
  DiskStretch Span;
  std::vector<IFileProperties*> Files;
  std::unordered_map<IFileProperties*, uint32_t> Index;
  std::map<uint32_t, VolumeVerdict> Changed;

  bool Prepare(IStorageDevice* device) {
    const CSearchedPartitionInfo* p = Partition;
    const int ss = device->GetSectorSize();
    if (!p || !Root || ss < kUnit || ss % kUnit != 0 || p->StartSector < 0 || p->SectorCount <= 0) return false;
    Family = FindFileSystemOfType(static_cast<EFileSystemType>(p->FileSystemType));
    if (!Family || !Family->setDataRuns) return false;
    // An Ext2 volume is read through a 512-byte view of the disk: its places count those.
    Scale = IsExt2Type(p->FileSystemType) ? 1 : ss / kUnit;
    int spc = 0;
    if (Root->GetFileSystemInfo(&Base, &spc) != 1 || Base < 0 || spc <= 0) return false;
    ClusterSectors = spc;
    const __int128 first = static_cast<__int128>(p->StartSector) * Scale;
    const __int128 end = first + static_cast<__int128>(p->SectorCount) * std::max(p->SectorSize, 512) / kUnit;
    if (end > std::numeric_limits<int64_t>::max() / 4) return false;
    Span = {static_cast<int64_t>(first), static_cast<int64_t>(end)};
    return true;
  }

  // Where a run of clusters lies, in 512-byte units; empty when it cannot be told.
  DiskStretch Place(int64_t start, int64_t length) const {
    const __int128 first = (static_cast<__int128>(Base) + static_cast<__int128>(start) * ClusterSectors) * Scale;
    const __int128 end = first + static_cast<__int128>(length) * ClusterSectors * Scale;
    if (start < 0 || length <= 0 || end > std::numeric_limits<int64_t>::max()) return {};
    return {static_cast<int64_t>(first), static_cast<int64_t>(end)};
  }

  // Whether the properties are a file of this volume's own family whose clusters are weighed.
  bool IsWeighed(IFileProperties* p) const {
    if (!p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER)) return false;
    return FindFileSystemOfPropertiesKind(p->GetPropertiesType()) == Family;
  }

  // Every node of the volume's own tree (inner volumes found below it are not entered).
  template <class Visit>
  void Walk(Visit&& visit) const {
    for (CFileNode* n = Root; n;) {
      const bool inner = n != Root && n->IsFileSystemNode();
      if (!inner) visit(n);
      if (CFileNode* child = inner ? nullptr : n->GetFirstChild()) {
        n = child;
        continue;
      }
      while (n != Root && !n->GetNextSibling()) n = n->GetParent();
      n = n == Root ? nullptr : n->GetNextSibling();
    }
  }

  // The side this volume shows where it meets `where`.
  VolumeSide SideIn(const DiskStretch& where, IStorageDevice* device) {
    VolumeSide side;
    Walk([&](CFileNode* n) {
      IFileProperties* p = n->GetProperties();
      if (!IsWeighed(p)) return;
      std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
      if (!runs || runs->IsResident()) return;
      // A deleted file's reading past what its metadata records is the undelete rule's guess.
      const int64_t recorded = (p->GetStatusFlags() & FILE_STATUS_DELETED) && Family->recordedClusters
                                   ? Family->recordedClusters(p)
                                   : std::numeric_limits<int64_t>::max();
      int64_t offset = 0;
      for (const CDataRun& r : runs->Runs()) {
        if (r.Length <= 0 || offset > std::numeric_limits<int64_t>::max() - r.Length) break;
        if (r.Start >= 0) {
          const int64_t mine = std::clamp<int64_t>(recorded - offset, 0, r.Length);
          for (const auto& [from, length, isRecorded] :
               {std::tuple{r.Start, mine, true}, std::tuple{r.Start + mine, r.Length - mine, false}}) {
            const DiskStretch at = Meet(Place(from, length), where);
            if (at.First >= at.End) continue;
            auto [it, fresh] = Index.emplace(p, static_cast<uint32_t>(Files.size()));
            if (fresh) Files.push_back(p);
            side.Claims.push_back({at, it->second, isRecorded});
          }
        }
        offset += r.Length;
      }
    });
    // The records, asked in the partition's own units.
    std::vector<CSearchedPartitionInfo::SectorStretch> records;
    Partition->GetStandingRecords(device, where.First / Scale, (where.End + Scale - 1) / Scale, records);
    for (const auto& r : records) {
      const DiskStretch at = Meet({r.First * Scale, r.End * Scale}, where);
      if (at.First < at.End) side.Records.push_back(at);
    }
    Normalize(side.Records);
    return side;
  }

  void Take(const std::vector<VolumeVerdict>& verdicts) {
    for (const VolumeVerdict& v : verdicts) {
      VolumeVerdict& mine = Changed[v.File];
      mine.File = v.File;
      mine.Uncertain |= v.Uncertain;
      mine.Lost.insert(mine.Lost.end(), v.Lost.begin(), v.Lost.end());
    }
  }

  // The clusters of the file's runs that touch the lost stretches, in run numbering.
  std::vector<ClusterRange> LostClusters(const std::vector<DiskStretch>& lost) const {
    std::vector<ClusterRange> out;
    const int64_t unit = ClusterSectors * Scale;
    for (const DiskStretch& s : lost) {
      const int64_t from = (s.First - Base * Scale) / unit;
      const int64_t to = (s.End - Base * Scale + unit - 1) / unit;
      if (to > from) out.push_back({from, to - from});
    }
    return out;
  }

  // New properties for each changed file, swapped into its nodes.
  size_t Apply(std::vector<IFileProperties*>& retired) {
    std::unordered_map<IFileProperties*, IFileProperties*> fresh;
    for (auto& [file, v] : Changed) {
      Normalize(v.Lost);
      IFileProperties* old = Files[file];
      const int64_t unit = Family->claimUnit ? std::max<int64_t>(Family->claimUnit(old), 1) : 1;
      IFileProperties* copy = CopyWeighed(old, *Family, LostClusters(v.Lost), v.Uncertain, unit);
      if (!copy) continue;
      DebugTrace("%s: %s: %zu stretch(es) lie where the other volume's records or files stand%s", __func__,
                 old->GetName() ? old->GetName() : "", v.Lost.size(),
                 v.Uncertain ? ", some where nothing tells whose they are" : "");
      fresh.emplace(old, copy);
    }
    if (fresh.empty()) return 0;
    std::unordered_map<IFileProperties*, bool> handed;
    Walk([&](CFileNode* n) {
      auto it = fresh.find(n->GetProperties());
      if (it == fresh.end()) return;
      if (!handed.emplace(it->first, true).second) it->second->AddRef();
      retired.push_back(n->SwapProperties(it->second));
    });
    return fresh.size();
  }
};

}  // namespace

size_t WeighOverlappingVolumes(const std::vector<KeptVolume>& kept, IStorageDevice* device,
                               std::vector<IFileProperties*>& retired) {
  if (!device || kept.size() < 2) return 0;
  std::vector<Volume> volumes;
  for (const KeptVolume& k : kept) {
    Volume v;
    v.Partition = k.Partition;
    v.Root = k.Root;
    if (v.Prepare(device)) volumes.push_back(std::move(v));
  }
  size_t pairs = 0;
  for (size_t i = 0; i < volumes.size(); ++i)
    for (size_t j = i + 1; j < volumes.size(); ++j) {
      const DiskStretch where = Meet(volumes[i].Span, volumes[j].Span);
      if (where.First >= where.End) continue;
      std::vector<VolumeVerdict> forI, forJ;
      WeighTwoVolumes(volumes[i].SideIn(where, device), volumes[j].SideIn(where, device), forI, forJ);
      volumes[i].Take(forI);
      volumes[j].Take(forJ);
      ++pairs;
    }
  size_t changed = 0;
  for (Volume& v : volumes) changed += v.Apply(retired);
  if (pairs)
    LogInfo("%s: %zu pair(s) of kept volumes overlap; %zu file(s) lie where the other volume wrote or may have",
            __func__, pairs, changed);
  return changed;
}
