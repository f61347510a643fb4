#pragma once
// The wizard's pages as the main window holds them: the real banner, file-type page and
// loss-reason page, target page and scan page.

#include <array>

#include "ui/app/MainWindowPages.h"

namespace UiCtrl {
class RecoveryGraphWnd;
class SelDataLostPartitionWnd;
class SelDataLostReasonWnd;
class SelFileTypeWnd;
class Tip3StepWnd;
}  // namespace UiCtrl

namespace UiApp {

class WizardPages : public MainWindowPages {
 public:
  void Create(QWidget* mainWindow, const QRect& banner, const QRect& page,
              const QRect& scan) override;
  QWidget* Window(PageRole role) override;
  void BannerNextStep() override;
  void BannerPrevStep() override;
  void ResetTargetGroups() override;
  void SendCommand(PageRole role, int id) override;
  void StartScan(int lossKind) override;
  void ResetChoices() override;
  void ReloadLanguage(PageRole role) override;
  void CheckLostDevice(int letter) override;
  void Tip2Quit() override;
  void ClearBrowser() override;
  bool HoldsUnsavedResults() override;

  UiCtrl::Tip3StepWnd* banner() const { return banner_; }
  UiCtrl::SelFileTypeWnd* fileType() const { return fileType_; }
  UiCtrl::SelDataLostReasonWnd* lossReason() const { return lossReason_; }
  UiCtrl::SelDataLostPartitionWnd* target() const { return target_; }
  UiCtrl::RecoveryGraphWnd* scan() const { return scan_; }

 private:
  // Children of the main window, which deletes them.
  UiCtrl::Tip3StepWnd* banner_ = nullptr;
  UiCtrl::SelFileTypeWnd* fileType_ = nullptr;
  UiCtrl::SelDataLostReasonWnd* lossReason_ = nullptr;
  UiCtrl::SelDataLostPartitionWnd* target_ = nullptr;
  UiCtrl::RecoveryGraphWnd* scan_ = nullptr;
  std::array<QWidget*, 5> windows_{};
};

}  // namespace UiApp
