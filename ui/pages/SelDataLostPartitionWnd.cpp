#include "ui/pages/SelDataLostPartitionWnd.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "platform/DriveTable.h"
#include "platform/InvokingUser.h"
#include "platform/Language.h"
#include "platform/Log.h"
#include "platform/OwnLog.h"
#include "platform/UsageReporter.h"
#include "storage/DiskDevice.h"
#include "storage/ScanTarget.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/TextFormat.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {

constexpr int kUsageRefresh = 8456;
constexpr int kUsageDriveText = 12290;
constexpr int kBackItem = 201;
constexpr int kScanItem = 202;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int DiskIndexOf(const CDiskVolumeInfo& record) {
  if (auto* disk = dynamic_cast<CDiskDevice*>(record.Extents[0].Disk)) return disk->GetDiskIndex();
  if (auto* disk = dynamic_cast<CDiskDevice*>(record.Device)) return disk->GetDiskIndex();
  return -1;
}

TargetTexts Texts() {
  return {GetLangString("LocalDisk"),   GetLangString("Documents"),    GetLangString("Desktop"),
          GetLangString("LostDesc"),    GetLangString("UnknownDrive"), GetLangString("Drive")};
}

}  // namespace

SelDataLostPartitionWnd::SelDataLostPartitionWnd(EnumCollectPartition* enumerator,
                                                 RecoveryGraph* graph, std::string home)
    : UiSdkWndBase("DataLostPartition", true, true),
      enumerator_(enumerator ? enumerator : GetEnumCollectPartition()),
      graph_(graph ? graph : GetRecoveryGraph()),
      home_(std::move(home)) {
  // The home may sit on a network file system that hangs: its folders are read on a worker.
  const std::string given = home_;
  folders_ = std::async(std::launch::async, [given] {
               return ResolveUserFolders(given.empty() ? ReadInvokingUser().home : given);
             }).share();
  timer_.setInterval(kTimerMs);
  connect(&timer_, &QTimer::timeout, this, &SelDataLostPartitionWnd::onTick);
}

SelDataLostPartitionWnd::~SelDataLostPartitionWnd() { timer_.stop(); }

int SelDataLostPartitionWnd::Create(QWidget* parent, int left, int top, int right, int bottom,
                                    bool visible) {
  const int result = UiSdkWndBase::Create(parent, left, top, right, bottom, visible);
  if (built_) return result;
  built_ = true;
  LoadItems("DataLostPartition", 0);
  SetDefaultItem(kScanItem);
  AnchorItemsBottomRight({kBackItem, kScanItem});
  designHeight_ = bottom - top;
  scanItem_ = item(kScanItem);
  if (scanItem_) scanItem_->Enable(false);
  const int w = right - left;
  special_.Create(this, 0, 10, w, kFirstGroupTop, false);
  special_.SetKind(kGroupSpecialFolders);
  volumes_.Create(this, 0, kFirstGroupTop, w, kLostGroupTop, true);
  volumes_.SetKind(kGroupVolumes);
  // The lost group has a header of its own: its tiles are not hard-disk volumes.
  lost_.Create(this, 0, kLostGroupTop, w, kLostGroupBottom, true,
               SelHardDiskWnd::kShortTitleHeight);
  lost_.SetKind(kGroupLostPartitions);
  timer_.start();
  return result;
}

int SelDataLostPartitionWnd::ReloadLanguage() {
  for (auto& [id, it] : items())
    if (it) it->ReloadCaption();
  special_.ReloadLanguage();
  volumes_.ReloadLanguage();
  lost_.ReloadLanguage();
  update();
  return 0;
}

int SelDataLostPartitionWnd::WndProc(const UiMessageEvent& message) {
  UiSdkWndBase::WndProc(message);
  if (message.msg == kWmCommand) return OnCommand(static_cast<int>(message.wParam & 0xFFFF));
  if (message.msg == kWmUiCtrlTileNotify) {
    auto* container = reinterpret_cast<QWidget*>(message.lParam);
    SelHardDiskWnd* group = GroupOfContainer(container);
    if (!group) return 0;
    // The notice was posted: the tile may have gone with a refresh since. Only a tile the
    // container still holds is followed.
    for (auto& [id, it] : group->container()->items())
      if (reinterpret_cast<uintptr_t>(it.get()) == message.wParam) {
        OnTileSelected(static_cast<SelHardDiskWnd::VolumeItem*>(it.get()), container);
        break;
      }
  }
  return 0;
}

SelHardDiskWnd* SelDataLostPartitionWnd::GroupOfContainer(QWidget* container) {
  for (SelHardDiskWnd* g : {&special_, &volumes_, &lost_})
    if (g->container() == container) return g;
  return nullptr;
}

int SelDataLostPartitionWnd::OnCommand(int id) {
  switch (id) {
    case kBackItem: PostCommandToParent(kCmdBack); return 0;
    case kScanItem:
      // The list is read again with the user's choice kept: the scan goes once it is back.
      if (kept_ && timer_.isActive()) {
        scanWaiting_ = true;
        return 0;
      }
      if (DoClickScan() != 0) return -1;
      PostCommandToParent(kCmdScan);
      return 0;
    case kCmdHome: Refresh(); return 0;
    case kCmdBackToTargets: DropSelection(); return 0;
    default: return 0;
  }
}

void SelDataLostPartitionWnd::onTick() {
  const bool foldersReady =
      folders_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  if (!enumerator_->IsDone() || !foldersReady) {
    if (volumes_.title()) volumes_.title()->SetEnumDone(false);
    return;
  }
  timer_.stop();
  if (volumes_.title()) volumes_.title()->SetEnumDone(true);
  Fill();
  // The tiles are drawn from the lists: no device stays held open while the page shows them
  // (a scan reopens its disk; see DoClickScan).
  enumerator_->ReleaseDisks();
}

TargetFacts SelDataLostPartitionWnd::FactsOf(const CDiskVolumeInfo& record) const {
  TargetFacts f;
  f.fileSystemType = record.FileSystemType;
  f.label = record.LabelText();
  f.usb = record.UsbFlag != 0;
  const int disk = DiskIndexOf(record);
  const auto& mounts = enumerator_->GetTargetMounts();
  auto it = mounts.find({disk, record.Extents[0].StartSector});
  if (it != mounts.end()) {
    f.mountPoint = it->second.MountPoint;
    f.usb = f.usb || it->second.UsbFlag != 0;
    f.deviceName = BaseName(it->second.DevicePath);
    f.devicePath = it->second.DevicePath;
  }
  if (f.deviceName.empty() && disk >= 0) {
    const DriveEntry entry = GetDriveEntry(disk);
    f.deviceName = BaseName(entry.kind == DriveKind::Block ? entry.sysName : entry.path);
    f.devicePath = entry.path;
  }
  return f;
}

void SelDataLostPartitionWnd::Measure(const CDiskVolumeInfo& record, const TargetFacts& facts,
                                      std::string& text, float& used) const {
  text.clear();
  used = 0;
  if (!facts.mountPoint.empty() && FormatMountSpaceText(facts.mountPoint, facts.devicePath, text, used) == 0) return;
  enumerator_->FormatPartitionSpaceText(&record, text, used, 0);
}

void SelDataLostPartitionWnd::Fill() {
  const std::string localDisk = GetLangString("LocalDisk");
  const UserFolders folders = folders_.get();
  std::vector<std::string> mountPoints;
  for (const auto& [key, info] : enumerator_->GetTargetMounts())
    if (!info.MountPoint.empty()) mountPoints.push_back(info.MountPoint);
  const std::string home = home_.empty() ? ReadInvokingUser().home : home_;
  const std::string homeMount = MountPointHolding(home, mountPoints);

  // Tiles point into the enumerator's lists, which stay as they are until the next run.
  auto& records = const_cast<std::vector<CDiskVolumeInfo>&>(enumerator_->GetPartitionList());
  for (CDiskVolumeInfo& r : records) {
    const TargetFacts facts = FactsOf(r);
    std::string space;
    float used = 0;
    Measure(r, facts, space, used);
    const TargetTileKind kind = TileKindOf(facts);
    const std::string name = TileName(facts, localDisk);
    SelHardDiskWnd& group = GroupOf(facts) == kGroupVolumes ? volumes_ : lost_;
    SelHardDiskWnd::VolumeItem* tile = group.AddTile(name, space, used, kind, &r, facts);
    tile->enumerator = enumerator_;
    if (kind == kTileSystem && !system_) {
      system_ = tile;
      selected_ = tile;
      tile->selected = 1;
    }
    // The desktop user's folders, on the volume that holds the home, when the deleted-file
    // search can read that volume: a whole-volume deep scan behind a folder tile would mislead.
    if (!homeMount.empty() && facts.mountPoint == homeMount && GroupOf(facts) == kGroupVolumes &&
        IsSearchableFileSystem(facts.fileSystemType) && special_.GetTileCount() == 0) {
      SelHardDiskWnd::VolumeItem* desktop =
          special_.AddTile(GetLangString("Desktop"), "", 0, kTileDesktop, &r, facts);
      desktop->folderPath = folders.desktop;
      desktop->enumerator = enumerator_;
      documents_ = special_.AddTile(GetLangString("Libraries"), "", 0, kTileDocuments, &r, facts);
      documents_->enumerator = enumerator_;
    }
  }
  auto& gaps = const_cast<std::vector<CDiskVolumeInfo>&>(enumerator_->GetLostPartitionList());
  for (CDiskVolumeInfo& r : gaps) {
    TargetFacts facts = FactsOf(r);
    facts.lostCandidate = true;
    facts.mountPoint.clear();
    // The gap's device name is its disk's; what was found there follows its size.
    const CDiskVolumeExtent& extent = r.Extents[0];
    facts.wholeDisk = extent.Disk && extent.StartSector == 0 && extent.SectorCount == extent.Disk->GetTotalSectors();
    std::string space;
    float used = 0;
    enumerator_->FormatPartitionSpaceText(&r, space, used, 0);
    SelHardDiskWnd::VolumeItem* tile =
        lost_.AddTile(TileName(facts, localDisk), space, used, kTileLost, &r, facts);
    tile->note = GetLangString(LostNoteKey(facts));
    tile->enumerator = enumerator_;
  }
  current_ = &volumes_;
  if (kept_) SelectKeptChoice();
  if (scanItem_) scanItem_->Enable(selected_ != nullptr);
  // The tiles came after the page: the keyboard's focus goes to them now, unless the user has
  // taken it elsewhere meanwhile.
  QWidget* focused = QApplication::focusWidget();
  if (isVisible() && (!focused || focused == this || isAncestorOf(focused))) TakeFocus();
  update();
}

SelDataLostPartitionWnd::Choice SelDataLostPartitionWnd::ChoiceOf(const SelHardDiskWnd::VolumeItem& tile) {
  Choice c;
  c.kind = tile.kind;
  c.lost = tile.facts.lostCandidate;
  c.devicePath = tile.facts.devicePath;
  c.deviceName = tile.facts.deviceName;
  c.folderPath = tile.folderPath;
  c.name = tile.name;
  if (tile.target) {
    c.start = tile.target->Extents[0].StartSector;
    c.count = tile.target->Extents[0].SectorCount;
  }
  return c;
}

bool SelDataLostPartitionWnd::Choice::Matches(const SelHardDiskWnd::VolumeItem& tile) const {
  const Choice other = ChoiceOf(tile);
  return kind == other.kind && lost == other.lost && devicePath == other.devicePath &&
         deviceName == other.deviceName && folderPath == other.folderPath && start == other.start &&
         count == other.count;
}

void SelDataLostPartitionWnd::SelectKeptChoice() {
  const Choice choice = *kept_;
  kept_.reset();
  const bool scan = std::exchange(scanWaiting_, false);
  if (selected_) selected_->selected = 0;
  selected_ = nullptr;
  for (SelHardDiskWnd* g : {&special_, &volumes_, &lost_})
    for (auto& [id, it] : g->container()->items()) {
      auto* tile = static_cast<SelHardDiskWnd::VolumeItem*>(it.get());
      if (!choice.Matches(*tile)) continue;
      selected_ = tile;
      tile->selected = 1;
      current_ = g;
      LogInfo("%s: %s is still there and stays chosen", __func__, choice.name.c_str());
      // Posted: it runs once the page is whole again.
      if (scan) PostUiMessage(this, kWmCommand, static_cast<uintptr_t>(kScanItem));
      return;
    }
  // Nothing else is chosen in its place: a Scan given on the old choice must not scan another
  // disk. The user is told once the page is whole again.
  LogInfo("%s: %s left with the refresh", __func__, choice.name.c_str());
  const std::string text = FormatLangText("ChosenTargetGone", {TextArg::String(choice.name)});
  QTimer::singleShot(0, this, [this, text] {
    if (IPrompts* prompts = GetPrompts()) prompts->MessageBox(this, text, nullptr, kMbIconInformation);
  });
}

void SelDataLostPartitionWnd::PlaceGroups() {
  const int w = width();
  // The lost group takes what the page grows by: it keeps its distance to the buttons.
  const int lostBottom = kLostGroupBottom + std::max(0, height() - designHeight_);
  special_.SetPosition(0, 10, w - 9, kFirstGroupTop);
  volumes_.SetPosition(0, kFirstGroupTop, w - 9, kLostGroupTop);
  lost_.SetPosition(0, kLostGroupTop, w - 9, lostBottom);
}

int SelDataLostPartitionWnd::OnSize() {
  const int result = UiSdkWndBase::OnSize();
  // Placed once shown (ResetLayout); a resize after that places them again.
  if (placed_) PlaceGroups();
  return result;
}

void SelDataLostPartitionWnd::TakeFocus() {
  for (SelHardDiskWnd* g : {&special_, &volumes_, &lost_})
    for (auto& [id, it] : g->container()->items())
      if (it.get() == selected_) {
        g->container()->FocusItem(it.get());
        return;
      }
  for (SelHardDiskWnd* g : {&special_, &volumes_, &lost_})
    if (g->GetTileCount() > 0 && g->container()->isVisible()) {
      g->container()->setFocus(Qt::TabFocusReason);
      return;
    }
  UiSdkWndBase::TakeFocus();
}

void SelDataLostPartitionWnd::keyPressEvent(QKeyEvent* e) {
  const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  ItemFocus::Direction direction;
  switch (plain ? e->key() : 0) {
    case Qt::Key_Left: direction = ItemFocus::Direction::Left; break;
    case Qt::Key_Right: direction = ItemFocus::Direction::Right; break;
    case Qt::Key_Up: direction = ItemFocus::Direction::Up; break;
    case Qt::Key_Down: direction = ItemFocus::Direction::Down; break;
    default: return UiSdkWndBase::keyPressEvent(e);
  }
  // The tiles of every shown group, each placed in the page's coordinates (a scrolled group's
  // rows above or below its window lie where its content continues).
  std::vector<UiItem*> tiles;
  std::map<const UiItem*, SelHardDiskWnd::PartitionContailerWnd*> groupOf;
  UiItem* current = nullptr;
  for (SelHardDiskWnd* g : {&special_, &volumes_, &lost_}) {
    SelHardDiskWnd::PartitionContailerWnd* c = g->container();
    if (!c || !c->isVisible()) continue;
    if (c->hasFocus()) current = c->focusedItem();
    for (UiItem* tile : FocusableItems(c->items())) {
      tiles.push_back(tile);
      groupOf[tile] = c;
    }
  }
  if (!current) return UiSdkWndBase::keyPressEvent(e);
  const auto place = [&](const UiItem& tile) {
    SelHardDiskWnd::PartitionContailerWnd* c = groupOf.at(&tile);
    const QPoint at = c->mapTo(this, c->ItemOrigin());
    return tile.GetRect().moved(at.x(), at.y());
  };
  ItemFocus focus;
  focus.Set(current);
  UiItem* next = focus.Move(tiles, direction, place) ? focus.Current(tiles) : nullptr;
  if (!next || next == current) return UiSdkWndBase::keyPressEvent(e);
  SelHardDiskWnd::PartitionContailerWnd* c = groupOf.at(next);
  c->FocusItem(next);
  c->ScrollToShow(next);
  ShowFocusCues(this);
  e->accept();
}

int SelDataLostPartitionWnd::ResetLayout(int) {
  PlaceGroups();
  placed_ = true;
  // The page comes up afresh: a choice a refresh was keeping goes with the others.
  kept_.reset();
  scanWaiting_ = false;
  if (selected_) selected_->selected = 0;
  selected_ = system_;
  if (selected_) selected_->selected = 1;
  current_ = &volumes_;
  if (scanItem_) scanItem_->Enable(selected_ != nullptr);
  for (SelHardDiskWnd* g : {&special_, &volumes_, &lost_}) g->container()->update();
  update();
  return 0;
}

void SelDataLostPartitionWnd::OnTileSelected(SelHardDiskWnd::VolumeItem* tile,
                                             QWidget* container) {
  SelHardDiskWnd* group = GroupOfContainer(container);
  if (current_ && current_ != group) current_->container()->update();
  current_ = group;
  if (selected_ && selected_ != tile) {
    selected_->selected = 0;
    for (SelHardDiskWnd* g : {&special_, &volumes_, &lost_}) g->container()->update();
  }
  selected_ = tile;
  if (scanItem_ && !scanItem_->enabled()) {
    scanItem_->Enable(true);
    update();
  }
  container->update();
}

void SelDataLostPartitionWnd::Refresh() {
  if (timer_.isActive()) return;
  // The user's choice is looked for again in the new list (a device coming or going elsewhere
  // must not drop it); Scan stays on for it meanwhile.
  if (selected_)
    kept_ = ChoiceOf(*selected_);
  else
    kept_.reset();
  scanWaiting_ = false;
  // The tiles and the driver's selection point into the lists the new run frees, and a scan
  // let go of without waiting may still read one of its devices: both go first.
  graph_->SelectPartition(nullptr);
  graph_->ReleaseController(true);
  // Going home lets go of a scan without waiting for it: its release may still be joining a
  // scan thread that reads one of the devices the new run is about to free.
  graph_->WaitForReleases();
  special_.Clear();
  volumes_.Clear();
  lost_.Clear();
  current_ = nullptr;
  selected_ = documents_ = system_ = nullptr;
  if (scanItem_) scanItem_->Enable(kept_.has_value());
  GetUsageReporter().SendEvent(kUsageRefresh);
  update();
  enumerator_->StartEnumThread();
  if (volumes_.title()) volumes_.title()->SetEnumDone(false);
  timer_.start();
}

void SelDataLostPartitionWnd::DropSelection() {
  if (selected_) selected_->selected = 0;
  selected_ = nullptr;
  kept_.reset();
  scanWaiting_ = false;
  if (scanItem_) scanItem_->Enable(false);
  for (SelHardDiskWnd* g : {&special_, &volumes_, &lost_}) g->container()->update();
  update();
}

int SelDataLostPartitionWnd::DoClickScan() {
  if (!selected_ || !enumerator_->IsDone()) return -1;
  graph_->SelectPartition(nullptr);
  CDiskVolumeInfo* record = selected_->target;
  graph_->SelectPartition(record, selected_->kind);
  // The disks were let go while the tiles showed. Opening one reads it, and a disk that stalls
  // there would hold the window: the scan opens it on its own thread, where Stop still reaches it.
  EnumCollectPartition* enumerator = enumerator_;
  graph_->SetTargetOpener(
      [enumerator](const CDiskVolumeInfo& target) { return enumerator->OpenPartitionDisks(&target) != 0; });
  WriteLog("%s SelDataLostPartition %c:\r\n", "UiCtrl::SelDataLostPartitionWnd::DoClickScan", ' ');
  LogInfo("%s: %s", __func__, selected_->name.c_str());
  GetUsageReporter().SetText(kUsageDriveText, "*:");
  const bool special = current_ == &special_;
  const bool documents = special && selected_ == documents_;
  if (special) {
    std::map<std::string, int> libraries;
    if (documents) libraries = folders_.get().libraries;
    for (const std::string& path : SpecialFolderLocations(documents, libraries,
                                                          selected_->folderPath,
                                                          selected_->facts.mountPoint))
      graph_->AddLocation(path);
  }
  graph_->TargetCaption = DisplayName(selected_->facts, special, documents, selected_->name,
                                      Texts(), CLanguageConfig::Instance().GetLanguage() == 0);
  graph_->nLossKind = current_ == &lost_ ? 1 : 0;
  return 0;
}

}  // namespace UiCtrl
