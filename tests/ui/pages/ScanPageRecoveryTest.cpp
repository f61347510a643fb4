// Recovery and result saving from the scan page, with scripted prompts and dialog results: the
// answers of OnRecovery, the scan paused for a run and continued on every way out, the
// thumbnails held around a tree run, and the names, questions and messages of a save.

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/RecoveryController.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/FileSelCtrlConfig.h"
#include "filesel/model/NodeManager.h"
#include "filesel/views/Containers.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/DriveTable.h"
#include "platform/IniFile.h"
#include "platform/InvokingUser.h"
#include "storage/DiskDevice.h"
#include "storage/ScanTarget.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/FaultyDevice.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TempDir.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/dialogs/ExportProgress.h"
#include "ui/pages/RecoveryGraphWnd.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {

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

// Files one tree of three files, then reports and parks in Continued until told to end.
class TreeController : public IRecoveryController {
 public:
  TreeController(std::atomic<bool>& finish, std::atomic<int>& running) : finish_(finish), running_(running) {}
  ~TreeController() override {
    for (CFileSystemNode* r : trees_) DeleteFileTree(r);
  }
  int GetVersion() override { return 0; }
  int Init(IRecoveryFilter*) override { return 1; }
  int Scan(IStorageDevice*, IProgress* progress, IDirectoryTree* tree, const char*, int) override {
    ++running_;
    CFileSystemNode* root = NewFileSystemNode();
    root->SetFileSystemType(FS_NTFS);
    root->SetProperties(Props("Root", 0, true));
    for (int i = 0; i < 3; ++i) {
      CFileNode* f = NewFileNode();
      f->SetProperties(Props(("file" + std::to_string(i) + ".txt").c_str(), 1000));
      root->AddChild(f);
    }
    trees_.push_back(root);
    tree->AddFileSystemNode(root, 1);
    while (!finish_.load() && !stopped_.load()) {
      progress->Continued();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --running_;
    return 0;
  }
  void Release() override { delete this; }
  void SetFileSystem(EFileSystemType, const char*) override {}
  int GetFileSystemInfo(CFileNode*, int64_t*, int*) override { return 0; }
  void Reserved1() override {}
  void Reserved2() override {}
  void Stop() override { stopped_ = true; }

 private:
  std::atomic<bool>& finish_;
  std::atomic<int>& running_;
  std::atomic<bool> stopped_{false};
  std::vector<CFileSystemNode*> trees_;
};

// Scripted prompts that also note, inside the progress run, what the page held for it.
class RunPrompts : public ScriptedPrompts {
 public:
  int RunExportProgress(QWidget* owner, ExportRun& run) override {
    if (onRun) onRun(run);
    return ScriptedPrompts::RunExportProgress(owner, run);
  }
  int RunScanResult(QWidget* owner, ScanResultRun& run) override {
    if (onSave) onSave(run);
    return ScriptedPrompts::RunScanResult(owner, run);
  }
  std::function<void(const ExportRun&)> onRun;
  std::function<void(const ScanResultRun&)> onSave;
};

ExportRun Outcome(int64_t total, int64_t done, bool cancelled = false) {
  ExportRun r;
  r.fileTotal = total;
  r.filesDone = done;
  r.cancelled = cancelled;
  return r;
}

class ScanPageRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRecoveryControllerFactoryForTesting(
        [this](int) -> IRecoveryController* { return new TreeController(finish_, running_); });
    before_ = GetPrompts();
    Fresh();
    FileSelCtrl::CFileSelCtrl::ReleaseInstance();
    FileSelCtrl::CFileVirtualNodeManager::Options o;
    o.resourceDir = std::string(SELVO_SHIPPED_DIR) + "Resource/";
    manager_ = std::make_unique<FileSelCtrl::CFileVirtualNodeManager>(o);
    config_ = std::make_unique<FileSelCtrl::CFileSelCtrlConfig>(o.resourceDir);
    FileSelCtrl::CFileSelCtrl::Setup setup;
    setup.manager = manager_.get();
    setup.config = config_.get();
    FileSelCtrl::InstallBrowserWindows(setup);
    graph_.SetWaiter(&GetGuiScanWaiter());
    graph_.SetFileTypes(127);
    target_.Device = &device_;
    target_.FileSystemType = FS_NTFS;
    target_.SetLabel("Data");
    graph_.SelectPartition(&target_);
    user_.uid = geteuid();
    user_.gid = getegid();
    user_.name = "tester";
    user_.home = home_.path();
    SetInvokingUserForTesting(&user_);
    window_.resize(1000, 700);
    page_ = std::make_unique<RecoveryGraphWnd>(&graph_);
    page_->Create(&window_, 0, 0, 996, 627, true);
    window_.show();
  }
  void TearDown() override {
    page_->strip().bUserStopped = 1;  // a scan still running ends without the deep-scan offer
    finish_ = true;
    page_->Tip2Quit();
    page_.reset();
    graph_.SetResultTree(nullptr);
    graph_.SetProgressSink(nullptr);
    graph_.SelectPartition(nullptr);
    FileSelCtrl::CFileSelCtrl::ReleaseInstance();
    FileSelCtrl::CFileSelCtrl::Configure({});
    SetRecoveryControllerFactoryForTesting(nullptr);
    SetInvokingUserForTesting(nullptr);
    graph_.SetWaiter(nullptr);
    manager_.reset();
    SetPrompts(before_);
  }
  // A scan whose tree is shown; it keeps running (parked in Continued) unless finished.
  void ScanATree(bool finish) {
    finish_ = finish;
    if (finish) P().ExpectMessageBox(kIdOk);  // the offer of the deep scan
    page_->StartScan(0);
    ASSERT_TRUE(PumpUntil([&] { return graph_.GetRoots().size() == 1 && manager_->PendingCount() == 0; }));
    if (finish) {
      ASSERT_TRUE(PumpUntil([&] { return !graph_.IsScanRunning() && page_->homeItem()->enabled(); }));
      Fresh();
    }
    RunPosted();
  }
  // A new script, installed.
  void Fresh() {
    prompts_ = std::make_unique<RunPrompts>();
    SetPrompts(prompts_.get());
  }
  RunPrompts& P() { return *prompts_; }
  void SetShowTip(int value) {
    IniFile::WriteInt(CLanguageConfig::ConfigPath(), "register", "ShowTip", value);
  }

  ShippedDir dir_;
  TempDir home_;
  InvokingUser user_;
  std::unique_ptr<RunPrompts> prompts_;
  IPrompts* before_ = nullptr;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager> manager_;
  std::unique_ptr<FileSelCtrl::CFileSelCtrlConfig> config_;
  MemDevice device_{std::vector<uint8_t>(512 * 64)};
  CDiskVolumeInfo target_;
  RecoveryGraph graph_;
  QWidget window_;
  std::unique_ptr<RecoveryGraphWnd> page_;
  std::atomic<bool> finish_{false};
  std::atomic<int> running_{0};
};

TEST_F(ScanPageRecoveryTest, OnRecoveryAnswersWithoutATreeOrProperties) {
  // Nothing scanned yet: no found tree; a node without properties.
  EXPECT_EQ(page_->OnRecovery(nullptr), -4);
  CFileNode* bare = NewFileNode();
  EXPECT_EQ(page_->OnRecovery(bare), -5);
  DeleteFileTree(bare);
  EXPECT_TRUE(P().calls().empty());
}

TEST_F(ScanPageRecoveryTest, OnRecoveryOfTheCheckedTreesEndsAsTheDialogsAnswer) {
  ScanATree(true);
  const std::string folder = home_.path();
  struct Case {
    const char* what;
    std::function<void()> script;
    int expected;
    bool summary;
    bool summarySuccess;
    const char* counts;
  } cases[] = {
      {"folder chooser cancelled", [&] { P().ExpectChooseExportFolder(kIdCancel); }, -7, false, false, ""},
      // A stopped run tells what was written and what was not.
      {"run stopped",
       [&] {
         P().ExpectChooseExportFolder(kIdOk, folder);
         P().ExpectExportProgress(kIdCancel, Outcome(3, 1, true));
         P().ExpectExportResult(kIdOk);
       },
       -8, true, false, "1/0 stopped, not copied 2"},
      {"stop confirmed while the writer ended",
       [&] {
         P().ExpectChooseExportFolder(kIdOk, folder);
         P().ExpectExportProgress(kIdOk, Outcome(3, 3, true));
         P().ExpectExportResult(kIdOk);
       },
       -8, true, false, "3/0 stopped, not copied 0"},
      {"0 of 1: the failure form",
       [&] {
         P().ExpectChooseExportFolder(kIdOk, folder);
         P().ExpectExportProgress(kIdOk, Outcome(1, 0));
         P().ExpectExportResult(kIdOk);
       },
       -8, true, false, "0/1"},
      {"0 of 2: the failure form",
       [&] {
         P().ExpectChooseExportFolder(kIdOk, folder);
         P().ExpectExportProgress(kIdOk, Outcome(2, 0));
         P().ExpectExportResult(kIdOk);
       },
       -8, true, false, "0/2"},
      {"1 of 3: a success, the summary's answer",
       [&] {
         P().ExpectChooseExportFolder(kIdOk, folder);
         P().ExpectExportProgress(kIdOk, Outcome(3, 1));
         P().ExpectExportResult(kIdCancel);
       },
       kIdCancel, true, true, "1/2"},
  };
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.script();
    EXPECT_EQ(page_->OnRecovery(nullptr), c.expected);
    EXPECT_TRUE(P().allAnswered());
    if (c.expected == -8) ++failures;
    EXPECT_EQ(page_->failedRecoveries(), failures);
    bool shown = false;
    for (const auto& call : P().calls()) {
      if (call.kind == "ExportProgress") {
        EXPECT_EQ(call.text, folder);
      }
      if (call.kind != "ExportResult") continue;
      shown = true;
      EXPECT_EQ(call.style, c.summarySuccess ? 1 : 0);
      EXPECT_EQ(call.okText, c.counts);
    }
    EXPECT_EQ(shown, c.summary);
  }
}

// The summary's unread sectors are the disk's, each once: the sectors the scan could not read
// and those the recovery met again or first, not the sum the files' reports make.
TEST_F(ScanPageRecoveryTest, TheSummaryCountsTheDisksUnreadSectorsOnce) {
  ScanATree(true);
  testsupport::FaultyDevice failing(&device_);
  failing.FailRange(8, 4);
  target_.Device = &failing;
  std::vector<uint8_t> buffer(16 * 512);
  EXPECT_EQ(failing.ReadSectors(buffer.data(), 0, 16), 0);  // the scan
  ExportRun outcome = Outcome(3, 2);
  outcome.filesPartial = 1;
  outcome.unreadSectors = 99;  // a count per file would say so
  P().ExpectChooseExportFolder(kIdOk, home_.path());
  P().ExpectExportProgress(kIdOk, outcome);
  P().ExpectExportResult(kIdOk);
  P().onRun = [&](const ExportRun&) {
    // The recovery meets the same sectors, and one more the scan never read.
    EXPECT_EQ(failing.ReadSectors(buffer.data(), 8, 4), 0);
    failing.FailRange(40, 1);
    EXPECT_EQ(failing.ReadSectors(buffer.data(), 40, 1), 0);
  };
  EXPECT_EQ(page_->OnRecovery(nullptr), kIdOk);
  EXPECT_TRUE(P().allAnswered());
  std::string counts;
  for (const auto& call : P().calls())
    if (call.kind == "ExportResult") counts = call.okText;
  EXPECT_EQ(counts, "2/0 partial 1 unread 5");
  target_.Device = &device_;
}

TEST_F(ScanPageRecoveryTest, TheScanTipComesOnlyWhenPausedForAnActionAndAllowed) {
  ScanATree(true);
  CFileNode* file = graph_.GetRoots()[0]->GetFirstChild();
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* what;
    int pausedForAction;
    int showTip;
    int previewWarned;  // a preview dialog warned of the unfinished scan
    bool tip;
    int tipAnswer;
    int expected;
  } cases[] = {
      {"paused for the action, tip on: declined", 1, 1, 0, true, kIdCancel, -9},
      {"paused for the action, tip on: go on", 1, 1, 0, true, kIdOk, -7},
      {"paused for the action, tip off", 1, 0, 0, false, 0, -7},
      {"paused for a preview that warned already", 1, 1, 1, false, 0, -7},
      {"not paused", 0, 1, 0, false, 0, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    SetShowTip(c.showTip);
    graph_.bPaused = c.pausedForAction;
    graph_.bPauseTipShown = c.previewWarned;
    if (c.tip) P().ExpectRecoveryTip(c.tipAnswer);
    if (c.expected == -7) P().ExpectSaveFile("");  // then the save dialog, cancelled
    EXPECT_EQ(page_->OnRecovery(file), c.expected);
    EXPECT_TRUE(P().allAnswered());
    // The page never clears a pause it did not make; a warning counts once.
    EXPECT_EQ(graph_.bPaused.load(), c.pausedForAction);
    EXPECT_EQ(graph_.bPauseTipShown.load(), 0);
  }
  graph_.bPaused = 0;
}

TEST_F(ScanPageRecoveryTest, OneFileGoesThroughTheSaveDialogAndItsTargetCheck) {
  ScanATree(true);
  CFileNode* file = graph_.GetRoots()[0]->GetFirstChild();
  // A folder that does not exist is refused and the user is told.
  P().ExpectSaveFile(home_.path() + "/missing/copy");
  P().ExpectMessageBox(kIdOk);
  EXPECT_EQ(page_->OnRecovery(file), -7);
  EXPECT_EQ(P().calls().back().text, GetLangString("ExportPathInvalid"));
  const std::string name = file->GetProperties()->GetName();
  EXPECT_EQ(P().lastFileRequest().name, name);
  EXPECT_EQ(P().lastFileRequest().startDir, home_.path());

  // A good one: the found extension is added; the run gets the node and the file path.
  Fresh();
  const ExportRun* seen = nullptr;
  ExportRun copy;
  P().onRun = [&](const ExportRun& run) {
    copy = run;
    seen = &copy;
  };
  P().ExpectSaveFile(home_.path() + "/copy");
  P().ExpectExportProgress(kIdOk, Outcome(1, 1));
  P().ExpectExportResult(kIdOk);
  page_->RecoverFile(file);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(copy.node, file);
  EXPECT_TRUE(copy.roots.empty());
  EXPECT_EQ(copy.targetPath, home_.path() + "/copy.txt");  // the found extension added
  EXPECT_TRUE(P().allAnswered());
}

TEST_F(ScanPageRecoveryTest, ARunningScanIsPausedForTheRunAndContinuedOnEveryWayOut) {
  ScanATree(false);
  ASSERT_EQ(page_->strip().GetState(), 1);
  struct Case {
    const char* what;
    bool chooserOk;
  } cases[] = {{"folder refused", false}, {"a whole run", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    int stateInRun = -1, pausedInRun = -1;
    bool thumbnailsHeld = false;
    P().onRun = [&](const ExportRun& run) {
      stateInRun = page_->strip().GetState();
      pausedInRun = graph_.bPaused.load();
      thumbnailsHeld = page_->browser()->ThumbnailsPaused() &&
                       page_->browser()->Manager().FolderList().Thumbnails().IsPaused() &&
                       page_->browser()->Manager().SearchList().Thumbnails().IsPaused();
      EXPECT_EQ(run.roots.size(), 1u);
      // The page counted the checked files for the run.
      EXPECT_EQ(run.countedFiles, 3);
      EXPECT_EQ(run.countedBytes, 3000);
    };
    if (c.chooserOk) {
      P().ExpectChooseExportFolder(kIdOk, home_.path());
      P().ExpectExportProgress(kIdOk, Outcome(3, 3));
      P().ExpectExportResult(kIdOk);
      EXPECT_EQ(page_->OnRecovery(nullptr), kIdOk);
      EXPECT_EQ(stateInRun, 2);
      EXPECT_EQ(pausedInRun, 1);
      // Outside a pause for an action, a tree run holds the thumbnails off.
      EXPECT_TRUE(thumbnailsHeld);
    } else {
      P().ExpectChooseExportFolder(kIdCancel);
      EXPECT_EQ(page_->OnRecovery(nullptr), -7);
    }
    EXPECT_TRUE(P().allAnswered());
    EXPECT_EQ(page_->strip().GetState(), 1);
    EXPECT_EQ(graph_.bPaused.load(), 0);
    EXPECT_FALSE(page_->browser()->ThumbnailsPaused());
    EXPECT_TRUE(graph_.IsScanRunning());
  }
  // Paused for an action (by the browser): the page neither pauses again nor continues, and
  // leaves the thumbnails to that pause.
  graph_.PauseScan(true);
  SetShowTip(0);
  Fresh();
  bool thumbnailsHeld = true;
  P().onRun = [&](const ExportRun&) { thumbnailsHeld = page_->browser()->ThumbnailsPaused(); };
  P().ExpectChooseExportFolder(kIdOk, home_.path());
  P().ExpectExportProgress(kIdOk, Outcome(3, 3));
  P().ExpectExportResult(kIdOk);
  EXPECT_EQ(page_->OnRecovery(nullptr), kIdOk);
  EXPECT_FALSE(thumbnailsHeld);
  EXPECT_EQ(page_->strip().GetState(), 2);
  EXPECT_EQ(graph_.bPaused.load(), 1);
  graph_.PauseScan(false);
  EXPECT_EQ(page_->strip().GetState(), 1);
}

// A tree writer that feeds bytes until an answer cancels (bounded, so a broken cancel fails).
struct WaitingWriter : UiDialogs::IExportWriter {
  void CountChecked(const std::vector<CFileSystemNode*>&, int64_t& f, int64_t& b) override {
    f = 3;
    b = 300;
  }
  int RecoverTree(IFileRecoverCallback* cb, CFileNode*, int, const std::string&) override {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (cb->AddBytes(0) == RecoverCancelValue) return RECOVER_CANCELLED;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return RECOVER_OK;
  }
  int RecoverOneFile(IFileRecoverCallback*, CFileNode*, int, const std::string&) override { return 0; }
};

TEST_F(ScanPageRecoveryTest, ALostDeviceAsksToCancelARunningRecovery) {
  ScanATree(false);
  // The stopped scan's end must not add the deep-scan offer to the boxes looked at here.
  page_->strip().bUserStopped = 1;
  int endCode = 0;
  bool cancelled = false;
  P().onRun = [&](const ExportRun& run) {
    UiDialogs::ExportProgress dialog(page_.get(), std::make_unique<WaitingWriter>());
    dialog.roots = run.roots;
    dialog.targetPath = home_.path();
    // The target names no disk of the enumeration: it is gone.
    QTimer::singleShot(20, &dialog, [&] { page_->CheckLostDevice(0); });
    endCode = dialog.exec();
    cancelled = dialog.cancelled();
  };
  P().ExpectChooseExportFolder(kIdOk, home_.path());
  P().ExpectMessageBox(kIdOk);  // "LostDevice"
  P().ExpectMessageBox(kIdOk);  // "ConfirmCancel": yes
  P().ExpectExportProgress(kIdCancel, Outcome(3, 0, true));
  P().ExpectExportResult(kIdOk);  // the summary of the stopped run
  EXPECT_EQ(page_->OnRecovery(nullptr), -8);
  EXPECT_TRUE(P().allAnswered());
  EXPECT_EQ(endCode, kIdCancel);
  EXPECT_TRUE(cancelled);
  std::vector<std::string> boxes;
  for (const auto& call : P().calls())
    if (call.kind == "MessageBox") boxes.push_back(call.text);
  EXPECT_EQ(boxes, (std::vector<std::string>{GetLangString("LostDevice"), GetLangString("ConfirmCancel")}));
  EXPECT_FALSE(graph_.IsScanRunning());
}

TEST_F(ScanPageRecoveryTest, SavingNamesTheFileAsksAndReports) {
  ScanATree(true);
  graph_.TargetCaption = "a/b";
  LocalTime t{2026, 7, 3, 16, 5, 9, 0};
  SetLocalTimeForTesting(&t);
  const std::string folder = home_.path() + "/R";
  std::filesystem::create_directory(folder);

  // The offer: "<target>_date at time" in the user's SaveScan, made; the label's '/' cannot
  // leave it.
  P().ExpectSaveFile("");
  EXPECT_EQ(page_->DoSaveScanResult(), -1);
  const FileDialogRequest offer = P().lastFileRequest();
  EXPECT_EQ(offer.startDir, home_.path() + "/SaveScan");
  EXPECT_TRUE(std::filesystem::is_directory(offer.startDir));
  EXPECT_EQ(offer.name.find('/'), std::string::npos);
  EXPECT_NE(offer.name.find("_07-03-2026 at 16_05_09"), std::string::npos) << offer.name;
  ASSERT_FALSE(offer.filters.empty());
  EXPECT_EQ(offer.filters[0], "Scan results (*.rsf)");

  struct Case {
    const char* what;
    std::string chosen;
    std::function<void()> script;  // after SaveFile
    int expected;
    std::string written;      // the path the save got; "" none
    const char* message;      // the last box; null none
  } cases[] = {
      {"a name without the extension", folder + "/Scan1",
       [&] {
         P().ExpectScanResult(kIdOk, true);
         P().ExpectMessageBox(kIdOk);
       },
       0, folder + "/Scan1.rsf", "ExportOk"},
      {"the extension in capitals is kept, the case too", folder + "/x.RSF",
       [&] {
         P().ExpectScanResult(kIdOk, true);
         P().ExpectMessageBox(kIdOk);
       },
       0, folder + "/x.RSF", "ExportOk"},
      {"a failed save after a good one", folder + "/Scan2",
       [&] {
         P().ExpectScanResult(kIdCancel, false);
         P().ExpectMessageBox(kIdOk);
       },
       0, folder + "/Scan2.rsf", "ExportFailed"},
      {"a cancelled save says nothing", folder + "/Scan3",
       [&] { P().ExpectScanResult(kIdCancel, false, true); }, 0, folder + "/Scan3.rsf", nullptr},
      {"an unnamed existing .rsf is asked about: No", folder + "/old",
       [&] { P().ExpectMessageBox(kIdCancel); }, -1, "", "OverwriteRsf"},
      {"an unnamed existing .rsf is asked about: Yes", folder + "/old",
       [&] {
         P().ExpectMessageBox(kIdOk);
         P().ExpectScanResult(kIdOk, true);
         P().ExpectMessageBox(kIdOk);
       },
       0, folder + "/old.rsf", "ExportOk"},
      {"too short", "/", [&] { P().ExpectMessageBox(kIdOk); }, -2, "", "ExportPathInvalid"},
      {"a folder that cannot be written", home_.path() + "/missing/x",
       [&] { P().ExpectMessageBox(kIdOk); }, -1, "", "ExportPathInvalid"},
  };
  std::ofstream(folder + "/old.rsf") << "older";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    P().ExpectSaveFile(c.chosen);
    c.script();
    EXPECT_EQ(page_->DoSaveScanResult(), c.expected);
    EXPECT_TRUE(P().allAnswered());
    std::string written, last;
    for (const auto& call : P().calls()) {
      if (call.kind == "ScanResult") written = call.text;
      if (call.kind == "MessageBox") last = call.text;
    }
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(last, c.message ? GetLangString(c.message) : "");
  }
  // The earlier good save still counts.
  EXPECT_EQ(page_->resultSaved(), 1);
  EXPECT_EQ(std::filesystem::file_size(folder + "/old.rsf"), 5u);  // the scripted save wrote nothing
  SetLocalTimeForTesting(nullptr);

  // An account without a home: the chooser starts at "/", and no folder is made there.
  const bool existed = std::filesystem::exists("/SaveScan");
  user_.home = "/";
  SetInvokingUserForTesting(&user_);
  Fresh();
  P().ExpectSaveFile("");
  EXPECT_EQ(page_->DoSaveScanResult(), -1);
  EXPECT_EQ(P().lastFileRequest().startDir, "/");
  EXPECT_EQ(std::filesystem::exists("/SaveScan"), existed);
}

// A save's folder is judged as a recovery's is, as opened: on the scanned disk (an image file
// whose FUSE mount holds the folder) it is refused, also when the image was moved since the scan
// opened it and another file lies at its name; where that cannot be told (the mount names its
// image by a relative path) the user is asked. What is saved goes into the folder judged. The
// results folder the dialog offers is not made in a home on that disk, nor where unsure.
TEST_F(ScanPageRecoveryTest, SavingOntoTheScannedDiskIsRefusedOrAsked) {
  ScanATree(true);
  TempDir images;
  const std::string image = images.file("e.img");
  WriteFileText(image, std::string(512 * 64, '\0'));
  DriveEntry drive;
  drive.kind = DriveKind::File;
  drive.path = image;
  drive.sectorSize = 512;
  InstallDriveTable({drive});
  CDiskDevice disk(0);  // the scan's open drive
  target_.Extents[0].Disk = &disk;
  target_.Extents[0].DiskToken = 1;
  target_.Extents[0].SectorCount = 64;
  std::filesystem::create_directory(images.file("away"));
  const std::string moved = images.file("away/e.img");
  const std::string folder = home_.path() + "/R";
  std::filesystem::create_directory(folder);
  struct stat where {};
  ASSERT_EQ(::stat(folder.c_str(), &where), 0);
  const std::string device = std::to_string(major(where.st_dev)) + ":" + std::to_string(minor(where.st_dev));

  struct Case {
    const char* what;
    std::string source;  // of the folder's mount
    bool move;           // the image is moved away before the save, another file at its name
    int answer;          // to the question, where asked
    const char* message;
    int expected;
    bool saved;
  } cases[] = {
      {"the image itself", image, false, 0, "ExportOnScannedDisk", -1, false},
      {"the image moved since the scan", moved, true, 0, "ExportOnScannedDisk", -1, false},
      {"cannot be told: No", "e.img", false, kIdCancel, "ExportMaybeOnScannedDisk", -1, false},
      {"cannot be told: Yes", "e.img", false, kIdOk, "ExportMaybeOnScannedDisk", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.move) {
      std::filesystem::rename(image, moved);
      WriteFileText(image, "another file at the old name");
    }
    FakeMountTable table;
    table.AddMountLine("40 1 " + device + " / /mnt/e rw - fuse.ext4 " + c.source + " rw");
    Fresh();
    struct stat saveFolder {};
    P().onSave = [&](const ScanResultRun& run) { ASSERT_EQ(::fstat(run.folderFd, &saveFolder), 0); };
    P().ExpectSaveFile(folder + "/Scan");
    P().ExpectMessageBox(c.answer ? c.answer : kIdOk);
    if (c.saved) {
      P().ExpectScanResult(kIdOk, true);
      P().ExpectMessageBox(kIdOk);  // "ExportOk"
    }
    EXPECT_EQ(page_->DoSaveScanResult(), c.expected);
    EXPECT_TRUE(P().allAnswered());
    std::vector<std::string> boxes;
    bool ran = false;
    for (const auto& call : P().calls()) {
      if (call.kind == "MessageBox") boxes.push_back(call.text);
      ran = ran || call.kind == "ScanResult";
    }
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front(), GetLangString(c.message));
    EXPECT_EQ(ran, c.saved);
    EXPECT_FALSE(std::filesystem::exists(home_.path() + "/SaveScan"));
    if (c.saved) {
      EXPECT_EQ(saveFolder.st_dev, where.st_dev);
      EXPECT_EQ(saveFolder.st_ino, where.st_ino);
    }
    if (c.move) std::filesystem::rename(moved, image);
  }
  target_.Extents[0].Disk = nullptr;
  ClearInstalledDriveTable();
}

}  // namespace
