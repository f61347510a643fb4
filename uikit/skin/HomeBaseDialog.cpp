/*
 * Paints and drives a frameless window whose caption buttons and body controls are painted items,
 * not child widgets. Mouse events split at row kCaptionHeight: above it they go to the caption
 * items in widget coordinates, below it to itemHost_ in client coordinates. A click on a caption
 * button is posted as a kWmCommand event, which event() hands to OnCommand. The keyboard works on
 * one list, built by FocusOrder from both item maps, in which focus_ keeps the current item. The
 * caption items exist only after OnInitDialog, which the first show triggers.
 */
#include "uikit/skin/HomeBaseDialog.h"

#include <QApplication>
#include <QHideEvent>
#include <QShowEvent>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>

#include <tinyxml.h>

#include "platform/Language.h"
#include "platform/Opener.h"
#include "platform/OwnLog.h"
#include "uikit/core/ColorRef.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/skin/ItemFactory.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {
constexpr ColorRef kFrameColour = MakeColorRef(50, 38, 23);
constexpr ColorRef kTitleColour = MakeColorRef(147, 152, 156);
constexpr ColorRef kFooterColour = MakeColorRef(244, 244, 244);
constexpr int kFooterHeight = 45;
constexpr int kRestoreWidth = 1000;
constexpr int kRestoreHeight = 700;
}  // namespace

// ---- CaptionItem ----

void HomeBaseDialog::CaptionItem::SetPictures(int normal, int over, int click, int disable,
                                              int type) {
  CUIResourceManager* rm = CUIResourceManager::Instance();
  normalPicture_ = rm->LoadPicture(normal, type);
  overPicture_ = rm->LoadPicture(over, type);
  clickPicture_ = rm->LoadPicture(click, type);
  disabledPicture_ = rm->LoadPicture(disable, type);
}

QImage HomeBaseDialog::CaptionItem::CurrentPicture() const {
  // The disabled picture wins over the state; an item without one keeps the picture of its state
  // even when it is disabled.
  if (!enabled_ && !disabledPicture_.isNull()) return disabledPicture_;
  switch (state_) {
    case kStateOver: return overPicture_;
    case kStateClick: return clickPicture_;
    case kStateDisabled: return disabledPicture_;
    default: return normalPicture_;
  }
}

int HomeBaseDialog::CaptionItem::Draw(QPainter& painter) {
  if (!shown_) return 0;
  const QImage picture = CurrentPicture();
  // A shown item without a picture still answers 1; 0 means hidden only.
  if (picture.isNull()) return 1;
  CUIResourceManager::Instance()->DrawPicture(&painter, picture, rect_.l, rect_.t, rect_.r,
                                              rect_.b, 0);
  return 1;
}

bool HomeBaseDialog::CaptionItem::SetState(int state, bool repaint) {
  state_ = state;
  // Caption buttons live in widget coordinates (the band is rows 0-34).
  if (repaint && host_) host_->update(toQRect(rect_));
  return true;
}

bool HomeBaseDialog::CaptionItem::ReloadCaption() {
  // An item without a key keeps its text.
  if (captionKey_.empty()) return false;
  text_ = GetLangString(captionKey_.c_str());
  return true;
}

// ---- HomeBaseDialog ----

HomeBaseDialog::HomeBaseDialog(int templateId, QWidget* parent, bool maximizeBox)
    : QDialog(parent), isHome_(templateId == kMainTemplate) {
  // The main window is resizable whatever maximizeBox says. The flag picks the caption layout, the
  // room kept beside the title and whether a double click on the band maximizes.
  resizable_ = isHome_ || maximizeBox;
  setWindowFlags((isHome_ ? Qt::Window : Qt::Dialog) | Qt::FramelessWindowHint);
  // Qt leaves the background alone, so paintEvent must fill every pixel; its first fill, in the
  // frame colour, does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events come only while a button is held, and hovering would not work.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setProperty(kItemOriginProperty, clientOrigin());
  lastWidth_ = width();
}

HomeBaseDialog::~HomeBaseDialog() {
  // The host lets go of the items before they are destroyed.
  itemHost_.Forget();
  bodyItems_.clear();
  captionItems_.clear();
}

void HomeBaseDialog::EnsureInitialized() {
  if (initialized_) return;
  // Set before the call, so that an OnInitDialog override that shows the window does not start a
  // second initialization.
  initialized_ = true;
  OnInitDialog();
}

void HomeBaseDialog::setVisible(bool visible) {
  // OnInitDialog is virtual and could not reach an override from the constructor. Running it here,
  // ahead of QDialog::setVisible, has the caption items ready for the first paint.
  if (visible) EnsureInitialized();
  QDialog::setVisible(visible);
}

bool HomeBaseDialog::OnInitDialog() {
  BuildCaptionBar();
  setWindowTitle(QString::fromStdString(GetLangString("caption")));
  return true;
}

void HomeBaseDialog::BuildCaptionBar() {
  // The buttons are laid out for the present width, so the reference width is taken anew; an old
  // one would make the next SyncCaptionToWidth shift them a second time.
  lastWidth_ = width();
  const CaptionKind kind = isHome_ ? CaptionKind::MainWindow
                           : resizable_ ? CaptionKind::ResizablePopup
                                        : CaptionKind::PlainPopup;
  captionItems_.clear();
  // A kept id would make mouseMoveEvent take the new button with that id for one already hovered,
  // and skip its hover look.
  hoveredCaptionId_ = 0;
  for (const CaptionButtonSpec& spec :
       LayoutCaptionButtons(LayoutSection(CaptionSectionName(kind)), width(), kind)) {
    auto item = std::make_unique<CaptionItem>();
    item->Init(this, spec.id, 0, spec.rect.l, spec.rect.t, spec.rect.r, spec.rect.b);
    item->SetPictures(spec.normal, spec.over, spec.click, spec.disable,
                      spec.jpeg ? kPictureJpeg : kPictureBitmap);
    item->Show(spec.shown);
    if (!spec.enabled) item->Enable(false);
    item->setCaptionKey(spec.captionKey);
    item->SetText(GetLangString(spec.captionKey.c_str()));
    // The map holds one item per id: a later spec with the same id replaces the earlier item.
    captionItems_[spec.id] = std::move(item);
  }
}

int HomeBaseDialog::LoadSkinSection(const char* sectionName) {
  const int result = CreateUiItemsFromXml(sectionName, this, bodyItems_, 0, &itemHost_);
  const TiXmlElement* section = LayoutSection(sectionName);
  const TiXmlElement* first = section ? section->FirstChildElement() : nullptr;
  if (!first) return result;
  const int w = XmlInt(first, "width"), h = XmlInt(first, "height");
  // A first child that lacks either size leaves the window as it is, and the result is still 0.
  if (w != 0 && h != 0) setClientSize(w, h);
  return 0;
}

// The caption is added to the height: a client area of 600 x 400 makes a window of 600 x 435. If
// the resize event has already moved the buttons, the second sync finds no change of width and
// does nothing.
void HomeBaseDialog::setClientSize(int width, int height) {
  resize(width, height + kCaptionHeight);
  // A hidden widget gets its resize event only when shown; the buttons follow at once.
  SyncCaptionToWidth();
}

QSize HomeBaseDialog::clientSize() const { return QSize(width(), height() - kCaptionHeight); }

HomeBaseDialog::CaptionItem* HomeBaseDialog::captionItem(int id) const {
  auto it = captionItems_.find(id);
  return it == captionItems_.end() ? nullptr : it->second.get();
}

UiItem* HomeBaseDialog::bodyItem(int id) const {
  auto it = bodyItems_.find(id);
  return it == bodyItems_.end() ? nullptr : it->second.get();
}

void HomeBaseDialog::UpdateCaptionSizeButtons() {
  // Each call flips the flag, which starts false: the first call enables both buttons, the second
  // disables them.
  sizeButtonsEnabled_ = !sizeButtonsEnabled_;
  // The client width, not maximized_, picks the button: at the restored width of 1000 maximize
  // shows, from 1009 on restore does.
  const bool narrow = clientSize().width() <= 1008;
  if (CaptionItem* max = captionItem(kCmdMaximize)) {
    max->Enable(sizeButtonsEnabled_);
    max->Show(narrow);
  }
  if (CaptionItem* restore = captionItem(kCmdRestore)) {
    restore->Enable(sizeButtonsEnabled_);
    restore->Show(!narrow);
  }
  update(0, 0, width(), kCaptionHeight);
}

int HomeBaseDialog::FillDialogFooter(QPainter& painter) {
  const QSize client = clientSize();
  // Expects a painter already moved to the client origin, as in DrawBackground and DrawContent.
  // With a client height of 400 the band starts at row 355.
  painter.fillRect(QRect(1, client.height() - kFooterHeight, client.width() - 2, kFooterHeight),
                   toQColor(kFooterColour));
  return 0;
}

// Hooks for derived dialogs. The calls made in this class ignore what they return.
bool HomeBaseDialog::ShowCaptionTip(int, int, bool, const QString&, int) { return false; }
int HomeBaseDialog::OnMaximizeChanged(int) { return 0; }
int HomeBaseDialog::DrawBackground(QPainter&) { return 0; }
int HomeBaseDialog::DrawContent(QPainter&) { return 0; }

QString HomeBaseDialog::CaptionTitleText() const {
  // Font and room must match those in paintEvent. A plain popup 600 wide leaves 600 - 70 - 6 = 524
  // pixels for the title; a window narrower than the reserve gets 0, not a negative width.
  const int right = width() - (resizable_ ? 100 : 70);
  const QFont font = CUIResourceManager::Instance()->GetFont(15, 500, false);
  return QFontMetrics(font).elidedText(windowTitle(), Qt::ElideRight, std::max(0, right - 6));
}

void HomeBaseDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height();
  // Frame, caption band, buttons, title.
  p.fillRect(QRect(0, 0, w, h), toQColor(kFrameColour));
  // Row 0 and the outer columns keep the frame colour, which forms the border.
  p.fillRect(QRect(1, 1, w - 2, kCaptionHeight - 1), toQColor(SkinDarkColor));
  for (const auto& [id, item] : captionItems_) item->Draw(p);
  {
    const int right = w - (resizable_ ? 100 : 70);
    p.save();
    p.setFont(CUIResourceManager::Instance()->GetFont(15, 500, false));
    p.setPen(toQColor(kTitleColour));
    // Top-aligned: a multi-line-capable title is not centred vertically.
    p.drawText(QRect(6, 8, std::max(0, right - 6), kCaptionHeight - 8),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, CaptionTitleText());
    p.restore();
  }
  // Client area, clipped inside the frame and drawn at the client origin so that drawing and
  // hit-testing use the same coordinates.
  p.save();
  // Set before the translation, as the rectangle is in widget coordinates. It stops one row short
  // of the bottom, so whatever the hooks and items paint, the frame's last row stays.
  p.setClipRect(QRect(1, kCaptionHeight, w - 2, h - kCaptionHeight - 1));
  p.translate(clientOrigin());
  const QSize client = clientSize();
  p.fillRect(QRect(0, 0, client.width(), client.height()), Qt::white);
  // Later calls paint over earlier ones: the background lies under the items, and DrawContent lies
  // on top of them.
  DrawBackground(p);
  for (const auto& [id, item] : bodyItems_) item->Draw(p);
  DrawContent(p);
  p.restore();
  // The frame is drawn after the restore, free of the client clip, so that it can also lie on a
  // caption button.
  if (!hasFocus() || !FocusCuesShown(this)) return;
  if (UiItem* item = focusedItem()) {
    // Compared by pointer, since a body item may carry the same id as a caption button.
    const bool onCaption = captionItem(item->id()) == item;
    if (!onCaption) p.translate(clientOrigin());
    DrawFocusFrame(p, item->FocusRect(), onCaption);
  }
}

void HomeBaseDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  SyncCaptionToWidth();
}

void HomeBaseDialog::SyncCaptionToWidth() {
  // The buttons keep their distance from the right edge: growing from 1000 to 1200 moves each one
  // by 200. A change of height alone moves nothing.
  const int delta = width() - lastWidth_;
  lastWidth_ = width();
  if (delta == 0) return;
  for (auto& [id, item] : captionItems_) item->SetRect(item->GetRect().moved(delta, 0));
  update();
}

HomeBaseDialog::CaptionItem* HomeBaseDialog::HitCaption(int x, int y) const {
  // Hidden buttons do not catch the mouse, but disabled ones do, so callers check enabled() before
  // they act.
  for (const auto& [id, item] : captionItems_)
    if (item->IsShown() && item->GetRect().contains(x, y)) return item.get();
  return nullptr;
}

static MouseArgs ClientArgs(const QMouseEvent* e) {
  // Widget row 50 becomes client row 15.
  const QPoint p = e->position().toPoint() - HomeBaseDialog::clientOrigin();
  return MouseArgs{static_cast<int>(e->buttons()) | static_cast<int>(e->modifiers()), p.x(), p.y()};
}

void HomeBaseDialog::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QDialog::mousePressEvent(e);
  const QPoint pos = e->position().toPoint();
  if (pos.y() < kCaptionHeight) {
    ShowCaptionTip(pos.x(), pos.y(), false, QString(), 1);
    if (CaptionItem* hit = HitCaption(pos.x(), pos.y())) {
      // A press on a disabled button is swallowed as well: it neither changes the look nor starts
      // a move of the window.
      if (hit->enabled()) hit->SetState(kStateClick, true);
      return;
    }
    // The band off the buttons moves the window: by the window manager when it can, else by
    // following the mouse.
    QWindow* window = windowHandle();
    // dragging_ is set only when the system move is refused; otherwise the moves that follow are
    // not ours to handle.
    if (!window || !window->startSystemMove()) {
      dragging_ = true;
      dragStartGlobal_ = e->globalPosition().toPoint();
      dragStartPos_ = this->pos();
    }
    return;
  }
  // Taking the focus runs focusInEvent, which may pick the default item. The clicked item is set
  // afterwards and so wins.
  setFocus();
  const MouseArgs args = ClientArgs(e);
  if (UiItem* hit = HitTestItems(bodyItems_, args.x, args.y); hit && ItemTakesFocus(*hit)) focus_.Set(hit);
  if (itemHost_.MousePress(bodyItems_, args)) update();
}

void HomeBaseDialog::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QDialog::mouseReleaseEvent(e);
  // The release that ends a drag is not a click, wherever the mouse now is.
  if (dragging_) {
    dragging_ = false;
    return;
  }
  const QPoint pos = e->position().toPoint();
  if (pos.y() < kCaptionHeight) {
    ShowCaptionTip(pos.x(), pos.y(), false, QString(), 1);
    CaptionItem* hit = HitCaption(pos.x(), pos.y());
    if (hit && hit->enabled()) {
      // Posted, not called: the command may close the dialog or rebuild the caption, and hit is
      // still used on the next line.
      PostUiMessage(this, kWmCommand, static_cast<uintptr_t>(hit->id()), 0);
      hit->SetState(kStateOver, true);
    }
    return;
  }
  if (itemHost_.MouseRelease(bodyItems_, ClientArgs(e))) update();
}

void HomeBaseDialog::CaptionLeave() {
  // Called for every mouse move over the body, so it returns at once when no button is hovered.
  if (!hoveredCaptionId_) return;
  if (CaptionItem* item = captionItem(hoveredCaptionId_)) item->SetState(kStateNormal, false);
  hoveredCaptionId_ = 0;
  ShowCaptionTip(0, 0, false, QString(), 1);
  update(0, 0, width(), kCaptionHeight);
}

void HomeBaseDialog::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) {
    // Global positions are used because local ones shift as the window moves. A window at (100,
    // 100) grabbed at (150, 110) goes to (120, 130) when the mouse reaches (170, 140).
    move(dragStartPos_ + (e->globalPosition().toPoint() - dragStartGlobal_));
    return;
  }
  const QPoint pos = e->position().toPoint();
  if (pos.y() < kCaptionHeight) {
    CaptionItem* hit = HitCaption(pos.x(), pos.y());
    if (hit && hit->id() != hoveredCaptionId_) {
      if (CaptionItem* old = captionItem(hoveredCaptionId_)) old->SetState(kStateNormal, true);
      hoveredCaptionId_ = hit->id();
      // Only a normal button takes the hover look; a pressed one stays pressed.
      if (hit->GetState() == kStateNormal) hit->SetState(kStateOver, true);
      const QPoint global = e->globalPosition().toPoint();
      ShowCaptionTip(global.x(), global.y(), true, QString::fromUtf8(hit->GetText()), 1);
    } else if (!hit && hoveredCaptionId_) {
      if (CaptionItem* old = captionItem(hoveredCaptionId_)) old->SetState(kStateNormal, true);
      hoveredCaptionId_ = 0;
      ShowCaptionTip(0, 0, false, QString(), 1);
    }
    // The body's hovered item is left too: the mouse is on the band now.
    if (itemHost_.MouseLeave()) update();
    return;
  }
  CaptionLeave();
  if (itemHost_.MouseMove(bodyItems_, ClientArgs(e))) update();
}

void HomeBaseDialog::leaveEvent(QEvent* e) {
  CaptionLeave();
  if (itemHost_.MouseLeave()) update();
  QDialog::leaveEvent(e);
}

void HomeBaseDialog::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || e->position().y() >= kCaptionHeight) {
    // QWidget's own handler passes the event on to mousePressEvent, so the second of two quick
    // clicks on a body item still counts as a press.
    QDialog::mouseDoubleClickEvent(e);
    return;
  }
  if (!captionItem(kCmdMaximize) || !resizable_) return;
  // The main window ignores the double click while its size buttons are disabled, as
  // UpdateCaptionSizeButtons last left them.
  if (isHome_ && !sizeButtonsEnabled_) return;
  OnCommand(maximized_ ? kCmdRestore : kCmdMaximize);
}

void HomeBaseDialog::DoMaximize() {
  CaptionItem* max = captionItem(kCmdMaximize);
  CaptionItem* restore = captionItem(kCmdRestore);
  if (max) max->Show(false);
  if (restore) restore->Show(true);
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  // The window is only sized to the screen's free area, not put into Qt's maximized state, so
  // maximized_ is the record to ask, not isMaximized().
  if (s) setGeometry(s->availableGeometry());
  show();
  // Runs before maximized_ changes: an override that asks maximizedBySkin() still gets the old
  // value and should go by its argument. DoRestore keeps the same order.
  OnMaximizeChanged(1);
  maximized_ = true;
  update();
}

void HomeBaseDialog::DoRestore() {
  CaptionItem* max = captionItem(kCmdMaximize);
  CaptionItem* restore = captionItem(kCmdRestore);
  if (restore) restore->Show(false);
  if (max) max->Show(true);
  // Restoring gives a fixed size, 1000 x 735 with the caption, whatever the window measured before
  // it was maximized.
  const QSize size(kRestoreWidth, kRestoreHeight + kCaptionHeight);
  QRect area;
  if (parentWidget())
    area = parentWidget()->window()->geometry();
  else if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
    area = s->availableGeometry();
  QRect target(QPoint(0, 0), size);
  target.moveCenter(area.center());
  setGeometry(target);
  show();
  OnMaximizeChanged(0);
  maximized_ = false;
  update();
}

void HomeBaseDialog::OnCommand(int id) {
  switch (id) {
    case kCmdMaximize: DoMaximize(); break;
    case kCmdRestore: DoRestore(); break;
    case kCmdMinimize: showMinimized(); break;
    case kCmdClose:
      // The main window does not end here; an override of OnCommand has to decide what its close
      // button does.
      if (!isHome_) done(kIdCancel);
      break;
    default: break;
  }
}

bool HomeBaseDialog::event(QEvent* e) {
  if (e->type() == UiMessageEvent::eventType()) {
    auto* m = static_cast<UiMessageEvent*>(e);
    // The id is the low 16 bits, as in a Win32 WM_COMMAND, so 0x00010002 gives 2. Other messages
    // of this event type are consumed without effect.
    if (m->msg == kWmCommand) OnCommand(static_cast<int>(m->wParam & 0xFFFF));
    return true;
  }
  if (ShowCutTextTip(this, e, bodyItems_, clientOrigin())) return true;
  return QDialog::event(e);
}

void HomeBaseDialog::OnHelp() {
  const std::string address = GetLangString("helpUrl");
  // The address comes from the language texts, so it is checked before it goes to the opener; a
  // missing or odd entry is only logged.
  if (!IsWebAddress(address)) {
    WriteLog("[%s] not a web address, not opened: %s\r\n", "HomeBaseDialog::PreTranslateMessage",
             address.c_str());
    return;
  }
  const int result = GetOpener().OpenAddress(address);
  WriteLog("[%s:%d] goto %s\r\n", "HomeBaseDialog::PreTranslateMessage", result, address.c_str());
}

std::vector<UiItem*> HomeBaseDialog::FocusOrder() const {
  // The body's controls as they are read, row by row, left to right (a box's Yes before its No
  // whatever their ids), then the caption's buttons, left to right.
  std::vector<UiItem*> order = FocusableItems(bodyItems_);
  std::stable_sort(order.begin(), order.end(), [](const UiItem* a, const UiItem* b) {
    // Items share a row only when their tops are equal. Items at (left 200, top 40), (20, 40) and
    // (10, 80) come out as 20, 200, 10, while a top of 41 would already start a new row.
    const WinRect ra = a->GetRect(), rb = b->GetRect();
    return ra.t != rb.t ? ra.t < rb.t : ra.l < rb.l;
  });
  // The caption's buttons left to right, as they are read.
  std::vector<UiItem*> caption = FocusableItems(captionItems_);
  std::stable_sort(caption.begin(), caption.end(),
                   [](const UiItem* a, const UiItem* b) { return a->GetRect().l < b->GetRect().l; });
  order.insert(order.end(), caption.begin(), caption.end());
  return order;
}

bool HomeBaseDialog::PressItem(UiItem* item) {
  // Null is accepted, so callers can pass the result of bodyItem or focusedItem unchecked.
  if (!item || !ItemTakesFocus(*item)) return false;
  // A caption button's click is the dialog's own: its command, as a release on it posts.
  if (captionItem(item->id()) == item) {
    PostUiMessage(this, kWmCommand, static_cast<uintptr_t>(item->id()), 0);
    return true;
  }
  if (!PressItemByKey(*item)) return false;
  update();
  return true;
}

void HomeBaseDialog::OnEscape() {
  // A cancel item that is missing or cannot be pressed falls through to the close button, which
  // has to be one the mouse could click too.
  if (UiItem* cancel = cancelItem_ ? bodyItem(cancelItem_) : nullptr; cancel && PressItem(cancel)) return;
  CaptionItem* close = captionItem(kCmdClose);
  if (!isHome_ && close && close->IsShown() && close->enabled()) OnCommand(kCmdClose);
}

void HomeBaseDialog::focusInEvent(QFocusEvent* e) {
  QDialog::focusInEvent(e);
  const std::vector<UiItem*> order = FocusOrder();
  UiItem* preferred = defaultItem_ ? bodyItem(defaultItem_) : nullptr;
  // Back-tabbing in skips the default item, because it should land on the last control.
  if (!focus_.Current(order) && e->reason() != Qt::BacktabFocusReason && preferred && ItemTakesFocus(*preferred)) {
    // A dialog opens with its default button focused (it shows with a Tab's focus).
    focus_.Set(preferred);
  } else if (e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason) {
    // With nothing to focus, any earlier item is dropped too.
    if (e->reason() == Qt::TabFocusReason ? !focus_.ToFirst(order) : !focus_.ToLast(order)) focus_.Clear();
  } else if (!focus_.Current(order)) {
    focus_.ToFirst(order);
  }
  update();
}

void HomeBaseDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A spontaneous show comes from the window system, such as a return from the minimized state,
  // and must not overwrite the control remembered at opening.
  if (e->spontaneous()) return;
  QWidget* had = QApplication::focusWidget();
  if (!had || had->window() == this) {
    // The window behind (the owner, else the active one) keeps the control it last focused.
    QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    had = owner && owner != this ? (owner->focusWidget() ? owner->focusWidget() : owner) : nullptr;
  }
  returnFocus_ = had && had->window() != this ? had : nullptr;
}

void HomeBaseDialog::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  QWidget* back = returnFocus_;
  returnFocus_ = nullptr;
  if (e->spontaneous() || !back || !back->window()->isVisible() || !back->isEnabled()) return;
  // The window is activated first, since a focused control gets keys only in the active window.
  back->window()->activateWindow();
  back->setFocus(Qt::OtherFocusReason);
}

void HomeBaseDialog::focusOutEvent(QFocusEvent* e) {
  QDialog::focusOutEvent(e);
  // The focus frame is painted only while the dialog has the focus, so losing it needs a repaint.
  update();
}

bool HomeBaseDialog::focusNextPrevChild(bool next) {
  // Every Tab of the window passes here, whichever child has the focus: the keyboard is in use.
  ShowFocusCues(this);
  if (hasFocus() && focus_.Step(FocusOrder(), next)) {
    update();
    return true;
  }
  if (hasFocus() && EnterBody(next)) return true;
  // Past the last control the focus goes on to the next child widget; a dialog of controls
  // alone goes round them.
  if (QDialog::focusNextPrevChild(next) && QApplication::focusWidget() != this) return true;
  const std::vector<UiItem*> order = FocusOrder();
  if (!(next ? focus_.ToFirst(order) : focus_.ToLast(order))) return false;
  update();
  return true;
}

void HomeBaseDialog::keyPressEvent(QKeyEvent* e) {
  // A key with Ctrl, Alt or Meta becomes 0 in the switch and goes to QDialog. Shift is not among
  // them, so Shift+Return acts as Return.
  const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  // Null while a child widget has the focus: Space then presses nothing, and Return goes to the
  // default item.
  UiItem* current = hasFocus() ? focusedItem() : nullptr;
  // Caption buttons lie in widget coordinates, body items below the caption.
  const auto place = [this](const UiItem& item) {
    // Arrow moves compare positions across both groups, so body items are moved into widget
    // coordinates: client row 10 counts as row 45.
    return captionItem(item.id()) == &item ? item.GetRect() : item.GetRect().moved(0, clientOrigin().y());
  };
  const auto move = [&](ItemFocus::Direction d) {
    // The key is used up even when there is nowhere to go, but the cues appear only after a real
    // move.
    if (!hasFocus() || !focus_.Move(FocusOrder(), d, place)) return;
    ShowFocusCues(this);
    update();
  };
  switch (plain ? e->key() : 0) {
    case Qt::Key_Escape:
      e->accept();
      OnEscape();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();
      ShowFocusCues(this);
      // The main window has no default: Return there is only for a focused control.
      if (current && current->PressedByReturn())
        PressItem(current);
      else if (defaultItem_)
        PressItem(bodyItem(defaultItem_));
      return;
    case Qt::Key_Space:
      e->accept();
      ShowFocusCues(this);
      PressItem(current);
      return;
    case Qt::Key_Left: e->accept(); move(ItemFocus::Direction::Left); return;
    case Qt::Key_Right: e->accept(); move(ItemFocus::Direction::Right); return;
    case Qt::Key_Up: e->accept(); move(ItemFocus::Direction::Up); return;
    case Qt::Key_Down: e->accept(); move(ItemFocus::Direction::Down); return;
    case Qt::Key_F1:
      e->accept();
      OnHelp();
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

void HomeBaseDialog::reject() {
  // QDialog's own Esc would end the dialog behind its back: Esc is OnEscape's, and a skinned
  // window otherwise ends only by its own commands.
}

void HomeBaseDialog::closeEvent(QCloseEvent* e) {
  // Ignored for popups as well: they end through done() in OnCommand, which sets the result code,
  // not through Qt's own close.
  e->ignore();
  // A window-manager close of a popup is its close button; the main window decides itself.
  if (!isHome_) OnCommand(kCmdClose);
}

}  // namespace UiCtrl
