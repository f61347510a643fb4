#pragma once
// The rule for deleted files that claim the same clusters (model/ClusterClaims.h), applied to
// the deleted files of one found tree once it is built, in the quick and the complete scan
// alike, whatever file system found them.
//
// A file the rule changes gets new properties: its runs with the clusters it lost made holes
// (or none left), and FILE_STATUS_OVERWRITTEN or FILE_STATUS_UNCERTAIN added. The tree may be
// shown already, and the browser's threads may be reading the old properties: they are not
// changed, but handed to the caller, who keeps them alive as long as the tree.

#include <cstddef>
#include <cstdint>
#include <vector>

class CFileNode;
class IFileProperties;
class IStorageDevice;

// Weighs the deleted files below root; device is the one the tree was found on (some file
// systems read an order among files of the same time from it). Returns how many files changed.
size_t ResolveTreeClaims(CFileNode* root, IStorageDevice* device, std::vector<IFileProperties*>& retired);

// The time the rule weighs a file by: the later of its creation and modification times, when
// its data was last written where it lies (a file copied in keeps an older modification time).
uint64_t ClaimTimeOf(IFileProperties* properties);
