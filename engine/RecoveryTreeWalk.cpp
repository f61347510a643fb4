#include "engine/RecoveryTreeWalk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "engine/FileDataWriter.h"
#include "engine/FileRecoverer.h"
#include "engine/ReadBackOrder.h"
#include "engine/RecoveryTargets.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Log.h"
#include "platform/SafeName.h"
#include "storage/StorageDevice.h"

namespace {

constexpr uint16_t kAttrFolder = 0x10;

std::atomic<size_t>& WaitingBound() {
  static std::atomic<size_t> bound{kMaxWaitingFiles};
  return bound;
}

// Descriptors left to the rest of the program (the scanned device, the window's, the helpers')
// when a group is sized by the process's limit.
constexpr size_t kReservedDescriptors = 256;
constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;

size_t WaitingBoundNow() { return std::max<size_t>(1, WaitingBound().load(std::memory_order_relaxed)); }

const char* FoundName(IFileProperties* properties) { return properties->GetName() ? properties->GetName() : ""; }

struct Frame {
  CFileNode* next = nullptr;  // the next child to visit
  bool hasFolder = false;     // a folder was made for this node
  DirHandle dir;              // open or closed (reopened on demand)
  FileIdentity identity;
  std::string name;           // the folder's name in its parent's folder
  size_t kept = 0;            // files and folders left in this folder
  bool failed = false;        // some file (or folder) of it failed and left nothing
  size_t pathEnd = 0;         // the length of the walk's path through this frame
  // The descriptor of this folder that its files waiting for their flush share, while any does.
  std::weak_ptr<DirHandle> held;
};

class TreeWalk {
 public:
  TreeWalk(CFileDataWriter& writer, IFileRecoverCallback* callback, int rootFd, std::string rootPath,
           const FolderNamer& namer)
      : writer_(writer), callback_(callback), rootFd_(rootFd), rootPath_(std::move(rootPath)),
        maxName_(MaxNameBytesAt(rootFd)), namer_(namer) {
    // A descriptor of the destination's file system of the walk's own: a flush reports the
    // write errors met since its descriptor was opened, once, so the groups' flushes must not
    // take from the caller's last flush what it is to report. None on a FUSE destination: its
    // server learns of a file system flush not at all, only of each file's, so each file there
    // is flushed alone.
    struct statfs fs {};
    if (::fstatfs(rootFd, &fs) == 0 && fs.f_type == kFuseMagic) return;
    const int fd = ::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    groupFlushFd_ = DirHandle(fd);
    // A group's flush runs while the next group is written, so two groups hold their
    // descriptors at once: each gets half. Groups of one file are finished in turn.
    if (batchFiles_ >= 2) {
      overlap_ = true;
      batchFiles_ /= 2;
    }
  }

  ~TreeWalk() {
    // Only where the walk was left by an exception: its files stay under their temporary names.
    if (flusher_.joinable()) flusher_.join();
  }

  int Run(CFileNode* root, DirHandle rootFolder, const std::string& rootFolderName) {
    // Every file's good sectors first: what the disk skipped is read back once all were read.
    writer_.SetReadBackAtOnce(false);
    Frame first;
    first.next = root->GetFirstChild();
    first.hasFolder = true;
    GetFileIdentity(rootFolder.fd(), &first.identity);
    first.dir = std::move(rootFolder);
    first.name = rootFolderName;
    Push(std::move(first));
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
      bool made = false;
      std::string path;
      int r = RecoverFile(child, properties, &made, &path);
      if (made)
        ++stack_.back().kept;
      else if (r == RECOVER_FAILED)
        stack_.back().failed = true;
      if (r == kLater) continue;
      if (r == kWaiting) {
        if (!GroupClosing()) continue;
        r = CloseGroup();
      } else {
        Tell(r, FoundName(properties), path);
      }
      if (r == RECOVER_CANCELLED) {
        // What was written whole is kept; folders made on the way to where the run stopped and
        // that hold nothing go.
        FinishBatch();
        while (!stack_.empty()) Pop(true);
        for (const Later& l : later_) TellLater(l);
        return RECOVER_CANCELLED;
      }
    }
    if (FinishBatch() == RECOVER_CANCELLED) {
      for (const Later& l : later_) TellLater(l);
      return RECOVER_CANCELLED;
    }
    return WriteLaterAgain();
  }

 private:
  // A file written whole, waiting under its temporary name for the flush of its group.
  struct Waiting {
    WrittenFile written;
    std::unique_ptr<TreeFileTarget> target;
    std::string found;     // its name on the scanned disk
    std::string name;      // the name it is to take
    std::string treePath;  // where it belongs, for a file that ends up failed
  };
  // RecoverFile's answer for a file left in the group.
  static constexpr int kWaiting = -1;
  // RecoverFile's answer for a file written without sectors the disk skipped, to be written
  // again once they were read back (its outcome is told then).
  static constexpr int kLater = -2;
  // Such a file: where its copy is, what it lacks, and what was to be told of it.
  struct Later {
    CFileNode* node = nullptr;
    // The folders from the destination folder down to the copy's, each with what it is; none
    // for a copy in the destination folder itself.
    std::vector<std::pair<std::string, FileIdentity>> folders;
    std::string name;  // the name it was to take
    std::string used;  // the name its copy took
    FileIdentity copy;
    std::string found;
    std::string path;  // where the copy is
    int cause = RECOVER_CAUSE_READ_ERROR;
    int error = 0;
    uint64_t unread = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // the device's sectors it lacks
  };
  // The callback of a file written again: its bytes were counted the first time.
  class Uncounted final : public IFileRecoverCallback {
   public:
    explicit Uncounted(IFileRecoverCallback* to) : to_(to) {}
    int Start(int count, int64_t totalBytes) override { return to_->Start(count, totalBytes); }
    int AddFileCount(int count) override { return to_->AddFileCount(count); }
    int AddBytes(int64_t) override { return to_->IsCancelled(); }
    int OnFileDone(int32_t extraBytes) override { return to_->OnFileDone(extraBytes); }
    int SetCurrentFile(const char* name) override { return to_->SetCurrentFile(name); }
    int IsCancelled() override { return to_->IsCancelled(); }
    void OnFileResult(const RecoverFileReport& report) override { to_->OnFileResult(report); }
    void OnNameChanged(const RecoverRenameReport& report) override { to_->OnNameChanged(report); }
    void OnFileNotChecked(const char* path) override { to_->OnFileNotChecked(path); }

   private:
    IFileRecoverCallback* to_;
  };

  bool Cancelled() const { return callback_ && callback_->IsCancelled() == RecoverCancelValue; }

  // What a held file was, told as it stands.
  void TellLater(const Later& l) {
    LogInfo("%s: %s: %" PRIu64 " sector(s) could not be read and were written as zeros", __func__, l.found.c_str(),
            l.unread);
    if (!callback_) return;
    // Told after other files began: the file it is about is named first.
    callback_->SetCurrentFile(l.name.c_str());
    RecoverFileReport out;
    out.result = RECOVER_PARTIAL;
    out.cause = l.cause;
    out.error = l.error;
    out.path = l.path.c_str();
    out.unreadSectors = l.unread;
    callback_->OnFileResult(out);
  }

  // The held files' missing sectors are read back, in the disk's order, once every file's good
  // sectors were read; each file some of them came back for is written again over its copy,
  // and every held file is told.
  int WriteLaterAgain() {
    if (later_.empty()) return RECOVER_OK;
    IStorageDevice* device = writer_.Device();
    auto unreadOf = [device](const Later& l) {
      uint64_t n = 0;
      for (const auto& [first, count] : l.ranges) n += device->CountUnreadSectors(first, count);
      return n;
    };
    std::vector<uint64_t> before;
    std::vector<ReadBackRange> all;
    for (const Later& l : later_) {
      before.push_back(unreadOf(l));
      for (const auto& [first, count] : l.ranges) all.push_back(ReadBackRange{device, first, count});
    }
    JoinNearRanges(all);
    const std::function<bool()> stop = [this] { return Cancelled(); };
    for (const ReadBackRange& r : all) {
      if (Cancelled() || device->IsGone()) break;
      device->ReadBackSkipped(r.first, r.count, true, stop);
    }
    int out = RECOVER_OK;
    for (size_t k = 0; k < later_.size(); ++k) {
      const Later& l = later_[k];
      if (out == RECOVER_CANCELLED || Cancelled() || device->IsGone() || unreadOf(l) >= before[k]) {
        TellLater(l);
        continue;
      }
      if (WriteAgain(l) == RECOVER_CANCELLED) out = RECOVER_CANCELLED;
    }
    later_.clear();
    return out;
  }

  // Writes a held file again into its folder (reopened by name, checked to be the one made),
  // over its first copy; where that cannot be done the first copy stands and is told.
  int WriteAgain(const Later& l) {
    DirHandle folder;
    int at = rootFd_;
    for (const auto& [name, identity] : l.folders) {
      DirHandle next;
      FileIdentity id;
      if (OpenDirAt(at, name.c_str(), &next) || GetFileIdentity(next.fd(), &id) || !(id == identity)) {
        TellLater(l);
        return RECOVER_OK;
      }
      folder = std::move(next);
      at = folder.fd();
    }
    const std::string folderPath = l.path.substr(0, l.path.rfind('/'));
    TreeFileTarget target(l.folders.empty() ? -1 : at, rootFd_, l.name, [folderPath] { return folderPath; }, rootPath_,
                          maxName_);
    target.CommitOver(l.used, l.copy);
    Uncounted quiet(callback_);
    writer_.SetCallback(callback_ ? &quiet : nullptr);
    int r = target.CreateNow();
    WrittenFile written;
    if (r == 0) r = writer_.RecoverFileData(l.node, target, &written);
    else r = RECOVER_FAILED;
    if (r == RECOVER_OK && written.file.IsOpen()) r = writer_.FinishFile(written, target);
    writer_.SetCallback(callback_);
    if (target.Made() && !target.Committed()) target.Remove();
    if (!target.Committed()) {
      // The first copy is what there is.
      if (r == RECOVER_CANCELLED) {
        TellLater(l);
        return RECOVER_CANCELLED;
      }
      TellLater(l);
      return RECOVER_OK;
    }
    if (target.UsedName() != l.used)
      LogInfo("%s: %s was written again as %s beside its first copy", __func__, l.found.c_str(),
              target.Describe().c_str());
    Tell(r, l.found.c_str(), r == RECOVER_OK && !writer_.LastNotChecked() ? std::string() : target.Describe());
    return r;
  }
  // Files are flushed in groups: one flush of the destination (its writeback, its journal's
  // commit, its disk's cache) for the group instead of one per file; on a USB stick each costs
  // milliseconds. The group is bounded by the descriptors it holds open and by what may wait in
  // memory.
  size_t batchFiles_ = MaxWaitingFiles();
  static constexpr uint64_t kBatchBytes = 64 << 20;
  // A group is closed before its bounds as soon as no flush runs and it holds this much: its
  // flush then runs while the next group is written. Each flush commits the destination's
  // journal once more (the metadata the groups share is written again) and waits for its disk,
  // so groups much smaller than this cost more than the overlap saves.
  static constexpr size_t kEarlyFiles = 1024;
  static constexpr uint64_t kEarlyBytes = 32 << 20;

  bool GroupClosing() const {
    if (batch_.size() >= batchFiles_ || batchBytes_ >= kBatchBytes) return true;
    return overlap_ && flushDone_.load(std::memory_order_acquire) &&
           (batch_.size() >= kEarlyFiles || batchBytes_ >= kEarlyBytes);
  }

  // Hands the group over to its flush. Where flushes overlap the writing, the group before is
  // waited for and finished first (its names then reach the disk with this group's flush), and
  // this group's flush is started on a thread of its own; a syncfs that begins after a file's
  // last write puts that file on the disk. RECOVER_CANCELLED when the callback cancelled while
  // the group before was finished.
  int CloseGroup() {
    if (!overlap_) return FinishBatch();
    const int out = EndFlush();
    flushing_ = std::move(batch_);
    batch_.clear();
    batchBytes_ = 0;
    const int fd = groupFlushFd_.fd();
    flushDone_.store(false, std::memory_order_release);
    try {
      flusher_ = std::thread([this, fd] {
        flushError_ = SyncFileSystemOf(fd);
        flushDone_.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      // No thread to be had: the flush is made here.
      flushError_ = SyncFileSystemOf(fd);
      flushDone_.store(true, std::memory_order_release);
    }
    return out;
  }

  // Waits for the running flush, if any, and finishes its group.
  int EndFlush() {
    if (flusher_.joinable()) flusher_.join();
    if (flushing_.empty()) return RECOVER_OK;
    const int out = FinishGroup(flushing_, flushError_);
    flushing_.clear();
    return out;
  }

  // Reports one file's outcome (path: where it was, or would have been, written).
  void Tell(int r, const char* found, const std::string& path) {
    if (r == RECOVER_FAILED) LogInfo("Failed to recover file: %s", found);
    // A cancel is reported only where it cut a copy short; one that came before the file
    // began, or after it was counted, leaves nothing to tell.
    const bool report = r == RECOVER_CANCELLED ? writer_.LastCause() == RECOVER_CAUSE_STOPPED : r != RECOVER_OK;
    if (r == RECOVER_OK && writer_.LastNotChecked() && callback_) callback_->OnFileNotChecked(path.c_str());
    if (report && callback_) {
      RecoverFileReport out;
      out.result = r;
      out.cause = writer_.LastCause() != RECOVER_CAUSE_NONE ? writer_.LastCause() : RECOVER_CAUSE_DAMAGED;
      out.error = writer_.LastError();
      out.path = path.c_str();
      out.unreadSectors = writer_.LastUnreadSectors();
      callback_->OnFileResult(out);
    }
  }

  // Finishes the waiting files: one flush of the destination's file system puts the bytes of
  // all of them on its disk (and the names the group before took); then each is closed, given
  // its name and reported, in turn. Their names reach the disk with the next group's flush, the
  // last group's with the recovery's last. A failed flush is traced to its files: each is then
  // flushed alone, and only a file whose own flush fails fails. Every file is finished even
  // after a cancel, since each is whole. RECOVER_CANCELLED when the callback cancelled on the
  // way, else RECOVER_OK. The group whose flush runs in the background is waited for and
  // finished first.
  int FinishBatch() {
    const int before = EndFlush();
    if (batch_.empty()) return before;
    const int flushed = groupFlushFd_.IsOpen() ? SyncFileSystemOf(groupFlushFd_.fd()) : ENOTSUP;
    const int out = FinishGroup(batch_, flushed);
    batch_.clear();
    batchBytes_ = 0;
    return before == RECOVER_CANCELLED ? before : out;
  }

  // Closes, names and reports each file of a group whose flush answered flushed (0: its bytes
  // are on the disk; else each is flushed alone).
  int FinishGroup(std::vector<Waiting>& group, int flushed) {
    if (flushed && groupFlushFd_.IsOpen()) {
      LogInfo("%s: the flush of %zu files written to %s failed (%s); each is flushed alone", __func__, group.size(),
              rootPath_.c_str(), std::strerror(flushed));
      TraceFailedFlush(group, flushed);
    }
    int out = RECOVER_OK;
    for (Waiting& w : group) {
      const int r = writer_.FinishFile(w.written, *w.target, flushed == 0 || w.written.closed);
      if (w.target->Made() && (w.name != w.found || w.target->NameRefused()))
        NameChanged(w.target->Describe(), w.found.c_str(), false);
      const std::string path = r == RECOVER_OK && !writer_.LastNotChecked() ? std::string()
                               : w.target->Made()                          ? w.target->Describe()
                                                                           : w.treePath;
      Tell(r, w.found.c_str(), path);
      if (r == RECOVER_CANCELLED) out = RECOVER_CANCELLED;
    }
    return out;
  }

  // The files of a group whose flush failed, closed once written, are each reopened and flushed
  // alone; a file's own flush that fails fails it. The kernel holds a write error against a file
  // only while the file stays in its memory: where no file of the group answers the error, it
  // cannot be told which lost its bytes, and none of them is taken for whole.
  void TraceFailedFlush(std::vector<Waiting>& group, int flushed) {
    bool reported = false;
    for (Waiting& w : group) {
      if (!w.written.closed) continue;
      bool own = false;
      writer_.FlushClosed(w.written, *w.target, &own);
      reported = reported || own || w.written.closeError;
    }
    if (reported) return;
    size_t failed = 0;
    for (Waiting& w : group) {
      if (!w.written.closed || w.written.flushError) continue;
      w.written.flushError = flushed;
      ++failed;
    }
    if (failed)
      LogInfo("%s: no file of the %zu answers the failed flush when flushed alone; %zu are not known to be on the "
              "disk and fail",
              __func__, group.size(), failed);
  }

  // Where a file of the frame at index belongs in the found tree, whether or not its folders
  // could be made: what the summary names for a file that left nothing behind.
  std::string TreePath(size_t index, const std::string& name) const {
    std::string path = PathThrough(index, false);
    path.append("/").append(name);
    return path;
  }

  std::string FolderPath(size_t index) const { return PathThrough(index, true); }

  // The frames' names down to index joined under the root, stopping at the first frame without a
  // folder when made is set. Every file of the tree asks for it: the stack's path is kept as one
  // string, so a tree thousands of levels deep costs one copy of a path a file.
  std::string PathThrough(size_t index, bool made) const {
    size_t count = std::min(index + 1, stack_.size());
    if (made) count = std::min(count, firstWithout_);
    return path_.substr(0, count ? stack_[count - 1].pathEnd : rootPath_.size());
  }

  void Push(Frame f) {
    if (stack_.empty())
      path_ = rootPath_;
    else
      path_.resize(stack_.back().pathEnd);
    path_.append("/").append(f.name);
    f.pathEnd = path_.size();
    if (!f.hasFolder) firstWithout_ = std::min(firstWithout_, stack_.size());
    stack_.push_back(std::move(f));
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
      firstWithout_ = std::min(firstWithout_, index);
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
    // A folder the program made is written as the browser shows it (its made-up name is no
    // name a user gave, so it is no rename either).
    const std::string shown = namer_ ? namer_(child) : std::string();
    const char* found = shown.empty() ? FoundName(properties) : shown.c_str();
    const std::string name = SanitizeNameComponent(found, maxName_);
    bool refused = false;
    if (parent >= 0) {
      int err = CreateUniqueDirectory(parent, name, &f.dir, &f.name, maxName_);
      const std::string portable = IsNameRefused(err) ? PortableNameComponent(name, maxName_) : name;
      if (portable != name) {
        // The destination's file system stores no such name: once more under its portable form.
        LogInfo("%s: %s refuses the folder name \"%s\" (%s); trying \"%s\"", __func__,
                FolderPath(stack_.size() - 1).c_str(), name.c_str(), std::strerror(err), portable.c_str());
        err = CreateUniqueDirectory(parent, portable, &f.dir, &f.name, maxName_);
        refused = err == 0;
      }
      if (!err) err = GetFileIdentity(f.dir.fd(), &f.identity);
      if (!err) {
        f.hasFolder = true;
        ++open_;
      } else {
        LogInfo("%s: cannot make folder %s/%s (errno %d); its files go to %s", __func__,
                FolderPath(stack_.size() - 1).c_str(), name.c_str(), err, rootPath_.c_str());
        f.dir.Close();
        f.name = name;
      }
    } else {
      f.name = name;
    }
    const bool renamed = f.hasFolder && (name != found || refused);
    Push(std::move(f));
    if (renamed) NameChanged(FolderPath(stack_.size() - 1), found, true);
    Trim();
  }

  void NameChanged(const std::string& path, const char* found, bool folder) {
    // The log names every one (the summary lists the first ones).
    LogInfo("%s: %s \"%s\" written as %s", __func__, folder ? "folder" : "file", found, path.c_str());
    if (!callback_) return;
    RecoverRenameReport report;
    report.path = path.c_str();
    report.foundName = found;
    report.folder = folder;
    callback_->OnNameChanged(report);
  }

  // stopping: the run was cancelled, and a folder it made that holds nothing is removed.
  void Pop(bool stopping = false) {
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
    top.dir.Close();
    if (top.hasFolder) {
      // A folder made here whose every file failed would only pass for an empty one on disk.
      const int parentFd = index > 0 ? (stack_[index - 1].hasFolder && stack_[index - 1].dir.IsOpen()
                                            ? stack_[index - 1].dir.fd()
                                            : -1)
                                     : rootFd_;
      const bool removed = top.kept == 0 && (top.failed || stopping) && parentFd >= 0 &&
                           RemoveEmptyDirAt(parentFd, top.name.c_str()) == 0;
      if (index > 0) {
        if (removed)
          stack_[index - 1].failed = true;
        else
          ++stack_[index - 1].kept;
      }
    }
    if (firstWithout_ == stack_.size() - 1) firstWithout_ = SIZE_MAX;
    stack_.pop_back();
  }

  // path: where the file was (or would have been) written.
  int RecoverFile(CFileNode* child, IFileProperties* properties, bool* made, std::string* path) {
    const char* found = FoundName(properties);
    const std::string name = SanitizeNameComponent(found, maxName_);
    const int folder = FolderOfTop();
    const size_t index = stack_.size() - 1;
    auto owned = std::make_unique<TreeFileTarget>(folder, rootFd_, name, [this, index] { return FolderPath(index); },
                                                  rootPath_, maxName_);
    TreeFileTarget& target = *owned;
    bool encrypted = false;
    const int prepared = writer_.Prepare(child, &encrypted);
    int created = 0;
    if (prepared == RECOVER_OK && !encrypted) created = target.CreateNow();
    if (callback_ && callback_->SetCurrentFile(name.c_str()) == RecoverCancelValue) {
      // Not begun: the empty file made for it would pass for the file.
      target.Remove();
      *made = false;
      return RECOVER_CANCELLED;
    }
    if (created) {
      LogInfo("%s: cannot create %s (%s)", __func__, target.Describe().c_str(), std::strerror(created));
      writer_.NoteWriteError(created, target.FolderFd());
    }
    if (prepared != RECOVER_OK || created != 0) {
      *made = target.Made();
      *path = *made ? target.Describe() : TreePath(index, name);
      return RECOVER_FAILED;
    }
    WrittenFile written;
    int r = writer_.RecoverFileData(child, target, &written);
    Later later;
    if (r == RECOVER_OK && written.file.IsOpen()) {
      // Only a file that is to come back whole waits: any other is reported as it is written.
      std::shared_ptr<DirHandle> held = stack_[index].held.lock();
      if (!written.partial && !written.encrypted && target.HoldFolder(&held) == 0) {
        stack_[index].held = held;
        // Flushed with its group by the file system's flush: it need not stay open (a failed
        // flush reopens it by its temporary name).
        if (groupFlushFd_.IsOpen()) writer_.CloseWritten(written);
        batchBytes_ += std::max<int64_t>(0, properties->GetFileSize());
        batch_.push_back({std::move(written), std::move(owned), found, name, TreePath(index, name)});
        *made = true;
        return kWaiting;
      }
      // A copy without sectors the disk skipped is kept as it is (its good bytes are safe), and
      // written again once every other file was read and those sectors were read back.
      if (written.partial && !written.encrypted && written.unreadSectors > 0 && !writer_.LastUnreadRanges().empty() &&
          GetFileIdentity(written.file.fd(), &later.copy) == 0) {
        later.node = child;
        later.ranges = writer_.LastUnreadRanges();
        later.cause = written.cause;
        later.error = written.error;
        later.unread = written.unreadSectors;
      }
      r = writer_.FinishFile(written, target);
    }
    // Stopped at the writer's own announcement, before a byte: the file made for it goes.
    if (target.Made() && !target.Committed()) target.Remove();
    *made = target.Made();
    if (r != RECOVER_OK || writer_.LastNotChecked()) *path = *made ? target.Describe() : TreePath(index, name);
    if (*made && (name != found || target.NameRefused())) NameChanged(target.Describe(), found, false);
    if (later.node && r == RECOVER_PARTIAL && target.Committed()) {
      if (!target.InRoot())
        for (size_t i = 0; i <= index; ++i) later.folders.emplace_back(stack_[i].name, stack_[i].identity);
      later.name = name;
      later.used = target.UsedName();
      later.found = found;
      later.path = target.Describe();
      later_.push_back(std::move(later));
      return kLater;
    }
    return r;
  }

  CFileDataWriter& writer_;
  IFileRecoverCallback* callback_;
  int rootFd_;
  std::string rootPath_;
  size_t maxName_;  // the destination's name limit
  const FolderNamer& namer_;
  std::vector<Frame> stack_;
  std::string path_;                 // rootPath_ and the names of stack_'s frames, '/' between
  size_t firstWithout_ = SIZE_MAX;   // the lowest frame without a folder
  std::vector<Waiting> batch_;
  uint64_t batchBytes_ = 0;
  std::vector<Later> later_;
  DirHandle groupFlushFd_;  // the destination, for the groups' flushes
  bool overlap_ = false;    // a group's flush runs while the next group is written
  // The group whose flush runs (or ran) on flusher_, and that flush's errno value (read once it
  // was joined).
  std::vector<Waiting> flushing_;
  std::thread flusher_;
  std::atomic<bool> flushDone_{true};
  int flushError_ = 0;
  size_t open_ = 0;
  size_t closeHint_ = 1;
};

}  // namespace

std::string RootFolderName(const char* name, size_t maxNameBytes) {
  std::string out = name ? name : "";
  for (char& c : out) {
    if (std::strchr(":?\\/|*><\"", c) && c) c = '#';
  }
  return SanitizeNameComponent(out, maxNameBytes);
}

int CreateUniqueDirectory(int dirFd, const std::string& name, DirHandle* out, std::string* used,
                          size_t maxNameBytes) {
  std::string candidate = name;
  for (unsigned n = 0;; ++n) {
    const int err = MakeDirAt(dirFd, candidate.c_str());
    if (!err) break;
    if (err != EEXIST || n == UINT32_MAX) return err;
    candidate = NumberedFolderName(name, n, maxNameBytes);
  }
  if (const int err = OpenDirAt(dirFd, candidate.c_str(), out)) return err;
  GiveToInvokingUser(out->fd());
  *used = candidate;
  return 0;
}

int RecoverCheckedTree(CFileDataWriter& writer, IFileRecoverCallback* callback, int destFd, const std::string& destPath,
                       CFileNode* root, DirHandle rootFolder, const std::string& rootFolderName,
                       const FolderNamer& namer) {
  TreeWalk walk(writer, callback, destFd, destPath, namer);
  return walk.Run(root, std::move(rootFolder), rootFolderName);
}

size_t MaxWaitingFiles() {
  // Each waiting file holds a descriptor, and its folder one more at most.
  size_t bound = WaitingBoundNow();
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const size_t most = static_cast<size_t>(limit.rlim_cur);
    const size_t room = most > kReservedDescriptors + 2 * kMaxOpenFolderDescriptors
                            ? (most - kReservedDescriptors - kMaxOpenFolderDescriptors) / 2
                            : 1;
    bound = std::min(bound, room);
  }
  return std::max<size_t>(1, bound);
}

void SetMaxWaitingFilesForTesting(size_t files) { WaitingBound().store(files ? files : kMaxWaitingFiles); }
