#include "fs/ntfs/DeletedListFiles.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "fs/ntfs/NTFSFileProperties.h"
#include "platform/ByteReader.h"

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

void CDeletedListFiles::ReadFolder(const uint8_t* record, size_t length, int64_t folder) {
  if (byTime_.empty() || !record) return;
  ForEachStaleFileNameValue(record, length, [&](const FileNameInfo& key) {
    auto it = byTime_.find(key.creation);
    if (it == byTime_.end()) return true;
    Waiting& w = waiting_[it->second];
    const size_t bytes = 2u * key.nameLength;
    if (w.named) {
      // The same entry may stand twice in the slack; another name or folder makes it doubtful.
      if (w.name.parent != folder || w.units.size() != bytes || std::memcmp(w.units.data(), key.name, bytes) != 0)
        w.ambiguous = true;
      return true;
    }
    w.named = true;
    w.name = key;
    w.name.parent = folder;
    w.units.assign(key.name, key.name + bytes);
    // The units move with the entry: their buffer stays where it is.
    w.name.name = w.units.data();
    return true;
  });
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
