#pragma once
// Just enough of the compound-file format to tell a Word or Excel document: the names of the
// streams in the root storage. Nothing else of the file is read.
//
// Header (little-endian, 512 bytes at offset 0):
//   0x00  8  magic D0 CF 11 E0 A1 B1 1A E1
//   0x18  2  minor version (any)
//   0x1A  2  major version: 3 (sector shift 9) or 4 (sector shift 12)
//   0x1C  2  byte order FFFE
//   0x1E  2  sector shift
//   0x20  2  mini sector shift, 6
//   0x2C  4  FAT sector count
//   0x30  4  first directory sector
//   0x44  4  first DIFAT sector
//   0x48  4  DIFAT sector count (not trusted: the chain is walked instead)
//   0x4C 436 the first 109 FAT sector numbers
// Sector n starts at (n + 1) x sector size. A DIFAT sector holds sector size / 4 - 1 FAT sector
// numbers and the next DIFAT sector. The FAT maps each sector to the next one of its chain.
// Directory entries (128 bytes): 0x00 name (UTF-16, 64 bytes), 0x40 name length in bytes with
// the terminating zero, 0x42 type (1 storage, 2 stream, 5 root), 0x44 left sibling, 0x48 right
// sibling, 0x4C child. The root is entry 0; its children form a tree through the sibling links.
//
// Every sector number is checked against the file's sector count, every chain and the sibling
// tree are walked once with a visited bit (a cycle fails the open, or ends that branch of the
// tree), and only the FAT entries of the directory chain are read, so hostile bytes give an
// answer in time linear in the file and memory well below its size.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class PreviewSource;

class CompoundFile {
 public:
  // Takes the source; false when it is no compound file this reader accepts.
  bool Open(std::unique_ptr<PreviewSource> source);
  // Whether the root holds a stream (not a storage) with one of the names, ASCII letters
  // compared without case. The walk stops at the first match.
  bool HasRootStream(std::initializer_list<std::string_view> names);

  uint32_t EntryCount() const { return entryCount_; }

 private:
  bool ReadBytes(uint64_t offset, size_t size, uint8_t* out);
  bool ReadSector(uint32_t sector, uint8_t* out);
  bool FatEntry(uint32_t sector, uint32_t* next);
  bool ReadEntry(uint32_t index, uint8_t* out);

  std::unique_ptr<PreviewSource> source_;
  uint64_t length_ = 0;
  uint32_t sectorSize_ = 0;
  uint32_t sectorCount_ = 0;
  std::vector<uint32_t> fatSectors_;
  std::vector<uint32_t> directorySectors_;
  uint32_t entryCount_ = 0;
  // One aligned block of the file, so that walking entries and sectors in order costs one read
  // per block.
  std::vector<uint8_t> block_;
  uint64_t blockStart_ = 0;
  size_t blockSize_ = 0;
};

// Opens the file read-only; false when it is none. storage receives the open file.
bool OpenCompoundFile(const std::string& path, std::unique_ptr<CompoundFile>* storage);
// "WordDocument"; false for a null storage.
bool HasWordStream(CompoundFile* storage);
// "Book", else "WorkBook"; false for a null storage.
bool HasExcelStream(CompoundFile* storage);
bool IsOfficeCompoundFile(const std::string& path);
// The same over any source (tests, fuzzers).
bool IsOfficeCompoundSource(std::unique_ptr<PreviewSource> source);
