#pragma once
// The run lists of an NTFS attribute: resident data (one run locating the FILE record and the
// value's offset inside it), or the runs of its mapping pairs. They are the model's two lists of
// those forms, so that a list an NTFS file's packed runs decode into is one of them.

#include "model/DataRunList.h"

inline constexpr int DATA_RUN_NTFS_RESIDENT = DATA_RUN_RESIDENT;
inline constexpr int DATA_RUN_NTFS_NONRESIDENT = DATA_RUN_MAPPED;

class CResidentNTFSDataRunList final : public CResidentDataRunList {};

class CNoneResidentNTFSDataRunList final : public CMappedDataRunList {};
