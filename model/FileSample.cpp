/*
 * Turns file names into typed samples and scores a candidate partition by how many samples point
 * at a carved file of the same type. Store passes a name through ExtensionOfName and
 * FileTypeOfExtension, and AddName keeps only samples it accepts. CountMatches later converts
 * first clusters to device sectors and looks them up in the index. Separately, the cluster-use map
 * turns a sector into one bit of a borrowed bitmap.
 */
#include "model/FileSample.h"

#include <cstdint>
#include <map>
#include <string>

#include "model/FileTypeTables.h"
#include "model/FoundFileIndex.h"
#include "model/RawFileInfo.h"
#include "model/SearchController.h"


namespace {

char UpperAscii(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char>(c - u'a' + 'A');
  if (c > 0x7F) return '\0';  // no extension of the table has it
  return static_cast<char>(c);
}

// Built on first use, from the built-in selectable types only.
const std::map<std::string, int>& ExtensionMap() {
  static const std::map<std::string, int> map = [] {
    std::map<std::string, int> m;
    for (int id = kFirstBuiltInFileType; id <= kLastSelectableFileType; ++id) {
      std::string key;
      for (const char* p = FileTypeExtensionTable[id]; *p; ++p) key.push_back(UpperAscii(static_cast<unsigned char>(*p)));
      // emplace leaves an existing key alone, so if two rows share an extension the lower id wins.
      m.emplace(key, id);
    }
    return m;
  }();
  return map;
}

}  // namespace

int FileTypeOfExtension(std::string_view extension) {
  if (extension.empty() || extension.size() > 4) return 0;
  std::string key;
  for (char c : extension) {
    const char u = UpperAscii(static_cast<unsigned char>(c));
    // Zero stands for a non-ASCII byte or an embedded NUL.
    if (!u) return 0;
    key.push_back(u);
  }
  const auto& map = ExtensionMap();
  auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

std::u16string_view ExtensionOfName(std::u16string_view name) {
  if (name.size() <= 2) return {};
  // The last dot decides: "archive.tar.gz" gives "gz", and a trailing dot gives an empty
  // extension.
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return {};
  const std::u16string_view ext = name.substr(dot + 1);
  if (ext.size() >= 5) return {};
  return ext;
}

bool CFileSample::Store(std::u16string_view name, int64_t firstCluster, int64_t entryPosition) {
  const std::u16string_view ext = ExtensionOfName(name);
  std::string narrow;
  for (char16_t c : ext) {
    // Must precede the narrowing: U+0150 cut to its low byte would become 'P' and could fake a
    // known extension.
    if (c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  const int type = FileTypeOfExtension(narrow);
  if (type == 0 || firstCluster < 0 || entryPosition < 0) return false;
  // Assigned only after every check, so a refused call leaves the sample unchanged.
  Type = static_cast<uint16_t>(type);
  FirstCluster = firstCluster;
  EntryPosition = entryPosition;
  return true;
}

bool CFileSample::SetFromWideName(const char16_t* name, uint8_t count, int64_t firstCluster, int64_t entryPosition) {
  if (!name) return false;
  return Store(std::u16string_view(name, count), firstCluster, entryPosition);
}

bool CFileSample::SetFromName(const char* name, uint8_t count, int64_t firstCluster, int64_t entryPosition) {
  if (!name) return false;
  std::u16string wide;
  for (uint8_t i = 0; i < count; ++i) wide.push_back(static_cast<unsigned char>(name[i]));
  return Store(wide, firstCluster, entryPosition);
}

void CFileSampleList::AddName(const char* name, uint8_t count, int64_t firstCluster, int64_t entryPosition) {
  CFileSample sample;
  if (sample.SetFromName(name, count, firstCluster, entryPosition)) Samples.push_back(sample);
}

void CFileSampleList::CountMatches(CFoundFileIndex* index, CSearchedPartitionInfo* partition) const {
  if (!index || !partition) return;
  const int64_t start = partition->DataStartSector;
  int64_t end = 0;
  // A bogus count from a boot sector must not wrap the end around.
  if (__builtin_add_overflow(start, partition->SectorCount, &end)) end = INT64_MAX;
  for (const CFileSample& s : Samples) {
    if (s.GetEntryPosition() < start) continue;
    // Nothing here sorts: samples must be added in ascending entry order, or this break skips ones
    // that belong to the partition.
    if (s.GetEntryPosition() >= end) break;
    // With start 2048 and 8 sectors per cluster, first cluster 10 gives sector 2048 + 80 = 2128.
    int64_t offset = 0, sector = 0;
    // An overflowing position lies outside every partition.
    if (__builtin_mul_overflow(s.GetFirstCluster(), static_cast<int64_t>(partition->SectorsPerCluster), &offset) ||
        __builtin_add_overflow(start, offset, &sector))
      continue;
    if (sector < start || sector >= end) continue;
    CRawFileInfo* carved = index->Find(static_cast<uint64_t>(sector));
    // The count is only added to, so a second call for the same partition counts its samples
    // again.
    if (carved && carved->GetFileTypeId() == s.GetType()) ++partition->MatchedFiles;
  }
}

void CClusterUseSource::Set(const uint8_t* bitmap, int64_t baseSector, int sectorsPerCluster, uint64_t clusterCount) {
  // Only the pointer is kept: the bitmap must outlive its users and hold at least clusterCount
  // bits.
  Bitmap = bitmap;
  BaseSector = baseSector;
  SectorsPerCluster = sectorsPerCluster;
  ClusterCount = clusterCount;
}

bool CClusterUseBitMap::IsClusterUsed(int64_t sector) {
  if (sector < Source.BaseSector) return true;
  if (Source.SectorsPerCluster <= 0 || !Source.Bitmap) return true;
  // The checks above rule out a negative difference and a zero divisor. With base 100 and 8
  // sectors per cluster, sector 183 gives 83 / 8 = cluster 10, which is bit 2 of byte 1.
  const uint64_t c = (static_cast<uint64_t>(sector) - static_cast<uint64_t>(Source.BaseSector)) /
                     static_cast<uint64_t>(Source.SectorsPerCluster);
  if (c >= Source.ClusterCount) return true;
  return (Source.Bitmap[c / 8] >> (c % 8)) & 1;
}
