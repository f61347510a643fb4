#include "engine/TreeClaims.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_map>

#include "engine/FileDataWriter.h"
#include "model/ClusterClaims.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"
#include "platform/Log.h"

namespace {

// The files of one volume whose verdict the log names one by one.
constexpr size_t kMostNamed = 1000;

// The family of a deleted file of the tree whose clusters may be claimed by others, or null.
const FileSystemEntry* WeighedFamily(IFileProperties* p) {
  if (!p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || !(p->GetStatusFlags() & FILE_STATUS_DELETED)) return nullptr;
  const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(p->GetPropertiesType());
  return fs && fs->setDataRuns ? fs : nullptr;
}

// Every node below root (root included), without a stack: trees can be very deep. A node whose
// visit answers false is not descended into.
template <class Visit>
void WalkTree(CFileNode* root, Visit&& visit) {
  for (CFileNode* n = root; n;) {
    if (CFileNode* child = visit(n) ? n->GetFirstChild() : nullptr) {
      n = child;
      continue;
    }
    while (n != root && !n->GetNextSibling()) n = n->GetParent();
    n = n == root ? nullptr : n->GetNextSibling();
  }
}

// The weighed files of one volume, numbered as claims in the order of the walk; clones of a
// file (nodes that share its properties) are one claim. Every walk numbers them alike.
class ClaimWalk {
 public:
  explicit ClaimWalk(CFileNode* root) : root_(root) {}

  // visit(claim, properties, family, node, first): first for the first node of the claim.
  // Inner volumes (an older file system found below this one) are not entered: their runs count
  // in clusters of their own.
  template <class Visit>
  void Walk(Visit&& visit) {
    uint32_t next = 0;
    WalkTree(root_, [&](CFileNode* n) {
      if (n != root_ && n->IsFileSystemNode()) {
        if (!innerKnown_) inner_.push_back(n);
        return false;
      }
      IFileProperties* p = n->GetProperties();
      const FileSystemEntry* fs = WeighedFamily(p);
      if (!fs) return true;
      uint32_t claim = next;
      auto it = shared_.find(p);
      if (it != shared_.end()) {
        claim = it->second;
      } else if (!numbered_ && p->GetRefCount() > 1) {
        // Held by another node too, maybe: its later nodes find the claim here.
        shared_.emplace(p, claim);
      }
      const bool first = claim == next;
      if (first) ++next;
      visit(claim, p, fs, n, first);
      return true;
    });
    numbered_ = true;
    innerKnown_ = true;
  }
  const std::vector<CFileNode*>& Inner() const { return inner_; }

 private:
  CFileNode* root_;
  std::unordered_map<IFileProperties*, uint32_t> shared_;
  std::vector<CFileNode*> inner_;
  bool numbered_ = false, innerKnown_ = false;
};

}  // namespace

size_t ResolveTreeClaims(CFileNode* root, IStorageDevice* device, std::vector<IFileProperties*>& retired) {
  if (!root) return 0;
  ClaimWalk walk(root);
  CClusterClaims claims;
  walk.Walk([&](uint32_t, IFileProperties* p, const FileSystemEntry* fs, CFileNode*, bool first) {
    if (!first) return;
    const uint32_t claim = claims.AddClaim();
    std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
    // Data kept inside a record lies in no cluster of its own.
    if (!runs || runs->IsResident()) return;
    const int64_t recorded = fs->recordedClusters ? fs->recordedClusters(p) : std::numeric_limits<int64_t>::max();
    int64_t offset = 0;
    for (const CDataRun& r : runs->Runs()) {
      if (r.Length <= 0 || offset > std::numeric_limits<int64_t>::max() - r.Length) break;
      if (r.Start >= 0) {
        // A run across the end of what is recorded counts as two.
        const int64_t mine = std::clamp<int64_t>(recorded - offset, 0, r.Length);
        claims.AddRun(claim, r.Start, mine, true);
        claims.AddRun(claim, r.Start + mine, r.Length - mine, false);
      }
      offset += r.Length;
    }
  });

  // Only files that meet another can change, and only their clocks are read: all at once, so that
  // a file system that reads them from its records reads them in the order they lie in.
  const std::vector<uint32_t> meeting = claims.Meeting();
  size_t changed = 0;
  if (!meeting.empty()) {
    // The meeting claims' properties, in claim order; a volume holds files of one family, and
    // only that family's are handed to its clock reader (a stranger keeps no clock).
    std::vector<IFileProperties*> files(meeting.size(), nullptr), clocked(meeting.size(), nullptr);
    const FileSystemEntry* family = nullptr;
    CFileNode* familyNode = nullptr;
    walk.Walk([&](uint32_t claim, IFileProperties* p, const FileSystemEntry* fs, CFileNode* n, bool first) {
      const auto at = std::lower_bound(meeting.begin(), meeting.end(), claim);
      if (!first || at == meeting.end() || *at != claim) return;
      if (!family) {
        family = fs;
        familyNode = n;
      }
      const size_t i = static_cast<size_t>(at - meeting.begin());
      files[i] = p;
      if (fs == family) clocked[i] = p;
    });
    std::vector<ClaimClock> clocks(meeting.size());
    if (family && family->claimClocks) family->claimClocks(clocked.data(), clocked.size(), device, clocks.data());
    // A clock the machine had wrong (set back, or run ahead) stamps times outside the volume's life.
    // So does one after the file's own deletion time.
    if (family && family->claimClocks && (family->volumeLife || family->deletionTimes)) {
      const VolumeLife life = family->volumeLife ? family->volumeLife(familyNode, device) : VolumeLife{};
      std::vector<uint64_t> deleted(clocks.size(), 0);
      if (family->deletionTimes) family->deletionTimes(familyNode, clocked.data(), clocked.size(), device, deleted.data());
      for (size_t i = 0; i < clocks.size(); ++i) clocks[i] = ClockInLife(clocks[i], life, deleted[i]);
    }
    const auto indexOf = [&](uint32_t claim) {
      return static_cast<size_t>(std::lower_bound(meeting.begin(), meeting.end(), claim) - meeting.begin());
    };
    const std::vector<CClusterClaims::Verdict> verdicts =
        claims.Resolve([&](uint32_t claim) { return clocks[indexOf(claim)]; });
    // The new properties of each changed claim, made at its first node and shared by its clones.
    std::unordered_map<uint32_t, IFileProperties*> fresh;
    for (const CClusterClaims::Verdict& v : verdicts) {
      IFileProperties* old = files[indexOf(v.Claim)];
      const FileSystemEntry* fs = WeighedFamily(old);
      IFileProperties* copy = fs ? CopyProperties(old) : nullptr;
      if (!copy) continue;
      int status = old->GetStatusFlags();
      if (!v.Lost.empty()) {
        std::unique_ptr<IDataRunList> runs(old->CreateDataRunList());
        std::unique_ptr<IDataRunList> kept = runs ? PunchClusters(*runs, OffsetsOfClusters(*runs, v.Lost)) : nullptr;
        fs->setDataRuns(copy, kept.release());
        status |= FILE_STATUS_OVERWRITTEN;
      }
      if (v.Uncertain) status |= FILE_STATUS_UNCERTAIN;
      copy->SetStatusFlags(status);
      // Which other file, so that the log says why (the first one met); a volume of many such
      // files names the first ones only.
      IFileProperties* by = v.By != CClusterClaims::kNoClaim ? files[indexOf(v.By)] : nullptr;
      const char* byName = by && by->GetName() ? by->GetName() : "another file";
      const char* name = old->GetName() ? old->GetName() : "";
      if (changed >= kMostNamed)
        DebugTrace("%s: %s: %s \"%s\"", __func__, name, v.Lost.empty() ? "uncertain beside" : "written over by", byName);
      else if (!v.Lost.empty())
        LogInfo("%s: %s: %zu stretch(es) written over since by \"%s\", later by its driver's clocks", __func__, name,
                v.Lost.size(), byName);
      else
        LogInfo("%s: %s: uncertain: read where \"%s\" lies or lay too, and nothing tells whose the bytes are",
                __func__, name, byName);
      fresh.emplace(v.Claim, copy);
      ++changed;
    }
    if (!fresh.empty()) {
      walk.Walk([&](uint32_t claim, IFileProperties*, const FileSystemEntry*, CFileNode* n, bool first) {
        auto it = fresh.find(claim);
        if (it == fresh.end()) return;
        if (!first) it->second->AddRef();
        retired.push_back(n->SwapProperties(it->second));
      });
    }
  }
  for (CFileNode* volume : walk.Inner()) changed += ResolveTreeClaims(volume, device, retired);
  return changed;
}

namespace {

// Step 1 over the weighed files of root's own volume (inner volumes are not entered): heldOf(fs)
// is asked once, for the family of the first weighed file (a volume holds files of one family),
// and answers what holds its clusters now (a HeldNowStretch); a file whose reading meets it gets
// new properties, shared by its clones, and its old ones go to retire. Returns how many files
// changed.
template <class HeldOf, class Retire>
size_t SettleVolumeHeld(ClaimWalk& walk, int64_t clusterBytes, HeldOf&& heldOf, Retire&& retire, const char* why) {
  const FileSystemEntry* family = nullptr;
  HeldNowStretch held;
  std::unordered_map<uint32_t, IFileProperties*> fresh;
  walk.Walk([&](uint32_t claim, IFileProperties* p, const FileSystemEntry* fs, CFileNode*, bool first) {
    if (!first) return;
    if (!family) {
      family = fs;
      held = heldOf(fs);
    }
    if (fs != family || !held) return;
    std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
    if (!runs || runs->IsResident()) return;
    ClaimReading how;
    how.recorded = fs->recordedClusters ? fs->recordedClusters(p) : std::numeric_limits<int64_t>::max();
    how.unit = fs->claimUnit ? std::max<int64_t>(1, fs->claimUnit(p)) : 1;
    const int64_t size = p->GetFileSize();
    if (size >= 0) how.clusters = size / clusterBytes + (size % clusterBytes != 0);
    HeldOutcome outcome = SettleHeldNow(*runs, how, held);
    if (!outcome.changed && !outcome.overwritten && !outcome.uncertain) return;
    IFileProperties* copy = CopyProperties(p);
    if (!copy) return;
    int status = p->GetStatusFlags();
    if (outcome.changed) fs->setDataRuns(copy, outcome.runs.release());
    if (outcome.overwritten) status |= FILE_STATUS_OVERWRITTEN;
    if (outcome.uncertain) status |= FILE_STATUS_UNCERTAIN;
    copy->SetStatusFlags(status);
    LogInfo("%s: %s: %s", __func__, p->GetName() ? p->GetName() : "", why);
    fresh.emplace(claim, copy);
  });
  if (!fresh.empty()) {
    // Clones of a file share its new properties as they shared the old.
    walk.Walk([&](uint32_t claim, IFileProperties*, const FileSystemEntry*, CFileNode* n, bool first) {
      auto it = fresh.find(claim);
      if (it == fresh.end()) return;
      if (!first) it->second->AddRef();
      if (IFileProperties* old = n->SwapProperties(it->second)) retire(old);
    });
  }
  return fresh.size();
}

// The bytes of a cluster of root's volume on device; 0 when they cannot be told.
int64_t ClusterBytesOf(CFileNode* root, IStorageDevice* device) {
  if (!root || !device || !root->IsFileSystemNode()) return 0;
  int64_t base = 0;
  int spc = 0;
  const int ss = device->GetSectorSize();
  if (root->GetFileSystemInfo(&base, &spc) != 1 || spc <= 0 || ss <= 0) return 0;
  return static_cast<int64_t>(spc) * ss;
}

}  // namespace

size_t MarkFilesShortOfTheirSize(CFileNode* root, IStorageDevice* device, std::vector<IFileProperties*>& retired) {
  const int64_t clusterBytes = ClusterBytesOf(root, device);
  std::vector<CFileNode*> inner;
  // The files (not their clones twice) whose runs end before their size, marked on new
  // properties: the tree may be shown, and its readers keep the old ones.
  std::unordered_map<IFileProperties*, IFileProperties*> fresh;
  WalkTree(root, [&](CFileNode* n) {
    if (n != root && n->IsFileSystemNode()) {
      inner.push_back(n);
      return false;
    }
    IFileProperties* p = n->GetProperties();
    if (!p || clusterBytes <= 0 || (p->GetStatusFlags() & (FILE_STATUS_INCOMPLETE | FILE_STATUS_OVERWRITTEN)) ||
        fresh.count(p) || !FallsShortOfItsSize(p, static_cast<uint64_t>(clusterBytes)))
      return true;
    IFileProperties* copy = CopyProperties(p);
    if (!copy) return true;
    copy->SetStatusFlags(p->GetStatusFlags() | FILE_STATUS_INCOMPLETE);
    DebugTrace("%s: %s: what is found of it ends before its size", __func__, p->GetName() ? p->GetName() : "");
    fresh.emplace(p, copy);
    return true;
  });
  if (!fresh.empty()) {
    std::unordered_map<IFileProperties*, bool> given;
    WalkTree(root, [&](CFileNode* n) {
      if (n != root && n->IsFileSystemNode()) return false;
      auto it = fresh.find(n->GetProperties());
      if (it == fresh.end()) return true;
      if (!given.emplace(it->first, true).second) it->second->AddRef();
      retired.push_back(n->SwapProperties(it->second));
      return true;
    });
  }
  size_t changed = fresh.size();
  for (CFileNode* volume : inner) changed += MarkFilesShortOfTheirSize(volume, device, retired);
  return changed;
}

size_t SettleTreeAgainstHeld(CFileNode* root, IStorageDevice* device, const ClusterStretch& held,
                             std::vector<IFileProperties*>& retired) {
  const int64_t clusterBytes = ClusterBytesOf(root, device);
  if (!clusterBytes || !held) return 0;
  ClaimWalk walk(root);
  return SettleVolumeHeld(
      walk, clusterBytes, [&](const FileSystemEntry*) { return HeldByRecords(held); },
      [&](IFileProperties* old) { retired.push_back(old); }, "records read after it was listed hold clusters of it");
}

size_t SettleLoadedTreeClaims(CFileNode* root, IStorageDevice* device) {
  const int64_t clusterBytes = ClusterBytesOf(root, device);
  if (!clusterBytes) return 0;
  ClaimWalk walk(root);
  size_t changed = SettleVolumeHeld(
      walk, clusterBytes,
      [&](const FileSystemEntry* fs) {
        // The volume's tables are read once.
        return fs->heldNow ? fs->heldNow(static_cast<CFileSystemNode*>(root), device) : HeldNowStretch{};
      },
      [](IFileProperties* old) { old->Release(); },
      "files written since the result was saved hold clusters of it, or the allocation bits alone do");
  for (CFileNode* volume : walk.Inner()) changed += SettleLoadedTreeClaims(volume, device);
  return changed;
}

size_t SettleLoadedTree(CFileNode* root, IStorageDevice* device) {
  size_t changed = SettleLoadedTreeClaims(root, device);
  // A result saved before files short of their size were marked so is marked now.
  std::vector<IFileProperties*> retired;
  changed += MarkFilesShortOfTheirSize(root, device, retired);
  for (IFileProperties* old : retired) old->Release();
  return changed;
}
