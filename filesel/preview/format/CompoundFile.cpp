/*
 * Reads just enough of a compound file, the sector-based container of older Office documents, to
 * tell whether its root storage holds a stream of a given name. Open checks the header, gathers
 * the FAT's sectors, follows the directory's chain through them and accepts the file when entry 0
 * is a root; HasRootStream then walks the entries below that root. Reads after the header go
 * through ReadBytes, which keeps one 64 KiB block, so neighbouring sectors and entries share a
 * read. A failed Open leaves entryCount_ at 0, and lookups then find nothing.
 */
#include "filesel/preview/format/CompoundFile.h"

#include <algorithm>
#include <cstring>

#include "filesel/preview/format/PreviewSource.h"
#include "platform/ByteReader.h"

namespace {

constexpr uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The values above this are markers, not sectors. sectorCount_ is capped at one more than it, so
// the single test s >= sectorCount_ turns the markers away too.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// The list starts at 0x4C and fills the header to its end: 76 + 109 * 4 = 512.
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kEntrySize = 128;
constexpr size_t kBlockBytes = 65536;

constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

// The length passed is offset + 4, so the caller has to make sure that four bytes are there.
uint32_t U32At(const uint8_t* bytes, size_t offset) {
  uint32_t v = 0;
  ByteReader::PeekLe(bytes, offset + 4, offset, v);
  return v;
}

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool NameMatches(const uint8_t* entry, std::initializer_list<std::string_view> names) {
  uint16_t nameBytes = 0;
  ByteReader::PeekLe(entry, kEntrySize, 0x40, nameBytes);
  if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2 != 0) return false;
  // The stored length is in bytes of UTF-16 and counts the zero: "Book" has 10, and 10 / 2 - 1 =
  // 4.
  const size_t chars = nameBytes / 2 - 1;  // without the terminating zero
  for (std::string_view name : names) {
    if (name.size() != chars) continue;
    bool same = true;
    for (size_t i = 0; i < chars && same; ++i) {
      uint16_t c = 0;
      ByteReader::PeekLe(entry, kEntrySize, i * 2, c);
      same = FoldAscii(c) == FoldAscii(static_cast<char16_t>(static_cast<uint8_t>(name[i])));
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

bool CompoundFile::Open(std::unique_ptr<PreviewSource> source) {
  source_ = std::move(source);
  fatSectors_.clear();
  directorySectors_.clear();
  entryCount_ = 0;
  blockSize_ = 0;
  if (!source_ || !source_->Length(&length_) || length_ < 512) return false;

  uint8_t header[512];
  if (source_->ReadAt(0, header, sizeof header) != static_cast<int64_t>(sizeof header)) return false;
  ByteReader r(header, sizeof header);
  const uint8_t* magic = r.bytes(8);
  if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
  uint16_t major = 0, byteOrder = 0, shift = 0, miniShift = 0;
  ByteReader::PeekLe(header, sizeof header, 0x1A, major);
  ByteReader::PeekLe(header, sizeof header, 0x1C, byteOrder);
  ByteReader::PeekLe(header, sizeof header, 0x1E, shift);
  ByteReader::PeekLe(header, sizeof header, 0x20, miniShift);
  if (byteOrder != 0xFFFE || miniShift != 6) return false;
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return false;
  sectorSize_ = 1u << shift;
  // The header takes up the whole first sector. A file of 1300 bytes with 512-byte sectors has
  // 1299 / 512 = 2 sectors after it, the second one short.
  if (length_ <= sectorSize_) return false;
  // A sector that starts inside the file counts; a short last one reads as zeros past the end.
  sectorCount_ = static_cast<uint32_t>(std::min<uint64_t>((length_ - sectorSize_ + sectorSize_ - 1) / sectorSize_,
                                                          uint64_t{kMaxRegularSector} + 1));
  const uint32_t fatCount = U32At(header, 0x2C);
  const uint32_t firstDirectory = U32At(header, 0x30);
  const uint32_t firstDifat = U32At(header, 0x44);
  // The FAT's sectors lie in the file themselves; this also bounds the list gathered below.
  if (fatCount == 0 || fatCount > sectorCount_) return false;

  // The FAT's own sectors: first the header's 109, then the DIFAT chain.
  std::vector<uint32_t> fatSectors;
  for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i) {
    const uint32_t s = U32At(header, 0x4C + 4 * i);
    if (s >= sectorCount_) return false;
    fatSectors.push_back(s);
  }
  // The last four bytes of a DIFAT sector link to the next one, which leaves 127 entries in 512
  // bytes.
  const uint32_t perDifat = sectorSize_ / 4 - 1;
  std::vector<uint8_t> sector(sectorSize_);
  std::vector<bool> visited(sectorCount_);
  uint32_t difat = firstDifat;
  while (fatSectors.size() < fatCount) {
    if (difat >= sectorCount_ || visited[difat]) return false;  // ended early, past the end, or a cycle
    visited[difat] = true;
    if (!ReadSector(difat, sector.data())) return false;
    for (uint32_t i = 0; i < perDifat && fatSectors.size() < fatCount; ++i) {
      const uint32_t s = U32At(sector.data(), 4 * i);
      if (s >= sectorCount_) return false;
      fatSectors.push_back(s);
    }
    difat = U32At(sector.data(), 4 * perDifat);
  }

  // FAT entries are read where they are needed (only the directory chain's), so a hostile FAT
  // count costs no memory beyond its sector list.
  fatSectors_ = std::move(fatSectors);
  // The directory chain is a walk of its own, so the DIFAT's marks must not count as a cycle in
  // it.
  std::fill(visited.begin(), visited.end(), false);
  for (uint32_t s = firstDirectory; s != kEndOfChain;) {
    if (s >= sectorCount_ || visited[s]) return false;
    visited[s] = true;
    directorySectors_.push_back(s);
    // FatEntry looks the link up in fatSectors_, which must be filled by now. s goes in by value
    // and comes back as the next sector.
    if (!FatEntry(s, &s)) return false;
    if (s == kFreeSector) break;  // some writers leave the last link free
  }
  if (directorySectors_.empty()) return false;
  const uint64_t entries = uint64_t{directorySectors_.size()} * (sectorSize_ / kEntrySize);
  // Kept below kNoStream, so that a "no stream" link always fails the index test in HasRootStream.
  entryCount_ = static_cast<uint32_t>(std::min<uint64_t>(entries, kNoStream - 1));

  uint8_t root[kEntrySize];
  if (!ReadEntry(0, root) || root[0x42] != kTypeRoot) {
    entryCount_ = 0;
    return false;
  }
  return true;
}

// Visits entries whatever their order in the tree, so a badly sorted directory still gives up its
// names. The marks in visited keep looping links from running forever.
bool CompoundFile::HasRootStream(std::initializer_list<std::string_view> names) {
  if (entryCount_ == 0) return false;
  uint8_t entry[kEntrySize];
  if (!ReadEntry(0, entry)) return false;
  std::vector<bool> visited(entryCount_);
  visited[0] = true;
  std::vector<uint32_t> pending{U32At(entry, 0x4C)};
  while (!pending.empty()) {
    const uint32_t index = pending.back();
    pending.pop_back();
    // No stream, an index past the directory or an entry seen before ends that branch.
    if (index >= entryCount_ || visited[index]) continue;
    visited[index] = true;
    if (!ReadEntry(index, entry)) continue;
    if (entry[0x42] == kTypeStream && NameMatches(entry, names)) return true;
    // Only the sibling links (0x48 and 0x44) are followed. The child link at 0x4C is taken from
    // the root alone, so streams inside nested storages do not count.
    pending.push_back(U32At(entry, 0x48));
    pending.push_back(U32At(entry, 0x44));
  }
  return false;
}

// Offset 70000 falls in the block at 65536, at byte 4464 of it. The caller's range must not cross
// a block's end.
bool CompoundFile::ReadBytes(uint64_t offset, size_t size, uint8_t* out) {
  const uint64_t start = offset / kBlockBytes * kBlockBytes;
  if (blockSize_ == 0 || start != blockStart_) {
    block_.resize(kBlockBytes);
    const int64_t got = source_->ReadAt(start, block_.data(), kBlockBytes);
    if (got < 0) {
      // The failed read may have overwritten part of the block, so it must not serve a later call.
      blockSize_ = 0;
      return false;
    }
    blockStart_ = start;
    blockSize_ = static_cast<size_t>(got);
    // A short last sector reads as zeros past the end of the file.
    std::fill(block_.begin() + static_cast<ptrdiff_t>(blockSize_), block_.end(), 0);
  }
  // Sectors (at most 4096 bytes), entries and FAT entries are aligned to their size, so none
  // spans two blocks.
  std::memcpy(out, block_.data() + (offset - start), size);
  return true;
}

// The + 1 steps over the header: sector 0 starts at sectorSize_. Widening first keeps the product
// from wrapping at 32 bits.
bool CompoundFile::ReadSector(uint32_t sector, uint8_t* out) {
  return ReadBytes((uint64_t{sector} + 1) * sectorSize_, sectorSize_, out);
}

// With 512-byte sectors a FAT sector holds 128 links: sector 300 is link 44 of the third, at byte
// 176. False means that the FAT does not reach that far or the read failed.
bool CompoundFile::FatEntry(uint32_t sector, uint32_t* next) {
  const uint32_t perSector = sectorSize_ / 4;
  const size_t which = sector / perSector;
  if (which >= fatSectors_.size()) return false;
  uint8_t bytes[4];
  if (!ReadBytes((uint64_t{fatSectors_[which]} + 1) * sectorSize_ + uint64_t{sector % perSector} * 4, 4, bytes)) return false;
  *next = U32At(bytes, 0);
  return true;
}

// Entries are numbered along the directory's chain, not by place in the file: with four to a
// sector, entry 6 is at byte 256 of the chain's second sector.
bool CompoundFile::ReadEntry(uint32_t index, uint8_t* out) {
  const uint32_t perSector = sectorSize_ / kEntrySize;
  const size_t which = index / perSector;
  if (which >= directorySectors_.size()) return false;
  return ReadBytes((uint64_t{directorySectors_[which]} + 1) * sectorSize_ + uint64_t{index % perSector} * kEntrySize,
                   kEntrySize, out);
}

// On failure *storage is left as it was.
bool OpenCompoundFile(const std::string& path, std::unique_ptr<CompoundFile>* storage) {
  auto source = std::make_unique<FilePreviewSource>(path);
  if (!source->IsOpen()) return false;
  auto file = std::make_unique<CompoundFile>();
  if (!file->Open(std::move(source))) return false;
  *storage = std::move(file);
  return true;
}

bool HasWordStream(CompoundFile* storage) { return storage && storage->HasRootStream({"WordDocument"}); }

// NameMatches folds ASCII case, so "WorkBook" finds "Workbook" as well.
bool HasExcelStream(CompoundFile* storage) {
  return storage && (storage->HasRootStream({"Book"}) || storage->HasRootStream({"WorkBook"}));
}

bool IsOfficeCompoundSource(std::unique_ptr<PreviewSource> source) {
  CompoundFile file;
  if (!file.Open(std::move(source))) return false;
  return HasWordStream(&file) || HasExcelStream(&file);
}

// False also covers a file that cannot be opened or is no compound file.
bool IsOfficeCompoundFile(const std::string& path) {
  std::unique_ptr<CompoundFile> storage;
  if (!OpenCompoundFile(path, &storage)) return false;
  return HasWordStream(storage.get()) || HasExcelStream(storage.get());
}
