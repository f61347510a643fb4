#include "uikit/skin/QorMessageBox.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>

#include <algorithm>

#include "platform/Language.h"
#include "uikit/core/IGuiDispatcher.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/TextFit.h"

namespace UiCtrl {

namespace {
constexpr WinRect kTextBox{96, 45, 381, 135};
constexpr WinRect kOneLineBox{96, 55, 381, 75};
constexpr WinRect kIconBox{31, 39, 85, 93};
// Rows kept free between a message that fills its box and the footer band below it.
constexpr int kTextBottomMargin = 10;
constexpr ColorRef kTextColour = MakeColorRef(33, 33, 33);
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

QFont MessageFont() { return CUIResourceManager::Instance()->GetFont(17, 100, false); }
}  // namespace

QorMessageBox::QorMessageBox(QWidget* parent) : HomeBaseDialog(kTemplate, parent) {
  setClientSize(kDefaultClientWidth, kDefaultClientHeight);
}

int QorMessageBox::SetMessage(const std::string& text, const char* caption, int style) {
  // A menu left open would sit over the box and keep the input.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    if (auto* menu = qobject_cast<QMenu*>(popup))
      menu->close();
    else
      break;
  }
  message_ = text;
  caption_ = caption ? std::string(caption) : GetLangString("caption");
  style_ = style;
  return 0;
}

int QorMessageBox::SetButtonText(int id, const std::string& text) {
  if (id == kCmdMessageBoxCancel) cancelText_ = text;
  if (id == kCmdMessageBoxOk) okText_ = text;
  return 0;
}

bool QorMessageBox::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("MessageBox");
  UiItem* ok = bodyItem(kCmdMessageBoxOk);
  UiItem* cancel = bodyItem(kCmdMessageBoxCancel);
  const bool two = (style_ & kMbOkCancel) || (style_ & kMbYesNo);
  if (ok) ok->Show(true);
  if (cancel) cancel->Show(two);
  if (style_ & kMbYesNo) {
    if (ok) ok->SetText(okText_.empty() ? GetLangString("YES") : okText_);
    if (cancel) cancel->SetText(cancelText_.empty() ? GetLangString("NO") : cancelText_);
  }
  // One button stands where the right-hand one would.
  if (!two && ok && cancel) ok->SetRect(cancel->GetRect());
  // Return is the first button's, Esc the second's (or the only button's, as a desktop box
  // takes it).
  SetDefaultItem(kCmdMessageBoxOk);
  SetCancelItem(two ? kCmdMessageBoxCancel : kCmdMessageBoxOk);
  // A message longer than the box has room for (a long translation, a path) makes the box
  // taller, keeping a margin above the footer: the buttons move down with the footer.
  const int grow = MessageHeight() + kTextBottomMargin - kTextBox.height();
  if (grow > 0) {
    const QSize client = clientSize();
    setClientSize(client.width(), client.height() + grow);
    for (UiItem* button : {ok, cancel}) {
      if (!button) continue;
      const WinRect r = button->GetRect();
      button->SetRect({r.l, r.t + grow, r.r, r.b + grow});
    }
  }
  iconPicture_ = CUIResourceManager::Instance()->LoadPicture(kPicMessageBoxIcon);
  raise();
  activateWindow();
  setFocus();
  return result;
}

void QorMessageBox::OnCommand(int id) {
  if (id == kCmdMessageBoxCancel) done(kIdCancel);
  if (id == kCmdMessageBoxOk) done(kIdOk);
  HomeBaseDialog::OnCommand(id);
}

int QorMessageBox::DrawBackground(QPainter& painter) { return FillDialogFooter(painter); }

int QorMessageBox::MessageFlags() const {
  // A word wider than the box (a path without blanks) is broken where it must be.
  const QSize words = NeededTextSize(MessageFont(), QString::fromStdString(message_), kTextBox.width(), kTextFlags);
  return words.width() > kTextBox.width() ? kTextFlags | Qt::TextWrapAnywhere : kTextFlags;
}

int QorMessageBox::MessageHeight() const {
  return NeededTextSize(MessageFont(), QString::fromStdString(message_), kTextBox.width(), MessageFlags()).height();
}

WinRect QorMessageBox::MessageRect() const {
  const int height = MessageHeight();
  if (height <= kOneLineBox.height()) return kOneLineBox;
  return {kTextBox.l, kTextBox.t, kTextBox.r, kTextBox.t + std::max(height, kTextBox.height())};
}

int QorMessageBox::DrawContent(QPainter& painter) {
  CUIResourceManager* rm = CUIResourceManager::Instance();
  painter.save();
  painter.setFont(MessageFont());
  painter.setPen(toQColor(kTextColour));
  painter.drawText(toQRect(MessageRect()), MessageFlags(), QString::fromStdString(message_));
  painter.restore();
  rm->DrawPicture(&painter, iconPicture_, kIconBox.l, kIconBox.t, kIconBox.r, kIconBox.b, 0);
  return 0;
}

int ShowMessageBox(QWidget* owner, const std::string& text, const char* caption, int style,
                   const char* okText) {
  IGuiDispatcher* dispatcher = GetGuiDispatcher();
  int result = kIdCancel;
  const std::string captionCopy = caption ? caption : "";
  const bool hasCaption = caption != nullptr;
  const std::string okCopy = okText ? okText : "";
  auto run = [&] {
    QorMessageBox box(owner);
    box.SetMessage(text, hasCaption ? captionCopy.c_str() : nullptr, style);
    if (!okCopy.empty()) box.SetButtonText(kCmdMessageBoxOk, okCopy);
    result = box.exec();
  };
  if (dispatcher && !dispatcher->isGuiThread())
    dispatcher->invokeBlocking(run);
  else
    run();
  return result;
}

}  // namespace UiCtrl
