#include "filesel/model/FileSelCtrl.h"

#include "filesel/model/FileSelCtrlConfig.h"
#include "filesel/model/NodeManager.h"
#include "model/FileNode.h"
#include "uikit/core/IGuiDispatcher.h"

namespace FileSelCtrl {

namespace {

std::mutex& SingletonMutex() {
  static std::mutex m;
  return m;
}
CFileSelCtrl* g_instance = nullptr;
CFileSelCtrl::Setup& PendingSetup() {
  static CFileSelCtrl::Setup setup;
  return setup;
}

}  // namespace

CFileSelCtrl* CFileSelCtrl::Instance() {
  std::lock_guard<std::mutex> lock(SingletonMutex());
  if (!g_instance) {
    // No exit handler deletes it: at exit the lock-order records, the dispatcher and Qt are
    // already gone. The program releases it in main() while they still run.
    g_instance = new CFileSelCtrl(PendingSetup());
  }
  return g_instance;
}

void CFileSelCtrl::ReleaseInstance() {
  CFileSelCtrl* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(SingletonMutex());
    gone = g_instance;
    g_instance = nullptr;
  }
  delete gone;
}

bool CFileSelCtrl::HasInstance() {
  std::lock_guard<std::mutex> lock(SingletonMutex());
  return g_instance != nullptr;
}

void CFileSelCtrl::Configure(Setup setup) {
  std::lock_guard<std::mutex> lock(SingletonMutex());
  PendingSetup() = std::move(setup);
}

CFileSelCtrl::CFileSelCtrl(Setup setup)
    : manager_(setup.manager ? setup.manager : &CFileVirtualNodeManager::Instance()),
      config_(setup.config ? setup.config : &CFileSelCtrlConfig::Instance()),
      dispatcher_(setup.dispatcher),
      self_(std::make_shared<CFileSelCtrl*>(this)) {
  // The windows read the skin (tree captions among it) before the roots take their captions.
  if (setup.windows) windows_ = setup.windows(*this);
  manager_->CreateRoots();
  manager_->SetRemovalHook([this](bool before) {
    if (!windows_) return;
    if (before) {
      windows_->Enable(false);
      windows_->ClearPreview();
    } else {
      windows_->Enable(true);
    }
  });
}

CFileSelCtrl::~CFileSelCtrl() {
  self_.reset();
  manager_->SetRemovalHook(nullptr);
  manager_->SetFileSelCtrlSink(nullptr);
  // The views let go of their nodes before the roots do.
  windows_.reset();
  manager_->ReleaseRoots();
}

UiCtrl::IGuiDispatcher* CFileSelCtrl::Dispatcher() const {
  return dispatcher_ ? dispatcher_ : UiCtrl::GetGuiDispatcher();
}

// ---- engine side ----

int CFileSelCtrl::SetRootName(const std::string& name) {
  manager_->SetRootName(name);
  return 1;
}

int CFileSelCtrl::AddNodes(std::vector<CFileNode*>& nodes, int) {
  for (CFileNode* node : nodes) manager_->AddNode(node);
  return 1;
}

int CFileSelCtrl::AddFileSystemNode(CFileSystemNode* root, int flag) {
  manager_->AddFileSystemNode(root, nullptr, nullptr, flag != 0);
  return 1;
}

int CFileSelCtrl::RemoveFileSystemNode(CFileSystemNode* root) {
  // The windows are disabled and the preview cleared inside the manager's blocking call to the
  // GUI thread (the removal hook), so nothing shows a node that is being freed.
  manager_->RemoveFileSystemNode(root);
  return 1;
}

void CFileSelCtrl::SetScanning(bool scanning) {
  UiCtrl::IGuiDispatcher* d = Dispatcher();
  if (d && !d->isGuiThread()) {
    const uint64_t sequence = scanningSequence_.load();
    std::weak_ptr<CFileSelCtrl*> weak = self_;
    d->post([weak, sequence, scanning] {
      auto self = weak.lock();
      if (!self) return;
      CFileSelCtrl* facade = *self;
      // A SetScanning made on the GUI thread since this was posted (a Continue) wins.
      if (facade->scanningSequence_.load() != sequence) return;
      facade->scanningSequence_.fetch_add(1);
      facade->ApplyScanning(scanning);
    });
    return;
  }
  scanningSequence_.fetch_add(1);
  ApplyScanning(scanning);
}

void CFileSelCtrl::ApplyScanning(bool scanning) {
  scanningShown_ = scanning;
  manager_->SetScanning(scanning);
  if (windows_) windows_->EnableBrowsing(!scanning);
}

void CFileSelCtrl::RefreshFileNode(CFileNode* node) { manager_->RefreshFileNode(node); }

int CFileSelCtrl::AddNodesFiltered(std::vector<CFileNode*>& nodes, std::vector<CFileNode*>& accepted,
                                   int) {
  for (CFileNode* node : nodes)
    if (manager_->AddNode(node)) accepted.push_back(node);
  return 1;
}

int CFileSelCtrl::AddFileSystemNodeEx(CFileSystemNode* root, FileNodeCallback callback, void* context,
                                      int flag) {
  manager_->AddFileSystemNode(root, callback, context, flag != 0);
  return 1;
}

void CFileSelCtrl::AddLocationFilter(const std::string& path) { manager_->AddLocation(path); }

// ---- host side ----

bool CFileSelCtrl::Create(void* parent, const UiCtrl::WinRect& rect, int id) {
  if (!windows_ || windows_->IsWindow()) return false;
  return windows_->CreateWindow(parent, rect, id);
}

void CFileSelCtrl::SetSink(IFileSelCtrlSink* sink) {
  sink_.store(sink);
  manager_->SetFileSelCtrlSink(sink);
}

void CFileSelCtrl::MoveWindow(const UiCtrl::WinRect& rect) {
  if (windows_ && windows_->IsWindow()) windows_->MoveWindow(rect);
}

void CFileSelCtrl::SetLanguage(int languageId) {
  if (config_->SetLanguageId(languageId) && windows_) windows_->ReloadLanguage();
}

void CFileSelCtrl::RedrawAll() {
  if (windows_) windows_->RedrawAll();
}

bool CFileSelCtrl::SearchByName(const std::string& text) {
  // A text the search refuses (a path character, too long) leaves an empty result list, which
  // the Search tab then shows.
  manager_->QuickSearch(text);
  if (!windows_) return true;
  bool opened = false;
  UiCtrl::IGuiDispatcher* d = Dispatcher();
  if (d)
    d->invokeBlocking([&] { opened = windows_ && windows_->OpenSearchTab(); });
  else
    opened = windows_->OpenSearchTab();
  return opened;
}

bool CFileSelCtrl::CloseSearch() { return windows_ ? windows_->CloseSearchTab() : false; }

void CFileSelCtrl::Reset() {
  // Notices still queued for the views carry the old generation and are dropped by Clear.
  manager_->Clear();
  if (windows_) windows_->ResetRightView();
  manager_->SetPartitionFolderFlag(0);
  if (windows_) windows_->EnableBrowsing(false);
}

void CFileSelCtrl::CommitCheckState() { manager_->CommitCheckState(); }

void CFileSelCtrl::PauseThumbnails(bool pause) {
  thumbnailsPaused_ = pause;
  // The workers read the scanned device: held while a recovery reads it. Let go again only
  // when no scan runs, which holds them on its own.
  if (pause || !scanningShown_) {
    manager_->FolderList().SetPaused(pause);
    manager_->SearchList().SetPaused(pause);
  }
}

bool CFileSelCtrl::ExportToRSData(IRSData* writer, IDIRBuildCallback* progress) {
  return manager_->ExportTrees(writer, progress);
}

bool CFileSelCtrl::ImportFromRSData(IRSData* reader, IDIRBuildCallback* progress,
                                    std::vector<CFileSystemNode*>& roots) {
  return manager_->ImportTrees(reader, progress, roots);
}

bool CFileSelCtrl::SaveSkin() { return windows_ ? windows_->SaveSkin() : false; }

}  // namespace FileSelCtrl
