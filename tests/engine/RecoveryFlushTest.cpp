// A recovery is "completed" only once its bytes are on the destination's disk. This executable
// stands in for the C library's fsync, fdatasync, syncfs, renames and writes (its own definitions
// win over the library's at link time; each records the call and then calls the real one), so the
// order of writes, flushes and renames of a real recovery can be read, and a flush can be made to
// fail or to take its time.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryTargets.h"
#include "engine/RecoveryTreeWalk.h"
#include "fs/ntfs/NTFSDataRunList.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "model/PackedDataRuns.h"
#include "platform/SafeFiles.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

namespace {

struct Call {
  enum Kind { kFsync, kSyncfs, kRename } kind;
  ino_t ino = 0;       // the file flushed or renamed
  bool folder = false;  // an fsync of a folder
  std::string to;      // a rename's new name
  int waiting = 0;     // a file's fsync: the files under temporary names below gDest then
  std::set<ino_t> covered;  // a syncfs: those files
  uint64_t begin = 0;  // the order of a syncfs's start, a rename (gSeq)
  uint64_t end = 0;    // the order of a syncfs's end
};

std::mutex gMutex;
std::string gDest;  // the destination being recorded, when waiting files are to be counted
std::vector<Call> gCalls;
bool gRecording = false;
int gFailFsyncOf = -1;  // the n-th fsync of a regular file answers EIO (-1: none)
int gFileFsyncs = 0;
int gFailSyncfs = 0;    // errno syncfs answers, 0: none
int gSyncfsToFail = 0;  // how many syncfs calls fail so, from the first that may fail
int gSyncfsToPass = 0;  // how many syncfs calls pass before any may fail
int gSyncfsMillis = 0;  // how long each recorded syncfs waits before it flushes
uint64_t gSeq = 0;      // orders writes, flush starts and ends, renames
std::map<ino_t, uint64_t> gLastWrite;  // each regular file's last write (gSeq)
std::vector<std::pair<uint64_t, uint64_t>> gWritesInFlushes;  // writes while a syncfs ran: (its begin, the write)
int gFlushesRunning = 0;
uint64_t gRunningSince = 0;

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void Record(Call call) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gRecording) return;
  if (call.kind == Call::kRename) call.begin = ++gSeq;
  gCalls.push_back(std::move(call));
}

ino_t InodeAt(int dirFd, const char* name) {
  struct stat st;
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_ino : 0;
}

}  // namespace

namespace {

// The files under temporary names below gDest now.
std::set<ino_t> WaitingFiles() {
  std::set<ino_t> out;
  if (gDest.empty()) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(gDest)) {
    struct stat st;
    if (e.path().filename().string().rfind(std::string(".") + kPartFileStem, 0) == 0 &&
        ::stat(e.path().c_str(), &st) == 0)
      out.insert(st.st_ino);
  }
  return out;
}

// fsync or fdatasync of fd: recorded, and failed with EIO when it is the file flush to fail.
int Flush(int fd, const char* real) {
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    const int waiting = gRecording && S_ISREG(st.st_mode) ? static_cast<int>(WaitingFiles().size()) : 0;
    Record({Call::kFsync, st.st_ino, S_ISDIR(st.st_mode), {}, waiting, {}});
    std::lock_guard<std::mutex> lock(gMutex);
    if (gRecording && S_ISREG(st.st_mode) && gFileFsyncs++ == gFailFsyncOf) {
      errno = EIO;
      return -1;
    }
  }
  return Real<int (*)(int)>(real)(fd);
}

}  // namespace

extern "C" int fsync(int fd) { return Flush(fd, "fsync"); }
extern "C" int fdatasync(int fd) { return Flush(fd, "fdatasync"); }

extern "C" int syncfs(int fd) {
  Call call{Call::kSyncfs, 0, false, {}, 0, gRecording ? WaitingFiles() : std::set<ino_t>()};
  bool fail = false;
  int millis = 0;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    call.begin = ++gSeq;
    if (gFlushesRunning++ == 0) gRunningSince = call.begin;
    fail = gRecording && gFailSyncfs && gSyncfsToPass-- <= 0 && gSyncfsToFail-- > 0;
    millis = gRecording ? gSyncfsMillis : 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(millis));
  const int r = fail ? -1 : Real<int (*)(int)>("syncfs")(fd);
  const int err = fail ? gFailSyncfs : errno;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    call.end = ++gSeq;
    --gFlushesRunning;
    if (gRecording) gCalls.push_back(std::move(call));
  }
  errno = err;
  return r;
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  struct stat st;
  if (gRecording && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::lock_guard<std::mutex> lock(gMutex);
    gLastWrite[st.st_ino] = ++gSeq;
    if (gFlushesRunning) gWritesInFlushes.emplace_back(gRunningSince, gSeq);
  }
  return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, count);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  Record({Call::kRename, InodeAt(fromDir, from), false, to, 0, {}});
  return Real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  Record({Call::kRename, InodeAt(fromDir, from), false, to, 0, {}});
  return Real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to, flags);
}

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

using testsupport::MemDevice;
using testsupport::TempDir;

// Records the calls made while it lives, failing the n-th file flush or syncfsToFail syncfs calls
// after the first syncfsToPass when asked.
struct Recording {
  explicit Recording(int failFsyncOf = -1, int failSyncfs = 0, int syncfsToFail = INT_MAX, int syncfsMillis = 0,
                     int syncfsToPass = 0) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCalls.clear();
    gFailFsyncOf = failFsyncOf;
    gFileFsyncs = 0;
    gFailSyncfs = failSyncfs;
    gSyncfsToFail = syncfsToFail;
    gSyncfsToPass = syncfsToPass;
    gSyncfsMillis = syncfsMillis;
    gLastWrite.clear();
    gWritesInFlushes.clear();
    gRecording = true;
  }
  ~Recording() {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecording = false;
    gSyncfsMillis = 0;
  }
  std::vector<Call> Stop() {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecording = false;
    return gCalls;
  }
};

struct Callback : IFileRecoverCallback {
  int files = 0;
  std::vector<RecoverFileReport> failed;
  std::vector<std::string> paths;
  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int count) override {
    files += count;
    return 0;
  }
  int AddBytes(int64_t) override { return 0; }
  int OnFileDone(int32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return 0; }
  int IsCancelled() override { return 0; }
  void OnFileResult(const RecoverFileReport& r) override {
    failed.push_back(r);
    paths.emplace_back(r.path);
  }
};

CFileNode* AddNode(CFileNode* parent, const std::string& name, int64_t size, int64_t lcn) {
  CNTFSFileInfo info;
  info.Name = new char[name.size() + 1];
  std::memcpy(info.Name, name.c_str(), name.size() + 1);
  info.NameLength = static_cast<uint16_t>(name.size());
  info.Size = size;
  info.Attributes = 0x20;
  CNoneResidentNTFSDataRunList list;
  list.AddRun({lcn, (size + 511) / 512});
  info.PackedRuns = CPackedDataRuns::CreateFromList(&list);
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  p->InitFromRecord(info);
  CFileNode* n = NewFileNode();
  n->SetProperties(p);
  parent->AddChild(n);
  return n;
}

// Makes root the NTFS volume VOL with the empty folder sub in it; answers sub.
CFileNode* VolumeWithSub(CFileSystemNode* root) {
  root->SetFileSystemInfo(0, 1);
  root->SetFileSystemType(FS_NTFS);
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  SetNtfsFolderProperties(p, "VOL");
  root->SetProperties(p);
  CFileNode* sub = NewFileNode();
  CNTFSFileProperties* sp = CreateNTFSFileProperties();
  SetNtfsFolderProperties(sp, "sub");
  sub->SetProperties(sp);
  root->AddChild(sub);
  return sub;
}

// VOL/{a.bin, b.bin, sub/{c.bin, d.bin}}: four files in two folders.
struct Tree {
  CFileSystemNode* root = NewFileSystemNode();
  Tree() {
    CFileNode* sub = VolumeWithSub(root);
    AddNode(sub, "d.bin", 3000, 40);
    AddNode(sub, "c.bin", 2000, 30);
    AddNode(root, "b.bin", 1500, 20);
    AddNode(root, "a.bin", 1000, 10);
  }
  ~Tree() { DeleteFileTree(root); }
};

// The files of the recovery by name: each renamed to its own name once, and only after a flush
// of that same file or of the file system while it waited under its temporary name; the last
// call a whole-file-system flush.
void ExpectEachFileFlushedBeforeItsRename(const std::vector<Call>& calls, const std::set<std::string>& names) {
  std::set<ino_t> flushed;
  std::set<std::string> renamed;
  for (const Call& c : calls) {
    if (c.kind == Call::kFsync && !c.folder) flushed.insert(c.ino);
    if (c.kind == Call::kSyncfs) flushed.insert(c.covered.begin(), c.covered.end());
    if (c.kind != Call::kRename) continue;
    EXPECT_TRUE(flushed.count(c.ino)) << c.to << " renamed before it was flushed";
    renamed.insert(c.to);
  }
  EXPECT_EQ(renamed, names);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().kind, Call::kSyncfs) << "the recovery returned before its renames were flushed";
}

// The files are flushed as one group: all four are written, under temporary names, before one
// flush of the file system puts them all on the disk; then each is renamed, and no file pays a
// flush of its own.
TEST(RecoveryFlush, EveryFileIsFlushedBeforeItsRenameAndTheDiskBeforeTheEnd) {
  MemDevice device(MemDevice::Stamped(64));
  Tree t;
  TempDir dest;
  Callback cb;
  CFileRecoverer r;
  gDest = dest.path();
  Recording recording;
  ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_OK);
  const std::vector<Call> calls = recording.Stop();
  gDest.clear();
  EXPECT_EQ(cb.files, 4);
  ExpectEachFileFlushedBeforeItsRename(calls, {"a.bin", "b.bin", "c.bin", "d.bin"});
  std::vector<size_t> covered;
  int fileFlushes = 0;
  for (const Call& c : calls) {
    if (c.kind == Call::kSyncfs) covered.push_back(c.covered.size());
    fileFlushes += c.kind == Call::kFsync && !c.folder;
  }
  EXPECT_EQ(covered, (std::vector<size_t>{4, 0})) << "the files are not flushed as one group, then the run once";
  EXPECT_EQ(fileFlushes, 0) << "a file was flushed alone though its group's flush succeeded";
}

// A flush that fails is traced to its file, flushed alone: that file never takes its name and is
// removed, the others are whole; a failed last flush fails the run, with its error for the
// summary.
TEST(RecoveryFlush, AFailedFlushFailsItsFileOrTheRun) {
  MemDevice device(MemDevice::Stamped(64));
  {
    Tree t;
    TempDir dest;
    Callback cb;
    CFileRecoverer r;
    // The group's flush fails; then each file is flushed alone, and the second one's flush fails.
    Recording recording(1, EIO, 1);
    r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0);
    recording.Stop();
    EXPECT_EQ(cb.files, 3);
    ASSERT_EQ(cb.failed.size(), 1u);
    EXPECT_EQ(cb.failed[0].result, RECOVER_FAILED);
    EXPECT_EQ(cb.failed[0].error, EIO);
    std::vector<std::string> left;
    ListFolderEntries(dest.file("VOL").c_str(), &left);
    std::vector<std::string> subLeft;
    ListFolderEntries(dest.file("VOL/sub").c_str(), &subLeft);
    left.insert(left.end(), subLeft.begin(), subLeft.end());
    EXPECT_EQ(left.size(), 4u) << "three files and the folder sub, nothing under a temporary name";
    for (const std::string& name : left) EXPECT_NE(name.rfind(".", 0), 0u) << name;
  }
  {
    Tree t;
    TempDir dest;
    Callback cb;
    CFileRecoverer r;
    // The group's flush passes and the last one, of the names, fails.
    Recording recording(-1, EIO, INT_MAX, 0, 1);
    EXPECT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_FAILED);
    recording.Stop();
    EXPECT_EQ(r.GetWriteError(), EIO);
    EXPECT_EQ(r.GetWriteCause(), RECOVER_CAUSE_WRITE_ERROR);
    EXPECT_TRUE(testsupport::FileExists(dest.file("VOL/sub/d.bin"))) << "what was written stays";
  }
}

// A group's flush fails and no file, reopened and flushed alone, answers the error (the kernel
// forgets a write error once the file leaves its memory): which file lost its bytes cannot be
// told, so none of the group takes its name; each fails with the flush's error and is removed.
TEST(RecoveryFlush, AFailedFlushNoFileAnswersFailsItsWholeGroup) {
  MemDevice device(MemDevice::Stamped(64));
  Tree t;
  TempDir dest;
  Callback cb;
  CFileRecoverer r;
  Recording recording(-1, EIO, 1);
  r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0);
  const std::vector<Call> calls = recording.Stop();
  EXPECT_EQ(cb.files, 0);
  ASSERT_EQ(cb.failed.size(), 4u);
  for (const RecoverFileReport& f : cb.failed) {
    EXPECT_EQ(f.result, RECOVER_FAILED);
    EXPECT_EQ(f.error, EIO);
  }
  std::set<ino_t> alone;
  for (const Call& c : calls) {
    if (c.kind == Call::kFsync && !c.folder) alone.insert(c.ino);
    EXPECT_NE(c.kind, Call::kRename) << c.to << " took its name after its group's flush failed";
  }
  EXPECT_EQ(alone.size(), 4u) << "each file is flushed alone before the group is given up";
  std::vector<std::string> left, subLeft;
  ListFolderEntries(dest.file("VOL").c_str(), &left);
  ListFolderEntries(dest.file("VOL/sub").c_str(), &subLeft);
  EXPECT_EQ(left, (std::vector<std::string>{"sub"})) << "nothing under a temporary name or its own";
  EXPECT_TRUE(subLeft.empty()) << subLeft.front();
}

// VOL/{f000.bin ...} and VOL/sub/{f001.bin ...}: count small files, enough for several groups.
struct ManyFiles {
  CFileSystemNode* root = NewFileSystemNode();
  std::set<std::string> names;
  explicit ManyFiles(int count) {
    CFileNode* sub = VolumeWithSub(root);
    for (int i = 0; i < count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.bin", i);
      AddNode(i % 2 ? sub : root, name, 700, i % 60);
      names.insert(name);
    }
  }
  ~ManyFiles() { DeleteFileTree(root); }
};

// A group's flush runs while the next group is written, and that stays safe: each file takes its
// name only after a flush that began after its last write has ended (one that was running while
// the file was written does not count), and a failed flush of a group flushed behind the walk is
// still traced to its files, each flushed alone.
TEST(RecoveryFlush, TheNextGroupIsWrittenWhileAFlushRunsAndWaitsForAFlushOfItsOwn) {
  // Groups of 100 files (200 waiting at most), so that 700 files make several.
  struct SmallGroups {
    SmallGroups() { SetMaxWaitingFilesForTesting(200); }
    ~SmallGroups() { SetMaxWaitingFilesForTesting(0); }
  } smallGroups;
  MemDevice device(MemDevice::Stamped(64));
  {
    ManyFiles t(700);
    TempDir dest;
    Callback cb;
    CFileRecoverer r;
    Recording recording(-1, 0, INT_MAX, 20);
    ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_OK);
    const std::vector<Call> calls = recording.Stop();
    EXPECT_EQ(cb.files, 700);
    EXPECT_FALSE(gWritesInFlushes.empty()) << "no file was written while a flush ran";
    std::set<std::string> renamed;
    for (const Call& c : calls) {
      if (c.kind != Call::kRename) continue;
      renamed.insert(c.to);
      ASSERT_TRUE(gLastWrite.count(c.ino)) << c.to;
      const uint64_t written = gLastWrite[c.ino];
      bool flushed = false;
      for (const Call& f : calls)
        flushed = flushed || (f.kind == Call::kSyncfs && f.begin > written && f.end < c.begin);
      EXPECT_TRUE(flushed) << c.to << " took its name before a flush that began after its last write ended";
    }
    EXPECT_EQ(renamed, t.names);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, Call::kSyncfs);
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      if (calls[i].kind != Call::kSyncfs) continue;
      EXPECT_GT(calls.back().begin, calls[i].end) << "the last flush began before a group's flush ended";
    }
  }
  {
    ManyFiles t(700);
    TempDir dest;
    Callback cb;
    CFileRecoverer r;
    // The first group's flush, behind the walk, fails; its files are flushed alone, and the
    // second one's flush fails.
    Recording recording(1, EIO, 1, 20);
    ASSERT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_OK);
    const std::vector<Call> calls = recording.Stop();
    EXPECT_FALSE(gWritesInFlushes.empty()) << "no file was written while a flush ran";
    EXPECT_EQ(cb.files, 699);
    ASSERT_EQ(cb.failed.size(), 1u);
    EXPECT_EQ(cb.failed[0].result, RECOVER_FAILED);
    EXPECT_EQ(cb.failed[0].error, EIO);
    int fileFlushes = 0;
    for (const Call& c : calls) fileFlushes += c.kind == Call::kFsync && !c.folder;
    EXPECT_GT(fileFlushes, 1);
    EXPECT_LT(fileFlushes, 700) << "files of groups whose flush succeeded were flushed alone";
    std::vector<std::string> left;
    ListFolderEntries(dest.file("VOL").c_str(), &left);
    std::vector<std::string> subLeft;
    ListFolderEntries(dest.file("VOL/sub").c_str(), &subLeft);
    EXPECT_EQ(left.size() + subLeft.size(), 700u) << "699 files and the folder sub";
    left.insert(left.end(), subLeft.begin(), subLeft.end());
    for (const std::string& name : left) EXPECT_NE(name.rfind(".", 0), 0u) << name;
  }
}

// One file saved by the user into a folder: flushed before its rename, its folder after, and a
// failed flush fails it. A scratch copy made to be shown flushes nothing.
TEST(RecoveryFlush, OneFileIsFlushedUnlessItIsAScratchCopy) {
  MemDevice device(MemDevice::Stamped(64));
  Tree t;
  CFileNode* file = t.root->GetFirstChild();  // a.bin
  TempDir dest;
  DirHandle folder;
  ASSERT_EQ(OpenChosenFolder(dest.path(), &folder), 0);
  struct stat folderStat;
  ASSERT_EQ(::fstat(folder.fd(), &folderStat), 0);
  {
    CFileRecoverer r;
    Recording recording;
    ASSERT_EQ(r.RecoverOneFile(nullptr, &device, file, folder.fd(), dest.file("saved.bin").c_str(), 0), 1);
    const std::vector<Call> calls = recording.Stop();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Call::kFsync);
    EXPECT_EQ(calls[1].kind, Call::kRename);
    EXPECT_EQ(calls[1].ino, calls[0].ino);
    EXPECT_EQ(calls[2].kind, Call::kFsync);
    EXPECT_EQ(calls[2].ino, folderStat.st_ino);
  }
  {
    CFileRecoverer r;
    Callback cb;
    Recording recording(0);
    EXPECT_EQ(r.RecoverOneFile(&cb, &device, file, folder.fd(), dest.file("failed.bin").c_str(), 0), 0);
    recording.Stop();
    EXPECT_EQ(r.GetResult(), RECOVER_FAILED);
    EXPECT_EQ(r.GetWriteError(), EIO);
    EXPECT_FALSE(testsupport::FileExists(dest.file("failed.bin")));
  }
  {
    CFileRecoverer r;
    Recording recording;
    ASSERT_EQ(r.RecoverOneFile(nullptr, &device, file, dest.file("shown.bin").c_str(), 0), 1);
    for (const Call& c : recording.Stop()) EXPECT_NE(c.kind, Call::kFsync);
  }
}

}  // namespace
