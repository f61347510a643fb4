#pragma once
// Run lists: where a found file's content lies, as stretches {start, length} in the unit of its
// file system (clusters or blocks; 512-byte sectors for carved files). A start of -1 is a
// sparse run, read as zeros. Lists are built by the searches (each file system derives its own
// lists in its folder) and by CPackedDataRuns, walked with the cursor by one reader at a time,
// and deleted by that reader.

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

// The kinds of the model's own lists. A file system that keeps runs of its own kind numbers it in
// its folder, apart from these; the kind is a label for callers and tests and is never saved.
inline constexpr int DATA_RUN_RESIDENT = 1;  // the data lies inside a record of the file system
inline constexpr int DATA_RUN_MAPPED = 2;    // runs decoded from mapping pairs
inline constexpr int DATA_RUN_RAW = 3;       // a carved file's sectors

class IDataRunList {
 public:
  virtual ~IDataRunList() = default;
  virtual int IsResident() { return 0; }
  virtual int GetResidentOffset() { return 0; }
  // Stored form: run count (4 bytes), then start and length (8 bytes each) per run.
  virtual int Save(IRSData* stream);
  // Appends the stored runs to those already held.
  virtual int Load(IRSData* stream);
  virtual int GetKind() = 0;

  // Null for an empty list; otherwise puts the cursor on the first run.
  CDataRun* GetFirstRun();
  // Null once the cursor has passed the last run (it then stays at the end).
  CDataRun* GetNextRun();
  bool IsAtEnd() const { return cursor_ >= runs_.size(); }
  void AddRun(const CDataRun& run) { runs_.push_back(run); }
  void AppendRun(int64_t start, int64_t length) { runs_.emplace_back(start, length); }
  // Extends the last run when the new one starts where it ends, else appends.
  void AddRunMerged(const CDataRun& run);
  // The same for runs that may be holes (start -1): a hole extends a hole before it, a run with
  // data the run with data it follows; a hole is never extended by data nor data by a hole.
  void AddRunOrHole(const CDataRun& run);

  size_t GetRunCount() const { return runs_.size(); }
  const std::deque<CDataRun>& Runs() const { return runs_; }

 protected:
  std::deque<CDataRun> runs_;
  size_t cursor_ = 0;
};

// Data held inside a file-system record: one run locating the record, and where the data starts
// inside it. Stored form: the base's, then the offset (4 bytes).
class CResidentDataRunList : public IDataRunList {
 public:
  int IsResident() override { return 1; }
  int GetResidentOffset() override { return static_cast<int>(residentOffset_); }
  int Save(IRSData* stream) override;
  int Load(IRSData* stream) override;
  int GetKind() override { return DATA_RUN_RESIDENT; }
  void Set(int64_t start, int64_t length, int residentOffset);

 private:
  uint32_t residentOffset_ = 0;
};

// Runs read from mapping pairs (MappingPairs.h): what packed records decode into.
class CMappedDataRunList : public IDataRunList {
 public:
  int GetKind() override { return DATA_RUN_MAPPED; }
  // Appends the runs of the pairs that fit in count bytes; stops at the first bad pair.
  int DecodeMappingPairs(const uint8_t* bytes, size_t count);
};

class CRAWDataRunList : public IDataRunList {
 public:
  int GetKind() override { return DATA_RUN_RAW; }
};
