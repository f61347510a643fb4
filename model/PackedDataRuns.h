#pragma once
// The compact form of a run list that file properties keep: mapping pairs (see MappingPairs.h)
// and, for data resident in a file-system record, the offset of the data inside that record. The pair bytes sit
// in the same heap block as the record, and the record knows their count: a found file costs a
// single small allocation for its runs.

#include <cstddef>
#include <cstdint>
#include <new>

class IDataRunList;
class IRSData;

class CPackedDataRuns {
 public:
  // Largest stored pair string accepted when loading; a longer one fails the load.
  static constexpr uint32_t kMaxStoredBytes = 16u << 20;

  // Null for a null list or a list without runs. The resident offset is taken (cut to 16 bits)
  // only from a resident list.
  static CPackedDataRuns* CreateFromList(IDataRunList* list);
  // A record over a copy of count pair bytes; null unless they are whole pairs with at least one
  // run, ending in the 0 at count - 1.
  static CPackedDataRuns* CreateFromBytes(const uint8_t* pairs, size_t count, uint16_t residentOffset);
  // One run {start, length}; what carved files use.
  static CPackedDataRuns* CreateFromRun(int64_t start, int64_t length);

  // A new list the caller deletes: a CResidentDataRunList with the first run when the record is
  // resident, else a CMappedDataRunList with every run; null when nothing decodes.
  IDataRunList* CreateDataRunList() const;
  // Bytes of the pairs including the final 0.
  int GetByteLength() const { return static_cast<int>(byteCount_); }
  const uint8_t* GetMappingPairs() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint16_t GetResidentOffset() const { return ResidentOffset; }

  // Stored form: byte count (4), the pair bytes, the resident offset (2). Nothing without a
  // stream.
  int Save(IRSData* stream) const;
  // The stored form of a record, or of no runs at all (count 0, offset 0) for null.
  static int SaveOrEmpty(const CPackedDataRuns* runs, IRSData* stream);
  // Reads one stored form and answers a new record, or null for no runs, for bytes that are not
  // whole pairs, and when the stream fails inside the record. A count above kMaxStoredBytes
  // throws CRSException 5 to the caller.
  static CPackedDataRuns* LoadNew(IRSData* stream);

  // The record and its pairs are one small block (model/SmallBlocks.h) of the record's size.
  static void operator delete(CPackedDataRuns* record, std::destroying_delete_t);

  uint16_t ResidentOffset = 0;

 private:
  explicit CPackedDataRuns(uint32_t byteCount) : byteCount_(byteCount) {}
  struct ExtraBytes {
    size_t count;
  };
  static void* operator new(size_t size, ExtraBytes extra);
  static void operator delete(void* block, ExtraBytes extra);
  uint8_t* pairs() { return reinterpret_cast<uint8_t*>(this + 1); }

  uint32_t byteCount_;
};
