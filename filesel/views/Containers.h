#pragma once
// Every window of the browser that is not a standard view is a CWndBaseContainer: a child
// widget with an optional splitter bar the user drags, a skin read/write protocol, and two
// redraw requests. The browser's top window, CFileSelCtrlContainer, holds the left view (tab
// strip and trees) and the right view side by side with a vertical bar between them and a
// one-pixel line along its bottom, and switches between the normal and the search layout.
//
// Children are placed in resizeEvent by the pixel rules below (no QSplitter, no QLayout).
// Splitter drag: the bar is grabbed within 6 pixels of where the pointer came onto the gap
// (the mouse is grabbed meanwhile); while dragging a QRubberBand shows the clamped position,
// and the layout changes when the button comes up.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/FileSelCtrlConfig.h"
#include "filesel/model/RightViewSkin.h"

class QRubberBand;
class TiXmlElement;
class TiXmlNode;

namespace FileSelCtrl {

class CFileVirtualNodeManager;
class CWndLeftView;
class FileListModel;

class CWndBaseContainer : public QWidget {
  Q_OBJECT

 public:
  enum Flags : unsigned { kHorizontalBar = 1, kVerticalBar = 2, kReportLeave = 4 };
  static constexpr int kRedrawAllMessage = 2047;
  static constexpr int kRelayoutMessage = 2048;
  static constexpr int kRelayoutDelayMs = 100;
  static constexpr int kGrabDistance = 7;  // the bar is held while closer than this

  explicit CWndBaseContainer(unsigned flags, QWidget* parent = nullptr);
  ~CWndBaseContainer() override;

  // Makes the window a visible child of parent at rect; OnCreate then builds its children.
  // False when it already is a window.
  bool CreateChild(QWidget* parent, const QRect& rect, int id);
  bool IsWindow() const { return created_; }
  int ControlId() const { return id_; }

  virtual void OnHoverEnd() {}
  virtual void ReadSkin(const TiXmlElement*) {}
  virtual void WriteSkin(TiXmlNode*) {}
  virtual int ClampSplitter(int position) { return position; }
  virtual void ApplyLayout(bool /*fromDrag*/, int /*position*/) {}

  // (Re)starts the 100-ms timer after which the whole browser repaints once.
  void PostRelayout();
  // Every descendant and then the window itself repaint now.
  void RedrawAll();
  // Timer 2's work; public so tests tick instead of waiting.
  void onRelayoutTimer();
  QTimer& relayoutTimer() { return relayoutTimer_; }
  int redrawCount() const { return redraws_; }

  int splitterPosition() const { return splitterPos_; }
  bool dragging() const { return dragging_; }
  int dragPosition() const { return dragPos_; }
  int hoverAnchor() const { return hoverAnchor_; }
  // The tracker's rectangle in window coordinates (empty when none shows).
  QRect trackerRect() const;

 protected:
  virtual bool OnCreate() { return true; }
  // The splitter's width (the skin's SplitterBar Width).
  virtual int SplitterWidth() const { return 1; }
  void resizeEvent(QResizeEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  bool HasBar() const { return (flags_ & (kHorizontalBar | kVerticalBar)) != 0; }

  int splitterPos_ = 0;

 private:
  int Coordinate(const QPoint& p) const;
  void ShowTracker(int position);
  void SetResizeCursor();

  unsigned flags_;
  int id_ = 0;
  bool created_ = false;
  int dragPos_ = -1;
  int hoverAnchor_ = -1;
  bool dragging_ = false;
  bool grabbed_ = false;
  int redraws_ = 0;
  QTimer relayoutTimer_;
  QRubberBand* tracker_ = nullptr;
};

// What the top window asks of its right pane. The browser's own is RightView (the lists, the
// view-mode strip and the preview pane); this plain one is an empty white pane of a chosen
// minimum width, which tests put in its place.
class CWndRightView : public CWndBaseContainer {
  Q_OBJECT

 public:
  explicit CWndRightView(QWidget* parent = nullptr) : CWndBaseContainer(kVerticalBar, parent) {}
  virtual int GetMinWidth() const { return minWidth_; }
  void SetMinWidth(int width) { minWidth_ = width; }
  virtual void SetSearchMode(bool on) { searchMode_ = on; }
  bool IsSearchMode() const { return searchMode_; }
  virtual void EnableBrowsing(bool) {}
  virtual void ClearPreview() {}
  virtual void Reset() {}
  virtual void ReloadTexts() {}

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int minWidth_ = 0;
  bool searchMode_ = false;
};

// A one-pixel line in the splitter colour along the top window's bottom.
class CBottomLine : public CWndBaseContainer {
  Q_OBJECT

 public:
  explicit CBottomLine(const PublicResourceValues& skin) : CWndBaseContainer(0), skin_(skin) {}

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  const PublicResourceValues& skin_;
};

class CFileSelCtrlContainer : public CWndBaseContainer {
  Q_OBJECT

 public:
  static constexpr int kLeftViewId = 3021;
  static constexpr int kRightViewId = 3022;
  static constexpr int kBottomLineId = 3023;
  static constexpr int kFirstSplitter = 240;
  static constexpr int kMinLeft = 55;
  static constexpr int kPreviewRoom = 330;
  static constexpr int kSearchLeftWidth = 500;

  // Reads the skin; the trees are built on the manager's roots when the window is created.
  CFileSelCtrlContainer(CFileVirtualNodeManager& manager, CFileSelCtrlConfig& config);
  ~CFileSelCtrlContainer() override;

  bool LoadSkin();
  bool SaveSkin();
  void ReadSkin(const TiXmlElement* root) override;
  void WriteSkin(TiXmlNode* parent) override;
  int ClampSplitter(int position) override;
  void ApplyLayout(bool fromDrag, int position) override;

  void ReloadLanguage();
  void EnableBrowsing(bool browsing);
  void ClearPreview();
  bool OpenSearchTab();
  bool CloseSearchTab();
  void SetSearchMode(bool on);
  void EnsurePreviewRoom();
  // Where the splitter stands until the user drags it: the skin's 240 in a window of the size
  // the pages are laid out for; in a wider one as far as the shown tree's longest visible name
  // needs, up to 24 % of the width.
  int FittedSplitter() const;
  // Tree changes that may change what the tree needs (rows filed, expanded or collapsed) wait
  // for this; its work is public so tests tick instead of waiting.
  QTimer& treeFitTimer() { return treeFitTimer_; }
  void onTreeFitTimer();

  CWndLeftView* leftView() const { return leftView_; }
  CWndRightView* rightView() const { return rightView_; }
  CBottomLine* bottomLine() const { return bottomLine_; }
  // The list model the right pane shows (the node manager's current list).
  FileListModel* listModel() const { return listModel_; }
  CFileVirtualNodeManager& manager() { return manager_; }
  const PublicResourceValues& skin() const { return skin_; }
  // Replaces the right view before the window is made (tests: a minimum width).
  void SetRightView(CWndRightView* view);

 protected:
  bool OnCreate() override;
  int SplitterWidth() const override { return skin_.SplitterWidth; }
  void paintEvent(QPaintEvent* e) override;

 private:
  CFileVirtualNodeManager& manager_;
  CFileSelCtrlConfig& config_;
  PublicResourceValues skin_;
  RightViewSkin rightSkin_;
  FileListModel* listModel_;
  CWndLeftView* leftView_;
  CWndRightView* rightView_;
  CBottomLine* bottomLine_;
  bool userSplitter_ = false;  // dragged: stays where the user put it
  QTimer treeFitTimer_;
};

// The facade's windows on Qt: the top window, made with the facade and owned by it.
class BrowserWindows : public IBrowserWindows {
 public:
  BrowserWindows(CFileVirtualNodeManager& manager, CFileSelCtrlConfig& config);
  ~BrowserWindows() override;
  bool CreateWindow(void* parent, const UiCtrl::WinRect& rect, int id) override;
  bool IsWindow() const override;
  void MoveWindow(const UiCtrl::WinRect& rect) override;
  void RedrawAll() override;
  void Enable(bool enable) override;
  void EnableBrowsing(bool browsing) override;
  void ClearPreview() override;
  bool OpenSearchTab() override;
  bool CloseSearchTab() override;
  void ReloadLanguage() override;
  void ResetRightView() override;
  bool SaveSkin() override;

  CFileSelCtrlContainer* container() const { return container_.data(); }

 private:
  QPointer<CFileSelCtrlContainer> container_;
};

// Has every facade made from now on own a BrowserWindows (GUI thread, under QApplication);
// the rest of the setup (manager, configuration, dispatcher) is taken as given.
void InstallBrowserWindows(CFileSelCtrl::Setup setup = {});

// Thumbnails of found pictures, decoded by Qt's readers, for every list model from now on.
void InstallThumbnailDecoder();
// Stops the thumbnail workers of the manager's lists for good, then takes the decoder away;
// before QApplication ends (the decoder's readers are Qt's).
void ShutdownThumbnails(CFileVirtualNodeManager& manager);

}  // namespace FileSelCtrl
