#pragma once
// A small compound-file writer for tests: a root and any tree of entries, 512- or 4096-byte
// sectors, FATs long enough to need DIFAT sectors. Streams are empty (the preview reader looks
// at names only). The layout is returned with the bytes so that tests can corrupt one field.
//
// Sectors in order: the FAT's, the DIFAT's, the directory's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr uint32_t kCfbNoStream = 0xFFFFFFFF;

struct CfbEntry {
  std::u16string name;
  uint8_t type = 2;  // 1 storage, 2 stream, 5 root
  uint32_t left = kCfbNoStream;
  uint32_t right = kCfbNoStream;
  uint32_t child = kCfbNoStream;
};

struct CfbOptions {
  int version = 3;               // 3: 512-byte sectors, 4: 4096-byte sectors
  uint32_t minFatSectors = 0;    // more than 109 makes DIFAT sectors
};

struct CfbFile {
  std::vector<uint8_t> bytes;
  uint32_t sectorSize = 0;
  uint32_t fatSectors = 0;
  uint32_t difatSectors = 0;
  uint32_t firstDirectorySector = 0;
  uint32_t directorySectors = 0;

  size_t SectorOffset(uint32_t sector) const { return (size_t{sector} + 1) * sectorSize; }
  size_t EntryOffset(uint32_t index) const {
    return SectorOffset(firstDirectorySector + index / (sectorSize / 128)) + (index % (sectorSize / 128)) * 128;
  }
  // FAT entry of a sector (FAT sectors come first, in order).
  size_t FatEntryOffset(uint32_t sector) const {
    return SectorOffset(sector / (sectorSize / 4)) + (sector % (sectorSize / 4)) * 4;
  }
  void PutU16(size_t offset, uint16_t v);
  void PutU32(size_t offset, uint32_t v);
};

// entries[0] is the root (type 5).
CfbFile WriteCompoundFile(const std::vector<CfbEntry>& entries, const CfbOptions& options = {});

// A root whose children are chained by right-sibling links, in the order given.
std::vector<CfbEntry> RootWithChain(const std::vector<std::u16string>& names, uint8_t type = 2);

}  // namespace testsupport
