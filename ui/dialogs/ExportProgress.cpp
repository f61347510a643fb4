/*
 * Runs a recovery on a worker thread and shows its progress. Run drives the writer, which calls
 * back into the dialog; the callbacks keep their counts in atomics and their names and lists under
 * a mutex, and the GUI timer reads and paints them. Callbacks such as AddBytes return Answer,
 * where the worker waits while the cancel question is open and learns of a cancel. When Run ends,
 * the worker posts kFinishedId, and Finish joins it and closes the dialog.
 */
#include "ui/dialogs/ExportProgress.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/RecoveryReport.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Clock.h"
#include "platform/CrashHandler.h"
#include "platform/Language.h"
#include "platform/Log.h"
#include "ui/dialogs/RecoveryReportText.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "uikit/core/RecoveryNames.h"
#include "uikit/core/TextFormat.h"
#include "uikit/skin/GuiWait.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiDialogs {

namespace {

constexpr UiCtrl::ColorRef kBarColour = 0xDAA026;
constexpr UiCtrl::ColorRef kBarFrameColour = 0xEED7B5;
constexpr UiCtrl::ColorRef kNameColour = 0x212121;
constexpr UiCtrl::ColorRef kCountColour = 0x545454;

// Writes through a new CFileRecoverer for each call. runFolder_ stays open between the calls, so
// the trees of one run share a folder and WriteReport can put the report beside them.
class FileRecovererWriter : public IExportWriter {
 public:
  FileRecovererWriter(IStorageDevice* device, CreatedOwner owner, FolderNamer namer)
      : device_(device), owner_(owner), namer_(std::move(namer)) {}

  int RecoverTree(IFileRecoverCallback* callback, CFileNode* root, int folderFd,
                  const std::string& destination) override {
    // The run's folder, made once in the chosen folder and never reached through a symlink.
    if (!runFolder_.IsOpen()) {
      const ScopedCreatedOwner owner(owner_);
      const size_t slash = destination.find_last_of('/');
      // Only the last part of the path is created, below folderFd: "/media/out/Found" gives
      // "Found", and a text without a slash is taken whole.
      const std::string name = destination.substr(slash == std::string::npos ? 0 : slash + 1);
      // A negative descriptor is reported as EBADF without an attempt to create anything.
      const int err = folderFd < 0 ? EBADF : MakeFoldersAt(folderFd, {name}, &runFolder_);
      if (err) {
        writeError = err;
        writeCause = RecoverCauseOfWriteError(err, folderFd);
        return RECOVER_FAILED;
      }
    }
    char out[520] = {};
    CFileRecoverer recoverer;
    recoverer.SetOwner(owner_);
    recoverer.SetFolderNamer(namer_);
    const int result =
        recoverer.RecoverTree(callback, device_, root, runFolder_.fd(), destination.c_str(), out, sizeof out);
    // Copied out because the recoverer ends with this call. Run stops at the first tree that does
    // not return RECOVER_OK, so the values belong to the tree that failed.
    writeCause = recoverer.GetWriteCause();
    writeError = recoverer.GetWriteError();
    return result;
  }
  int WriteReport(const std::string& name, const std::string& text, std::string* written) override {
    // No run folder means no place for a report. The 0 says no error, and written stays as it was,
    // so LeaveReport ends with an empty name.
    if (!runFolder_.IsOpen()) return 0;
    const ScopedCreatedOwner owner(owner_);
    return WriteRecoveryReport(runFolder_.fd(), name, text, written);
  }
  // Zero is failure here, while in WriteReport it is success.
  int RecoverOneFile(IFileRecoverCallback* callback, CFileNode* node, int folderFd, const std::string& path) override {
    if (folderFd < 0) return 0;
    CFileRecoverer recoverer;
    recoverer.SetOwner(owner_);
    return recoverer.RecoverOneFile(callback, device_, node, folderFd, path.c_str(), 0);
  }

 private:
  IStorageDevice* device_;
  CreatedOwner owner_;
  DirHandle runFolder_;
  FolderNamer namer_;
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
    // Capped before the cast, since a size above INT64_MAX would turn negative.
    bytes += static_cast<int64_t>(std::min<uint64_t>(stats.CheckedSize, INT64_MAX));
  }
}

// False leaves name and size untouched. A file without a name still counts as found and gets an
// empty one.
bool IExportWriter::FileFacts(CFileNode* node, std::string& name, int64_t& size) {
  IFileProperties* properties = node ? node->GetProperties() : nullptr;
  if (!properties) return false;
  const char* n = properties->GetName();
  name = n ? n : "";
  size = static_cast<int64_t>(properties->GetFileSize());
  return true;
}

std::unique_ptr<IExportWriter> MakeFileRecovererWriter(IStorageDevice* device, CreatedOwner owner, FolderNamer namer) {
  return std::make_unique<FileRecovererWriter>(device, owner, std::move(namer));
}

ExportProgress::ExportProgress(QWidget* parent, std::unique_ptr<IExportWriter> writer)
    : HomeBaseDialog(kTemplate, parent), writer_(std::move(writer)) {
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &ExportProgress::OnTimer);
}

ExportProgress::~ExportProgress() {
  // The worker may be waiting in Answer; without this release the wait below would not end.
  Hold(false);
  if (worker_.joinable()) {
    UiCtrl::GuiWait::until([this] { return workerDone_.load(); });
    worker_.join();
  }
}

bool ExportProgress::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("ExportProgress");
  SetCancelItem(kCancelId);
  // The dialog ends only when the worker has ended.
  if (CaptionItem* close = captionItem(UiCtrl::kCmdClose)) close->Show(false);
  timer_.start();
  worker_ = std::thread([this] {
    InstallCrashAltStack();
    Run();
    // Set before the message is posted, so Finish finds the flag already up when that message
    // reaches it.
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
  // A single file goes to targetPath itself, and no report is written for it. Trees go into a
  // folder whose path RecoveryDestination makes from targetPath and the local time.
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
    // Raised after the name is stored, so a timer tick that sees the flag also finds the new name.
    nameChanged_ = true;
    Start(1, size);
    result_ = writer_->RecoverOneFile(this, singleNode, folderFd, targetPath) ? RECOVER_OK : RECOVER_FAILED;
    destination_ = UiCtrl::FolderOfFilePath(targetPath);
    return;
  }
  destination_ = UiCtrl::RecoveryDestination(targetPath, GetLocalTime());
  // Ends before Start, so there are no totals, no time estimate and no report.
  if (roots.empty()) return;
  int64_t files = countedFiles, bytes = countedBytes;
  // A negative figure stands for not counted yet. If either one is negative, both are counted
  // again, so they describe the same selection.
  if (files < 0 || bytes < 0) writer_->CountChecked(roots, files, bytes);
  Start(static_cast<int>(std::min<int64_t>(files, INT32_MAX)), bytes);
  for (CFileSystemNode* root : roots) {
    // Any result but RECOVER_OK ends the run, and the roots after it are not tried.
    if (result_.load() != RECOVER_OK) break;
    if (root && root->GetCheckState() != 0) result_ = writer_->RecoverTree(this, root, folderFd, destination_);
  }
  // A cancelled run has no cause of its own, so the writer's is taken for a failure only.
  if (result_.load() == RECOVER_FAILED) {
    runCause_ = writer_->writeCause;
    runError_ = writer_->writeError;
  }
  // Reached after a failure or a cancel too, so the issues met until then are still listed.
  LeaveReport();
}

void ExportProgress::LeaveReport() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(issuesMutex_);
    text = RecoveryReportText(issues_, issuesNotListed_, destination_);
  }
  if (text.empty()) return;
  std::string written;
  // Written after the lock is released, so the disk does not hold up a reader of the lists. A
  // failure is only logged and leaves the run's result as it is.
  const int err = writer_->WriteReport(RecoveryReportName(), text, &written);
  if (err) {
    LogInfo("%s: the report could not be written in %s: %s", __func__, destination_.c_str(), std::strerror(err));
    return;
  }
  reportName_ = written;
}

void ExportProgress::OnCommand(int id) {
  switch (id) {
    case kCancelId: {
      // Covers a second press while the question is open and a late one after the end.
      if (finished_ || confirmOpen_) return;
      confirmOpen_ = true;
      // Nothing more is written while the user decides: the copy waits at its next report.
      Hold(true);
      const int answer = UiCtrl::GetPrompts()->MessageBox(nullptr, GetLangString("ConfirmCancel"), nullptr,
                                                          UiCtrl::kMbYesNo | 0x20);
      confirmOpen_ = false;
      // The run may have ended while the question was open: then the answer changes nothing.
      if (!finishPending_ && answer == UiCtrl::kIdOk) cancel_ = 1;
      // Comes after cancel_ is set: the worker reads it on waking and stops there, instead of
      // copying on until its next callback.
      Hold(false);
      if (finishPending_) Finish();
      return;
    }
    case kFinishedId:
      // The worker ended while the question was still up. Closing now would take the dialog away
      // beneath it, so the cancel branch calls Finish after the answer.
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
  // Waits for the join, because the worker reads targetPath and writes destination_.
  targetPath = destination_;
  // A failed run also closes with kIdOk; the caller tells it apart by result().
  done(result_.load() == RECOVER_CANCELLED ? UiCtrl::kIdCancel : UiCtrl::kIdOk);
}

void ExportProgress::OnTimer() {
  const int p = percent_.load();
  // Reads and clears in one step, so a name that arrives just after it raises the flag again for
  // the next tick.
  const bool nameChanged = nameChanged_.exchange(false);
  std::vector<std::string> lines = CountLines();
  if (p != shownPercent_ || nameChanged || lines != shownLines_) {
    shownPercent_ = p;
    shownLines_ = std::move(lines);
    ++timerRepaints_;
    update();
  }
}

void ExportProgress::Hold(bool on) {
  {
    std::lock_guard<std::mutex> lock(holdMutex_);
    // Repeating the present state changes nothing, so a pause is not counted twice.
    if (held_.load() == on) return;
    // Changed under the mutex, or the worker could miss the wake-up between testing held_ and
    // going to sleep.
    held_ = on;
  }
  const uint64_t now = SteadyMillis();
  if (on) {
    holdStart_ = now;
  } else {
    // A pause from 5000 to 8000 adds 3000, which TimeLeftSeconds takes off the running time.
    heldMillis_ += now - holdStart_;
    holdStart_ = 0;
    holdCv_.notify_all();
  }
}

int64_t ExportProgress::TimeLeftSeconds() const {
  if (!started_.load()) return -1;
  const uint64_t now = SteadyMillis();
  // A pause still going on counts as well, so the estimate stands still while the question is
  // open.
  const uint64_t held = heldMillis_ + (holdStart_ ? now - holdStart_ : 0);
  const uint64_t ran = now - startMillis_.load();
  const uint64_t elapsed = ran > held ? ran - held : 0;
  const int64_t total = byteTotal_.load(), done = bytesDone_.load();
  // Minus one means no estimate yet: no total, nothing copied, or too little running time to judge
  // the pace by.
  if (total <= 0 || done <= 0 || elapsed < kMeasureMillis) return -1;
  if (done >= total) return 0;
  // The rest at the pace so far, rounded up to a whole second.
  const __int128 ms = static_cast<__int128>(elapsed) * (total - done) / done;
  // With 10000 ms spent on 25 of 100 bytes, the other 75 need 30000 ms, which gives 30; 30001 ms
  // would give 31. The product has 128 bits because milliseconds times bytes can pass 64 on a long
  // run over a large disk.
  return static_cast<int64_t>(std::min<__int128>((ms + 999) / 1000, INT64_MAX));
}

std::vector<std::string> ExportProgress::CountLines() const {
  const int64_t files = std::min<int64_t>(filesHandled(), INT32_MAX);
  const int64_t fileTotal = std::min<int64_t>(fileTotal_.load(), INT32_MAX);
  std::vector<std::string> lines;
  lines.push_back(UiCtrl::FormatLangText(
      "RecoveryFilesDone", {UiCtrl::TextArg::Int(static_cast<int>(files)), UiCtrl::TextArg::Int(static_cast<int>(fileTotal))}));
  // Both amounts in the unit of the total, so they read against each other.
  const int64_t total = std::max<int64_t>(byteTotal_.load(), 0);
  const int64_t done = std::max<int64_t>(bytesDone_.load(), 0);
  // The total alone picks the unit: 512 MB done of 3 GB is given as 0.5 and 3, both in GB.
  const char* unit = total >= (int64_t{1} << 30) ? "GB" : total >= (int64_t{1} << 20) ? "MB" : "KB";
  const double scale = total >= (int64_t{1} << 30) ? 1073741824.0 : total >= (int64_t{1} << 20) ? 1048576.0 : 1024.0;
  lines.push_back(UiCtrl::FormatLangText(
      "RecoveryBytesDone", {UiCtrl::TextArg::Double(static_cast<double>(done) / scale), UiCtrl::TextArg::String(unit),
                            UiCtrl::TextArg::Double(static_cast<double>(total) / scale), UiCtrl::TextArg::String(unit)}));
  std::string left = GetLangString("LeftTime");
  const int64_t seconds = TimeLeftSeconds();
  std::string value;
  if (seconds < 0) {
    value = GetLangString("CalcTime");
    // The label brings its own blank below, so leading ones here would double it.
    value.erase(0, value.find_first_not_of(' '));
  } else {
    char text[32];
    // 3725 seconds read 01:02:05. The hours do not wrap at a day: 360000 seconds read 100:00:00.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    value = text;
  }
  if (!left.empty() && left.back() != ' ') left += ' ';
  lines.push_back(left + value);
  return lines;
}

std::string ExportProgress::currentFile() const {
  // Returns a copy made under the lock, since the worker may replace the string at any moment.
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
  // Uses the percentage of the last timer tick, so the bar matches the lines below it; 50 fills
  // half of kBarWidth.
  const int fill = std::clamp(shownPercent_, 0, 100) * kBarWidth / 100;
  if (fill > 0) p.fillRect(QRect(kBarLeft, kBarTop, fill, kBarBottom - kBarTop), UiCtrl::toQColor(kBarColour));
  p.setFont(resources.GetFont(15, 100, false));
  p.setPen(UiCtrl::toQColor(kCountColour));
  int top = kLinesTop;
  // Before the first tick there are no stored lines, so they are worked out for this paint.
  for (const std::string& line : shownLines_.empty() ? CountLines() : shownLines_) {
    const QRect r(kBarLeft, top, kBarRight - kBarLeft, kLineHeight);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(p.font()).elidedText(QString::fromStdString(line), Qt::ElideRight, r.width()));
    top += kLineHeight;
  }
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

int ExportProgress::Answer() {
  // The first look needs no mutex, which keeps the frequent callbacks cheap; the wait tests the
  // flag again under it.
  if (held_.load()) {
    std::unique_lock<std::mutex> lock(holdMutex_);
    parked_ = true;
    holdCv_.wait(lock, [this] { return !held_.load(); });
    parked_ = false;
  }
  // Read after the wait, so that an answer given during the pause takes effect at once.
  return cancel_.load() ? RecoverCancelValue : 0;
}

int ExportProgress::Start(int count, int64_t totalBytes) {
  fileTotal_ = count;
  byteTotal_ = totalBytes;
  startMillis_ = SteadyMillis();
  // Set last: TimeLeftSeconds tests it first and so does not read a start time that is not there
  // yet.
  started_ = true;
  return 0;
}

int ExportProgress::AddFileCount(int count) {
  filesDone_ += count;
  return Answer();
}

void ExportProgress::OnFileResult(const RecoverFileReport& report) {
  if (report.result == RECOVER_PARTIAL) ++filesPartial_;
  if (report.result == RECOVER_FAILED) ++filesFailed_;
  std::lock_guard<std::mutex> lock(issuesMutex_);
  // A disk written since the saved scan is what the summary tells first: the result is out of date.
  if (report.result == RECOVER_FAILED && (!failedCause_ || report.cause == RECOVER_CAUSE_CHANGED)) {
    // The first failure's cause is kept, and only RECOVER_CAUSE_CHANGED may replace it later.
    failedCause_ = report.cause;
    failedError_ = report.error;
  }
  if (report.result == RECOVER_PARTIAL && !partialCause_) {
    partialCause_ = report.cause;
    partialError_ = report.error;
  }
  // The list stops growing at the limit while the counters go on, so the totals stay right.
  if (issues_.size() >= UiCtrl::ExportRun::kMaxListedIssues) {
    ++issuesNotListed_;
    return;
  }
  issues_.push_back({report.path ? report.path : "", report.result, report.cause, report.error});
}

void ExportProgress::OnFileNotChecked(const char*) { ++filesNotChecked_; }

void ExportProgress::OnNameChanged(const RecoverRenameReport& report) {
  std::lock_guard<std::mutex> lock(issuesMutex_);
  // The same limit as for the issues, with a count of its own for what is left out.
  if (renamed_.size() >= UiCtrl::ExportRun::kMaxListedIssues) {
    ++renamedNotListed_;
    return;
  }
  renamed_.push_back({report.path ? report.path : "", report.foundName ? report.foundName : "", report.folder});
}

void ExportProgress::ReadIssues(UiCtrl::ExportRun& run) const {
  std::lock_guard<std::mutex> lock(issuesMutex_);
  run.filesFailed = filesFailed_.load();
  run.issues = issues_;
  run.issuesNotListed = issuesNotListed_;
  run.renamed = renamed_;
  run.renamedNotListed = renamedNotListed_;
  run.reportName = reportName_;
  // A failed file's cause goes first, then that of the run as a whole, and a partial file's only
  // when neither is set.
  if (failedCause_) {
    run.cause = failedCause_;
    run.error = failedError_;
  } else if (runCause_.load()) {
    run.cause = runCause_.load();
    run.error = runError_.load();
  } else {
    run.cause = partialCause_;
    run.error = partialError_;
  }
}

int ExportProgress::AddBytes(int64_t bytes) {
  const int64_t total = byteTotal_.load();
  if (total > 0) {
    // The addition returns the new sum, so the percentage fits these bytes: 50 of 200 gives 25,
    // and 300 of 200 gives 150, which is cut to 100.
    const int64_t done = bytesDone_ += bytes;
    // Bytes written beyond a file's size can pass the total: the bar stops at its end.
    const __int128 p = static_cast<__int128>(std::max<int64_t>(done, 0)) * 100 / total;
    percent_ = static_cast<int>(std::min<__int128>(p, 100));
  }
  return Answer();
}

// The value is not used; the call is one more point at which the worker can pause or stop.
int ExportProgress::OnFileDone(int32_t) { return Answer(); }

int ExportProgress::SetCurrentFile(const char* name) {
  // A null name keeps the previous one on show.
  if (name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    currentFile_ = name;
    nameChanged_ = true;
  }
  return Answer();
}

int ExportProgress::IsCancelled() { return Answer(); }

}  // namespace UiDialogs
