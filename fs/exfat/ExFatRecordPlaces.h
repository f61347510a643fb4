#pragma once
// Where found exFAT files' own records lie: their directory entry sets. A found file keeps the
// sector where its set was read (the first sector of the folder cluster that holds its file
// entry, or the entry's own sector for a deep scan's); the set is looked up again in that
// cluster, read once for all its files, and matched by first cluster, size and name. Its place is the set as far as it lies in that
// cluster: the file entry at least, whose checksum covers the whole set. A file whose set is
// not found once and only once has no place, and is recovered unchecked.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/ClusterClaims.h"

class CFileSystemNode;
class IRecordPlaces;
class IStorageDevice;

// Null without a usable sector size or cluster size on the root.
std::unique_ptr<IRecordPlaces> MakeExFatRecordPlaces(CFileSystemNode* root, IStorageDevice* device);
// Clears the file entry's last-access time and offset, and the set checksum that covers them.
void BlankExFatReadTimes(uint8_t* record, size_t length);
// What holds the volume's clusters now (FileSystemEntry::heldNow): the live entries' runs, and
// the allocation bitmap's bits only where no live entry names them, or where the live folders
// cannot all be read.
HeldNowStretch ExFatHeldNow(CFileSystemNode* root, IStorageDevice* device);
