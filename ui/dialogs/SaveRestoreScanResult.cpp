/*
 * Runs a ScanResultTask behind a progress dialog. OnInitDialog copies the public inputs into the
 * task and starts it, so they must be set before; OnTimer then polls the percentage for the bar.
 * The task's callback raises workerEnded_ and posts kFinishedId, which OnCommand turns into
 * Finish, where the result is read and the dialog ends. workerEnded_ is atomic because the worker
 * sets it while the GUI thread waits on it.
 */
#include "ui/dialogs/SaveRestoreScanResult.h"

#include <QFontMetrics>
#include <QPainter>

#include <sys/stat.h>

#include <algorithm>

#include "engine/ScanResultTask.h"
#include "platform/IniFile.h"
#include "platform/Language.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/RecoveryNames.h"
#include "uikit/skin/GuiWait.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiItem.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiDialogs {

namespace {
constexpr UiCtrl::ColorRef kBarColour = 0xDAA026;
constexpr UiCtrl::ColorRef kBarFrameColour = 0xEED7B5;
}  // namespace

SaveRestoreScanResult::SaveRestoreScanResult(QWidget* parent, bool save, std::unique_ptr<ScanResultTask> task)
    : HomeBaseDialog(kTemplate, parent), save_(save), task_(task ? std::move(task) : std::make_unique<ScanResultTask>(save ? 1 : 0)) {
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &SaveRestoreScanResult::OnTimer);
}

// The worker is waited for before the dialog goes; while the GUI thread waits it keeps serving
// events, since a load files its trees into the browser through the GUI thread.
SaveRestoreScanResult::~SaveRestoreScanResult() {
  // A task that never started would never raise workerEnded_, and waiting for it would hang.
  if (started_) {
    task_->Cancel();
    UiCtrl::GuiWait::until([this] { return workerEnded_.load(); });
  }
  // The flag is raised inside the callback, while the worker is still running, so its real end
  // must be awaited too.
  task_->Wait();
}

bool SaveRestoreScanResult::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("SaveRestoreScanResult");
  SetCancelItem(kCancelId);
  // With the caption's close button hidden, the cancel button is the one offered for stopping the
  // work.
  if (CaptionItem* close = captionItem(UiCtrl::kCmdClose)) close->Show(false);
  timer_.start();
  task_->Path = path;
  task_->Control = control;
  task_->Owner = owner;
  task_->FolderFd = folderFd;
  // The dialog outlives the worker (the destructor waits), so the post always has a receiver.
  task_->OnFinished = [this](ScanResultTask&) {
    workerEnded_ = true;
    // Posted, not called, because Finish touches widgets and must run on the GUI thread.
    UiCtrl::PostUiMessage(this, UiCtrl::kWmCommand, kFinishedId);
  };
  if (startTask_) {
    started_ = task_->Start();
    // No callback comes from a task that failed to start, so its end is posted by hand; Finish
    // then skips the wait for the flag because started_ is false.
    if (!started_) UiCtrl::PostUiMessage(this, UiCtrl::kWmCommand, kFinishedId);
  }
  return result;
}

std::string SaveRestoreScanResult::title() const { return GetLangString(save_ ? "Export" : "Import"); }

bool SaveRestoreScanResult::succeeded() const { return task_->Succeeded(); }
bool SaveRestoreScanResult::cancelled() const { return task_->Cancelled(); }

void SaveRestoreScanResult::OnTimer() {
  const int p = std::clamp(task_->Percentage(), 0, 100);
  // An unchanged percentage needs no repaint.
  if (p == shown_) return;
  shown_ = p;
  // Once the work is past half, cancelling would waste it: the button goes and stays gone.
  if (p > 50 && !cancelHidden_) {
    cancelHidden_ = true;
    if (UiCtrl::UiItem* cancel = bodyItem(kCancelId)) cancel->Show(false);
  }
  update();
}

void SaveRestoreScanResult::OnCommand(int id) {
  switch (id) {
    case kCancelId:
      // Hiding the button does not itself block the command, so the flag is tested as well. Cancel
      // does not close the dialog: that happens when the task reports its end.
      if (!cancelHidden_) task_->Cancel();
      return;
    case kFinishedId: Finish(); return;
    default: HomeBaseDialog::OnCommand(id); break;
  }
}

void SaveRestoreScanResult::Finish() {
  if (finished_) return;
  // Set before the wait below, which serves events: a second kFinishedId arriving meanwhile must
  // not end the dialog twice.
  finished_ = true;
  timer_.stop();
  if (started_) UiCtrl::GuiWait::until([this] { return workerEnded_.load(); });
  task_->Wait();
  // The folder is remembered only after success, so a cancelled or failed run keeps the earlier
  // one.
  if (task_->Succeeded()) RememberResultFolder(UiCtrl::FolderOfFilePath(path));
  done(task_->Succeeded() ? UiCtrl::kIdOk : UiCtrl::kIdCancel);
}

namespace {
constexpr const char* kSettingsSection = "register";
constexpr const char* kResultFolderKey = "ResultFolder";
}  // namespace

std::string SaveRestoreScanResult::LastResultFolder() {
  const std::string folder =
      IniFile::ReadString(UiCtrl::CLanguageConfig::ConfigPath(), kSettingsSection, kResultFolderKey, "");
  struct stat st {};
  // The empty test comes first because front() needs a character. stat follows links, so a link to
  // a folder is accepted.
  if (folder.empty() || folder.front() != '/' || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return folder;
}

void SaveRestoreScanResult::RememberResultFolder(const std::string& folder) {
  // One line of the settings file: a name with a line break in it is not kept.
  if (folder.empty() || folder.front() != '/' || folder.find_first_of("\r\n") != std::string::npos) return;
  IniFile::WriteString(UiCtrl::CLanguageConfig::ConfigPath(), kSettingsSection, kResultFolderKey, folder);
}

int SaveRestoreScanResult::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  return FillDialogFooter(painter);
}

int SaveRestoreScanResult::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  p.save();
  p.setFont(resources.GetFont(16, 100, false));
  p.setPen(QColor(0x61, 0x61, 0x61));
  const QRect titleRect(15, 60, 432 - 15, 20);
  // A title wider than the bar is cut with an ellipsis instead of running past it.
  p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(p.font()).elidedText(QString::fromStdString(title()), Qt::ElideRight, titleRect.width()));
  const QRect bar(15, 80, 432 - 15, 20);
  const QColor frame = UiCtrl::toQColor(kBarFrameColour);
  p.fillRect(QRect(bar.left(), bar.top(), bar.width(), 1), frame);
  p.fillRect(QRect(bar.left(), bar.bottom(), bar.width(), 1), frame);
  p.fillRect(QRect(bar.left(), bar.top(), 1, bar.height()), frame);
  p.fillRect(QRect(bar.right(), bar.top(), 1, bar.height()), frame);
  // 417 is the bar's full width, 432 - 15. Multiplying before dividing keeps the integer result
  // useful: 50 % gives 20850 / 100 = 208 pixels and 100 % exactly 417, while dividing first would
  // give 0 for everything below 100.
  const int fill = shown_ * 417 / 100;
  // Painted after the frame and at full height, so the filled part covers the frame lines there.
  if (fill > 0) p.fillRect(QRect(15, 80, fill, 20), UiCtrl::toQColor(kBarColour));
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
