/*
 * Shows one group of scan targets: a title bar with a count and a refresh button, and below it a
 * scrolling grid of tiles. The group object builds both windows on the page and adds, clears,
 * places and translates their content. A pressed tile notifies its container, which passes the
 * message to the page with its own address added, so that the page can tell the groups apart.
 * Tiles keep their positions in content coordinates, and scrollPos_ links these to the window in
 * painting and in mouse handling. Create must run before tiles are added, cleared or placed.
 */
#include "ui/pages/SelHardDiskWnd.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "engine/EnumCollectPartition.h"
#include "platform/Language.h"
#include "storage/ScanTarget.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/TextFit.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {

constexpr ColorRef kOverFrame = 0xE2D9CC;
constexpr ColorRef kSelectedFrame = 0x393027;
constexpr ColorRef kSelectedFill = 0xFFF5ED;
constexpr ColorRef kBarFrame = 0xB2B2B2;
constexpr ColorRef kBarFull = 0x009CFF;
constexpr ColorRef kBarUsed = 0x00C269;
constexpr ColorRef kSpaceText = 0x616161;
constexpr ColorRef kTitleLine = 0xEBEBEB;
constexpr int kRefreshItem = 900, kCollapsedItem = 901, kExpandedItem = 902;
constexpr int kTitleFontHeight = 17, kTitleFontWeight = 600;

// Fills the whole rectangle in the frame colour, then all but a one-pixel edge in the inside
// colour, so whatever was drawn there before is covered.
void Frame(QPainter& p, const WinRect& r, ColorRef colour, ColorRef inside) {
  p.fillRect(toQRect(r), toQColor(colour));
  p.fillRect(toQRect({r.l + 1, r.t + 1, r.r - 1, r.b - 1}), toQColor(inside));
}

void DrawLine(QPainter& p, const QRect& r, const std::string& text, int flags = 0) {
  const QFontMetrics metrics(p.font());
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | flags,
             metrics.elidedText(QString::fromStdString(text), Qt::ElideRight, r.width() - 1));
}

// Whether DrawLine cuts the text in the font.
bool LineCut(const QFont& font, const QRect& r, const std::string& text) {
  // Must use the same width as the elision in DrawLine, one pixel less than the rectangle, or
  // tooltips would disagree with what is drawn.
  return QFontMetrics(font).horizontalAdvance(QString::fromStdString(text)) > r.width() - 1;
}

// Where a tile draws its name, and in which font.
QRect TileNameRect(const WinRect& r, int kind) {
  return kind <= kTileLost ? toQRect({r.l + 54, r.t, r.r, r.t + 25}) : toQRect({r.l + 52, r.t, r.r, r.b});
}
QRect SubtitleRect(const WinRect& r) { return toQRect({r.l + 54, r.b - 25, r.r - 6, r.b}); }

// The comparison relies on the order of the kind values: those up to kTileLost have a name line, a
// bar and a line under it, the later ones a name alone over the full height.
QFont TileNameFont(int kind) {
  return kind <= kTileLost ? CUIResourceManager::Instance()->GetFont(15, 500, false)
                           : CUIResourceManager::Instance()->GetFont(16, 600, false);
}

// Gives 0 for a kind that the table does not list.
int PictureFor(int kind, bool selected) {
  for (const TargetTilePictures& t : kTargetTilePictures)
    if (t.kind == kind) return selected ? t.selected : t.normal;
  return 0;
}

void ShowItem(UiItem* item, bool shown) {
  if (item) item->Show(shown);
}

}  // namespace

// ---- tile ----

int SelHardDiskWnd::VolumeItem::Draw(QPainter& p) {
  CUIResourceManager* rm = CUIResourceManager::Instance();
  const WinRect r = rect_;
  // Hovering is tested first, so a selected tile under the pointer takes the hover frame.
  if (state_ == kStateOver)
    Frame(p, r, kOverFrame, WhiteColor);
  else if (state_ == kStateClick || selected)
    Frame(p, r, kSelectedFrame, kSelectedFill);
  // Covers the tinted inside again, so the tint stays only on a tile that is pressed but not
  // selected; the frame is left as drawn.
  if (selected) p.fillRect(toQRect({r.l + 1, r.t + 1, r.r - 1, r.b - 1}), toQColor(WhiteColor));
  rm->DrawPicture(&p, rm->LoadPicture(PictureFor(kind, selected != 0)), r.l + 4, r.t + 8, r.l + 52,
                  r.t + 56, WhiteColor);
  p.setPen(Qt::black);
  p.setFont(TileNameFont(kind));
  if (kind <= kTileLost) {
    p.drawText(TileNameRect(r, kind), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
               ShownName());
    const WinRect bar{r.l + 54, r.t + 25, r.r - 8, r.b - 25};
    Frame(p, bar, kBarFrame, WhiteColor);
    // The bar depends on the kind and the space text as well as the percentage. A full bar starts
    // one pixel inside the frame, a partial one on the frame's left edge.
    const UsageBar fill = UsageBarOf(kind, usedPercent, spaceText);
    if (fill.full)
      p.fillRect(toQRect({r.l + 55, r.t + 26, r.l + 54 + kUsageBarLength, r.b - 25}),
                 toQColor(kBarFull));
    else if (fill.length > 0)
      p.fillRect(toQRect({r.l + 54, r.t + 25, r.l + 54 + fill.length, r.b - 25}),
                 toQColor(kBarUsed));
    // The line under the bar keeps the size of every tile's (a long translation is cut, and
    // the tooltip says it whole).
    p.setFont(rm->GetFont(14, 100, false));
    p.setPen(toQColor(kSpaceText));
    DrawLine(p, SubtitleRect(r), Subtitle());
  } else {
    DrawLine(p, TileNameRect(r, kind), name);
  }
  return 1;
}

QString SelHardDiskWnd::VolumeItem::ShownName() const {
  // The tiles' one font, the name cut where it says least: the start of a long label or
  // translation goes before the number and the disk or file system that tell two tiles apart.
  // Clear of the tile's frame, as the line under the bar.
  return ElideKeepingEnd(QFontMetrics(TileNameFont(kind)), QString::fromStdString(name),
                         TileNameRect(rect_, kind).width() - 6);
}

// Empty when the name fits. The two cases follow the two ways of drawing: a shortened name for
// tiles with a bar, a plain cut line for the others.
QString SelHardDiskWnd::VolumeItem::CutText() const {
  if (kind <= kTileLost) return ShownName() != QString::fromStdString(name) ? QString::fromStdString(name) : QString();
  return LineCut(TileNameFont(kind), TileNameRect(rect_, kind), name) ? QString::fromStdString(name) : QString();
}

std::string SelHardDiskWnd::VolumeItem::Subtitle() const { return note.empty() ? spaceText : spaceText + ", " + note; }

QString SelHardDiskWnd::VolumeItem::ToolTipText() const {
  const bool subtitleCut = LineCut(CUIResourceManager::Instance()->GetFont(14, 100, false), SubtitleRect(rect_), Subtitle());
  // Only where it says more than the tile shows.
  if (kind > kTileLost || (facts.devicePath.empty() && facts.mountPoint.empty() && !subtitleCut)) return CutText();
  // The whole name comes first, then a line each for the cut subtitle, the device path and the
  // mount point, as far as they apply.
  QString text = QString::fromStdString(name);
  if (subtitleCut) text += "\n" + QString::fromStdString(Subtitle());
  if (!facts.devicePath.empty()) text += "\n" + QString::fromStdString(facts.devicePath);
  if (!facts.mountPoint.empty()) text += "\n" + QString::fromStdString(facts.mountPoint);
  return text;
}

// Marks this tile at once but unmarks no other; the notification carries the tile's address so
// that the receiver can settle the selection.
int SelHardDiskWnd::VolumeItem::OnMouseLBtnDown(const MouseArgs&) {
  selected = 1;
  if (host_)
    PostUiMessage(host_, kWmUiCtrlTileNotify, reinterpret_cast<uintptr_t>(this), 0);
  return 0;
}

bool SelHardDiskWnd::VolumeItem::ReloadCaption() {
  // A tile without a target keeps its texts in the old language.
  if (!target) return false;
  if (kind == kTileLost && facts.lostCandidate) {
    // A gap's name is the language's; a whole drive's is its device's in every language.
    if (!facts.wholeDisk) facts.label = RenamedLostTile(facts.label, GetLangString("LostDesc"));
    name = TileName(facts, GetLangString("LocalDisk"));
    note = GetLangString(LostNoteKey(facts));
  } else if (kind == kTileDocuments) {
    name = GetLangString("Libraries");
  } else if (kind == kTileDesktop) {
    name = GetLangString("Desktop");
  } else if (facts.label.empty()) {
    // A volume with a label of its own skips this and keeps its name in every language.
    name = TileName(facts, GetLangString("LocalDisk"));
  }
  if (kind <= kTileLost) {
    // The free-space text carries a translated word: measured again.
    std::string text;
    // Both results go to local variables first, so a failed measurement leaves the tile's old text
    // and bar in place.
    float used = 0;
    // Measured where the volume is mounted only while it still is: a folder whose mount went
    // away tells the figures of whatever file system holds it now.
    if (!facts.mountPoint.empty() && FormatMountSpaceText(facts.mountPoint, facts.devicePath, text, used) == 0) {
      spaceText = text;
      usedPercent = used;
    } else if (EnumCollectPartition* e = enumerator; e && e->IsDone()) {
      // Only records of the present run are measured (a new run clears the tiles first); a gap
      // or a whole disk as the page listed it, in the language's figures. A volume mounted at
      // the listing and not now shows its size.
      const int measured = facts.mountPoint.empty() ? e->FormatPartitionSpaceText(target, text, used, 0)
                                                    : e->FormatPartitionSizeText(target, text);
      if (measured == 0) {
        spaceText = text;
        // A size alone says nothing of the space in use, so the bar of a mounted volume is emptied
        // here.
        usedPercent = facts.mountPoint.empty() ? used : 0;
      }
    }
  }
  return true;
}

// ---- title bar ----

SelHardDiskWnd::TitleItemWnd::TitleItemWnd() : UiSdkWndBase("SelHardDiskWnd", false, false) {}

int SelHardDiskWnd::TitleItemWnd::Create(QWidget* parent, int left, int top, int right,
                                         int bottom, bool visible) {
  const int result = UiSdkWndBase::Create(parent, left, top, right, bottom, visible);
  if (!built_) {
    built_ = true;
    LoadItems("TitleItem", 0);
    // Flips the initial flag once, so a new title starts in the opposite state to the one expanded
    // was given; SetPosition later sets it to 1.
    ToggleExpanded();
  }
  return result;
}

int SelHardDiskWnd::TitleItemWnd::WndProc(const UiMessageEvent& message) {
  UiSdkWndBase::WndProc(message);
  if (message.msg == kWmCommand) return OnCommand(static_cast<int>(message.wParam & 0xFFFF));
  return 0;
}

int SelHardDiskWnd::TitleItemWnd::OnCommand(int id) {
  if (id != kRefreshItem) return 0;
  // The waiting state is set and the button put away before the page is told, because sendEvent
  // returns only after the page has handled the command. Changes the page makes to this title are
  // therefore not overwritten here.
  waiting = 1;
  if (UiItem* refresh = item(kRefreshItem)) {
    refresh->Show(false);
    refresh->Enable(false);
  }
  update();
  UiMessageEvent command(kWmCommand, kCmdHome, 0);
  if (QWidget* page = parentWidget()) QCoreApplication::sendEvent(page, &command);
  return 0;
}

// The refresh button is the one item offered to the keyboard; the list is empty when it is missing
// or cannot take the focus.
std::vector<UiItem*> SelHardDiskWnd::TitleItemWnd::FocusOrder() const {
  UiItem* refresh = item(kRefreshItem);
  if (refresh && ItemTakesFocus(*refresh)) return {refresh};
  return {};
}

void SelHardDiskWnd::TitleItemWnd::SetEnumDone(bool done) {
  waiting = done ? 0 : 1;
  if (UiItem* refresh = item(kRefreshItem)) {
    refresh->Show(done && kind == kGroupVolumes);
    refresh->Enable(done);
  }
  // Each call moves the waiting picture on by one frame and returns to 0 after frame
  // kEnumWaitFrames - 1, so the animation runs only as fast as the caller repeats the call.
  frame = frame + 1 >= kEnumWaitFrames ? 0 : frame + 1;
  update();
}

void SelHardDiskWnd::TitleItemWnd::SetCount(int count) {
  // The special folders' title shows no count and is left alone.
  if (kind != kGroupSpecialFolders) titleText = GroupTitle(kind, keyText, count);
  update();
}

void SelHardDiskWnd::TitleItemWnd::SetExpanded(int flag) {
  expanded = flag;
  // Both headed groups show their state the same way: always expanded in use.
  if (kind == kGroupVolumes || kind == kGroupLostPartitions) {
    ShowItem(item(kCollapsedItem), flag == 0);
    ShowItem(item(kExpandedItem), flag != 0);
  }
  update();
}

int SelHardDiskWnd::TitleItemWnd::ToggleExpanded() {
  SetExpanded(expanded ? 0 : 1);
  return expanded;
}

int SelHardDiskWnd::TitleItemWnd::OnPaint(QPainter& p) {
  const int w = width(), h = height();
  CUIResourceManager* rm = CUIResourceManager::Instance();
  p.fillRect(QRect(0, 0, w, h), toQColor(WhiteColor));
  p.save();
  p.translate(1, 0);
  // The group's header is bold and larger in every language (the face follows the language).
  p.setFont(rm->GetFont(kTitleFontHeight, kTitleFontWeight, false));
  // Every group that shows its header shows it readable: black on the white bar.
  p.setPen(Qt::black);
  const QRect textRect(62, 0, w - 62, 20);
  DrawLine(p, textRect, titleText);
  // Where the title really ends: a text too long for its rectangle is cut by DrawLine, so the
  // smaller of the two widths counts.
  const int textRight =
      62 + std::min(textRect.width(),
                    QFontMetrics(p.font()).horizontalAdvance(QString::fromStdString(titleText)));
  UiItem* refresh = item(kRefreshItem);
  // Placed at each paint, so the button follows the window's right edge.
  if (refresh) refresh->SetRect({w - 104, 0, w - 80, 24});
  if (kind == kGroupVolumes && refresh) {
    // The rule starts 60 pixels after the title but not before 280. In a window 800 wide with a
    // title 100 wide, the title ends at 162, 222 is raised to 280, and the rule runs to 696. It is
    // left out when no room remains.
    const int from = std::max(textRight + 60, 280);
    if (from < w - 104) p.fillRect(QRect(from, 12, w - 104 - from, 1), toQColor(kTitleLine));
  }
  if (waiting) {
    rm->DrawPicture(&p, rm->LoadPicture(kPicEnumWaitFirst + frame), 230, 2, 241, 13, 0);
    p.setPen(Qt::black);
    DrawLine(p, QRect(312, 0, std::max(0, w - 312), 20), GetLangString("PlsWaitEnum"));
  }
  for (const auto& [id, it] : items())
    if (it) it->Draw(p);
  p.restore();
  return 1;
}

// ---- container ----

SelHardDiskWnd::PartitionContailerWnd::PartitionContailerWnd()
    : UiSdkWndBase("PartitionContailerWnd", false, false) {}

int SelHardDiskWnd::PartitionContailerWnd::Create(QWidget* parent, int left, int top, int right,
                                                  int bottom, bool visible) {
  if (!bar_) {
    // Made once and owned by this window as its Qt child.
    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->hide();
    // Dragging the bar reaches the tiles through this handler, which copies the new value to
    // scrollPos_ and repaints.
    connect(bar_, &QScrollBar::valueChanged, this, [this](int v) {
      scrollPos_ = v;
      update();
    });
  }
  return UiSdkWndBase::Create(parent, left, top, right, bottom, visible);
}

SelHardDiskWnd::VolumeItem* SelHardDiskWnd::PartitionContailerWnd::NewTile(
    const std::string& name, const std::string& spaceText, float used, int kind,
    CDiskVolumeInfo* target) {
  // The next free key equals the number of tiles, which holds because tiles are added at the end
  // and removed only all together. It also gives the cell: with three tiles per row, key 4 would
  // be row 1, column 1.
  const int n = static_cast<int>(items().size());
  const int row = n / kTilesPerRow, column = n % kTilesPerRow;
  auto tile = std::make_unique<VolumeItem>();
  const int left = kTileLeft + column * kCellWidth, top = row * kCellHeight;
  tile->Init(this, n, 0, left, top, left + kTileWidth, top + kTileHeight);
  tile->name = name;
  tile->spaceText = spaceText;
  tile->usedPercent = used;
  tile->kind = kind;
  tile->target = target;
  // The container keeps ownership; the returned pointer is good until ClearTiles.
  VolumeItem* raw = tile.get();
  items()[n] = std::move(tile);
  // Counts the rows again and sets the scroll bar, which also takes the view back to the top.
  OnSize();
  return raw;
}

void SelHardDiskWnd::PartitionContailerWnd::ClearTiles() {
  contentHeight_ = 0;
  // The host must let go of the items before they are freed, or it would be left with pointers to
  // dead tiles.
  itemHost().Forget();
  items().clear();
  OnSize();
}

int SelHardDiskWnd::PartitionContailerWnd::WndProc(const UiMessageEvent& message) {
  UiSdkWndBase::WndProc(message);
  if (message.msg == kWmUiCtrlTileNotify)
    PostUiMessage(parentWidget(), kWmUiCtrlTileNotify, message.wParam,
                  reinterpret_cast<intptr_t>(this));
  return 0;
}

int SelHardDiskWnd::PartitionContailerWnd::OnLButtonDown(const MouseArgs& args) {
  MouseArgs a = args;
  // Tiles are hit-tested in content coordinates: scrolled down by 80, a click at y 10 becomes 90
  // and lands in the second row. The release and move handlers shift y in the same way, so press
  // and release agree on the tile.
  a.y += scrollPos_;
  return UiSdkWndBase::OnLButtonDown(a);
}

int SelHardDiskWnd::PartitionContailerWnd::OnLButtonUp(const MouseArgs& args) {
  MouseArgs a = args;
  a.y += scrollPos_;
  return UiSdkWndBase::OnLButtonUp(a);
}

int SelHardDiskWnd::PartitionContailerWnd::OnMouseMove(const MouseArgs& args) {
  MouseArgs a = args;
  a.y += scrollPos_;
  return UiSdkWndBase::OnMouseMove(a);
}

int SelHardDiskWnd::PartitionContailerWnd::OnMouseWheel(int delta) {
  // One row per wheel event, whatever the size of delta; a negative delta moves down.
  if (height() < contentHeight_) ScrollBy(delta < 0 ? kCellHeight : -kCellHeight);
  return 1;
}

void SelHardDiskWnd::PartitionContailerWnd::ScrollBy(int pixels) {
  if (bar_ && bar_->isVisible()) SetScroll(bar_->value() + pixels);
}

// Scrolls no further than needed. In a window 160 high at position 0, a tile in the third row has
// its top at 160; 160 + 80 exceeds 160, so the position becomes 80 and the row appears at the
// bottom.
void SelHardDiskWnd::PartitionContailerWnd::ScrollToShow(const UiItem* tile) {
  if (!tile || !bar_ || !bar_->isVisible()) return;
  const int top = tile->GetRect().t;
  if (top < scrollPos_)
    SetScroll(top);
  else if (top + kCellHeight > scrollPos_ + height())
    SetScroll(top + kCellHeight - height());
}

void SelHardDiskWnd::PartitionContailerWnd::keyPressEvent(QKeyEvent* e) {
  // The base class goes first because it may move the focus; the view then follows the newly
  // focused tile. A key it does not accept scrolls nothing.
  UiSdkWndBase::keyPressEvent(e);
  const int key = e->key();
  if (e->isAccepted() && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down))
    ScrollToShow(focusedItem());
}

void SelHardDiskWnd::PartitionContailerWnd::SetScroll(int position) {
  if (!bar_) return;
  bar_->setValue(position);  // clamped by the bar
  // Read back because the bar may have limited the position, and set directly because valueChanged
  // is not emitted when the value stays the same.
  scrollPos_ = bar_->value();
  update();
}

int SelHardDiskWnd::PartitionContailerWnd::OnSize() {
  const int result = UiSdkWndBase::OnSize();
  const int n = static_cast<int>(items().size());
  // Full rows plus one for a started row: with three tiles per row, seven tiles would need 2 * 80
  // + 80 = 240 pixels.
  int content = n / kTilesPerRow * kCellHeight + (n % kTilesPerRow ? kCellHeight : 0);
  // At least the window's height, so height() < contentHeight_ is true exactly when the rows do
  // not fit.
  contentHeight_ = std::max(content, height());
  if (bar_) {
    // Rows of 80 pixels, a page of one row; the last position shows the last row's top.
    bar_->setRange(0, std::max(0, contentHeight_ - kCellHeight - kCellHeight + 1));
    bar_->setPageStep(kCellHeight);
    bar_->setSingleStep(kCellHeight);
    // A new size or a changed number of tiles starts again at the top. scrollPos_ is set as well,
    // since a bar already at 0 emits no signal.
    bar_->setValue(0);
    scrollPos_ = 0;
    bar_->setGeometry(width() - 17, 0, 17, height());
    // Shown only when the rows do not fit and there are more than two tiles.
    bar_->setVisible(height() < contentHeight_ && n > 2);
  }
  return result;
}

int SelHardDiskWnd::PartitionContailerWnd::OnPaint(QPainter& p) {
  p.fillRect(QRect(0, 0, width(), height()), toQColor(WhiteColor));
  p.save();
  // Moves content coordinates to the window, the reverse of the shift in the mouse handlers.
  p.translate(1, -scrollPos_);
  for (const auto& [id, it] : items())
    if (it) it->Draw(p);
  p.restore();
  return 1;
}

// ---- group ----

SelHardDiskWnd::SelHardDiskWnd() = default;
SelHardDiskWnd::~SelHardDiskWnd() = default;

int SelHardDiskWnd::Create(QWidget* parent, int left, int top, int right, int bottom,
                           bool withTitle, int titleHeight) {
  hasTitle_ = withTitle;
  titleHeight_ = titleHeight;
  // The title window is made even for a group without a title, but hidden, and then takes no
  // height from the container.
  title_ = new TitleItemWnd();
  title_->group = this;
  title_->Create(parent, left, top, right, top + titleHeight_, withTitle);
  if (withTitle) top += titleHeight_;
  container_ = new PartitionContailerWnd();
  // The container is at least one pixel high, even when the title uses up all the space given.
  container_->Create(parent, left, top, right, std::max(top + 1, bottom), true);
  return 0;
}

int SelHardDiskWnd::SetKind(int kind) {
  // Any other kind is refused and the group stays as it was.
  if (kind < 0 || kind > 2) return -1;
  kind_ = kind;
  if (!title_) return 0;
  title_->keyText = GetLangString(kind == kGroupVolumes ? "HardDiskDriver" : "1");
  title_->kind = kind;
  // Keeps the refresh button hidden while an enumeration is still awaited.
  ShowItem(title_->item(kRefreshItem), kind == kGroupVolumes && !title_->waiting);
  // The title is rebuilt with a count of 0, so a caller with tiles in the group must set the count
  // afterwards.
  title_->titleText = GroupTitle(kind, title_->keyText, 0);
  title_->update();
  return 0;
}

SelHardDiskWnd::VolumeItem* SelHardDiskWnd::AddTile(const std::string& name,
                                                    const std::string& spaceText, float used,
                                                    int kind, CDiskVolumeInfo* target,
                                                    const TargetFacts& facts) {
  // The count is raised by one here because the tile is added only on the next line.
  if (title_ && kind_ != kGroupSpecialFolders) title_->SetCount(GetTileCount() + 1);
  VolumeItem* tile = container_->NewTile(name, spaceText, used, kind, target);
  tile->facts = facts;
  container_->update();
  return tile;
}

// Frees the tiles, so pointers that AddTile returned must not be used afterwards.
void SelHardDiskWnd::Clear() {
  if (title_ && kind_ != kGroupSpecialFolders) title_->SetCount(0);
  container_->ClearTiles();
  container_->update();
}

void SelHardDiskWnd::SetPosition(int left, int top, int right, int bottom) {
  // Equal top and bottom mean that the group is not to be shown; its tiles are kept.
  if (top == bottom) {
    if (title_) title_->hide();
    container_->hide();
    return;
  }
  if (title_) title_->SetExpanded(1);
  if (hasTitle_ && title_) {
    title_->setGeometry(left, top, right - left, titleHeight_);
    title_->show();
    // The container gets what the title leaves: from 120 to 360 with a title 25 high, it starts at
    // 145 and is 215 high.
    top += titleHeight_;
  }
  container_->setGeometry(left, top, right - left, bottom - top);
  container_->OnSize();
  container_->show();
}

void SelHardDiskWnd::ReloadLanguage() {
  // SetKind fetches the title in the new language but with a count of 0, so SetCount has to follow
  // it.
  SetKind(kind_);
  if (title_) title_->SetCount(GetTileCount());
  for (auto& [id, it] : container_->items())
    if (it) it->ReloadCaption();
  container_->update();
}

int SelHardDiskWnd::GetTileCount() const {
  // Before Create there is no container, and the count is 0.
  return container_ ? static_cast<int>(container_->items().size()) : 0;
}

}  // namespace UiCtrl
