// A recovery is "completed" only once its bytes are on the destination's disk. This executable
// stands in for the C library's fsync, fdatasync, syncfs and renames (its own definitions win over the
// library's at link time; each records the call and then calls the real one), so the order of
// flushes and renames of a real recovery can be read, and a flush can be made to fail.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryTargets.h"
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
};

std::mutex gMutex;
std::string gDest;  // the destination being recorded, when waiting files are to be counted
std::vector<Call> gCalls;
bool gRecording = false;
int gFailFsyncOf = -1;  // the n-th fsync of a regular file answers EIO (-1: none)
int gFileFsyncs = 0;
int gFailSyncfs = 0;    // errno syncfs answers, 0: none
int gSyncfsToFail = 0;  // how many syncfs calls fail so, from the first

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void Record(Call call) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gRecording) gCalls.push_back(std::move(call));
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
  Record({Call::kSyncfs, 0, false, {}, 0, gRecording ? WaitingFiles() : std::set<ino_t>()});
  if (gRecording && gFailSyncfs && gSyncfsToFail-- > 0) {
    errno = gFailSyncfs;
    return -1;
  }
  return Real<int (*)(int)>("syncfs")(fd);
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

// Records the calls made while it lives, failing the n-th file flush or the first syncfsToFail
// syncfs calls when asked.
struct Recording {
  explicit Recording(int failFsyncOf = -1, int failSyncfs = 0, int syncfsToFail = INT_MAX) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCalls.clear();
    gFailFsyncOf = failFsyncOf;
    gFileFsyncs = 0;
    gFailSyncfs = failSyncfs;
    gSyncfsToFail = syncfsToFail;
    gRecording = true;
  }
  ~Recording() {
    std::lock_guard<std::mutex> lock(gMutex);
    gRecording = false;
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

// VOL/{a.bin, b.bin, sub/{c.bin, d.bin}}: four files in two folders.
struct Tree {
  CFileSystemNode* root = NewFileSystemNode();
  Tree() {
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
    Recording recording(-1, EIO);
    EXPECT_EQ(r.RecoverTree(&cb, &device, t.root, dest.path().c_str(), nullptr, 0), RECOVER_FAILED);
    recording.Stop();
    EXPECT_EQ(r.GetWriteError(), EIO);
    EXPECT_EQ(r.GetWriteCause(), RECOVER_CAUSE_WRITE_ERROR);
    EXPECT_TRUE(testsupport::FileExists(dest.file("VOL/sub/d.bin"))) << "what was written stays";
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
