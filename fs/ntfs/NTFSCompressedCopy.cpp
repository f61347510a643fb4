/*
 * Sends a compressed file's content to a sink in file order until the byte budget or the run list
 * is used up. The run list is first checked and copied into a local vector. Each pass of the main
 * loop then either emits a long hole as zeros in one step or gathers the pieces of one unit, reads
 * them from the source and decodes or copies them. Every pass starts on a unit boundary, so a unit
 * can be judged by its own pieces alone. The two predicates look only at the property type and the
 * attribute bits.
 */
#include "fs/ntfs/NTFSCompressedCopy.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <vector>

#include "fs/ntfs/Lznt1.h"
#include "model/DataRunList.h"
#include "model/FileProperties.h"
#include "platform/Log.h"

namespace {

constexpr int64_t kUnitClusters = 16;
// The attribute bits of an NTFS file that change how its data is stored.
constexpr uint16_t kAttrEncrypted = 0x40;
constexpr uint16_t kAttrCompressed = 0x800;

// Callers return any nonzero result at once, which works only while CONTENT_COPY_OK is zero. Every
// sink error other than a cancel becomes a failure.
int SinkResult(int err) {
  return err == kContentCancelled ? CONTENT_COPY_CANCELLED : err ? CONTENT_COPY_FAILED : CONTENT_COPY_OK;
}

}  // namespace

// A file with both bits set (0x840) counts as encrypted and not as compressed.
bool IsNtfsCompressed(IFileProperties* properties) {
  return properties && properties->GetPropertiesType() == PROPERTIES_NTFS &&
         (properties->GetAttributes() & kAttrCompressed) && !(properties->GetAttributes() & kAttrEncrypted);
}

bool IsNtfsEncrypted(IFileProperties* properties) {
  return properties && properties->GetPropertiesType() == PROPERTIES_NTFS && (properties->GetAttributes() & kAttrEncrypted);
}

int CopyCompressedRuns(IDataRunList& list, uint64_t bytes, IClusterSource& source, IContentSink& sink) {
  const size_t clusterBytes = source.ClusterBytes();
  if (clusterBytes == 0 || clusterBytes > kMaxCompressedClusterBytes) return CONTENT_COPY_FAILED;
  const size_t unitBytes = clusterBytes * kUnitClusters;  // at most 64 KiB
  std::vector<CDataRun> runs;
  for (CDataRun* run = list.GetFirstRun(); run; run = list.GetNextRun()) {
    // A start of -1 marks a hole. Any other negative start, or a negative length, fails the copy
    // before the sink has received a byte.
    if (run->Length < 0 || (run->Start < 0 && run->Start != -1)) {
      LogInfo("%s: run {%" PRId64 ", %" PRId64 "} is not valid", __func__, run->Start, run->Length);
      return CONTENT_COPY_FAILED;
    }
    // An empty run would take a slot in pieces without adding a cluster. Without such runs each
    // piece holds at least one cluster, so 16 slots always suffice.
    if (run->Length > 0) runs.push_back(*run);
  }
  std::unique_ptr<uint8_t[]> unit(new uint8_t[unitBytes]);
  std::unique_ptr<uint8_t[]> packed(new uint8_t[unitBytes]);
  size_t runIndex = 0;
  int64_t inRun = 0;  // clusters of runs[runIndex] already used
  // Equals no run index, so the first pass asks about cancelling too; after that the source is
  // asked once for each run entered.
  size_t cancelChecked = SIZE_MAX;
  struct Piece {
    int64_t lcn;  // -1 sparse
    int64_t count;
  };
  while (bytes > 0 && runIndex < runs.size()) {
    if (cancelChecked != runIndex) {
      cancelChecked = runIndex;
      if (source.Cancelled()) return CONTENT_COPY_FAILED;
    }
    // Whole sparse units at once: a long hole costs one step.
    const CDataRun& current = runs[runIndex];
    if (current.Start == -1 && current.Length - inRun >= kUnitClusters) {
      const int64_t units = (current.Length - inRun) / kUnitClusters;
      // Comparing by division first keeps a huge hole from overflowing the product. With
      // 65536-byte units and 100000 bytes left, a hole of 2 units gives 100000 and a hole of 1
      // unit gives 65536.
      const uint64_t holeBytes = static_cast<uint64_t>(units) > bytes / unitBytes
                                     ? bytes
                                     : std::min<uint64_t>(bytes, static_cast<uint64_t>(units) * unitBytes);
      if (const int r = SinkResult(sink.Zeros(holeBytes))) return r;
      if (source.Progress(holeBytes) == kContentCancelled) return CONTENT_COPY_CANCELLED;
      bytes -= holeBytes;
      // Clusters beyond the last whole unit stay in the run: a hole of 40 moves inRun to 32 and
      // leaves 8 to begin the next unit.
      inRun += units * kUnitClusters;
      if (inRun == current.Length) {
        ++runIndex;
        inRun = 0;
      }
      continue;
    }
    // The pieces of this unit.
    Piece pieces[kUnitClusters];
    int pieceCount = 0;
    int64_t have = 0;
    while (have < kUnitClusters && runIndex < runs.size()) {
      const CDataRun& r = runs[runIndex];
      const int64_t take = std::min(kUnitClusters - have, r.Length - inRun);
      pieces[pieceCount++] = {r.Start == -1 ? -1 : r.Start + inRun, take};
      have += take;
      inRun += take;
      if (inRun == r.Length) {
        ++runIndex;
        inRun = 0;
        if (have < kUnitClusters && runIndex < runs.size()) {
          cancelChecked = runIndex;
          if (source.Cancelled()) return CONTENT_COPY_FAILED;
        }
      }
    }
    int64_t leadingData = 0;
    int firstSparse = pieceCount;
    for (int i = 0; i < pieceCount; ++i) {
      if (pieces[i].lcn == -1) {
        firstSparse = i;
        break;
      }
      leadingData += pieces[i].count;
    }
    bool restSparse = true;
    for (int i = firstSparse; i < pieceCount; ++i) restSparse = restSparse && pieces[i].lcn == -1;
    // 5 data clusters and then 11 sparse ones make a compressed unit. 16 data clusters fail the
    // leadingData limit, and 4 data, 4 sparse, 8 data fail restSparse, so both are copied plainly.
    const bool compressed = have == kUnitClusters && leadingData > 0 && leadingData < kUnitClusters && restSparse;

    size_t produced = 0;
    if (compressed) {
      size_t at = 0;
      for (int i = 0; i < firstSparse; ++i) {
        if (source.ReadClusters(packed.get() + at, pieces[i].lcn, pieces[i].count)) {
          LogInfo("%s: compressed run at cluster %" PRId64 " lies outside the device", __func__, pieces[i].lcn);
          return CONTENT_COPY_FAILED;
        }
        at += static_cast<size_t>(pieces[i].count) * clusterBytes;
      }
      DecodeCompressionUnit(unit.get(), unitBytes, packed.get(), at);
      produced = unitBytes;
    } else {
      size_t at = 0;
      for (int i = 0; i < pieceCount; ++i) {
        const size_t n = static_cast<size_t>(pieces[i].count) * clusterBytes;
        if (pieces[i].lcn == -1) {
          std::memset(unit.get() + at, 0, n);
        } else if (source.ReadClusters(unit.get() + at, pieces[i].lcn, pieces[i].count)) {
          LogInfo("%s: run at cluster %" PRId64 " lies outside the device", __func__, pieces[i].lcn);
          return CONTENT_COPY_FAILED;
        }
        at += n;
      }
      produced = at;
    }
    // The last unit is cut to the budget: of 70000 bytes in 65536-byte units, the second write
    // gets 4464.
    const uint64_t n = std::min<uint64_t>(produced, bytes);
    if (const int r = SinkResult(sink.Write(unit.get(), static_cast<size_t>(n)))) return r;
    if (source.Progress(n) == kContentCancelled) return CONTENT_COPY_CANCELLED;
    bytes -= n;
    if (have < kUnitClusters) break;  // the run list ended inside this unit
  }
  return CONTENT_COPY_OK;
}
