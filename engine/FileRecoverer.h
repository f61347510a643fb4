#pragma once
// The recovery writer: turns found files back into ordinary files. RecoverTree writes every
// checked node of a found tree under a destination folder; RecoverOneFile writes one node to a
// path. Data is copied along the file's run list with the geometry of the volume the file came
// from (sparse runs as holes; compressed units decoded by the file system's reader); an encrypted
// file becomes its raw stream (NTFS: "<name>.efs") and counts as failed, since the import into
// an encrypting file system does not exist here. A file whose runs end before its size gets the
// bytes that exist but counts as partial, never as recovered, and so does a file some of whose
// sectors could not be read (only those sectors become zeros); a file of which nothing is left is
// not created. A file of a loaded (saved) result whose own record on the disk no longer says what
// the save stamped is not written: the disk changed since the scan (RecordStamps.h). A file
// whose write fails (a full or read-only destination) is removed and counts
// as failed, and so is a folder the walk made that its failed files left empty. A cancel that
// cuts a file's copy short removes that file too (a cut copy would pass for the file), and a
// cancelled walk removes the folders it made that hold nothing. Every file that did not come back
// whole is reported with its cause (IFileRecoverCallback::OnFileResult). Each file is written
// under a temporary name in its folder and gets its own name only once whole, its times set
// (RecoveryTargets.h): a run killed in the middle leaves no cut file under a real name.
//
// The pieces: FileDataWriter (one file's data), RecoveryTargets (where a file is created),
// RecoverySinks (where its bytes go), RecoveryTreeWalk (the walk of a tree).
//
// Names from disk never choose where a byte lands: every component is sanitised and created
// relative to an open folder with O_EXCL|O_NOFOLLOW (platform/SafeFiles.h); nothing is reopened
// by path, and only what the writer itself made is ever removed. A name that had to change to be
// written (platform/SafeName.h: one that cannot stand, or too long for the destination's file
// system, or one that file system refuses: EILSEQ, EINVAL, retried once in its portable form)
// is reported and logged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/RecoveryTreeWalk.h"
#include "platform/ExportFolder.h"
#include "platform/SafeFiles.h"

class CFileNode;
class IStorageDevice;

enum RecoverResult : int {
  RECOVER_OK = 0,
  RECOVER_FAILED = 1,
  RECOVER_CANCELLED = 2,
  RECOVER_PARTIAL = 3,  // the bytes that exist were written; the file is incomplete
};

// The answer of a callback operation that cancels.
inline constexpr int RecoverCancelValue = -1;

// Why a file did not come back whole.
enum RecoverCause : int {
  RECOVER_CAUSE_NONE = 0,
  RECOVER_CAUSE_NO_SPACE,      // the destination's file system is full
  RECOVER_CAUSE_NO_INODES,     // the destination's file system can make no more files
  RECOVER_CAUSE_PERMISSION,    // the destination refused the write (permission)
  RECOVER_CAUSE_WRITE_ERROR,   // any other failure to create or write in the destination
  RECOVER_CAUSE_READ_ERROR,    // sectors of the source could not be read (written as zeros)
  RECOVER_CAUSE_OVERWRITTEN,   // some of its clusters now belong to a live file
  RECOVER_CAUSE_DATA_MISSING,  // its runs end before its size, or nothing of it is left
  RECOVER_CAUSE_ENCRYPTED,     // only its raw encrypted stream could be written
  RECOVER_CAUSE_DAMAGED,       // its record, run list or volume cannot be used
  RECOVER_CAUSE_STOPPED,       // the run was stopped while it was written; it was removed
  RECOVER_CAUSE_UNCERTAIN,     // other files lie or lay where it was read, nothing tells whose
  RECOVER_CAUSE_NOT_FOUND,     // its start was read; where the rest lies was lost with its deletion
  RECOVER_CAUSE_READ_ONLY,     // the destination's file system is (or became) read-only
  RECOVER_CAUSE_CHANGED,       // a loaded result's file whose record on the disk changed since the scan
};
inline constexpr int kRecoverCauseCount = RECOVER_CAUSE_CHANGED + 1;

// The cause of a failed create or write into the destination (errno err); fd is any descriptor
// on the destination's file system, -1 when there is none. Linux answers ENOSPC both for a full
// file system and for one whose inodes are used up: the file system's own counts tell which.
int RecoverCauseOfWriteError(int err, int fd);

// One file that did not come back whole.
struct RecoverFileReport {
  int result = RECOVER_FAILED;  // RECOVER_PARTIAL, RECOVER_FAILED, or RECOVER_CANCELLED for the
                                // file being written when the run was stopped (removed)
  int cause = RECOVER_CAUSE_NONE;
  int error = 0;                // errno of a destination failure, 0 for the other causes
  const char* path = "";        // where the file was (or would have been) written
  uint64_t unreadSectors = 0;   // sectors of its data that could not be read (written as zeros)
};

// A file or folder of a tree written under another name than the one found on disk: a name that
// cannot stand in a folder here ("", ".", "..", a '/' or control bytes in it), that is too long
// for the destination (shortened before its extension), or that the destination refuses.
struct RecoverRenameReport {
  const char* path = "";       // where it was written
  const char* foundName = "";  // its name on the disk
  bool folder = false;
};

// Implemented by the callers (the recovery dialog, the browser's preview). Every operation
// answers 0 to go on or RecoverCancelValue.
class IFileRecoverCallback {
 public:
  // Called by the caller before a run, never by the writer.
  virtual int Start(int count, int64_t totalBytes) = 0;
  // 1 after each recovered file.
  virtual int AddFileCount(int count) = 0;
  // After every block or fragment written; once with the length of resident data (its answer
  // is not used then).
  virtual int AddBytes(int64_t bytes) = 0;
  // Once per recovered file, before AddFileCount: the bytes written beyond the file's size.
  virtual int OnFileDone(int32_t extraBytes) = 0;
  // Before each file.
  virtual int SetCurrentFile(const char* name) = 0;
  // At the start of every run of a compressed file (cancel fails the file) and after every
  // block of an encrypted file's stream (cancel stops it).
  virtual int IsCancelled() = 0;
  // Once per file that did not come back whole: RECOVER_PARTIAL (written, but incomplete),
  // RECOVER_FAILED (nothing of it is left in the destination), or RECOVER_CANCELLED for the file
  // whose copy a cancel cut short (it was removed). A recovered file gets OnFileDone and
  // AddFileCount instead. The report's path lives for the call only.
  virtual void OnFileResult(const RecoverFileReport& /*report*/) {}
  // Once per file or folder of a tree written under another name than its own (after the file
  // was made; a folder when made). The report's strings live for the call only.
  virtual void OnNameChanged(const RecoverRenameReport& /*report*/) {}
  // Once per recovered carved file whose own structure no check confirmed (its kind's data, a
  // BMP's or a WAV's samples, cannot be checked, or the check could not finish), after its
  // AddFileCount: it counts as recovered, and apart as not checked. The path lives for the call.
  virtual void OnFileNotChecked(const char* /*path*/) {}

 protected:
  ~IFileRecoverCallback() = default;
};

class CFileRecoverer {
 public:
  CFileRecoverer() = default;
  CFileRecoverer(const CFileRecoverer&) = delete;
  CFileRecoverer& operator=(const CFileRecoverer&) = delete;

  // Writes the checked nodes below root into a new folder named after root inside the open
  // folder destinationFd (the caller opened and judged it; destinationPath only names it in
  // reports). Each file is flushed to the disk before its rename, and the destination's file
  // system once at the end, before this returns: a failed flush fails its file, and a failed
  // final one the run (1, with the write error). 0 when the walk ended, 1 when the root folder
  // cannot be made, 2 when cancelled;
  // files that fail are logged and the walk goes on. The path of the folder made goes to outPath
  // when given (cut to outLength - 1 bytes).
  int RecoverTree(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* root, int destinationFd,
                  const char* destinationPath, char* outPath, int outLength);
  // The same into destination, opened first (made like `mkdir -p` when missing): for a folder
  // that needs no judgement.
  int RecoverTree(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* root,
                  const char* destination, char* outPath, int outLength);

  // Writes one file to targetPath (created or truncated; a symlink there is refused), a scratch
  // copy made to be shown: nothing is flushed to the disk. 1 when
  // recovered; 0 when it failed, came back partial (GetResult tells), was cancelled, or the
  // worker could not start. With inThread
  // the work runs on a worker thread while this thread calls the pump every 10 ms.
  int RecoverOneFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node,
                     const char* targetPath, int inThread);
  // The same with the file made in the open folder folderFd (the caller opened and judged it):
  // the last component of targetPath is its name, the rest only names the folder in reports.
  // A user's recovery: the file is flushed to the disk before its rename and its folder after,
  // before this returns; a failed flush fails the file.
  int RecoverOneFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, int folderFd,
                     const char* targetPath, int inThread);

  int GetResult() const { return result_; }
  // Whether the last file can be shown: it came back whole, or all its bytes were written but
  // its own structure fails its checks (a damaged carved file, drawn as far as its bytes go). A
  // file with unreadable sectors, another file's clusters or missing data cannot.
  bool ShowableResult() const {
    return result_ == RECOVER_OK || (result_ == RECOVER_PARTIAL && cause_ == RECOVER_CAUSE_DAMAGED);
  }
  // The errno value of the last failure to make or write something in the destination (a full
  // or read-only file system), 0 when there was none, and its RecoverCause.
  int GetWriteError() const { return writeError_; }
  int GetWriteCause() const { return writeCause_; }

  // Called on the waiting thread while RecoverOneFile's worker runs (the caller's message pump).
  void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }

  // Who gets what the writer creates (files, folders, the folders of a missing destination):
  // the caller decides, from the folder the user chose (OwnerForFolder). Keep by default.
  void SetOwner(CreatedOwner owner) { owner_ = owner; }
  // The names of the folders a tree's recovery makes for its root and for the folders the
  // program made (lost and carved files): the names the browser shows them by, so that what is
  // ticked and what lands on disk read alike. Empty (or an empty answer): the found name.
  void SetFolderNamer(FolderNamer namer) { namer_ = std::move(namer); }
  CreatedOwner GetOwner() const { return owner_; }

 private:
  int RunOneFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, int folderFd,
                 const char* targetPath, int inThread, bool durable);
  void RecoverOneFileWorker(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, int folderFd,
                            const char* targetPath, bool durable);

  int result_ = RECOVER_OK;
  int writeError_ = 0;
  int writeCause_ = RECOVER_CAUSE_NONE;
  int cause_ = RECOVER_CAUSE_NONE;  // the last file's, when it did not come back whole
  std::atomic<bool> done_{false};
  std::function<void()> pump_;
  CreatedOwner owner_ = CreatedOwner::Keep;
  FolderNamer namer_;
};

// Recovering onto the device being scanned would overwrite the very data being recovered.
// folderFd is the destination folder, open (or the nearest existing folder above it), named
// destination in the message; areas are what the scan reads of one source, as the scan holds it
// open (storage/ScannedArea.h), source names it. OnScannedDisk: nothing may be written, message
// says why; Unsure: it cannot be told (a mount whose backing is out of sight, a source that
// cannot be examined), message says so and the user must be asked; SameDisk: the folder lies
// outside the scanned area on the same disk, message names it and the user must be asked;
// Elsewhere: message is empty.
struct RecoveryDestinationCheck {
  DestinationVerdict verdict = DestinationVerdict::Elsewhere;
  std::string message;
};
RecoveryDestinationCheck CheckRecoveryDestination(int folderFd, const std::string& destination,
                                                  const std::vector<ScannedDisk>& areas, const std::string& source);

// Exposed for tests: at most this many folder descriptors are held open by a tree walk, however
// deep the tree.
inline constexpr size_t kMaxOpenFolderDescriptors = 16;
// Files written whole wait in groups for one flush of the destination, at most this many in all
// (a group and the one whose flush runs); each holds its folder open until then, with the other
// files of that folder, and itself where the destination is flushed file by file. Fewer where
// the process may hold fewer descriptors (MaxWaitingFiles).
inline constexpr size_t kMaxWaitingFiles = 4096;
