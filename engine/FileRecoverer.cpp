#include "engine/FileRecoverer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/EfsStream.h"
#include "engine/FileRecoveryMutex.h"
#include "engine/Lznt1.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "fs/ntfs/NtfsContentReaders.h"
#include "platform/Log.h"
#include "platform/SafeFiles.h"
#include "platform/SafeName.h"
#include "storage/StorageDevice.h"

namespace {

constexpr size_t kBlockBytes = 65536;
constexpr size_t kResidentBufferBytes = 4096;
constexpr size_t kEfsMetadataBufferBytes = 65536;
constexpr int64_t kUnitClusters = 16;
constexpr int kMaxCompressedClusterBytes = 4096;
constexpr unsigned kMaxFileNumber = 999;
// exFAT clusters reach 32 MiB; anything larger is damage.
constexpr int64_t kMaxClusterBytes = 32 << 20;

// Attribute bits the writer acts on.
constexpr uint16_t kAttrHidden = 0x02;
constexpr uint16_t kAttrFolder = 0x10;
constexpr uint16_t kAttrEncrypted = 0x40;
constexpr uint16_t kAttrSparse = 0x200;
constexpr uint16_t kAttrCompressed = 0x800;

// An errno-like code for "the callback cancelled" inside the data path.
constexpr int kCancelled = -1;

bool IsExt2(CFileNode* node) {
  const EFileSystemType t = node->GetFileSystemType();
  return t == FS_EXT2 || t == FS_EXT3;
}

bool ValidSectorSize(int s) { return s >= 512 && s <= 65536 && (s & (s - 1)) == 0; }

// ---- Where the bytes go ------------------------------------------------------------------

class DataSink {
 public:
  virtual ~DataSink() = default;
  // 0, an errno value, or kCancelled.
  virtual int Write(const uint8_t* data, size_t size) = 0;
  virtual int Zeros(uint64_t size) = 0;
  virtual int Finish() = 0;
};

// A plain file: zeros become a hole, the length is set at the end.
class FileSink : public DataSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  int Write(const uint8_t* data, size_t size) override {
    const int err = WriteAll(fd_, data, size);
    if (!err) position_ += size;
    return err;
  }
  int Zeros(uint64_t size) override {
    const int err = SkipForward(fd_, size);
    if (!err) position_ += size;
    return err;
  }
  int Finish() override { return SetFileLength(fd_, position_); }
  uint64_t Position() const { return position_; }

 private:
  int fd_;
  uint64_t position_ = 0;
};

// The data part of a raw EFS stream: a segment header before every block of 64 KiB.
class EfsSink : public DataSink {
 public:
  EfsSink(FileSink& out, int64_t fileSize, IFileRecoverCallback* callback)
      : out_(out), fileSize_(fileSize), callback_(callback), block_(new uint8_t[kEfsBlockBytes]) {}
  int Write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const size_t n = std::min(size, kEfsBlockBytes - filled_);
      std::memcpy(block_.get() + filled_, data, n);
      filled_ += n;
      data += n;
      size -= n;
      if (filled_ == kEfsBlockBytes) {
        if (const int err = Flush()) return err;
      }
    }
    return 0;
  }
  int Zeros(uint64_t size) override {
    while (size > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kEfsBlockBytes - filled_));
      std::memset(block_.get() + filled_, 0, n);
      filled_ += n;
      size -= n;
      if (filled_ == kEfsBlockBytes) {
        if (const int err = Flush()) return err;
      }
    }
    return 0;
  }
  int Finish() override {
    if (filled_ > 0) {
      if (const int err = Flush()) return err;
    }
    return out_.Finish();
  }

 private:
  int Flush() {
    const int64_t left = std::max<int64_t>(0, fileSize_ - static_cast<int64_t>(std::min<uint64_t>(done_, INT64_MAX)));
    const uint32_t within = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(filled_), left));
    uint8_t header[kEfsSegmentHeaderBytes];
    BuildEfsSegmentHeader(header, static_cast<uint32_t>(filled_), blockNumber_, within);
    if (const int err = out_.Write(header, sizeof header)) return err;
    if (const int err = out_.Write(block_.get(), filled_)) return err;
    done_ += filled_;
    filled_ = 0;
    ++blockNumber_;
    if (callback_ && callback_->IsCancelled() == RecoverCancelValue) return kCancelled;
    return 0;
  }

  FileSink& out_;
  int64_t fileSize_;
  IFileRecoverCallback* callback_;
  std::unique_ptr<uint8_t[]> block_;
  size_t filled_ = 0;
  uint64_t done_ = 0;
  uint64_t blockNumber_ = 0;
};

// ---- Where the file is created -----------------------------------------------------------

class RecoveryTarget {
 public:
  virtual ~RecoveryTarget() = default;
  // Creates or opens the file (the EFS stream's name when efs); 0 or an errno value.
  virtual int Open(bool efs, int* fd) = 0;
  // For log lines.
  virtual std::string Describe() const = 0;
};

// A path the caller chose (the preview's temporary file, the one-file save dialog).
class PathTarget : public RecoveryTarget {
 public:
  explicit PathTarget(std::string path) : path_(std::move(path)) {}
  int Open(bool efs, int* fd) override {
    const std::string path = efs ? path_ + ".efs" : path_;
    const int err = OpenFileForOverwrite(path.c_str(), fd);
    if (!err) GiveToInvokingUser(*fd);
    return err;
  }
  std::string Describe() const override { return path_; }

 private:
  std::string path_;
};

// name in dir; when taken, its numbered forms 000-999. The name used goes to used.
int CreateUniqueFile(int dirFd, const std::string& name, int* fd, std::string* used) {
  int err = CreateFileAt(dirFd, name.c_str(), fd);
  if (err != EEXIST) {
    if (!err) *used = name;
    return err;
  }
  for (unsigned n = 0; n <= kMaxFileNumber; ++n) {
    const std::string numbered = NumberedFileName(name, n);
    err = CreateFileAt(dirFd, numbered.c_str(), fd);
    if (err != EEXIST) {
      if (!err) *used = numbered;
      return err;
    }
  }
  return EEXIST;
}

// A file of a tree walk: a unique name in its folder, or in the destination folder when its
// folder has gone (or was never made).
class TreeFileTarget : public RecoveryTarget {
 public:
  // folderPath is asked only for log lines (building it costs the depth of the folder).
  TreeFileTarget(int folderFd, int rootFd, std::string safeName, std::function<std::string()> folderPath,
                 std::string rootPath)
      : folderFd_(folderFd), rootFd_(rootFd), name_(std::move(safeName)), folderPath_(std::move(folderPath)),
        rootPath_(std::move(rootPath)) {}
  // Creates the plain file ahead of the data (so that a cancel right after leaves it, empty).
  int CreateNow() {
    int fd = -1;
    const int err = Create(name_, &fd);
    if (!err) precreated_ = DirHandle(fd);
    return err;
  }
  int Open(bool efs, int* fd) override {
    if (!efs && precreated_.IsOpen()) {
      *fd = precreated_.Release();
      return 0;
    }
    return Create(efs ? FitNameComponent(name_, ".efs") : name_, fd);
  }
  std::string Describe() const override {
    const bool inRoot = usedRoot_ || folderFd_ < 0;
    return (inRoot ? rootPath_ : folderPath_()) + "/" + (used_.empty() ? name_ : used_);
  }

 private:
  int Create(const std::string& name, int* fd) {
    int err = ENOENT;
    if (folderFd_ >= 0) err = CreateUniqueFile(folderFd_, name, fd, &used_);
    if (err == ENOENT || err == ENOTDIR) {
      err = CreateUniqueFile(rootFd_, name, fd, &used_);
      usedRoot_ = true;
    }
    if (err) {
      ReleaseTrace("Error code:%d", err);
      return err;
    }
    GiveToInvokingUser(*fd);
    return 0;
  }

  int folderFd_;
  int rootFd_;
  std::string name_;
  std::function<std::string()> folderPath_;
  std::string rootPath_;
  std::string used_;
  bool usedRoot_ = false;
  DirHandle precreated_;  // an owned file descriptor until the writer takes it
};

// ---- One file's data ---------------------------------------------------------------------

class CFileDataWriter {
 public:
  CFileDataWriter(IFileRecoverCallback* callback, IStorageDevice* device)
      : callback_(callback), device_(device), buffer_(new uint8_t[kBlockBytes]) {}

  // The checks that need no target: 0 when the file may be written, else 1 (logged). Sets the
  // geometry for the copy.
  int Prepare(CFileNode* node, bool* encrypted);
  int RecoverFileData(CFileNode* node, RecoveryTarget& target);

 private:
  int CopyRuns(IDataRunList& list, uint64_t bytes, bool holeFlag, DataSink& sink);
  int CopyCompressedRuns(IDataRunList& list, uint64_t bytes, DataSink& sink);
  int ReadClusters(uint8_t* out, int64_t lcn, int64_t count);
  int Progress(uint64_t bytes) {
    return callback_ && callback_->AddBytes(static_cast<int64_t>(bytes)) == RecoverCancelValue ? kCancelled : 0;
  }
  void SetTimes(int fd, IFileProperties* properties, const RecoveryTarget& target);

  IFileRecoverCallback* callback_;
  IStorageDevice* device_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t base_ = 0;
  int sectorsPerCluster_ = 1;
  int sectorSize_ = 512;
  uint64_t totalSectors_ = 0;
};

int CFileDataWriter::Prepare(CFileNode* node, bool* encrypted) {
  if (!node || !device_) return RECOVER_FAILED;
  // The file-system root the node hangs under carries the geometry of the volume that produced
  // it: a driver run (or a loaded result) holds trees of many volumes, each with its own.
  int64_t b = 0;
  int spc = 0;
  const bool answered = node->GetFileSystemInfo(&b, &spc) == 1;
  const uint64_t base = static_cast<uint64_t>(b);
  if (!answered) {
    LogInfo("Failed to get file system info.");
    return RECOVER_FAILED;
  }
  IFileProperties* properties = node->GetProperties();
  if (!properties) return RECOVER_FAILED;
  const uint16_t attributes = properties->GetAttributes();
  if (attributes & kAttrFolder) {
    LogInfo("It is a directory.Not valid!");
    return RECOVER_FAILED;
  }
  sectorSize_ = device_->GetSectorSize();
  if (!ValidSectorSize(sectorSize_) || spc <= 0 || static_cast<int64_t>(sectorSize_) * spc > kMaxClusterBytes ||
      base > static_cast<uint64_t>(INT64_MAX)) {
    LogInfo("%s: %s: no usable geometry (sector size %d, %d sectors per cluster)", __func__,
            properties->GetName() ? properties->GetName() : "", sectorSize_, spc);
    return RECOVER_FAILED;
  }
  base_ = base;
  sectorsPerCluster_ = spc;
  totalSectors_ = device_->GetTotalSectors();
  const bool ntfs = properties->GetPropertiesType() == PROPERTIES_NTFS;
  if (ntfs && (attributes & kAttrCompressed) && sectorSize_ * spc > kMaxCompressedClusterBytes) {
    LogInfo("%s: %s: compressed data on clusters of %d bytes is not supported", __func__,
            properties->GetName() ? properties->GetName() : "", sectorSize_ * spc);
    return RECOVER_FAILED;
  }
  *encrypted = ntfs && (attributes & kAttrEncrypted);
  return RECOVER_OK;
}

int CFileDataWriter::ReadClusters(uint8_t* out, int64_t lcn, int64_t count) {
  const int64_t sectors = count * sectorsPerCluster_;
  std::memset(out, 0, static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize_));
  int64_t first = 0;
  if (lcn < 0 || __builtin_mul_overflow(lcn, static_cast<int64_t>(sectorsPerCluster_), &first) ||
      __builtin_add_overflow(first, static_cast<int64_t>(base_), &first))
    return EINVAL;
  if (totalSectors_ && static_cast<uint64_t>(first) >= totalSectors_) return ERANGE;
  device_->ReadSectors(out, static_cast<uint64_t>(first), static_cast<uint64_t>(sectors));
  return 0;
}

int CFileDataWriter::CopyRuns(IDataRunList& list, uint64_t bytes, bool holeFlag, DataSink& sink) {
  const uint64_t blockSectors = kBlockBytes / static_cast<uint64_t>(sectorSize_);
  for (CDataRun* run = list.GetFirstRun(); run && bytes > 0; run = list.GetNextRun()) {
    if (run->Length == 0) continue;
    int64_t runSectors = 0;
    if (run->Length < 0 || __builtin_mul_overflow(run->Length, static_cast<int64_t>(sectorsPerCluster_), &runSectors)) {
      LogInfo("%s: run {%" PRId64 ", %" PRId64 "} is not valid", __func__, run->Start, run->Length);
      return RECOVER_FAILED;
    }
    const bool sparse = run->Start == -1 || (holeFlag && run->Start == 0);
    if (sparse) {
      // One step however long the hole: its bytes cost no reads and no disk space.
      const uint64_t runBytes = static_cast<uint64_t>(runSectors) > UINT64_MAX / static_cast<uint64_t>(sectorSize_)
                                    ? UINT64_MAX
                                    : static_cast<uint64_t>(runSectors) * static_cast<uint64_t>(sectorSize_);
      const uint64_t n = std::min(runBytes, bytes);
      const int err = sink.Zeros(n);
      if (err == kCancelled) return RECOVER_CANCELLED;
      if (err) return RECOVER_FAILED;
      if (Progress(n) == kCancelled) return RECOVER_CANCELLED;
      bytes -= n;
      continue;
    }
    int64_t first = 0;
    if (run->Start < 0 || __builtin_mul_overflow(run->Start, static_cast<int64_t>(sectorsPerCluster_), &first) ||
        __builtin_add_overflow(first, static_cast<int64_t>(base_), &first)) {
      LogInfo("%s: run {%" PRId64 ", %" PRId64 "} is not valid", __func__, run->Start, run->Length);
      return RECOVER_FAILED;
    }
    for (uint64_t done = 0; done < static_cast<uint64_t>(runSectors) && bytes > 0;) {
      const uint64_t sector = static_cast<uint64_t>(first) + done;
      if (totalSectors_ && sector >= totalSectors_) {
        // A run past the end of the device is damage; zeros for it could be without end.
        LogInfo("%s: run {%" PRId64 ", %" PRId64 "} reaches past the device's %" PRIu64 " sectors", __func__,
                run->Start, run->Length, totalSectors_);
        return RECOVER_FAILED;
      }
      const uint64_t count = std::min<uint64_t>(blockSectors, static_cast<uint64_t>(runSectors) - done);
      std::memset(buffer_.get(), 0, kBlockBytes);
      device_->ReadSectors(buffer_.get(), sector, count);  // a failed read leaves zeros
      const uint64_t n = std::min<uint64_t>(count * static_cast<uint64_t>(sectorSize_), bytes);
      const int err = sink.Write(buffer_.get(), static_cast<size_t>(n));
      if (err == kCancelled) return RECOVER_CANCELLED;
      if (err) return RECOVER_FAILED;
      if (Progress(n) == kCancelled) return RECOVER_CANCELLED;
      bytes -= n;
      done += count;
    }
  }
  return RECOVER_OK;
}

// NTFS compressed data, unit by unit of 16 clusters:
//   all 16 clusters hold data          -> stored plainly
//   data, then sparse to the unit end  -> LZNT1 chunks in the data clusters
//   all 16 sparse                      -> zeros
//   anything else (a hole before data) -> plainly, holes as zeros
// A unit cut short by the end of the run list is copied plainly and the file ends there.
int CFileDataWriter::CopyCompressedRuns(IDataRunList& list, uint64_t bytes, DataSink& sink) {
  const size_t clusterBytes = static_cast<size_t>(sectorSize_) * static_cast<size_t>(sectorsPerCluster_);
  const size_t unitBytes = clusterBytes * kUnitClusters;  // at most 64 KiB
  std::vector<CDataRun> runs;
  for (CDataRun* run = list.GetFirstRun(); run; run = list.GetNextRun()) {
    if (run->Length < 0 || (run->Start < 0 && run->Start != -1)) {
      LogInfo("%s: run {%" PRId64 ", %" PRId64 "} is not valid", __func__, run->Start, run->Length);
      return RECOVER_FAILED;
    }
    if (run->Length > 0) runs.push_back(*run);
  }
  std::unique_ptr<uint8_t[]> unit(new uint8_t[unitBytes]);
  size_t runIndex = 0;
  int64_t inRun = 0;  // clusters of runs[runIndex] already used
  size_t cancelChecked = SIZE_MAX;
  struct Piece {
    int64_t lcn;  // -1 sparse
    int64_t count;
  };
  while (bytes > 0 && runIndex < runs.size()) {
    if (cancelChecked != runIndex) {
      cancelChecked = runIndex;
      if (callback_ && callback_->IsCancelled() == RecoverCancelValue) return RECOVER_FAILED;
    }
    // Whole sparse units at once: a long hole costs one step.
    const CDataRun& current = runs[runIndex];
    if (current.Start == -1 && current.Length - inRun >= kUnitClusters) {
      const int64_t units = (current.Length - inRun) / kUnitClusters;
      const uint64_t holeBytes = static_cast<uint64_t>(units) > bytes / unitBytes
                                     ? bytes
                                     : std::min<uint64_t>(bytes, static_cast<uint64_t>(units) * unitBytes);
      const int err = sink.Zeros(holeBytes);
      if (err == kCancelled) return RECOVER_CANCELLED;
      if (err) return RECOVER_FAILED;
      if (Progress(holeBytes) == kCancelled) return RECOVER_CANCELLED;
      bytes -= holeBytes;
      inRun += units * kUnitClusters;
      if (inRun == current.Length) {
        ++runIndex;
        inRun = 0;
      }
      continue;
    }
    // The pieces of this unit.
    Piece pieces[kUnitClusters];
    int pieceCount = 0;
    int64_t have = 0;
    while (have < kUnitClusters && runIndex < runs.size()) {
      const CDataRun& r = runs[runIndex];
      const int64_t take = std::min(kUnitClusters - have, r.Length - inRun);
      pieces[pieceCount++] = {r.Start == -1 ? -1 : r.Start + inRun, take};
      have += take;
      inRun += take;
      if (inRun == r.Length) {
        ++runIndex;
        inRun = 0;
        if (have < kUnitClusters && runIndex < runs.size() && callback_) {
          cancelChecked = runIndex;
          if (callback_->IsCancelled() == RecoverCancelValue) return RECOVER_FAILED;
        }
      }
    }
    int64_t leadingData = 0;
    int firstSparse = pieceCount;
    for (int i = 0; i < pieceCount; ++i) {
      if (pieces[i].lcn == -1) {
        firstSparse = i;
        break;
      }
      leadingData += pieces[i].count;
    }
    bool restSparse = true;
    for (int i = firstSparse; i < pieceCount; ++i) restSparse = restSparse && pieces[i].lcn == -1;
    const bool compressed = have == kUnitClusters && leadingData > 0 && leadingData < kUnitClusters && restSparse;

    size_t produced = 0;
    if (compressed) {
      size_t at = 0;
      for (int i = 0; i < firstSparse; ++i) {
        const int err = ReadClusters(buffer_.get() + at, pieces[i].lcn, pieces[i].count);
        if (err) {
          LogInfo("%s: compressed run at cluster %" PRId64 " lies outside the device", __func__, pieces[i].lcn);
          return RECOVER_FAILED;
        }
        at += static_cast<size_t>(pieces[i].count) * clusterBytes;
      }
      DecodeCompressionUnit(unit.get(), unitBytes, buffer_.get(), at);
      produced = unitBytes;
    } else {
      size_t at = 0;
      for (int i = 0; i < pieceCount; ++i) {
        const size_t n = static_cast<size_t>(pieces[i].count) * clusterBytes;
        if (pieces[i].lcn == -1) {
          std::memset(unit.get() + at, 0, n);
        } else if (ReadClusters(unit.get() + at, pieces[i].lcn, pieces[i].count)) {
          LogInfo("%s: run at cluster %" PRId64 " lies outside the device", __func__, pieces[i].lcn);
          return RECOVER_FAILED;
        }
        at += n;
      }
      produced = at;
    }
    const uint64_t n = std::min<uint64_t>(produced, bytes);
    const int err = sink.Write(unit.get(), static_cast<size_t>(n));
    if (err == kCancelled) return RECOVER_CANCELLED;
    if (err) return RECOVER_FAILED;
    if (Progress(n) == kCancelled) return RECOVER_CANCELLED;
    bytes -= n;
    if (have < kUnitClusters) break;  // the run list ended inside this unit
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

int CFileDataWriter::RecoverFileData(CFileNode* node, RecoveryTarget& target) {
  bool encrypted = false;
  if (const int r = Prepare(node, &encrypted)) return r;
  IFileProperties* properties = node->GetProperties();
  const char* name = properties->GetName() ? properties->GetName() : "";
  if (callback_ && callback_->SetCurrentFile(name) == RecoverCancelValue) return RECOVER_CANCELLED;

  const int64_t size = std::max<int64_t>(0, properties->GetFileSize());
  uint64_t copySize = static_cast<uint64_t>(size);

  std::unique_ptr<uint8_t[]> metadata;
  int64_t metadataLength = 0;
  if (encrypted) {
    metadata.reset(new uint8_t[kEfsMetadataBufferBytes]);
    if (!ReadLoggedUtilityStream(node, device_, &metadataLength, metadata.get(), kEfsMetadataBufferBytes) ||
        metadataLength < 0 || metadataLength > static_cast<int64_t>(kEfsMetadataBufferBytes)) {
      // Without its $EFS the ciphertext is of no use to anyone: nothing is written.
      LogInfo("%s: %s is encrypted and its $EFS information cannot be read", __func__, name);
      return RECOVER_FAILED;
    }
    const uint64_t sector = static_cast<uint64_t>(sectorSize_);
    if (copySize % sector) copySize += sector - copySize % sector;
  }

  int fd = -1;
  if (const int err = target.Open(encrypted, &fd)) {
    LogInfo("%s: cannot create %s (errno %d)", __func__, target.Describe().c_str(), err);
    return RECOVER_FAILED;
  }
  DirHandle closer(fd);  // closes the file on every path
  FileSink file(fd);
  std::unique_ptr<EfsSink> efs;
  DataSink* sink = &file;
  if (encrypted) {
    uint8_t header[kEfsStreamHeaderBytes];
    BuildEfsStreamHeader(header, static_cast<uint32_t>(metadataLength));
    uint8_t streamHeader[kEfsDataStreamHeaderBytes];
    BuildEfsDataStreamHeader(streamHeader);
    if (file.Write(header, sizeof header) || file.Write(metadata.get(), static_cast<size_t>(metadataLength)) ||
        file.Write(streamHeader, sizeof streamHeader))
      return RECOVER_FAILED;
    efs = std::make_unique<EfsSink>(file, size, callback_);
    sink = efs.get();
  }

  int result = RECOVER_OK;
  std::unique_ptr<IDataRunList> list(properties->CreateDataRunList());
  const bool ext2Sparse = properties->GetPropertiesType() == PROPERTIES_EXT2 && (properties->GetAttributes() & kAttrSparse);
  if (!list) {
    result = size == 0 ? RECOVER_OK : RECOVER_FAILED;
  } else if (ext2Sparse) {
    result = CopyRuns(*list, copySize, true, *sink);
  } else if (list->IsResident()) {
    std::unique_ptr<uint8_t[]> value(new uint8_t[kResidentBufferBytes]);
    int64_t length = 0;
    if (!ReadResidentData(node, device_, &length, value.get(), kResidentBufferBytes) || length < 0) {
      result = RECOVER_FAILED;
    } else {
      const int err = sink->Write(value.get(), static_cast<size_t>(length));
      result = err == kCancelled ? RECOVER_CANCELLED : err ? RECOVER_FAILED : RECOVER_OK;
      if (result == RECOVER_OK && callback_) callback_->AddBytes(length);
    }
  } else if (properties->GetPropertiesType() == PROPERTIES_NTFS && (properties->GetAttributes() & kAttrCompressed) &&
             !encrypted) {
    result = sectorsPerCluster_ > 8 ? RECOVER_FAILED : CopyCompressedRuns(*list, copySize, *sink);
  } else {
    result = CopyRuns(*list, copySize, false, *sink);
  }
  if (result == RECOVER_OK) {
    const int err = sink->Finish();
    if (err == kCancelled) result = RECOVER_CANCELLED;
    else if (err) result = RECOVER_FAILED;
  }
  if (result != RECOVER_OK) return result;
  if (file.Position() < copySize && !encrypted)
    LogInfo("%s: %s: the run list ends after %" PRIu64 " of %" PRIu64 " bytes", __func__, name, file.Position(),
            copySize);

  SetTimes(fd, properties, target);
  if (encrypted) {
    LogInfo("%s: %s is encrypted; its raw EFS stream was written to %s.efs", __func__, name, target.Describe().c_str());
    return RECOVER_FAILED;
  }
  if (callback_) {
    callback_->OnFileDone(static_cast<int32_t>(copySize - static_cast<uint64_t>(size)));
    if (callback_->AddFileCount(1) == RecoverCancelValue) return RECOVER_CANCELLED;
  }
  return RECOVER_OK;
}

// ---- The tree walk -----------------------------------------------------------------------

std::string RootFolderName(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out) {
    if (std::strchr(":?\\/|*><\"", c) && c) c = '#';
  }
  return SanitizeNameComponent(out);
}

std::string FileNameOf(IFileProperties* properties) {
  std::string out = properties->GetName() ? properties->GetName() : "";
  std::replace(out.begin(), out.end(), '/', '_');
  return SanitizeNameComponent(out);
}

// Makes name in dir, or its numbered forms name_000, name_001 ... without end, and opens it.
int CreateUniqueDirectory(int dirFd, const std::string& name, DirHandle* out, std::string* used) {
  std::string candidate = name;
  for (unsigned n = 0;; ++n) {
    const int err = MakeDirAt(dirFd, candidate.c_str());
    if (!err) break;
    if (err != EEXIST || n == UINT32_MAX) return err;
    candidate = NumberedFolderName(name, n);
  }
  if (const int err = OpenDirAt(dirFd, candidate.c_str(), out)) return err;
  GiveToInvokingUser(out->fd());
  *used = candidate;
  return 0;
}

struct Frame {
  CFileNode* next = nullptr;  // the next child to visit
  bool hasFolder = false;     // a folder was made for this node
  DirHandle dir;              // open or closed (reopened on demand)
  FileIdentity identity;
  std::string name;           // the folder's name in its parent's folder
};

class TreeWalk {
 public:
  TreeWalk(CFileDataWriter& writer, IFileRecoverCallback* callback, int rootFd, std::string rootPath)
      : writer_(writer), callback_(callback), rootFd_(rootFd), rootPath_(std::move(rootPath)) {}

  int Run(CFileNode* root, DirHandle rootFolder, const std::string& rootFolderName) {
    Frame first;
    first.next = root->GetFirstChild();
    first.hasFolder = true;
    GetFileIdentity(rootFolder.fd(), &first.identity);
    first.dir = std::move(rootFolder);
    first.name = rootFolderName;
    stack_.push_back(std::move(first));
    open_ = 1;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      CFileNode* child = top.next;
      if (!child) {
        Pop();
        continue;
      }
      top.next = child->GetNextSibling();
      IFileProperties* properties = child->GetProperties();
      if (!properties || child->GetCheckState() == CHECK_UNCHECKED) continue;
      if (properties->GetAttributes() & kAttrFolder) {
        EnterFolder(child, properties);
        continue;
      }
      const int r = RecoverFile(child, properties);
      if (r == RECOVER_CANCELLED) return RECOVER_CANCELLED;
      if (r == RECOVER_FAILED) LogInfo("Failed to recover file: %s", properties->GetName() ? properties->GetName() : "");
    }
    return RECOVER_OK;
  }

 private:
  std::string FolderPath(size_t index) const {
    std::string path = rootPath_;
    for (size_t i = 0; i <= index && i < stack_.size(); ++i) {
      if (!stack_[i].hasFolder) break;
      path += "/" + stack_[i].name;
    }
    return path;
  }

  // The top frame's folder descriptor, reopened when it was closed to keep the count bounded;
  // -1 when the frame has no folder or it cannot be reopened as the same folder.
  int FolderOfTop() {
    const size_t index = stack_.size() - 1;
    Frame& f = stack_[index];
    if (!f.hasFolder) return -1;
    if (f.dir.IsOpen()) return f.dir.fd();
    // Walk down from the nearest open ancestor by name, never through a symlink.
    size_t from = index;
    while (from > 0 && !stack_[from - 1].dir.IsOpen()) --from;
    if (from == 0) return -1;
    DirHandle cur;
    int at = stack_[from - 1].dir.fd();
    for (size_t i = from; i <= index; ++i) {
      DirHandle next;
      if (OpenDirAt(at, stack_[i].name.c_str(), &next)) return -1;
      cur = std::move(next);
      at = cur.fd();
    }
    FileIdentity id;
    if (GetFileIdentity(cur.fd(), &id) || !(id == f.identity)) {
      LogInfo("%s: folder %s was replaced during the recovery", __func__, FolderPath(index).c_str());
      f.hasFolder = false;
      return -1;
    }
    f.dir = std::move(cur);
    ++open_;
    Trim();
    return f.dir.fd();
  }

  // Closes the lowest open folders (never the root folder) above the bound.
  void Trim() {
    while (open_ > kMaxOpenFolderDescriptors) {
      while (closeHint_ < stack_.size() && !stack_[closeHint_].dir.IsOpen()) ++closeHint_;
      if (closeHint_ >= stack_.size() - 1) return;
      stack_[closeHint_].dir.Close();
      --open_;
    }
  }

  void EnterFolder(CFileNode* child, IFileProperties* properties) {
    Frame f;
    f.next = child->GetFirstChild();
    const int parent = FolderOfTop();
    if (parent >= 0) {
      const std::string name = SanitizeNameComponent(properties->GetName() ? properties->GetName() : "");
      int err = CreateUniqueDirectory(parent, name, &f.dir, &f.name);
      if (!err) err = GetFileIdentity(f.dir.fd(), &f.identity);
      if (!err) {
        f.hasFolder = true;
        ++open_;
      } else {
        LogInfo("%s: cannot make folder %s/%s (errno %d); its files go to %s", __func__,
                FolderPath(stack_.size() - 1).c_str(), name.c_str(), err, rootPath_.c_str());
        f.dir.Close();
      }
    }
    stack_.push_back(std::move(f));
    Trim();
  }

  void Pop() {
    Frame& top = stack_.back();
    const size_t index = stack_.size() - 1;
    // Reopen the parent through ".." while this folder is still open: one step, however deep.
    if (index > 0) {
      Frame& parent = stack_[index - 1];
      if (parent.hasFolder && !parent.dir.IsOpen() && top.hasFolder && top.dir.IsOpen()) {
        DirHandle up;
        FileIdentity id;
        if (OpenParentDir(top.dir.fd(), &up) == 0 && GetFileIdentity(up.fd(), &id) == 0 && id == parent.identity) {
          parent.dir = std::move(up);
          ++open_;
        }
      }
      if (closeHint_ > index - 1) closeHint_ = index - 1;
    }
    if (top.dir.IsOpen()) --open_;
    stack_.pop_back();
  }

  int RecoverFile(CFileNode* child, IFileProperties* properties) {
    const std::string name = FileNameOf(properties);
    const int folder = FolderOfTop();
    const size_t index = stack_.size() - 1;
    TreeFileTarget target(folder, rootFd_, name, [this, index] { return FolderPath(index); }, rootPath_);
    bool encrypted = false;
    const int prepared = writer_.Prepare(child, &encrypted);
    int created = 0;
    if (prepared == RECOVER_OK && !encrypted) created = target.CreateNow();
    if (callback_ && callback_->SetCurrentFile(name.c_str()) == RecoverCancelValue) return RECOVER_CANCELLED;
    if (prepared != RECOVER_OK || created != 0) return RECOVER_FAILED;
    return writer_.RecoverFileData(child, target);
  }

  CFileDataWriter& writer_;
  IFileRecoverCallback* callback_;
  int rootFd_;
  std::string rootPath_;
  std::vector<Frame> stack_;
  size_t open_ = 0;
  size_t closeHint_ = 1;
};

}  // namespace

int CFileRecoverer::RecoverTree(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* root,
                                const char* destination, char* outPath, int outLength) {
  std::string dest = destination ? destination : "";
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  DirHandle destDir;
  if (const int err = MakePathAndOpenDir(dest, &destDir)) {
    LogInfo("%s: cannot make the destination %s (errno %d)", __func__, dest.c_str(), err);
    result_ = RECOVER_FAILED;
    return result_;
  }
  if (!root || !root->GetProperties() || root->GetCheckState() == CHECK_UNCHECKED) return result_;

  const std::string rootName = RootFolderName(root->GetProperties()->GetName());
  DirHandle rootFolder;
  std::string made;
  if (const int err = CreateUniqueDirectory(destDir.fd(), rootName, &rootFolder, &made)) {
    LogInfo("%s: cannot make %s/%s (errno %d)", __func__, dest.c_str(), rootName.c_str(), err);
    result_ = RECOVER_FAILED;
    return result_;
  }
  const std::string rootPath = (dest == "/" ? "" : dest) + "/" + made;
  IStorageDevice* source = device && IsExt2(root) ? device->Get512SectorDevice() : device;
  CFileDataWriter writer(callback, source);
  TreeWalk walk(writer, callback, destDir.fd(), dest);
  result_ = walk.Run(root, std::move(rootFolder), made);
  if (outPath && outLength > 0) {
    const size_t n = std::min(rootPath.size(), static_cast<size_t>(outLength) - 1);
    std::memcpy(outPath, rootPath.data(), n);
    outPath[n] = '\0';
  }
  return result_;
}

void CFileRecoverer::RecoverOneFileWorker(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node,
                                          const char* targetPath) {
  result_ = RECOVER_FAILED;
  try {
    FileRecoveryMutex lock(node);
    IStorageDevice* source = device && node && IsExt2(node) ? device->Get512SectorDevice() : device;
    CFileDataWriter writer(callback, source);
    PathTarget target(targetPath ? targetPath : "");
    result_ = targetPath && *targetPath ? writer.RecoverFileData(node, target) : RECOVER_FAILED;
  } catch (...) {
    result_ = RECOVER_FAILED;
  }
  if (result_ == RECOVER_FAILED) LogInfo("Failed to recover file :%s", targetPath ? targetPath : "");
  done_.store(true, std::memory_order_release);
}

int CFileRecoverer::RecoverOneFile(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node,
                                   const char* targetPath, int inThread) {
  done_.store(false, std::memory_order_relaxed);
  if (!inThread) {
    RecoverOneFileWorker(callback, device, node, targetPath);
  } else {
    std::thread worker;
    try {
      worker = std::thread([=, this] { RecoverOneFileWorker(callback, device, node, targetPath); });
    } catch (const std::system_error&) {
      return 0;
    }
    while (!done_.load(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done_.load(std::memory_order_acquire)) break;
      if (pump_) pump_();
    }
    worker.join();
  }
  return result_ == RECOVER_OK ? 1 : 0;
}
