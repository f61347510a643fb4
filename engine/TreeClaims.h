#pragma once
// Step 2 of the rule for who owns a cluster (model/ClusterClaims.h), applied to the deleted files
// of one found tree once it is built, in the quick and the complete scan alike, whatever file
// system found them: each file system says which of a file's clusters it records and which it
// guessed, and what clocks its driver kept.
//
// A file the rule changes gets new properties: its runs with the clusters it lost made holes
// (or none left), and FILE_STATUS_OVERWRITTEN or FILE_STATUS_UNCERTAIN added. The tree may be
// shown already, and the browser's threads may be reading the old properties: they are not
// changed, but handed to the caller, who keeps them alive as long as the tree.
//
// Beside the runs the rule sorts, the tree is walked again instead of listing its files: a
// scan of millions of files keeps no list of them.

#include <cstddef>
#include <vector>

#include "model/ClusterClaims.h"

class CFileNode;
class IFileProperties;
class IStorageDevice;

// Weighs the deleted files below root; device is the one the tree was found on (some file
// systems read their clocks from the records there). Returns how many files changed.
size_t ResolveTreeClaims(CFileNode* root, IStorageDevice* device, std::vector<IFileProperties*>& retired);

// Step 1 run again over the deleted files below a loaded (saved) tree's root, against what the
// volume on device gives to files now (FileSystemEntry::heldNow): a file written after the save
// may have taken a deleted file's clusters while its record stayed as it was, and a cluster a
// live record holds now is taken, as in a fresh scan; one the allocation bits alone give to a
// file leaves the file uncertain with its bytes kept, as a fresh scan leaves it. Runs before
// anyone else sees the tree: the old properties are released. Returns how many files changed.
size_t SettleLoadedTreeClaims(CFileNode* root, IStorageDevice* device);

// Marks FILE_STATUS_INCOMPLETE on every file below root whose runs, now final, end before its
// size or hold nothing of it (FallsShortOfItsSize), live or deleted, in the quick and the complete
// scan alike: the list then says before a recovery what the recovery counts. New properties, as
// ResolveTreeClaims makes them; old ones to retired. Returns how many files changed.
size_t MarkFilesShortOfTheirSize(CFileNode* root, IStorageDevice* device, std::vector<IFileProperties*>& retired);

// A loaded result's tree before anyone else sees it: SettleLoadedTreeClaims, then the files
// short of their size marked (a result saved before they were is told the same).
size_t SettleLoadedTree(CFileNode* root, IStorageDevice* device);

// Step 1 run again over the deleted files of root's volume (not of volumes found inside it)
// against held: clusters files hold that were learnt after the files were read, as a quick
// search learns them when it lists a file as it meets it (IDirecotryTreeBuilder::SetHeldAtEnd).
// The tree may be shown: old properties are handed to the caller, as ResolveTreeClaims hands
// them. Returns how many files changed.
size_t SettleTreeAgainstHeld(CFileNode* root, IStorageDevice* device, const ClusterStretch& held,
                             std::vector<IFileProperties*>& retired);
