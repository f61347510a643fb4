#include "fs/ntfs/NTFSVolumeBitmap.h"

#include <algorithm>
#include <cstring>

#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "platform/ByteReader.h"
#include "storage/StorageDevice.h"

namespace {

// The record number of $Bitmap.
constexpr int64_t kBitmapRecord = 6;

// Ranges {first, end} in order of their first, those that meet or overlap joined.
template <class Range>
void SortAndJoin(std::vector<Range>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  size_t kept = 0;
  for (const Range& r : ranges) {
    if (kept > 0 && r.first <= ranges[kept - 1].end)
      ranges[kept - 1].end = std::max(ranges[kept - 1].end, r.end);
    else
      ranges[kept++] = r;
  }
  ranges.resize(kept);
}

int UsableSectorSize(IStorageDevice* device) {
  const int s = device ? device->GetSectorSize() : 0;
  return s >= 512 && s <= 65536 && (s & (s - 1)) == 0 ? s : 0;
}

}  // namespace

CNtfsVolumeBitmap::CNtfsVolumeBitmap(IStorageDevice* device, int64_t baseSector, int sectorsPerCluster,
                                     const CNTFSRunList& runs, int64_t bytes)
    : device_(device),
      base_(baseSector),
      spc_(sectorsPerCluster),
      sectorSize_(UsableSectorSize(device)),
      pageBytes_(std::max<size_t>(kPageBytes, static_cast<size_t>(sectorSize_))),
      bytes_(std::max<int64_t>(bytes, 0)) {
  runs.CopyTo(runs_);
  // Without a geometry nothing can be read: every cluster counts as free.
  if (sectorSize_ == 0 || spc_ <= 0 || base_ < 0) {
    bytes_ = 0;
    return;
  }
  // No more bits than the runs hold, nor than the device has clusters: a damaged size must not
  // make the stretches walk pages that cannot exist.
  const int64_t clusterBytes = static_cast<int64_t>(spc_) * sectorSize_;
  const int64_t held = CheckedMul(runs_.GetTotalClusters(), clusterBytes);
  if (held >= 0) bytes_ = std::min(bytes_, held);
  const uint64_t total = device_->GetTotalSectors();
  const uint64_t clusters = total > static_cast<uint64_t>(base_) ? (total - static_cast<uint64_t>(base_)) / static_cast<uint64_t>(spc_) : 0;
  bytes_ = std::min<int64_t>(bytes_, static_cast<int64_t>(std::min<uint64_t>(clusters / 8 + 1, INT64_MAX)));
}

const uint8_t* CNtfsVolumeBitmap::Page(int64_t index) {
  const auto kept = slotOf_.find(index);
  if (kept != slotOf_.end()) return slots_[kept->second].get();

  std::unique_ptr<uint8_t[]> page(new uint8_t[pageBytes_]());
  const int64_t clusterBytes = static_cast<int64_t>(spc_) * sectorSize_;
  const int64_t first = CheckedMul(index, static_cast<int64_t>(pageBytes_));
  bool readable = first >= 0;
  for (size_t at = 0; readable && at < pageBytes_;) {
    const int64_t offset = first + static_cast<int64_t>(at);
    if (offset >= bytes_) break;
    const int64_t within = offset % clusterBytes;
    const int64_t lcn = runs_.VcnToLcn(offset / clusterBytes);
    const int64_t sector = lcn < 0 ? -1 : ClusterToSector(base_, lcn, spc_, within / sectorSize_);
    const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(pageBytes_ - at), clusterBytes - within));
    readable = sector >= 0 &&
               device_->ReadSectors(page.get() + at, static_cast<uint64_t>(sector), take / static_cast<size_t>(sectorSize_)) != 0;
    at += take;
  }
  // An unreadable page is kept too (as null), so that it is not asked of the device again.
  if (!readable) page.reset();
  size_t slot;
  if (slots_.size() < kMostPages) {
    slot = slots_.size();
    slots_.push_back(std::move(page));
    pageOf_.push_back(index);
  } else {
    // The oldest page goes: a scan asks in record order, and its files lie mostly in order too.
    slot = nextVictim_;
    nextVictim_ = (nextVictim_ + 1) % kMostPages;
    slotOf_.erase(pageOf_[slot]);
    slots_[slot] = std::move(page);
    pageOf_[slot] = index;
  }
  slotOf_.emplace(index, slot);
  return slots_[slot].get();
}

int64_t CNtfsVolumeBitmap::Stretch(int64_t lcn, int64_t end, bool* inUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t covered = std::min(end, ClusterCount());
  bool state = false;
  int64_t c = std::max<int64_t>(lcn, 0);
  if (c < covered) {
    const int64_t perPage = static_cast<int64_t>(pageBytes_) * 8;
    bool first = true;
    while (c < covered) {
      const int64_t page = c / perPage;
      const int64_t origin = page * perPage;
      const int64_t pageEnd = std::min(covered, origin + perPage);
      const uint8_t* p = Page(page);
      if (!p) {
        if (first) state = false;
        if (state) break;
        first = false;
        c = pageEnd;
        continue;
      }
      while (c < pageEnd) {
        const int64_t bit = c - origin;
        const uint8_t byte = p[bit >> 3];
        if (first) {
          state = (byte >> (bit & 7)) & 1;
          first = false;
        }
        // Whole words and bytes of the same state at once: most of a bitmap is runs of them.
        if ((bit & 63) == 0 && c + 64 <= pageEnd) {
          uint64_t word;
          std::memcpy(&word, p + (bit >> 3), sizeof word);
          if (word == (state ? ~uint64_t{0} : 0)) {
            c += 64;
            continue;
          }
        }
        if ((bit & 7) == 0 && c + 8 <= pageEnd && byte == (state ? 0xFF : 0x00)) {
          c += 8;
          continue;
        }
        if (((byte >> (bit & 7)) & 1) != state) {
          *inUse = state;
          return c;
        }
        ++c;
      }
    }
  }
  *inUse = state;
  // What the bitmap does not reach is free, like the stretch that reaches its end free.
  return state ? c : std::max(c, end);
}

std::unique_ptr<CNtfsVolumeBitmap> OpenNtfsVolumeBitmap(IStorageDevice* device, int64_t baseSector,
                                                        int sectorsPerCluster, const CNTFSRunList& mftRuns,
                                                        int sectorsPerRecord) {
  const int S = UsableSectorSize(device);
  if (S == 0 || sectorsPerCluster <= 0) return nullptr;
  const int64_t sector = RecordNumberToSector(kBitmapRecord, sectorsPerCluster, baseSector, mftRuns, sectorsPerRecord);
  if (sector < 0) return nullptr;
  const int64_t count = std::max<int64_t>(sectorsPerRecord, (static_cast<int64_t>(kInterpretedRecordBytes) + S - 1) / S);
  const size_t length = static_cast<size_t>(count) * static_cast<size_t>(S);
  if (length > static_cast<size_t>(kMaxFileRecordSize) * 2) return nullptr;
  std::vector<uint8_t> record(length, 0);
  if (!device->ReadSectors(record.data(), static_cast<uint64_t>(sector), static_cast<uint64_t>(count))) return nullptr;
  CNTFSRecordView view(record.data(), length, false);
  if (!view.IsValid() || !view.IsInUse() || !IsBitmapRecord(view)) return nullptr;
  CNTFSRunList runs;
  int64_t bytes = 0;
  if (!CollectDataRuns(view, runs, false, &bytes) || runs.IsEmpty() || bytes <= 0) return nullptr;
  return std::make_unique<CNtfsVolumeBitmap>(device, baseSector, sectorsPerCluster, runs, bytes);
}

ClusterStretch StretchInOtherClusters(ClusterStretch other, int64_t otherBase, int otherSpc, int64_t base, int spc) {
  return [other = std::move(other), otherBase, otherSpc, base, spc](int64_t lcn, int64_t end, bool* held) -> int64_t {
    *held = false;
    if (!other || spc <= 0 || otherSpc <= 0 || lcn < 0 || end <= lcn || otherBase < 0) return end;
    const int64_t first = ClusterToSector(base, lcn, spc);
    if (first < 0) return end;
    int64_t last = ClusterToSector(base, end, spc);  // one past the range
    if (last < 0) {
      // Too far to say in sectors: answer for this cluster alone.
      end = lcn + 1;
      last = first + spc;
    }
    // Whole clusters of ours before a sector, and up to (covering) it.
    const auto oursBefore = [&](int64_t sector) { return sector <= base ? 0 : (sector - base) / spc; };
    const auto oursUpTo = [&](int64_t sector) { return sector <= base ? 0 : (sector - base - 1) / spc + 1; };
    if (last <= otherBase) return end;
    if (first < otherBase) {
      const int64_t before = oursBefore(otherBase);
      if (before > lcn) return std::min(end, before);
    }
    const int64_t o0 = (std::max(first, otherBase) - otherBase) / otherSpc;
    const int64_t o1 = (last - otherBase - 1) / otherSpc + 1;
    const auto sectorOf = [&](int64_t o) {
      const int64_t s = ClusterToSector(otherBase, o, otherSpc);
      return s < 0 ? INT64_MAX : s;
    };
    bool state = false;
    int64_t oEnd = other(o0, o1, &state);
    if (oEnd <= o0) return end;
    if (!state) {
      const int64_t free = oursBefore(std::min(sectorOf(oEnd), last));
      if (free > lcn || oEnd >= o1) return std::max(lcn + 1, std::min(end, free));
      // This cluster of ours reaches into the other's next stretch, a held one.
      oEnd = other(oEnd, o1, &state);
      if (!state) return lcn + 1;
    }
    *held = true;
    return std::min(end, std::max(lcn + 1, oursUpTo(std::min(sectorOf(oEnd), last))));
  };
}

ClusterStretch EitherHeld(ClusterStretch a, ClusterStretch b) {
  if (!a) return b;
  if (!b) return a;
  return [a = std::move(a), b = std::move(b)](int64_t lcn, int64_t end, bool* held) -> int64_t {
    bool ha = false, hb = false;
    const int64_t ea = a(lcn, end, &ha);
    const int64_t eb = b(lcn, end, &hb);
    *held = ha || hb;
    if (ha && hb) return std::max(ea, eb);
    if (ha) return ea;
    if (hb) return eb;
    return std::min(ea, eb);
  };
}

void CClusterRanges::Add(int64_t first, int64_t count) {
  const int64_t end = CheckedAdd(first, count);
  if (first < 0 || count <= 0 || end < 0) return;
  ranges_.push_back({first, end});
  sorted_ = false;
  if (ranges_.size() >= joinAt_) {
    SortAndJoin(ranges_);
    sorted_ = true;
    joinAt_ = std::max(joinAt_, 2 * ranges_.size());
  }
}

int64_t CClusterRanges::Stretch(int64_t lcn, int64_t end, bool* held) {
  if (!sorted_) {
    SortAndJoin(ranges_);
    sorted_ = true;
  }
  // The first range that ends after lcn.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), lcn, [](int64_t v, const Range& r) { return v < r.end; });
  if (it != ranges_.end() && it->first <= lcn) {
    *held = true;
    return std::min(it->end, end);
  }
  *held = false;
  return it == ranges_.end() ? end : std::min(it->first, end);
}

CClusterRanges CClusterRanges::Common(CClusterRanges& other) {
  for (CClusterRanges* r : {this, &other}) {
    if (!r->sorted_) {
      SortAndJoin(r->ranges_);
      r->sorted_ = true;
    }
  }
  // Both in order and apart: one pass over the two.
  CClusterRanges out;
  auto a = ranges_.begin(), b = other.ranges_.begin();
  while (a != ranges_.end() && b != other.ranges_.end()) {
    const int64_t first = std::max(a->first, b->first), end = std::min(a->end, b->end);
    if (first < end) out.ranges_.push_back({first, end});
    if (a->end < b->end)
      ++a;
    else
      ++b;
  }
  return out;
}

bool AddNamedClusters(const uint8_t* record, size_t length, int64_t clusters, CClusterRanges& out) {
  const CNTFSFileRecord file(record, length, -1, nullptr, nullptr);
  return AddNamedClusters(file, record, length, clusters, out);
}

bool AddNamedClusters(const CNTFSFileRecord& file, const uint8_t* record, size_t length, int64_t clusters,
                      CClusterRanges& out) {
  if (!file.HasRecord()) {
    // A "FILE" record that fails its checks, or one chkdsk found damaged, may have named
    // anything; whatever else lies there names nothing.
    return !(record && length >= 4 && (std::memcmp(record, "FILE", 4) == 0 || std::memcmp(record, "BAAD", 4) == 0));
  }
  const uint8_t* copy = file.Record();
  const size_t n = file.Length();
  if (!IsInUse(copy, n)) return true;
  // A stride that failed its check came from another write and was zeroed: the runs it held
  // are not known.
  if (file.IsTorn()) return false;
  const size_t limit = std::min(n, WholeRecordWalkLimit(copy, n));
  uint16_t at = 0;
  if (!ByteReader::PeekLe(copy, limit, 0x14, at)) return false;
  CNTFSRunList runs;
  // Each attribute is at least 16 bytes long: the walk ends within the record.
  for (size_t offset = at; offset + 16 <= limit;) {
    uint32_t type = 0, attributeLength = 0;
    if (!ByteReader::PeekLe(copy, limit, offset, type) || type == 0xFFFFFFFFu) break;
    if (!ByteReader::PeekLe(copy, limit, offset + 4, attributeLength) || attributeLength < 16 ||
        attributeLength > limit - offset)
      return false;
    const NtfsAttribute attribute{copy + offset, attributeLength, offset};
    if (AttrIsNonResident(attribute)) {
      if (!DecodeAttributeRuns(attribute, runs)) return false;
      for (const CNTFSRun& run : runs)
        if (run.Lcn >= 0 && run.Lcn < clusters) out.Add(run.Lcn, std::min(run.Length, clusters - run.Lcn));
    }
    offset += attributeLength;
  }
  return true;
}

std::shared_ptr<CClusterRanges> ReadNamedClusters(IStorageDevice* device, int64_t baseSector, int sectorsPerCluster,
                                                  const CNTFSRunList& mftRuns, int64_t recordBytes, int64_t mostRecords) {
  const int ss = UsableSectorSize(device);
  if (!ss || sectorsPerCluster <= 0 || recordBytes < ss || recordBytes % ss != 0 || recordBytes > 65536) return nullptr;
  auto named = std::make_shared<CClusterRanges>();
  const int64_t perRecord = recordBytes / ss;
  // Read 64 records at a time: a large MFT costs a pass of large reads, not one read a record.
  constexpr int64_t kRecordsPerRead = 64;
  std::vector<uint8_t> records(static_cast<size_t>(recordBytes * kRecordsPerRead));
  int64_t seen = 0;
  const uint64_t total = device->GetTotalSectors();
  const int64_t clusters =
      baseSector >= 0 && total > static_cast<uint64_t>(baseSector)
          ? static_cast<int64_t>(std::min<uint64_t>((total - static_cast<uint64_t>(baseSector)) / static_cast<uint64_t>(sectorsPerCluster), INT64_MAX))
          : 0;
  for (const CNTFSRun& run : mftRuns) {
    const int64_t sectors = CheckedMul(run.Length, sectorsPerCluster);
    if (sectors < 0) return nullptr;
    if (run.Lcn < 0) {
      // Records of a sparse run were never written: they name nothing, and keep their numbers.
      seen = CheckedAdd(seen, sectors / perRecord);
      if (seen < 0) return named;
      continue;
    }
    const int64_t first = ClusterToSector(baseSector, run.Lcn, sectorsPerCluster);
    if (first < 0) return nullptr;
    for (int64_t s = 0; s + perRecord <= sectors && seen < mostRecords;) {
      const int64_t count = std::min({kRecordsPerRead, (sectors - s) / perRecord, mostRecords - seen});
      if (!device->ReadSectors(records.data(), static_cast<uint64_t>(first + s), static_cast<uint64_t>(count * perRecord)))
        return nullptr;
      for (int64_t i = 0; i < count; ++i)
        if (!AddNamedClusters(records.data() + i * recordBytes, static_cast<size_t>(recordBytes), clusters, *named))
          return nullptr;
      seen += count;
      s += count * perRecord;
    }
  }
  return named;
}

HeldNowStretch HeldByRecordsInUse(ClusterStretch bits, IStorageDevice* device, int64_t baseSector,
                                  int sectorsPerCluster, const CNTFSRunList& mftRuns, int64_t recordBytes,
                                  int64_t records) {
  if (!bits) return {};
  auto runs = std::make_shared<CNTFSRunList>();
  mftRuns.CopyTo(*runs);
  auto named = std::make_shared<CReadOnFirstAsk<std::shared_ptr<CClusterRanges>>>();
  return [bits = std::move(bits), named, runs, device, baseSector, sectorsPerCluster, recordBytes, records](
             int64_t lcn, int64_t end, HeldNow* state) {
    const std::shared_ptr<CClusterRanges>& ranges = named->Get([&] {
      std::shared_ptr<CClusterRanges> read =
          ReadNamedClusters(device, baseSector, sectorsPerCluster, *runs, recordBytes, records);
      // Sorted here, once: asking never changes the ranges afterwards.
      bool unused = false;
      if (read) read->Stretch(0, 1, &unused);
      return read;
    });
    bool held = false;
    if (!ranges) {
      const int64_t next = bits(lcn, end, &held);
      *state = held ? HeldNow::Record : HeldNow::Free;
      return next;
    }
    int64_t next = ranges->Stretch(lcn, end, &held);
    if (held) {
      *state = HeldNow::Record;
      return next;
    }
    // Up to the next record's clusters, the bits say whether a file is given them at all.
    next = std::max(lcn + 1, std::min(next, bits(lcn, next, &held)));
    *state = held ? HeldNow::BitsOnly : HeldNow::Free;
    return next;
  };
}
