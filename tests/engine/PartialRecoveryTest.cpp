// Files whose run list covers fewer bytes than their size: what exists is written, but the file
// is reported apart and never counted as recovered; a file of which nothing is left is not made.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/FileRecoverer.h"
#include "fs/exfat/ExFatFileProperties.h"
#include "fs/exfat/ExFatDataRunList.h"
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
  std::map<std::string, int> results;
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
  void OnFileResult(int result) override { results[names.empty() ? "" : names.back()] = result; }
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
  } cases[] = {
      {"whole.bin", 1000, {{10, 2}}, -1, true, Cut(Sectors(10, 2), 1000)},
      {"short.bin", 5000, {{20, 2}}, RECOVER_PARTIAL, true, Sectors(20, 2)},
      {"nothing.bin", 5000, {}, RECOVER_FAILED, false, {}},
      {"empty.bin", 0, {}, -1, true, {}},
      // Whole by its runs, but the volume gave some of its clusters to a live file since.
      {"overwritten.bin", 1000, {{30, 2}}, RECOVER_PARTIAL, true, Cut(Sectors(30, 2), 1000),
       FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN},
      // Whole by its runs, but the file went on past them (a carved file cut at the device end).
      {"incomplete.bin", 1000, {{40, 2}}, RECOVER_PARTIAL, true, Cut(Sectors(40, 2), 1000), FILE_STATUS_INCOMPLETE},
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
  device.FailSector(50);   // inside the first 128-sector chunk of whole-run.bin
  device.FailSector(310);  // in the slack after slack.bin's last byte
  Volume v;
  struct Case {
    const char* name;
    uint64_t size;
    std::vector<CDataRun> runs;
    int result;  // -1: recovered
    Bytes content;
  } cases[] = {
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
  EXPECT_EQ(cb.files, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::ReadFileBytes(std::string(out) + "/" + c.name), c.content);
    if (c.result < 0) {
      EXPECT_EQ(cb.results.count(c.name), 0u);
    } else {
      EXPECT_EQ(cb.results[c.name], c.result);
    }
  }
  const std::string log = testsupport::ReadFileText(program.file("Kestrix.log"));
  EXPECT_NE(log.find("one-bad.bin: 1 sector(s) could not be read"), std::string::npos) << log;
  EXPECT_NE(log.find("crossing.bin: 75 sector(s) could not be read"), std::string::npos) << log;
  EXPECT_NE(log.find("far.bin: 196 sector(s) could not be read"), std::string::npos) << log;
  EXPECT_EQ(log.find("slack.bin"), std::string::npos) << log;
}

// A disk that skips bad sectors answers the read that meets one with zeros and success, and
// records the damaged range. A file read there, straight from the disk or through a partition
// window over it, is partial: its zeros are not the file's data.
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
    // The 64 KiB read before the damage keeps its data; the bad sector is zeros (with the rest of
    // the range the disk then skips).
    const Bytes stamped = Sectors(1300, 128);
    EXPECT_TRUE(std::equal(stamped.begin(), stamped.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 200 * 512, got.begin() + 201 * 512, [](uint8_t b) { return b == 0; }));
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
