#include "fs/exfat/ExFatEntrySets.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "fs/exfat/ExFatBootSector.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatPartition.h"
#include "fs/exfat/ExFatDataRunList.h"
#include "model/ClusterClaims.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "platform/ByteReader.h"
#include "platform/Text.h"
#include "storage/StorageDevice.h"

namespace {

template <typename T>
T At(const uint8_t* entry, size_t off) {
  T v = 0;
  ByteReader::PeekLe(entry, kExFatEntryBytes, off, v);
  return v;
}

bool AllZero(const uint8_t* entry, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (entry[i] != 0) return false;
  return true;
}

// Characters below 0x100 that a name or label may not hold: controls, " * / : < > ? \ | and 0xFF.
bool IsAllowedNameChar(uint16_t c) {
  if (c >= 0x100) return true;
  if (c < 0x1A) return false;
  switch (c) {
    case 0x22: case 0x2A: case 0x2F: case 0x3A: case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C: case 0xFF:
      return false;
    default:
      return true;
  }
}

uint64_t ShiftRight(uint64_t v, int shift) { return shift >= 0 && shift < 64 ? v >> shift : 0; }

// FirstCluster and DataLength at 20 and 24 of a bitmap or up-case entry.
bool IsValidTableEntry(const uint8_t* entry, int sectorShift, int clusterShift, uint64_t sectorBound) {
  const uint32_t first = At<uint32_t>(entry, 20);
  const uint64_t length = At<uint64_t>(entry, 24);
  if (first < 2 || first > 0xFFFFFFF5) return false;
  if (ShiftRight(length, sectorShift) >= sectorBound) return false;
  return first + ShiftRight(length, clusterShift) < 0xFFFFFFF6;
}

}  // namespace

bool IsValidExFatTimestamp(uint32_t stamp) {
  const uint32_t seconds2 = stamp & 0x1F, minute = (stamp >> 5) & 0x3F, hour = (stamp >> 11) & 0x1F;
  const uint32_t day = (stamp >> 16) & 0x1F, month = (stamp >> 21) & 0x0F;
  return day != 0 && month >= 1 && month <= 12 && hour <= 23 && minute <= 59 && seconds2 <= 29;
}

std::ostream& operator<<(std::ostream& out, const ExFatSetName& name) { return out << name.view(); }

void TakeFileEntryFields(ExFatFoundEntry& f, const uint8_t* e, uint64_t location) {
  f.InUse = e[0] >> 7;
  f.FileAttributes = At<uint16_t>(e, 4);
  f.CreateTimestamp = At<uint32_t>(e, 8);
  f.LastModifiedTimestamp = At<uint32_t>(e, 12);
  f.LastAccessedTimestamp = At<uint32_t>(e, 16);
  f.Create10ms = e[20];
  f.LastModified10ms = e[21];
  f.CreateUtcOffset = e[22];
  f.LastModifiedUtcOffset = e[23];
  f.LastAccessedUtcOffset = e[24];
  f.location = location;
}

ExFatHeldSet ExFatHeldSet::From(const ExFatFoundEntry& e) {
  ExFatHeldSet h;
  h.DataLength = e.DataLength;
  h.FirstCluster = e.FirstCluster;
  h.CreateTimestamp = e.CreateTimestamp;
  h.LastModifiedTimestamp = e.LastModifiedTimestamp;
  h.LastAccessedTimestamp = e.LastAccessedTimestamp;
  h.FileAttributes = e.FileAttributes;
  h.Create10ms = e.Create10ms;
  h.LastModified10ms = e.LastModified10ms;
  h.CreateUtcOffset = e.CreateUtcOffset;
  h.LastModifiedUtcOffset = e.LastModifiedUtcOffset;
  h.LastAccessedUtcOffset = e.LastAccessedUtcOffset;
  h.NoFatChain = e.NoFatChain ? 1 : 0;
  h.InUse = e.InUse ? 1 : 0;
  h.ChecksumFailed = e.ChecksumFailed & 3;
  return h;
}

bool IsValidFileEntry(const uint8_t* e) {
  const uint8_t secondaries = e[1];
  if (secondaries < 2 || secondaries > 18) return false;
  for (size_t off : {8, 12, 16})
    if (!IsValidExFatTimestamp(At<uint32_t>(e, off))) return false;
  if (e[20] > 199 || e[21] > 199) return false;
  // Bytes 6-7 are left out: Windows sets them (0x8000) in sets that are sound.
  return AllZero(e, 25, 32);
}

namespace {

// The stream's first cluster and lengths: what a whole set's stream is judged by.
bool IsStreamInRange(const uint8_t* e, int sectorShift, int clusterShift, uint64_t sectorBound) {
  const uint32_t first = At<uint32_t>(e, 20);
  if (first == 1 || first > 0xFFFFFFF6) return false;
  const uint64_t length = At<uint64_t>(e, 24), valid = At<uint64_t>(e, 8);
  if (ShiftRight(length, sectorShift) >= sectorBound || ShiftRight(valid, sectorShift) >= sectorBound) return false;
  if (first != 0 && (e[1] & 0x02)) {
    if (first + ShiftRight(length, clusterShift) >= 0xFFFFFFF6) return false;
    if (first + ShiftRight(valid, clusterShift) >= 0xFFFFFFF6) return false;
  }
  return true;
}

}  // namespace

bool IsValidStreamEntry(const uint8_t* e, int sectorShift, int clusterShift, uint64_t sectorBound) {
  // Byte 2 and bytes 6-7 are left out: Windows sets them in sets that are sound.
  return At<uint32_t>(e, 16) == 0 && IsStreamInRange(e, sectorShift, clusterShift, sectorBound);
}

bool IsValidNameEntry(const uint8_t* e) {
  if (e[1] != 0 || At<uint16_t>(e, 2) == 0) return false;
  for (size_t i = 0; i < 15; ++i) {
    const uint16_t c = At<uint16_t>(e, 2 + 2 * i);
    if (c == 0) return true;
    if (!IsAllowedNameChar(c)) return false;
  }
  return true;
}

bool IsValidLabelEntry(const uint8_t* e) {
  // Eleven characters is the format's rule, but some formatters write up to fifteen, on into
  // the reserved bytes: such a root is still the volume's root.
  const uint8_t count = e[1];
  if (count > kExFatMaxLabelUnits) return false;
  for (size_t i = 0; i < kExFatMaxLabelUnits; ++i) {
    const uint16_t c = At<uint16_t>(e, 2 + 2 * i);
    if (i < count ? !IsAllowedNameChar(c) : c != 0) return false;
  }
  return true;
}

bool IsValidBitmapEntry(const uint8_t* e, int sectorShift, int clusterShift, uint64_t sectorBound) {
  return AllZero(e, 2, 20) && IsValidTableEntry(e, sectorShift, clusterShift, sectorBound);
}

bool IsValidUpcaseEntry(const uint8_t* e, int sectorShift, int clusterShift, uint64_t sectorBound) {
  return AllZero(e, 1, 4) && AllZero(e, 8, 20) && IsValidTableEntry(e, sectorShift, clusterShift, sectorBound);
}

bool CheckEntrySetChecksum(const uint8_t* set, size_t bytes, uint16_t stored) {
  if (!set || bytes == 0) return false;
  const bool deleted = set[0] == 0x05;
  uint16_t asIs = 0, inUse = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == 2 || i == 3) continue;
    uint8_t b = set[i];
    asIs = static_cast<uint16_t>(((asIs & 1) ? 0x8000 : 0) + (asIs >> 1) + b);
    if (deleted && i % kExFatEntryBytes == 0) b = i == 0 ? 0x85 : i == kExFatEntryBytes ? 0xC0 : 0xC1;
    inUse = static_cast<uint16_t>(((inUse & 1) ? 0x8000 : 0) + (inUse >> 1) + b);
  }
  return stored == asIs || (deleted && stored == inUse);
}

bool IsValidEntrySet(const uint8_t* set, size_t entries, int sectorShift, int clusterShift, uint64_t sectorBound) {
  if (!set || entries < 3 || entries > 19 || set[1] + size_t{1} != entries) return false;
  if (set[0] != 0x85 && set[0] != 0x05) return false;
  const uint8_t inUse = set[0] & 0x80;
  const uint8_t* stream = set + kExFatEntryBytes;
  if (stream[0] != (0x40 | inUse) || !IsStreamInRange(stream, sectorShift, clusterShift, sectorBound)) return false;
  for (size_t i = 2; i < entries; ++i)
    if (set[i * kExFatEntryBytes] != (0x41 | inUse)) return false;
  return CheckEntrySetChecksum(set, entries * kExFatEntryBytes, At<uint16_t>(set, 2));
}

uint8_t CheckDeletedSetWithoutChecksum(const uint8_t* set, size_t entries, int sectorShift, int clusterShift,
                                       uint64_t sectorBound) {
  if (!set || entries < 3 || entries > 19 || set[1] + size_t{1} != entries || set[0] != 0x05) return 0;
  if (!IsValidFileEntry(set)) return 0;
  const uint8_t* stream = set + kExFatEntryBytes;
  if (stream[0] != 0x40 || At<uint32_t>(stream, 16) != 0) return 0;
  const uint32_t first = At<uint32_t>(stream, 20);
  if (!IsExFatChainCluster(first)) return 0;
  const size_t nameLength = stream[3];
  if (nameLength == 0 || nameLength > (entries - 2) * 15 || nameLength <= (entries - 3) * 15) return 0;
  uint16_t hash = 0;
  bool ascii = true;
  for (size_t n = 2; n < entries; ++n) {
    const uint8_t* e = set + n * kExFatEntryBytes;
    if (e[0] != 0x41 || e[1] != 0) return 0;
    for (size_t i = 0; i < 15; ++i) {
      const size_t unit = (n - 2) * 15 + i;
      const uint16_t c = At<uint16_t>(e, 2 + 2 * i);
      if (unit >= nameLength) {
        if (c != 0) return 0;
        continue;
      }
      if (c == 0 || !IsAllowedNameChar(c)) return 0;
      ascii = ascii && c < 0x80;
      const uint16_t up = c >= 'a' && c <= 'z' ? static_cast<uint16_t>(c - 32) : c;
      for (const uint8_t b : {static_cast<uint8_t>(up & 0xFF), static_cast<uint8_t>(up >> 8)})
        hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
    }
  }
  // Outside ASCII the hash needs the volume's up-case table: the name stands on its own then.
  if (ascii && hash != At<uint16_t>(stream, 4)) return 0;
  const bool inRange = IsStreamInRange(stream, sectorShift, clusterShift, sectorBound) &&
                       At<uint64_t>(stream, 8) <= At<uint64_t>(stream, 24);
  return inRange ? kSetChecksumOnly : kSetStreamOutOfRange;
}

void ExFatClampOutOfRangeStream(ExFatFoundEntry& f, int sectorShift, uint64_t sectorBound) {
  // What the volume can hold, and a valid length within the size: the rest was spoiled.
  const uint64_t most = sectorShift >= 0 && sectorShift < 64 && sectorBound < (UINT64_MAX >> sectorShift)
                            ? sectorBound << sectorShift
                            : UINT64_MAX;
  f.DataLength = std::min(f.DataLength, most);
  f.ValidDataLength = std::min(f.ValidDataLength, f.DataLength);
}

void CExFatEntrySetParser::Reset() {
  current_ = ExFatFoundEntry();
  units_.clear();
  entries_ = 0;
  expected_ = 0;
}

void CExFatEntrySetParser::Complete() {
  const uint32_t first = At<uint32_t>(set_ + kExFatEntryBytes, 20);
  // The set must hold together; a first cluster past the heap belongs to no file of this volume.
  const uint8_t spoiled = IsValidEntrySet(set_, entries_, sectorShift_, clusterShift_, sectorBound_)
                             ? 0
                             : CheckDeletedSetWithoutChecksum(set_, entries_, sectorShift_, clusterShift_, sectorBound_);
  const bool taken = spoiled || IsValidEntrySet(set_, entries_, sectorShift_, clusterShift_, sectorBound_);
  if (taken && !(clusterEnd_ && first != 0 && first >= clusterEnd_)) {
    const uint8_t* stream = set_ + kExFatEntryBytes;
    current_.ChecksumFailed = spoiled;
    current_.NoFatChain = (stream[1] >> 1) & 1;
    current_.NameLength = stream[3];
    current_.FirstCluster = first;
    current_.DataLength = At<uint64_t>(stream, 24);
    current_.ValidDataLength = At<uint64_t>(stream, 8);
    if (spoiled == kSetStreamOutOfRange) ExFatClampOutOfRangeStream(current_, sectorShift_, sectorBound_);
    for (uint32_t n = 2; n < entries_; ++n)
      for (size_t i = 0; i < 15; ++i)
        units_.push_back(static_cast<char16_t>(At<uint16_t>(set_ + n * kExFatEntryBytes, 2 + 2 * i)));
    const size_t end = units_.find(u'\0');
    current_.name = Utf16ToUtf8(std::u16string_view(units_).substr(0, end));
    found_.push_back(std::move(current_));
  }
  Reset();
}

void CExFatEntrySetParser::Append(const uint8_t* e) {
  std::memcpy(set_ + static_cast<size_t>(entries_) * kExFatEntryBytes, e, kExFatEntryBytes);
  ++entries_;
  if (--expected_ == 0) Complete();
}

bool CExFatEntrySetParser::ParseEntries(const uint8_t* buffer, size_t bytes, uint64_t location) {
  if (!buffer) return false;
  for (size_t off = 0; off + kExFatEntryBytes <= bytes; off += kExFatEntryBytes) {
    const uint8_t* e = buffer + off;
    const uint8_t type = e[0];
    if (type == 0) {
      Reset();
      return false;
    }
    // A secondary of the set being gathered: the stream right after the file entry, names after
    // it, all with the file entry's in-use bit. Anything else ends that set unfinished.
    if (entries_ > 0) {
      const uint8_t inUse = set_[0] & 0x80;
      if (type == (entries_ == 1 ? 0x40 : 0x41) + inUse) {
        Append(e);
        continue;
      }
      Reset();
    }
    switch (type) {
      case 0x85:
      case 0x05:
        // A count no set can have starts nothing; the entries after it are read on.
        if (e[1] >= 2 && e[1] <= 18) {
          std::memcpy(set_, e, kExFatEntryBytes);
          entries_ = 1;
          expected_ = e[1];
          TakeFileEntryFields(current_, e, location);
        }
        break;
      case 0x81:
        if (!bitmapCluster_ && IsValidBitmapEntry(e, sectorShift_, clusterShift_, sectorBound_)) {
          bitmapCluster_ = At<uint32_t>(e, 20);
          bitmapBytes_ = At<uint64_t>(e, 24);
        }
        break;
      case 0x82:
        if (!upcaseCluster_ && IsValidUpcaseEntry(e, sectorShift_, clusterShift_, sectorBound_)) {
          upcaseCluster_ = At<uint32_t>(e, 20);
          upcaseBytes_ = At<uint64_t>(e, 24);
        }
        break;
      default:
        // Labels, sets' pieces without their file entry and entries these
        // readers do not know are passed over.
        break;
    }
  }
  return true;
}

bool ScanDirectoryEntries(const uint8_t* entries, size_t bytes, char16_t (&label)[kExFatMaxLabelUnits + 1], int sectorShift,
                          int clusterShift, uint64_t sectorBound) {
  if (!entries) return true;
  for (size_t off = 0; off + kExFatEntryBytes <= bytes; off += kExFatEntryBytes) {
    const uint8_t* e = entries + off;
    bool pass;
    switch (e[0]) {
      case 0x83:
      case 0x03:
        pass = IsValidLabelEntry(e);
        if (pass && e[1] != 0) {
          for (size_t i = 0; i < kExFatMaxLabelUnits; ++i) label[i] = static_cast<char16_t>(At<uint16_t>(e, 2 + 2 * i));
          label[e[1]] = 0;
        }
        break;
      case 0x85: case 0x05: pass = IsValidFileEntry(e); break;
      case 0xC0: case 0x40: pass = IsValidStreamEntry(e, sectorShift, clusterShift, sectorBound); break;
      case 0xC1: case 0x41: pass = IsValidNameEntry(e); break;
      case 0x81: pass = IsValidBitmapEntry(e, sectorShift, clusterShift, sectorBound); break;
      case 0x82: pass = IsValidUpcaseEntry(e, sectorShift, clusterShift, sectorBound); break;
      default: pass = false; break;
    }
    if (!pass) return true;
  }
  return false;
}

void CExFatPartition::OpenBitmap(IStorageDevice* device, uint32_t firstCluster, uint64_t bytes) {
  Bitmap.Clear();
  if (IsExFatChainCluster(firstCluster) && firstCluster < ClusterBound)
    Bitmap.Open(device, ClusterToSector(firstCluster), bytes);
}

void CExFatPartition::LocateBitmap(IStorageDevice* device) {
  Bitmap.Clear();
  if (!device || !IsExFatChainCluster(RootCluster) || RootCluster >= ClusterBound || SectorSize == 0 ||
      ClusterBytes == 0)
    return;
  // The bitmap's entry leads the root: one sector of it is enough, and costs a single read.
  const int deviceSector = device->GetSectorSize();
  if (deviceSector <= 0 || static_cast<uint32_t>(deviceSector) != SectorSize) return;
  std::vector<uint8_t> sector(SectorSize);
  if (!device->ReadSectors(sector.data(), ClusterToSector(RootCluster), 1)) return;
  const int sectorShift = Log2(SectorSize), clusterShift = Log2(ClusterBytes);
  const uint64_t bound = device->GetTotalSectors();
  LocatedBitmapCluster = LocatedUpcaseCluster = 0;
  LocatedBitmapBytes = LocatedUpcaseBytes = 0;
  for (size_t off = 0; off + kExFatEntryBytes <= sector.size(); off += kExFatEntryBytes) {
    const uint8_t* e = sector.data() + off;
    if (e[0] == 0) break;
    if (e[0] == 0x82 && !LocatedUpcaseCluster && IsValidUpcaseEntry(e, sectorShift, clusterShift, bound)) {
      LocatedUpcaseCluster = At<uint32_t>(e, 20);
      LocatedUpcaseBytes = At<uint64_t>(e, 24);
    }
    if (e[0] != 0x81 || LocatedBitmapCluster || !IsValidBitmapEntry(e, sectorShift, clusterShift, bound)) continue;
    LocatedBitmapCluster = At<uint32_t>(e, 20);
    LocatedBitmapBytes = At<uint64_t>(e, 24);
    OpenBitmap(device, LocatedBitmapCluster, LocatedBitmapBytes);
  }
}

void CExFatPartition::MarkLive(uint64_t first, uint64_t count) {
  const uint64_t end = std::min<uint64_t>(HeapEnd(), 0xFFFFFFF6);
  if (first < 2 || first >= end || count == 0) return;
  const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(end, first + std::min<uint64_t>(count, end)));
  if (!LiveRanges.empty() && LiveRanges.back().end == first) {
    LiveRanges.back().end = last;
    return;
  }
  LiveRanges.push_back({static_cast<uint32_t>(first), last});
  // Joined as they come past a bound: entries that name clusters others named too (cross-links,
  // a hostile table) never make the list longer than the stretches apart.
  if (LiveRanges.size() >= LiveJoinAt) {
    JoinLive();
    LiveJoinAt = std::max(LiveJoinAt, 2 * LiveRanges.size());
  }
}

void CExFatPartition::JoinLive() {
  std::sort(LiveRanges.begin(), LiveRanges.end(), [](const LiveRange& a, const LiveRange& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < LiveRanges.size(); ++i) {
    if (out > 0 && LiveRanges[i].first <= LiveRanges[out - 1].end) {
      LiveRanges[out - 1].end = std::max(LiveRanges[out - 1].end, LiveRanges[i].end);
    } else {
      LiveRanges[out++] = LiveRanges[i];
    }
  }
  LiveRanges.resize(out);
}

void CExFatPartition::MarkLiveChain(uint32_t first, uint64_t bytes) {
  if (ClusterBytes == 0 || !IsExFatChainCluster(first)) return;
  const uint64_t heapEnd = HeapEnd();
  // A folder is at most 256 MiB; a bitmap of 2^32 clusters 512 MiB.
  constexpr uint64_t kFolderBytes = 256ull << 20, kSystemBytes = 512ull << 20;
  // A chain that loops comes back to clusters already marked: no more steps than the heap has.
  const uint64_t most = std::min<uint64_t>(heapEnd, (std::min(bytes ? bytes : kFolderBytes, kSystemBytes) + ClusterBytes - 1) / ClusterBytes);
  uint64_t c = first;
  for (uint64_t i = 0; i < std::max<uint64_t>(most, 1) && IsExFatChainCluster(c) && c < heapEnd; ++i) {
    MarkLive(c, 1);
    const uint32_t next = FatCache.IsLoaded() ? GetNextCluster(static_cast<uint32_t>(c), false) : 0;
    if (IsExFatChainCluster(next)) {
      c = next;
    } else if (bytes != 0 && next == 0) {
      c = c + 1;  // no chain: the clusters follow one another
    } else {
      break;
    }
  }
}

void CExFatPartition::MarkLiveFile(CFileNode* node) {
  auto* p = node ? static_cast<CExFatFileProperties*>(node->GetProperties()) : nullptr;
  if (!p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || p->GetFileSize() <= 0) return;
  std::unique_ptr<IDataRunList> runs(p->CreateDataRunList());
  uint64_t own = 0;
  if (runs)
    for (const CDataRun& r : runs->Runs())
      if (r.Start >= 0 && r.Length > 0) {
        MarkLive(static_cast<uint64_t>(r.Start) + 2, static_cast<uint64_t>(r.Length));
        own += static_cast<uint64_t>(r.Length);
      }
  const uint64_t size = static_cast<uint64_t>(p->GetFileSize());
  const int64_t valid = p->GetValidLength();
  // Where its data lies is not all known: another file's bits may be its.
  if (own < DataClusters(size, valid >= 0 ? static_cast<uint64_t>(valid) : size)) LiveIncomplete = true;
}

void CExFatPartition::SealLive(bool known) {
  JoinLive();
  LiveKnown = known && !LiveIncomplete && Bitmap.IsOpen();
  if (!LiveKnown) std::vector<LiveRange>().swap(LiveRanges);
}

bool CExFatPartition::IsLive(uint64_t cluster) const {
  auto it = std::upper_bound(LiveRanges.begin(), LiveRanges.end(), cluster,
                             [](uint64_t c, const LiveRange& r) { return c < r.first; });
  return it != LiveRanges.begin() && std::prev(it)->end > cluster;
}

int CExFatPartition::HeldState(uint32_t cluster) {
  if (LiveKnown) return IsLive(cluster) ? 1 : 0;
  return Bitmap.IsAllocated(cluster);
}

int64_t CExFatPartition::HeldStretch(int64_t r, int64_t stop, bool* held) {
  const uint64_t heapEnd = HeapEnd();
  const uint64_t c = static_cast<uint64_t>(r) + 2;
  *held = false;
  if (r < 0 || c >= heapEnd) return r + 1;
  if (!LiveKnown) {
    *held = Bitmap.IsAllocated(static_cast<uint32_t>(c)) == 1;
    return *held ? std::min(stop, static_cast<int64_t>(Bitmap.NextFree(c, heapEnd)) - 2) : r + 1;
  }
  auto it = std::upper_bound(LiveRanges.begin(), LiveRanges.end(), c, [](uint64_t v, const LiveRange& x) { return v < x.first; });
  if (it != LiveRanges.begin() && std::prev(it)->end > c) {
    *held = true;
    return std::min<int64_t>(stop, static_cast<int64_t>(std::prev(it)->end) - 2);
  }
  const uint64_t next = it == LiveRanges.end() ? heapEnd : std::min<uint64_t>(it->first, heapEnd);
  return std::min<int64_t>(stop, static_cast<int64_t>(next) - 2);
}

bool CExFatPartition::HasBitOnly(const IDataRunList& runs) {
  if (!LiveKnown) return false;
  const uint64_t heapEnd = HeapEnd();
  for (const CDataRun& r : runs.Runs()) {
    if (r.Start < 0) continue;
    const uint64_t end = std::min<uint64_t>(heapEnd, static_cast<uint64_t>(r.Start) + 2 + static_cast<uint64_t>(r.Length));
    for (uint64_t c = static_cast<uint64_t>(r.Start) + 2; c < end; ++c)
      if (Bitmap.IsAllocated(static_cast<uint32_t>(c)) == 1 && !IsLive(c)) return true;
  }
  return false;
}

void CExFatPartition::SettleDeleted(CFileNode* node) {
  auto* p = node ? static_cast<CExFatFileProperties*>(node->GetProperties()) : nullptr;
  if (!p) return;
  // The fields of the set the runs are read from, as the properties keep them.
  struct WaitingSet {
    uint32_t FirstCluster;
    bool NoFatChain;
    uint64_t DataLength;
    bool InUse;
    bool IsDirectory() const { return false; }
  };
  const WaitingSet set{p->GetFirstCluster(), p->GetFollowFatChain() == 0,
                       p->GetFileSize() > 0 ? static_cast<uint64_t>(p->GetFileSize()) : 0, false};
  const int64_t valid = p->GetValidLength();
  bool overwritten = false, uncertain = false;
  p->SetDataRuns(RunsOf(set, valid >= 0 ? static_cast<uint64_t>(valid) : set.DataLength, &overwritten, &uncertain));
  p->MarkOverwritten(overwritten);
  p->MarkUncertain(uncertain);
}

namespace {

// The first place in the chain where a cluster comes back, or the chain's length.
size_t FirstRepeat(const std::vector<uint32_t>& chain) {
  std::vector<uint32_t> sorted(chain);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return chain.size();
  std::unordered_set<uint32_t> seen;
  for (size_t i = 0; i < chain.size(); ++i)
    if (!seen.insert(chain[i]).second) return i;
  return chain.size();
}

}  // namespace

uint64_t CExFatPartition::HeapEnd() const {
  // The FAT may hold more entries than the heap has clusters: one naming a cluster past the
  // heap's end leads out of the volume.
  return HeapClusters ? std::min<uint64_t>(ClusterBound, uint64_t{HeapClusters} + 2) : ClusterBound;
}

void CExFatPartition::DeletedRuns(CExFatDataRunList& list, uint32_t first, bool noFatChain, uint64_t clusters,
                                  bool* overwritten, bool* uncertain, uint64_t allocated) {
  const uint64_t heapEnd = HeapEnd();
  // The reading first (run lists count from cluster 2), then the rule for who owns a cluster
  // settles it against what the allocation bitmap gives to files now.
  ClaimReading how;
  std::unique_ptr<IDataRunList> reading;
  if (noFatChain) {
    // Its clusters are known exactly, one after another: all of them its own record.
    reading = std::make_unique<CMappedDataRunList>();
    reading->AddRun(CDataRun(static_cast<int64_t>(first) - 2, static_cast<int64_t>(std::min<uint64_t>(clusters, heapEnd - first))));
  } else {
    how.recorded = 1;
    const uint32_t second = GetNextCluster(first, false);
    const bool chainKept = clusters > 1 && HeldState(first) == 0 && IsExFatChainCluster(second) &&
                           second < heapEnd && HeldState(second) == 0;
    if (chainKept) {
      // The FAT links of its clusters, free since the deletion, followed while consistent: a
      // guess, as the links of free clusters may be another deleted file's since. A chain that
      // breaks gives the clusters before the break, so the file is short of its size.
      std::vector<uint32_t> chain;
      uint32_t next = first;
      ChainOf(first, std::min<uint64_t>(clusters, ClusterBound), heapEnd, true, chain, next, &how.endsAtHeld);
      size_t keep = chain.size();
      // A deleted chain that goes on past the clusters its size needs was taken up again after
      // the deletion: its last cluster may hold another file's data now. One read only to its
      // valid length goes on into the rest of its own allocation.
      if (keep == clusters && allocated <= clusters && IsExFatChainCluster(next) && keep > 0) --keep;
      reading = std::make_unique<CMappedDataRunList>();
      for (size_t i = 0; i < keep; ++i) reading->AddRunMerged(CDataRun(static_cast<int64_t>(chain[i]) - 2, 1));
    } else {
      // The chain was cleared on deletion, or the first cluster is held now and its FAT entry is
      // another file's: the file is read as a deleted FAT file is undeleted, from its first
      // cluster over the free ones in order, a first cluster held now read in place as FAT reads
      // it (so that the rest of the file is still found where it lies).
      how.overFree = true;
      reading = ReadOverFreeClusters(static_cast<int64_t>(first) - 2, static_cast<int64_t>(clusters),
                                     static_cast<int64_t>(heapEnd) - 2, [this](int64_t r, int64_t end, ClusterState* state) {
                                       const int allocated = HeldState(static_cast<uint32_t>(r + 2));
                                       if (allocated < 0) {
                                         *state = ClusterState::Unknown;
                                         return r + 1;
                                       }
                                       bool held = false;
                                       const int64_t next = HeldStretch(r, end, &held);
                                       *state = held ? ClusterState::Held : ClusterState::Free;
                                       return held ? next : r + 1;
                                     });
    }
  }
  const HeldOutcome held =
      SettleHeldClusters(*reading, how, [this](int64_t r, int64_t stop, bool* h) { return HeldStretch(r, stop, h); });
  *overwritten = held.overwritten;
  const IDataRunList* kept = held.changed ? held.runs.get() : reading.get();
  // Clusters the bitmap alone gives to a file are read, their bytes doubted.
  if (uncertain) *uncertain = held.uncertain || (kept && HasBitOnly(*kept));
  if (kept)
    for (const CDataRun& r : kept->Runs()) list.AddRunOrHole(r);
}

void CExFatPartition::ChainOf(uint32_t first, uint64_t bound, uint64_t heapEnd, bool deleted, std::vector<uint32_t>& chain,
                              uint32_t& next, bool* endsAtHeld) {
  // The walk is bounded by the clusters the size needs; a chain that loops back on itself is
  // caught within twice its loop's reach (Brent's test), so a looping chain of a huge file costs
  // no more than its loop.
  uint32_t tortoise = first;
  uint64_t power = 1, reach = 0;
  next = first;
  for (uint32_t c = first; IsExFatChainCluster(c) && c < heapEnd && chain.size() < bound;) {
    // A deleted file's clusters are free: a link into one allocated to a file now can be
    // followed no further (its FAT entry is that file's).
    if (deleted && HeldState(c) == 1) {
      if (endsAtHeld) *endsAtHeld = true;
      next = 0;
      break;
    }
    chain.push_back(c);
    next = GetNextCluster(c, false);
    if (next == tortoise) break;
    if (++reach == power) {
      tortoise = next;
      power *= 2;
      reach = 0;
    }
    c = next;
  }
  chain.resize(FirstRepeat(chain));
}

template <typename Set>
CExFatDataRunList* CExFatPartition::RunsOf(const Set& entry, uint64_t valid, bool* overwritten, bool* uncertain) {
  auto* list = new CExFatDataRunList();
  bool taken = false;
  if (!overwritten) overwritten = &taken;
  *overwritten = false;
  if (uncertain) *uncertain = false;
  if (entry.IsDirectory()) return list;
  const uint64_t size = entry.DataLength;
  // Past its valid length the file reads as zeros: only the clusters before it hold its data.
  const auto withZeroTail = [&](CExFatDataRunList* runs) {
    AddZeroTail(*runs, size, valid);
    return runs;
  };
  const bool count = entry.InUse && (entry.NoFatChain || FatCache.IsLoaded() || size <= ClusterBytes);
  const uint64_t heapEnd = HeapEnd();
  if (ClusterBytes == 0 || !IsExFatChainCluster(entry.FirstCluster) || entry.FirstCluster >= heapEnd) return list;
  if (size == 0) {
    // The set names a cluster but gives no length: what lies there cannot be sized, and an
    // empty file in its place would pass for the real one. The writer refuses it.
    list->AddRun(CDataRun(static_cast<int64_t>(entry.FirstCluster) - 2, 1));
    return list;
  }
  const uint64_t clusters = DataClusters(size, valid);
  if (entry.InUse && uncertain) {
    // Two live files of a folder that start on the same cluster (a cross-link fsck reports):
    // nothing orders them, and each keeps what it reads, unsure.
    const auto same = std::equal_range(FolderFirstClusters.begin(), FolderFirstClusters.end(), entry.FirstCluster);
    if (same.second - same.first > 1) *uncertain = true;
  }
  if (!entry.InUse && Bitmap.IsOpen()) {
    DeletedRuns(*list, entry.FirstCluster, entry.NoFatChain, clusters, overwritten, uncertain,
                size / ClusterBytes + (size % ClusterBytes != 0));
    return withZeroTail(list);
  }
  const uint64_t allocated = size / ClusterBytes + (size % ClusterBytes != 0);
  if (entry.NoFatChain && allocated > 1 &&
      DoubtsContiguousRun(entry.FirstCluster, std::min<uint64_t>(allocated, heapEnd - entry.FirstCluster))) {
    // The flag is doubted: the file's FAT chain, when it is whole, says where its pieces lie;
    // otherwise the run is read as the flag says, and nothing vouches for its bytes.
    const std::vector<uint32_t> chain = WholeChain(entry.FirstCluster, allocated);
    if (!chain.empty()) {
      const size_t keep = static_cast<size_t>(std::min<uint64_t>(chain.size(), clusters));
      for (size_t i = 0; i < keep; ++i) {
        list->AddRunMerged(CDataRun(static_cast<int64_t>(chain[i]) - 2, 1));
        if (count) MarkClustersUsed(chain[i] - 2, 1);
      }
      return withZeroTail(list);
    }
    // No whole chain either: the run is the file's as far as its own allocation goes, up to
    // the first cluster the bitmap calls free or another file's; where the rest lies is not
    // known, and the file comes back short of its size.
    const uint64_t own = OwnContiguousClusters(entry.FirstCluster, std::min<uint64_t>(clusters, heapEnd - entry.FirstCluster));
    if (own > 0) {
      list->AddRunMerged(CDataRun(static_cast<int64_t>(entry.FirstCluster) - 2, static_cast<int64_t>(own)));
      if (count) MarkClustersUsed(entry.FirstCluster - 2, own);
    }
    return list;
  }
  if (entry.NoFatChain) {
    // Past the heap's end lies no byte of this volume's files: the run stops there.
    const uint64_t inHeap = std::min<uint64_t>(clusters, heapEnd - entry.FirstCluster);
    if (inHeap > 0)
      list->AddRunMerged(CDataRun(static_cast<int64_t>(entry.FirstCluster) - 2, static_cast<int64_t>(inHeap)));
    if (count) MarkClustersUsed(entry.FirstCluster - 2, inHeap);
    return withZeroTail(list);
  }
  // The chain is judged over the whole size (it goes on past the valid length); only the data
  // clusters are kept.
  std::vector<uint32_t> chain;
  uint32_t next = entry.FirstCluster;
  ChainOf(entry.FirstCluster, std::min<uint64_t>(allocated, ClusterBound), heapEnd, false, chain, next);
  size_t keep = chain.size();
  if (!entry.InUse && keep == allocated && IsExFatChainCluster(next) && keep > 0) --keep;
  keep = static_cast<size_t>(std::min<uint64_t>(keep, clusters));
  for (size_t i = 0; i < keep; ++i) {
    list->AddRunMerged(CDataRun(static_cast<int64_t>(chain[i]) - 2, 1));
    if (count) MarkClustersUsed(chain[i] - 2, 1);
  }
  return withZeroTail(list);
}

bool CExFatPartition::DoubtsContiguousRun(uint32_t first, uint64_t count) {
  const uint64_t end = uint64_t{first} + count;
  // A bitmap that calls the file's first cluster free does not know the file at all: it is no
  // witness against its run.
  if (Bitmap.IsOpen() && Bitmap.IsAllocated(first) == 1 && Bitmap.NextFree(first, end) < end) return true;
  auto other = std::upper_bound(FolderFirstClusters.begin(), FolderFirstClusters.end(), first);
  return other != FolderFirstClusters.end() && *other < end;
}

uint64_t CExFatPartition::OwnContiguousClusters(uint32_t first, uint64_t count) {
  uint64_t end = uint64_t{first} + count;
  if (Bitmap.IsOpen() && Bitmap.IsAllocated(first) == 1) end = std::min<uint64_t>(end, Bitmap.NextFree(first, end));
  auto other = std::upper_bound(FolderFirstClusters.begin(), FolderFirstClusters.end(), first);
  if (other != FolderFirstClusters.end()) end = std::min<uint64_t>(end, *other);
  return end > first ? end - first : 0;
}

std::vector<uint32_t> CExFatPartition::WholeChain(uint32_t first, uint64_t count) {
  std::vector<uint32_t> chain;
  uint32_t next = first;
  ChainOf(first, std::min<uint64_t>(count, ClusterBound), HeapEnd(), false, chain, next);
  bool whole = chain.size() == count && next >= 0xFFFFFFF8u;
  for (size_t i = 0; whole && i < chain.size(); ++i) whole = !Bitmap.IsOpen() || Bitmap.IsAllocated(chain[i]) == 1;
  if (!whole) chain.clear();
  return chain;
}

uint64_t CExFatPartition::DataClusters(uint64_t size, uint64_t valid) const {
  const uint64_t bytes = std::min(size, valid);
  return ClusterBytes == 0 ? 0 : bytes / ClusterBytes + (bytes % ClusterBytes != 0);
}

void CExFatPartition::AddZeroTail(CExFatDataRunList& list, uint64_t size, uint64_t valid) const {
  if (valid >= size || ClusterBytes == 0) return;
  const uint64_t total = size / ClusterBytes + (size % ClusterBytes != 0);
  uint64_t have = 0;
  for (const CDataRun& r : list.Runs()) have += static_cast<uint64_t>(r.Length);
  // A data part cut short (a broken chain) leaves the file short: a hole after it would put
  // the zeros where data belongs.
  if (have == DataClusters(size, valid) && have < total)
    list.AddRunOrHole(CDataRun(-1, static_cast<int64_t>(total - have)));
}

namespace {

template <typename Set>
CExFatFileProperties* NewSetProperties(const Set& entry, const char* name, uint64_t valid) {
  CExFatFileProperties* p = CreateExFatFileProperties();
  if (!p) return nullptr;
  p->SetFirstCluster(entry.FirstCluster);
  p->SetAttributes(entry.FileAttributes);
  p->SetCreationTime(ExFatTimeToFileTime(entry.CreateTimestamp, entry.Create10ms, entry.CreateUtcOffset));
  p->SetModificationTime(ExFatTimeToFileTime(entry.LastModifiedTimestamp, entry.LastModified10ms, entry.LastModifiedUtcOffset));
  p->SetAccessTime(ExFatTimeToFileTime(entry.LastAccessedTimestamp, 0, entry.LastAccessedUtcOffset));
  p->SetName(name);
  p->SetFileSize(entry.DataLength);
  if (!entry.IsDirectory()) p->SetValidLength(valid);
  if (!entry.InUse) p->SetStatusFlags(FILE_STATUS_DELETED);
  // Read from a set that fails its checksum: marked so; with its stream's fields out of range,
  // what it gives is damaged.
  if (entry.ChecksumFailed)
    p->SetStatusFlags(p->GetStatusFlags() | FILE_STATUS_CHECKSUM_FAILED |
                      (entry.ChecksumFailed == kSetStreamOutOfRange ? FILE_STATUS_DAMAGED : 0));
  return p;
}

}  // namespace

CExFatFileProperties* NewExFatSetProperties(const ExFatHeldSet& set, const char* name, uint64_t validLength) {
  return NewSetProperties(set, name, validLength);
}

template <typename Set>
CFileNode* CExFatPartition::NodeOf(const Set& entry, const char* name, uint64_t location, uint64_t valid) {
  CFileNode* node = CreateFileNode();
  if (!node) return nullptr;
  CExFatFileProperties* p = NewSetProperties(entry, name, valid);
  if (!p) return node;
  // A file or folder without a FAT chain is read as consecutive clusters.
  if (entry.NoFatChain) p->SetFollowFatChain(0);
  node->SetEntryLocation(static_cast<int64_t>(location));
  if (DeferDeleted && !entry.InUse && !entry.IsDirectory()) {
    node->SetProperties(p);
    DeferredNodes.push_back(node);
    return node;
  }
  bool overwritten = false, uncertain = false;
  p->SetDataRuns(RunsOf(entry, valid, &overwritten, &uncertain));
  p->MarkOverwritten(overwritten);
  p->MarkUncertain(uncertain);
  node->SetProperties(p);
  return node;
}

CExFatDataRunList* CExFatPartition::BuildRunList(const ExFatFoundEntry& entry, bool* overwritten) {
  return RunsOf(entry, entry.ValidDataLength, overwritten);
}

CFileNode* CExFatPartition::BuildFileNode(const ExFatFoundEntry& entry) {
  return NodeOf(entry, entry.name.c_str(), entry.location, entry.ValidDataLength);
}

CFileNode* CExFatPartition::BuildFileNode(const ExFatHeldSet& set, const char* name, uint64_t location,
                                          uint64_t validLength) {
  return NodeOf(set, name, location, validLength);
}
