#pragma once
// The program's prompts with the recovery's dialogs: the skinned message box, wait tip and file
// choosers of QtPrompts, plus the scan tip, the destination folder, the recovery progress and
// summary and the save/load progress. The program installs one at start.

#include "uikit/skin/QtPrompts.h"

namespace UiDialogs {

class DialogPrompts : public UiCtrl::QtPrompts {
 public:
  int RecoveryTip(QWidget* owner) override;
  int ChooseExportFolder(QWidget* owner, const UiCtrl::ExportFolderRequest& request, std::string& folder) override;
  int RunExportProgress(QWidget* owner, UiCtrl::ExportRun& run) override;
  int ShowExportResult(QWidget* owner, const UiCtrl::ExportSummary& summary) override;
  int RunScanResult(QWidget* owner, UiCtrl::ScanResultRun& run) override;
};

}  // namespace UiDialogs
