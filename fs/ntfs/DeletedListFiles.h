#pragma once
// Deleted files whose attribute list no longer tells the whole file, completed from what the
// rest of the MFT still holds.
//
// Deleting a file whose attributes an attribute list spread over extension records frees those
// records as they are, but ntfs-3g first takes the file's $FILE_NAME out of the record that held
// it and may drop the list's last entries. Two things then remain to be found elsewhere:
// - the extension records the list lost: free records whose base reference still names the file
//   (its number, and the sequence number it had before its deletion stepped it);
// - the name, when no record of the file holds it even past its end: its folder's index root,
//   resident in the folder's record, lost the entry by a move of the entries after it, and the
//   old tail of that record, past its new end, still holds the entry's key (the $FILE_NAME value:
//   times, sizes, name; the file's record number is what the move overwrote). A key whose
//   creation time is the file's own ($STANDARD_INFORMATION, to 100 ns) names it, in that folder.
//   A time two waiting files share, or two keys of other names give, names nobody.
//   A folder too large for its record keeps its entries in INDX blocks: the unlink moves the
//   entries after the file's over it and the end entry over its header, and its key stands past
//   the block's new end the same way.
//
// A search notes such files while it walks the records, then shows this object every folder
// record and every free extension record (only when some file waits), and builds each waiting
// file again with what was found.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "fs/ntfs/MftRecord.h"

class IStorageDevice;
struct NtfsDataPlacement;

// A deleted base record that waits: its number and sector, the sequence number in its header,
// its creation time, and whether it wants a name.
struct DeletedListFileNote {
  int64_t recordNumber = -1;
  int64_t sector = -1;
  uint16_t sequence = 0;
  uint64_t created = 0;
  bool wantsName = false;
};

// The note for a record just built when it must wait: a deleted file with an attribute list that
// found no name, or whose extents fall short of its allocation.
std::optional<DeletedListFileNote> NoteIfWaiting(CNTFSFileRecord& record, const NtfsDataPlacement& placement,
                                                 int64_t recordNumber, int64_t sector);
// Adds to list the extension records of extra that it does not name, the base record's own sector
// excepted; makes the list when there is none.
void AddExtensionRecords(std::unique_ptr<ExtensionRecordList>& list, const ExtensionRecordList& extra,
                         int64_t baseSector);

class CDeletedListFiles {
 public:
  // At most this many files wait, and this many free extension records are kept for them; more
  // are left as they are (a damaged volume must not grow this).
  static constexpr size_t kMostWaiting = 1 << 16;
  static constexpr size_t kMostExtensions = 1 << 20;
  // At most this many INDX blocks are read for names, whatever the folders' runs claim.
  static constexpr size_t kMostIndexBlocks = 1 << 18;

  // Notes a waiting file; false when it cannot wait (it wants a name and has no creation time,
  // it waits already, or too many wait).
  bool Wait(const DeletedListFileNote& note);
  bool HasWaiting() const { return !waiting_.empty(); }
  // The keys left past the end of a folder's record (fixed in every stride) name the waiting
  // files they match.
  void ReadFolder(const uint8_t* record, size_t length, int64_t folder);
  // The same for the keys past the end of one of the folder's INDX blocks, fixed in every stride.
  void ReadIndexBlock(const uint8_t* block, size_t length, int64_t folder);
  // Reads the INDX blocks of the folder's $INDEX_ALLOCATION (record fixed, its clusters from the
  // volume's first sector) and shows each that is whole and in its place to ReadIndexBlock.
  // Nothing is read while no file wants a name.
  void ReadFolderIndex(const uint8_t* record, size_t length, int64_t folder, IStorageDevice* device,
                       int64_t baseSector, int sectorsPerCluster, int sectorSize);
  // A valid extension record at sector with that number: kept for the waiting file it names,
  // when it is free.
  void ReadExtension(const uint8_t* record, size_t length, int64_t sector, int64_t recordNumber);
  // The same for a free extension record whose base reference (header offset 32) was kept.
  void ReadExtension(uint64_t baseReference, int64_t sector, int64_t recordNumber);

  struct Found {
    int64_t recordNumber = -1;
    int64_t sector = -1;
    const FileNameInfo* name = nullptr;  // null: none found; parent is the folder
    ExtensionRecordList extensions;     // free extension records naming it, in record order
  };
  // Every waiting file with what was found for it, in the order they were noted. The names stay
  // valid while this object lives and is not changed.
  std::vector<Found> Result() const;

 private:
  struct Waiting : DeletedListFileNote {
    bool named = false;
    bool ambiguous = false;
    FileNameInfo name;
    std::vector<uint8_t> units;  // the name, UTF-16LE
    ExtensionRecordList extensions;
  };
  // A key found in folder, for the waiting file created at its time.
  void TakeKey(const FileNameInfo& key, int64_t folder);

  std::vector<Waiting> waiting_;
  std::unordered_map<uint64_t, size_t> byTime_;     // creation time -> waiting_ index
  std::unordered_map<int64_t, size_t> byNumber_;    // record number -> waiting_ index
  size_t extensionsKept_ = 0;
  size_t indexBlocksRead_ = 0;
};

// A deleted base record's sequence number before its deletion stepped it (0 skipped).
inline uint16_t SequenceBeforeDeletion(uint16_t sequence) {
  return sequence == 1 ? 0xFFFF : static_cast<uint16_t>(sequence - 1);
}
