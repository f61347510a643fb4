/*
 * Shows a small modal tip with a text and a turning picture, and closes it with kIdOk once the
 * watched flag reads 0. The first setVisible(true) runs OnInitDialog, which lays out the tip,
 * fixes its text and starts the timer; from then on onTick alone drives it. The public fields must
 * therefore be set before the tip is first shown, as the text is worked out only once.
 */
#include "uikit/skin/FreezeTipDlg.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

#include "platform/Language.h"
#include "platform/OwnLog.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/core/TextFormat.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/TextFit.h"

namespace UiCtrl {

FreezeTipDlg::FreezeTipDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // Qt no longer clears the background, so paintEvent has to cover the whole window itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(10);
  connect(&timer_, &QTimer::timeout, this, &FreezeTipDlg::onTick);
}

void FreezeTipDlg::setVisible(bool visible) {
  if (visible && !initialized_) {
    initialized_ = true;
    OnInitDialog();
  }
  QDialog::setVisible(visible);
}

void FreezeTipDlg::OnInitDialog() {
  resize(450, 110);
  WriteTraceLine("FreezeTipDlg::OnInitDialog", 47);
  // Any number but -1 selects the format text, and the field starts at 0, so a caller who wants
  // the plain text must set -1.
  if (formatNumber != -1) {
    textRect_ = {73, 25, 440, 100};
    pictureRect_ = {8, 15, 73, 80};
    const std::string format = GetLangString(formatKey.c_str());
    bool ok = true;
    shownText_ = QString::fromStdString(FormatNumberText(format, formatNumber, &ok));
    if (!ok)
      WriteLog("FreezeTipDlg: text of key \"%s\" is not a one-number format, shown as written\r\n",
               formatKey.c_str());
  } else {
    textRect_ = {75, 25, 440, 50};
    pictureRect_ = {8, 2, 73, 67};
    shownText_ = QString::fromStdString(text.empty() ? GetLangString("Wait4Search") : text);
    // The right edge 440 gives a width of 470.
    resize(std::max(textRect_.r, 300) + 30, 70);
  }
  // A message that wraps onto more lines than its place holds makes the tip taller.
  const int need = NeededTextSize(CUIResourceManager::Instance()->GetFont(kTextHeight, kTextWeight, false), shownText_,
                                  textRect_.width(), kTextFlags)
                       .height();
  if (need > textRect_.height()) {
    // Text place and window grow by the same amount: a need 35 above the place turns a 70-high tip
    // into a 105-high one.
    const int grow = need - textRect_.height();
    textRect_.b += grow;
    resize(width(), height() + grow);
  }
  timer_.start();
}

void FreezeTipDlg::onTick() {
  // Without a flag this test never holds and the picture keeps turning.
  if (watchedFlag && watchedFlag->load() == 0) {
    timer_.stop();
    WriteTraceLine("FreezeTipDlg::OnTimer", 128);
    done(kIdOk);
    return;
  }
  frameIndex_ = frameIndex_ + 1 >= kSpinnerFrames ? 0 : frameIndex_ + 1;
  update();
}

void FreezeTipDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height();
  p.fillRect(rect(), Qt::white);
  p.fillRect(QRect(0, 0, w, 1), Qt::black);
  p.fillRect(QRect(0, h - 1, w, 1), Qt::black);
  p.fillRect(QRect(0, 0, 1, h), Qt::black);
  p.fillRect(QRect(w - 1, 0, 1, h), Qt::black);
  CUIResourceManager* rm = CUIResourceManager::Instance();
  p.setFont(rm->GetFont(kTextHeight, kTextWeight, false));
  p.setPen(Qt::black);
  p.drawText(toQRect(textRect_), kTextFlags, shownText_);
  rm->DrawPicture(&p, rm->LoadPicture(kPicSpinnerFirst + frameIndex_), pictureRect_.l,
                  pictureRect_.t, pictureRect_.r, pictureRect_.b, 0);
}

void FreezeTipDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Accepted and dropped here, because QDialog would otherwise act on Escape and Return.
      e->accept();
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

void FreezeTipDlg::closeEvent(QCloseEvent* e) { e->ignore(); }

}  // namespace UiCtrl
