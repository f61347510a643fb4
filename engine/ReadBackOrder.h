#pragma once
// The order in which what a scan could not read yet is read back once its list is shown: first
// the stretches inside what was found (the found files' and folders' data, and the files' own
// records: what the user may ask for), then the rest of the disk.

#include <cstdint>
#include <functional>
#include <vector>

class CFileSystemNode;
class IStorageDevice;

struct ReadBackRange {
  IStorageDevice* device = nullptr;  // the scanned device, or the view of it a found tree reads
  uint64_t first = 0;
  uint64_t count = 0;
};

// The stretches of the found trees that hold sectors not read yet, through the device each tree
// reads (an Ext2/Ext3 tree reads 512-byte sectors), by device and position, joined as
// JoinNearRanges joins them. Walks every node once.
std::vector<ReadBackRange> FirstToReadBack(const std::vector<CFileSystemNode*>& roots, IStorageDevice* device);

// Sorts the ranges and joins those of one device less than kNearBytes apart: the files of one
// damaged area are read back as one stretch, so that a dead one costs a few failed reads at its
// ends once, not at the ends of every file in it.
void JoinNearRanges(std::vector<ReadBackRange>& ranges);
inline constexpr uint64_t kNearBytes = 4 << 20;

// Reads back those stretches, then the whole device; stop() true ends it at once (it is asked
// before each read and may wait there). Answers the sectors that came back.
uint64_t ReadBackInOrder(IStorageDevice* device, const std::vector<ReadBackRange>& first,
                         const std::function<bool()>& stop);
