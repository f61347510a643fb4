#pragma once
// The wizard's scan target page: the user's Desktop and Libraries, the volumes and the lost
// partitions the enumerator found, as tiles in three groups. A click selects a tile; Scan hands
// the target to the scan driver and the main window moves on to the scan.

#include <QTimer>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/UserDirs.h"
#include "ui/pages/SelHardDiskWnd.h"

class EnumCollectPartition;
class RecoveryGraph;

namespace UiCtrl {

class SelDataLostPartitionWnd : public UiSdkWndBase {
  Q_OBJECT

 public:
  static constexpr int kTimerMs = 100;
  static constexpr int kFirstGroupTop = 120;
  // Two rows of volumes under their title; below them the lost group's header and two rows,
  // clear of the page's buttons.
  static constexpr int kLostGroupTop = 360;
  static constexpr int kLostGroupBottom = 565;

  // Null: the process's enumerator and driver. home: the desktop user's home ("" reads the
  // invoking user's); its folders are read off the GUI thread.
  SelDataLostPartitionWnd(EnumCollectPartition* enumerator = nullptr,
                          RecoveryGraph* graph = nullptr, std::string home = "");
  ~SelDataLostPartitionWnd() override;

  int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) override;
  int ReloadLanguage() override;
  int WndProc(const UiMessageEvent& message) override;
  int ResetLayout(int lossKind);
  int OnSize() override;
  // The selected tile (the system's when nothing else is), else the first tile, else Scan.
  void TakeFocus() override;
  int OnCommand(int id);
  // 0 handed over, -1 nothing selected or the enumeration not done. The target's disk is
  // opened by the scan, off the window's thread: one that does not open brings the user back
  // here (kCmdBackToTargets), told so, with nothing selected. While a refresh reads the list
  // again with a choice kept, Scan waits for it (OnCommand).
  int DoClickScan();
  // The 100 ms timer: waits for the enumeration, then fills the groups.
  void onTick();

  SelHardDiskWnd& specialGroup() { return special_; }
  SelHardDiskWnd& volumeGroup() { return volumes_; }
  SelHardDiskWnd& lostGroup() { return lost_; }
  SelHardDiskWnd::VolumeItem* selectedTile() const { return selected_; }
  SelHardDiskWnd::VolumeItem* systemTile() const { return system_; }
  bool timerRunning() const { return timer_.isActive(); }
  UiItem* scanItem() const { return scanItem_; }

 protected:
  // An arrow a group could not follow (its tiles end that way) moves the focus to the nearest
  // tile that way in another group.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // What tells the chosen tile from the others across a refresh, which frees the records the
  // tiles point into (a disk's index may change as others come and go; its path does not).
  struct Choice {
    int kind = 0;
    bool lost = false;
    std::string devicePath, deviceName, folderPath, name;
    uint64_t start = 0, count = 0;
    bool Matches(const SelHardDiskWnd::VolumeItem& tile) const;
  };
  static Choice ChoiceOf(const SelHardDiskWnd::VolumeItem& tile);

  void Fill();
  // After a refresh: the chosen tile again when it came back (a Scan given meanwhile goes on),
  // else nothing chosen and the user told that the disk left.
  void SelectKeptChoice();
  // The three groups across the page's width, the lost one down to its foot.
  void PlaceGroups();
  void OnTileSelected(SelHardDiskWnd::VolumeItem* tile, QWidget* container);
  void DropSelection();
  void Refresh();
  TargetFacts FactsOf(const CDiskVolumeInfo& record) const;
  void Measure(const CDiskVolumeInfo& record, const TargetFacts& facts, std::string& text,
               float& used) const;
  SelHardDiskWnd* GroupOfContainer(QWidget* container);

  EnumCollectPartition* enumerator_;
  RecoveryGraph* graph_;
  std::string home_;
  std::shared_future<UserFolders> folders_;
  SelHardDiskWnd special_, volumes_, lost_;
  SelHardDiskWnd* current_ = nullptr;
  SelHardDiskWnd::VolumeItem* selected_ = nullptr;
  SelHardDiskWnd::VolumeItem* documents_ = nullptr;
  SelHardDiskWnd::VolumeItem* system_ = nullptr;
  UiItem* scanItem_ = nullptr;
  // The choice a refresh keeps, from Refresh to Fill; a Scan given in between waits for it.
  std::optional<Choice> kept_;
  bool scanWaiting_ = false;
  QTimer timer_;
  bool built_ = false;
  bool placed_ = false;
  int designHeight_ = 0;  // the page's height as the layout file lays it out
};

}  // namespace UiCtrl
