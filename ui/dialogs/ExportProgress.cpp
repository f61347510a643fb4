#include "ui/dialogs/ExportProgress.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Clock.h"
#include "platform/CrashHandler.h"
#include "platform/Language.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "uikit/core/RecoveryNames.h"
#include "uikit/skin/GuiWait.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiDialogs {

namespace {

constexpr UiCtrl::ColorRef kBarColour = 0xDAA026;
constexpr UiCtrl::ColorRef kBarFrameColour = 0xEED7B5;
constexpr UiCtrl::ColorRef kNameColour = 0x212121;

class FileRecovererWriter : public IExportWriter {
 public:
  FileRecovererWriter(IStorageDevice* device, CreatedOwner owner) : device_(device), owner_(owner) {}

  int RecoverTree(IFileRecoverCallback* callback, CFileNode* root, const std::string& destination) override {
    char out[520] = {};
    CFileRecoverer recoverer;
    recoverer.SetOwner(owner_);
    return recoverer.RecoverTree(callback, device_, root, destination.c_str(), out, sizeof out);
  }
  int RecoverOneFile(IFileRecoverCallback* callback, CFileNode* node, const std::string& path) override {
    CFileRecoverer recoverer;
    recoverer.SetOwner(owner_);
    return recoverer.RecoverOneFile(callback, device_, node, path.c_str(), 0);
  }

 private:
  IStorageDevice* device_;
  CreatedOwner owner_;
};

}  // namespace

void IExportWriter::CountChecked(const std::vector<CFileSystemNode*>& roots, int64_t& files, int64_t& bytes) {
  files = 0;
  bytes = 0;
  for (CFileSystemNode* root : roots) {
    if (!root) continue;
    root->RecountSelectionStats();
    CSelectionStats stats;
    root->GetSelectionStats(&stats);
    files += stats.CheckedFileCount;
    bytes += static_cast<int64_t>(std::min<uint64_t>(stats.CheckedSize, INT64_MAX));
  }
}

bool IExportWriter::FileFacts(CFileNode* node, std::string& name, int64_t& size) {
  IFileProperties* properties = node ? node->GetProperties() : nullptr;
  if (!properties) return false;
  const char* n = properties->GetName();
  name = n ? n : "";
  size = static_cast<int64_t>(properties->GetFileSize());
  return true;
}

std::unique_ptr<IExportWriter> MakeFileRecovererWriter(IStorageDevice* device, CreatedOwner owner) {
  return std::make_unique<FileRecovererWriter>(device, owner);
}

ExportProgress::ExportProgress(QWidget* parent, std::unique_ptr<IExportWriter> writer)
    : HomeBaseDialog(kTemplate, parent), writer_(std::move(writer)) {
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &ExportProgress::OnTimer);
}

ExportProgress::~ExportProgress() {
  if (worker_.joinable()) {
    UiCtrl::GuiWait::until([this] { return workerDone_.load(); });
    worker_.join();
  }
}

bool ExportProgress::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("ExportProgress");
  // The dialog ends only when the worker has ended.
  if (CaptionItem* close = captionItem(UiCtrl::kCmdClose)) close->Show(false);
  timer_.start();
  worker_ = std::thread([this] {
    InstallCrashAltStack();
    Run();
    workerDone_ = true;
    UiCtrl::PostUiMessage(this, UiCtrl::kWmCommand, kFinishedId);
  });
  return result;
}

void ExportProgress::Run() {
  if (!writer_) {
    result_ = RECOVER_FAILED;
    return;
  }
  if (singleNode) {
    std::string name;
    int64_t size = 0;
    if (!writer_->FileFacts(singleNode, name, size)) {
      result_ = RECOVER_FAILED;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(nameMutex_);
      currentFile_ = name;
    }
    nameChanged_ = true;
    Start(1, size);
    result_ = writer_->RecoverOneFile(this, singleNode, targetPath) ? RECOVER_OK : RECOVER_FAILED;
    destination_ = UiCtrl::FolderOfFilePath(targetPath);
    return;
  }
  destination_ = UiCtrl::RecoveryDestination(targetPath, GetLocalTime());
  if (roots.empty()) return;
  int64_t files = countedFiles, bytes = countedBytes;
  if (files < 0 || bytes < 0) writer_->CountChecked(roots, files, bytes);
  Start(static_cast<int>(std::min<int64_t>(files, INT32_MAX)), bytes);
  for (CFileSystemNode* root : roots) {
    if (result_.load() != RECOVER_OK) break;
    if (root && root->GetCheckState() != 0) result_ = writer_->RecoverTree(this, root, destination_);
  }
}

void ExportProgress::OnCommand(int id) {
  switch (id) {
    case kCancelId: {
      if (finished_ || confirmOpen_) return;
      confirmOpen_ = true;
      const int answer = UiCtrl::GetPrompts()->MessageBox(nullptr, GetLangString("ConfirmCancel"), nullptr,
                                                          UiCtrl::kMbYesNo | 0x20);
      confirmOpen_ = false;
      // The run may have ended while the question was open: then the answer changes nothing.
      if (finishPending_) {
        Finish();
        return;
      }
      if (answer == UiCtrl::kIdOk) cancel_ = 1;
      return;
    }
    case kFinishedId:
      if (confirmOpen_) {
        finishPending_ = true;
        return;
      }
      Finish();
      return;
    default: HomeBaseDialog::OnCommand(id); break;
  }
}

void ExportProgress::Finish() {
  if (finished_) return;
  finished_ = true;
  timer_.stop();
  if (worker_.joinable()) {
    UiCtrl::GuiWait::until([this] { return workerDone_.load(); });
    worker_.join();
  }
  targetPath = destination_;
  done(result_.load() == RECOVER_CANCELLED ? UiCtrl::kIdCancel : UiCtrl::kIdOk);
}

void ExportProgress::OnTimer() {
  const int p = percent_.load();
  const bool nameChanged = nameChanged_.exchange(false);
  if (p != shownPercent_ || nameChanged) {
    shownPercent_ = p;
    ++timerRepaints_;
    update();
  }
}

std::string ExportProgress::currentFile() const {
  std::lock_guard<std::mutex> lock(nameMutex_);
  return currentFile_;
}

int ExportProgress::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  return FillDialogFooter(painter);
}

int ExportProgress::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  p.save();
  p.setFont(resources.GetFont(16, 100, false));
  p.setPen(UiCtrl::toQColor(kNameColour));
  const QRect nameRect(15, 60, 432 - 15, 20);
  // A language file cannot end a value with a blank: the name gets its own.
  std::string label = GetLangString("RecoveryFile");
  if (!label.empty() && label.back() != ' ') label += ' ';
  const QString text = QString::fromStdString(label + currentFile());
  p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QFontMetrics(p.font()).elidedText(text, Qt::ElideRight, nameRect.width()));
  const QRect bar(kBarLeft, kBarTop, kBarRight - kBarLeft, kBarBottom - kBarTop);
  p.fillRect(bar, Qt::white);
  const QColor frame = UiCtrl::toQColor(kBarFrameColour);
  p.fillRect(QRect(bar.left(), bar.top(), bar.width(), 1), frame);
  p.fillRect(QRect(bar.left(), bar.bottom(), bar.width(), 1), frame);
  p.fillRect(QRect(bar.left(), bar.top(), 1, bar.height()), frame);
  p.fillRect(QRect(bar.right(), bar.top(), 1, bar.height()), frame);
  const int fill = std::clamp(shownPercent_, 0, 100) * kBarWidth / 100;
  if (fill > 0) p.fillRect(QRect(kBarLeft, kBarTop, fill, kBarBottom - kBarTop), UiCtrl::toQColor(kBarColour));
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

int ExportProgress::Answer() const { return cancel_.load() ? RecoverCancelValue : 0; }

int ExportProgress::Start(int count, int64_t totalBytes) {
  fileTotal_ = count;
  byteTotal_ = totalBytes;
  return 0;
}

int ExportProgress::AddFileCount(int count) {
  filesDone_ += count;
  return Answer();
}

void ExportProgress::OnFileResult(int result) {
  if (result == RECOVER_PARTIAL) ++filesPartial_;
}

int ExportProgress::AddBytes(int64_t bytes) {
  const int64_t total = byteTotal_.load();
  if (total > 0) {
    const int64_t done = bytesDone_ += bytes;
    // Bytes written beyond a file's size can pass the total: the bar stops at its end.
    const __int128 p = static_cast<__int128>(std::max<int64_t>(done, 0)) * 100 / total;
    percent_ = static_cast<int>(std::min<__int128>(p, 100));
  }
  return Answer();
}

int ExportProgress::OnFileDone(int32_t) { return Answer(); }

int ExportProgress::SetCurrentFile(const char* name) {
  if (name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    currentFile_ = name;
    nameChanged_ = true;
  }
  return Answer();
}

int ExportProgress::IsCancelled() { return Answer(); }

}  // namespace UiDialogs
