#pragma once
// One group of the scan target page: an optional title bar above a scrolling container of
// tiles, three to a row. A click selects a tile and tells the page.

#include <string>

#include "uikit/core/TargetRules.h"
#include "uikit/skin/UiSdkWndBase.h"

class EnumCollectPartition;
class QScrollBar;
struct CDiskVolumeInfo;

namespace UiCtrl {

class SelHardDiskWnd {
 public:
  static constexpr int kTitleHeight = 80;
  // The lost-partition group's header: its name and count only, no refresh item.
  static constexpr int kShortTitleHeight = 30;
  static constexpr int kCellWidth = 280;
  static constexpr int kCellHeight = 80;
  static constexpr int kTileWidth = 250;
  static constexpr int kTileHeight = 58;
  static constexpr int kTilesPerRow = 3;
  static constexpr int kTileLeft = 66;

  class TitleItemWnd;
  class PartitionContailerWnd;

  SelHardDiskWnd();
  ~SelHardDiskWnd();
  SelHardDiskWnd(const SelHardDiskWnd&) = delete;
  SelHardDiskWnd& operator=(const SelHardDiskWnd&) = delete;

  int Create(QWidget* parent, int left, int top, int right, int bottom, bool withTitle,
             int titleHeight = kTitleHeight);
  // -1 for a kind other than 0-2.
  int SetKind(int kind);
  class VolumeItem;
  VolumeItem* AddTile(const std::string& name, const std::string& spaceText, float used,
                      int kind, CDiskVolumeInfo* target, const TargetFacts& facts);
  void Clear();
  void SetPosition(int left, int top, int right, int bottom);
  void ReloadLanguage();
  int GetTileCount() const;
  int kind() const { return kind_; }

  TitleItemWnd* title() const { return title_; }
  PartitionContailerWnd* container() const { return container_; }

 private:
  // Children of the page's widget, which deletes them.
  PartitionContailerWnd* container_ = nullptr;
  TitleItemWnd* title_ = nullptr;
  bool hasTitle_ = false;
  int titleHeight_ = kTitleHeight;
  int kind_ = 0;
};

class SelHardDiskWnd::VolumeItem : public UiItem {
 public:
  int Draw(QPainter& painter) override;
  int OnMouseLBtnDown(const MouseArgs& args) override;
  bool TakesFocus() const override { return true; }
  // Inside the tile: the first row of a group starts at its container's top.
  WinRect FocusRect() const override { return {rect_.l + 2, rect_.t + 2, rect_.r - 2, rect_.b - 2}; }
  // The device behind the tile, for two of one label, and the line under the bar when it is cut.
  QString ToolTipText() const override;
  // The line under the bar: the size or space, and what a gap's is.
  std::string Subtitle() const;
  bool ReloadCaption() override;
  QString CutText() const override;
  // The name as the tile draws it: whole, else cut in the tiles' one font, keeping the ending
  // that tells two tiles apart (a lost partition's number and disk, a volume's file system).
  QString ShownName() const;

  int selected = 0;
  float usedPercent = 0;
  std::string name;
  std::string spaceText;
  std::string note;  // a gap's: what was found there, after the size
  int kind = 0;
  CDiskVolumeInfo* target = nullptr;
  std::string folderPath;
  TargetFacts facts;  // what the texts were made from
  EnumCollectPartition* enumerator = nullptr;  // measures the record again
};

// Not a Q_OBJECT: moc does not take nested classes, and the bar needs no signals of its own.
class SelHardDiskWnd::TitleItemWnd : public UiSdkWndBase {
 public:
  TitleItemWnd();
  int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) override;
  int WndProc(const UiMessageEvent& message) override;
  int OnPaint(QPainter& painter) override;
  int OnCommand(int id);
  // Only Refresh: the expand marks are pictures, not controls.
  std::vector<UiItem*> FocusOrder() const override;
  void SetEnumDone(bool done);
  void SetCount(int count);
  void SetExpanded(int expanded);
  int ToggleExpanded();

  int expanded = 0;
  std::string titleText;
  std::string keyText;
  int kind = 0;
  SelHardDiskWnd* group = nullptr;
  int waiting = 0;
  int frame = 0;

 private:
  bool built_ = false;
};

class SelHardDiskWnd::PartitionContailerWnd : public UiSdkWndBase {
 public:
  PartitionContailerWnd();
  int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) override;
  VolumeItem* NewTile(const std::string& name, const std::string& spaceText, float used, int kind,
                      CDiskVolumeInfo* target);
  void ClearTiles();
  int WndProc(const UiMessageEvent& message) override;
  int OnLButtonDown(const MouseArgs& args) override;
  int OnLButtonUp(const MouseArgs& args) override;
  int OnMouseMove(const MouseArgs& args) override;
  int OnMouseWheel(int delta) override;
  int OnSize() override;
  int OnPaint(QPainter& painter) override;
  QPoint ItemOrigin() const override { return QPoint(0, -scrollPos_); }
  // Scrolls by whole rows (80 pixels a step), as the scroll bar's arrows do.
  void ScrollBy(int pixels);
  // Scrolls the least that brings the tile's row whole into sight.
  void ScrollToShow(const UiItem* tile);

  int scrollPosition() const { return scrollPos_; }
  int contentHeight() const { return contentHeight_; }
  QScrollBar* scrollBar() const { return bar_; }

 private:
  void SetScroll(int position);
  // An arrow that moved the focus inside the group scrolls the tile into sight; one that found
  // no tile that way goes on to the page, which looks in the other groups.
  void keyPressEvent(QKeyEvent* e) override;

  int scrollPos_ = 0;
  int contentHeight_ = 0;
  QScrollBar* bar_ = nullptr;
};

}  // namespace UiCtrl
