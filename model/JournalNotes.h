#pragma once
// The volumes a scan read through their journal: an ext3 volume cut off after a commit (a crash,
// a pulled disk) is read as its driver will read it once replayed, the committed blocks standing
// in for the disk's in memory. What the scan lists then reflects the journal, not the raw disk,
// and the user is told so; likewise when such a journal could not be applied and the volume is
// read as the disk holds it. A volume that keeps no journal but says its driver did not close
// it (a FAT stick pulled out without eject, a power cut) is told the same way: read as the disk
// holds it, what was being written then may be cut short. The searches add them where they open
// a volume; the scan driver empties the record when a scan starts and keeps what it holds when
// the scan ends. One scan at a time, so one record for the process, as for the unread folders.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/MetOnce.h"

struct JournalNote {
  std::string label;          // the volume's label as on the disk, empty for none
  int fileSystemType = 0;     // EFileSystemType
  uint32_t transactions = 0;  // the committed transactions applied
  bool applied = false;       // false: the volume needed recovery, its journal could not be read
  bool notCleanlyUnmounted = false;  // no journal: the volume says it was not closed (no transactions)
};

struct JournalNoteList {
  uint64_t count = 0;              // every volume met
  std::vector<JournalNote> notes;  // the first kMostListed of them, in the order met
};

class CJournalNotes {
 public:
  static constexpr size_t kMostListed = 16;
  // Volumes told apart; past this a volume met twice counts twice.
  static constexpr size_t kMostRemembered = 4096;

  void Clear();
  // `volume` and `where` (the device the search reads and the volume's first sector there) tell
  // one volume from another: the same volume opened again, by a later build of its tree, counts
  // once, as first told.
  void Add(const void* volume, uint64_t where, JournalNote note);
  JournalNoteList List() const;

 private:
  mutable std::mutex mutex_;
  CMetOnce seen_{kMostRemembered};
  JournalNoteList list_;
};

// The process-wide record, built on first use.
CJournalNotes& GetJournalNotes();
