#pragma once
// The run list of an exFAT file: stretches of clusters, from its FAT chain or, for a contiguous
// file, one run.

#include "model/DataRunList.h"

inline constexpr int DATA_RUN_EXFAT = 5;

class CExFatDataRunList : public IDataRunList {
 public:
  int GetKind() override { return DATA_RUN_EXFAT; }
};
