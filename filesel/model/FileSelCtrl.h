#pragma once
// The one object through which the program uses the found-file browser. Towards the scan
// driver it is the result tree (IResultTree): every found node is filed into the node manager.
// Towards the scan page it offers the host calls (create, move, search, reset, release) and
// calls the page back through IFileSelCtrlSink.
//
// The facade knows no widget: it reaches the browser's windows only through IBrowserWindows,
// an object the Qt layer makes (SetWindowsFactory). Without a factory the facade works on the
// model alone and skips every window step, which is how the model's tests drive it.
//
// Threads: the engine-side calls run on the scan or loader thread. SetScanning(false) may come
// from a parked engine thread; it is handed to the GUI thread and applied there only when no
// later SetScanning came first (a Continue clicked in between wins). SearchByName runs on the
// page's search thread: the quick search there, then the Search tab opens by a blocking call to
// the GUI thread, which is serving the page's wait tip meanwhile.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/IResultTree.h"
#include "filesel/model/FileListData.h"
#include "uikit/core/WinRect.h"

namespace UiCtrl {
class IGuiDispatcher;
}

namespace FileSelCtrl {

class CFileSelCtrlConfig;
class CFileVirtualNodeManager;

// The browser's top window as the facade sees it. Every call is made on the GUI thread.
class IBrowserWindows {
 public:
  virtual ~IBrowserWindows() = default;
  // Makes the window as a child of parent (a QWidget on the Qt side); false when it exists.
  virtual bool CreateWindow(void* parent, const UiCtrl::WinRect& rect, int id) = 0;
  virtual bool IsWindow() const = 0;
  // Moves the window and asks for one repaint of the whole browser a little later.
  virtual void MoveWindow(const UiCtrl::WinRect& rect) = 0;
  // Asks for a repaint of every window of the browser (queued).
  virtual void RedrawAll() = 0;
  virtual void Enable(bool enable) = 0;
  virtual void EnableBrowsing(bool browsing) = 0;
  virtual void ClearPreview() = 0;
  virtual bool OpenSearchTab() = 0;
  virtual bool CloseSearchTab() = 0;
  virtual void ReloadLanguage() = 0;
  // The right view drops what it shows.
  virtual void ResetRightView() = 0;
  virtual bool SaveSkin() = 0;
};

class CFileSelCtrl : public IResultTree {
 public:
  using WindowsFactory = std::function<std::unique_ptr<IBrowserWindows>(CFileSelCtrl&)>;

  struct Setup {
    WindowsFactory windows;                        // null: no windows
    CFileVirtualNodeManager* manager = nullptr;    // null: the process's
    CFileSelCtrlConfig* config = nullptr;          // null: the process's
    UiCtrl::IGuiDispatcher* dispatcher = nullptr;  // null: the process's at each call
  };

  // Makes the singleton on the first call; the same object afterwards.
  static CFileSelCtrl* Instance();
  // Deletes the singleton; a later Instance makes a new one. GUI thread.
  static void ReleaseInstance();
  static bool HasInstance();
  // Applies to instances made from now on.
  static void Configure(Setup setup);

  explicit CFileSelCtrl(Setup setup);
  // The configuration this browser reads its skin and language folder from.
  CFileSelCtrlConfig& Config() const { return *config_; }
  ~CFileSelCtrl() override;
  CFileSelCtrl(const CFileSelCtrl&) = delete;
  CFileSelCtrl& operator=(const CFileSelCtrl&) = delete;

  // ---- IDirectoryTree / IResultTree (engine threads) ----
  int SetRootName(const std::string& name) override;
  int AddNodes(std::vector<CFileNode*>& nodes, int flag) override;
  int AddFileSystemNode(CFileSystemNode* root, int flag) override;
  int RemoveFileSystemNode(CFileSystemNode* root) override;
  void SetScanning(bool scanning) override;
  void RefreshFileNode(CFileNode* node) override;
  int AddNodesFiltered(std::vector<CFileNode*>& nodes, std::vector<CFileNode*>& accepted,
                       int flag) override;
  int AddFileSystemNodeEx(CFileSystemNode* root, FileNodeCallback callback, void* context,
                          int flag) override;
  void AddLocationFilter(const std::string& path) override;
  // A save's thread and a load's thread: the found trees to and from a result file.
  bool ExportToRSData(IRSData* writer, IDIRBuildCallback* progress) override;
  bool ImportFromRSData(IRSData* reader, IDIRBuildCallback* progress,
                        std::vector<CFileSystemNode*>& roots) override;

  // ---- Host calls (GUI thread unless said) ----
  bool Create(void* parent, const UiCtrl::WinRect& rect, int id);
  void SetSink(IFileSelCtrlSink* sink);
  IFileSelCtrlSink* GetSink() const { return sink_.load(); }
  void MoveWindow(const UiCtrl::WinRect& rect);
  void SetLanguage(int languageId);
  void RedrawAll();
  // The page's search thread. Answers once the Search tab shows the results.
  bool SearchByName(const std::string& text);
  bool CloseSearch();
  void Reset();
  void CommitCheckState();
  bool SaveSkin();
  // A recovery of the checked trees holds the thumbnail workers off, so they do not read the
  // scanned device beside it.
  void PauseThumbnails(bool pause);
  bool ThumbnailsPaused() const { return thumbnailsPaused_; }

  CFileVirtualNodeManager& Manager() { return *manager_; }
  IBrowserWindows* Windows() { return windows_.get(); }

 private:
  UiCtrl::IGuiDispatcher* Dispatcher() const;
  void ApplyScanning(bool scanning);

  CFileVirtualNodeManager* manager_;
  CFileSelCtrlConfig* config_;
  UiCtrl::IGuiDispatcher* dispatcher_;
  std::atomic<IFileSelCtrlSink*> sink_{nullptr};
  std::unique_ptr<IBrowserWindows> windows_;
  // Bumped by every SetScanning on the GUI thread; a posted one applies only if it is unchanged.
  std::atomic<uint64_t> scanningSequence_{0};
  // Posted work holds this weakly, so work that runs after the facade died does nothing.
  std::shared_ptr<CFileSelCtrl*> self_;
  bool thumbnailsPaused_ = false;
  bool scanningShown_ = false;  // the last SetScanning applied on the GUI thread
};

}  // namespace FileSelCtrl
