/*
 * Keeps a run list as one heap block, the record first and its mapping-pair bytes right behind,
 * and turns it back into a list or a stored form. CreateFromList and LoadNew both end in
 * CreateFromBytes, which checks the bytes before a record exists; CreateFromRun encodes its single
 * run itself and skips that check. The block is allocated and freed by a size worked out from the
 * pair count, so byteCount_ must keep its first value.
 */
#include "model/PackedDataRuns.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "model/DataRunList.h"
#include "model/MappingPairs.h"
#include "model/RSData.h"
#include "model/SmallBlocks.h"
#include "model/StreamIO.h"

void* CPackedDataRuns::operator new(size_t size, ExtraBytes extra) { return AllocateSmallBlock(size + extra.count); }
// Called by the language only when a constructor throws after the matching new; an ordinary delete
// takes the destroying form below.
void CPackedDataRuns::operator delete(void* block, ExtraBytes extra) {
  FreeSmallBlock(block, sizeof(CPackedDataRuns) + extra.count);
}
void CPackedDataRuns::operator delete(CPackedDataRuns* record, std::destroying_delete_t) {
  // Worked out before the destructor ends the object that holds byteCount_.
  const size_t bytes = sizeof(CPackedDataRuns) + record->byteCount_;
  record->~CPackedDataRuns();
  FreeSmallBlock(record, bytes);
}

CPackedDataRuns* CPackedDataRuns::CreateFromBytes(const uint8_t* pairs, size_t count, uint16_t residentOffset) {
  if (!pairs || count < 2 || count > kMaxStoredBytes) return nullptr;
  if (MappingPairsByteLength(pairs, count) != count) return nullptr;
  auto* record = new (ExtraBytes{count}) CPackedDataRuns(static_cast<uint32_t>(count));
  std::memcpy(record->pairs(), pairs, count);
  record->ResidentOffset = residentOffset;
  return record;
}

CPackedDataRuns* CPackedDataRuns::CreateFromList(IDataRunList* list) {
  if (!list) return nullptr;
  const std::vector<uint8_t> pairs = EncodeMappingPairs(list);
  if (pairs.empty()) return nullptr;
  const uint16_t resident =
      list->IsResident() ? static_cast<uint16_t>(list->GetResidentOffset()) : 0;
  return CreateFromBytes(pairs.data(), pairs.size(), resident);
}

CPackedDataRuns* CPackedDataRuns::CreateFromRun(int64_t start, int64_t length) {
  // One per carved file: encoded on the stack, copied once into the record.
  uint8_t pairs[1 + 2 * kMaxMappingFieldBytes + 1];
  // A start of -1 gets an offset field of no bytes, the NTFS form of a run with no place on disk.
  const int offsetSize = start == -1 ? 0 : SignedByteCount(start);
  size_t n = EncodeRun(offsetSize, SignedByteCount(length), start, length, pairs);
  // The final 0 counts in n: a one-byte length and a two-byte offset make 1 + 1 + 2 + 1 = 5 stored
  // bytes.
  pairs[n++] = 0;
  auto* record = new (ExtraBytes{n}) CPackedDataRuns(static_cast<uint32_t>(n));
  std::memcpy(record->pairs(), pairs, n);
  return record;
}

IDataRunList* CPackedDataRuns::CreateDataRunList() const {
  // A nonzero offset is the only mark of a resident record; 0 leads to the mapped list below.
  if (ResidentOffset != 0) {
    MappingPairsReader reader(GetMappingPairs(), byteCount_);
    int64_t start, length;
    if (!reader.Next(start, length)) return nullptr;
    auto* list = new CResidentDataRunList;
    list->Set(start, length, ResidentOffset);
    return list;
  }
  auto* list = new CMappedDataRunList;
  list->DecodeMappingPairs(GetMappingPairs(), byteCount_);
  return list;
}

int CPackedDataRuns::Save(IRSData* stream) const {
  if (!stream) return 0;
  WriteU32(stream, byteCount_);
  stream->Write(GetMappingPairs(), byteCount_);
  return WriteU16(stream, ResidentOffset);
}

int CPackedDataRuns::SaveOrEmpty(const CPackedDataRuns* runs, IRSData* stream) {
  if (runs) return runs->Save(stream);
  if (!stream) return 0;
  WriteU32(stream, 0);
  return WriteU16(stream, 0);
}

CPackedDataRuns* CPackedDataRuns::LoadNew(IRSData* stream) {
  if (!stream) return nullptr;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;
  uint16_t resident = 0;
  try {
    count = ReadU32(stream);
  } catch (const CRSException&) {
    return nullptr;
  }
  // Stands outside both try blocks, so this exception reaches the caller, while a failing stream
  // only gives null.
  if (count > kMaxStoredBytes) throw CRSException(RS_ERROR_SHORT_READ);
  try {
    // Read in slices so that a large stated count costs memory only as its bytes arrive.
    constexpr uint32_t kSlice = 64 * 1024;
    while (bytes.size() < count) {
      // A count of 150000 arrives as slices of 65536, 65536 and 18928 bytes.
      const uint32_t n = std::min<uint32_t>(kSlice, count - static_cast<uint32_t>(bytes.size()));
      const size_t at = bytes.size();
      bytes.resize(at + n);
      ReadExact(stream, bytes.data() + at, n);
    }
    resident = ReadU16(stream);
  } catch (const CRSException&) {
    return nullptr;
  }
  // Tested only after the offset is read, so an empty form still uses up its six bytes and the
  // stream stands behind it.
  if (count == 0) return nullptr;
  return CreateFromBytes(bytes.data(), bytes.size(), resident);
}
