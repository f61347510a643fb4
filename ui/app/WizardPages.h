#pragma once
// The wizard's pages as the main window holds them: the real banner, file-type page and
// loss-reason page and target page, and a plain stand-in for the scan page until it lands.

#include <array>

#include "ui/app/MainWindowPages.h"

namespace UiCtrl {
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
  void StartScan(int) override {}
  void ResetChoices() override;
  void ReloadLanguage(PageRole role) override;
  void CheckLostDevice(int) override {}
  void Tip2Quit() override {}

  UiCtrl::Tip3StepWnd* banner() const { return banner_; }
  UiCtrl::SelFileTypeWnd* fileType() const { return fileType_; }
  UiCtrl::SelDataLostReasonWnd* lossReason() const { return lossReason_; }
  UiCtrl::SelDataLostPartitionWnd* target() const { return target_; }

 private:
  // Children of the main window, which deletes them.
  UiCtrl::Tip3StepWnd* banner_ = nullptr;
  UiCtrl::SelFileTypeWnd* fileType_ = nullptr;
  UiCtrl::SelDataLostReasonWnd* lossReason_ = nullptr;
  UiCtrl::SelDataLostPartitionWnd* target_ = nullptr;
  std::array<QWidget*, 5> windows_{};
};

}  // namespace UiApp
