// Saving a scan result and loading it back through the worker task, over the partitioned MBR
// image (NTFS at 2048, FAT32 at 67584) as the machine's one disk: the enumerator finds its
// targets, the driver scans, the task saves, and a load finds the same target again, puts the
// driver in mode 4 and recovers byte for byte what the scan recovered.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/EnumCollectPartition.h"
#include "engine/FileRecoverer.h"
#include "engine/RSDataEx.h"
#include "engine/RecoveryGraph.h"
#include "engine/ScanResultContents.h"
#include "engine/ScanResultTask.h"
#include "fs/volume/FileSystems.h"
#include "model/DataRunList.h"
#include "model/FileNode.h"
#include "model/UnreadFolders.h"
#include "model/FileProperties.h"
#include "model/RawFileInfo.h"
#include "platform/DriveTable.h"
#include "platform/SafeFiles.h"
#include "storage/ImageFileDevice.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/Files.h"
#include "tests/support/MemRSData.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/NodePath.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/QuietRecoverCallback.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/SplitImageWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;
using testsupport::FakeDrive;
using testsupport::RecordingResultTree;
using testsupport::WaitUntil;

namespace {


constexpr uint64_t kFatStart = 67584;

struct Extent {
  uint64_t first, count;
};

// One line per node below the roots, breadth first in child order.
std::vector<std::string> Listing(const std::vector<CFileSystemNode*>& roots) {
  std::vector<std::string> out;
  for (CFileSystemNode* root : roots) {
    std::deque<CFileNode*> queue{root};
    while (!queue.empty()) {
      CFileNode* n = queue.front();
      queue.pop_front();
      for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
      if (n == root) continue;
      IFileProperties* p = n->GetProperties();
      uint64_t c = 0, m = 0, a = 0;
      p->GetCreationTime(&c);
      p->GetModificationTime(&m);
      p->GetAccessTime(&a);
      out.push_back(testsupport::PathOf(n) + " " + std::to_string(p->GetFileSize()) + " " +
                    std::to_string(p->GetStatusFlags()) + " " + std::to_string(p->GetAttributes()) + " " +
                    std::to_string(c) + " " + std::to_string(m) + " " + std::to_string(a));
    }
  }
  return out;
}

std::map<std::string, std::vector<uint8_t>> FilesBelow(const std::string& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = testsupport::ReadFileBytes(e.path().string());
  }
  return out;
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void RecoverAll(RecoveryGraph& graph, const std::string& dir) {
  testsupport::QuietRecoverCallback quiet;
  for (CFileSystemNode* root : graph.GetRoots())
    ASSERT_EQ(CFileRecoverer().RecoverTree(&quiet, graph.GetScanDevice(), root, dir.c_str(), nullptr, 0), 0);
}

std::vector<std::string> OwnLog(const testsupport::ProgramDirOverride& dir) {
  return testsupport::ReadLines(dir.dir().file("Bravik.log"));
}

bool LogHas(const testsupport::ProgramDirOverride& dir, const std::string& text) {
  for (const std::string& line : OwnLog(dir))
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class ScanResultTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Here rather than at file scope: the analysers' list maker is a global of another file,
    // which may be initialised after this one's statics.
    InstallFileSystemAnalyzers();
    image_ = tmp_.file("mbr.img");
    targetstest::DecompressXzToFile(std::string(PARTITIONED_FIXTURES) + "/mbr.img.xz", image_);
    InstallDriveTable(ParseDriveList(image_));
    enumerator_.StartEnumThread();
    ASSERT_TRUE(enumerator_.WaitUntilIdle(60000));
    ASSERT_EQ(enumerator_.GetPartitionList().size(), 2u);
    graph_.SetProgressSink(&strip_);
    graph_.SetResultTree(&tree_);
    graph_.SetFileTypes(127);
  }
  void TearDown() override {
    graph_.ReleaseController(true);
    graph_.SelectPartition(nullptr);
    graph_.SetResultTree(nullptr);
    graph_.SetProgressSink(nullptr);
    ClearInstalledDriveTable();
  }

  CDiskVolumeInfo* Target(size_t i) { return const_cast<CDiskVolumeInfo*>(&enumerator_.GetPartitionList()[i]); }

  void Scan(size_t i) {
    const int before = strip_.finishedCount.load();
    graph_.SelectPartition(nullptr);
    graph_.SelectPartition(Target(i));
    ASSERT_EQ(graph_.DoScan(RECOVERY_MODE_QUICK), 0);
    ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() > before; }));
    graph_.WaitScanThread();
  }

  // Into the folder of path, opened as the caller of a save opens it; folder false: none given.
  bool Save(const std::string& path, IResultTree* control = nullptr, CreatedOwner owner = CreatedOwner::Keep,
            bool folder = true) {
    DirHandle dir;
    if (folder) {
      EXPECT_EQ(OpenFolderOfPath(path.c_str(), &dir), 0);
    }
    ScanResultTask task(1, &graph_, &enumerator_);
    task.Path = path;
    task.FolderFd = dir.fd();
    task.Control = control;
    task.Owner = owner;
    EXPECT_TRUE(task.Start());
    task.Wait();
    return task.Succeeded();
  }

  bool Load(const std::string& path) {
    ScanResultTask task(0, &graph_, &enumerator_);
    task.Path = path;
    EXPECT_TRUE(task.Start());
    task.Wait();
    return task.Succeeded();
  }

  testsupport::FakeClock clock_;  // no hold after a short scan
  testsupport::ProgramDirOverride programDir_;
  testsupport::TempDir tmp_;
  std::string image_;
  EnumCollectPartition enumerator_{false};
  testsupport::TestProgressStrip strip_;
  RecordingResultTree tree_;
  RecoveryGraph graph_;
};

}  // namespace

TEST_F(ScanResultTaskTest, LoadAfterAnotherScanSelectsOnlyTheStoredTargetAndRecoversAsTheScanDid) {
  Scan(1);
  const std::vector<std::string> scanned = Listing(graph_.GetRoots());
  ASSERT_FALSE(scanned.empty());
  const int files = graph_.FileCount.load();
  const uint64_t bytes = graph_.TotalBytes.load();
  ASSERT_GT(files, 0);
  RecoverAll(graph_, tmp_.file("after-scan"));
  const std::string rsf = tmp_.file("fat32.rsf");
  ASSERT_TRUE(Save(rsf));

  // Another target scanned in between: the load must not recover from it.
  Scan(0);
  RecordingResultTree shown;
  graph_.SetResultTree(&shown);
  ScanResultTask task(0, &graph_, &enumerator_);
  task.Path = rsf;
  int finished = 0;
  task.OnFinished = [&finished](ScanResultTask& t) {
    ++finished;
    EXPECT_EQ(t.Percentage(), 100);
  };
  ASSERT_TRUE(task.Start());
  task.Wait();
  ASSERT_TRUE(task.Succeeded());
  EXPECT_EQ(finished, 1);

  EXPECT_EQ(graph_.GetSelectedPartition(), &LoadedTarget);
  EXPECT_EQ(LoadedTarget.Extents[0].StartSector, kFatStart);
  EXPECT_EQ(graph_.GetScanDevice(), Target(1)->Device);
  EXPECT_EQ(graph_.GetScanMode(), RECOVERY_MODE_LOADED);
  EXPECT_EQ(graph_.GetController(), nullptr);
  EXPECT_FALSE(graph_.IsScanRunning());
  const std::vector<CFileSystemNode*> roots = graph_.GetRoots();
  EXPECT_EQ(Listing(roots), scanned);
  EXPECT_EQ(graph_.FileCount.load(), files);
  EXPECT_EQ(graph_.TotalBytes.load(), bytes);
  std::vector<RecordingResultTree::Call> filed;
  for (const auto& call : shown.Calls())
    if (call.op == "AddFileSystemNodeEx") filed.push_back(call);
  // A quick scan's root is registered, not walked into a partition folder, and its nodes are
  // filed one by one, each after its folder, as the scan filed them.
  ASSERT_EQ(filed.size(), roots.size());
  for (size_t i = 0; i < roots.size(); ++i) {
    EXPECT_EQ(filed[i].nodes.front(), roots[i]);
    EXPECT_EQ(filed[i].flag, 0);
  }
  std::set<CFileNode*> filedNodes(roots.begin(), roots.end());
  for (const auto& call : shown.Calls())
    if (call.op == "AddNodes")
      for (CFileNode* node : call.nodes) {
        EXPECT_TRUE(filedNodes.count(node->GetParent())) << "filed before its folder";
        filedNodes.insert(node);
      }
  EXPECT_EQ(filedNodes.size(), scanned.size() + roots.size());
  EXPECT_EQ(graph_.nLoadedScanMode.load(), RECOVERY_MODE_QUICK);

  RecoverAll(graph_, tmp_.file("after-load"));
  const auto expected = FilesBelow(tmp_.file("after-scan"));
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(FilesBelow(tmp_.file("after-load")), expected);

  // Loaded trees belong to no controller: the release frees them (ASan).
  graph_.ReleaseController(true);
  EXPECT_TRUE(graph_.GetRoots().empty());
  graph_.SetResultTree(&tree_);
}

// The folders a scan could not read whole are told again when its result is loaded, and kept
// when the loaded result is saved anew; a result saved without any loads with none.
TEST_F(ScanResultTaskTest, TheFoldersAScanCouldNotReadTravelWithItsResult) {
  Scan(1);
  ASSERT_EQ(graph_.GetFoldersNotRead().count, 0u);
  const std::string none = tmp_.file("none.rsf");
  ASSERT_TRUE(Save(none));
  // As a scan over a failing disk leaves them.
  const UnreadFolderList folders{7, {"/DCIM/100CANON", "/Documents/Old \xC3\xA9t\xC3\xA9"}, 2, {1234, 5678}};
  graph_.SetLoadedFoldersNotRead(folders);
  const std::string first = tmp_.file("first.rsf");
  ASSERT_TRUE(Save(first));

  Scan(0);
  // Each load shows its trees to a browser of its own, which saves what it shows.
  RecordingResultTree shown[3];
  graph_.SetResultTree(&shown[0]);
  ASSERT_TRUE(Load(first));
  EXPECT_EQ(graph_.GetScanMode(), RECOVERY_MODE_LOADED);
  EXPECT_EQ(graph_.GetFoldersNotRead().count, folders.count);
  EXPECT_EQ(graph_.GetFoldersNotRead().paths, folders.paths);
  const std::string again = tmp_.file("again.rsf");
  ASSERT_TRUE(Save(again));
  graph_.SetResultTree(&shown[1]);
  ASSERT_TRUE(Load(none));
  EXPECT_EQ(graph_.GetFoldersNotRead().count, 0u);
  graph_.SetResultTree(&shown[2]);
  ASSERT_TRUE(Load(again));
  EXPECT_EQ(graph_.GetFoldersNotRead().count, folders.count);
  EXPECT_EQ(graph_.GetFoldersNotRead().paths, folders.paths);
  EXPECT_EQ(graph_.GetFoldersNotRead().records, folders.records);
  graph_.ReleaseController(true);
  graph_.SetResultTree(&tree_);
}

// A failing disk's map of what it could not read travels with its result. A load of it starts
// from the map and counts what the map holds (not nothing, while files come back partial); a
// recovery after the load reads every file's good sectors before it spends a read where the save
// knew the disk failing; and loaded on the disk sound again, what was unread is read back and
// the count falls to nothing, the files whole.
TEST_F(ScanResultTaskTest, TheMapOfAFailingDiskTravelsWithItsResult) {
  // The NTFS target: its deleted files are large enough to fail in part.
  constexpr uint64_t kNtfsStart = 2048;
  Scan(0);
  RecoverAll(graph_, tmp_.file("sound"));
  const auto whole = FilesBelow(tmp_.file("sound"));
  // Where the largest file's data lies on the disk: the middle of it fails.
  Extent where{0, 0};
  for (CFileSystemNode* root : graph_.GetRoots())
    for (CFileNode* n = root; n; n = NextInSubtree(n, root)) {
      int64_t base = 0;
      int spc = 0;
      IFileProperties* p = n->GetProperties();
      if (n == root || !p || (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) || n->GetFileSystemInfo(&base, &spc) != 1) continue;
      std::unique_ptr<IDataRunList> list(p->CreateDataRunList());
      if (!list || list->IsResident() || list->Runs().empty()) continue;
      const CDataRun& run = list->Runs().front();
      if (static_cast<uint64_t>(run.Length * spc) > where.count)
        where = {kNtfsStart + static_cast<uint64_t>(base + run.Start * spc), static_cast<uint64_t>(run.Length * spc)};
    }
  ASSERT_GE(where.count, 16u);
  const Extent dead{where.first + where.count / 4, where.count / 2};
  graph_.ReleaseController(true);
  graph_.SelectPartition(nullptr);
  const uint64_t bytes = fs::file_size(image_);

  // Each session opens the disk anew, as the program started again does: its map starts empty.
  struct Session {
    FakeDrive drive;
    EnumCollectPartition enumerator{false};
    explicit Session(const std::string& image, uint64_t bytes, const Extent* fault) : drive(bytes) {
      EXPECT_TRUE(drive.SetContentFile(image));
      if (fault) drive.FailStretch(fault->first, fault->count);
      ClearInstalledDriveTable();
      InstallDriveTable({drive.Entry()});
      enumerator.StartEnumThread();
      EXPECT_TRUE(enumerator.WaitUntilIdle(60000));
    }
  };
  const auto unreadOnDisk = [&](IStorageDevice* target) {
    std::vector<uint8_t> unread(bytes / 512, 0);
    for (uint64_t s = 0; s < target->GetTotalSectors(); ++s)
      if (target->CountUnreadSectors(s, 1)) unread[kNtfsStart + s] = 1;
    return unread;
  };
  const std::string rsf = tmp_.file("failing.rsf");
  uint64_t saved = 0;
  // Each result is shown (and saved) by a browser of its own.
  RecordingResultTree shown[3];
  {
    graph_.SetResultTree(&shown[0]);
    Session failing(image_, bytes, &dead);
    ASSERT_EQ(failing.enumerator.GetPartitionList().size(), 2u);
    graph_.SelectPartition(const_cast<CDiskVolumeInfo*>(&failing.enumerator.GetPartitionList()[0]));
    const int before = strip_.finishedCount.load();
    ASSERT_EQ(graph_.DoScan(RECOVERY_MODE_QUICK), 0);
    ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() > before; }));
    RecoverAll(graph_, tmp_.file("first"));
    ASSERT_TRUE(WaitUntil([&] { return !graph_.IsReadingBack(); }, std::chrono::seconds(60)));
    saved = graph_.CountUnreadSectorsNow();
    ASSERT_GT(saved, 0u) << "the recovery met the failing stretch";
    ASSERT_TRUE(Save(rsf, &shown[0]));
    graph_.ReleaseController(true);
  }
  {
    SCOPED_TRACE("loaded while the disk still fails");
    graph_.SetResultTree(&shown[1]);
    Session failing(image_, bytes, &dead);
    ScanResultTask task(0, &graph_, &failing.enumerator);
    task.Path = rsf;
    ASSERT_TRUE(task.Start());
    task.Wait();
    ASSERT_TRUE(task.Succeeded());
    EXPECT_EQ(graph_.UnreadSectors.load(), saved);
    EXPECT_EQ(graph_.CountUnreadSectorsNow(), saved);
    std::vector<uint8_t> unread = unreadOnDisk(graph_.GetScanDevice());
    failing.drive.ClearReads();
    RecoverAll(graph_, tmp_.file("failing"));
    EXPECT_TRUE(testsupport::GoodSectorsFirst(failing.drive.Reads(), std::move(unread)))
        << "a read where the save knew the disk failing came before the files' good sectors";
    EXPECT_GE(graph_.CountUnreadSectorsNow(), dead.count / 2) << "what still fails is counted";
    graph_.ReleaseController(true);
  }
  {
    SCOPED_TRACE("loaded when the disk reads well again");
    graph_.SetResultTree(&shown[2]);
    Session sound(image_, bytes, nullptr);
    ScanResultTask task(0, &graph_, &sound.enumerator);
    task.Path = rsf;
    ASSERT_TRUE(task.Start());
    task.Wait();
    ASSERT_TRUE(task.Succeeded());
    EXPECT_EQ(graph_.CountUnreadSectorsNow(), saved) << "not read yet, as the save knew it";
    RecoverAll(graph_, tmp_.file("healed"));
    ASSERT_TRUE(WaitUntil([&] { return !graph_.IsReadingBack(); }, std::chrono::seconds(60)));
    EXPECT_EQ(graph_.CountUnreadSectorsNow(), 0u);
    EXPECT_EQ(graph_.UnreadSectors.load(), 0u);
    EXPECT_EQ(FilesBelow(tmp_.file("healed")), whole);
    graph_.ReleaseController(true);
  }
  graph_.SetResultTree(&tree_);
  ClearInstalledDriveTable();
  InstallDriveTable(ParseDriveList(image_));
}

namespace {

// A browser whose save is cancelled from inside, after the target was written.
class CancellingTree : public RecordingResultTree {
 public:
  explicit CancellingTree(RecordingResultTree& inner) : inner_(inner) {}
  bool ExportToRSData(IRSData* writer, IDIRBuildCallback* progress) override {
    static_cast<ScanResultTask*>(progress)->Cancel();
    return inner_.ExportToRSData(writer, progress);
  }

 private:
  RecordingResultTree& inner_;
};

struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

}  // namespace

TEST_F(ScanResultTaskTest, AFailedSaveNeverCostsTheOlderFile) {
  Scan(1);
  const std::string folder = tmp_.file("saves");
  fs::create_directory(folder);
  const std::string rsf = folder + "/result.rsf";
  ASSERT_TRUE(Save(rsf));
  const std::vector<uint8_t> older = testsupport::ReadFileBytes(rsf);
  ASSERT_GT(older.size(), 500u);

  struct Case {
    const char* what;
    std::function<bool()> save;
  };
  CancellingTree cancelling(tree_);
  const Case cases[] = {
      {"no target selected", [&] {
         CDiskVolumeInfo* selected = graph_.GetSelectedPartition();
         graph_.SelectPartition(nullptr);
         const bool ok = Save(rsf);
         graph_.SelectPartition(selected);
         return ok;
       }},
      {"write failure", [&] {
         FileSizeLimit limit(older.size() / 2);
         return Save(rsf);
       }},
      {"cancel mid-trees", [&] { return Save(rsf, &cancelling); }},
      {"no open folder given", [&] { return Save(rsf, nullptr, CreatedOwner::Keep, false); }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.save()) << c.what;
    EXPECT_EQ(testsupport::ReadFileBytes(rsf), older) << c.what;
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"result.rsf"}) << c.what;
  }
  EXPECT_TRUE(LogHas(programDir_, "SaveRestoreScanResult::ExportThread 223"));

  // A successful save replaces the file; run as root for a user, it is theirs only when the
  // caller says the folder is theirs.
  const bool root = geteuid() == 0;
  for (const CreatedOwner owner : {CreatedOwner::Keep, CreatedOwner::InvokingUser}) {
    if (root) {
      setenv("SUDO_UID", "4242", 1);
      setenv("SUDO_GID", "4243", 1);
    }
    ASSERT_TRUE(Save(rsf, nullptr, owner));
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    struct stat st {};
    ASSERT_EQ(lstat(rsf.c_str(), &st), 0);
    if (root) {
      EXPECT_EQ(st.st_uid, owner == CreatedOwner::Keep ? 0u : 4242u);
    }
  }
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"result.rsf"});

  // A symlink at the chosen name is replaced, never written through.
  const std::string victim = folder + "/victim";
  testsupport::WriteFileBytes(victim, {1, 2, 3});
  fs::remove(rsf);
  fs::create_symlink(victim, rsf);
  ASSERT_TRUE(Save(rsf));
  EXPECT_EQ(testsupport::ReadFileBytes(victim), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rsf)));
  EXPECT_TRUE(Load(rsf));
}

namespace {

void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A result file written section by section, each given as its raw data.
void WriteRsf(const std::string& path, const std::vector<std::pair<GUID, std::vector<uint8_t>>>& sections,
              uint32_t version = 1) {
  CRSDataEx writer(1);
  ASSERT_TRUE(writer.Open(path.c_str(), 1));
  RSFileHeader header;
  header.version = version;
  ASSERT_TRUE(writer.WriteHeader(&header));
  for (const auto& [id, data] : sections) {
    writer.OpenSection(&id);
    if (!data.empty()) writer.Write(data.data(), static_cast<unsigned>(data.size()));
    writer.CloseSection();
  }
  writer.Close();
}

// A section of one compressed block whose stream inflates to 64 KiB of zeros: far past the
// 4096 bytes a block holds.
std::vector<uint8_t> BombSection(const GUID& id) {
  const std::vector<uint8_t> zeros(65536, 0);
  std::vector<uint8_t> z(compressBound(zeros.size()));
  uLongf n = z.size();
  EXPECT_EQ(compress2(z.data(), &n, zeros.data(), zeros.size(), 9), Z_OK);
  RSSectionHeader header;
  header.id = id;
  header.length = static_cast<uint32_t>(2 + n);
  std::vector<uint8_t> out(kRSSectionHeaderBytes);
  EncodeRSSectionHeader(header, out.data());
  out.push_back(static_cast<uint8_t>(n - 1));
  out.push_back(static_cast<uint8_t>(((n - 1) >> 8) | 0x80));
  out.insert(out.end(), z.begin(), z.begin() + static_cast<long>(n));
  return out;
}

std::vector<uint8_t> Locations(const std::string& text) {
  std::vector<uint8_t> v;
  PutU32(v, static_cast<uint32_t>(text.size()));
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

}  // namespace

TEST_F(ScanResultTaskTest, DamagedFilesFailWithTheirTraceLineAndSelectNothing) {
  testsupport::MemRSData targetBytes;
  CScanTargetSerializer(&targetBytes).WritePartitionSection(Target(1));
  // Trees built in code: one root with one carved file.
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT32);
  CRAWFileProperties* folder = CreateRawFileProperties();
  SetRawFolderProperties(folder, "R");
  root->SetProperties(folder);
  CFileNode* file = CreateFileNode();
  CRAWFileProperties* fileProps = CreateRawFileProperties();
  fileProps->SetRawFileName("f.bin");
  file->SetProperties(fileProps);
  root->AddChild(file);
  testsupport::MemRSData treeBytes;
  ASSERT_TRUE(SaveFileTrees({root}, &treeBytes, nullptr));
  DeleteFileTree(root);
  std::vector<uint8_t> badRoot = treeBytes.Bytes();
  badRoot[4] = 2;

  const std::string good = tmp_.file("good.rsf");
  WriteRsf(good, {{LocationsSectionId, Locations("/a;/b;")},
                  {PartitionSectionId, targetBytes.Bytes()},
                  {FileTreeSectionId, treeBytes.Bytes()}});
  ASSERT_TRUE(Load(good));
  EXPECT_EQ(graph_.GetRoots().size(), 1u);
  std::vector<std::string> filters;
  for (const auto& call : tree_.Calls())
    if (call.op == "AddLocationFilter") filters.push_back(call.text);
  EXPECT_EQ(filters, (std::vector<std::string>{"/a", "/b"}));
  graph_.ReleaseController(true);
  graph_.SelectPartition(nullptr);

  const std::vector<uint8_t> goodBytes = testsupport::ReadFileBytes(good);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int traceLine;  // 0: thrown, no line of its own
  };
  auto mutated = [&goodBytes](size_t at, uint8_t value) {
    return [&goodBytes, at, value](const std::string& p) {
      std::vector<uint8_t> b = goodBytes;
      b[at] = value;
      testsupport::WriteFileBytes(p, b);
    };
  };
  const Case cases[] = {
      {"missing file", [](const std::string&) {}, 301},
      {"bad checksum", mutated(20, static_cast<uint8_t>(goodBytes[20] ^ 1)), 308},
      {"version 0", [&](const std::string& p) { WriteRsf(p, {}, 0); }, 314},
      {"version 5", [&](const std::string& p) { WriteRsf(p, {}, 5); }, 0},
      {"header only", [&](const std::string& p) { WriteRsf(p, {}); }, 0},
      {"locations length 0xFFFFFFFF", [&](const std::string& p) {
         std::vector<uint8_t> huge;
         PutU32(huge, 0xFFFFFFFFu);
         WriteRsf(p, {{LocationsSectionId, huge}});
       }, 0},
      {"no matching target", [&](const std::string& p) {
         std::vector<uint8_t> other = targetBytes.Bytes();
         other[125] ^= 1;  // the first extent's start sector
         WriteRsf(p, {{LocationsSectionId, Locations("")}, {PartitionSectionId, other}, {FileTreeSectionId, treeBytes.Bytes()}});
       }, 363},
      {"bad root marker", [&](const std::string& p) {
         WriteRsf(p, {{LocationsSectionId, Locations("")}, {PartitionSectionId, targetBytes.Bytes()}, {FileTreeSectionId, badRoot}});
       }, 376},
      {"trees whose first block inflates past its 4 KiB", [&](const std::string& p) {
         WriteRsf(p, {{LocationsSectionId, Locations("")}, {PartitionSectionId, targetBytes.Bytes()}});
         std::vector<uint8_t> f = testsupport::ReadFileBytes(p);
         const std::vector<uint8_t> bomb = BombSection(FileTreeSectionId);
         f.insert(f.end(), bomb.begin(), bomb.end());
         testsupport::WriteFileBytes(p, f);
       }, 0},
      {"trees cut short", [&](const std::string& p) {
         std::vector<uint8_t> cut(treeBytes.Bytes().begin(), treeBytes.Bytes().end() - 6);
         WriteRsf(p, {{LocationsSectionId, Locations("")}, {PartitionSectionId, targetBytes.Bytes()}, {FileTreeSectionId, cut}});
       }, 0},
  };
  for (const Case& c : cases) {
    const std::string path = tmp_.file(std::string("bad-") + std::to_string(&c - cases) + ".rsf");
    c.make(path);
    EXPECT_FALSE(Load(path)) << c.what;
    EXPECT_EQ(graph_.GetSelectedPartition(), nullptr) << c.what;
    EXPECT_TRUE(graph_.GetRoots().empty()) << c.what;
    if (c.traceLine) {
      EXPECT_TRUE(LogHas(programDir_, "SaveRestoreScanResult::ImportThread " + std::to_string(c.traceLine))) << c.what;
    }
  }
  // Every byte cut off the end.
  for (size_t n = 0; n < goodBytes.size(); n += 7) {
    const std::string path = tmp_.file("cut.rsf");
    testsupport::WriteFileBytes(path, std::vector<uint8_t>(goodBytes.begin(), goodBytes.begin() + static_cast<long>(n)));
    EXPECT_FALSE(Load(path)) << n;
    EXPECT_EQ(graph_.GetSelectedPartition(), nullptr) << n;
  }
}

namespace {

class RecordingTask : public ScanResultTask {
 public:
  using ScanResultTask::ScanResultTask;
  int SetPos(int position) override {
    const int r = ScanResultTask::SetPos(position);
    percentages.push_back(Percentage());
    return r;
  }
  std::vector<int> percentages;
};

}  // namespace

TEST_F(ScanResultTaskTest, ProgressRisesAboveFortyAndStaysBelowAHundredUntilTheEnd) {
  Scan(1);
  const std::string rsf = tmp_.file("p.rsf");
  DirHandle folder;
  ASSERT_EQ(OpenFolderOfPath(rsf.c_str(), &folder), 0);
  for (int save : {1, 0}) {
    RecordingTask task(save, &graph_, &enumerator_);
    task.Path = rsf;
    task.FolderFd = folder.fd();
    ASSERT_TRUE(task.Start());
    task.Wait();
    ASSERT_TRUE(task.Succeeded()) << save;
    ASSERT_FALSE(task.percentages.empty()) << save;
    EXPECT_GT(task.percentages.front(), 40) << save;
    for (size_t i = 1; i < task.percentages.size(); ++i) EXPECT_GE(task.percentages[i], task.percentages[i - 1]);
    EXPECT_LT(task.percentages.back(), 100) << save;
    EXPECT_EQ(task.Percentage(), 100) << save;
  }
}

TEST_F(ScanResultTaskTest, LoadWaitsForTheEnumerationInSecondStepsUntilCancelled) {
  const std::string rsf = tmp_.file("wait.rsf");
  WriteRsf(rsf, {{LocationsSectionId, Locations("/x;")}});
  for (const char* how : {"cancel", "exiting"}) {
    EnumCollectPartition idle(false);  // never ran: not done
    testsupport::FakeClock clock;
    const uint64_t start = clock.NowMillis();
    ScanResultTask task(0, &graph_, &idle);
    task.Path = rsf;
    ASSERT_TRUE(task.Start());
    ASSERT_TRUE(WaitUntil([&] { return clock.NowMillis() >= start + 3000; }));
    EXPECT_EQ((clock.NowMillis() - start) % ScanResultTask::kEnumPollMillis, 0u);
    if (std::string(how) == "cancel") {
      task.Cancel();
    } else {
      graph_.bExiting = 1;
    }
    task.Wait();
    graph_.bExiting = 0;
    EXPECT_FALSE(task.Succeeded()) << how;
    EXPECT_EQ(graph_.GetSelectedPartition(), nullptr) << how;
  }
}

TEST_F(ScanResultTaskTest, CancelWhileFilingTheTreesCountsNoMoreAndDoesNotSucceed) {
  Scan(1);
  const int files = graph_.FileCount.load();
  ASSERT_GT(files, 1);
  const std::string rsf = tmp_.file("filing.rsf");
  ASSERT_TRUE(Save(rsf));
  RecordingResultTree shown;
  graph_.SetResultTree(&shown);
  ScanResultTask task(0, &graph_, &enumerator_);
  task.Path = rsf;
  shown.onCall = [&task](const std::string& op) {
    if (op == "AddFileSystemNodeEx") task.Cancel();
  };
  ASSERT_TRUE(task.Start());
  task.Wait();
  EXPECT_FALSE(task.Succeeded());
  EXPECT_EQ(graph_.GetScanMode(), RECOVERY_MODE_LOADED);
  EXPECT_LE(graph_.FileCount.load(), 1);  // the walk stopped at the first file, and no recount
  EXPECT_FALSE(graph_.GetRoots().empty());
  graph_.ReleaseController(true);
  graph_.SetResultTree(&tree_);
}

namespace {

// The saved trees of one root over a chain of `depth` folders, from the saver's own bytes for
// chains of one and two: each further level adds what the second did. Building and saving a
// million nodes would cost more than the load this is for.
std::vector<uint8_t> DeepChainTrees(int depth) {
  auto saved = [](int levels) {
    CFileSystemNode* root = CreateFileSystemNode();
    root->SetFileSystemType(FS_FAT32);
    CRAWFileProperties* rootProps = CreateRawFileProperties();
    SetRawFolderProperties(rootProps, "R");
    root->SetProperties(rootProps);
    CFileNode* at = root;
    for (int i = 0; i < levels; ++i) {
      CFileNode* d = CreateFileNode();
      CRAWFileProperties* p = CreateRawFileProperties();
      SetRawFolderProperties(p, "d");
      d->SetProperties(p);
      at->AddChild(d);
      at = d;
    }
    testsupport::MemRSData out;
    EXPECT_TRUE(SaveFileTrees({root}, &out, nullptr));
    DeleteFileTree(root);
    return out.Bytes();
  };
  const std::vector<uint8_t> one = saved(1), two = saved(2);
  // one: head, level, end; two: head, level, level, end (a level is a record and the end of
  // its parent's children; the last end closes the deepest folder).
  const size_t level = two.size() - one.size(), end = 4;
  EXPECT_GT(one.size(), level + end);
  const size_t head = one.size() - level - end;
  std::vector<uint8_t> out(head + level * static_cast<size_t>(depth) + end);
  std::memcpy(out.data(), one.data(), head);
  for (size_t i = 0; i < static_cast<size_t>(depth); ++i) std::memcpy(&out[head + i * level], &two[head], level);
  std::memcpy(&out[out.size() - end], &one[one.size() - end], end);
  std::vector<uint8_t> check(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(head + 2 * level));
  check.insert(check.end(), one.end() - end, one.end());
  EXPECT_EQ(check, two);  // the splice gives the saver's bytes back
  return out;
}

}  // namespace

TEST_F(ScanResultTaskTest, ReleaseFreesADeepLoadedChain) {
  constexpr int kDepth = 1000000;
  testsupport::MemRSData target;
  CScanTargetSerializer(&target).WritePartitionSection(Target(1));
  const std::string rsf = tmp_.file("deep.rsf");
  WriteRsf(rsf, {{LocationsSectionId, Locations("")}, {PartitionSectionId, target.Bytes()},
                 {FileTreeSectionId, DeepChainTrees(kDepth)}});
  ASSERT_TRUE(Load(rsf));
  const std::vector<CFileSystemNode*> roots = graph_.GetRoots();
  ASSERT_EQ(roots.size(), 1u);
  int depth = 0;
  for (CFileNode* n = roots[0]->GetFirstChild(); n; n = n->GetFirstChild()) ++depth;
  EXPECT_EQ(depth, kDepth);
  graph_.ReleaseController(true);  // ASan: every node and properties object freed, no recursion
  EXPECT_TRUE(graph_.GetRoots().empty());
}

TEST_F(ScanResultTaskTest, AnImageTargetIsReopenedByItsPathAndRecoversByteExact) {
  const std::string plain = tmp_.file("fat12.img");
  targetstest::DecompressXzToFile(std::string(PARTITIONED_FIXTURES) + "/../fat/fat12.img.xz", plain);
  testsupport::SplitImageSpec spec;
  spec.partChunks = {12, 20};
  const testsupport::SplitImage split =
      testsupport::WriteSplitImage(tmp_.path(), testsupport::ReadFileBytes(plain), spec);
  auto device = std::make_unique<CImageFileDeviceWithDecompress>(split.main.c_str());
  ASSERT_TRUE(device->IsImageComplete());
  uint8_t packed[kDiskVolumeInfoSize] = {};
  packed[0] = 1;
  std::memcpy(packed + kImagePathOffset, split.main.data(), split.main.size());
  CDiskVolumeInfo record;
  UnpackDiskVolumeInfo(packed, sizeof packed, record);
  record.FileSystemType = FS_FAT12;
  record.Device = device.get();
  graph_.SelectPartition(nullptr);
  graph_.SelectPartition(&record);
  const int before = strip_.finishedCount.load();
  ASSERT_EQ(graph_.DoScan(RECOVERY_MODE_QUICK), 0);
  ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() > before; }));
  graph_.WaitScanThread();
  const std::vector<std::string> scanned = Listing(graph_.GetRoots());
  ASSERT_FALSE(scanned.empty());
  RecoverAll(graph_, tmp_.file("after-scan"));
  const std::string rsf = tmp_.file("image.rsf");
  ASSERT_TRUE(Save(rsf));

  // The target section: the record with the path at byte 280, and nothing after it.
  {
    CRSDataEx reader(0);
    ASSERT_TRUE(reader.Open(rsf.c_str(), 0));
    reader.OpenSection(&PartitionSectionId);
    uint8_t stored[kDiskVolumeInfoSize];
    ASSERT_EQ(reader.Read(stored, sizeof stored), sizeof stored);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored) + kImagePathOffset), split.main);
    uint8_t more;
    EXPECT_THROW(reader.Read(&more, 1), CRSException);
  }

  ASSERT_TRUE(Load(rsf));
  EXPECT_EQ(LoadedTarget.Kind, 1u);
  ASSERT_NE(graph_.GetScanDevice(), nullptr);
  EXPECT_NE(graph_.GetScanDevice(), device.get());  // opened anew from the stored path
  EXPECT_EQ(Listing(graph_.GetRoots()), scanned);
  RecoverAll(graph_, tmp_.file("after-load"));
  const auto expected = FilesBelow(tmp_.file("after-scan"));
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(FilesBelow(tmp_.file("after-load")), expected);
}

namespace {

// A dynamic target found by a fresh enumeration over the drives installed now, or null.
CDiskVolumeInfo* DynamicTarget(EnumCollectPartition& enumerator) {
  enumerator.StartEnumThread();
  if (!enumerator.WaitUntilIdle(60000)) return nullptr;
  CDiskVolumeInfo* found = nullptr;
  for (const CDiskVolumeInfo& t : enumerator.GetPartitionList()) {
    if (t.VolumeClass != 1) continue;
    EXPECT_EQ(found, nullptr) << "more than one dynamic target";
    found = const_cast<CDiskVolumeInfo*>(&t);
  }
  return found;
}

}  // namespace

// A RAID-5 volume over three member disks: the save keeps one fingerprint per member, and a
// fresh enumeration in a fresh driver finds the same volume again and recovers from it.
TEST(ScanResultTaskDynamicTest, ARaid5TargetStoresThreeFingerprintsAndReloads) {
  InstallFileSystemAnalyzers();
  testsupport::FakeClock clock;
  testsupport::ProgramDirOverride programDir;
  testsupport::TempDir work;
  const std::string volume = work.file("volume.img");
  testsupport::WriteFileBytes(volume, NtfsImage("ntfs512"));
  const std::string cmd = "python3 '" SELVO_LDM_GENERATOR "' --volume '" + volume +
                          "' --layout raid5 --sector-size 512 --table mbr --out '" + work.path() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::remove(volume.c_str());
  std::vector<DriveEntry> table;
  for (int k = 0; k < 3; ++k) table.push_back(ParseDriveList(work.file("member" + std::to_string(k) + ".img")).front());
  ASSERT_FALSE(testsupport::FileExists(work.file("member3.img")));
  InstallDriveTable(table);
  struct Uninstall {
    ~Uninstall() { ClearInstalledDriveTable(); }
  } uninstall;

  // The deleted files the scan finds on the volume, by their own digests; the larger ones span
  // several 64 KiB stripes, so more than one member.
  std::vector<std::pair<std::string, std::string>> survivors;  // path under the root, SHA-256
  for (const JsonValue& e : NtfsTruth("ntfs512")["entries"].items)
    if (e["kind"].text != "folder" && FoundDeleted(e))
      survivors.emplace_back(e["path"].text.substr(0, e["path"].text.rfind('/') + 1) + e["names"][0].text,
                             e["sha256"].text);
  ASSERT_FALSE(survivors.empty());

  const std::string rsf = work.file("raid5.rsf");
  std::vector<std::string> scanned;
  int files = 0;
  uint64_t bytes = 0;
  {
    EnumCollectPartition enumerator(false);
    CDiskVolumeInfo* target = DynamicTarget(enumerator);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(GetExtentCount(*target), 3);
    std::vector<IStorageDevice*> members;
    for (int i = 0; i < 3; ++i) members.push_back(target->Extents[i].Disk);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(std::unique(members.begin(), members.end()), members.end()) << "one extent per member disk";

    testsupport::TestProgressStrip strip;
    RecordingResultTree tree;
    RecoveryGraph graph;
    graph.SetProgressSink(&strip);
    graph.SetResultTree(&tree);
    graph.SetFileTypes(127);
    graph.SelectPartition(target);
    ASSERT_EQ(graph.DoScan(RECOVERY_MODE_QUICK), 0);
    ASSERT_TRUE(WaitUntil([&] { return strip.finishedCount.load() > 0; }));
    graph.WaitScanThread();
    scanned = Listing(graph.GetRoots());
    ASSERT_FALSE(scanned.empty());
    files = graph.FileCount.load();
    bytes = graph.TotalBytes.load();
    {
      DirHandle folder;
      ASSERT_EQ(OpenFolderOfPath(rsf.c_str(), &folder), 0);
      ScanResultTask task(1, &graph, &enumerator);
      task.Path = rsf;
      task.FolderFd = folder.fd();
      ASSERT_TRUE(task.Start());
      task.Wait();
      ASSERT_TRUE(task.Succeeded());
    }

    // The target section: the record, then exactly one fingerprint per member, in extent order.
    CRSDataEx reader(0);
    ASSERT_TRUE(reader.Open(rsf.c_str(), 0));
    reader.OpenSection(&PartitionSectionId);
    uint8_t stored[kDiskVolumeInfoSize];
    ASSERT_EQ(reader.Read(stored, sizeof stored), sizeof stored);
    EXPECT_EQ(stored[0], 0);  // a target on the machine's disks
    for (int i = 0; i < 3; ++i) {
      DiskFingerprint saved, now;
      ASSERT_EQ(reader.Read(saved.Bytes, sizeof saved.Bytes), sizeof saved.Bytes) << i;
      ASSERT_TRUE(MakeDiskFingerprint(target->Extents[i].Disk, &now)) << i;
      EXPECT_EQ(saved, now) << i;
    }
    uint8_t more;
    EXPECT_THROW(reader.Read(&more, 1), CRSException);
    reader.Close();

    graph.ReleaseController(true);
    graph.SelectPartition(nullptr);
    graph.SetResultTree(nullptr);
    graph.SetProgressSink(nullptr);
  }

  // A fresh enumerator and driver, as in a later process.
  EnumCollectPartition enumerator(false);
  CDiskVolumeInfo* target = DynamicTarget(enumerator);
  ASSERT_NE(target, nullptr);
  testsupport::TestProgressStrip strip;
  RecordingResultTree tree;
  RecoveryGraph graph;
  graph.SetProgressSink(&strip);
  graph.SetResultTree(&tree);
  graph.SetFileTypes(127);
  {
    ScanResultTask task(0, &graph, &enumerator);
    task.Path = rsf;
    ASSERT_TRUE(task.Start());
    task.Wait();
    ASSERT_TRUE(task.Succeeded());
  }
  EXPECT_EQ(graph.GetSelectedPartition(), &LoadedTarget);
  EXPECT_EQ(LoadedTarget.VolumeClass, 1u);
  EXPECT_EQ(graph.GetScanDevice(), target->Device);
  EXPECT_EQ(graph.GetScanMode(), RECOVERY_MODE_LOADED);
  EXPECT_EQ(Listing(graph.GetRoots()), scanned);
  EXPECT_EQ(graph.FileCount.load(), files);
  EXPECT_EQ(graph.TotalBytes.load(), bytes);

  const std::string dir = work.file("after-load");
  RecoverAll(graph, dir);
  ASSERT_EQ(graph.GetRoots().size(), 1u);
  const std::string base = dir + "/" + graph.GetRoots()[0]->GetProperties()->GetName();
  for (const auto& [path, sha] : survivors) {
    ASSERT_TRUE(testsupport::FileExists(base + path)) << path;
    EXPECT_EQ(testsupport::Sha256OfFile(base + path), sha) << path;
  }

  graph.ReleaseController(true);
  graph.SelectPartition(nullptr);
  graph.SetResultTree(nullptr);
  graph.SetProgressSink(nullptr);
}
