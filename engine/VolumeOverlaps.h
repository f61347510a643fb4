#pragma once
// Two volumes a deep scan keeps may lie over each other: a disk repartitioned and formatted again
// keeps the older volume whole where the newer one did not write, and both are kept. Where they
// meet, the rule for who owns a cluster (model/ClusterClaims.h) weighs the files each volume
// claims there, across the two volumes, in 512-byte units of the disk:
//   - records of one volume that stand as it wrote them (CSearchedPartitionInfo::
//     GetStandingRecords) hold their sectors now: a file of the other volume loses what lay there
//     (overwritten), and the volume whose records they are is the newer of the two;
//   - where files of both claim a sector and one volume is known to be the newer, a sector the
//     newer one's file records is that file's: the older one's file loses it (overwritten); one
//     the newer file's reading only guesses (a deleted FAT file's clusters past its first) takes
//     nothing, and both files are uncertain;
//   - where nothing tells which volume is the newer (records of neither lie on the other's files,
//     or records of each do), both files keep what they read, uncertain.
// Files that meet nothing of the other volume, and volumes that do not overlap, stay as they are.

#include <cstddef>
#include <cstdint>
#include <vector>

class CFileNode;
class CSearchedPartitionInfo;
class IFileProperties;
class IStorageDevice;

// A stretch [First, End) of 512-byte units of the disk.
struct DiskStretch {
  int64_t First = 0;
  int64_t End = 0;
  bool operator==(const DiskStretch&) const = default;
};

// One volume's side where it overlaps another: the stretches its files claim (File numbers the
// file within the side; Recorded: its own metadata names them, not a guess) and the stretches of
// its standing records (sorted, apart).
struct VolumeSide {
  struct Claim {
    DiskStretch At;
    uint32_t File = 0;
    bool Recorded = true;
  };
  std::vector<Claim> Claims;
  std::vector<DiskStretch> Records;
};

// What the other volume costs one file: the stretches it lost (sorted, apart) and whether what
// it read elsewhere is in doubt.
struct VolumeVerdict {
  uint32_t File = 0;
  std::vector<DiskStretch> Lost;
  bool Uncertain = false;
};

// Weighs the files of two overlapping volumes against each other; the verdicts of the files of
// a and of b that changed, by file number.
void WeighTwoVolumes(const VolumeSide& a, const VolumeSide& b, std::vector<VolumeVerdict>& forA,
                     std::vector<VolumeVerdict>& forB);

// A kept volume and the root of its tree.
struct KeptVolume {
  CSearchedPartitionInfo* Partition = nullptr;
  CFileNode* Root = nullptr;
};

// Weighs every two overlapping volumes of a deep scan on device. A changed file gets new
// properties (shared by its clones); the old ones go to retired, as the tree may be shown.
// Returns how many files changed.
size_t WeighOverlappingVolumes(const std::vector<KeptVolume>& volumes, IStorageDevice* device,
                               std::vector<IFileProperties*>& retired);
