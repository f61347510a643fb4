#pragma once
// Where a found file's or folder's data lies on its volume, in sectors, from the runs its
// properties give: what the tests of failing disks fail, count and compare.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace testsupport {

struct SectorExtent {
  uint64_t first, count;  // sectors of the volume
};

// The sectors of each run of the node, in file order; nothing for a node without runs or whose
// data is resident. A run of no length or at no cluster (a hole) is left out, and so is one at
// the volume's cluster 0 unless `withClusterZero`. `leftOut`, when given, counts the runs left
// out.
inline std::vector<SectorExtent> RunSectorsOf(CFileNode* node, bool withClusterZero, size_t* leftOut = nullptr) {
  std::vector<SectorExtent> out;
  if (leftOut) *leftOut = 0;
  int64_t base = 0;
  int spc = 0;
  IFileProperties* p = node->GetProperties();
  if (node->GetFileSystemInfo(&base, &spc) != 1 || spc <= 0 || !p) return out;
  std::unique_ptr<IDataRunList> list(p->CreateDataRunList());
  if (!list || list->IsResident()) return out;
  for (const CDataRun& run : list->Runs()) {
    if (run.Length > 0 && (run.Start > 0 || (withClusterZero && run.Start == 0)))
      out.push_back({static_cast<uint64_t>(base + run.Start * spc), static_cast<uint64_t>(run.Length * spc)});
    else if (leftOut)
      ++*leftOut;
  }
  return out;
}

}  // namespace testsupport
