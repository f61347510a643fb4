/*
 * Turns NTFS mapping pairs into runs of clusters and translates between a file's cluster numbers
 * (VCN) and the volume's (LCN). Both decoding methods validate the whole array before parsing, so
 * a malformed one adds no runs. Lookups scan the runs in list order and the first match wins; an
 * Lcn of -1 marks a run with no place on the volume.
 */
#include "fs/ntfs/NTFSRunList.h"

#include <algorithm>

#include "model/MappingPairs.h"
#include "model/RSData.h"
#include "model/StreamIO.h"

namespace {

// Position of value inside [first, first + length): true and the offset when inside. Unsigned
// differences, so hostile values cannot overflow.
bool Inside(int64_t value, int64_t first, int64_t length, uint64_t& offset) {
  if (length <= 0 || value < first) return false;
  offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(first);
  return offset < static_cast<uint64_t>(length);
}

int64_t AddWrap(int64_t a, uint64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + b); }

}  // namespace

// VCNs count from 0 in each call: lengths 3 and 5 give runs at VCN 0 and 3. An array that starts
// later in the file must be shifted by the caller.
void ParseMappingPairs(const uint8_t* bytes, size_t count, CNTFSRunList& list) {
  MappingPairsReader reader(bytes, count);
  uint64_t vcn = 0;
  int64_t start, length;
  while (reader.Next(start, length)) {
    list.Append(CNTFSRun{start, static_cast<int64_t>(vcn), length});
    vcn += static_cast<uint64_t>(length);
  }
}

// The old runs are gone even when this returns false.
bool CNTFSRunList::DecodeValidated(const uint8_t* bytes, size_t count) {
  Clear();
  if (!ValidateMappingPairs(bytes, count)) return false;
  ParseMappingPairs(bytes, count, *this);
  return true;
}

// Decodes into a separate list so that only the new runs are shifted: with firstVcn 100, runs at 0
// and 3 land at 100 and 103.
void CNTFSRunList::AppendExtent(const uint8_t* bytes, size_t count, int64_t firstVcn) {
  if (!ValidateMappingPairs(bytes, count)) return;
  CNTFSRunList extent;
  ParseMappingPairs(bytes, count, extent);
  for (CNTFSRun run : extent.runs_) {
    run.Vcn = AddWrap(run.Vcn, static_cast<uint64_t>(firstVcn));
    runs_.push_back(run);
  }
}

void CNTFSRunList::SortByVcn() {
  std::stable_sort(runs_.begin(), runs_.end(), [](const CNTFSRun& a, const CNTFSRun& b) { return a.Vcn < b.Vcn; });
}

// A run with Vcn 10, Length 4 and Lcn 500 maps VCN 12 to 502. The result -1 means either a run
// without clusters or a VCN outside the list.
int64_t CNTFSRunList::VcnToLcn(int64_t vcn) const {
  for (const CNTFSRun& run : runs_) {
    uint64_t offset;
    if (Inside(vcn, run.Vcn, run.Length, offset)) return run.Lcn == -1 ? -1 : AddWrap(run.Lcn, offset);
  }
  return -1;
}

bool CNTFSRunList::ContainsLcn(int64_t lcn) const {
  uint64_t offset;
  for (const CNTFSRun& run : runs_)
    if (run.Lcn != -1 && Inside(lcn, run.Lcn, run.Length, offset)) return true;
  return false;
}

int64_t CNTFSRunList::LcnToVcn(int64_t lcn) const {
  for (const CNTFSRun& run : runs_) {
    uint64_t offset;
    if (run.Lcn != -1 && Inside(lcn, run.Lcn, run.Length, offset)) return AddWrap(run.Vcn, offset);
  }
  return -1;
}

int64_t CNTFSRunList::GetTotalClusters() const {
  uint64_t total = 0;
  for (const CNTFSRun& run : runs_) total += static_cast<uint64_t>(run.Length);
  return static_cast<int64_t>(total);
}

void CNTFSRunList::CopyTo(CNTFSRunList& other) const {
  // Inserting a vector's own range into itself is undefined.
  if (&other == this) return;
  other.runs_.insert(other.runs_.end(), runs_.begin(), runs_.end());
}

void CNTFSRunList::SaveRuns(IRSData* stream) const {
  WriteU64(stream, static_cast<uint32_t>(runs_.size()));
  for (const CNTFSRun& run : runs_) {
    WriteI64(stream, run.Lcn);
    WriteI64(stream, run.Length);
    WriteI64(stream, run.Vcn);
  }
}

// Adds to the runs already present; field order must match SaveRuns.
void CNTFSRunList::LoadRuns(IRSData* stream) {
  const uint64_t count = ReadU64(stream);
  // No reservation from the untrusted count: the stream throws when its data ends.
  for (uint64_t i = 0; i < count; ++i) {
    CNTFSRun run;
    run.Lcn = ReadI64(stream);
    run.Length = ReadI64(stream);
    run.Vcn = ReadI64(stream);
    runs_.push_back(run);
  }
}

bool ValidateMappingPairs(const uint8_t* bytes, size_t count) {
  if (!bytes || count == 0) return false;
  size_t total = 0;
  // total < count holds at the top of the loop, so bytes[total] is inside the input.
  while (bytes[total] != 0) {
    const uint8_t header = bytes[total];
    if (header >= 0x80) return false;
    if ((header & 0x0F) > kMaxValidatedFieldBytes || (header >> 4) > kMaxValidatedFieldBytes) return false;
    // Header 0x21 means one length byte and two offset bytes, a step of 4. The next header or the
    // ending zero must still lie inside count.
    total += 1 + (header & 0x0F) + (header >> 4);
    if (total >= count) return false;
  }
  return true;
}

// Unlike ValidateMappingPairs, needs no ending zero: a bad pair ends the loop and the sum so far
// is returned. The sum wraps at 32 bits and is sign-extended, so 0x80000000 comes back negative.
int64_t SumMappingPairLengths(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  size_t p = 0;
  while (bytes && p < count && bytes[p] != 0) {
    const int lengthSize = bytes[p] & 0x0F;
    const int offsetSize = bytes[p] >> 4;
    if (lengthSize > kMaxValidatedFieldBytes) break;
    const size_t need = 1 + static_cast<size_t>(lengthSize) + static_cast<size_t>(offsetSize);
    if (need > count - p) break;
    uint32_t len = 0;
    for (int i = 0; i < lengthSize; ++i) len |= static_cast<uint32_t>(bytes[p + 1 + i]) << (8 * i);
    sum += len;
    p += need;
  }
  return static_cast<int64_t>(static_cast<int32_t>(sum));
}
