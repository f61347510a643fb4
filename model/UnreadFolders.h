#pragma once
// The folders a scan could not read whole: a sector of their entries could not be read, so
// files and folders below them may be missing from what it found. The searches add them where
// they meet them; the scan driver empties the record when a scan starts and keeps what it holds
// when the scan ends, to tell the user. There is one scan at a time, so one record for the
// process. The paths are kept up to a bound, the count goes on.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "model/MetOnce.h"

class CFileNode;

struct UnreadFolderList {
  uint64_t count = 0;               // every folder met
  std::vector<std::string> paths;   // the first kMostListed of them, in the order met
  // Folders whose own record could not be read while their files' records could (NTFS): the
  // files were found, and put under the lost files for want of their folder. Named by the
  // folder's record number, all that is known of it.
  uint64_t recordsLost = 0;
  std::vector<uint64_t> records;    // the first kMostListed of them, in the order met
};

class CUnreadFolders {
 public:
  static constexpr size_t kMostListed = 100;
  // Folders told apart; past this a folder met twice counts twice.
  static constexpr size_t kMostRemembered = 65536;

  void Clear();
  // A folder of which a sector of entries could not be read. `volume` and `where` tell it apart
  // from the others (the device the search reads and the folder's first sector there): the same
  // folder met again, in a retry or a later chunk, counts once.
  void Add(const void* volume, uint64_t where, const std::string& path);
  // A folder whose own record (`record`, of the volume the search reads through `volume`) could
  // not be read, while files naming it as their folder were found: counted once.
  void AddRecordLost(const void* volume, uint64_t record);
  UnreadFolderList List() const;

 private:
  mutable std::mutex mutex_;
  CMetOnce seen_{kMostRemembered};
  CMetOnce seenRecords_{kMostRemembered};
  UnreadFolderList list_;
};

// The process-wide record, built on first use.
CUnreadFolders& GetUnreadFolders();

// "/Docs/Old": the names from below the file-system root down to the folder, "/" for the root
// itself. A folder not hung under a root yet is named from the top it hangs under. Bounded in
// depth and length.
std::string FoundFolderPath(const CFileNode* folder);
// A path made from names on the disk, cut at its top ("..." then whole characters) when it is
// longer than FoundFolderPath makes them: the user can still place it by its last names.
std::string BoundFolderPath(std::string path);
