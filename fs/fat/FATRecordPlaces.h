#pragma once
// Where found FAT files' own records lie: their directory entries. The properties keep only the
// file's first cluster and its folder's, so the entry is looked up again in the folder's
// clusters, matched by first cluster, size and name; its place is the run of long-name entries
// and the 8.3 entry (the 8.3 entry alone when the run crosses into a cluster elsewhere). A file
// whose entry is not found once and only once has no place, and is recovered unchecked.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/ClusterClaims.h"

class CFileSystemNode;
class IRecordPlaces;
class IStorageDevice;

// Null when the root's volume cannot be read again as the scan read it: no boot sector at its
// start (or the FAT32 copy at sector 6) whose data area and cluster size are the root's.
std::unique_ptr<IRecordPlaces> MakeFatRecordPlaces(CFileSystemNode* root, IStorageDevice* device);
// Clears the 8.3 entry's last-access date (the record's last 32 bytes): a read sets it.
void BlankFatReadTimes(uint8_t* record, size_t length);
// What holds the volume's clusters now (FileSystemEntry::heldNow): the chains its live entries
// name, read from the root down through the live folders the first time a cluster is asked; the
// FAT only seconds them (a chain no live entry names is the FAT's alone: it takes nothing and
// doubts, except one a delete cut short left, which the scan reads as the deleted file's own).
// Where a live folder cannot be read, the FAT says for the clusters no live entry read names.
HeldNowStretch FatHeldNow(CFileSystemNode* root, IStorageDevice* device);
