#pragma once
// The NTFS working form of an attribute's runs: each run keeps its first VCN, so that record
// numbers of $MFT map to sectors, lists compare, and extents of an attribute list append in
// order. Decoded from mapping pairs (model/MappingPairs.h) with the shared decoder.

#include <cstddef>
#include <cstdint>
#include <vector>

class IRSData;

// Widest field the check of on-disk pairs accepts; volumes above 2^31 clusters would need 5-byte
// offsets.
inline constexpr int kMaxValidatedFieldBytes = 4;

// The NTFS check of mapping pairs read from disk: header below 0x80, both nibbles at most
// kMaxValidatedFieldBytes, and the terminating 0 inside the count. Empty input is invalid.
bool ValidateMappingPairs(const uint8_t* bytes, size_t count);
// Sum of the length fields, accumulated in 32 bits and sign-extended. Stops at the terminator,
// at a pair that does not fit and at a length field of more than 4 bytes.
int64_t SumMappingPairLengths(const uint8_t* bytes, size_t count);

struct CNTFSRun {
  int64_t Lcn = 0;  // -1: sparse, no clusters on disk
  int64_t Vcn = 0;
  int64_t Length = 0;
  bool operator==(const CNTFSRun&) const = default;
};

class CNTFSRunList {
 public:
  void Clear() { runs_.clear(); }
  bool IsEmpty() const { return runs_.empty(); }
  size_t GetCount() const { return runs_.size(); }
  const CNTFSRun& operator[](size_t i) const { return runs_[i]; }
  std::vector<CNTFSRun>::const_iterator begin() const { return runs_.begin(); }
  std::vector<CNTFSRun>::const_iterator end() const { return runs_.end(); }
  void Append(const CNTFSRun& run) { runs_.push_back(run); }

  // Clear, then false for bytes that do not validate, else decode them and true.
  bool DecodeValidated(const uint8_t* bytes, size_t count);
  // Valid bytes: their runs, each VCN moved by firstVcn, go to the end. Invalid: nothing changes.
  void AppendExtent(const uint8_t* bytes, size_t count, int64_t firstVcn);
  // Ascending by first VCN (signed), equal VCNs keeping their order.
  void SortByVcn();
  // -1 for a VCN in a sparse run or in no run.
  int64_t VcnToLcn(int64_t vcn) const;
  bool ContainsLcn(int64_t lcn) const;
  // -1 unless a run that is not sparse holds the LCN.
  int64_t LcnToVcn(int64_t lcn) const;
  int64_t GetTotalClusters() const;
  void CopyTo(CNTFSRunList& other) const;
  bool Equals(const CNTFSRunList& other) const { return runs_ == other.runs_; }
  // Stored form: run count (8 bytes: 32-bit count, upper half 0), then LCN, length and first VCN
  // (8 bytes each) per run.
  void SaveRuns(IRSData* stream) const;
  // Appends the stored runs; a failing stream throws, keeping the runs loaded so far.
  void LoadRuns(IRSData* stream);

 private:
  std::vector<CNTFSRun> runs_;
};

// Decodes pairs and appends their runs, VCNs counting from 0; stops at the first pair that does
// not fit in count bytes or has a field over 8 bytes. No validation of its own.
void ParseMappingPairs(const uint8_t* bytes, size_t count, CNTFSRunList& list);
