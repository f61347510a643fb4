#pragma once
// The run list of an Ext2/Ext3 file: stretches of file-system blocks.

#include "model/DataRunList.h"

inline constexpr int DATA_RUN_EXT2 = 4;

class CExt2DataRunList : public IDataRunList {
 public:
  int GetKind() override { return DATA_RUN_EXT2; }
};
