#include "engine/FileDataWriter.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <optional>

#include <sys/statvfs.h>
#include <unistd.h>

#include "engine/FileRecoverer.h"
#include "engine/RecordStamps.h"
#include "engine/RecoverySinks.h"
#include "engine/RecoveryTargets.h"
#include "model/CarvedFileCheck.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FoundFileState.h"
#include "platform/Log.h"
#include "platform/SafeFiles.h"
#include "storage/CarefulRead.h"
#include "storage/StorageDevice.h"

namespace {

// One read and one write per 256 KiB of a run: fewer calls than cp makes, and the buffer still
// fits a core's cache between the two.
constexpr size_t kBlockBytes = 256 * 1024;
constexpr size_t kResidentBufferBytes = 4096;
// exFAT clusters reach 32 MiB; anything larger is damage.
constexpr int64_t kMaxClusterBytes = 32 << 20;

// Attribute bits the writer acts on.
constexpr uint16_t kAttrHidden = 0x02;
constexpr uint16_t kAttrFolder = 0x10;
constexpr uint16_t kAttrSparse = 0x200;

bool ValidSectorSize(int s) { return s >= 512 && s <= 65536 && (s & (s - 1)) == 0; }

int ResultOf(int err) { return err == kContentCancelled ? RECOVER_CANCELLED : err ? RECOVER_FAILED : RECOVER_OK; }

// A file's run list, made when first asked for and then kept: the checks below ask for it more
// than once, and they run on every file a scan finds.
class RunsOnce {
 public:
  explicit RunsOnce(IFileProperties* properties) : properties_(properties) {}
  IDataRunList* Get() {
    if (!made_) list_.reset(properties_->CreateDataRunList());
    made_ = true;
    return list_.get();
  }

 private:
  IFileProperties* properties_;
  std::unique_ptr<IDataRunList> list_;
  bool made_ = false;
};

// Whether any byte of the file exists: a value in its record or a run of clusters (a sparse run
// is data too, all zeros).
bool HasData(RunsOnce& runs) {
  IDataRunList* list = runs.Get();
  if (!list) return false;
  if (list->IsResident()) return true;
  for (CDataRun* run = list->GetFirstRun(); run; run = list->GetNextRun())
    if (run->Length > 0) return true;
  return false;
}

const char* NothingOfItsSizeFound(IFileProperties* properties, RunsOnce& runs) {
  if (!properties || (properties->GetAttributes() & kAttrFolder)) return nullptr;
  const int64_t size = properties->GetFileSize();
  // Deleting an Ext2/Ext3 file may clear its size and block pointers: only a live empty file is
  // truly empty; an empty copy of any other would pass for a recovery.
  if (properties->GetPropertiesType() == PROPERTIES_EXT2 && !HasData(runs) &&
      ((properties->GetStatusFlags() & FILE_STATUS_DELETED) || size != 0 ||
       (properties->GetAttributes() & kAttrSparse)))
    return "data blocks not located";
  // An exFAT set that names a first cluster holds data; a length of 0 means its size was lost,
  // and an empty file would pass for it.
  if (properties->GetPropertiesType() == PROPERTIES_EXFAT && size == 0 && HasData(runs))
    return "its entry names data but gives it no length";
  // Nothing of it is left: an empty file in its place would only pass for the real one.
  if (size > 0 && !HasData(runs)) return "no data of its size is left";
  return nullptr;
}

const char* NameOf(IFileProperties* properties) { return properties->GetName() ? properties->GetName() : ""; }

// The file as written, read back for the carved-file check.
class WrittenBytes final : public ICarvedBytes {
 public:
  WrittenBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, uint8_t* out, size_t n) override {
    if (offset > size_ || n > size_ - offset) return false;
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

// Checks a carved file's own structure once it is written whole, where the scan left that to
// the recovery (the check is costly), and keeps the outcome on the file (FILE_STATUS_DAMAGED):
// the browser shows it, the recovery counts by it, and the next recovery or preview of the file
// need not check again. *unchecked is set for a carved file whose structure no check could
// confirm (its kind's data cannot be checked, or the check could not finish).
void CheckCarvedFileOnce(IFileProperties* properties, int fd, uint64_t size, bool* unchecked) {
  const uint16_t flags = properties->GetStatusFlags();
  if (properties->GetPropertiesType() != PROPERTIES_RAW || (flags & (FILE_STATUS_DAMAGED | FILE_STATUS_CONTENT_CHECKED)))
    return;
  WrittenBytes bytes(fd, size);
  const CarvedCheck check = CheckCarvedFile(NameOf(properties), bytes);
  if (check == CarvedCheck::Unchecked) {
    *unchecked = true;
    return;
  }
  properties->SetStatusFlags(properties->GetStatusFlags() | FILE_STATUS_CONTENT_CHECKED |
                             (check == CarvedCheck::Damaged ? FILE_STATUS_DAMAGED : 0));
}

// The file's bytes and what is needed to read them back (its size, its blocks) onto the disk;
// its times follow with the recovery's last flush. Retried when a signal cuts it short; 0 or an
// errno value. A file system with nothing to flush (one that cannot sync: EINVAL) is no failure.
int FlushFile(int fd) {
  int err = 0;
  do err = ::fdatasync(fd) == 0 ? 0 : errno;
  while (err == EINTR);
  return err == EINVAL ? 0 : err;
}

// Adds a status bit the recovery learnt to the file's own (the browser reads them as it is).
void MarkStatus(IFileProperties* properties, int bit) {
  const uint16_t flags = properties->GetStatusFlags();
  if (!(flags & bit)) properties->SetStatusFlags(flags | bit);
}

}  // namespace

int RecoverCauseOf(const FoundFileState& known, bool unread) {
  if (known.verdict == FileVerdict::Overwritten) return RECOVER_CAUSE_OVERWRITTEN;
  if (known.verdict == FileVerdict::Uncertain) return RECOVER_CAUSE_UNCERTAIN;
  if (unread) return RECOVER_CAUSE_READ_ERROR;
  switch (known.doubt) {
    case FileDoubt::Damaged: return RECOVER_CAUSE_DAMAGED;
    case FileDoubt::NotFoundInFull: return RECOVER_CAUSE_NOT_FOUND;
    case FileDoubt::Missing: return RECOVER_CAUSE_DATA_MISSING;
    default: return RECOVER_CAUSE_NONE;
  }
}

const char* NothingOfItsSizeFound(IFileProperties* properties) {
  RunsOnce runs(properties);
  return NothingOfItsSizeFound(properties, runs);
}

bool FallsShortOfItsSize(IFileProperties* properties, uint64_t clusterBytes) {
  if (!properties || (properties->GetAttributes() & kAttrFolder)) return false;
  RunsOnce runs(properties);
  if (NothingOfItsSizeFound(properties, runs)) return true;
  const int64_t size = properties->GetFileSize();
  const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(properties->GetPropertiesType());
  // An encrypted file's stream is written whatever its runs hold; data kept in the record has
  // no clusters to count.
  if (size <= 0 || clusterBytes == 0 || (fs && fs->isEncrypted && fs->isEncrypted(properties))) return false;
  IDataRunList* list = runs.Get();
  if (!list || list->IsResident()) return false;
  // As the copy counts them: every run, holes too, until the size is covered.
  uint64_t clusters = 0;
  const uint64_t needed = (static_cast<uint64_t>(size) + clusterBytes - 1) / clusterBytes;
  for (CDataRun* run = list->GetFirstRun(); run && clusters < needed; run = list->GetNextRun()) {
    if (run->Length < 0) return false;  // damage the copy reports as such
    clusters += static_cast<uint64_t>(run->Length);
  }
  return clusters < needed;
}

int RecoverCauseOfWriteError(int err, int fd) {
  switch (err) {
    case ENOSPC: {
      struct statvfs fs {};
      // A file system that counts its inodes (f_files) and has none left.
      if (fd >= 0 && fstatvfs(fd, &fs) == 0 && fs.f_files > 0 && fs.f_ffree == 0) return RECOVER_CAUSE_NO_INODES;
      return RECOVER_CAUSE_NO_SPACE;
    }
    case EDQUOT: return RECOVER_CAUSE_NO_SPACE;
    case EACCES:
    case EPERM: return RECOVER_CAUSE_PERMISSION;
    // Not a question of rights: a file system remounted read-only after an error takes no more
    // files at all, however the folder's permissions read.
    case EROFS: return RECOVER_CAUSE_READ_ONLY;
    default: return RECOVER_CAUSE_WRITE_ERROR;
  }
}

CFileDataWriter::CFileDataWriter(IFileRecoverCallback* callback, IStorageDevice* device)
    : callback_(callback), device_(device), buffer_(new uint8_t[kBlockBytes]) {}

int CFileDataWriter::Fail(int cause) {
  cause_ = cause;
  return RECOVER_FAILED;
}

void CFileDataWriter::NoteWriteError(int err, int fd) {
  lastWriteError_ = err;
  error_ = err;
  cause_ = RecoverCauseOfWriteError(err, fd);
  lastWriteCause_ = cause_;
}

int CFileDataWriter::Prepare(CFileNode* node, bool* encrypted) {
  cause_ = RECOVER_CAUSE_NONE;
  error_ = 0;
  if (!node || !device_) return Fail(RECOVER_CAUSE_DAMAGED);
  // The file-system root the node hangs under carries the geometry of the volume that produced
  // it: a driver run (or a loaded result) holds trees of many volumes, each with its own.
  int64_t b = 0;
  int spc = 0;
  const bool answered = node->GetFileSystemInfo(&b, &spc) == 1;
  const uint64_t base = static_cast<uint64_t>(b);
  if (!answered) {
    LogInfo("Failed to get file system info.");
    return Fail(RECOVER_CAUSE_DAMAGED);
  }
  IFileProperties* properties = node->GetProperties();
  if (!properties) return Fail(RECOVER_CAUSE_DAMAGED);
  const uint16_t attributes = properties->GetAttributes();
  if (attributes & kAttrFolder) {
    LogInfo("It is a directory.Not valid!");
    return Fail(RECOVER_CAUSE_DAMAGED);
  }
  sectorSize_ = device_->GetSectorSize();
  if (!ValidSectorSize(sectorSize_) || spc <= 0 || static_cast<int64_t>(sectorSize_) * spc > kMaxClusterBytes ||
      base > static_cast<uint64_t>(INT64_MAX)) {
    LogInfo("%s: %s: no usable geometry (sector size %d, %d sectors per cluster)", __func__, NameOf(properties),
            sectorSize_, spc);
    return Fail(RECOVER_CAUSE_DAMAGED);
  }
  // A loaded result's file is read where the scan found it: only while its record still says so.
  if (CheckLoadedRecord(node, device_) == RecordCheck::Changed) return Fail(RECOVER_CAUSE_CHANGED);
  base_ = base;
  sectorsPerCluster_ = spc;
  totalSectors_ = device_->GetTotalSectors();
  const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(properties->GetPropertiesType());
  if (fs && fs->isCompressed && fs->isCompressed(properties) && ClusterBytes() > fs->maxCompressedClusterBytes) {
    LogInfo("%s: %s: compressed data on clusters of %zu bytes is not supported", __func__, NameOf(properties),
            ClusterBytes());
    return Fail(RECOVER_CAUSE_DAMAGED);
  }
  // Without runs because files hold all its clusters now, or because none are known: nothing of
  // its size is found, which the file keeps for the list to say as this recovery does (the scan
  // marks it so where it can, FallsShortOfItsSize).
  if (const char* why = NothingOfItsSizeFound(properties)) {
    LogInfo("%s: %s: %s", __func__, NameOf(properties), why);
    if (!(properties->GetStatusFlags() & FILE_STATUS_OVERWRITTEN)) MarkStatus(properties, FILE_STATUS_INCOMPLETE);
    return Fail(RecoverCauseOf(StateOfFoundFile(properties), false));
  }
  *encrypted = fs && fs->isEncrypted && fs->makeEncryptedStream && fs->isEncrypted(properties);
  return RECOVER_OK;
}

size_t CFileDataWriter::ClusterBytes() const {
  return static_cast<size_t>(sectorSize_) * static_cast<size_t>(sectorsPerCluster_);
}

int CFileDataWriter::Progress(uint64_t bytes) {
  return callback_ && callback_->AddBytes(static_cast<int64_t>(bytes)) == RecoverCancelValue ? kContentCancelled : 0;
}

bool CFileDataWriter::Cancelled() { return callback_ && callback_->IsCancelled() == RecoverCancelValue; }

int CFileDataWriter::ReadClusters(uint8_t* out, int64_t lcn, int64_t count) {
  const int64_t sectors = count * sectorsPerCluster_;
  std::memset(out, 0, static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize_));
  int64_t first = 0;
  if (lcn < 0 || __builtin_mul_overflow(lcn, static_cast<int64_t>(sectorsPerCluster_), &first) ||
      __builtin_add_overflow(first, static_cast<int64_t>(base_), &first))
    return EINVAL;
  if (totalSectors_ && static_cast<uint64_t>(first) >= totalSectors_) return ERANGE;
  ReadChunk(out, static_cast<uint64_t>(first), static_cast<uint64_t>(sectors));
  return device_->IsGone() ? ENODEV : 0;
}

void CFileDataWriter::ReadChunk(uint8_t* out, uint64_t first, uint64_t count) {
  // Only what lies inside the device is read; the sectors past its end exist nowhere.
  uint64_t inside = count;
  if (totalSectors_) inside = first >= totalSectors_ ? 0 : std::min(count, totalSectors_ - first);
  if (inside < count) {
    std::memset(out + inside * static_cast<uint64_t>(sectorSize_), 0,
                static_cast<size_t>((count - inside) * static_cast<uint64_t>(sectorSize_)));
    failedSectors_ += count - inside;
  }
  const auto note = [this](uint64_t at, uint64_t n) {
    if (!unreadRanges_.empty() && unreadRanges_.back().first + unreadRanges_.back().second == at)
      unreadRanges_.back().second += n;
    else
      unreadRanges_.emplace_back(at, n);
  };
  // A failed read loses only what the disk cannot give: what it skipped is read back, finer,
  // within its limits of failed reads (now, or once the other files were read), and the sectors
  // still unread are zeros.
  if (readBackAtOnce_)
    failedSectors_ += ReadSectorsCarefully(device_, out, first, inside, note, [this] { return Cancelled(); });
  else if (inside > 0 && !device_->ReadSectors(out, first, inside))
    failedSectors_ += FindLostSectors(device_, out, first, inside, note);
}

int CFileDataWriter::CopyRuns(IDataRunList& list, uint64_t bytes, bool holeFlag, IContentSink& sink) {
  const uint64_t blockSectors = kBlockBytes / static_cast<uint64_t>(sectorSize_);
  for (CDataRun* run = list.GetFirstRun(); run && bytes > 0; run = list.GetNextRun()) {
    if (run->Length == 0) continue;
    int64_t runSectors = 0;
    if (run->Length < 0 || __builtin_mul_overflow(run->Length, static_cast<int64_t>(sectorsPerCluster_), &runSectors)) {
      LogInfo("%s: run {%" PRId64 ", %" PRId64 "} is not valid", __func__, run->Start, run->Length);
      return Fail(RECOVER_CAUSE_DAMAGED);
    }
    const bool sparse = run->Start == -1 || (holeFlag && run->Start == 0);
    if (sparse) {
      // One step however long the hole: its bytes cost no reads and no disk space.
      const uint64_t runBytes = static_cast<uint64_t>(runSectors) > UINT64_MAX / static_cast<uint64_t>(sectorSize_)
                                    ? UINT64_MAX
                                    : static_cast<uint64_t>(runSectors) * static_cast<uint64_t>(sectorSize_);
      const uint64_t n = std::min(runBytes, bytes);
      if (const int r = ResultOf(sink.Zeros(n))) return r;
      if (Progress(n) == kContentCancelled) return RECOVER_CANCELLED;
      bytes -= n;
      continue;
    }
    int64_t first = 0;
    if (run->Start < 0 || __builtin_mul_overflow(run->Start, static_cast<int64_t>(sectorsPerCluster_), &first) ||
        __builtin_add_overflow(first, static_cast<int64_t>(base_), &first)) {
      LogInfo("%s: run {%" PRId64 ", %" PRId64 "} is not valid", __func__, run->Start, run->Length);
      return Fail(RECOVER_CAUSE_DAMAGED);
    }
    const uint64_t sectorBytes = static_cast<uint64_t>(sectorSize_);
    for (uint64_t done = 0; done < static_cast<uint64_t>(runSectors) && bytes > 0;) {
      const uint64_t sector = static_cast<uint64_t>(first) + done;
      const uint64_t left = static_cast<uint64_t>(runSectors) - done;
      if (totalSectors_ && sector >= totalSectors_) {
        // The file systems keep runs inside their volumes: one past the end of the device lies
        // on a volume the device holds only part of (an image cut short, a disk that stopped
        // answering). What lay beyond exists nowhere here. Its bytes (no more than the file
        // still lacks) become a hole, counted as unreadable.
        if (done == 0)
          LogInfo("%s: run {%" PRId64 ", %" PRId64 "} lies past the device's %" PRIu64 " sectors", __func__,
                  run->Start, run->Length, totalSectors_);
        const uint64_t n = left > bytes / sectorBytes ? bytes : left * sectorBytes;
        failedSectors_ += (n + sectorBytes - 1) / sectorBytes;
        if (const int r = ResultOf(sink.Zeros(n))) return r;
        if (Progress(n) == kContentCancelled) return RECOVER_CANCELLED;
        bytes -= n;
        break;
      }
      // Only the sectors the file still needs: a failure in the slack after its end is no loss.
      const uint64_t count = std::min({blockSectors, left, (bytes + sectorBytes - 1) / sectorBytes});
      // Not cleared first: the read fills every sector it is given, and a failed one is read
      // again finer, its unreadable sectors set to zeros.
      ReadChunk(buffer_.get(), sector, count);
      // A disk that went away gives nothing more: the copy ends as a stopped one, removed, so no
      // cut file stays under the real name.
      if (device_->IsGone()) {
        LogInfo("%s: the disk is not available any more", __func__);
        return RECOVER_CANCELLED;
      }
      const uint64_t n = std::min<uint64_t>(count * sectorBytes, bytes);
      if (const int r = ResultOf(sink.Write(buffer_.get(), static_cast<size_t>(n)))) return r;
      if (Progress(n) == kContentCancelled) return RECOVER_CANCELLED;
      bytes -= n;
      done += count;
    }
  }
  return RECOVER_OK;
}

void CFileDataWriter::SetTimes(int fd, IFileProperties* properties, const RecoveryTarget& target) {
  const int mask = properties->GetValidFieldMask();
  uint64_t mtime = 0, atime = 0, ctime = 0;
  properties->GetModificationTime(&mtime);
  properties->GetAccessTime(&atime);
  properties->GetCreationTime(&ctime);
  if ((mask & (VALID_MODIFICATION_TIME | VALID_ACCESS_TIME)) &&
      SetFileTimesFromFiletime(fd, mask & VALID_MODIFICATION_TIME, mtime, mask & VALID_ACCESS_TIME, atime) != 0)
    LogInfo("Failed to set file time");
  // Linux keeps neither a creation time that can be set nor the Windows attribute bits.
  if (!DebugEnabled()) return;
  DebugTrace("%s: %s: creation time %" PRIu64 " and attributes 0x%04x not applied", __func__, target.Describe().c_str(),
             (mask & VALID_CREATION_TIME) ? ctime : 0,
             static_cast<unsigned>(properties->GetAttributes() & ~kAttrHidden));
}

int CFileDataWriter::CopyData(CFileNode* node, IFileProperties* properties, const FileSystemEntry* fs, bool encrypted,
                              uint64_t copySize, IContentSink& sink) {
  std::unique_ptr<IDataRunList> list(properties->CreateDataRunList());
  if (!list) return copySize == 0 ? RECOVER_OK : Fail(RECOVER_CAUSE_DATA_MISSING);
  // Ext2/Ext3 mark a hole with block 0 rather than a sparse run.
  if (properties->GetPropertiesType() == PROPERTIES_EXT2 && (properties->GetAttributes() & kAttrSparse))
    return CopyRuns(*list, copySize, true, sink);
  if (list->IsResident()) {
    if (!fs || !fs->readResident) return Fail(RECOVER_CAUSE_DAMAGED);
    std::unique_ptr<uint8_t[]> value(new uint8_t[kResidentBufferBytes]);
    int64_t length = 0;
    if (!fs->readResident(node, device_, &length, value.get(), kResidentBufferBytes) || length < 0)
      return RECOVER_FAILED;
    const int result = ResultOf(sink.Write(value.get(), static_cast<size_t>(length)));
    if (result == RECOVER_OK && callback_) callback_->AddBytes(length);
    return result;
  }
  if (!encrypted && fs && fs->isCompressed && fs->copyCompressed && fs->isCompressed(properties))
    return fs->copyCompressed(*list, copySize, *this, sink);
  return CopyRuns(*list, copySize, false, sink);
}

int CFileDataWriter::RecoverFileData(CFileNode* node, RecoveryTarget& target, WrittenFile* written) {
  notChecked_ = false;
  bool encrypted = false;
  if (const int r = Prepare(node, &encrypted)) return r;
  IFileProperties* properties = node->GetProperties();
  const char* name = NameOf(properties);
  if (callback_ && callback_->SetCurrentFile(name) == RecoverCancelValue) return RECOVER_CANCELLED;
  const FileSystemEntry* fs = FindFileSystemOfPropertiesKind(properties->GetPropertiesType());

  const int64_t size = std::max<int64_t>(0, properties->GetFileSize());
  uint64_t copySize = static_cast<uint64_t>(size);

  std::unique_ptr<IEncryptedStream> stream;
  if (encrypted) {
    stream = fs->makeEncryptedStream(size, *this);
    if (!stream || !stream->ReadMetadata(node, device_)) {
      // Without its encryption metadata the ciphertext is of no use to anyone: nothing is written.
      LogInfo("%s: %s is encrypted and its encryption information cannot be read", __func__, name);
      return Fail(RECOVER_CAUSE_ENCRYPTED);
    }
    const uint64_t sector = static_cast<uint64_t>(sectorSize_);
    if (copySize % sector) copySize += sector - copySize % sector;
  }

  int fd = -1;
  if (const int err = target.Open(stream ? stream->Suffix() : nullptr, &fd)) {
    LogInfo("%s: cannot create %s (errno %d)", __func__, target.Describe().c_str(), err);
    NoteWriteError(err, target.FolderFd());
    return RECOVER_FAILED;
  }
  DirHandle closer(fd);  // closes the file on every path
  FileSink file(fd);
  IContentSink* sink = &file;
  int result = RECOVER_OK;
  failedSectors_ = 0;
  unreadRanges_.clear();
  if (stream) {
    if (stream->Start(file)) result = RECOVER_FAILED;
    sink = stream.get();
  }
  // An encrypted file's raw stream is ciphertext: its valid length is the import's to apply.
  const int64_t valid = !stream && fs && fs->validLength ? fs->validLength(properties) : -1;
  std::optional<ValidLengthSink> validOnly;
  if (valid >= 0 && valid < size) sink = &validOnly.emplace(*sink, static_cast<uint64_t>(valid));
  if (result == RECOVER_OK) result = CopyData(node, properties, fs, encrypted, copySize, *sink);
  if (result == RECOVER_OK) result = ResultOf(sink->Finish());
  if (result == RECOVER_FAILED) {
    // A failed file leaves nothing behind that could pass for it.
    if (file.Error()) NoteWriteError(file.Error(), fd);
    else if (cause_ == RECOVER_CAUSE_NONE) cause_ = RECOVER_CAUSE_DAMAGED;
    const int removed = target.Remove();
    if (file.Error())
      LogInfo("%s: %s: cannot write %s: %s%s", __func__, name, target.Describe().c_str(), std::strerror(file.Error()),
              removed ? "" : "; the incomplete file was removed");
    else if (!removed)
      LogInfo("%s: %s: the incomplete file %s was removed", __func__, name, target.Describe().c_str());
  } else if (result == RECOVER_CANCELLED) {
    // Stopped in the middle of its copy: a cut copy would pass for the file.
    cause_ = RECOVER_CAUSE_STOPPED;
    if (!target.Remove())
      LogInfo("%s: %s: stopped while it was written; the incomplete file %s was removed", __func__, name,
              target.Describe().c_str());
  }
  if (result != RECOVER_OK) return result;
  // Holes and zero-filled unit ends count as written: short means the runs themselves ended.
  const bool shortRuns = !encrypted && file.Position() < copySize;
  if (shortRuns)
    LogInfo("%s: %s: the run list ends after %" PRIu64 " of %" PRIu64 " bytes", __func__, name, file.Position(),
            copySize);
  // Zeros standing in for sectors that could not be read are not recovered data.
  if (failedSectors_)
    LogInfo("%s: %s: %" PRIu64 " sector(s) could not be read and were written as zeros", __func__, name,
            failedSectors_);
  // Runs that end before the size are known against the file from now on, as the scan marks what
  // it knows: the list then reads the same answer as this count.
  if (shortRuns) MarkStatus(properties, FILE_STATUS_INCOMPLETE);
  // A carved file whose own structure fails its checks; one cut short or with zeros for
  // unreadable sectors is not checked (it would fail for that reason alone).
  bool unchecked = false;
  if (!encrypted && !shortRuns && !failedSectors_ && !(properties->GetStatusFlags() & FILE_STATUS_INCOMPLETE))
    CheckCarvedFileOnce(properties, fd, file.Position(), &unchecked);
  // What the scan knew against it and what the copy learnt, as one answer (FoundFileState.h);
  // only sectors the disk would not give are the copy's own to add.
  const FoundFileState known = StateOfFoundFile(properties);
  switch (known.doubt) {
    case FileDoubt::Overwritten: LogInfo("%s: %s: some of its clusters now belong to a live file", __func__, name); break;
    case FileDoubt::SharedClusters:
      LogInfo("%s: %s: other files lie or lay where it was read from", __func__, name);
      break;
    case FileDoubt::FailedChecksum:
      LogInfo("%s: %s: its record fails its own checksum: nothing vouches for its place and lengths", __func__, name);
      break;
    case FileDoubt::Damaged: LogInfo("%s: %s: its own structure fails its checks", __func__, name); break;
    case FileDoubt::NotFoundInFull: LogInfo("%s: %s: only the start of it was found", __func__, name); break;
    case FileDoubt::Missing: LogInfo("%s: %s: the file goes on past the bytes found of it", __func__, name); break;
    case FileDoubt::None: break;
  }
  const bool partial = known.verdict != FileVerdict::Ok || failedSectors_ > 0;
  cause_ = RecoverCauseOf(known, failedSectors_ > 0);

  SetTimes(fd, properties, target);
  WrittenFile own;
  WrittenFile& w = written && target.Durable() ? *written : own;
  w.file = DirHandle(closer.Release());
  w.name = name;
  w.encrypted = encrypted;
  w.partial = partial;
  w.unchecked = unchecked;
  w.cause = cause_;
  w.error = error_;
  w.unreadSectors = failedSectors_;
  w.sizeDelta = static_cast<int32_t>(copySize - static_cast<uint64_t>(size));
  if (&w == written) return RECOVER_OK;
  return FinishFile(w, target);
}

int CFileDataWriter::FinishFile(WrittenFile& w, RecoveryTarget& target, bool flushed) {
  cause_ = w.cause;
  error_ = w.error;
  failedSectors_ = w.unreadSectors;
  notChecked_ = false;
  const char* name = w.name.c_str();
  // Its own name only once the file is whole, on the destination's disk and closed: a rename can
  // reach the disk before the data, and a file system that reports a failed write only at the
  // flush or the close (a pulled stick, FUSE, network) must not leave a cut file under it.
  int finished = 0;
  if (w.closed) {
    finished = w.closeError ? w.closeError : w.flushError;
    if (!finished && target.Durable() && !flushed) finished = FlushClosed(w, target);
  } else {
    finished = target.Durable() && !flushed ? FlushFile(w.file.fd()) : 0;
    if (::close(w.file.Release()) != 0 && !finished) finished = errno;
  }
  if (!finished) finished = target.Commit();
  if (finished) {
    NoteWriteError(finished, target.FolderFd());
    const int removed = target.Remove();
    LogInfo("%s: %s: cannot finish %s: %s%s", __func__, name, target.Describe().c_str(), std::strerror(finished),
            removed ? "" : "; the file was removed");
    return RECOVER_FAILED;
  }
  if (w.encrypted) {
    LogInfo("%s: %s is encrypted; its raw stream was written to %s", __func__, name, target.Describe().c_str());
    return Fail(RECOVER_CAUSE_ENCRYPTED);
  }
  if (w.partial) return RECOVER_PARTIAL;
  notChecked_ = w.unchecked;
  if (callback_) {
    callback_->OnFileDone(w.sizeDelta);
    if (callback_->AddFileCount(1) == RecoverCancelValue) return RECOVER_CANCELLED;
  }
  return RECOVER_OK;
}

void CFileDataWriter::CloseWritten(WrittenFile& w) {
  if (w.closed || !w.file.IsOpen()) return;
  w.closed = true;
  w.closeError = GetFileIdentity(w.file.fd(), &w.identity);
  // A file system that reports a failed write only at the close (network, FUSE) fails the file.
  if (::close(w.file.Release()) != 0 && !w.closeError) w.closeError = errno;
}

int CFileDataWriter::FlushClosed(WrittenFile& w, RecoveryTarget& target, bool* reported) {
  if (w.closeError) return w.closeError;
  int fd = -1;
  int err = target.ReopenWritten(w.identity, &fd);
  if (!err) {
    err = FlushFile(fd);
    if (reported) *reported = err != 0;
    ::close(fd);
  }
  w.flushError = err;
  return err;
}
