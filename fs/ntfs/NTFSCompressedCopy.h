#pragma once
// Copies the data of an NTFS compressed file along its run list, one compression unit of 16
// clusters at a time:
//   all 16 clusters hold data          -> stored plainly
//   data, then sparse to the unit end  -> LZNT1 chunks in the data clusters
//   all 16 sparse                      -> zeros
//   anything else (a hole before data) -> plainly, holes as zeros
// A unit cut short by the end of the run list is copied plainly and the file ends there.

#include <cstddef>
#include <cstdint>

#include "model/FileSystemRegistry.h"

class IDataRunList;
class IFileProperties;

// The largest cluster whose units the copier decodes (a unit is then at most 64 KiB).
inline constexpr size_t kMaxCompressedClusterBytes = 4096;

// An EContentCopyResult; bytes is what the file should receive at most.
int CopyCompressedRuns(IDataRunList& list, uint64_t bytes, IClusterSource& source, IContentSink& sink);

// Whether the properties are those of an NTFS file stored compressed (or encrypted).
bool IsNtfsCompressed(IFileProperties* properties);
bool IsNtfsEncrypted(IFileProperties* properties);
