#pragma once
// Run lists: where a found file's content lies, as stretches {start, length} in the unit of its
// file system (clusters, Ext2 blocks, 512-byte sectors for carved files). A start of -1 is a
// sparse run, read as zeros. Lists are built by the searches and by CPackedDataRuns, walked with
// the cursor by one reader at a time, and deleted by that reader.

#include <cstddef>
#include <cstdint>
#include <deque>

class IRSData;

struct CDataRun {
  int64_t Start = 0;   // -1: sparse, no data on disk
  int64_t Length = 0;

  CDataRun() = default;
  CDataRun(int64_t start, int64_t length) : Start(start), Length(length) {}
  void Clear() { Start = 0; Length = 0; }
  void CopyFrom(const CDataRun& other) { *this = other; }
  void Set(int64_t start, int64_t length) { Start = start; Length = length; }
  bool operator==(const CDataRun&) const = default;
};

enum EDataRunKind : int {
  DATA_RUN_FAT = 0,
  DATA_RUN_NTFS_RESIDENT = 1,
  DATA_RUN_NTFS_NONRESIDENT = 2,
  DATA_RUN_RAW = 3,
  DATA_RUN_EXT2 = 4,
  DATA_RUN_EXFAT = 5,
};

class IDataRunList {
 public:
  virtual ~IDataRunList() = default;
  virtual int IsResident() { return 0; }
  virtual int GetResidentOffset() { return 0; }
  // Stored form: run count (4 bytes), then start and length (8 bytes each) per run.
  virtual int Save(IRSData* stream);
  // Appends the stored runs to those already held.
  virtual int Load(IRSData* stream);
  virtual EDataRunKind GetKind() = 0;

  // Null for an empty list; otherwise puts the cursor on the first run.
  CDataRun* GetFirstRun();
  // Null once the cursor has passed the last run (it then stays at the end).
  CDataRun* GetNextRun();
  bool IsAtEnd() const { return cursor_ >= runs_.size(); }
  void AddRun(const CDataRun& run) { runs_.push_back(run); }
  void AppendRun(int64_t start, int64_t length) { runs_.emplace_back(start, length); }
  // Extends the last run when the new one starts where it ends, else appends.
  void AddRunMerged(const CDataRun& run);

  size_t GetRunCount() const { return runs_.size(); }
  const std::deque<CDataRun>& Runs() const { return runs_; }

 protected:
  std::deque<CDataRun> runs_;
  size_t cursor_ = 0;
};

class CFATDataRunList : public IDataRunList {
 public:
  EDataRunKind GetKind() override { return DATA_RUN_FAT; }
  // As the base, but never extends a sparse run.
  void AddRunMerged(const CDataRun& run);
};

class CResidentNTFSDataRunList : public IDataRunList {
 public:
  int IsResident() override { return 1; }
  int GetResidentOffset() override { return static_cast<int>(residentOffset_); }
  int Save(IRSData* stream) override;
  int Load(IRSData* stream) override;
  EDataRunKind GetKind() override { return DATA_RUN_NTFS_RESIDENT; }
  // One run locating the record that holds the data, and where the data starts inside it.
  void Set(int64_t start, int64_t length, int residentOffset);

 private:
  uint32_t residentOffset_ = 0;
};

class CNoneResidentNTFSDataRunList : public IDataRunList {
 public:
  EDataRunKind GetKind() override { return DATA_RUN_NTFS_NONRESIDENT; }
  // Appends the runs of the pairs that fit in count bytes; stops at the first bad pair.
  int DecodeMappingPairs(const uint8_t* bytes, size_t count);
};

class CRAWDataRunList : public IDataRunList {
 public:
  EDataRunKind GetKind() override { return DATA_RUN_RAW; }
};

class CExt2DataRunList : public IDataRunList {
 public:
  EDataRunKind GetKind() override { return DATA_RUN_EXT2; }
};

class CExFatDataRunList : public IDataRunList {
 public:
  EDataRunKind GetKind() override { return DATA_RUN_EXFAT; }
};
