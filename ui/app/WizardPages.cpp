/*
 * Builds the five wizard windows once and passes the main window's calls on to the page that
 * answers them. Create has to run first: until then the pointers are null, the forwarding calls do
 * nothing and Window returns null. A page is held twice, under its own type for the calls and as a
 * plain widget in windows_, where PageRole is the index.
 */
#include "ui/app/WizardPages.h"

#include "engine/RecoveryGraph.h"
#include "ui/app/QorUIDlg.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/SelDataLostReasonWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "ui/pages/Tip3StepWnd.h"

namespace UiApp {

namespace {
void CreateIn(UiCtrl::UiSdkWndBase* page, QWidget* parent, const QRect& r) {
  // The far edges are left plus width and top plus height, since QRect's right() and bottom() are
  // one less: a rectangle at 10, 20 of 100 x 50 is passed as 10, 20, 110, 70.
  page->Create(parent, r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), false);
}
}  // namespace

void WizardPages::Create(QWidget* mainWindow, const QRect& banner, const QRect& page,
                         const QRect& scan) {
  banner_ = new UiCtrl::Tip3StepWnd();
  CreateIn(banner_, mainWindow, banner);
  fileType_ = new UiCtrl::SelFileTypeWnd();
  CreateIn(fileType_, mainWindow, page);
  // Made like the others and reset with them, but never shown: it only keeps the loss kind 0.
  lossReason_ = new UiCtrl::SelDataLostReasonWnd();
  CreateIn(lossReason_, mainWindow, page);
  // The slots must follow PageRole's values, because Window casts the role to an index without a
  // range check.
  windows_[0] = banner_;
  windows_[1] = fileType_;
  windows_[2] = lossReason_;
  target_ = new UiCtrl::SelDataLostPartitionWnd();
  CreateIn(target_, mainWindow, page);
  windows_[3] = target_;
  scan_ = new UiCtrl::RecoveryGraphWnd();
  CreateIn(scan_, mainWindow, scan);
  windows_[4] = scan_;
  // The main window takes Return and Esc for itself; in the strip's search box they start and
  // clear a name search.
  if (auto* dialog = qobject_cast<CQorUIDlg*>(mainWindow))
    dialog->SetKeyHandler(&UiCtrl::RecoveryProgressWnd::OnMainWindowKey, &scan_->strip());
}

QWidget* WizardPages::Window(PageRole role) { return windows_[static_cast<size_t>(role)]; }

void WizardPages::BannerNextStep() {
  if (banner_) banner_->NextStep();
}

void WizardPages::BannerPrevStep() {
  if (banner_) banner_->PrevStep();
}

void WizardPages::ResetTargetGroups() {
  // The loss kind is read from the graph at the time of the call, so it must be stored there
  // before the groups are reset.
  if (target_) target_->ResetLayout(GetRecoveryGraph()->nLossKind.load());
}

void WizardPages::SendCommand(PageRole role, int id) {
  // Commands for roles other than Target and Scan are dropped without a word.
  if (role == PageRole::Target && target_) target_->OnCommand(id);
  if (role == PageRole::Scan && scan_) scan_->OnCommand(id);
}

void WizardPages::StartScan(int lossKind) {
  if (scan_) scan_->StartScan(lossKind);
}

void WizardPages::CheckLostDevice(int letter) {
  if (scan_) scan_->CheckLostDevice(letter);
}

void WizardPages::ClearBrowser() {
  if (scan_) scan_->ClearBrowser();
}

// False before Create as well, when there is no scan page to hold results.
bool WizardPages::HoldsUnsavedResults() { return scan_ && scan_->HoldsUnsavedResults(); }

void WizardPages::Tip2Quit() {
  if (scan_) scan_->Tip2Quit();
}

void WizardPages::ResetChoices() {
  if (fileType_) fileType_->Reset();
  if (lossReason_) lossReason_->Reset();
}

void WizardPages::ReloadLanguage(PageRole role) {
  switch (role) {
    case PageRole::Banner: if (banner_) banner_->ReloadLanguage(); break;
    case PageRole::FileType: if (fileType_) fileType_->ReloadLanguage(); break;
    case PageRole::LossReason: if (lossReason_) lossReason_->ReloadLanguage(); break;
    case PageRole::Target: if (target_) target_->ReloadLanguage(); break;
    case PageRole::Scan: if (scan_) scan_->ReloadLanguage(); break;
    default: break;
  }
}

}  // namespace UiApp
