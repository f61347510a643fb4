// The scan driver with scripted controllers: what reaches the strip and the browser, the totals,
// the end notice, and the lifecycle of scan and release threads (no self-join, no cross-talk,
// no controller deleted while its thread runs).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/RecoveryGraph.h"
#include "model/FileNode.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "platform/Event.h"
#include "platform/IniFile.h"
#include "storage/ScanSettings.h"
#include "storage/ScanTarget.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FaultyDevice.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/support/Wait.h"

using testsupport::FakeClock;
using testsupport::MemDevice;
using testsupport::ProgramDirOverride;
using testsupport::RecordingResultTree;
using testsupport::TestProgressStrip;
using testsupport::WaitUntil;

namespace {

// Set when the thread that ran a scripted Scan has exited (thread_local destructors run then).
struct ThreadExitFlag {
  // Stays null on a thread that never ran a scripted Scan, so the exit of such a thread writes
  // nothing.
  std::atomic<bool>* flag = nullptr;
  ~ThreadExitFlag() {
    if (flag) *flag = true;
  }
};
// One instance per thread, so Scan arms the flag of just the thread it runs on. The log it points
// into must still exist when that thread ends; the fixture's logs_ holds a reference to each log
// until after TearDown has destroyed the driver.
thread_local ThreadExitFlag t_exitFlag;

// Makes a fresh properties object for the caller to hand to SetProperties; the tests never free it
// themselves. With folder set the size is ignored.
CNTFSFileProperties* Props(const char* name, int64_t size, bool folder = false) {
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  if (folder) {
    SetNtfsFolderProperties(p, name);
  } else {
    p->SetName(name);
    p->SetFileSize(size);
    p->SetAttributes(0x20);
  }
  return p;
}

// A scripted controller. Everything it is asked is recorded in its shared state, which outlives
// it, so tests can look after the driver deleted it.
struct ControllerLog {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::atomic<int> stops{0};
  // Set as the last act of the controller's destructor, so a test that has seen it true can read
  // deletedBeforeThreadExit and get the final answer.
  std::atomic<bool> deleted{false};
  // Written by t_exitFlag's destructor at the very end of the scan thread, which is later than the
  // return from Scan.
  std::atomic<bool> scanThreadExited{false};
  // Sticky evidence of a wrong deletion order: once set it is not cleared, so tests may check it
  // long afterwards.
  std::atomic<bool> deletedBeforeThreadExit{false};
  std::atomic<bool> inScan{false};
  // Keeps the default id until Scan is entered. The controller's destructor uses that to tell a
  // controller that never scanned from one whose scan thread must have ended first.
  std::thread::id scanThread;
  void Add(const std::string& c) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(c);
  }
  // Returns a copy made under the lock, so a test can compare it while a scan thread goes on
  // adding entries.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class FakeController;
using ScanBody = std::function<int(FakeController&, IStorageDevice*, IProgress*, IDirectoryTree*)>;

// Plays one script: Scan runs the given body on the driver's scan thread, and what the body
// returns is Scan's result. Stop only raises a flag, so a body chooses whether to obey it, and
// "deaf" controllers can be scripted by not looking at it.
class FakeController : public IRecoveryController {
 public:
  FakeController(std::shared_ptr<ControllerLog> log, int initResult, ScanBody body)
      : log(std::move(log)), initResult_(initResult), body_(std::move(body)) {}
  ~FakeController() override {
    // Catches a deletion in the middle of Scan. The next check is wider: it also catches one after
    // Scan returned while its thread was still finishing. A controller whose Init failed never set
    // scanThread, so it passes both even though its thread may still be running.
    if (!log->scanThreadExited.load() && log->inScan.load()) log->deletedBeforeThreadExit = true;
    if (log->scanThread != std::thread::id() && !log->scanThreadExited.load()) log->deletedBeforeThreadExit = true;
    // The trees go before the deleted flag is raised, so seeing the flag means the nodes are gone
    // too.
    for (CFileNode* r : trees) DeleteFileTree(r);
    log->deleted = true;
  }
  int GetVersion() override { return 0; }
  int Init(IRecoveryFilter* f) override {
    log->Add("Init");
    // A null filter counts as a failed Init, so a driver that passed none would fail the scanning
    // tests with no check of their own for it.
    return f ? initResult_ : 0;
  }
  int Scan(IStorageDevice* d, IProgress* p, IDirectoryTree* t, const char* name, int loss) override {
    log->Add(std::string("Scan ") + (name ? name : "") + " " + std::to_string(loss));
    // Recorded before inScan is raised. Tests poll inScan, and once it is true the call entry, the
    // thread id and the exit flag are all in place.
    log->scanThread = std::this_thread::get_id();
    t_exitFlag.flag = &log->scanThreadExited;
    log->inScan = true;
    const int r = body_ ? body_(*this, d, p, t) : 0;
    log->inScan = false;
    return r;
  }
  // The controller frees itself here. Its log lives on through the shared pointer in the fixture.
  void Release() override { delete this; }
  void SetFileSystem(EFileSystemType type, const char* name) override {
    log->Add("SetFileSystem " + std::to_string(type) + " " + (name ? name : "(null)"));
  }
  int GetFileSystemInfo(CFileNode*, int64_t*, int*) override { return 0; }
  void Reserved1() override {}
  void Reserved2() override {}
  void Stop() override {
    // Counted rather than just flagged, so tests can tell one Stop from several and prove that a
    // new scan's controller got none.
    log->stops += 1;
    stopped = true;
  }

  // A root with the given files under it, handed to the browser with flag 1; the controller
  // owns the tree.
  CFileSystemNode* ShowTree(IDirectoryTree* tree, const std::vector<std::pair<const char*, int64_t>>& files) {
    CFileSystemNode* root = NewFileSystemNode();
    root->SetFileSystemType(FS_NTFS);
    root->SetProperties(Props("Root", 0, true));
    CFileNode* folder = NewFileNode();
    folder->SetProperties(Props("dir", 0, true));
    // The files sit two levels below the root, so the driver's totals come out right only if it
    // walks the whole tree. Neither the root nor this folder is counted as a file.
    root->AddChild(folder);
    for (const auto& [name, size] : files) {
      CFileNode* f = NewFileNode();
      f->SetProperties(Props(name, size));
      folder->AddChild(f);
    }
    // Taken into ownership before the browser call, so the tree is freed with the controller even
    // if the driver turns the root away.
    trees.push_back(root);
    tree->AddFileSystemNode(root, 1);
    return root;
  }

  std::shared_ptr<ControllerLog> log;
  // Written by whichever thread calls Stop and read by the body on the scan thread, hence atomic.
  // It stays true for the controller's life, so a later Scan on a further target sees the stop as
  // well.
  std::atomic<bool> stopped{false};
  std::vector<CFileSystemNode*> trees;

 private:
  int initResult_;
  ScanBody body_;
};

ScanProgressInfo Record(uint32_t kind, uint64_t total, uint64_t done) {
  ScanProgressInfo i;
  i.Kind = kind;
  i.TotalUnits = total;
  i.DoneUnits = done;
  return i;
}

// Waits, on a real-time limit, for a scripted controller to be stopped or a gate to open.
void WaitFor(const std::function<bool()>& cond) { ASSERT_TRUE(WaitUntil(cond)); }

// Wires a driver to a recording strip, a recording browser and scripted controllers. Scripts are
// matched by position: the nth controller made takes the nth script, whichever DoScan caused it.
// Controllers beyond the last script get a successful Init and a Scan that returns 0 at once.
class DriverTest : public ::testing::Test {
 protected:
  // Each DoScan makes the next scripted controller; their logs are kept in order.
  void Script(ScanBody body, int initResult = 1) {
    // Locked because the factory reads the scripts as well, and a test may add one while an
    // earlier scan is still blocked.
    std::lock_guard<std::mutex> lock(scriptMutex_);
    bodies_.push_back({std::move(body), initResult});
  }
  std::shared_ptr<ControllerLog> LogOf(size_t i) {
    std::lock_guard<std::mutex> lock(scriptMutex_);
    // Null until the factory has made that controller. Tests that poll right after DoScan
    // therefore check the pointer before looking at inScan.
    return i < logs_.size() ? logs_[i] : nullptr;
  }
  size_t ControllersMade() {
    std::lock_guard<std::mutex> lock(scriptMutex_);
    return logs_.size();
  }

  void SetUp() override {
    SetRecoveryControllerFactoryForTesting([this](int mode) -> IRecoveryController* {
      // Other modes get no controller and no log entry either, so they don't use up a script. The
      // test with mode 2 relies on this: its following mode 0 scan is still controller 0.
      if (mode != 0 && mode != 1) return nullptr;
      std::lock_guard<std::mutex> lock(scriptMutex_);
      auto log = std::make_shared<ControllerLog>();
      logs_.push_back(log);
      const size_t i = logs_.size() - 1;
      if (i < bodies_.size()) return new FakeController(log, bodies_[i].second, bodies_[i].first);
      return new FakeController(log, 1, nullptr);
    });
    target_.Device = &device_;
    target_.FileSystemType = FS_NTFS;
    // No drive letter is set, so the target's display name in the recorded calls is "Data
    // (*:NTFS)".
    target_.SetLabel("Data");
    graph_ = std::make_unique<RecoveryGraph>();
    graph_->SetProgressSink(&strip_);
    graph_->SetResultTree(&tree_);
    // Null empties the selection, while each further target is added to it. Calling
    // SelectPartition(&target_) again in a test therefore gives a scan with two targets.
    graph_->SelectPartition(nullptr);
    graph_->SelectPartition(&target_);
  }
  void TearDown() override {
    // Destroyed here and not left to the members' destructors: scriptMutex_, bodies_ and logs_ are
    // declared after graph_ and would go first, while a scan thread could still be using them. The
    // factory is taken away afterwards because its lambda captures this fixture.
    graph_.reset();
    SetRecoveryControllerFactoryForTesting(nullptr);
  }
  // Waits for the present scan thread to end completely (the notice included).
  void Finish() {
    // Polls with a limit first, so a scan that hangs fails the test instead of blocking it in the
    // wait below. The assertion only leaves Finish; the calling test carries on.
    ASSERT_TRUE(WaitUntil([&] { return !graph_->IsScanRunning(); }));
    graph_->WaitScanThread();
  }

  ProgramDirOverride programDir_;
  // The length of a scan and the hold before its notice are measured on this clock, which a
  // scripted body moves on with Advance.
  FakeClock clock_;
  // 16 sectors of 512 bytes, 8192 in all. The carved files test takes this size as its upper
  // limit.
  MemDevice device_{std::vector<uint8_t>(512 * 16)};
  CDiskVolumeInfo target_;
  TestProgressStrip strip_;
  RecordingResultTree tree_;
  std::unique_ptr<RecoveryGraph> graph_;

  std::mutex scriptMutex_;
  std::vector<std::pair<ScanBody, int>> bodies_;
  std::vector<std::shared_ptr<ControllerLog>> logs_;
};

TEST(RecoveryGraphNames, DisplayNamesOfTargets) {
  struct Case {
    const char* label;
    uint8_t letter;
    int32_t type;
    const char* expected;
  } cases[] = {
      {"Data", 'E', FS_NTFS, "Data (E:NTFS)"},   {"Data", 0, FS_NTFS, "Data (*:NTFS)"},
      {"Data", 'E', FS_UNKNOWN, "Data (E:UNKONWN)"}, {"Data", 'E', 9, "Data (E:)"},
      {"", 0, FS_EXFAT, " (*:EXFAT)"},           {"Fotos", 'C', FS_RAW, "Fotos (C:RAW)"},
      {"Data", 'E', -1, "Data (E:)"},
  };
  for (const Case& c : cases) {
    // A drive letter of 0 shows as an asterisk, and a type outside the known names, on either side
    // (9 or -1), gives nothing after the colon. An empty label still leaves the space before the
    // bracket.
    CDiskVolumeInfo r;
    r.SetLabel(c.label);
    r.DriveLetter = c.letter;
    r.FileSystemType = c.type;
    EXPECT_EQ(RecoveryGraph::FormatTargetName(r), c.expected);
  }
}

TEST_F(DriverTest, LoadedResultsStartNoThreadAndClearTheTotals) {
  // All fields start out non-zero, so the zeros checked below can only come from DoScan itself.
  graph_->FileCount = 5;
  graph_->TotalBytes = 5;
  graph_->FoundFileCount = 5;
  graph_->FoundBytes = 5;
  graph_->bCancel = 1;
  graph_->bPaused = 1;
  EXPECT_EQ(graph_->DoScan(4), 0);
  EXPECT_FALSE(graph_->IsScanRunning());
  EXPECT_EQ(graph_->GetScanMode(), RECOVERY_MODE_LOADED);
  for (int v : {graph_->FileCount.load(), graph_->bCancel.load(), graph_->bPaused.load()}) EXPECT_EQ(v, 0);
  EXPECT_EQ(graph_->TotalBytes.load(), 0u);
  EXPECT_EQ(graph_->FoundFileCount.load(), 0u);
  EXPECT_EQ(graph_->FoundBytes.load(), 0u);
  EXPECT_EQ(ControllersMade(), 0u);
}

// The count a recovery's summary gives: the disks' own, each sector once however often it was
// read, and of a loaded result the larger of the saved count and this session's.
TEST(RecoveryGraphUnread, TheDisksCountEachSectorOnceAndALoadedResultKeepsWhatIsKnown) {
  struct Case {
    const char* what;
    bool loaded;
    // Used for loaded results only. A fresh scan with 500 here still gives 12.
    uint64_t saved;  // the loaded result's count
    uint64_t expected;
  };
  // The disks below hold 12 unread sectors: 10 on the first (two targets over it), 2 on the other.
  const Case cases[] = {
      {"a scan", false, 0, 12},
      {"a scan whose earlier count was larger", false, 500, 12},
      {"loaded, its scan met fewer than this session", true, 3, 12},
      {"loaded, its scan met more", true, 40, 40},
      {"loaded, its count not known", true, RecoveryGraph::kUnreadNotKnown, 12},
      {"loaded, no more than the disks hold", true, 100000, 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemDevice first(std::vector<uint8_t>(128 * 512)), second(std::vector<uint8_t>(64 * 512));
    testsupport::FaultyDevice failing(&first), other(&second);
    // Sectors 20 to 29 fail, and the reads below cover 16 to 47, so all 10 are met in each pass.
    // With the 2 on the other disk, three passes meet 36 bad sectors, of which 12 are distinct.
    failing.FailRange(20, 10);
    other.FailRange(0, 2);
    std::vector<uint8_t> buffer(64 * 512);
    // The scan reads the stretch, a preview and the recovery read it again.
    for (int pass = 0; pass < 3; ++pass) {
      // The read reports 0 although it covers failing sectors; the unread ones show up only in the
      // count.
      EXPECT_EQ(failing.ReadSectors(buffer.data(), 16, 32), 0);
      EXPECT_EQ(other.ReadSectors(buffer.data(), 0, 64), 0);
    }
    CDiskVolumeInfo a, b, c2;
    a.Device = &failing;
    // The same device as target a. Adding up per target instead of per disk would give 22 instead
    // of 12.
    b.Device = &failing;
    c2.Device = &other;
    RecoveryGraph graph;
    graph.SelectPartition(&a);
    graph.SelectPartition(&b);
    graph.SelectPartition(&c2);
    // Set before DoScan, which must leave it alone for a loaded result: 40 stays 40 as the larger
    // number. 100000 is cut to the 128 + 64 = 192 sectors that the two disks have.
    graph.UnreadSectors = c.saved;
    if (c.loaded) {
      EXPECT_EQ(graph.DoScan(RECOVERY_MODE_LOADED), 0);
    }
    EXPECT_EQ(graph.CountUnreadSectorsNow(), c.expected);
    graph.SelectPartition(nullptr);
  }
}

TEST_F(DriverTest, ModesWithoutControllerOrAFailedInitEndWithoutNotice) {
  EXPECT_EQ(graph_->DoScan(2), 0);
  Finish();
  // -1 means that no controller could be made and -2, further down, that its Init failed. In both
  // cases the scan no longer counts as running and no controller is left behind.
  EXPECT_EQ(graph_->GetLastScanThreadResult(), -1);
  EXPECT_FALSE(graph_->IsScanRunning());
  EXPECT_EQ(graph_->GetController(), nullptr);

  Script(nullptr, /*initResult=*/0);
  EXPECT_EQ(graph_->DoScan(0), 0);
  Finish();
  EXPECT_EQ(graph_->GetLastScanThreadResult(), -2);
  EXPECT_FALSE(graph_->IsScanRunning());
  EXPECT_EQ(graph_->GetController(), nullptr);
  ASSERT_NE(LogOf(0), nullptr);
  EXPECT_TRUE(LogOf(0)->deleted.load());
  // After a failed Init the controller is asked for nothing more, neither SetFileSystem nor Scan.
  EXPECT_EQ(LogOf(0)->Calls(), std::vector<std::string>{"Init"});
  EXPECT_EQ(strip_.finishedCount.load(), 0);
}

TEST_F(DriverTest, AQuickScanReachesTheBrowserAndEndsWithOneNotice) {
  // A second override on top of the fixture's, so that the settings file and the log read at the
  // end are in a folder this test knows.
  ProgramDirOverride dir;
  IniFile::WriteInt(dir.file("Config.dat"), "register", "ScanRaw", 0);
  // A stop left over from an earlier scan. DoScan has to clear it, as checked below, or this scan
  // would end before its target.
  GetScanSettings().bStopScan = 1;
  graph_->nLossKind = 2;
  // Written on the scan thread and read by the test only after Finish has waited for that thread.
  CFileSystemNode* shown = nullptr;
  Script([&](FakeController& c, IStorageDevice* d, IProgress* p, IDirectoryTree* t) {
    EXPECT_EQ(d, &device_);
    EXPECT_EQ(p, &strip_);
    ScanProgressInfo r = Record(2, 1, 0);
    p->OnProgress(&r);
    shown = c.ShowTree(t, {{"a.jpg", 100}, {"b.doc", 50}});
    r = Record(4, 1, 1);
    p->OnProgress(&r);
    return 0;
  });
  ASSERT_EQ(graph_->DoScan(0), 0);
  Finish();
  auto log = LogOf(0);
  EXPECT_EQ(log->Calls(), (std::vector<std::string>{"Init", "SetFileSystem 3 Data (*:NTFS)", "Scan Data (*:NTFS) 2"}));
  EXPECT_EQ(strip_.finishedCount.load(), 1);
  // Both progress records had reached the strip by the time the notice came, so the notice is the
  // last thing it gets.
  EXPECT_EQ(strip_.recordsAtFinish.load(), 2);
  EXPECT_EQ(graph_->FileCount.load(), 2);
  // 100 + 50 from the two files; the root and the folder add nothing.
  EXPECT_EQ(graph_->TotalBytes.load(), 150u);
  EXPECT_EQ(graph_->GetRoots(), std::vector<CFileSystemNode*>{shown});
  EXPECT_EQ(tree_.Roots(), std::vector<CFileSystemNode*>{shown});
  // The controller outlives its scan because it owns the nodes the browser is showing. Releasing
  // it therefore has to empty the driver's list of roots too.
  IRecoveryController* controller = graph_->GetController();
  EXPECT_NE(controller, nullptr);
  EXPECT_EQ(GetScanSettings().bStopScan.load(), 0);
  EXPECT_EQ(GetScanSettings().bScanRaw.load(), 0);
  const std::string ownLog = testsupport::ReadFileText(dir.file("Bravik.log"));
  EXPECT_NE(ownLog.find("RecoveryGraph::DoScan 0"), std::string::npos);
  EXPECT_NE(ownLog.find("run to RecoveryGraph::ScanThread"), std::string::npos);
  EXPECT_NE(ownLog.find("run to RecoveryGraph::DoReCaculateCheckedFileInfo"), std::string::npos);

  graph_->ReleaseController(true);
  EXPECT_TRUE(log->deleted.load());
  EXPECT_EQ(graph_->GetController(), nullptr);
  EXPECT_TRUE(graph_->GetRoots().empty());
  // The settings object is shared by the tests, so the value changed through the settings file is
  // put back.
  GetScanSettings().bScanRaw = 1;
}

TEST_F(DriverTest, FoundFilesAreCountedUpTo2GiBOfBytesEach) {
  Script([&](FakeController&, IStorageDevice*, IProgress*, IDirectoryTree* t) {
    struct {
      const char* name;
      int64_t size;
      bool folder;
    } files[] = {{"exact", 0x80000000LL, false}, {"over", 0x80000001LL, false}, {"dir", 0, true}};
    // "exact" has 2 GiB and adds its bytes. "over" is one byte larger and counts as a file without
    // adding any. The folder counts for neither, which leaves 2 files and 0x80000000 bytes.
    for (auto& f : files) {
      CFileNode* n = NewFileNode();
      n->SetProperties(Props(f.name, f.size, f.folder));
      t->OnFileFound(n);
      // The node is deleted as soon as the call returns, so the driver may take figures from it
      // but must not keep the pointer.
      DeleteFileNode(n);
    }
    t->OnFileFound(nullptr);
    return 0;
  });
  graph_->DoScan(0);
  Finish();
  EXPECT_EQ(graph_->FoundFileCount.load(), 2u);
  EXPECT_EQ(graph_->FoundBytes.load(), 0x80000000u);
}

TEST_F(DriverTest, AShortScanIsHeldThreeSecondsBeforeItsNotice) {
  for (uint64_t scanMillis : {2000u, 12000u}) {
    SCOPED_TRACE(scanMillis);
    std::atomic<uint64_t> scanEnd{0};
    // scanMillis is copied because it belongs to one round of the loop, while the fixture keeps
    // the body longer. The references are used only during the scan, which Finish ends within the
    // same round.
    Script([&, scanMillis](FakeController&, IStorageDevice*, IProgress*, IDirectoryTree*) {
      clock_.Advance(scanMillis);
      scanEnd = clock_.NowMillis();
      return 0;
    });
    // The strip keeps counting over both rounds, so each one waits for one notice more than
    // before.
    const int before = strip_.finishedCount.load();
    graph_->DoScan(0);
    ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() == before + 1; }));
    const uint64_t held = clock_.NowMillis() - scanEnd.load();
    // A scan of 2000 ms is below 10000 and is held for 3000 more; one of 12000 ms gets its notice
    // at once.
    EXPECT_EQ(held, scanMillis < 10000 ? 3000u : 0u);
    Finish();
    graph_->ReleaseController(true);
  }
}

TEST_F(DriverTest, ExitingSkipsTheNotice) {
  Script([&](FakeController&, IStorageDevice*, IProgress*, IDirectoryTree*) {
    // Set from within the scan, so the driver has to look at it after Scan returns. The thread
    // still ends with result 0.
    graph_->bExiting = 1;
    return 0;
  });
  graph_->DoScan(0);
  Finish();
  EXPECT_EQ(strip_.finishedCount.load(), 0);
  EXPECT_EQ(graph_->GetLastScanThreadResult(), 0);
}

TEST_F(DriverTest, RootsAreKeptOnceAndTypesAbove8Refused) {
  CFileSystemNode* a = NewFileSystemNode();
  a->SetFileSystemType(FS_FAT32);
  CFileSystemNode* bad = NewFileSystemNode();
  bad->SetFileSystemType(static_cast<EFileSystemType>(9));
  EXPECT_EQ(graph_->AddRoot(a), 0);
  // Adding a root twice is not an error: it returns 0 and the list stays at one entry.
  EXPECT_EQ(graph_->AddRoot(a), 0);
  EXPECT_EQ(graph_->AddRoot(bad), -1);
  EXPECT_EQ(graph_->AddRoot(nullptr), -1);
  EXPECT_EQ(graph_->GetRoots(), std::vector<CFileSystemNode*>{a});
  EXPECT_EQ(graph_->RemoveRoot(bad), -1);
  EXPECT_EQ(graph_->RemoveRoot(a), 0);
  EXPECT_TRUE(graph_->GetRoots().empty());
  // RemoveRoot only takes the node off the list, so the test still owns both nodes and frees them.
  DeleteFileNode(a);
  DeleteFileNode(bad);
}

// Carved files lie inside one another (a picture within a document): their sum may pass the
// device's size, the found size never does. The other files found are counted as they are.
TEST_F(DriverTest, TheCarvedFilesCountNoMoreBytesThanTheDevice) {
  const uint64_t disk = 512 * 16;
  struct Case {
    const char* what;
    bool underPartition;  // the carved folder in a partition's tree, else the device's only root
    std::vector<std::pair<const char*, int64_t>> carved;
    // Only the carved part is limited. 6000 + 5000 = 11000 passes 8192, so the second case gives
    // 100000 + 8192. In the first, 6000 fits and is added whole.
    uint64_t expected;
  } cases[] = {
      {"carved within the disk", true, {{"a.jpg", 3000}, {"b.jpg", 3000}}, 100000 + 6000},
      {"carved past the disk", true, {{"a.doc", 6000}, {"a.jpg", 5000}}, 100000 + disk},
      {"carved only, past the disk", false, {{"a.zip", 6000}, {"a.jpg", 5000}, {"b.jpg", 4000}}, disk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script([&](FakeController& fc, IStorageDevice*, IProgress*, IDirectoryTree* t) {
      CFileSystemNode* raw = NewFileSystemNode();
      raw->SetFileSystemType(FS_RAW);
      raw->SetProperties(Props("More Lost Files", 0, true));
      for (const auto& [name, size] : c.carved) {
        CFileNode* f = NewFileNode();
        f->SetProperties(Props(name, size));
        raw->AddChild(f);
      }
      if (!c.underPartition) {
        // Without a partition above it the carved folder is a root of its own, so the controller
        // must be told to free it. In the other case it is freed as a child of the tree made by
        // ShowTree.
        fc.trees.push_back(raw);
        t->AddFileSystemNode(raw, 1);
        return 0;
      }
      CFileSystemNode* root = fc.ShowTree(t, {{"big.vhd", 100000}});
      // Added after the root was handed over, yet its files are expected in the total, so the
      // total can't be fixed when the root arrives.
      root->AddChild(raw);
      return 0;
    });
    ASSERT_EQ(graph_->DoScan(1), 0);
    Finish();
    EXPECT_EQ(graph_->TotalBytes.load(), c.expected);
    graph_->ReleaseController(true);
    for (CFileSystemNode* root : graph_->GetRoots()) graph_->RemoveRoot(root);
  }
}

TEST_F(DriverTest, CountFileCallbackCountsFilesAndStopsAfterCancel) {
  void* ctx = graph_->CountContext();
  CFileNode folder, file, bare;
  folder.SetProperties(Props("d", 0, true));
  file.SetProperties(Props("f", 40));
  // False tells the walk to stop. A missing node, a missing context and a node without properties
  // all give it and count nothing.
  EXPECT_FALSE(RecoveryGraph::CountFileCallback(nullptr, ctx));
  EXPECT_FALSE(RecoveryGraph::CountFileCallback(&file, nullptr));
  EXPECT_FALSE(RecoveryGraph::CountFileCallback(&bare, ctx));
  EXPECT_TRUE(RecoveryGraph::CountFileCallback(&folder, ctx));
  EXPECT_EQ(graph_->FileCount.load(), 0);
  EXPECT_TRUE(RecoveryGraph::CountFileCallback(&file, ctx));
  graph_->bCancel = 1;
  // A cancel stops the walk after the present file, not before it: the file is still counted,
  // which makes 2 files and 2 * 40 = 80 bytes.
  EXPECT_FALSE(RecoveryGraph::CountFileCallback(&file, ctx));
  EXPECT_EQ(graph_->FileCount.load(), 2);
  EXPECT_EQ(graph_->TotalBytes.load(), 80u);
}

TEST_F(DriverTest, LocationsFilterTheBrowserOfQuickScansOnly) {
  graph_->AddLocation("/home/x/Pictures");
  graph_->AddLocation("/srv/a b");
  std::vector<std::string> seenOps;
  Script([&](FakeController&, IStorageDevice*, IProgress*, IDirectoryTree*) {
    // Taken inside Scan, so it shows what the browser had been told by the time the scan began.
    seenOps = tree_.Ops();
    return 0;
  });
  graph_->DoScan(0);
  Finish();
  std::vector<std::string> paths;
  for (const auto& c : tree_.Calls())
    if (c.op == "AddLocationFilter") paths.push_back(c.text);
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/x/Pictures", "/srv/a b"}));
  EXPECT_EQ(seenOps.size(), 2u);  // both before the scan
  // The old entry shows whether the list is replaced or left alone: a quick scan replaces it, and
  // in mode 1 it stays as it was.
  std::vector<std::string> got{"old"};
  graph_->GetLocations(got);
  EXPECT_EQ(got, paths);

  graph_->ReleaseController(true);
  graph_->DoScan(1);
  Finish();
  got = {"old"};
  graph_->GetLocations(got);
  EXPECT_EQ(got, std::vector<std::string>{"old"});
  size_t filters = 0;
  for (const auto& c : tree_.Calls()) filters += c.op == "AddLocationFilter";
  // Counted over both scans, so still 2 means that the second one set no filter.
  EXPECT_EQ(filters, 2u);
}

TEST_F(DriverTest, SelectionAndPause) {
  EXPECT_EQ(graph_->GetScanDevice(), &device_);
  EXPECT_EQ(graph_->GetSelectedPartition(), &target_);
  graph_->SelectPartition(nullptr);
  EXPECT_EQ(graph_->GetScanDevice(), nullptr);
  EXPECT_EQ(graph_->bDeviceLost.load(), 1);

  strip_.state = 2;  // paused by the user on the strip
  EXPECT_EQ(graph_->PauseScan(true), 0);
  EXPECT_EQ(graph_->PauseScan(false), 0);
  // With the strip paused by the user, both calls succeed without touching it, so the driver can't
  // resume what the user paused.
  EXPECT_EQ(strip_.pauseCount.load() + strip_.continueCount.load(), 0);
  strip_.state = 1;
  EXPECT_EQ(graph_->PauseScan(true), 0);
  EXPECT_EQ(graph_->bPaused.load(), 1);
  EXPECT_EQ(strip_.pauseCount.load(), 1);
  EXPECT_EQ(graph_->PauseScan(false), 0);
  EXPECT_EQ(graph_->bPaused.load(), 0);
  EXPECT_EQ(strip_.continueCount.load(), 1);
  graph_->SetProgressSink(nullptr);
  // Without a strip neither pausing nor stopping can be passed on, and both calls report -1.
  EXPECT_EQ(graph_->PauseScan(true), -1);
  EXPECT_EQ(graph_->StopScan(), -1);
}

TEST_F(DriverTest, StopScanReachesTheRunningController) {
  graph_->SelectPartition(&target_);  // two targets: the stopped scan still goes through both
  Script([&](FakeController& c, IStorageDevice*, IProgress*, IDirectoryTree*) {
    // Returns on a stop. A failed wait is recorded as a test failure but ends only WaitFor, so the
    // body still returns and the thread can finish.
    WaitFor([&] { return c.stopped.load(); });
    return 0;
  });
  graph_->DoScan(0);
  ASSERT_TRUE(WaitUntil([&] { return LogOf(0) && LogOf(0)->inScan.load(); }));
  EXPECT_TRUE(graph_->IsScanRunning());
  EXPECT_EQ(graph_->StopScan(), 0);
  Finish();
  EXPECT_EQ(LogOf(0)->stops.load(), 1);
  EXPECT_EQ(strip_.finishedCount.load(), 1);
}

TEST_F(DriverTest, AStopGivenBeforeTheScansThreadRunsIsKept) {
  graph_->SelectPartition(&target_);
  Script([&](FakeController&, IStorageDevice*, IProgress*, IDirectoryTree*) { return 0; });
  ASSERT_EQ(graph_->DoScan(0), 0);
  // DoScan must do its clearing of this flag before it returns. A clearing at the start of the
  // scan thread could wipe out a stop given in between.
  GetScanSettings().bStopScan = 1;  // the page's Stop, at once
  Finish();
  ASSERT_NE(LogOf(0), nullptr);
  EXPECT_EQ(LogOf(0)->Calls(), std::vector<std::string>{"Init"}) << "no target was scanned";
  GetScanSettings().bStopScan = 0;
}

// ---- Lifecycle ----

// A waiter that never blocks for long: it gives up at once, or after the first real wait.
class GiveUpWaiter : public IScanWaiter {
 public:
  bool WaitForThread(Event& ended, std::thread::id thread, uint32_t) override {
    // Called on the waiting thread, so this fails as soon as the driver tries to wait for the
    // thread it is running on.
    EXPECT_NE(thread, std::this_thread::get_id());
    calls += 1;
    // Ignores the timeout and reports just the present state. False means the thread hasn't ended,
    // and the driver must then put off the deletion.
    return ended.IsSet();
  }
  std::atomic<int> calls{0};
};

// Blocks like the default waiter and records who waited for whom.
class RecordingWaiter : public IScanWaiter {
 public:
  bool WaitForThread(Event& ended, std::thread::id thread, uint32_t timeout) override {
    {
      // The lock covers only the entry. Held during the wait below, it would keep other waiting
      // threads from recording theirs.
      std::lock_guard<std::mutex> lock(mutex);
      pairs.emplace_back(std::this_thread::get_id(), thread);
    }
    return ended.Wait(timeout);
  }
  std::mutex mutex;
  // First the thread that waits, then the one it waits for.
  std::vector<std::pair<std::thread::id, std::thread::id>> pairs;
};

TEST_F(DriverTest, ReleaseWithoutWaitingReturnsBeforeTheControllerGoes) {
  std::atomic<bool> gate{false};
  Script([&](FakeController&, IStorageDevice*, IProgress*, IDirectoryTree*) {
    WaitFor([&] { return gate.load(); });
    return 0;
  });
  graph_->DoScan(0);
  // GetController is polled too, so that the release below is sure to have something to release.
  ASSERT_TRUE(WaitUntil([&] { return LogOf(0) && LogOf(0)->inScan.load() && graph_->GetController(); }));
  EXPECT_EQ(graph_->ReleaseController(false), 0);
  EXPECT_EQ(graph_->GetController(), nullptr);
  EXPECT_FALSE(LogOf(0)->deleted.load());
  // Polled because ReleaseController(false) may return before the Stop has reached the controller.
  EXPECT_TRUE(WaitUntil([&] { return LogOf(0)->stops.load() == 1; }));
  gate = true;
  // Deletion is the last step, so the gate must open first: the body returns, the thread exits and
  // only then may the controller go.
  ASSERT_TRUE(WaitUntil([&] { return LogOf(0)->deleted.load(); }));
  EXPECT_FALSE(LogOf(0)->deletedBeforeThreadExit.load());
  // A released scan is over for the driver: no notice.
  Finish();
  EXPECT_EQ(strip_.finishedCount.load(), 0);
}

TEST_F(DriverTest, WaitingForReleasesCoversOneAskedForWithoutWaiting) {
  std::atomic<bool> gate{false};
  Script([&](FakeController&, IStorageDevice*, IProgress*, IDirectoryTree*) {
    WaitFor([&] { return gate.load(); });  // deaf to Stop
    return 0;
  });
  graph_->DoScan(0);
  ASSERT_TRUE(WaitUntil([&] { return LogOf(0) && LogOf(0)->inScan.load() && graph_->GetController(); }));
  graph_->ReleaseController(false);
  // Nothing left to release: this returns at once and the scan still runs.
  graph_->ReleaseController(true);
  // The gate is still closed here, so the call above can't have waited for the release already
  // under way.
  EXPECT_FALSE(LogOf(0)->deleted.load());
  std::thread opener([&] {
    // The delay keeps the gate shut while WaitForReleases starts. If that returned without
    // waiting, the deleted check after it would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate = true;
  });
  EXPECT_EQ(graph_->WaitForReleases(), 0);
  EXPECT_TRUE(LogOf(0)->deleted.load());
  EXPECT_FALSE(LogOf(0)->deletedBeforeThreadExit.load());
  opener.join();
  EXPECT_EQ(graph_->WaitForReleases(), 0);  // nothing pending
}

TEST_F(DriverTest, AWaiterThatGivesUpNeverSeesTheControllerDeletedBeforeItsThreadEnds) {
  GiveUpWaiter waiter;
  graph_->SetWaiter(&waiter);
  std::atomic<bool> gate{false};
  Script([&](FakeController&, IStorageDevice*, IProgress*, IDirectoryTree*) {
    WaitFor([&] { return gate.load(); });  // deaf to Stop
    return 0;
  });
  graph_->DoScan(0);
  ASSERT_TRUE(WaitUntil([&] { return LogOf(0) && LogOf(0)->inScan.load() && graph_->GetController(); }));
  graph_->ReleaseController(true);
  EXPECT_GE(waiter.calls.load(), 1);
  // The waiter gave up while the thread was inside Scan, so even a release that was asked to wait
  // must leave the controller alive.
  EXPECT_FALSE(LogOf(0)->deleted.load());
  // DoScan gives up on the blocked thread too; the new scan runs beside it.
  Script([&](FakeController& c, IStorageDevice*, IProgress*, IDirectoryTree* t) {
    c.ShowTree(t, {{"new.txt", 7}});
    return 0;
  });
  graph_->DoScan(0);
  ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() == 1; }));
  EXPECT_FALSE(LogOf(0)->deleted.load());
  gate = true;
  // Also keeps this test's locals alive long enough: the blocked body refers to gate, and the
  // deletion comes only after its thread has ended.
  ASSERT_TRUE(WaitUntil([&] { return LogOf(0)->deleted.load(); }));
  EXPECT_FALSE(LogOf(0)->deletedBeforeThreadExit.load());
  // Just new.txt; the scan that was given up adds nothing to the new totals.
  EXPECT_EQ(graph_->FileCount.load(), 1);
  // The waiter is a local and the driver lives on until TearDown, so it has to be detached first.
  graph_->SetWaiter(nullptr);
}

TEST_F(DriverTest, AReleaseAfterGoingBackNeverTouchesTheNextScan) {
  GiveUpWaiter waiter;
  graph_->SetWaiter(&waiter);
  std::atomic<bool> oldGate{false};
  // The old scan stops when asked, but only leaves Scan once the new scan is under way; it then
  // still tries to show a tree, which must not reach the browser.
  Script([&](FakeController& c, IStorageDevice*, IProgress*, IDirectoryTree* t) {
    // Needs both the stop and the new scan's signal, which makes the overlap certain instead of a
    // matter of timing.
    WaitFor([&] { return c.stopped.load() && oldGate.load(); });
    c.ShowTree(t, {{"old.txt", 1}});
    return 0;
  });
  Script([&](FakeController& c, IStorageDevice*, IProgress* p, IDirectoryTree* t) {
    ScanProgressInfo r = Record(2, 1, 0);
    p->OnProgress(&r);
    c.ShowTree(t, {{"n1", 10}});
    // Lets the old scan show its late tree while this one is half done. The wait that follows
    // holds this scan open until the old controller is deleted, so damage done by that release
    // would show in the second tree or the totals.
    oldGate = true;
    WaitFor([&] { return LogOf(0)->deleted.load(); });  // the old release has finished
    c.ShowTree(t, {{"n2", 20}, {"n3", 30}});
    r = Record(4, 1, 1);
    p->OnProgress(&r);
    return 0;
  });
  graph_->DoScan(0);
  ASSERT_TRUE(WaitUntil([&] { return LogOf(0) && LogOf(0)->inScan.load() && graph_->GetController(); }));
  graph_->ReleaseController(false);  // "go back"
  graph_->DoScan(0);                 // at once
  ASSERT_TRUE(WaitUntil([&] { return strip_.finishedCount.load() == 1; }));
  Finish();
  auto fresh = LogOf(1);
  ASSERT_NE(fresh, nullptr);
  // The old release must stop and delete its own controller, not whichever one the driver holds
  // when it gets round to it.
  EXPECT_EQ(fresh->stops.load(), 0);
  EXPECT_FALSE(fresh->deleted.load());
  // The two trees of the new scan, with 3 files and 10 + 20 + 30 = 60 bytes between them.
  EXPECT_EQ(graph_->GetRoots().size(), 2u);
  EXPECT_EQ(tree_.Roots().size(), 2u);  // the old scan's late tree never arrived
  EXPECT_EQ(graph_->FileCount.load(), 3);
  EXPECT_EQ(graph_->TotalBytes.load(), 60u);
  EXPECT_EQ(strip_.recordsAtFinish.load(), 2);
  EXPECT_FALSE(LogOf(0)->deletedBeforeThreadExit.load());
  graph_->SetWaiter(nullptr);
}

TEST_F(DriverTest, TheWaiterIsNeverAskedToWaitForItsOwnThread) {
  RecordingWaiter waiter;
  graph_->SetWaiter(&waiter);
  Script(nullptr);
  Script(nullptr);
  Script(nullptr);
  graph_->DoScan(0);
  Finish();
  // No release in between: the next scan thread releases the leftover itself.
  graph_->DoScan(0);
  Finish();
  graph_->DoScan(1);
  Finish();
  graph_->ReleaseController(true);
  // Destroyed while the waiter still exists, so waits made during destruction are recorded too.
  // TearDown's own reset then finds nothing to do.
  graph_.reset();
  EXPECT_TRUE(LogOf(0)->deleted.load());
  EXPECT_TRUE(LogOf(1)->deleted.load());
  EXPECT_TRUE(LogOf(2)->deleted.load());
  std::set<std::thread::id> waiters;
  for (const auto& [caller, awaited] : waiter.pairs) {
    EXPECT_NE(caller, awaited);
    waiters.insert(caller);
  }
  // Guards against an empty proof: the loop above would also pass if no waits had been recorded,
  // or only those of the test thread.
  EXPECT_GE(waiters.size(), 2u);  // the test thread and at least one scan thread
}

TEST_F(DriverTest, DestroyingTheDriverDuringAScanStopsAndJoinsIt) {
  Script([&](FakeController& c, IStorageDevice*, IProgress*, IDirectoryTree*) {
    // Nothing in this test calls Stop, so the body ends in time only if the driver's destructor
    // does.
    WaitFor([&] { return c.stopped.load(); });
    return 0;
  });
  graph_->DoScan(0);
  ASSERT_TRUE(WaitUntil([&] { return LogOf(0) && LogOf(0)->inScan.load(); }));
  graph_.reset();
  // Checked without polling: the controller must be gone by the time the destructor returns, not
  // some time later.
  EXPECT_TRUE(LogOf(0)->deleted.load());
  EXPECT_FALSE(LogOf(0)->deletedBeforeThreadExit.load());
}

}  // namespace
