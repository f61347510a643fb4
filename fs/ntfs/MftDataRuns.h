#pragma once
// Runs of the unnamed $DATA of a record and the cluster sizes derived from them. The run list is
// the NTFS working form (CNTFSRunList); mapping pairs are checked with the shared validator
// before they are decoded.

#include <cstddef>
#include <cstdint>

#include "fs/ntfs/MftRecord.h"

class CNTFSRunList;

// Appends the extent's runs (VCNs moved by its first VCN); firstVcn receives the extent's first
// VCN and dataSize its data size (0 when it has no pair bytes). A named attribute adds nothing
// and answers true. False for a damaged extent, which adds nothing and leaves both outputs alone:
// no non-resident header, a failed IsValidAttribute against its own length, or a VCN range no
// file can have (a first VCN below 0, a last one before it, or more clusters than 64 bits count),
// which would put its runs at places that mean nothing.
bool CollectExtentRuns(const NtfsAttribute& attribute, CNTFSRunList& runs, int64_t* dataSize, int64_t* firstVcn);

// The runs of every unnamed $DATA extent of the view. False for an invalid view, a resident
// unnamed $DATA, an attribute of length 0, or (with checkRunTotals) an uncompressed extent whose
// clusters differ from its VCN range. dataSize receives the data size of the extent at VCN 0.
bool CollectDataRuns(const CNTFSRecordView& view, CNTFSRunList& runs, bool checkRunTotals, int64_t* dataSize);
bool CollectDataRunsOfRecord(uint8_t* record, size_t length, CNTFSRunList& runs, bool checkRunTotals,
                             int64_t* dataSize);

// The cluster size of the volume that wrote the extent: its allocated size over the clusters
// of its VCN range, for an unnamed non-resident extent from VCN 0 that is the whole attribute
// (the caller knows: no attribute list). -1 when that is no power of two from 512 bytes to
// 2 MiB, or the extent does not tell.
int64_t ExtentClusterBytes(const NtfsAttribute& attribute);

// True when the attribute's mapping pairs validate and were decoded into runs.
bool DecodeAttributeRuns(const NtfsAttribute& attribute, CNTFSRunList& runs);
// Total clusters of the mapping pairs (64-bit sum), -1 when they do not validate.
int64_t GetAttributeClusterCount(const NtfsAttribute& attribute);

// Smallest power of two from 1 to 128 not below size / clusters / sectorSize (rounded up); 0
// when that is 0, above 128, or clusters is not above 0. A sector size of 0 or one that is not a
// multiple of 512 counts as 512.
int DeriveSectorsPerCluster(int64_t size, int64_t clusters, int sectorSize);
// The same with the sector size of the complete search (NtfsSearchSectorSize).
int DeriveSectorsPerCluster(int64_t size, int64_t clusters);
int DeriveAttributeSectorsPerCluster(const NtfsAttribute& attribute, int sectorSize);
int DeriveAttributeSectorsPerCluster(const NtfsAttribute& attribute);
bool DeriveRecordSectorsPerCluster(const CNTFSRecordView& view, int* value, int sectorSize);
bool DeriveRecordSectorsPerCluster(const CNTFSRecordView& view, int* value);
// Over a view of the first 1024 bytes, made in place.
bool DeriveRecordSectorsPerCluster(uint8_t* record, size_t length, int* value);
