/*
 * Holds a file's runs in a deque in the order they arrive, walks them with one shared cursor and
 * streams them out and back. The merging adds compare a new run with the last one only, so runs
 * are never sorted or joined further back. A walk begins with GetFirstRun, which rewinds the
 * cursor that GetNextRun moves.
 */
#include "model/DataRunList.h"

#include "model/MappingPairs.h"
#include "model/RSData.h"
#include "model/StreamIO.h"

CDataRun* IDataRunList::GetFirstRun() {
  cursor_ = 0;
  if (runs_.empty()) return nullptr;
  return &runs_[0];
}

CDataRun* IDataRunList::GetNextRun() {
  // The cursor stops at the run count, so further calls past the end keep returning null.
  if (cursor_ < runs_.size()) ++cursor_;
  if (cursor_ >= runs_.size()) return nullptr;
  return &runs_[cursor_];
}

void IDataRunList::AddRunMerged(const CDataRun& run) {
  if (!runs_.empty()) {
    CDataRun& last = runs_.back();
    // Unsigned sums wrap where signed ones would be undefined on overflow; {10, 5} followed by
    // {15, 3} becomes {10, 8}.
    if (static_cast<uint64_t>(last.Start) + static_cast<uint64_t>(last.Length) == static_cast<uint64_t>(run.Start)) {
      last.Length = static_cast<int64_t>(static_cast<uint64_t>(last.Length) + static_cast<uint64_t>(run.Length));
      return;
    }
  }
  runs_.push_back(run);
}

void IDataRunList::AddRunOrHole(const CDataRun& run) {
  if (!runs_.empty()) {
    CDataRun& last = runs_.back();
    int64_t end = 0, length = 0;
    const bool joins = run.Start < 0 ? last.Start < 0
                                     : last.Start >= 0 && !__builtin_add_overflow(last.Start, last.Length, &end) &&
                                           end == run.Start;
    // A joined length that would overflow leaves the runs separate.
    if (joins && !__builtin_add_overflow(last.Length, run.Length, &length)) {
      last.Length = length;
      return;
    }
  }
  // Any negative start is stored as -1.
  runs_.push_back(run.Start < 0 ? CDataRun(-1, run.Length) : run);
}

int IDataRunList::Save(IRSData* stream) {
  int r = WriteU32(stream, static_cast<uint32_t>(runs_.size()));
  for (const CDataRun& run : runs_) {
    WriteI64(stream, run.Start);
    r = WriteI64(stream, run.Length);
  }
  return r;
}

int IDataRunList::Load(IRSData* stream) {
  const uint32_t count = ReadU32(stream);
  // No reservation: the count is untrusted, and the stream throws at its end.
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t start = ReadI64(stream);
    const int64_t length = ReadI64(stream);
    // If the stream throws midway, the runs read so far stay in the list.
    runs_.emplace_back(start, length);
  }
  return 1;
}

int CResidentDataRunList::Save(IRSData* stream) {
  IDataRunList::Save(stream);
  return WriteU32(stream, residentOffset_);
}

int CResidentDataRunList::Load(IRSData* stream) {
  IDataRunList::Load(stream);
  residentOffset_ = ReadU32(stream);
  return 1;
}

void CResidentDataRunList::Set(int64_t start, int64_t length, int residentOffset) {
  runs_.emplace_back(start, length);
  residentOffset_ = static_cast<uint32_t>(residentOffset);
}

int CMappedDataRunList::DecodeMappingPairs(const uint8_t* bytes, size_t count) {
  MappingPairsReader reader(bytes, count);
  int64_t start, length;
  while (reader.Next(start, length)) runs_.emplace_back(start, length);
  // Also 1 when decoding stopped early, so only the run count shows what was decoded.
  return 1;
}
