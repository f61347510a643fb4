#include "fs/ntfs/DeletedListFiles.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSSearchedPartitionInfo.h"
#include "platform/ByteReader.h"
#include "storage/CarefulRead.h"
#include "storage/StorageDevice.h"

namespace {

// INDX blocks from 512 bytes to the largest IsValidIndexRecord takes (its update-sequence count
// holds at most 16 entries).
constexpr uint32_t kSmallestIndexBlock = 512;
constexpr uint32_t kLargestIndexBlock = 4096;

// The size of the folder's INDX blocks its $INDEX_ROOT gives, 0 when it gives none this reads.
uint32_t IndexBlockBytes(const uint8_t* record, size_t length) {
  const NtfsAttribute value = AttrResidentValue(FindAttribute(record, length, ATTR_INDEX_ROOT, 0));
  uint32_t bytes = 0;
  if (!value || !ByteReader::PeekLe(value.data, value.size, 8, bytes)) return 0;
  if (bytes < kSmallestIndexBlock || bytes > kLargestIndexBlock || (bytes & (bytes - 1)) != 0) return 0;
  return bytes;
}

// The fixups of a block that passed IsValidIndexRecord (every stride ends with its sequence
// number), in place.
void FixIndexBlock(uint8_t* block, size_t length) {
  uint16_t offset = 0, count = 0;
  if (!ByteReader::PeekLe(block, length, 4, offset) || !ByteReader::PeekLe(block, length, 6, count)) return;
  for (size_t i = 1; i < count; ++i) {
    const size_t end = 512 * i;
    const size_t entry = offset + 2 * i;
    if (end > length || entry + 2 > length) return;
    std::memcpy(block + end - 2, block + entry, 2);
  }
}

}  // namespace

std::optional<DeletedListFileNote> NoteIfWaiting(CNTFSFileRecord& record, const NtfsDataPlacement& placement,
                                                 int64_t recordNumber, int64_t sector) {
  if (!record.HasRecord() || record.IsInUse() || !HasAttributeList(record.Record(), record.Length())) return {};
  if (!placement.nameless && !placement.extentsShort) return {};
  DeletedListFileNote note;
  note.recordNumber = recordNumber;
  note.sector = sector;
  note.sequence = GetSequenceNumber(record.Record(), record.Length());
  note.wantsName = placement.nameless;
  StandardInformation si;
  if (ReadStandardInformation(record.FindAttributeInFile(ATTR_STANDARD_INFORMATION, 0), si)) note.created = si.creation;
  return note;
}

void AddExtensionRecords(std::unique_ptr<ExtensionRecordList>& list, const ExtensionRecordList& extra,
                         int64_t baseSector) {
  // A set, not a search of the list per record: both may hold many thousands.
  std::unordered_set<int64_t> named;
  if (list)
    for (const ExtensionRecordRef& l : *list) named.insert(l.recordNumber);
  for (const ExtensionRecordRef& r : extra) {
    if (r.sector == baseSector || !named.insert(r.recordNumber).second) continue;
    if (!list) list = std::make_unique<ExtensionRecordList>();
    list->push_back(r);
  }
}

bool CDeletedListFiles::Wait(const DeletedListFileNote& note) {
  if (note.recordNumber < 0 || waiting_.size() >= kMostWaiting) return false;
  if (note.wantsName && note.created == 0) return false;
  if (!byNumber_.emplace(note.recordNumber, waiting_.size()).second) return false;
  Waiting w;
  static_cast<DeletedListFileNote&>(w) = note;
  if (note.wantsName) {
    auto [it, fresh] = byTime_.emplace(note.created, waiting_.size());
    // Two files created in the same 100 ns: no key can tell which one it names.
    if (!fresh) {
      waiting_[it->second].ambiguous = true;
      w.ambiguous = true;
    }
  }
  waiting_.push_back(std::move(w));
  return true;
}

void CDeletedListFiles::TakeKey(const FileNameInfo& key, int64_t folder) {
  auto it = byTime_.find(key.creation);
  if (it == byTime_.end()) return;
  Waiting& w = waiting_[it->second];
  const size_t bytes = 2u * key.nameLength;
  if (w.named) {
    // The same entry may stand twice in the slack; another name or folder makes it doubtful.
    if (w.name.parent != folder || w.units.size() != bytes || std::memcmp(w.units.data(), key.name, bytes) != 0)
      w.ambiguous = true;
    return;
  }
  w.named = true;
  w.name = key;
  w.name.parent = folder;
  w.units.assign(key.name, key.name + bytes);
  // The units move with the entry: their buffer stays where it is.
  w.name.name = w.units.data();
}

void CDeletedListFiles::ReadFolder(const uint8_t* record, size_t length, int64_t folder) {
  if (byTime_.empty() || !record) return;
  ForEachStaleFileNameValue(record, length, [&](const FileNameInfo& key) {
    TakeKey(key, folder);
    return true;
  });
}

void CDeletedListFiles::ReadIndexBlock(const uint8_t* block, size_t length, int64_t folder) {
  if (byTime_.empty() || !block) return;
  // The entries' length and the block's allocation count from the index header at 24.
  uint32_t used = 0, allocated = 0;
  if (!ByteReader::PeekLe(block, length, 28, used) || !ByteReader::PeekLe(block, length, 32, allocated)) return;
  if (used > allocated) return;
  const size_t end = std::min<uint64_t>(24ull + allocated, length);
  for (size_t at = (24ull + used + 7) & ~uint64_t{7}; at < end; at += 8) {
    FileNameInfo key;
    if (ReadFileNameValue(block + at, end - at, key)) TakeKey(key, folder);
  }
}

void CDeletedListFiles::ReadFolderIndex(const uint8_t* record, size_t length, int64_t folder, IStorageDevice* device,
                                        int64_t baseSector, int sectorsPerCluster, int sectorSize) {
  if (byTime_.empty() || !record || !device || sectorsPerCluster <= 0 || sectorSize < 512 ||
      sectorSize % 512 != 0)
    return;
  const uint32_t blockBytes = IndexBlockBytes(record, length);
  const NtfsAttribute allocation = FindAttribute(record, length, ATTR_INDEX_ALLOCATION, 0);
  if (blockBytes == 0 || blockBytes % sectorSize != 0 || !allocation || !HasNonResidentHeader(allocation) ||
      AttrFirstVcn(allocation) != 0)
    return;
  CNTFSRunList runs;
  if (!DecodeAttributeRuns(allocation, runs)) return;
  const int64_t clusterBytes = CheckedMul(sectorsPerCluster, sectorSize);
  const int64_t dataSize = AttrDataSize(allocation);
  if (clusterBytes <= 0 || dataSize <= 0) return;
  // A block smaller than a cluster counts its VCN in 512-byte units.
  const int64_t vcnBytes = blockBytes >= clusterBytes ? clusterBytes : 512;
  // A block may lie over two runs when it is larger than a cluster: read a cluster at a time.
  const int64_t piece = std::min<int64_t>(clusterBytes, blockBytes);
  std::vector<uint8_t> block(blockBytes);
  for (const CNTFSRun& run : runs) {
    if (run.Lcn < 0 || run.Length <= 0) continue;
    const int64_t runStart = CheckedMul(run.Vcn, clusterBytes);
    const int64_t runEnd = CheckedMul(CheckedAdd(run.Vcn, run.Length), clusterBytes);
    if (runStart < 0 || runEnd < 0) continue;
    const int64_t end = std::min(runEnd, dataSize);
    // The blocks that start in this run; one that starts in the run before is read with it.
    const int64_t first =
        runStart % blockBytes == 0 ? runStart : CheckedAdd(runStart - runStart % blockBytes, blockBytes);
    if (first < 0) continue;
    for (int64_t at = first; at < end && blockBytes <= dataSize - at; at += blockBytes) {
      if (byTime_.empty() || indexBlocksRead_ >= kMostIndexBlocks) return;
      ++indexBlocksRead_;
      std::fill(block.begin(), block.end(), 0);
      bool mapped = true;
      for (int64_t p = 0; p < blockBytes && mapped; p += piece) {
        const int64_t lcn = runs.VcnToLcn((at + p) / clusterBytes);
        const int64_t sector =
            ClusterToSector(baseSector, lcn, sectorsPerCluster, (at + p) % clusterBytes / sectorSize);
        mapped = lcn >= 0 && sector >= 0;
        // A sector that cannot be read stays zeros, which fail the block's test.
        if (mapped) ReadSectorsFiner(device, block.data() + p, static_cast<uint64_t>(sector), piece / sectorSize);
      }
      uint64_t vcn = 0;
      if (!mapped || !IsValidIndexRecord(block.data(), block.size()) ||
          !ByteReader::PeekLe(block.data(), block.size(), 16, vcn) || vcn != static_cast<uint64_t>(at / vcnBytes))
        continue;
      FixIndexBlock(block.data(), block.size());
      ReadIndexBlock(block.data(), block.size(), folder);
    }
  }
}

void CDeletedListFiles::ReadExtension(const uint8_t* record, size_t length, int64_t sector, int64_t recordNumber) {
  if (byNumber_.empty() || !record || IsInUse(record, length)) return;
  uint64_t reference = 0;
  if (ByteReader::PeekLe(record, length, 32, reference)) ReadExtension(reference, sector, recordNumber);
}

void CDeletedListFiles::ReadExtension(uint64_t reference, int64_t sector, int64_t recordNumber) {
  if (extensionsKept_ >= kMostExtensions) return;
  auto it = byNumber_.find(static_cast<int64_t>(reference & kRecordNumberMask));
  if (it == byNumber_.end()) return;
  Waiting& w = waiting_[it->second];
  const uint16_t named = static_cast<uint16_t>(reference >> 48);
  if (named != 0 && named != w.sequence && named != SequenceBeforeDeletion(w.sequence)) return;
  // The same record met twice is kept once by Result(): a search here would make a file named by
  // many records quadratic.
  ExtensionRecordRef ref;
  ref.sector = sector;
  ref.recordNumber = recordNumber;
  w.extensions.push_back(ref);
  ++extensionsKept_;
}

std::vector<CDeletedListFiles::Found> CDeletedListFiles::Result() const {
  std::vector<Found> out;
  out.reserve(waiting_.size());
  for (const Waiting& w : waiting_) {
    Found f;
    f.recordNumber = w.recordNumber;
    f.sector = w.sector;
    if (w.named && !w.ambiguous) f.name = &w.name;
    f.extensions = w.extensions;
    std::sort(f.extensions.begin(), f.extensions.end(), [](const ExtensionRecordRef& a, const ExtensionRecordRef& b) {
      return a.recordNumber != b.recordNumber ? a.recordNumber < b.recordNumber : a.sector < b.sector;
    });
    f.extensions.erase(std::unique(f.extensions.begin(), f.extensions.end()), f.extensions.end());
    out.push_back(std::move(f));
  }
  return out;
}
