/*
 * Checks a destination folder against the scanned disk, then recovers either a checked tree of
 * nodes or a single file into it. Both routes hand the bytes to a CFileDataWriter and copy its
 * last write error and cause into members that the caller reads afterwards. A tree gets a newly
 * made folder and one file-system sync at its end. A single file passes through a worker function,
 * run on the calling thread or on a second one that the caller waits for, and a durable one also
 * has its folder flushed.
 */
#include "engine/FileRecoverer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "engine/FileDataWriter.h"
#include "engine/FileRecoveryMutex.h"
#include "engine/RecoveryTargets.h"
#include "engine/RecoveryTreeWalk.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Log.h"
#include "platform/SafeFiles.h"
#include "storage/ForegroundReads.h"
#include "storage/StorageDevice.h"

namespace {

bool IsExt2(CFileNode* node) {
  const EFileSystemType t = node->GetFileSystemType();
  return t == FS_EXT2 || t == FS_EXT3;
}

// fsync of an open folder, so that the names given in it reach the disk; 0 or an errno value.
int FlushFolder(int dirFd) {
  // No folder descriptor means there is nothing to flush, which counts as success.
  if (dirFd < 0) return 0;
  // Opening "." gives a readable descriptor of the same folder, since fsync refuses one that was
  // opened with O_PATH.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  do err = ::fsync(fd) == 0 ? 0 : errno;
  while (err == EINTR);
  ::close(fd);
  // EINVAL means that this kind of file system cannot sync a folder, so it is not counted as a
  // failure.
  return err == EINVAL ? 0 : err;
}

}  // namespace

// The verdict comes from the open folder alone; the destination and source texts only word the
// message. The message stays empty for a verdict that none of the three branches handles.
RecoveryDestinationCheck CheckRecoveryDestination(int folderFd, const std::string& destination,
                                                  const std::vector<ScannedDisk>& areas, const std::string& source) {
  RecoveryDestinationCheck out;
  const DestinationJudgement judged = JudgeDestinationAt(folderFd, areas);
  out.verdict = judged.verdict;
  if (judged.verdict == DestinationVerdict::OnScannedDisk)
    out.message = "The folder " + destination + " lies on " + source +
                  ", the disk being scanned: recovering there would overwrite the deleted data. Choose a folder on "
                  "another disk.";
  else if (judged.verdict == DestinationVerdict::Unsure)
    out.message = "It cannot be told whether the folder " + destination + " lies on " + source +
                  ", the disk being scanned (" + judged.unsureWhy +
                  "): if it does, recovering there would overwrite the deleted data.";
  else if (judged.verdict == DestinationVerdict::SameDisk)
    out.message = "The folder " + destination + " lies on " + judged.sameDisk + ", which holds " + source +
                  ": on the disk being recovered from, writing may overwrite lost files outside the scanned area.";
  return out;
}

// Makes the destination path, then passes its open descriptor to the overload below. destDir keeps
// that descriptor open until the whole tree is done, and the path goes along only for the log and
// outPath.
int CFileRecoverer::RecoverTree(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* root,
                                const char* destination, char* outPath, int outLength) {
  // Set here as well as in the overload below, because folders of the path may be created before
  // that one runs.
  const ScopedCreatedOwner owner(owner_);
  const std::string dest = destination ? destination : "";
  DirHandle destDir;
  if (const int err = MakePathAndOpenDir(dest, &destDir)) {
    LogInfo("%s: cannot make the destination %s (errno %d)", __func__, dest.c_str(), err);
    writeError_ = err;
    writeCause_ = RecoverCauseOfWriteError(err, -1);
    result_ = RECOVER_FAILED;
    return result_;
  }
  return RecoverTree(callback, device, root, destDir.fd(), dest.c_str(), outPath, outLength);
}

int CFileRecoverer::RecoverTree(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* root,
                                int destinationFd, const char* destinationPath, char* outPath, int outLength) {
  const ScopedCreatedOwner owner(owner_);
  // What the user waits for goes first: a read back of the scan's skipped areas waits meanwhile.
  const ForegroundReads::Scope foreground;
  std::string dest = destinationPath ? destinationPath : "";
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  writeError_ = 0;
  writeCause_ = RECOVER_CAUSE_NONE;
  if (destinationFd < 0) {
    writeError_ = EBADF;
    writeCause_ = RecoverCauseOfWriteError(EBADF, -1);
    result_ = RECOVER_FAILED;
    return result_;
  }
  if (!root || !root->GetProperties() || root->GetCheckState() == CHECK_UNCHECKED) return result_;

  const size_t maxName = MaxNameBytesAt(destinationFd);
  const std::string shownName = namer_ ? namer_(root) : std::string();
  // The namer's name wins; the node's own name serves when there is no namer or it answers an
  // empty string.
  const std::string rootName =
      RootFolderName(shownName.empty() ? root->GetProperties()->GetName() : shownName.c_str(), maxName);
  DirHandle rootFolder;
  std::string made;
  // The folder may get another name than the one asked for, so the paths from here on use made,
  // not rootName.
  if (const int err = CreateUniqueDirectory(destinationFd, rootName, &rootFolder, &made, maxName)) {
    LogInfo("%s: cannot make %s/%s (errno %d)", __func__, dest.c_str(), rootName.c_str(), err);
    writeError_ = err;
    writeCause_ = RecoverCauseOfWriteError(err, destinationFd);
    result_ = RECOVER_FAILED;
    return result_;
  }
  // A destination of "/" is dropped before joining: "/" and "a" give "/a", not "//a".
  const std::string rootPath = (dest == "/" ? "" : dest) + "/" + made;
  // Ext2 and ext3 volumes are read through the device's 512-byte sector view; the root's type
  // decides for the whole tree.
  IStorageDevice* source = device && IsExt2(root) ? device->Get512SectorDevice() : device;
  CFileDataWriter writer(callback, source);
  // rootFolder is moved from here and must not be used afterwards.
  result_ = RecoverCheckedTree(writer, callback, destinationFd, dest, root, std::move(rootFolder), made, namer_);
  // Taken before the sync below, whose own failure then replaces them.
  writeError_ = writer.LastWriteError();
  writeCause_ = writer.LastWriteCause();
  // Every file was flushed before its rename; the renames and folders reach the disk here, before
  // the caller may say the recovery completed (also after a cancel: what was written stays).
  if (const int err = SyncFileSystemOf(destinationFd)) {
    LogInfo("%s: the files written to %s may not be on its disk: %s", __func__, rootPath.c_str(), std::strerror(err));
    writeError_ = err;
    writeCause_ = RecoverCauseOfWriteError(err, destinationFd);
    // Only a full success is turned into a failure; a partial or cancelled result keeps its own
    // meaning, and writeError_ still tells of the sync.
    if (result_ == RECOVER_OK) result_ = RECOVER_FAILED;
  }
  if (outPath && outLength > 0) {
    // Cuts a long path to leave room for the terminator: with outLength 8, "/mnt/out/a" gives the
    // 7 bytes "/mnt/ou" and a zero.
    const size_t n = std::min(rootPath.size(), static_cast<size_t>(outLength) - 1);
    std::memcpy(outPath, rootPath.data(), n);
    outPath[n] = '\0';
  }
  return result_;
}

// Leaves its outcome in result_, cause_, writeError_ and writeCause_, and reports through the
// callback before it sets done_. The callback therefore runs on whichever thread this runs on.
void CFileRecoverer::RecoverOneFileWorker(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node,
                                          int folderFd, const char* targetPath, bool durable) {
  result_ = RECOVER_FAILED;
  writeError_ = 0;
  writeCause_ = RECOVER_CAUSE_NONE;
  const ScopedCreatedOwner owner(owner_);
  RecoverFileReport report;
  // The cause that stands if the writer names none, as when the path is empty or an exception
  // comes first.
  report.cause = RECOVER_CAUSE_DAMAGED;
  bool notChecked = false;
  try {
    // Lives to the end of the try block, so the callbacks below run after it is gone.
    FileRecoveryMutex lock(node);
    IStorageDevice* source = device && node && IsExt2(node) ? device->Get512SectorDevice() : device;
    CFileDataWriter writer(callback, source);
    PathTarget target(folderFd, targetPath ? targetPath : "", durable);
    result_ = targetPath && *targetPath ? writer.RecoverFileData(node, target) : RECOVER_FAILED;
    writeError_ = writer.LastWriteError();
    if (writer.LastCause() != RECOVER_CAUSE_NONE) report.cause = writer.LastCause();
    report.error = writer.LastError();
    report.unreadSectors = writer.LastUnreadSectors();
    writeCause_ = writer.LastWriteCause();
    // The file was flushed before its rename; its new name reaches the disk before the caller
    // may say it was saved. The file stays: its bytes are whole, only its name may not last.
    if (durable && (result_ == RECOVER_OK || result_ == RECOVER_PARTIAL))
      if (const int err = FlushFolder(target.FolderFd())) {
        LogInfo("%s: the folder of %s cannot be flushed to its disk: %s", __func__, targetPath, std::strerror(err));
        // A failed folder flush overrides a partial result too, and its cause replaces the one the
        // writer gave.
        result_ = RECOVER_FAILED;
        report.cause = writeCause_ = RecoverCauseOfWriteError(err, target.FolderFd());
        report.error = writeError_ = err;
      }
    notChecked = result_ == RECOVER_OK && writer.LastNotChecked();
  } catch (...) {
    // An exception leaving a thread's function would end the process; here it becomes an ordinary
    // failure that is still reported.
    result_ = RECOVER_FAILED;
  }
  cause_ = result_ == RECOVER_OK ? RECOVER_CAUSE_NONE : report.cause;
  if (result_ == RECOVER_FAILED) LogInfo("Failed to recover file :%s", targetPath ? targetPath : "");
  // A whole file is not reported through OnFileResult, and a cancelled one only when its cause is
  // RECOVER_CAUSE_STOPPED.
  const bool tell = result_ == RECOVER_FAILED || result_ == RECOVER_PARTIAL ||
                    (result_ == RECOVER_CANCELLED && report.cause == RECOVER_CAUSE_STOPPED);
  if (notChecked && callback) callback->OnFileNotChecked(targetPath ? targetPath : "");
  if (tell && callback) {
    report.result = result_;
    report.path = targetPath ? targetPath : "";
    callback->OnFileResult(report);
  }
  // Must stay the last step: the release store pairs with the acquire loads in RunOneFile, which
  // stops waiting once it sees true.
  done_.store(true, std::memory_order_release);
}

// Goes by path alone, with no folder descriptor, and is not durable, so the folder is not flushed
// afterwards.
int CFileRecoverer::RecoverOneFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node,
                                   const char* targetPath, int inThread) {
  return RunOneFile(callback, device, node, -1, targetPath, inThread, false);
}

int CFileRecoverer::RecoverOneFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node,
                                   int folderFd, const char* targetPath, int inThread) {
  return RunOneFile(callback, device, node, folderFd, targetPath, inThread, true);
}

int CFileRecoverer::RunOneFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, int folderFd,
                               const char* targetPath, int inThread, bool durable) {
  const ForegroundReads::Scope foreground;
  // Reset before the worker starts, or the wait below would end at once on the true left by an
  // earlier run.
  done_.store(false, std::memory_order_relaxed);
  if (!inThread) {
    RecoverOneFileWorker(callback, device, node, folderFd, targetPath, durable);
  } else {
    std::thread worker;
    try {
      // The pointers are copied, not what they point to; the join below keeps the caller's objects
      // and targetPath valid for as long as the worker uses them.
      worker = std::thread([=, this] { RecoverOneFileWorker(callback, device, node, folderFd, targetPath, durable); });
    } catch (const std::system_error&) {
      return 0;
    }
    while (!done_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Looks again after the sleep, so that pump_ is not called once the file is done. Otherwise
      // it runs on the calling thread about every 10 ms.
      if (done_.load(std::memory_order_acquire)) break;
      if (pump_) pump_();
    }
    worker.join();
  }
  // A partial file answers 0 like a failed or cancelled one; result_ and cause_ tell them apart.
  return result_ == RECOVER_OK ? 1 : 0;
}
