#pragma once
// Plain pages that carry the wizard's title and navigation buttons until the real pages land.

#include <QWidget>
#include <array>
#include <initializer_list>
#include <utility>

#include "ui/app/MainWindowPages.h"

class QLabel;

namespace UiApp {

// A plain white page with a title and buttons that post their command ids to parent.
QWidget* MakeStandInPage(QWidget* parent, const QRect& rect, const char* title,
                         std::initializer_list<std::pair<const char*, int>> buttons);

class StandInPages : public MainWindowPages {
 public:
  void Create(QWidget* mainWindow, const QRect& banner, const QRect& page,
              const QRect& scan) override;
  QWidget* Window(PageRole role) override;
  void BannerNextStep() override;
  void BannerPrevStep() override;
  void ResetTargetGroups() override {}
  void SendCommand(PageRole, int) override {}
  void StartScan(int) override {}
  void ResetChoices() override {}
  void ReloadLanguage(PageRole) override {}
  void CheckLostDevice(int) override {}
  void Tip2Quit() override {}

 private:
  void ShowStep();

  std::array<QWidget*, 5> windows_{};
  QLabel* stepLabel_ = nullptr;
  int step_ = 0;
};

}  // namespace UiApp
