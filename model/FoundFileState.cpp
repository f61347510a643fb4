#include "model/FoundFileState.h"

#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"

namespace {

// A deleted file whose reading ran out before its size: past the clusters its own record names
// its runs were the undelete rule's guess, and it is the place of the rest that was lost. A file
// whose record names every cluster it read (an exFAT extent, an NTFS run list) just misses them.
bool ReadPastItsRecord(IFileProperties* p) {
  if (!(p->GetStatusFlags() & FILE_STATUS_DELETED)) return false;
  const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(p->GetPropertiesType());
  return fs && fs->recordedClusters && fs->recordedClusters(p) < INT64_MAX;
}

}  // namespace

FileVerdict VerdictOf(FileDoubt doubt) {
  switch (doubt) {
    case FileDoubt::None: return FileVerdict::Ok;
    case FileDoubt::Missing:
    case FileDoubt::NotFoundInFull:
    case FileDoubt::Damaged: return FileVerdict::Partial;
    case FileDoubt::FailedChecksum:
    case FileDoubt::SharedClusters: return FileVerdict::Uncertain;
    case FileDoubt::Overwritten: return FileVerdict::Overwritten;
  }
  return FileVerdict::Ok;
}

FoundFileState StateOfFoundFile(IFileProperties* p) {
  if (!p) return {};
  const uint16_t status = p->GetStatusFlags();
  FileDoubt doubt = FileDoubt::None;
  if (status & FILE_STATUS_OVERWRITTEN) {
    doubt = FileDoubt::Overwritten;
  } else if (status & FILE_STATUS_UNCERTAIN) {
    doubt = FileDoubt::SharedClusters;
  } else if (status & FILE_STATUS_CHECKSUM_FAILED) {
    // A record that fails its own checksum vouches for nothing in it: its bytes may be whole, or
    // another file's where a field it covers changed.
    doubt = FileDoubt::FailedChecksum;
  } else if (status & FILE_STATUS_DAMAGED) {
    doubt = FileDoubt::Damaged;
  } else if (status & FILE_STATUS_INCOMPLETE) {
    doubt = ReadPastItsRecord(p) ? FileDoubt::NotFoundInFull : FileDoubt::Missing;
  }
  return {VerdictOf(doubt), doubt};
}
