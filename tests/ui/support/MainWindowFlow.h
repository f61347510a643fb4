#pragma once
// What the main window's flow tests share: the browser and the recovery graph made ready as the
// program makes them and put back afterwards, the window opened on its pages, the click through
// to the scan, and prompts that answer OK and note what was asked. Each fixture keeps its own
// members (and so their order of destruction) and hands them in.

#include <QTest>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "filesel/views/Containers.h"
#include "filesel/views/FileTypeInfo.h"
#include "platform/DriveTable.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/RecordingPrompts.h"
#include "tests/ui/support/TargetTiles.h"
#include "tests/ui/support/TestPage.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/Messages.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "uikit/skin/UiMessageEvent.h"

namespace testsupport {


// The browser's parts a flow test owns, made where the fixture declares them.
struct FlowBrowser {
  UiCtrl::IPrompts*& before;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager>& manager;
  std::unique_ptr<FileSelCtrl::CFileSelCtrlConfig>& config;
  // As the program starts: type names from Qt and thumbnails decoded by Qt.
  bool pictures = false;
};

// `prompts` answer from now on; a fresh browser on the shipped resources (one an earlier test in
// this process left is released); the recovery graph waits through the GUI and looks for every
// file type, as what an earlier test chose must not narrow this scan.
// resourceDir: the browser's Resource/ folder, empty for the shipped one; a test that changes the
// browser's language gives a copy, as the browser writes its choice there.
inline void InstallFlowBrowser(const FlowBrowser& b, UiCtrl::IPrompts& prompts, const std::string& resourceDir = {}) {
  b.before = UiCtrl::GetPrompts();
  UiCtrl::SetPrompts(&prompts);
  FileSelCtrl::CFileSelCtrl::ReleaseInstance();
  FileSelCtrl::CFileVirtualNodeManager::Options o;
  o.resourceDir = resourceDir.empty() ? std::string(SELVO_SHIPPED_DIR) + "Resource/" : resourceDir;
  b.manager = std::make_unique<FileSelCtrl::CFileVirtualNodeManager>(o);
  b.config = std::make_unique<FileSelCtrl::CFileSelCtrlConfig>(o.resourceDir);
  FileSelCtrl::CFileSelCtrl::Setup setup;
  setup.manager = b.manager.get();
  setup.config = b.config.get();
  if (b.pictures) FileSelCtrl::CFileSelIconManager::Instance().SetTypeInfo(&FileSelCtrl::QtFileTypeInfo());
  FileSelCtrl::InstallBrowserWindows(setup);
  if (b.pictures) FileSelCtrl::InstallThumbnailDecoder();
  RecoveryGraph* graph = GetRecoveryGraph();
  graph->SetWaiter(&UiCtrl::GetGuiScanWaiter());
  graph->SetFileTypes(127);
  graph->nLossKind = 0;
  graph->bExiting = 0;  // set for good by an earlier test's closed main window
}

// Undoes InstallFlowBrowser once the window is gone: the browser released, the graph let go of
// everything it was given, the prompts and the drive table as they were.
inline void ReleaseFlowBrowser(const FlowBrowser& b) {
  FileSelCtrl::CFileSelCtrl::ReleaseInstance();
  FileSelCtrl::CFileSelCtrl::Configure({});
  if (b.pictures) FileSelCtrl::ShutdownThumbnails(*b.manager);
  RecoveryGraph* graph = GetRecoveryGraph();
  graph->SetResultTree(nullptr);
  graph->SetProgressSink(nullptr);
  graph->SelectPartition(nullptr);
  graph->SetWaiter(nullptr);
  b.manager.reset();
  UiCtrl::SetPrompts(b.before);
  ClearInstalledDriveTable();
}

// The main window on `pages`, shown and exposed; *shown says it got there (an assertion that
// fails ends only this function, so a caller that goes on asks).
inline void OpenMainWindow(std::unique_ptr<UiApp::CQorUIDlg>& window, UiApp::WizardPages& pages,
                           bool* shown = nullptr) {
  window = std::make_unique<UiApp::CQorUIDlg>(pages);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  if (shown) *shown = true;
}

// A command from `sender` posted to the window, and what it set going run.
inline void PostCommand(QWidget* window, int id, QWidget* sender) {
  UiCtrl::PostUiMessage(window, UiCtrl::kWmCommand, static_cast<uintptr_t>(id),
                        reinterpret_cast<intptr_t>(sender));
  RunPosted();
}

// Next, the tile of the volume named `volume`, then `beforeScan`, then Scan: the scan page shows,
// and *reached says so.
inline void ClickThroughToTheScan(UiApp::CQorUIDlg& window, UiApp::WizardPages& pages, const std::string& volume,
                                  const std::function<void()>& beforeScan = {}, bool* reached = nullptr) {
  PostCommand(&window, UiCtrl::kCmdNext, pages.fileType());
  UiCtrl::SelDataLostPartitionWnd* target = pages.target();
  ASSERT_EQ(window.currentPage(), target);
  UiCtrl::SelHardDiskWnd::VolumeItem* tile = ChooseVolumeTile(target, volume);
  ASSERT_NE(tile, nullptr);
  ASSERT_EQ(target->selectedTile(), tile);
  if (beforeScan) beforeScan();
  Click(target, Centre(target->scanItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(window.currentPage(), pages.scan());
  if (reached) *reached = true;
}

// The scan has ended and the page shows it: the strip stopped, Home usable again.
inline bool ScanShownEnded(UiCtrl::RecoveryGraphWnd* page) {
  return !GetRecoveryGraph()->IsScanRunning() && !page->strip().model().running() && page->homeItem()->enabled();
}

// The browser's windows on the scan page.
inline FileSelCtrl::CFileSelCtrlContainer* ScanBrowser(UiApp::WizardPages& pages) {
  return static_cast<FileSelCtrl::BrowserWindows*>(pages.scan()->browser()->Windows())->container();
}

}  // namespace testsupport
