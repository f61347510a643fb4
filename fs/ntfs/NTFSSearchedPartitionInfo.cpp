/*
 * Turns raw bytes found on a device into evidence of NTFS partitions. A structure whose sector and
 * cluster number are both known gives a partition start, once per assumed cluster size, and that
 * start becomes a candidate. FILE records, folder records and INDX blocks become small infos
 * holding an LSN with runs or record numbers; a folder's own number and the parent number of an
 * INDX block are what can tie the two together. The builders hand ownership to the caller and
 * leave out input they can't use. MakeIndexRecordInfo tests no signature, so IsValidIndexRecord
 * belongs before it.
 */
#include "fs/ntfs/NTFSSearchedPartitionInfo.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "model/StreamIO.h"
#include "platform/ByteReader.h"

namespace {

// Reads one little-endian value whose width follows from the type of out: 2, 4 or 8 bytes, or a
// single byte for other sizes. False means the value can't be read inside length.
template <typename T>
bool ReadAt(const uint8_t* p, size_t length, size_t offset, T& out) {
  ByteReader r(p, length);
  if (!r.seek(offset)) return false;
  if constexpr (sizeof(T) == 2) {
    return r.u16le(out);
  } else if constexpr (sizeof(T) == 4) {
    return r.u32le(out);
  } else if constexpr (sizeof(T) == 8) {
    return r.u64le(out);
  } else {
    return r.u8(out);
  }
}

// The success of the read is dropped, so a value past the end can't be told from a stored one.
// Callers must know the offset is inside the bytes, or reject it afterwards.
template <typename T>
T PeekLe(const uint8_t* p, size_t length, size_t offset) {
  T v = 0;
  ReadAt(p, length, offset, v);
  return v;
}

// Whether the last two bytes of each of the first `sectors` 512-byte strides hold the word.
bool StridesEndWith(const uint8_t* p, size_t length, int sectors, uint16_t word) {
  for (int i = 1; i <= sectors; ++i) {
    // Stride 1 has its word at 510, stride 8 at 4094.
    const size_t at = static_cast<size_t>(i) * 512 - 2;
    uint16_t v;
    if (!ReadAt(p, length, at, v) || v != word) return false;
  }
  return true;
}

// Most bytes an INDX block can span: fewer than 16 update-sequence strides.
constexpr size_t kMaxIndexBlockBytes = 16 * 512;

}  // namespace

CSearchedNTFSPartitionInfo::CSearchedNTFSPartitionInfo(int sectorSize) : CSearchedPartitionInfo(sectorSize) {
  FileSystemType = FS_NTFS;
}

// The fields go out in a fixed order without tags, so Load has to read the same widths in the same
// order. A field added to one side shifts what follows it unless the other side gets it in the
// same place.
int CSearchedNTFSPartitionInfo::Save(IRSData* stream) {
  SaveBaseFields(stream);
  WriteI64(stream, VolumeSerial);
  WriteU32(stream, Reserved);
  WriteU32(stream, Flags);
  WriteU32(stream, UseMftRuns);
  WriteU32(stream, OnlyMftRecords);
  WriteI64(stream, ClusterCount);
  WriteI64(stream, LogFileMatchedSectors);
  WriteI64(stream, AttrDefMatchedSectors);
  WriteI64(stream, UpCaseMatchedSectors);
  WriteI64(stream, MftStartSector);
  WriteI64(stream, LogFileRecordSector);
  WriteI64(stream, AttrDefRecordSector);
  WriteI64(stream, UpCaseRecordSector);
  return static_cast<int>(WriteI64(stream, BitmapSectors));
}

int CSearchedNTFSPartitionInfo::Load(IRSData* stream) {
  LoadBaseFields(stream);
  VolumeSerial = ReadI64(stream);
  Reserved = ReadU32(stream);
  Flags = ReadU32(stream);
  UseMftRuns = ReadU32(stream);
  OnlyMftRecords = ReadU32(stream);
  ClusterCount = ReadI64(stream);
  LogFileMatchedSectors = ReadI64(stream);
  AttrDefMatchedSectors = ReadI64(stream);
  UpCaseMatchedSectors = ReadI64(stream);
  MftStartSector = ReadI64(stream);
  LogFileRecordSector = ReadI64(stream);
  AttrDefRecordSector = ReadI64(stream);
  UpCaseRecordSector = ReadI64(stream);
  BitmapSectors = ReadI64(stream);
  return 1;
}

std::unique_ptr<CSearchedNTFSPartitionInfo> MakeNtfsCandidate(int64_t sector, int64_t lcn, int64_t k, uint32_t flags,
                                                              uint64_t deviceSectors, int sectorSize) {
  // The evidence lies at least 4096 bytes into the partition: 8 sectors of 512 bytes, one of
  // 4096 (a volume of 4 KiB sectors keeps its $MFT 4 sectors in).
  const int64_t minimum = std::max(1, 4096 / (sectorSize >= 512 ? sectorSize : 512));
  if (k <= 0 || lcn < 0 || sector < minimum) return nullptr;
  // An overflowing product has to come back negative for the next test to drop it. With sector
  // 2080, lcn 4 and k 8 the offset is 32 and the start 2048.
  const int64_t offset = CheckedMul(lcn, k);
  if (offset < 0 || offset > sector) return nullptr;
  const int64_t start = sector - offset;
  // The distance from start to sector is the offset again, so this drops offsets under the
  // minimum: lcn 0 never passes, and with 512-byte sectors lcn 4 needs a k of at least 2.
  if (start > sector - minimum) return nullptr;
  auto c = std::make_unique<CSearchedNTFSPartitionInfo>(sectorSize);
  c->DataStartSector = start;
  c->SectorsPerCluster = static_cast<int>(k & 0xFF);
  c->RepeatCount = 0;
  c->FileSystemType = FS_NTFS;
  // Clamped so that a huge unsigned size can't turn negative in the signed arithmetic below.
  const int64_t device = deviceSectors > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(deviceSectors);
  // A cluster cut by the device end is not counted: device 10001, start 2048 and k 8 give 7953 / 8
  // = 994 clusters and so 7952 sectors. A start at or past the device end gives 0.
  c->ClusterCount = device > start ? (device - start) / k : 0;
  c->SectorCount = c->ClusterCount * k;
  c->Flags = flags;
  return c;
}

void MakeNtfsCandidatesForAllClusterSizes(int64_t sector, int64_t lcn, uint32_t flags, uint64_t deviceSectors,
                                          int sectorSize,
                                          std::vector<std::unique_ptr<CSearchedNTFSPartitionInfo>>& out) {
  // The cluster size is unknown here, so each power of two places the partition start elsewhere
  // for the same evidence. Sector 2080 with lcn 4 on 512-byte sectors yields 2072 for k 2, 2048
  // for k 8 and 1568 for k 128, while k 1 is refused for its offset of 4.
  for (int k = 1; k <= 128; k *= 2)
    if (auto c = MakeNtfsCandidate(sector, lcn, k, flags, deviceSectors, sectorSize)) out.push_back(std::move(c));
}

std::unique_ptr<CFileRecordInfo> MakeFileRecordInfo(const CNTFSRecordView& view, int64_t sector,
                                                    bool withClusterSize) {
  if (!view.IsValid()) return nullptr;
  auto info = std::make_unique<CFileRecordInfo>();
  if (withClusterSize) {
    int spc = 0;
    if (!DeriveRecordSectorsPerCluster(view, &spc)) return nullptr;
    info->SectorsPerCluster = static_cast<uint8_t>(spc > 128 ? 0 : spc);
  }
  CollectDataRuns(view, info->Runs, false, nullptr);
  // A resident $DATA has no runs, so a small file stored inside its record gives null.
  if (info->Runs.IsEmpty()) return nullptr;
  info->Sector = sector;
  info->Lsn = view.GetLogSequenceNumber();
  return info;
}

// ---- INDX blocks ----

namespace {

// The entries walk of an INDX block that carries its fixed bytes: true when it ends at a last
// entry or at the end of the index; false for an entry that breaks the rules, does not fit in
// the bytes or would not move the walk on (length 0 without the last-entry flag).
bool WalkIndexEntries(const uint8_t* b, size_t length, size_t start, size_t end) {
  uint64_t firstParent = 0;
  bool haveFirst = false;
  size_t pos = start;
  while (pos < end) {
    uint16_t entryLength, keyLength;
    uint32_t flags;
    if (!ReadAt(b, length, pos + 8, entryLength) || !ReadAt(b, length, pos + 10, keyLength) ||
        !ReadAt(b, length, pos + 12, flags))
      return false;
    // Tested before length and key, since the last entry need not carry a file name; its 16 header
    // bytes are enough.
    if (flags & 2) return true;
    // Each step moves at least 16 bytes forward, so the walk must end.
    if (entryLength < 16 || pos + entryLength > length) return false;
    const size_t key = pos + 16;
    // The first entry sets the parent for the whole block, because the names in one folder's index
    // share that folder. All 64 bits are compared later, so the sequence number has to agree too.
    if (!haveFirst) {
      if (!ReadAt(b, length, key, firstParent)) return false;
      haveFirst = true;
    }
    // Entries whose flags are exactly 1 skip the size and parent tests, though as the first entry
    // such a one still sets the parent.
    if (flags != 1) {
      uint64_t parent, allocated, real;
      if (key + 56 > pos + entryLength || !ReadAt(b, length, key, parent) || !ReadAt(b, length, key + 40, allocated) ||
          !ReadAt(b, length, key + 48, real))
        return false;
      if (real > allocated || parent != firstParent) return false;
    }
    pos += entryLength;
  }
  return true;
}

}  // namespace

bool IsValidIndexRecord(const uint8_t* block, size_t length) {
  if (!block || length < 40 || std::memcmp(block, "INDX", 4) != 0) return false;
  const uint32_t entriesOffset = PeekLe<uint32_t>(block, length, 24);
  const uint32_t indexLength = PeekLe<uint32_t>(block, length, 28);
  const uint32_t allocated = PeekLe<uint32_t>(block, length, 32);
  const uint16_t count = PeekLe<uint16_t>(block, length, 6);
  const uint16_t usOffset = PeekLe<uint16_t>(block, length, 4);
  if (allocated > length || indexLength > allocated || count > 16 || count == 0) return false;
  if (length / 512 < static_cast<size_t>(count - 1)) return false;
  // The count covers the sequence number and one saved word per stride. For a 4096-byte block with
  // allocated size 4072 and entries offset 40, 4112 >> 9 is 8, and 1 more makes 9.
  if (static_cast<uint16_t>(((static_cast<uint64_t>(allocated) + entriesOffset) >> 9) + 1) != count) return false;
  if (usOffset < 40 || usOffset > 256) return false;

  // A private copy: the caller's bytes may be a shared, read-only view.
  std::array<uint8_t, kMaxIndexBlockBytes> copy;
  const size_t n = std::min(length, copy.size());
  std::memcpy(copy.data(), block, n);
  // Read ahead of the range test; an array that runs past the copy is rejected on the next line,
  // before usn is used.
  const uint16_t usn = PeekLe<uint16_t>(copy.data(), n, usOffset);
  if (usOffset + 2u * count > n) return false;
  if (!StridesEndWith(copy.data(), n, count - 1, usn)) return false;
  // Puts the saved words back at the stride ends. The stride test has to come first, because it
  // looks for the sequence number that these words overwrite. The first saved word, at usOffset +
  // 2, goes to byte 510.
  for (int i = 0; i < count - 1; ++i) {
    const size_t end = static_cast<size_t>(i + 1) * 512 - 2;
    std::memcpy(copy.data() + end, copy.data() + usOffset + 2 + 2 * i, 2);
  }
  // Offsets in the index header count from byte 24, so an entries offset of 40 puts the first
  // entry at 64.
  const uint64_t start = 24ull + entriesOffset;
  const uint64_t end = std::min<uint64_t>(start + indexLength, n);
  if (start >= n) return false;
  return WalkIndexEntries(copy.data(), n, static_cast<size_t>(start), static_cast<size_t>(end));
}

// Reads the block as given, without fixups. With an entries offset of 40 the parent sits at byte
// 80, clear of the first stride end at 510.
std::unique_ptr<CIndexRecordInfo> MakeIndexRecordInfo(int64_t sector, const uint8_t* block, size_t length) {
  uint32_t entriesOffset;
  if (!ReadAt(block, length, 24, entriesOffset)) return nullptr;
  uint32_t parent;
  if (!ReadAt(block, length, 24ull + entriesOffset + 16, parent)) return nullptr;
  // MakeFolderRecordInfo keeps no root folder either, so there would be no folder info to match
  // this block with.
  if (parent == 5) return nullptr;
  auto info = std::make_unique<CIndexRecordInfo>();
  info->ParentRecordNumber = parent;
  uint64_t vcn = 0, lsn = 0;
  // Offsets 16 and 8 lie before the word already read at 24, so these two reads can't run past the
  // end.
  ReadAt(block, length, 16, vcn);
  ReadAt(block, length, 8, lsn);
  info->Vcn = static_cast<int64_t>(vcn);
  info->Lsn = lsn;
  info->Sector = sector;
  return info;
}

// A name in a folder's index has that folder as its parent, so the result is the record number of
// the folder that holds the attribute.
int64_t IndexRootParent(const NtfsAttribute& attribute) {
  if (!attribute || !IsValidAttribute(attribute.data, static_cast<int64_t>(attribute.size)) ||
      AttrIsNonResident(attribute))
    return -1;
  const NtfsAttribute value = AttrResidentValue(attribute);
  if (!value) return -1;
  const uint8_t* v = value.data;
  const size_t n = value.size;
  uint32_t entriesOffset, indexLength;
  if (!ReadAt(v, n, 16, entriesOffset) || !ReadAt(v, n, 20, indexLength)) return -1;
  if (static_cast<uint64_t>(n) < static_cast<uint64_t>(indexLength) + 16 || indexLength < 16) return -1;
  uint64_t pos = 16ull + entriesOffset;
  // The index length includes the 16-byte index header, which itself starts at 16 in the value:
  // entries offset 16 and length 112 make the entries run from 32 to 128.
  const uint64_t end = std::min<uint64_t>(pos + indexLength - 16, n);
  int64_t parent = -1;
  while (pos < end) {
    uint16_t entryLength;
    uint32_t flags;
    if (!ReadAt(v, n, pos + 8, entryLength) || !ReadAt(v, n, pos + 12, flags)) return -1;
    if (entryLength == 0 || flags == 2) break;
    const uint64_t key = pos + 16;
    if (flags != 1) {
      uint8_t nameLength = 0;
      uint64_t allocated = 0, real = 0;
      if (!ReadAt(v, n, key + 64, nameLength) || !ReadAt(v, n, key + 40, allocated) ||
          !ReadAt(v, n, key + 48, real))
        return -1;
      // An implausible name ends the walk but keeps the parent found so far, whereas a read past
      // the value or a second parent gives -1.
      if (nameLength == 0 || real > allocated) break;
    }
    uint64_t reference;
    if (!ReadAt(v, n, key, reference)) return -1;
    // Only the masked record number is compared, where WalkIndexEntries compares the whole
    // reference.
    const int64_t p = static_cast<int64_t>(reference & kRecordNumberMask);
    if (parent != -1 && parent != p) return -1;
    parent = p;
    pos += entryLength;
  }
  return parent;
}

std::unique_ptr<CFolderRecordInfo> MakeFolderRecordInfo(int64_t sector, const CNTFSRecordView& view) {
  if (!view.IsValid() || view.IsExtensionRecord()) return nullptr;
  auto f = std::make_unique<CFolderRecordInfo>();
  const NtfsAttribute root = view.FindAttribute(ATTR_INDEX_ROOT, 0);
  f->OwnRecordNumber = root ? IndexRootParent(root) : -1;
  const NtfsAttribute allocation = view.FindAttribute(ATTR_INDEX_ALLOCATION, 0);
  if (!allocation || AttrLength(allocation) == 0 || !DecodeAttributeRuns(allocation, f->IndexRuns)) return nullptr;
  const int spc = DeriveAttributeSectorsPerCluster(allocation);
  if (spc <= 0) return nullptr;
  f->SectorsPerCluster = static_cast<uint32_t>(spc);
  f->Sector = sector;
  f->Lsn = view.GetLogSequenceNumber();
  const uint8_t* r = view.Record();
  const size_t n = view.Length();
  // An update sequence at 48 or later leaves room for the record's own number at 44. In the older,
  // shorter header those bytes belong to the update sequence array.
  if (PeekLe<uint16_t>(r, n, 4) >= 48 && PeekLe<uint16_t>(r, n, 42) == 0) {
    f->HasHeaderRecordNumber = 1;
    f->HeaderRecordNumber = PeekLe<uint32_t>(r, n, 44);
    // The number the index entries agree on wins; the header's is a fallback for when they give
    // none.
    if (f->OwnRecordNumber == -1) f->OwnRecordNumber = f->HeaderRecordNumber;
  }
  if (f->OwnRecordNumber == kRootFolderRecord || f->OwnRecordNumber == -1) return nullptr;
  return f;
}

// ---- $LogFile pages ----

bool IsRestartPage(const uint8_t* page, size_t length) {
  if (!page || length < 4096 || std::memcmp(page, "RSTR", 4) != 0) return false;
  static const uint8_t kNtfs[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
  if (std::memcmp(page + 144, kNtfs, 8) != 0) return false;
  // The sequence number is taken from the fixed offset 30, not through an offset stored in the
  // page.
  return StridesEndWith(page, length, 8, PeekLe<uint16_t>(page, length, 30));
}

bool IsLogPage(const uint8_t* page, size_t length) {
  if (!page || length < 4096 || std::memcmp(page, "RCRD", 4) != 0) return false;
  // Nine words are the sequence number plus one saved word for each of the 8 strides in 4096
  // bytes. Requiring the array at 40 is what lets the next line read the number there.
  if (PeekLe<uint16_t>(page, length, 6) != 9 || PeekLe<uint16_t>(page, length, 4) != 40) return false;
  return StridesEndWith(page, length, 8, PeekLe<uint16_t>(page, length, 40));
}
