#include "fs/fat/FATFileProperties.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fs/fat/FATDataRunList.h"
#include "model/FileNode.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/StreamIO.h"
#include "fs/fat/FATDirEntry.h"
#include "platform/Text.h"
#include "storage/StorageDevice.h"

IDataRunList* CFATFileProperties::NewRunList() const {
  // The FAT kind: the writer places FAT runs from the file system's cluster base.
  return new CFATDataRunList();
}

void CFATFileProperties::SetCreationTimeFromDos(uint16_t date, uint16_t time) {
  SetCreationTime(DosDateTimeToFileTimeUtc(date, time));
}
void CFATFileProperties::SetModificationTimeFromDos(uint16_t date, uint16_t time) {
  SetModificationTime(DosDateTimeToFileTimeUtc(date, time));
}
void CFATFileProperties::SetAccessDateFromDos(uint16_t date) { SetAccessTime(DosDateTimeToFileTimeUtc(date, 0)); }

// One is kept per found file: the first cluster sits in the base's kind word, not in padding.
static_assert(sizeof(CFATFileProperties) <= 56);

CFATFileProperties* CreateFATFileProperties() { return new CFATFileProperties(); }

void SetFolderProperties(CFATFileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetName(name);
  properties->SetAttributes(FILE_ATTRIBUTE_FOLDER);
}

CFATFileProperties* CreateFATPropertiesFromEntry(const char* name, const CFatDirEntry& entry) {
  if (!name || !entry.Bytes()) return nullptr;
  CFATFileProperties* p = CreateFATFileProperties();
  p->SetName(name);
  p->SetFileSize(entry.GetFileSize());
  p->SetAttributes(entry.GetAttributes());
  p->SetCreationTimeFromDos(entry.GetCreationDate(), entry.GetCreationTime());
  p->SetModificationTimeFromDos(entry.GetModificationDate(), entry.GetModificationTime());
  p->SetAccessDateFromDos(entry.GetAccessDate());
  if (entry.IsDeleted()) p->SetStatusFlags(FILE_STATUS_DELETED);
  p->SetRecoverState(0);
  return p;
}

CFATFileProperties* CreateFATFilePropertiesFromEntries(const uint8_t* data, size_t length) {
  if (!data) return nullptr;
  // The long-name entries nearest the 8.3 entry, oldest first, in a ring of 20.
  const uint8_t* ring[kMaxLongNameEntries];
  size_t count = 0;
  for (size_t off = 0; off + kDirEntryBytes <= length; off += kDirEntryBytes) {
    CFatDirEntry entry(data + off);
    if (entry.IsLongName()) {
      ring[count % kMaxLongNameEntries] = data + off;
      ++count;
      continue;
    }
    std::string name;
    if (count > 0) {
      // Only entries written with this 8.3 entry name it: the nearest ones carrying one
      // checksum, none of them deleted before a live entry (left over from a deleted file whose
      // slots the live entry took). Disk order puts the first characters last: join from the
      // 8.3 entry backwards, then convert once so a surrogate pair split over two entries stays
      // one character.
      const size_t kept = count < kMaxLongNameEntries ? count : kMaxLongNameEntries;
      const uint8_t checksum = CFatDirEntry(ring[(count - 1) % kMaxLongNameEntries]).GetLongNameChecksum();
      std::u16string units;
      for (size_t k = 0; k < kept; ++k) {
        const CFatDirEntry part(ring[(count - 1 - k) % kMaxLongNameEntries]);
        if ((!entry.IsDeleted() && part.IsDeleted()) || part.GetLongNameChecksum() != checksum) break;
        part.AppendLongNameUnits(units);
      }
      // Windows drops leading dots and blanks when it makes the 8.3 name.
      size_t lead = 0;
      while (lead < units.size() && (units[lead] == u'.' || units[lead] == u' ')) ++lead;
      if (LongNameChecksumFits(entry, checksum, lead < units.size() ? units[lead] : u'\0')) name = Utf16ToUtf8(units);
    }
    // Short names as Windows shows them: deletion takes the first letter (shown as '#'), not the
    // case bits, so a deleted "log_big.log" reads "#og_big.log".
    if (!IsLongNameValid(name.c_str())) name = entry.FormatShortNameAsShown();
    return CreateFATPropertiesFromEntry(name.c_str(), entry);
  }
  return nullptr;
}

CFATFileProperties* FatProps(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  return (p && p->GetPropertiesType() == PROPERTIES_FAT) ? static_cast<CFATFileProperties*>(p) : nullptr;
}

void RegisterFatPropertiesKind() {
  PropertiesKindOf<CFATFileProperties, PROPERTIES_FAT, &CreateFATFileProperties, &SetFolderProperties>::Register();
}

int CFATSearchedPartitionInfo::Save(IRSData* stream) {
  SaveBaseFields(stream);
  WriteU16(stream, ReservedSectors);
  WriteU32(stream, SectorsPerFat);
  WriteU32(stream, ClusterCount);
  WriteU32(stream, RootLocation);
  return static_cast<int>(WriteU32(stream, Flags));
}

int CFATSearchedPartitionInfo::Load(IRSData* stream) {
  int r = LoadBaseFields(stream);
  ReservedSectors = ReadU16(stream);
  SectorsPerFat = ReadU32(stream);
  ClusterCount = ReadU32(stream);
  RootLocation = ReadU32(stream);
  Flags = ReadU32(stream);
  return r;
}

void CFATSearchedPartitionInfo::GetStandingRecords(IStorageDevice* device, int64_t from, int64_t to,
                                                   std::vector<SectorStretch>& out) {
  // The format writes both copies alike, and the volume keeps them so: a sector where they
  // differ was written over since (or the mirror was switched off), and is not claimed.
  const int64_t spf = SectorsPerFat;
  if (!StandsIntact || !device || spf <= 0 || StartSector < 0 || from >= to) return;
  const int ss = device->GetSectorSize();
  if (ss < 512 || ss > 65536) return;
  const int64_t first = StartSector + ReservedSectors;
  // The offsets k into a copy at which either copy's sector lies inside [from, to).
  const int64_t lo = std::max<int64_t>(0, from - first - spf);
  const int64_t hi = std::min(spf, to - first);
  std::vector<SectorStretch> copies[2];
  const auto add = [&](std::vector<SectorStretch>& list, int64_t sector) {
    if (sector < from || sector >= to) return;
    if (!list.empty() && list.back().End == sector) {
      ++list.back().End;
    } else {
      list.push_back({sector, sector + 1});
    }
  };
  constexpr int64_t kChunk = 64;
  std::vector<uint8_t> one(static_cast<size_t>(kChunk * ss)), two(one.size());
  for (int64_t k = lo; k < hi; k += kChunk) {
    const int64_t n = std::min(kChunk, hi - k);
    if (!device->ReadSectors(one.data(), static_cast<uint64_t>(first + k), static_cast<uint64_t>(n)) ||
        !device->ReadSectors(two.data(), static_cast<uint64_t>(first + spf + k), static_cast<uint64_t>(n)))
      continue;
    for (int64_t i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>(i * ss);
      if (std::memcmp(one.data() + at, two.data() + at, static_cast<size_t>(ss)) != 0) continue;
      add(copies[0], first + k + i);
      add(copies[1], first + spf + k + i);
    }
  }
  for (const std::vector<SectorStretch>& list : copies) out.insert(out.end(), list.begin(), list.end());
}

CFATSearchedPartitionInfo* CreateFATSearchedPartitionInfo(int sectorSize) {
  return new CFATSearchedPartitionInfo(sectorSize);
}

void DeleteSearchedPartitionInfo(CSearchedPartitionInfo* record) { delete record; }
