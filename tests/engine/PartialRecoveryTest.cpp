// Files whose run list covers fewer bytes than their size: what exists is written, but the file
// is reported apart and never counted as recovered; a file of which nothing is left is not made.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "engine/RecoveryTreeWalk.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatDataRunList.h"
#include "model/CarvedFileCheck.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/PackedDataRuns.h"
#include "model/RawFileInfo.h"
#include "platform/DriveTable.h"
#include "storage/BasicPartitionDevice.h"
#include "storage/DiskDevice.h"
#include "storage/ScanSettings.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

using testsupport::MemDevice;
using Bytes = std::vector<uint8_t>;

namespace {

struct Recorder : IFileRecoverCallback {
  int files = 0;
  std::vector<std::string> names;
  std::map<std::string, int> results, causes, errors;
  std::map<std::string, std::string> paths;
  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int count) override {
    files += count;
    return 0;
  }
  int AddBytes(int64_t) override { return 0; }
  int OnFileDone(int32_t) override { return 0; }
  int SetCurrentFile(const char* name) override {
    names.push_back(name);
    return 0;
  }
  int IsCancelled() override { return 0; }
  void OnFileResult(const RecoverFileReport& r) override {
    const std::string name = names.empty() ? "" : names.back();
    results[name] = r.result;
    causes[name] = r.cause;
    errors[name] = r.error;
    paths[name] = r.path;
  }
  void OnFileNotChecked(const char* path) override { notChecked.push_back(path); }
  std::vector<std::string> notChecked;
};

// A file of `size` bytes whose runs are 512-byte clusters; no runs at all when runs is empty.
CFileNode* File(CFileNode* parent, const char* name, uint64_t size, const std::vector<CDataRun>& runs,
               int status = 0) {
  CRAWFileProperties* p = CreateRawFileProperties();
  p->SetRawFileName(name);
  p->SetAttributes(FILE_ATTRIBUTE_FILE);
  p->SetStatusFlags(status);
  CRawFileInfo info;
  info.SetLength(size);
  p->SetFromRawFileInfo(info);
  CRAWDataRunList list;
  for (const CDataRun& r : runs) list.AddRun(r);
  p->SetPackedRuns(runs.empty() ? nullptr : CPackedDataRuns::CreateFromList(&list));
  CFileNode* n = NewFileNode();
  n->SetProperties(p);
  parent->AddChild(n);
  return n;
}

struct Volume {
  CFileSystemNode* root = NewFileSystemNode();
  Volume() {
    root->SetFileSystemInfo(0, 1);
    root->SetFileSystemType(FS_RAW);
    CRAWFileProperties* p = CreateRawFileProperties();
    SetRawFolderProperties(p, "VOL");
    root->SetProperties(p);
  }
  ~Volume() { DeleteFileTree(root); }
};

Bytes Sectors(uint64_t first, uint64_t count) {
  Bytes all = testsupport::StampedBytes((first + count) * 512);
  return Bytes(all.begin() + static_cast<long>(first * 512), all.end());
}

Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// A case's file in folder: made with its content or not made, and reported with its result
// (result -1: recovered, so not reported apart).
template <typename Case>
void ExpectOutcome(const std::string& folder, const Case& c, Recorder& cb) {
  SCOPED_TRACE(c.name);
  const std::string path = folder + "/" + c.name;
  EXPECT_EQ(testsupport::FileExists(path), c.made);
  if (c.made) {
    EXPECT_EQ(testsupport::ReadFileBytes(path), c.content);
  }
  if (c.result < 0) {
    EXPECT_EQ(cb.results.count(c.name), 0u);
  } else {
    EXPECT_EQ(cb.results[c.name], c.result);
    EXPECT_EQ(cb.causes[c.name], c.cause);
    EXPECT_EQ(cb.paths[c.name], path) << "the report names where the file is, or would have been";
  }
}

}  // namespace

TEST(PartialRecovery, ShortFilesAreWrittenButCountedApartAndMissingOnesAreNotMade) {
  MemDevice device(MemDevice::Stamped(64));
  Volume v;
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<CDataRun> runs;
    int result;        // -1: recovered (no OnFileResult)
    bool made;
    Bytes content;
    int status = 0;
    int cause = RECOVER_CAUSE_NONE;
  } cases[] = {
      {"whole.bin", 1000, {{10, 2}}, -1, true, Cut(Sectors(10, 2), 1000)},
      {"short.bin", 5000, {{20, 2}}, RECOVER_PARTIAL, true, Sectors(20, 2), 0, RECOVER_CAUSE_DATA_MISSING},
      {"nothing.bin", 5000, {}, RECOVER_FAILED, false, {}, 0, RECOVER_CAUSE_DATA_MISSING},
      {"empty.bin", 0, {}, -1, true, {}},
      // Whole by its runs, but the volume gave some of its clusters to a live file since.
      {"overwritten.bin", 1000, {{30, 2}}, RECOVER_PARTIAL, true, Cut(Sectors(30, 2), 1000),
       FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN, RECOVER_CAUSE_OVERWRITTEN},
      // Short as well: another file's bytes in it weigh more than the missing ones.
      {"overwritten-short.bin", 5000, {{40, 2}}, RECOVER_PARTIAL, true, Sectors(40, 2),
       FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN, RECOVER_CAUSE_OVERWRITTEN},
      // Whole by its runs, but the file went on past them (a carved file cut at the device end).
      {"incomplete.bin", 1000, {{50, 2}}, RECOVER_PARTIAL, true, Cut(Sectors(50, 2), 1000), FILE_STATUS_INCOMPLETE,
       RECOVER_CAUSE_DATA_MISSING},
      // Whole by its runs, but its own structure fails its checks (a carved file's CRC): written,
      // never counted whole.
      {"damaged.bin", 1000, {{54, 2}}, RECOVER_PARTIAL, true, Cut(Sectors(54, 2), 1000), FILE_STATUS_DAMAGED,
       RECOVER_CAUSE_DAMAGED},
      {"damaged-short.bin", 5000, {{58, 2}}, RECOVER_PARTIAL, true, Sectors(58, 2), FILE_STATUS_DAMAGED,
       RECOVER_CAUSE_DAMAGED},
  };
  for (const Case& c : cases) File(v.root, c.name, c.size, c.runs, c.status);

  testsupport::TempDir dest;
  Recorder cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.path().c_str(), out, sizeof out), RECOVER_OK);
  EXPECT_EQ(cb.files, 2) << "only whole files count as recovered";
  for (const Case& c : cases) ExpectOutcome(out, c, cb);
}

// The check a recovery makes of a carved file once it is written whole: its answer counts the
// file and stays on it, so that the next recovery or preview does not check again; a file cut
// short or already known damaged is not checked; a file the check cannot judge counts by its
// runs alone.
TEST(PartialRecovery, TheCarvedFileCheckCountsAFileAndKeepsItsAnswer) {
  static std::map<std::string, int> asked;
  static std::map<std::string, Bytes> seen;
  SetCarvedFileCheck([](const char* name, ICarvedBytes& bytes) {
    ++asked[name];
    Bytes b(bytes.Size());
    if (!b.empty() && !bytes.Read(0, b.data(), b.size())) return CarvedCheck::Unchecked;
    seen[name] = b;
    const std::string n = name;
    return n.rfind("bad", 0) == 0 ? CarvedCheck::Damaged : n.rfind("odd", 0) == 0 ? CarvedCheck::Unchecked
                                                                                  : CarvedCheck::Whole;
  });
  MemDevice device(MemDevice::Stamped(64));
  Volume v;
  CFileNode* good = File(v.root, "good.jpg", 1000, {{10, 2}});
  CFileNode* bad = File(v.root, "bad.jpg", 1000, {{20, 2}});
  CFileNode* odd = File(v.root, "odd.jpg", 700, {{30, 2}});
  File(v.root, "bad-short.jpg", 5000, {{40, 2}});
  File(v.root, "bad-known.jpg", 1000, {{44, 2}}, FILE_STATUS_DAMAGED);
  testsupport::TempDir dest;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Recorder cb;
    CFileRecoverer writer;
    char out[600] = {};
    ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.path().c_str(), out, sizeof out), RECOVER_OK);
    EXPECT_EQ(cb.files, 2);  // good and odd
    EXPECT_EQ(cb.results.count("good.jpg"), 0u);
    EXPECT_EQ(cb.results["bad.jpg"], RECOVER_PARTIAL);
    EXPECT_EQ(cb.causes["bad.jpg"], RECOVER_CAUSE_DAMAGED);
    EXPECT_EQ(cb.causes["bad-short.jpg"], RECOVER_CAUSE_DATA_MISSING);
    EXPECT_EQ(cb.causes["bad-known.jpg"], RECOVER_CAUSE_DAMAGED);
    EXPECT_EQ(testsupport::ReadFileBytes(std::string(out) + "/bad.jpg"), Cut(Sectors(20, 2), 1000));
    // Recovered, and apart from the checked ones: no check confirmed it.
    EXPECT_EQ(cb.notChecked, std::vector<std::string>{std::string(out) + "/odd.jpg"});
  }
  {
    // One file alone tells the same.
    Recorder cb;
    CFileRecoverer writer;
    const std::string target = dest.file("odd-alone.jpg");
    EXPECT_EQ(writer.RecoverOneFile(&cb, &device, odd, target.c_str(), 0), 1);
    EXPECT_EQ(cb.notChecked, std::vector<std::string>{target});
    EXPECT_EQ(writer.RecoverOneFile(&cb, &device, good, dest.file("good-alone.jpg").c_str(), 0), 1);
    EXPECT_EQ(cb.notChecked.size(), 1u);
  }
  // Each file was checked once, over the bytes written; odd.jpg, never judged, each time.
  EXPECT_EQ(asked, (std::map<std::string, int>{{"good.jpg", 1}, {"bad.jpg", 1}, {"odd.jpg", 3}}));
  EXPECT_EQ(seen["good.jpg"], Cut(Sectors(10, 2), 1000));
  EXPECT_EQ(seen["odd.jpg"], Cut(Sectors(30, 2), 700));
  EXPECT_EQ(good->GetProperties()->GetStatusFlags(), FILE_STATUS_CONTENT_CHECKED);
  EXPECT_EQ(bad->GetProperties()->GetStatusFlags(), FILE_STATUS_CONTENT_CHECKED | FILE_STATUS_DAMAGED);
  EXPECT_EQ(odd->GetProperties()->GetStatusFlags(), 0);
  SetCarvedFileCheck(nullptr);
}

// The counting rule over exFAT files: a set of size 0 that names a first cluster lost its
// size, so an empty file is not it; a file whose data is not located, or whose runs end before
// its size, is not recovered either; a sparse run is data (zeros) and a whole file is recovered.
TEST(PartialRecovery, ExFatFilesCountByWhatTheirEntryShows) {
  RegisterExFatPropertiesKind();
  MemDevice device(MemDevice::Stamped(64));
  Volume v;
  struct Case {
    const char* name;
    uint64_t size;
    uint32_t firstCluster;
    std::vector<CDataRun> runs;  // none: no run list at all
    int result;                  // -1: recovered (AddFileCount, no OnFileResult)
    bool made;
    Bytes content;
    int cause = RECOVER_CAUSE_DATA_MISSING;
  } cases[] = {
      {"size0-with-data.bin", 0, 12, {{10, 1}}, RECOVER_FAILED, false, {}},
      {"size0-empty.bin", 0, 0, {}, -1, true, {}},
      {"not-located.bin", 3000, 12, {}, RECOVER_FAILED, false, {}},
      {"short.bin", 3000, 22, {{20, 2}}, RECOVER_PARTIAL, true, Sectors(20, 2)},
      {"whole.bin", 1000, 32, {{30, 2}}, -1, true, Cut(Sectors(30, 2), 1000)},
      {"sparse.bin", 1500, 42, {{40, 1}, {-1, 2}}, -1, true, [] {
         Bytes b = Sectors(40, 1);
         b.resize(1500, 0);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    CExFatFileProperties* p = CreateExFatFileProperties();
    p->SetName(c.name);
    p->SetAttributes(FILE_ATTRIBUTE_FILE);
    p->SetFileSize(c.size);
    p->SetFirstCluster(c.firstCluster);
    if (!c.runs.empty()) {
      auto* list = new CExFatDataRunList();
      for (const CDataRun& r : c.runs) list->AddRun(r);
      p->SetDataRuns(list);
    }
    CFileNode* n = NewFileNode();
    n->SetProperties(p);
    v.root->AddChild(n);
  }
  testsupport::TempDir dest;
  Recorder cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.path().c_str(), out, sizeof out), RECOVER_OK);
  EXPECT_EQ(cb.files, 3) << "only the whole, the sparse and the truly empty file are recovered";
  for (const Case& c : cases) ExpectOutcome(out, c, cb);
}

TEST(PartialRecovery, OneFileReportsPartialAndAnswersNotRecovered) {
  MemDevice device(MemDevice::Stamped(64));
  Volume v;
  CFileNode* shortFile = File(v.root, "short.bin", 4096, {{30, 1}});
  CFileNode* missing = File(v.root, "missing.bin", 4096, {});
  testsupport::TempDir dest;
  Recorder cb;
  CFileRecoverer writer;
  EXPECT_EQ(writer.RecoverOneFile(&cb, &device, shortFile, dest.file("short.bin").c_str(), 0), 0);
  EXPECT_EQ(writer.GetResult(), RECOVER_PARTIAL);
  EXPECT_EQ(testsupport::ReadFileBytes(dest.file("short.bin")), Sectors(30, 1));
  EXPECT_EQ(writer.RecoverOneFile(&cb, &device, missing, dest.file("missing.bin").c_str(), 0), 0);
  EXPECT_EQ(writer.GetResult(), RECOVER_FAILED);
  EXPECT_FALSE(testsupport::FileExists(dest.file("missing.bin")));
  EXPECT_EQ(cb.files, 0);
}

TEST(PartialRecovery, UnreadableSectorsAloneBecomeZerosAndTheFileCountsPartial) {
  testsupport::ProgramDirOverride program;
  MemDevice device(MemDevice::Stamped(400));
  device.FailSector(50);   // inside the first chunk of one-bad.bin
  device.FailSector(310);  // in the slack after slack.bin's last byte
  Volume v;
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<CDataRun> runs;
    int result;  // -1: recovered
    Bytes content;
  } cases[] = {
      // Read first, so that the read buffer holds its bytes where one-bad.bin's bad sector
      // falls: none of them may stand in for the sector that could not be read.
      {"before.bin", 200 * 512, {{100, 200}}, -1, Sectors(100, 200)},
      {"one-bad.bin", 200 * 512, {{0, 200}}, RECOVER_PARTIAL,
       [] {
         Bytes b = Sectors(0, 200);
         std::fill(b.begin() + 50 * 512, b.begin() + 51 * 512, 0);
         return b;
       }()},
      {"slack.bin", 10 * 512 - 7, {{300, 11}}, -1, Cut(Sectors(300, 10), 10 * 512 - 7)},
      // Its last run starts two sectors before the device's end: those two are real, the rest
      // of its 40,000 bytes zeros.
      {"crossing.bin", 40000, {{10, 2}, {398, 100}}, RECOVER_PARTIAL,
       [] {
         Bytes b = Sectors(10, 2);
         const Bytes tail = Sectors(398, 2);
         b.insert(b.end(), tail.begin(), tail.end());
         b.resize(40000, 0);
         return b;
       }()},
      // Past the first chunk that crosses the end, the rest of the run is a hole.
      {"far.bin", 200 * 512, {{396, 1000}}, RECOVER_PARTIAL,
       [] {
         Bytes b = Sectors(396, 4);
         b.resize(200 * 512, 0);
         return b;
       }()},
  };
  for (const Case& c : cases) File(v.root, c.name, c.size, c.runs);

  testsupport::TempDir dest;
  Recorder cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.path().c_str(), out, sizeof out), RECOVER_OK);
  EXPECT_EQ(cb.files, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::ReadFileBytes(std::string(out) + "/" + c.name), c.content);
    if (c.result < 0) {
      EXPECT_EQ(cb.results.count(c.name), 0u);
    } else {
      EXPECT_EQ(cb.results[c.name], c.result);
      EXPECT_EQ(cb.causes[c.name], RECOVER_CAUSE_READ_ERROR);
    }
  }
  const std::string log = testsupport::ReadFileText(program.file("Kestrix.log"));
  EXPECT_NE(log.find("one-bad.bin: 1 sector(s) could not be read"), std::string::npos) << log;
  EXPECT_NE(log.find("crossing.bin: 75 sector(s) could not be read"), std::string::npos) << log;
  EXPECT_NE(log.find("far.bin: 196 sector(s) could not be read"), std::string::npos) << log;
  EXPECT_EQ(log.find("slack.bin"), std::string::npos) << log;
}

// A disk that skips bad sectors fails the read that meets one, and reads the sectors around it.
// A file read there, straight from the disk or through a partition window over it, is partial:
// its zeros are not the file's data, and only the bad sector is lost.
TEST(PartialRecovery, ABadSectorTheDiskSkipsMakesTheFilePartialThroughAPartitionToo) {
  testsupport::ProgramDirOverride program;
  GetScanSettings().bSkipBadSectors = 1;
  struct Case {
    const char* what;
    bool window;
  } cases[] = {{"the disk itself", false}, {"a partition window at sector 1000", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::FakeDrive drive(8192 * 512);
    drive.FailSector(1500);
    InstallDriveTable({drive.Entry()});
    CDiskDevice disk(0);
    ASSERT_NE(disk.Open(), 0);
    CBasicPartitionDevice window(&disk, 1000, 4000);
    IStorageDevice* device = c.window ? static_cast<IStorageDevice*>(&window) : &disk;
    const uint64_t first = c.window ? 300 : 1300;  // disk sectors 1300 to 1599 either way
    Volume v;
    CFileNode* file = File(v.root, "damaged.bin", 300 * 512, {{static_cast<int64_t>(first), 300}});
    testsupport::TempDir dest;
    Recorder cb;
    CFileRecoverer writer;
    EXPECT_EQ(writer.RecoverOneFile(&cb, device, file, dest.file("damaged.bin").c_str(), 0), 0);
    EXPECT_EQ(writer.GetResult(), RECOVER_PARTIAL);
    const Bytes got = testsupport::ReadFileBytes(dest.file("damaged.bin"));
    ASSERT_EQ(got.size(), 300u * 512);
    // Every sector but the bad one keeps its data.
    const Bytes stamped = Sectors(1300, 300);
    EXPECT_TRUE(std::equal(stamped.begin(), stamped.begin() + 200 * 512, got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 200 * 512, got.begin() + 201 * 512, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::equal(stamped.begin() + 201 * 512, stamped.end(), got.begin() + 201 * 512));
    EXPECT_EQ(device->CountUnreadSectors(0, device->GetTotalSectors()), 1u);
    InstallDriveTable({});
  }
}

namespace {

// Every path under root, relative and sorted (folders end in '/').
std::vector<std::string> Listing(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    if (e.is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Files of this process cannot grow past `bytes` while it lives: writes past it fail (EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, SIG_DFL);
  }

 private:
  rlimit saved_{};
};

CFileNode* Folder(CFileNode* parent, const char* name) {
  CRAWFileProperties* p = CreateRawFileProperties();
  SetRawFolderProperties(p, name);
  CFileNode* n = NewFileNode();
  n->SetProperties(p);
  parent->AddChild(n);
  return n;
}

}  // namespace

TEST(PartialRecovery, FilesWhoseWriteFailsAreRemovedWithFoldersTheyLeaveEmpty) {
  testsupport::ProgramDirOverride program;
  MemDevice device(MemDevice::Stamped(400));
  Volume v;
  File(v.root, "small.bin", 1000, {{1, 2}});
  File(v.root, "big.bin", 300 * 512, {{10, 300}});
  CFileNode* mixed = Folder(v.root, "mixed");
  File(mixed, "big2.bin", 200 * 512, {{5, 200}});
  File(mixed, "small2.bin", 512, {{7, 1}});
  CFileNode* lost = Folder(v.root, "lost");
  File(Folder(lost, "inner"), "big3.bin", 150 * 512, {{20, 150}});
  Folder(v.root, "empty");  // empty on the scanned disk too: kept

  testsupport::TempDir dest;
  Recorder cb;
  CFileRecoverer writer;
  char out[600] = {};
  {
    FileSizeLimit limit(64 << 10);
    ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.path().c_str(), out, sizeof out), RECOVER_OK);
  }
  EXPECT_EQ(cb.files, 2);
  EXPECT_EQ(cb.results["big.bin"], RECOVER_FAILED);
  EXPECT_EQ(cb.results["big3.bin"], RECOVER_FAILED);
  EXPECT_EQ(cb.causes["big.bin"], RECOVER_CAUSE_WRITE_ERROR);
  EXPECT_EQ(cb.errors["big.bin"], EFBIG);
  EXPECT_EQ(cb.paths["big.bin"], std::string(out) + "/big.bin");
  EXPECT_EQ(Listing(out), (std::vector<std::string>{"empty/", "mixed/", "mixed/small2.bin", "small.bin"}));
  EXPECT_EQ(testsupport::ReadFileBytes(std::string(out) + "/small.bin"), Cut(Sectors(1, 2), 1000));
  EXPECT_EQ(testsupport::ReadFileBytes(std::string(out) + "/mixed/small2.bin"), Sectors(7, 1));
  const std::string log = testsupport::ReadFileText(program.file("Kestrix.log"));
  EXPECT_NE(log.find("big.bin: cannot write"), std::string::npos) << log;
  EXPECT_NE(log.find("File too large"), std::string::npos) << log;
}

TEST(PartialRecovery, OneFileWhoseWriteFailsIsRemoved) {
  MemDevice device(MemDevice::Stamped(400));
  Volume v;
  CFileNode* big = File(v.root, "big.bin", 300 * 512, {{10, 300}});
  testsupport::TempDir dest;
  CFileRecoverer writer;
  {
    FileSizeLimit limit(64 << 10);
    EXPECT_EQ(writer.RecoverOneFile(nullptr, &device, big, dest.file("big.bin").c_str(), 0), 0);
  }
  EXPECT_EQ(writer.GetResult(), RECOVER_FAILED);
  EXPECT_FALSE(testsupport::FileExists(dest.file("big.bin")));
}

namespace {

// Answers a cancel once `cancelAfter` bytes of the file named `cancelIn` were written, from
// SetCurrentFile of the file named `cancelBefore`, or from the count of `cancelCounted`.
struct StoppingRecorder : Recorder {
  std::string cancelIn, cancelBefore, cancelCounted;
  int64_t cancelAfter = 0, written = 0;
  bool stopped = false;
  int AddBytes(int64_t bytes) override {
    if (!names.empty() && names.back() == cancelIn && (written += bytes) >= cancelAfter) stopped = true;
    return stopped ? RecoverCancelValue : 0;
  }
  int SetCurrentFile(const char* name) override {
    Recorder::SetCurrentFile(name);
    if (cancelBefore == name) stopped = true;
    return stopped ? RecoverCancelValue : 0;
  }
  int AddFileCount(int count) override {
    Recorder::AddFileCount(count);
    if (!names.empty() && names.back() == cancelCounted) stopped = true;
    return stopped ? RecoverCancelValue : 0;
  }
};

// Files finished one at a time (a group of one), for tests that follow what happens between one
// file and the next.
struct OneFileGroups {
  OneFileGroups() { SetMaxWaitingFilesForTesting(1); }
  ~OneFileGroups() { SetMaxWaitingFilesForTesting(0); }
};

// A tmpfs of its own (as root), so that the file system itself refuses: unmounted at the end.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& at, const char* options) : at_(at) {
    std::filesystem::create_directories(at);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

}  // namespace

// A full destination and one without free inodes both answer ENOSPC: the file system's counts
// tell the two apart. Failed files are reported with their cause, the errno and the path they
// would have had, and nothing of them is left.
TEST(PartialRecovery, AFullDestinationAndOneWithoutInodesAreToldApart) {
  struct Case {
    const char* what;
    const char* options;
    int cause;
  } cases[] = {
      {"no space", "size=64k,nr_inodes=100", RECOVER_CAUSE_NO_SPACE},
      // The mount's root, the tree's folder and two files use the four inodes.
      {"no inodes", "size=4m,nr_inodes=4", RECOVER_CAUSE_NO_INODES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dest;
    SmallTmpfs fs(dest.file("fs"), c.options);
    if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    MemDevice device(MemDevice::Stamped(600));
    Volume v;
    // Walked as a.bin, b.bin, big.bin (a child is added in front of its siblings).
    File(v.root, "big.bin", 250 * 512, {{10, 250}});
    File(v.root, "b.bin", 1000, {{3, 2}});
    File(v.root, "a.bin", 1000, {{1, 2}});
    Recorder cb;
    CFileRecoverer writer;
    char out[600] = {};
    ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.file("fs").c_str(), out, sizeof out), RECOVER_OK);
    EXPECT_EQ(cb.files, 2);
    ASSERT_EQ(cb.results.count("big.bin"), 1u);
    EXPECT_EQ(cb.results["big.bin"], RECOVER_FAILED);
    EXPECT_EQ(cb.causes["big.bin"], c.cause);
    EXPECT_EQ(cb.errors["big.bin"], ENOSPC);
    EXPECT_EQ(cb.paths["big.bin"], std::string(out) + "/big.bin");
    EXPECT_FALSE(testsupport::FileExists(std::string(out) + "/big.bin"));
    EXPECT_EQ(writer.GetWriteError(), ENOSPC);
    EXPECT_EQ(writer.GetWriteCause(), c.cause);
  }
}

// Once the destination is full, folders cannot be made either: the files of such a folder are
// still named by where they belong in the found tree, not by a bare name.
TEST(PartialRecovery, FilesOfAFolderThatCouldNotBeMadeAreNamedWithTheirFolders) {
  testsupport::TempDir dest;
  // The mount's root, the tree's folder and a.bin use the three inodes.
  SmallTmpfs fs(dest.file("fs"), "size=4m,nr_inodes=3");
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  MemDevice device(MemDevice::Stamped(600));
  Volume v;
  CFileNode* inner = Folder(Folder(v.root, "docs"), "inner");
  File(inner, "c.bin", 1000, {{5, 2}});
  File(v.root, "a.bin", 1000, {{1, 2}});
  Recorder cb;
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.file("fs").c_str(), out, sizeof out), RECOVER_OK);
  ASSERT_EQ(cb.results.count("c.bin"), 1u);
  EXPECT_EQ(cb.results["c.bin"], RECOVER_FAILED);
  EXPECT_EQ(cb.paths["c.bin"], std::string(out) + "/docs/inner/c.bin");
}

// A destination that turns read-only during the run (as a file system does after an error) is
// said to be so for every later file, not taken for a question of rights.
TEST(PartialRecovery, ADestinationThatBecomesReadOnlyHasACauseOfItsOwn) {
  testsupport::TempDir dest;
  const std::string at = dest.file("fs");
  SmallTmpfs fs(at, "size=4m");
  if (!fs.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Files finished one at a time: a mount with a file open for writing cannot turn read-only.
  const OneFileGroups oneAtATime;
  // Turns the mount read-only once the first file is counted (no file is open for writing then).
  struct FlipAfterFirst : Recorder {
    std::string at;
    int AddFileCount(int count) override {
      if (files == 0) {
        EXPECT_EQ(::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
      }
      return Recorder::AddFileCount(count);
    }
  } cb;
  cb.at = at;
  MemDevice device(MemDevice::Stamped(600));
  Volume v;
  File(v.root, "c.bin", 1000, {{5, 2}});
  File(v.root, "b.bin", 1000, {{3, 2}});
  File(v.root, "a.bin", 1000, {{1, 2}});
  CFileRecoverer writer;
  char out[600] = {};
  ASSERT_EQ(writer.RecoverTree(&cb, &device, v.root, at.c_str(), out, sizeof out), RECOVER_OK);
  EXPECT_EQ(cb.files, 1);
  for (const char* name : {"b.bin", "c.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cb.results[name], RECOVER_FAILED);
    EXPECT_EQ(cb.causes[name], RECOVER_CAUSE_READ_ONLY);
    EXPECT_EQ(cb.errors[name], EROFS);
  }
  EXPECT_EQ(writer.GetWriteCause(), RECOVER_CAUSE_READ_ONLY);
  EXPECT_EQ(testsupport::ReadFileBytes(std::string(out) + "/a.bin").size(), 1000u);
}

TEST(PartialRecovery, DestinationErrorsAreNamedByTheirKind) {
  const struct {
    int err;
    int cause;
  } cases[] = {
      {ENOSPC, RECOVER_CAUSE_NO_SPACE},      {EDQUOT, RECOVER_CAUSE_NO_SPACE},
      {EACCES, RECOVER_CAUSE_PERMISSION},    {EPERM, RECOVER_CAUSE_PERMISSION},
      {EROFS, RECOVER_CAUSE_READ_ONLY},      {EIO, RECOVER_CAUSE_WRITE_ERROR},
      {EFBIG, RECOVER_CAUSE_WRITE_ERROR},
  };
  for (const auto& c : cases) EXPECT_EQ(RecoverCauseOfWriteError(c.err, -1), c.cause) << c.err;
}

// Stopped while a file is copied: that file is removed and reported as stopped, the folders made
// on the way that hold nothing go too, and what was written whole before stays and counts.
TEST(PartialRecovery, AStopRemovesTheFileCutShortAndTheFoldersLeftEmpty) {
  // What a cancel answered to a file's count leaves is that file's doing.
  const OneFileGroups oneAtATime;
  MemDevice device(MemDevice::Stamped(600));
  Volume v;
  // Walked as first.bin, sub/deeper/big.bin, sub/deeper/after.bin, last.bin.
  File(v.root, "last.bin", 512, {{6, 1}});
  CFileNode* sub = Folder(v.root, "sub");
  File(v.root, "first.bin", 1000, {{1, 2}});
  CFileNode* deeper = Folder(sub, "deeper");
  File(deeper, "after.bin", 512, {{5, 1}});
  CFileNode* big = File(deeper, "big.bin", 400 * 512, {{10, 400}});

  struct Case {
    const char* what;
    const char* cancelIn;
    const char* cancelBefore;
    const char* cancelCounted;
    std::vector<std::string> left;
    int files;      // counted as recovered
    bool reported;  // big.bin reported as stopped
  } cases[] = {
      {"in the middle of big.bin", "big.bin", "", "", {"first.bin"}, 1, true},
      {"before big.bin began", "", "big.bin", "", {"first.bin"}, 1, false},
      // It was written and counted: the answer to its count cannot take it back.
      {"right after big.bin was written whole", "", "", "big.bin",
       {"first.bin", "sub/", "sub/deeper/", "sub/deeper/big.bin"}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dest;
    StoppingRecorder cb;
    cb.cancelIn = c.cancelIn;
    cb.cancelBefore = c.cancelBefore;
    cb.cancelCounted = c.cancelCounted;
    cb.cancelAfter = 100 * 512;
    CFileRecoverer writer;
    char out[600] = {};
    EXPECT_EQ(writer.RecoverTree(&cb, &device, v.root, dest.path().c_str(), out, sizeof out), RECOVER_CANCELLED);
    EXPECT_EQ(Listing(out), c.left);
    EXPECT_EQ(cb.files, c.files);
    EXPECT_EQ(cb.results.count("after.bin") + cb.results.count("last.bin"), 0u);
    if (c.reported) {
      EXPECT_EQ(cb.results["big.bin"], RECOVER_CANCELLED);
      EXPECT_EQ(cb.causes["big.bin"], RECOVER_CAUSE_STOPPED);
      EXPECT_EQ(cb.paths["big.bin"], std::string(out) + "/sub/deeper/big.bin");
    } else {
      EXPECT_EQ(cb.results.count("big.bin"), 0u);
    }
  }
  // One file to a chosen path: the cut copy goes the same way.
  testsupport::TempDir dest;
  StoppingRecorder cb;
  cb.cancelIn = "big.bin";
  cb.cancelAfter = 100 * 512;
  CFileRecoverer writer;
  EXPECT_EQ(writer.RecoverOneFile(&cb, &device, big, dest.file("big.bin").c_str(), 0), 0);
  EXPECT_EQ(writer.GetResult(), RECOVER_CANCELLED);
  EXPECT_FALSE(testsupport::FileExists(dest.file("big.bin")));
  EXPECT_EQ(cb.causes["big.bin"], RECOVER_CAUSE_STOPPED);
  EXPECT_EQ(cb.paths["big.bin"], dest.file("big.bin"));
}
