#include "ui/dialogs/ExportResult.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>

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

ExportResult::ExportResult(QWidget* parent) : HomeBaseDialog(kTemplate, parent) {}

bool ExportResult::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("ExportResult");
  for (int id : {302, 303, 304, 306})
    if (UiCtrl::UiItem* item = bodyItem(id)) item->Show(false);
  auto* picture = dynamic_cast<UiCtrl::UIPicButton*>(bodyItem(kPictureId));
  // The counts decide, not the caller's share rule: 53 files written of 148 are still 53 files
  // the user has to find in that folder.
  success = Wrote();
  if (!AllRecovered() && picture)
    picture->SetPictures(UiCtrl::kPicRecoveryWarning, UiCtrl::kPicRecoveryWarning, UiCtrl::kPicRecoveryWarning,
                         UiCtrl::kPicRecoveryWarning);
  if (targetPath.empty()) targetPath = fallbackPath;
  auto* label = dynamic_cast<UiCtrl::UIStaticItem*>(bodyItem(kLabelId));
  auto* link = dynamic_cast<UiCtrl::UILinkItem*>(bodyItem(kLinkId));
  for (UiCtrl::UiItem* item : {static_cast<UiCtrl::UiItem*>(label), static_cast<UiCtrl::UiItem*>(link)}) {
    if (!item) continue;
    UiCtrl::WinRect r = item->GetRect();
    r.t = 100;
    r.b = 120;
    item->SetRect(r);
  }
  if (picture) {
    UiCtrl::WinRect r = picture->GetRect();
    r.t = 70;
    r.b = 118;
    picture->SetRect(r);
  }
  if (link) {
    // The folder opens through the opener (OnCommand), never as a web address.
    link->SetText(targetPath);
    link->SetLink("");
    UiCtrl::WinRect textRect;
    if (label) label->GetTextRect(textRect);
    link->FitToText(label ? textRect.r + 4 : link->GetRect().l);
  }
  if (success) {
    // Opened at once when the desktop can; the link below shows the folder either way.
    if (!targetPath.empty()) GetOpener().OpenFolder(targetPath);
  } else {
    if (label) label->Show(false);
    if (link) link->Show(false);
  }
  return result;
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
  if (targetPath.empty()) return;
  if (GetOpener().OpenFolder(targetPath) != 0) TellFolder();
}

void ExportResult::TellFolder() const {
  std::string text = GetLangString("FolderNotOpened");
  if (text.empty()) text = "The folder could not be opened here. The files are in:";
  if (UiCtrl::IPrompts* prompts = UiCtrl::GetPrompts())
    prompts->MessageBox(const_cast<ExportResult*>(this), text + "\n" + targetPath, nullptr,
                        UiCtrl::kMbIconInformation);
}

std::vector<std::string> ExportResult::CountLines() const {
  std::vector<std::string> lines{CountLine(true)};
  if (partial > 0) {
    const int n = static_cast<int>(std::clamp<int64_t>(partial, 0, INT32_MAX));
    bool ok = true;
    std::string format = GetLangString("PartialCount");
    std::string line = format.empty() ? std::string() : UiCtrl::FormatNumberText(format, n, &ok);
    if (format.empty() || !ok) line = "Partly recovered files: " + std::to_string(n);
    lines.push_back(line);
  }
  lines.push_back(CountLine(false));
  return lines;
}

int ExportResult::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  return FillDialogFooter(painter);
}

QRect ExportResult::TitleRect() const {
  const int top = kTitleTop + (success ? 0 : kFailedTitleShift);
  return QRect(68, top, 450 - 68, 20);
}

std::string ExportResult::TitleText() const {
  return GetLangString(success ? "RecoveryCompleted" : "RecoveryFailed");
}

std::string ExportResult::CountLine(bool recoveredLine) const {
  const int64_t n = std::clamp<int64_t>(recoveredLine ? recovered : failed, 0, INT32_MAX);
  return UiCtrl::FormatLangText(recoveredLine ? "RecoveredCount" : "FailedCount",
                                {UiCtrl::TextArg::Int(static_cast<int>(n))});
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
  int top = success ? 124 : 106;
  for (const std::string& line : CountLines()) {
    p.drawText(QRect(68, top, 450 - 68, 18), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::fromStdString(line));
    top += 18;
  }
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
