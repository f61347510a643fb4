#include "storage/PartitionTable.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/ByteReader.h"
#include "platform/Log.h"
#include "storage/VolumeAnalysis.h"

namespace {

constexpr uint8_t kTypeDynamic = 0x42;
constexpr uint8_t kTypeGptProtective = 0xEE;

// Sector sizes a disk may honestly report; anything else reads as an unreadable disk.
bool IsSaneSectorSize(int size) {
  return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

// One sector (or n) of the disk into a buffer sized from the disk's own sector size.
bool ReadDiskSectors(IStorageDevice* disk, uint64_t first, uint64_t count,
                     std::vector<uint8_t>& buffer) {
  const int ss = disk->GetSectorSize();
  if (!IsSaneSectorSize(ss)) return false;
  buffer.assign(static_cast<size_t>(ss) * count, 0);
  return disk->ReadSectors(buffer.data(), first, count) != 0;
}

bool RecordStartsAt(const PartitionList& list, uint64_t start) {
  for (const auto& r : list)
    if (r->StartSector == start) return true;
  return false;
}

// Cuts a table entry to the disk: false when it starts at or past the end (no record);
// otherwise a count of 0 or one passing the end becomes the rest of the disk.
bool FitToDisk(uint64_t total, uint64_t start, uint64_t& count) {
  if (start >= total) return false;
  if (count == 0 || count > total - start) count = total - start;
  return true;
}

// A volume cut short by the disk's end (an image of a failing disk that stopped, a download cut
// off): the window keeps the file system's own size, so that what lies before the cut reads as
// it is and what lay past it fails to read, instead of the volume being taken for a smaller one
// (or for none). The size is taken only where the table gives at least as much, or no table does.
uint64_t CutVolumeWindow(uint64_t total, uint64_t start, uint64_t entryCount, const VolumeAnalysis& a,
                         uint64_t count) {
  if (!a.Recognised() || start >= total || a.TotalSectors <= total - start) return count;
  if (entryCount != 0 && entryCount < a.TotalSectors) return count;
  return a.TotalSectors;
}

void AppendRecord(IStorageDevice* disk, uint64_t start, uint64_t count,
                  const VolumeAnalysis& analysis, PartitionList& list) {
  if (count == 0) return;
  auto record = std::make_unique<CBasicPartitionInfo>();
  record->StartSector = start;
  record->SectorCount = count;
  record->FileSystemType = analysis.FileSystemType;
  std::memcpy(record->Label, analysis.Label, sizeof record->Label);
  // A volume of larger sectors than the disk's is read in its own.
  record->Device = std::make_unique<CBasicPartitionDevice>(disk, start, count, analysis.SectorSize);
  list.push_back(std::move(record));
}

int AddLogicalVolumesOffChain(IStorageDevice* disk, uint64_t extendedStart, uint64_t extendedEnd, PartitionList& list,
                              const std::map<uint64_t, std::vector<uint8_t>>* read);

struct ChainWalk {
  IStorageDevice* disk;
  uint64_t extendedStart;
  std::set<uint64_t> seen;  // EBR sectors read so far
  std::map<uint64_t, std::vector<uint8_t>> tables;  // what they held, for the walk off the chain
};

int WalkExtendedChain(ChainWalk& walk, uint64_t ebrSector, PartitionList& list) {
  if (walk.seen.size() >= static_cast<size_t>(kMaxExtendedTables)) return 0;
  if (!walk.seen.insert(ebrSector).second) return 0;  // a link back to a table already read
  std::vector<uint8_t> sector;
  if (!ReadDiskSectors(walk.disk, ebrSector, 1, sector)) return 0;
  walk.tables[ebrSector] = sector;
  if (!IsUsableMbrTable(sector.data(), sector.size())) return 0;
  std::array<MbrEntry, 4> entries;
  ParseMbrEntries(sector.data(), sector.size(), entries);

  int added = 0;
  for (const MbrEntry& e : entries) {
    if (e.Empty) continue;
    // A logical start counts from the EBR that lists it, whatever came before it in the table.
    if (RecordStartsAt(list, ebrSector + e.StartSector)) break;
    if (e.Type == kTypeDynamic) continue;
    if (IsExtendedPartitionType(e.Type)) {
      if (WalkExtendedChain(walk, walk.extendedStart + e.StartSector, list)) added = 1;
      continue;
    }
    AddMbrPartition(walk.disk, e, ebrSector, list);
    added = 1;
  }
  return added;
}

// A header in the sector that passes its checks and names that sector as its own.
bool ReadGptHeaderAt(IStorageDevice* disk, uint64_t sector, GptHeader& out) {
  std::vector<uint8_t> bytes;
  if (!ReadDiskSectors(disk, sector, 1, bytes)) return false;
  GptHeader h;
  if (!ParseGptHeader(bytes.data(), bytes.size(), h) || h.SelfSector != sector) return false;
  out = h;
  return true;
}

// The entry array a header names, inside the disk; checked against the header's CRC unless
// unchecked is set.
bool ReadGptArrayOf(IStorageDevice* disk, const GptHeader& h, bool unchecked, std::vector<uint8_t>& array) {
  const uint64_t total = disk->GetTotalSectors();
  const uint64_t ss = static_cast<uint64_t>(disk->GetSectorSize());
  const uint64_t bytes = static_cast<uint64_t>(h.EntryCount) * h.EntrySize;  // at most 1 MiB
  const uint64_t sectors = (bytes + ss - 1) / ss;
  if (h.EntriesSector >= total || sectors > total - h.EntriesSector) return false;
  if (!ReadDiskSectors(disk, h.EntriesSector, sectors, array)) return false;
  return unchecked || GptCrc32(array.data(), static_cast<size_t>(bytes)) == h.EntriesCrc;
}

// The entry array to read: the primary's when it passes its checks, else the backup's (where
// the primary points, or in the last sector), else a primary's whose array alone fails. False
// when no header passes: the caller reads the array at sector 2 then.
bool ReadGptArray(IStorageDevice* disk, std::vector<uint8_t>& array, GptHeader& used) {
  const uint64_t total = disk->GetTotalSectors();
  if (total < 3) return false;
  GptHeader primary;
  const bool havePrimary = ReadGptHeaderAt(disk, 1, primary);
  if (havePrimary && ReadGptArrayOf(disk, primary, false, array)) {
    used = primary;
    return true;
  }
  std::vector<uint64_t> places;
  if (havePrimary && primary.OtherSector > 1 && primary.OtherSector < total) places.push_back(primary.OtherSector);
  if (places.empty() || places.front() != total - 1) places.push_back(total - 1);
  for (uint64_t at : places) {
    GptHeader backup;
    if (ReadGptHeaderAt(disk, at, backup) && ReadGptArrayOf(disk, backup, false, array)) {
      LogInfo("%s: the primary GPT %s; the backup at sector %llu is read", __func__,
              havePrimary ? "entries fail their CRC" : "header is missing or damaged", static_cast<unsigned long long>(at));
      used = backup;
      return true;
    }
  }
  if (havePrimary && ReadGptArrayOf(disk, primary, true, array)) {
    LogInfo("%s: the GPT entries fail their CRC and no backup passes; they are read as they stand", __func__);
    used = primary;
    return true;
  }
  return false;
}

}  // namespace

uint32_t GptCrc32(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (size > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    crc = crc32(crc, data, n);
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(crc);
}

bool ParseGptHeader(const uint8_t* sector, size_t size, GptHeader& out) {
  if (!sector || size < 512 || std::memcmp(sector, "EFI PART", 8) != 0) return false;
  uint32_t headerSize = 0, crc = 0;
  ByteReader::PeekLe(sector, size, 12, headerSize);
  ByteReader::PeekLe(sector, size, 16, crc);
  if (headerSize < 92 || headerSize > size) return false;
  std::vector<uint8_t> copy(sector, sector + headerSize);
  std::memset(copy.data() + 16, 0, 4);
  if (GptCrc32(copy.data(), copy.size()) != crc) return false;
  GptHeader h;
  ByteReader::PeekLe(sector, size, 24, h.SelfSector);
  ByteReader::PeekLe(sector, size, 32, h.OtherSector);
  ByteReader::PeekLe(sector, size, 72, h.EntriesSector);
  ByteReader::PeekLe(sector, size, 80, h.EntryCount);
  ByteReader::PeekLe(sector, size, 84, h.EntrySize);
  ByteReader::PeekLe(sector, size, 88, h.EntriesCrc);
  if (h.EntrySize < kGptEntrySize || (h.EntrySize & (h.EntrySize - 1)) != 0) return false;
  if (h.EntryCount == 0 || static_cast<uint64_t>(h.EntryCount) * h.EntrySize > kMaxGptArrayBytes) return false;
  out = h;
  return true;
}

bool IsExtendedPartitionType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool HasMbrSignature(const uint8_t* sector, size_t size) {
  return sector && size >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

bool ParseMbrEntries(const uint8_t* sector, size_t size, std::array<MbrEntry, 4>& out) {
  if (!sector || size < 512) return false;
  for (size_t i = 0; i < 4; ++i) {
    ByteReader r(sector + kMbrEntryOffset + i * kMbrEntrySize, kMbrEntrySize);
    MbrEntry e;
    uint8_t skip;
    r.u8(e.BootFlag);
    r.u8(skip);
    r.u8(skip);
    r.u8(skip);
    r.u8(e.Type);
    r.skip(3);
    r.u32le(e.StartSector);
    r.u32le(e.SectorCount);
    e.Empty = true;
    for (size_t k = 0; k < kMbrEntrySize; ++k)
      if (sector[kMbrEntryOffset + i * kMbrEntrySize + k] != 0) e.Empty = false;
    out[i] = e;
  }
  return true;
}

bool IsUsableMbrTable(const uint8_t* sector, size_t size) {
  std::array<MbrEntry, 4> entries;
  if (!HasMbrSignature(sector, size) || !ParseMbrEntries(sector, size, entries)) return false;
  for (const MbrEntry& e : entries)
    if (e.BootFlag != 0x00 && e.BootFlag != 0x80) return false;
  return true;
}

bool ParseGptEntry(const uint8_t* data, size_t size, GptEntry& out) {
  if (!data || size < kGptEntrySize) return false;
  ByteReader r(data, size);
  r.copy(out.TypeGuid, sizeof out.TypeGuid);
  r.seek(32);
  r.u64le(out.FirstSector);
  r.u64le(out.LastSector);
  return true;
}

std::string FormatGuidText(const uint8_t guid[16]) {
  uint32_t d1 = 0;
  uint16_t d2 = 0, d3 = 0;
  ByteReader::PeekLe(guid, 16, 0, d1);
  ByteReader::PeekLe(guid, 16, 4, d2);
  ByteReader::PeekLe(guid, 16, 6, d3);
  char text[40];
  int n = std::snprintf(text, sizeof text, "%08X-%04X-%04X-", d1, d2, d3);
  for (int i = 8; i < 16; ++i) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", guid[i]);
    if (i == 9) text[n++] = '-';
  }
  return std::string(text, static_cast<size_t>(n));
}

bool IsKnownGptType(const GptEntry& entry) {
  const std::string text = FormatGuidText(entry.TypeGuid);
  for (const GptPartitionType& row : GptPartitionTypeTable)
    if (text == row.TypeGuidText) return row.Id > 1;
  return false;
}

int EnumeratePartitions(IStorageDevice* disk, PartitionList& list) {
  if (!disk) return 0;
  std::vector<uint8_t> sector;
  if (ReadDiskSectors(disk, 0, 1, sector)) {
    std::array<MbrEntry, 4> entries;
    ParseMbrEntries(sector.data(), sector.size(), entries);
    // A dynamic disk's volumes come from its LDM database, whatever the signature says.
    for (const MbrEntry& e : entries)
      if (e.Type == kTypeDynamic) return 0;
    if (HasMbrSignature(sector.data(), sector.size()) && entries[0].Type == kTypeGptProtective)
      ReadGptPartitions(disk, list);
    else
      ReadMbrPartitions(disk, list);
    AddVolumesNearEntries(disk, list);
  }
  return static_cast<int>(list.size());
}

int AddVolumesNearEntries(IStorageDevice* disk, PartitionList& list) {
  const uint64_t total = disk->GetTotalSectors();
  PartitionList out;
  int added = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const CBasicPartitionInfo& entry = *list[i];
    out.push_back(std::move(list[i]));
    uint64_t near = 0;
    if (entry.FileSystemType != FS_UNKNOWN || !FindVolumeNear(disk, entry.StartSector, &near)) continue;
    if (near >= total) continue;
    bool listed = false;
    for (const PartitionList* records : {&list, &out})
      for (const auto& r : *records)
        if (r && (r->StartSector == near || (r->FileSystemType != FS_UNKNOWN && near > r->StartSector &&
                                             near - r->StartSector < r->SectorCount)))
          listed = true;
    if (listed) continue;
    // The entry's end bounds what a backup at the volume's end is looked for in.
    const uint64_t entryEnd = entry.StartSector + entry.SectorCount;
    const VolumeAnalysis a = AnalyzeVolumeAt(disk, near, entryEnd > near ? entryEnd - near : 0);
    if (!a.Recognised()) continue;
    uint64_t count = a.TotalSectors;
    if (!FitToDisk(total, near, count)) continue;
    count = CutVolumeWindow(total, near, entryEnd > near ? entryEnd - near : 0, a, count);
    LogInfo("%s: the entry at sector %llu holds no file system; its volume stands at sector %llu", __func__,
            static_cast<unsigned long long>(entry.StartSector), static_cast<unsigned long long>(near));
    AppendRecord(disk, near, count, a, out);
    ++added;
  }
  list.swap(out);
  return added;
}

int ReadMbrPartitions(IStorageDevice* disk, PartitionList& list) {
  AddWholeDiskVolume(disk, list);
  ReadPrimaryPartitions(disk, list);
  return static_cast<int>(list.size());
}

int AddWholeDiskVolume(IStorageDevice* disk, PartitionList& list) {
  const uint64_t total = disk->GetTotalSectors();
  const VolumeAnalysis a = AnalyzeVolumeAt(disk, 0, total);
  if (!a.Recognised()) return 0;
  uint64_t count = a.TotalSectors;
  if (count == 0 || count > total) count = CutVolumeWindow(total, 0, 0, a, total);
  if (count == 0) return 0;
  AppendRecord(disk, 0, count, a, list);
  return 1;
}

int ReadPrimaryPartitions(IStorageDevice* disk, PartitionList& list) {
  std::vector<uint8_t> sector;
  if (!ReadDiskSectors(disk, 0, 1, sector)) return 0;
  if (!IsUsableMbrTable(sector.data(), sector.size())) return 0;
  std::array<MbrEntry, 4> entries;
  ParseMbrEntries(sector.data(), sector.size(), entries);
  const size_t before = list.size();
  for (const MbrEntry& e : entries) {
    if (e.Empty || e.Type == kTypeDynamic) continue;
    if (IsExtendedPartitionType(e.Type)) {
      const uint64_t start = e.StartSector;
      const uint64_t end = start + e.SectorCount - (e.SectorCount ? 1 : 0);
      ReadExtendedChain(disk, start, end, start, list);
    } else {
      AddMbrPartition(disk, e, 0, list);
    }
  }
  return list.size() > before ? 1 : 0;
}

int ReadExtendedChain(IStorageDevice* disk, uint64_t extendedStart, uint64_t extendedEnd,
                      uint64_t ebrSector, PartitionList& list) {
  ChainWalk walk{disk, extendedStart, {}, {}};
  const int added = WalkExtendedChain(walk, ebrSector, list);
  // A chain with a zeroed EBR, or a link past the next one, leaves logical volumes out.
  const bool more = AddLogicalVolumesOffChain(disk, extendedStart, extendedEnd > extendedStart ? extendedEnd : UINT64_MAX,
                                              list, &walk.tables) > 0;
  return added || more ? 1 : 0;
}

int AddLogicalVolumesOffTheChain(IStorageDevice* disk, uint64_t extendedStart, uint64_t extendedEnd,
                                 PartitionList& list) {
  return AddLogicalVolumesOffChain(disk, extendedStart, extendedEnd, list, nullptr);
}

namespace {

int AddLogicalVolumesOffChain(IStorageDevice* disk, uint64_t extendedStart, uint64_t extendedEnd, PartitionList& list,
                              const std::map<uint64_t, std::vector<uint8_t>>* read) {
  constexpr uint64_t kAlign = 2048;
  const uint64_t total = disk->GetTotalSectors();
  const uint64_t end = std::min(extendedEnd == UINT64_MAX ? total : extendedEnd + 1, total);
  int added = 0;
  // Where the next EBR may stand: right where the last volume ends, or at the next boundary.
  std::vector<uint64_t> places{extendedStart};
  for (int steps = 0; steps < kMaxExtendedTables && !places.empty(); ++steps) {
    uint64_t volumeStart = 0, volumeCount = 0;
    for (uint64_t at : places) {
      if (at >= end) continue;
      std::vector<uint8_t> sector;
      std::array<MbrEntry, 4> entries;
      // A table the chain read already is not read again.
      const auto known = read ? read->find(at) : decltype(read->end()){};
      const bool have = read && known != read->end() ? (sector = known->second, true) : ReadDiskSectors(disk, at, 1, sector);
      if (have && IsUsableMbrTable(sector.data(), sector.size()) &&
          ParseMbrEntries(sector.data(), sector.size(), entries) && !entries[0].Empty &&
          !IsExtendedPartitionType(entries[0].Type) && entries[0].Type != kTypeDynamic && entries[0].StartSector != 0) {
        // A valid EBR: its first entry is the logical volume, from the EBR.
        volumeStart = at + entries[0].StartSector;
        volumeCount = entries[0].SectorCount;
        if (!RecordStartsAt(list, volumeStart)) {
          const size_t before = list.size();
          AddMbrPartition(disk, entries[0], at, list);
          added += static_cast<int>(list.size() - before);
        }
        break;
      }
      // No EBR: a volume's own boot record where partitioning tools put one after its EBR.
      for (uint64_t offset : {kAlign, uint64_t{63}}) {
        if (at + offset >= end) continue;
        const VolumeAnalysis a = AnalyzeVolumeAt(disk, at + offset, 0);
        if (!a.Recognised() || a.TotalSectors == 0) continue;
        volumeStart = at + offset;
        volumeCount = a.TotalSectors;
        uint64_t count = volumeCount;
        if (!RecordStartsAt(list, volumeStart) && FitToDisk(total, volumeStart, count)) {
          AppendRecord(disk, volumeStart, count, a, list);
          ++added;
        }
        break;
      }
      if (volumeCount) break;
    }
    if (!volumeCount || volumeStart > UINT64_MAX - volumeCount) break;
    const uint64_t next = volumeStart + volumeCount;
    const uint64_t aligned = (next + kAlign - 1) / kAlign * kAlign;
    places.assign({next});
    if (aligned != next) places.push_back(aligned);
  }
  if (added)
    LogInfo("%s: %d logical volume(s) the EBR chain at sector %llu does not reach", __func__, added,
            static_cast<unsigned long long>(extendedStart));
  return added;
}

}  // namespace

void AddMbrPartition(IStorageDevice* disk, const MbrEntry& entry, uint64_t base,
                     PartitionList& list) {
  const uint64_t total = disk->GetTotalSectors();
  const uint64_t start = base + entry.StartSector;
  uint64_t count = entry.SectorCount;
  if (!FitToDisk(total, start, count)) return;

  const VolumeAnalysis a = AnalyzeVolumeAt(disk, start, count);
  if (a.Recognised() && a.TotalSectors != 0 && a.TotalSectors < total - start) {
    // The low 32 bits of the difference, read as a signed number, as the table stores 32 bits.
    const int32_t diff = static_cast<int32_t>(
        static_cast<uint32_t>(a.TotalSectors - static_cast<uint64_t>(entry.SectorCount)));
    const int64_t magnitude = diff < 0 ? -static_cast<int64_t>(diff) : diff;
    if (magnitude > kListedSizeSlack) AppendRecord(disk, start, count, a, list);
    count = a.TotalSectors;
  } else {
    count = CutVolumeWindow(total, start, entry.SectorCount, a, count);
  }
  AppendRecord(disk, start, count, a, list);
}

void AddListedMbrPartition(IStorageDevice* disk, const MbrEntry& entry, uint64_t base,
                           PartitionList& list) {
  const uint64_t total = disk->GetTotalSectors();
  const uint64_t start = base + entry.StartSector;
  uint64_t count = entry.SectorCount;
  if (!FitToDisk(total, start, count)) return;
  AppendRecord(disk, start, count, AnalyzeVolumeAt(disk, start, count), list);
}

int ReadGptPartitions(IStorageDevice* disk, PartitionList& list) {
  std::vector<uint8_t> array;
  GptHeader header;
  header.EntryCount = kGptEntriesRead;
  header.EntrySize = kGptEntrySize;
  if (!ReadGptArray(disk, array, header) && !ReadDiskSectors(disk, 2, kGptArraySectors, array)) return 0;
  for (uint32_t i = 0; i < header.EntryCount; ++i) {
    GptEntry e;
    const size_t off = static_cast<size_t>(i) * header.EntrySize;
    if (off >= array.size()) break;
    if (!ParseGptEntry(array.data() + off, array.size() - off, e)) break;
    if (IsKnownGptType(e)) AddGptPartition(disk, e, list);
  }
  return static_cast<int>(list.size());
}

void AddGptPartition(IStorageDevice* disk, const GptEntry& entry, PartitionList& list) {
  const uint64_t total = disk->GetTotalSectors();
  const uint64_t start = entry.FirstSector;
  // A last sector before the first gives a count of 0 or below: the partition runs to the end.
  const int64_t signedCount = static_cast<int64_t>(entry.LastSector - entry.FirstSector + 1);
  uint64_t count = signedCount > 0 ? static_cast<uint64_t>(signedCount) : 0;
  if (!FitToDisk(total, start, count)) return;

  const VolumeAnalysis a = AnalyzeVolumeAt(disk, start, count);
  if (a.Recognised() && a.TotalSectors != 0 && a.TotalSectors < total - start)
    count = a.TotalSectors;
  else
    count = CutVolumeWindow(total, start, signedCount > 0 ? static_cast<uint64_t>(signedCount) : 0, a, count);
  AppendRecord(disk, start, count, a, list);
}
