#pragma once
// The right pane of the browser: the view-mode strip on top, the details view or the icon view
// (with its "Select all" strip) below it, and the preview pane to the right behind a splitter.
// The pane here is a white placeholder until the preview is built into it.
//
// Plugging in: construct it with the list adapter (whose list is the current list model), the
// skin values and the shared PublicResource values, and the host's sink; the container calls
// EnableBrowsing, the facade recoverNode for message 2074.

#include <QWidget>

#include <string>

#include "filesel/model/FileSelCtrlConfig.h"
#include "filesel/model/RightViewSkin.h"
#include "filesel/views/Containers.h"

class CFileNode;

namespace FileSelCtrl {

class CFileVirtualNodeManager;
class FileDetailsView;
class FileList_Item;
class FileIconView;
class FileListModel;
class IconCommandStrip;
class IFileSelCtrlSink;
class ViewModeStrip;

class RightView : public CWndRightView {
  Q_OBJECT

 public:
  static constexpr int kMinListWidth = 55;
  static constexpr int kMinPaneWidth = 275;

  // Loads the picture extensions of "<resourceDir>FileType.xml".
  RightView(FileListModel* model, const RightViewSkin& skin, const PublicResourceValues& values,
            const std::string& resourceDir, QWidget* parent = nullptr);

  ViewModeStrip* strip() const { return strip_; }
  FileDetailsView* details() const { return details_; }
  FileIconView* icons() const { return icons_; }
  IconCommandStrip* iconStrip() const { return iconStrip_; }
  QWidget* pane() const { return pane_; }
  bool paneShown() const { return paneShown_; }
  int splitterPosition() const { return splitter_; }
  int paneWidth() const { return paneWidth_; }

  void setSink(IFileSelCtrlSink* sink) { sink_ = sink; }
  // The browser's node manager: its host is the sink when none was set, and the list shown
  // follows its current list (folder or search results).
  void setManager(CFileVirtualNodeManager* manager) { manager_ = manager; }
  IFileSelCtrlSink* sink() const;
  void EnableBrowsing(bool browsing) override;
  void ClearPreview() override;
  void Reset() override;
  void SetSearchMode(bool on) override;
  void ShowPreviewPane(bool show);
  void SetListMode(bool details);
  int GetMinWidth() const override;
  int ClampSplitter(int requested) override;
  void ApplyLayout(bool fromDrag, int position) override;
  // Message 2074 of the preview dialog: the host recovers the node.
  void recoverNode(CFileNode* node);
  // Shows one list row: a folder row selects its folder in the tree, a file is recovered into
  // a temporary file (the scan held paused) and shown. Double click, Enter, the list menu's
  // "Preview" and the pane's button all come here. Defined in PreviewRoad.cpp.
  void PreviewFile(FileList_Item* row);
  // False, after telling the user why, for files that cannot be previewed.
  bool CanPreview(CFileNode* node);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  FileListModel* model_;
  ViewModeStrip* strip_;
  FileDetailsView* details_;
  FileIconView* icons_;
  IconCommandStrip* iconStrip_;
  QWidget* pane_;
  IFileSelCtrlSink* sink_ = nullptr;
  CFileVirtualNodeManager* manager_ = nullptr;
  int band_;       // the view-mode strip's height
  int stripHeight_;  // the "Select all" strip's height
  int gap_;        // the splitter's width
  int splitter_ = 0;
  int paneWidth_ = 0;
  bool paneShown_ = false;
  bool dragging_ = false;
};

}  // namespace FileSelCtrl
