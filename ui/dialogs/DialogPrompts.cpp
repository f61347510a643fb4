/*
 * Runs the recovery's dialogs one at a time: a method builds its dialog on the stack, hands over
 * the request, calls exec and returns its result unchanged. Whatever the caller needs is copied
 * out before the dialog is destroyed at the end of the method.
 */
#include "ui/dialogs/DialogPrompts.h"

#include "engine/RecoveryGraph.h"
#include "engine/ScanResultTask.h"
#include "uikit/core/Messages.h"
#include "ui/dialogs/ExportProgress.h"
#include "ui/dialogs/ExportResult.h"
#include "ui/dialogs/RecoveryTipInScanDlg.h"
#include "ui/dialogs/SaveRestoreScanResult.h"
#include "ui/dialogs/SelExportPathDlg.h"

namespace UiDialogs {

int DialogPrompts::RecoveryTip(QWidget* owner) {
  RecoveryTipInScanDlg tip(owner);
  return tip.exec();
}

int DialogPrompts::ChooseExportFolder(QWidget* owner, const UiCtrl::ExportFolderRequest& request,
                                      std::string& folder) {
  SelExportPathDlg dialog(owner, request);
  const int answer = dialog.exec();
  // On any other answer the caller's folder keeps its old value.
  if (answer == UiCtrl::kIdOk) folder = dialog.path();
  return answer;
}

int DialogPrompts::RunExportProgress(QWidget* owner, UiCtrl::ExportRun& run) {
  RecoveryGraph* graph = GetRecoveryGraph();
  ExportProgress dialog(owner, MakeFileRecovererWriter(graph->GetScanDevice(), run.owner, run.folderNamer));
  // These inputs must be in place before exec, because the dialog's OnInitDialog starts the worker
  // that reads them.
  dialog.singleNode = run.node;
  dialog.roots = run.roots;
  dialog.targetPath = run.targetPath;
  dialog.folderFd = run.folderFd;
  dialog.countedFiles = run.countedFiles;
  dialog.countedBytes = run.countedBytes;
  const int answer = dialog.exec();
  // Not the path passed in: the dialog has replaced it by the folder the files went to.
  run.targetPath = dialog.targetPath;
  run.result = dialog.result();
  run.cancelled = dialog.cancelled();
  run.fileTotal = dialog.fileTotal();
  run.filesDone = dialog.filesDone();
  run.filesPartial = dialog.filesPartial();
  run.filesNotChecked = dialog.filesNotChecked();
  run.byteTotal = dialog.byteTotal();
  run.bytesDone = dialog.bytesDone();
  // Also fills in filesFailed, the report's name and the cause chosen for the summary.
  dialog.ReadIssues(run);
  return answer;
}

int DialogPrompts::ShowExportResult(QWidget* owner, const UiCtrl::ExportSummary& summary) {
  ExportResult dialog(owner);
  dialog.summary = summary;
  dialog.fallbackPath = GetRecoveryGraph()->ExportPath;
  return dialog.exec();
}

int DialogPrompts::RunScanResult(QWidget* owner, UiCtrl::ScanResultRun& run) {
  SaveRestoreScanResult dialog(owner, run.save);
  dialog.path = run.path;
  dialog.control = run.control;
  dialog.owner = run.owner;
  dialog.folderFd = run.folderFd;
  const int answer = dialog.exec();
  run.succeeded = dialog.succeeded();
  run.cancelled = dialog.cancelled();
  return answer;
}

}  // namespace UiDialogs
