#pragma once
// The run list of a FAT file: clusters of its chain, merged into stretches.

#include "model/DataRunList.h"

inline constexpr int DATA_RUN_FAT = 0;

class CFATDataRunList : public IDataRunList {
 public:
  int GetKind() override { return DATA_RUN_FAT; }
  // As the base, but never extends a sparse run.
  void AddRunMerged(const CDataRun& run);
};
