#include "engine/TreeClaims.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "model/ClusterClaims.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"
#include "platform/Log.h"

uint64_t ClaimTimeOf(IFileProperties* properties) {
  uint64_t created = 0, modified = 0;
  properties->GetCreationTime(&created);
  properties->GetModificationTime(&modified);
  return std::max(created, modified);
}

namespace {

// A deleted file of the tree whose clusters may be claimed by others.
bool IsWeighed(IFileProperties* p) {
  if (!p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || !(p->GetStatusFlags() & FILE_STATUS_DELETED)) return false;
  const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(p->GetPropertiesType());
  return fs && fs->setDataRuns;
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

}  // namespace

size_t ResolveTreeClaims(CFileNode* root, IStorageDevice* device, std::vector<IFileProperties*>& retired) {
  if (!root) return 0;
  // The weighed files, a claim per properties: clones of one file share them.
  std::vector<std::pair<IFileProperties*, CFileNode*>> files;
  // A file system inside this one (an older volume found below a newer one) counts its runs in
  // clusters of its own: its files are weighed among themselves only.
  std::vector<CFileNode*> inner;
  WalkTree(root, [&](CFileNode* n) {
    if (n != root && n->IsFileSystemNode()) {
      inner.push_back(n);
      return false;
    }
    if (IsWeighed(n->GetProperties())) files.emplace_back(n->GetProperties(), n);
    return true;
  });
  std::sort(files.begin(), files.end());
  std::vector<size_t> firstOf;  // the claim's first entry in files
  CClusterClaims claims;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0 && files[i].first == files[i - 1].first) continue;
    const uint32_t claim = claims.AddClaim();
    firstOf.push_back(i);
    std::unique_ptr<IDataRunList> runs(files[i].first->CreateDataRunList());
    // Data kept inside a record lies in no cluster of its own.
    if (!runs || runs->IsResident()) continue;
    for (const CDataRun& r : runs->Runs()) claims.AddRun(claim, r.Start, r.Length);
  }
  const auto propertiesOf = [&](uint32_t claim) { return files[firstOf[claim]].first; };
  const std::vector<CClusterClaims::Verdict> verdicts = claims.Resolve(
      [&](uint32_t claim) { return ClaimTimeOf(propertiesOf(claim)); },
      [&](uint32_t claim) -> uint64_t {
        const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(propertiesOf(claim)->GetPropertiesType());
        return fs && fs->claimOrder ? fs->claimOrder(files[firstOf[claim]].second, device) : 0;
      });

  size_t changed = 0;
  for (const CClusterClaims::Verdict& v : verdicts) {
    IFileProperties* old = propertiesOf(v.Claim);
    const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(old->GetPropertiesType());
    IFileProperties* fresh = CopyProperties(old);
    if (!fresh) continue;
    int status = old->GetStatusFlags();
    if (!v.Lost.empty()) {
      std::unique_ptr<IDataRunList> runs(old->CreateDataRunList());
      fs->setDataRuns(fresh, runs ? PunchLostClusters(*runs, v.Lost) : nullptr);
      status |= FILE_STATUS_OVERWRITTEN;
    }
    if (v.Uncertain) status |= FILE_STATUS_UNCERTAIN;
    fresh->SetStatusFlags(status);
    DebugTrace("%s: %s: %zu stretch(es) written over by newer deleted files%s", __func__,
               old->GetName() ? old->GetName() : "", v.Lost.size(), v.Uncertain ? ", some shared with files of its age" : "");
    bool first = true;
    for (size_t i = firstOf[v.Claim]; i < files.size() && files[i].first == old; ++i) {
      if (!first) fresh->AddRef();
      first = false;
      retired.push_back(files[i].second->SwapProperties(fresh));
    }
    ++changed;
  }
  for (CFileNode* volume : inner) changed += ResolveTreeClaims(volume, device, retired);
  return changed;
}
