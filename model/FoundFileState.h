#pragma once
// Whether a found file comes back whole, and if not why: the one answer, read from the file's
// evidence (its status flags, which the scan sets where it learns something against the file and
// a recovery sets where the copy learns more). The list, its State column and tab, the preview
// pane, the recovery's count, its summary and its report all read it, before and after a
// recovery, so that what the list says before is what the recovery counts after.
//
// One state a file, the one that costs most of its bytes: another file's bytes in it weigh
// most, then bytes that may be another's, then its own bytes known to be missing or damaged.
// A disk that fails to give sectors while the file is copied is the one thing the scan cannot
// know: the recovery weighs it beside this answer (after "uncertain", before the rest).

#include <cstdint>

class IFileProperties;

// In rising order of doubt.
enum class FileVerdict : uint8_t {
  Ok = 0,           // nothing known against it
  Partial = 1,      // some of its bytes are known to be missing or damaged
  Uncertain = 2,    // its bytes are all read, but nothing vouches that they are its own
  Overwritten = 3,  // a file holds some of its clusters now: those bytes are lost
};

// Why, in rising order of weight within each verdict.
enum class FileDoubt : uint8_t {
  None = 0,
  // Partial:
  Missing,         // what is known of it ends before its size (a carved file whose end was never
                   // found, a live file's chain or runs short of its size)
  NotFoundInFull,  // a deleted file read past the clusters its record names ran out (the volume's
                   // end, a chain that breaks): where the rest lay was lost with its deletion
  Damaged,         // its own records or structure fail their checks
  // Uncertain:
  FailedChecksum,  // found through a record that fails its own checksum: its first cluster and
                   // lengths are vouched for by nothing
  SharedClusters,  // other files lie or lay where it is read (a guess that met or passed them,
                   // records of the same clusters no clock orders, a cross-link, FAT copies that
                   // disagree): nothing tells whose the bytes are
  // Overwritten:
  Overwritten,
};

struct FoundFileState {
  FileVerdict verdict = FileVerdict::Ok;
  FileDoubt doubt = FileDoubt::None;
  bool operator==(const FoundFileState&) const = default;
};

// The answer for a file (Ok for null). Reads only the properties and, for a deleted file short of
// its size, its family's count of recorded clusters (FileSystemRegistry.h): cheap enough for a
// list to ask at every sort.
FoundFileState StateOfFoundFile(IFileProperties* properties);
// The verdict a doubt belongs to.
FileVerdict VerdictOf(FileDoubt doubt);
