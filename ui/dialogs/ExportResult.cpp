#include "ui/dialogs/ExportResult.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/FileRecoverer.h"
#include "platform/Language.h"
#include "platform/Log.h"
#include "platform/Opener.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/core/TextFormat.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UILinkItem.h"
#include "uikit/skin/UIPicButton.h"
#include "uikit/skin/UIStaticItem.h"

namespace UiDialogs {

namespace {

// The language key of each RecoverCause, in the enum's order.
constexpr const char* kCauseKeys[kRecoverCauseCount] = {
    "",          "CauseNoSpace",     "CauseNoInodes",  "CausePermission", "CauseWriteError", "CauseReadError",
    "CauseOverwritten", "CauseDataMissing", "CauseEncrypted", "CauseDamaged", "CauseStopped", "CauseUncertain",
    "CauseNotFound", "CauseReadOnly", "CauseChanged"};

int Clamp32(int64_t n) { return static_cast<int>(std::clamp<int64_t>(n, 0, INT32_MAX)); }

}  // namespace

std::string RecoverCauseText(int cause, int error) {
  if (cause <= RECOVER_CAUSE_NONE || cause >= kRecoverCauseCount) return {};
  // Where the system's own words tell more than ours (a read-only file system, a file too large).
  if (cause == RECOVER_CAUSE_PERMISSION || cause == RECOVER_CAUSE_WRITE_ERROR)
    return UiCtrl::FormatLangText(kCauseKeys[cause], {UiCtrl::TextArg::String(std::strerror(error))});
  return GetLangString(kCauseKeys[cause]);
}

ExportResult::ExportResult(QWidget* parent) : HomeBaseDialog(kTemplate, parent) {}

int ExportResult::PictureId() const {
  if (AllRecovered()) return UiCtrl::kPicRecoverySuccess;
  if (summary.failed > 0) return UiCtrl::kPicRecoveryFilesFailed;
  if (summary.partial > 0) return UiCtrl::kPicRecoveryPartial;
  // A stop is the user's own doing, not a failure.
  if (summary.stopped) return UiCtrl::kPicRecoveryWarning;
  return UiCtrl::kPicRecoveryFilesFailed;
}

int ExportResult::CountsTop() const { return Wrote() ? 74 : 56; }

bool ExportResult::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("ExportResult");
  SetDefaultItem(kCloseId);
  SetCancelItem(kCloseId);
  for (int id : {302, 303, 304, 306})
    if (UiCtrl::UiItem* item = bodyItem(id)) item->Show(false);
  auto* picture = dynamic_cast<UiCtrl::UIPicButton*>(bodyItem(kPictureId));
  // The counts decide, not the caller's share rule: 53 files written of 148 are still 53 files
  // the user has to find in that folder.
  summary.success = Wrote();
  if (!AllRecovered() && picture) {
    const int id = PictureId();
    picture->SetPictures(id, id, id, id);
  }
  if (summary.folder.empty()) summary.folder = fallbackPath;
  LogInfo("%s: %lld recovered, %lld partial, %lld failed, %lld not copied%s; in %s", __func__,
          static_cast<long long>(summary.recovered), static_cast<long long>(summary.partial),
          static_cast<long long>(summary.failed), static_cast<long long>(summary.notCopied),
          summary.stopped ? ", stopped" : "", summary.folder.c_str());
  auto* label = dynamic_cast<UiCtrl::UIStaticItem*>(bodyItem(kLabelId));
  auto* link = dynamic_cast<UiCtrl::UILinkItem*>(bodyItem(kLinkId));
  // The headline, its picture beside it and the folder under it start just below the caption:
  // no empty band above them.
  for (UiCtrl::UiItem* item : {static_cast<UiCtrl::UiItem*>(label), static_cast<UiCtrl::UiItem*>(link)}) {
    if (!item) continue;
    UiCtrl::WinRect r = item->GetRect();
    r.t = 50;
    r.b = 70;
    item->SetRect(r);
  }
  if (picture) {
    UiCtrl::WinRect r = picture->GetRect();
    r.t = 20;
    r.b = 68;
    picture->SetRect(r);
  }
  if (link) {
    // The folder opens through the opener (OnCommand), never as a web address.
    link->SetText(summary.folder);
    link->SetLink("");
    UiCtrl::WinRect textRect;
    if (label) label->GetTextRect(textRect);
    link->FitToText(label ? textRect.r + 4 : link->GetRect().l);
  }
  if (summary.success) {
    // Opened at once when the desktop can; the link below shows the folder either way.
    if (!summary.folder.empty()) OpenFolderOnce();
  } else {
    if (label) label->Show(false);
    if (link) link->Show(false);
  }
  LayOutBody();
  return result;
}

void ExportResult::OpenFolderOnce() {
  // The desktop may take seconds to find it cannot open a folder (xdg-open tries one program
  // after another): a copy of the opener waits for its answer on a thread of its own, the
  // summary shows at once, and says so when the answer is a failure.
  std::shared_ptr<IOpener> opener = GetOpener().Clone();
  if (!opener) {
    if (GetOpener().OpenFolder(summary.folder) != 0) folderNotOpened_ = true;
    return;
  }
  auto answer = std::make_shared<std::atomic<int>>(0);  // 0 waiting, 1 opened, 2 failed
  std::thread([opener, answer, folder = summary.folder] {
    answer->store(opener->OpenFolderPatiently(folder) == 0 ? 1 : 2);
  }).detach();
  auto* watch = new QTimer(this);
  watch->setInterval(100);
  connect(watch, &QTimer::timeout, this, [this, watch, answer] {
    const int got = answer->load();
    if (got == 0) return;
    watch->stop();
    if (got != 2) return;
    folderNotOpened_ = true;
    LayOutBody();
    update();
  });
  watch->start();
}

void ExportResult::LayOutBody() {
  auto* picture = dynamic_cast<UiCtrl::UIPicButton*>(bodyItem(kPictureId));
  // Below the counts: the cause (wrapped), then the list of the files not recovered whole.
  int bottom = CountsTop() + static_cast<int>(CountLines().size()) * kLineHeight;
  const std::string cause = NoteText();
  if (!cause.empty()) {
    const QFontMetrics metrics(UiCtrl::CUIResourceManager::Instance()->GetFont(16, 100, false));
    causeTop_ = bottom + 4;
    causeHeight_ = metrics
                       .boundingRect(QRect(0, 0, kTextRight - kTextLeft, 1000), Qt::TextWordWrap,
                                     QString::fromStdString(cause))
                       .height();
    bottom = causeTop_ + causeHeight_;
  }
  const std::vector<std::string> issues = IssueLines();
  if (!issues.empty()) {
    listTop_ = bottom + 6 + kLineHeight;
    if (!list_) list_ = new QPlainTextEdit(this);
    list_->setObjectName("IssueList");
    list_->setReadOnly(true);
    list_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    list_->setFont(UiCtrl::CUIResourceManager::Instance()->GetFont(14, 100, false));
    QString text;
    for (const std::string& line : issues) text += QString::fromStdString(line) + '\n';
    text.chop(1);
    list_->setPlainText(text);
    list_->setGeometry(QRect(QPoint(14, listTop_) + clientOrigin(), QSize(kTextRight - 14, kListHeight)));
    bottom = listTop_ + kListHeight;
  }
  const int footer = 45;
  // As tall as what it shows, so that the room taken from the top is not left at the bottom.
  const int height = std::max(picture ? picture->GetRect().b + 12 + footer : 0, bottom + 12 + footer);
  if (height != clientSize().height()) {
    setClientSize(clientSize().width(), height);
    if (UiCtrl::UiItem* close = bodyItem(kCloseId)) {
      UiCtrl::WinRect r = close->GetRect();
      const int h = r.b - r.t;
      r.t = height - footer + 8;
      r.b = r.t + h;
      close->SetRect(r);
    }
  }
}

void ExportResult::OnCommand(int id) {
  switch (id) {
    case kCloseId: done(UiCtrl::kIdOk); return;
    case kLinkId: OpenTarget(); break;
    default: break;
  }
  HomeBaseDialog::OnCommand(id);
}

void ExportResult::OpenTarget() const {
  if (summary.folder.empty()) return;
  if (GetOpener().OpenFolder(summary.folder) != 0) TellFolder();
}

void ExportResult::TellFolder() const {
  std::string text = GetLangString("FolderNotOpened");
  if (text.empty()) text = "The folder could not be opened here. The files are in:";
  if (UiCtrl::IPrompts* prompts = UiCtrl::GetPrompts())
    prompts->MessageBox(const_cast<ExportResult*>(this), text + "\n" + summary.folder, nullptr,
                        UiCtrl::kMbIconInformation);
}

std::vector<std::string> ExportResult::CountLines() const {
  std::vector<std::string> lines{CountLine(true)};
  if (summary.partial > 0) {
    const int n = Clamp32(summary.partial);
    bool ok = true;
    std::string format = GetLangString("PartialCount");
    std::string line = format.empty() ? std::string() : UiCtrl::FormatNumberText(format, n, &ok);
    if (format.empty() || !ok) line = "Partly recovered files: " + std::to_string(n);
    lines.push_back(line);
  }
  if (summary.notChecked > 0)
    lines.push_back(UiCtrl::FormatLangText("NotCheckedCount", {UiCtrl::TextArg::Int(Clamp32(summary.notChecked))}));
  lines.push_back(CountLine(false));
  // What the disks would not give, the scan and the recovery together: files and folders over
  // these may be missing or hold zeros. The files they cut are in the list below.
  if (summary.unreadSectors > 0)
    lines.push_back(UiCtrl::FormatLangText("UnreadSectorsCount", {UiCtrl::TextArg::String(std::to_string(summary.unreadSectors))}));
  if (summary.stopped)
    lines.push_back(UiCtrl::FormatLangText("NotCopiedCount", {UiCtrl::TextArg::Int(Clamp32(summary.notCopied))}));
  return lines;
}

std::string ExportResult::CauseLine() const {
  const std::string cause = RecoverCauseText(summary.cause, summary.error);
  if (cause.empty()) return {};
  return UiCtrl::FormatLangText("RecoveryCause", {UiCtrl::TextArg::String(cause)});
}

std::string ExportResult::NoteText() const {
  std::string text = CauseLine();
  // The list below is gone once the summary closes: the report beside the files keeps it.
  if (!summary.reportName.empty())
    text += (text.empty() ? "" : "\n") +
            UiCtrl::FormatLangText("RecoveryReportSaved", {UiCtrl::TextArg::String(summary.reportName)});
  if (folderNotOpened_) {
    std::string notOpened = GetLangString("FolderNotOpened");
    if (notOpened.empty()) notOpened = "The folder could not be opened here. The files are in:";
    text += (text.empty() ? "" : "\n") + notOpened + " " + summary.folder;
  }
  return text;
}

std::vector<std::string> ExportResult::IssueLines() const {
  std::vector<std::string> lines;
  const std::string inside = summary.folder.empty() || summary.folder.back() == '/' ? summary.folder
                                                                                   : summary.folder + "/";
  auto relative = [&inside](std::string path) {
    if (!inside.empty() && path.rfind(inside, 0) == 0) path.erase(0, inside.size());
    return path;
  };
  for (const UiCtrl::ExportFileIssue& issue : summary.issues)
    lines.push_back(relative(issue.path) + ": " + RecoverCauseText(issue.cause, issue.error));
  if (summary.issuesNotListed > 0)
    lines.push_back(UiCtrl::FormatLangText("MoreNotListed", {UiCtrl::TextArg::Int(Clamp32(summary.issuesNotListed))}));
  for (const UiCtrl::ExportRenamed& renamed : summary.renamed)
    lines.push_back(UiCtrl::FormatLangText("RenamedLine", {UiCtrl::TextArg::String(relative(renamed.path)),
                                                           UiCtrl::TextArg::String(VisibleName(renamed.foundName))}));
  if (summary.renamedNotListed > 0)
    lines.push_back(UiCtrl::FormatLangText("MoreNotListed", {UiCtrl::TextArg::Int(Clamp32(summary.renamedNotListed))}));
  return lines;
}

std::string ExportResult::ListTitle() const {
  const bool issues = !summary.issues.empty() || summary.issuesNotListed > 0;
  const bool renamed = !summary.renamed.empty() || summary.renamedNotListed > 0;
  return GetLangString(issues && renamed ? "FailedAndRenamedList" : renamed ? "RenamedFilesList" : "FailedFilesList");
}

std::string VisibleName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

int ExportResult::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  return FillDialogFooter(painter);
}

QRect ExportResult::TitleRect() const {
  const int top = kTitleTop + (summary.success ? 0 : kFailedTitleShift);
  return QRect(68, top, 450 - 68, 20);
}

std::string ExportResult::TitleText() const {
  // Failed files are told first, a stop too (its files not copied are counted below).
  if (summary.failed > 0) return GetLangString(Wrote() ? "RecoveryFilesFailed" : "RecoveryFailed");
  if (summary.stopped) return GetLangString("RecoveryStopped");
  if (!Wrote()) return GetLangString("RecoveryFailed");
  if (summary.partial > 0) return GetLangString("RecoveryIncomplete");
  return GetLangString("RecoveryCompleted");
}

std::string ExportResult::CountLine(bool recoveredLine) const {
  // The recovered line counts the files that came back whole and checked; the carved files no
  // check confirmed have a line of their own.
  const int n = Clamp32(recoveredLine ? summary.recovered - summary.notChecked : summary.failed);
  return UiCtrl::FormatLangText(recoveredLine ? "RecoveredCount" : "FailedCount", {UiCtrl::TextArg::Int(n)});
}

int ExportResult::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  p.save();
  p.setFont(resources.GetFont(17, 600, false));
  p.setPen(Qt::black);
  p.drawText(TitleRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(TitleText()));
  // The counts sit under the link (under the title when the link is hidden).
  p.setFont(resources.GetFont(16, 100, false));
  p.setPen(QColor(0x54, 0x54, 0x54));
  int top = CountsTop();
  for (const std::string& line : CountLines()) {
    p.drawText(QRect(kTextLeft, top, kTextRight - kTextLeft, kLineHeight),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(line));
    top += kLineHeight;
  }
  if (causeHeight_ > 0) {
    p.setPen(Qt::black);
    p.drawText(QRect(kTextLeft, causeTop_, kTextRight - kTextLeft, causeHeight_), Qt::AlignLeft | Qt::TextWordWrap,
               QString::fromStdString(NoteText()));
  }
  if (list_) {
    p.setPen(QColor(0x33, 0x33, 0x33));
    p.drawText(QRect(14, listTop_ - kLineHeight - 2, kTextRight - 14, kLineHeight),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::fromStdString(ListTitle()));
  }
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
