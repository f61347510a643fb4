#pragma once
// One file's data: checks that a found file can be written, then copies its bytes along its run
// list (sparse runs as holes) into a recovery target, with the file-system registry's content
// readers for data kept in the record, compressed units and encrypted streams.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/FileSystemRegistry.h"
#include "platform/SafeFiles.h"

struct FoundFileState;
class CFileNode;
class IDataRunList;
class IFileProperties;
class IFileRecoverCallback;
class IStorageDevice;
class RecoveryTarget;

// A file written whole under its temporary name: what finishing it needs (its flush, its own
// name, its result). A recovery of many files finishes them in groups, so that one writeback
// serves many files; a file whose group is flushed as one is closed as soon as it is written
// (CloseWritten), since a file held open makes the next create slower.
struct WrittenFile {
  DirHandle file;  // the open file; closed when this goes without being finished
  // Once closed before its flush: what it is (reopened by its temporary name only as itself),
  // and the errno value its close answered, or that the flush traced to it (it then fails).
  bool closed = false;
  FileIdentity identity;
  int closeError = 0;
  int flushError = 0;
  std::string name;
  bool encrypted = false;
  bool partial = false;
  bool unchecked = false;
  int cause = 0;
  int error = 0;
  uint64_t unreadSectors = 0;
  int32_t sizeDelta = 0;  // for IFileRecoverCallback::OnFileDone
};

// The cause a recovery names (a RecoverCause) for a file in the state known (FoundFileState.h)
// whose copy could (unread) or could not give every sector: another file's bytes in it weigh
// most, then bytes that may be another's, then zeros for what could not be read, then what the
// scan knew damaged or missing. RECOVER_CAUSE_NONE for a whole file read whole.
int RecoverCauseOf(const FoundFileState& known, bool unread);
// Why nothing of the file's size can be copied (for the log), or null: no run holds data where
// its size asks for some, or a family's own sign of a size that was lost.
const char* NothingOfItsSizeFound(IFileProperties* properties);
// Whether a copy along the file's runs would end before its size (clusterBytes: its volume's),
// or find nothing of it: the scan marks such a file FILE_STATUS_INCOMPLETE once its runs are
// final, so that the list says before a recovery what the recovery counts.
bool FallsShortOfItsSize(IFileProperties* properties, uint64_t clusterBytes);

class CFileDataWriter final : private IClusterSource {
 public:
  CFileDataWriter(IFileRecoverCallback* callback, IStorageDevice* device);

  // The checks that need no target: 0 when the file may be written, else RECOVER_FAILED
  // (logged). Sets the geometry of the node's own volume for the copy.
  int Prepare(CFileNode* node, bool* encrypted);
  // A RecoverResult: RECOVER_PARTIAL when the file's runs end before its size or some of its
  // sectors could not be read (what exists was written, but the file does not count as
  // recovered).
  // A file that fails once it was created is removed.
  // With written, a durable target's file that was written whole is left open under its
  // temporary name in *written (RECOVER_OK, written->file open), to be finished by FinishFile.
  int RecoverFileData(CFileNode* node, RecoveryTarget& target, WrittenFile* written = nullptr);
  // Flushes the written file to the disk (a durable target), closes it and gives it its own name,
  // then answers as RecoverFileData would have; LastCause and the others then describe it. A
  // failed flush, close or rename fails the file, which is removed. flushed: its bytes are on the
  // disk already (a flush of its whole group succeeded), and it is not flushed again.
  // A closed file (CloseWritten) is not flushed here: its group's flush or FlushClosed did.
  int FinishFile(WrittenFile& written, RecoveryTarget& target, bool flushed = false);
  // Closes a written file ahead of its group's flush, keeping what it is; a failed close is kept
  // as the file's failure, told when it is finished.
  void CloseWritten(WrittenFile& written);
  // Flushes a closed file alone (its group's flush failed): reopened by its temporary name, as
  // the very file written. 0 or an errno value, also kept as the file's failure; reported (if
  // given) is set when the file's own flush answered the error (a failed reopen explains no
  // flush).
  int FlushClosed(WrittenFile& written, RecoveryTarget& target, bool* reported = nullptr);
  // The errno value of the last create or write into the destination that failed; 0 if none.
  int LastWriteError() const { return lastWriteError_; }
  int LastWriteCause() const { return lastWriteCause_; }
  // A create into the destination failed (fd: any descriptor on its file system, or -1): the
  // file's cause and the run's last write error.
  void NoteWriteError(int err, int fd);
  // Why the last file did not come back whole (a RecoverCause), and the errno of a destination
  // failure (0 for the other causes). Set by Prepare and RecoverFileData.
  int LastCause() const { return cause_; }
  // The sectors of the last file's data that could not be read and were written as zeros.
  uint64_t LastUnreadSectors() const { return failedSectors_; }
  // Where they lie on the device (first, count), in the order read.
  const std::vector<std::pair<uint64_t, uint64_t>>& LastUnreadRanges() const { return unreadRanges_; }
  // Whether a read that fails has what the disk skipped in it read back before the file goes on
  // (the default: one file, wanted now), or not: the file is written with zeros there, and
  // LastUnreadRanges says where, so that a recovery of many files reads the good sectors of all
  // of them before it spends a failed read on any.
  void SetReadBackAtOnce(bool now) { readBackAtOnce_ = now; }
  IStorageDevice* Device() const { return device_; }
  // The callback of the files written from now on.
  void SetCallback(IFileRecoverCallback* callback) { callback_ = callback; }
  int LastError() const { return error_; }
  // The last file was recovered whole, but it is a carved file whose own structure no check
  // confirmed: its kind's data cannot be checked, or the check could not finish.
  bool LastNotChecked() const { return notChecked_; }

 private:
  // Reads count sectors from first into out; a failed read is read again by halving and only
  // the sectors that fail alone (or lie past the device's end) become zeros, counted in
  // failedSectors_ and noted in unreadRanges_.
  void ReadChunk(uint8_t* out, uint64_t first, uint64_t count);
  int CopyRuns(IDataRunList& list, uint64_t bytes, bool holeFlag, IContentSink& sink);
  int CopyData(CFileNode* node, IFileProperties* properties, const FileSystemEntry* fs, bool encrypted,
               uint64_t copySize, IContentSink& sink);
  void SetTimes(int fd, IFileProperties* properties, const RecoveryTarget& target);
  // Records the cause of the file's failure; answers RECOVER_FAILED.
  int Fail(int cause);

  // IClusterSource, for the registry's content readers.
  size_t ClusterBytes() const override;
  int ReadClusters(uint8_t* out, int64_t lcn, int64_t count) override;
  int Progress(uint64_t bytes) override;
  bool Cancelled() override;

  IFileRecoverCallback* callback_;
  IStorageDevice* device_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t base_ = 0;
  int sectorsPerCluster_ = 1;
  int sectorSize_ = 512;
  uint64_t totalSectors_ = 0;
  uint64_t failedSectors_ = 0;           // of the file being written
  std::vector<std::pair<uint64_t, uint64_t>> unreadRanges_;  // of the file being written
  bool readBackAtOnce_ = true;
  int lastWriteError_ = 0;
  int lastWriteCause_ = 0;
  int cause_ = 0;
  int error_ = 0;
  bool notChecked_ = false;
};
