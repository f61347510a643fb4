#pragma once
// File samples and the cluster-use map.
//
// While a complete search reads directory entries and file records it notes named files of
// known types with the sector of the entry and the file's first cluster. At the end each
// candidate partition counts how many of them start exactly where the carving found a file of
// the same type (CSearchedPartitionInfo::MatchedFiles), which feeds the evaluation.
//
// Once a partition's tree is built, the clusters its files use are marked in a bit vector;
// CClusterUseBitMap answers whether a sector lies in a used cluster, so that only carved files in
// unused space are added under the partition.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CFoundFileIndex;
class CSearchedPartitionInfo;

// The file-type id (1-73) of an extension of 1 to 4 characters, ASCII case-insensitive; 0 when
// unknown.
int FileTypeOfExtension(std::string_view extension);
// The extension of a name: empty for names of 2 characters or fewer, without a '.', with the
// '.' first, or with 5 or more characters after the last '.'.
std::u16string_view ExtensionOfName(std::u16string_view name);

class CFileSample {
 public:
  CFileSample() = default;
  // False (nothing stored) when the name has no known extension or a position is negative.
  // count is the name's length in characters.
  bool SetFromWideName(const char16_t* name, uint8_t count, int64_t firstCluster, int64_t entryPosition);
  bool SetFromName(const char* name, uint8_t count, int64_t firstCluster, int64_t entryPosition);
  uint16_t GetType() const { return Type; }
  int64_t GetFirstCluster() const { return FirstCluster; }
  int64_t GetEntryPosition() const { return EntryPosition; }

 private:
  bool Store(std::u16string_view name, int64_t firstCluster, int64_t entryPosition);

  uint16_t Type = 0;
  int64_t FirstCluster = -1;   // counted from the partition's DataStartSector
  int64_t EntryPosition = -1;  // the sector the entry or record was read from
};

class CFileSampleList {
 public:
  CFileSampleList() = default;
  ~CFileSampleList() = default;
  void Clear() { Samples.clear(); }
  void Add(const CFileSample& sample) { Samples.push_back(sample); }
  void AddName(const char* name, uint8_t count, int64_t firstCluster, int64_t entryPosition);
  // Adds to the partition's MatchedFiles one for every sample inside it whose first cluster holds
  // a carved file of the same type. Samples ascend by entry position: the first one at or past
  // the partition's end ends the walk.
  void CountMatches(CFoundFileIndex* index, CSearchedPartitionInfo* partition) const;
  const std::vector<CFileSample>& GetSamples() const { return Samples; }

 private:
  std::vector<CFileSample> Samples;
};

class IIsClusterUsed {
 public:
  virtual ~IIsClusterUsed() = default;
  virtual bool IsClusterUsed(int64_t sector) = 0;
};

// Bit c of the vector (byte c / 8, bit c % 8, least significant first) tells whether cluster c is
// used. The vector stays the caller's.
struct CClusterUseSource {
  const uint8_t* Bitmap = nullptr;
  int64_t BaseSector = 0;  // the sector of cluster 0
  int SectorsPerCluster = 1;
  uint64_t ClusterCount = 0;
  void Set(const uint8_t* bitmap, int64_t baseSector, int sectorsPerCluster, uint64_t clusterCount);
};

class CClusterUseBitMap : public IIsClusterUsed {
 public:
  explicit CClusterUseBitMap(const CClusterUseSource& source) : Source(source) {}
  // Everything outside the described clusters counts as used, and so does every sector when
  // the cluster size is not positive.
  bool IsClusterUsed(int64_t sector) override;

 private:
  CClusterUseSource Source;
};
