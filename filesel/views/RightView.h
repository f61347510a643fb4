#pragma once
// The right pane of the browser: the view-mode strip on top, the details view or the icon view
// (with its "Select all" strip) below it, and the preview pane to the right behind a splitter.
// The pane shows the selected row (CWndPreview); its Preview button, double click and Enter in a
// list take the row down the preview road (PreviewRoad.cpp).
//
// Plugging in: construct it with the list adapter (whose list is the current list model), the
// skin values and the shared PublicResource values, and the host's sink; the container calls
// EnableBrowsing, the facade recoverNode for message 2074.

#include <QWidget>

#include <memory>
#include <string>

#include "filesel/model/FileSelCtrlConfig.h"
#include "filesel/model/RightViewSkin.h"
#include "filesel/views/Containers.h"

class CFileNode;
class QModelIndex;

namespace FileSelCtrl {

class CFileVirtualNodeManager;
class CWndPreview;
struct PaneFacts;
class FileDetailsView;
class FileList_Item;
class FileIconView;
class FileListModel;
class IconCommandStrip;
class IFileSelCtrlSink;
class ViewModeStrip;
class PanePictureSource;

class RightView : public CWndRightView {
  Q_OBJECT

 public:
  static constexpr int kMinListWidth = 55;
  static constexpr int kMinPaneWidth = 275;

  // Loads the picture extensions of "<resourceDir>FileType.xml".
  RightView(FileListModel* model, const RightViewSkin& skin, const PublicResourceValues& values,
            const std::string& resourceDir, QWidget* parent = nullptr);
  ~RightView() override;

  ViewModeStrip* strip() const { return strip_; }
  FileDetailsView* details() const { return details_; }
  FileIconView* icons() const { return icons_; }
  IconCommandStrip* iconStrip() const { return iconStrip_; }
  QWidget* pane() const;
  CWndPreview* preview() const { return preview_; }
  // The row the pane shows (no reference for the caller), or null.
  FileList_Item* previewRow() const { return paneRow_; }
  bool previewing() const { return previewing_; }
  bool paneShown() const { return paneShown_; }
  int splitterPosition() const { return splitter_; }
  int paneWidth() const { return paneWidth_; }

  void setSink(IFileSelCtrlSink* sink) { sink_ = sink; }
  // The browser's node manager: its host is the sink when none was set, and the list shown
  // follows its current list (folder or search results).
  void setManager(CFileVirtualNodeManager* manager) { manager_ = manager; }
  IFileSelCtrlSink* sink() const;
  void EnableBrowsing(bool browsing) override;
  // The pane shows the placeholder again.
  void ClearPreview() override;
  // Drops the list's rows and the pane's row, and waits until none of the pane's workers runs
  // any more (GUI served): the nodes behind them may be freed as soon as this returns.
  void Reset() override;
  void SetSearchMode(bool on) override;
  void ShowPreviewPane(bool show);
  void SetListMode(bool details);
  int GetMinWidth() const override;
  // Headings, "Select all", the lists' placeholders, the strip's tips and the pane's texts from
  // the skin values and preview texts as they are now held.
  void ReloadTexts() override;
  int ClampSplitter(int requested) override;
  void ApplyLayout(bool fromDrag, int position) override;
  // Message 2074 of the preview dialog: the host recovers the node.
  void recoverNode(CFileNode* node);
  // The pane shows the row (null: the placeholder).
  void SetPreviewNode(FileList_Item* row);
  // What the pane says of a row, in the language chosen now.
  PaneFacts PaneFactsOf(FileList_Item* row) const;
  // The folder the list shows, for the pane while no row is chosen.
  PaneFacts ShownFolderFacts() const;
  // The pane's row down the preview road, when it holds one.
  void PreviewCurrent();
  // Shows one list row: a folder row selects its folder in the tree, a file is recovered into
  // a temporary file (the scan held paused) and shown. Double click, Enter, the list menu's
  // "Preview" and the pane's button all come here. Defined in PreviewRoad.cpp.
  void PreviewFile(FileList_Item* row);
  // False, after telling the user why, for files that cannot be previewed.
  bool CanPreview(CFileNode* node);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ShowListRow(const QModelIndex& index);
  void SelectFolderInTree(FileList_Item* row);
  void BringMainWindowForward();

  FileListModel* model_;
  const RightViewSkin& skin_;           // the top window's, which outlives this view
  bool hasPathColumn_ = false;          // the skin gives the search's folder column a width
  const PublicResourceValues& values_;  // likewise
  ViewModeStrip* strip_;
  FileDetailsView* details_;
  FileIconView* icons_;
  IconCommandStrip* iconStrip_;
  CWndPreview* preview_;
  std::unique_ptr<PanePictureSource> pictures_;
  FileList_Item* paneRow_ = nullptr;  // one reference held
  bool previewing_ = false;           // the road runs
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
