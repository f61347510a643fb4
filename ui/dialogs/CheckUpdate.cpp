/*
 * Asks for the updater on a worker thread and shows the answer in the dialog. OnInitDialog starts
 * the animation timer and the worker; the worker queues OnAnswer to the GUI thread and then sets
 * workerDone_. OnAnswer stops the animation and, in an automatic check, closes the dialog through
 * OnCommand. The closing commands handled here and the destructor go through JoinWorker, because a
 * thread that is still joinable must not be destroyed.
 */
#include "ui/dialogs/CheckUpdate.h"

#include <QMetaObject>
#include <QPainter>

#include "platform/CrashHandler.h"
#include "platform/Language.h"
#include "platform/Updater.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/GuiWait.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiItem.h"

namespace UiDialogs {

namespace {
constexpr int kFrameWidth = 30;
constexpr int kIdOkCommand = 1;
}  // namespace

CheckUpdate::CheckUpdate(QWidget* parent) : HomeBaseDialog(kTemplate, parent) {
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &CheckUpdate::Tick);
}

CheckUpdate::~CheckUpdate() { JoinWorker(); }

bool CheckUpdate::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("CheckUpdate");
  SetCancelItem(kCloseId);
  if (UiCtrl::UiItem* download = bodyItem(kDownloadId)) download->Show(false);
  spinner_ = UiCtrl::CUIResourceManager::Instance()->LoadPicture(kSpinnerPicture);
  timer_.start();
  worker_ = std::thread([this] {
    InstallCrashAltStack();
    const bool haveUpdater = GetRennupInstance() != nullptr;
    // Only the GUI thread touches the dialog; the call is dropped if the dialog is gone.
    QMetaObject::invokeMethod(this, [this, haveUpdater] { OnAnswer(haveUpdater); },
                              Qt::QueuedConnection);
    // The thread's last step, so that a join made after seeing the flag has next to nothing left
    // to wait for.
    workerDone_ = true;
  });
  return result;
}

void CheckUpdate::OnAnswer(bool haveUpdater) {
  if (haveUpdater) {
    message_ = GetLangString("AlreadyBeNewest");
    resultPictureId_ = kUpToDatePicture;
    resultPicture_ = UiCtrl::CUIResourceManager::Instance()->LoadPicture(kUpToDatePicture);
    if (UiCtrl::UiItem* close = bodyItem(kCloseId)) close->SetText(GetLangString("OK"));
  }
  timer_.stop();
  waiting_ = false;
  update();
  // Nothing is ever offered for download, so the weekly check ends itself.
  if (automatic_) OnCommand(kIdOkCommand);
}

void CheckUpdate::Tick() {
  // Counts 0 to 11 and starts again at 0, so the copied square stays inside the strip.
  frame_ = frame_ + 1 >= kFrames ? 0 : frame_ + 1;
  update();
}

void CheckUpdate::JoinWorker() {
  // Makes a second call harmless: the destructor calls this again after a closing command has
  // already joined.
  if (!worker_.joinable()) return;
  UiCtrl::GuiWait::until([this] { return workerDone_.load(); });
  worker_.join();
}

void CheckUpdate::OnCommand(int id) {
  switch (id) {
    case UiCtrl::kCmdClose:
    case kCloseId:
      JoinWorker();
      done(UiCtrl::kIdCancel);
      break;
    // Closes like the cases above but with kIdOk; this is how the automatic check ends.
    case kIdOkCommand:
      JoinWorker();
      done(UiCtrl::kIdOk);
      break;
    default: HomeBaseDialog::OnCommand(id); break;
  }
}

std::string CheckUpdate::shownMessage() const {
  return message_.empty() ? GetLangString("Wait4Down") : message_;
}

int CheckUpdate::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  return FillDialogFooter(painter);
}

int CheckUpdate::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  if (resultPictureId_ && !resultPicture_.isNull()) {
    if (resultPictureId_ == kUpToDatePicture)
      resources.DrawPicture(&p, resultPicture_, 34, 45, 80, 91, 0);
    else
      resources.DrawPicture(&p, resultPicture_, 34, 45, 86, 97, 0);
  } else if (waiting_ && !spinner_.isNull()) {
    // The frames lie side by side, so frame 3 is columns 90 to 119 of the strip.
    QImage frame = spinner_.copy(frame_ * kFrameWidth, 0, kFrameWidth, kFrameWidth);
    // White is the mask colour of the strip.
    frame = frame.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < frame.height(); ++y) {
      // Reading the row as QRgb needs 32 bits a pixel, which the conversion above ensures.
      auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
      // The alpha byte is masked off before the comparison; 0 is a fully transparent pixel.
      for (int x = 0; x < frame.width(); ++x)
        if ((row[x] & 0xFFFFFF) == 0xFFFFFF) row[x] = 0;
    }
    p.drawImage(QPoint(34, 45), frame);
  }
  p.save();
  p.setFont(resources.GetFont(17, 500, false));
  p.setPen(QColor(33, 33, 33));
  // Down to the footer: a translation may wrap onto three lines.
  p.drawText(QRect(QPoint(96, 55), QPoint(449, 129)), Qt::AlignLeft | Qt::TextWordWrap,
             QString::fromStdString(shownMessage()));
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
