/*
 * Asks whether to go on with a recovery and ends with kIdOk or kIdCancel. The dialog does not
 * consult ShouldShow itself, so the caller has to ask it first. The check box saves its setting at
 * each click, so the choice holds even when the user then backs out.
 */
#include "ui/dialogs/RecoveryTipInScanDlg.h"

#include <QPainter>

#include "platform/IniFile.h"
#include "platform/Language.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiCheckBtn.h"

namespace UiDialogs {

RecoveryTipInScanDlg::RecoveryTipInScanDlg(QWidget* parent) : HomeBaseDialog(kTemplate, parent) {}

bool RecoveryTipInScanDlg::ShouldShow() {
  // Any stored number other than 1 hides the tip.
  return IniFile::ReadInt(UiCtrl::CLanguageConfig::ConfigPath(), "register", "ShowTip", 1) == 1;
}

bool RecoveryTipInScanDlg::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("RecoveryTipInScan");
  SetDefaultItem(kGoOnId);
  SetCancelItem(kBackOutId);
  // Null when the item is missing or of another type, so OnCommand tests it before use.
  checkBox_ = dynamic_cast<UiCtrl::UiCheckBtn*>(bodyItem(kCheckId));
  return result;
}

void RecoveryTipInScanDlg::OnCommand(int id) {
  switch (id) {
    case kCheckId:
      // The stored value is the inverse of the tick: a ticked box writes "0", which makes
      // ShouldShow false.
      if (checkBox_)
        IniFile::WriteString(UiCtrl::CLanguageConfig::ConfigPath(), "register", "ShowTip",
                             checkBox_->GetCheck() ? "0" : "1");
      break;
    case kGoOnId: done(UiCtrl::kIdOk); return;
    case kBackOutId: done(UiCtrl::kIdCancel); return;
    default: break;
  }
  HomeBaseDialog::OnCommand(id);
}

int RecoveryTipInScanDlg::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  return FillDialogFooter(painter);
}

int RecoveryTipInScanDlg::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  const QImage picture = resources.LoadPicture(UiCtrl::kPicRecoveryWarning);
  if (!picture.isNull()) resources.DrawPicture(&p, picture, 30, 40, 95, 105, 0);
  // The base class draws with the same painter afterwards, so the font and pen set here must be
  // undone first.
  p.save();
  p.setFont(resources.GetFont(17, 100, false));
  p.setPen(Qt::black);
  p.drawText(QRect(100, 50, 350, 80), Qt::AlignLeft | Qt::TextWordWrap,
             QString::fromStdString(GetLangString("RecoveryTipInScan")));
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
