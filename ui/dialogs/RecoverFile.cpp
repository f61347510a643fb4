/*
 * Takes one found file from its tree node to a file on disk: RecoverFoundFile gets a target from
 * ChooseFoundFileTarget, which has CheckExportTarget judge it, then runs the progress dialog and
 * shows the summary. The target folder is opened once, during the check, and that descriptor is
 * carried on to the run, so the folder judged stays the folder used even if its path is renamed
 * meanwhile. A refused target is told to the user during the check, so callers just pass the
 * negative code on.
 */
#include "ui/dialogs/RecoverFile.h"

#include <QMimeDatabase>

#include <algorithm>

#include "engine/EnumCollectPartition.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/InvokingUser.h"
#include "platform/Language.h"
#include "platform/SafeFiles.h"
#include "platform/SafeName.h"
#include "ui/dialogs/SelExportPathDlg.h"
#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"
#include "uikit/core/RecoveryNames.h"

namespace UiDialogs {

namespace {

// Tells the user and yields the refusal code together, so a check can end in one return statement.
int Refuse(const char* key) {
  UiCtrl::GetPrompts()->MessageBox(nullptr, GetLangString(key), nullptr, UiCtrl::kMbIconWarning);
  return -4;
}

}  // namespace

std::string TypeNameOfExtension(const std::string& extension) {
  if (extension.empty()) return UiCtrl::GenericTypeName(extension);
  // The lookup wants a file name, so ".jpg" is asked as "x.jpg"; MatchExtension goes by the name
  // alone and opens no file.
  const QMimeType type =
      QMimeDatabase().mimeTypeForFile(QStringLiteral("x") + QString::fromStdString(extension), QMimeDatabase::MatchExtension);
  // An unknown extension gives the default type, which is valid and has a description of its own,
  // so isDefault is needed to reach the generic name.
  if (!type.isValid() || type.isDefault() || type.comment().isEmpty()) return UiCtrl::GenericTypeName(extension);
  return type.comment().toStdString();
}

int CheckExportTarget(CFileNode* node, const std::string& path, const RecoverFileContext& context,
                      DirHandle* folderOut) {
  IFileProperties* properties = node ? node->GetProperties() : nullptr;
  if (!properties || path.empty()) return 0;
  const std::string folder = UiCtrl::FolderOfFilePath(path);
  DirHandle opened;
  if (folder == path || OpenChosenFolder(folder, &opened) != 0) return Refuse("ExportPathInvalid");
  const DestinationJudgement judged = JudgeDestinationAt(opened.fd(), context.scannedDisks);
  if (judged.verdict == DestinationVerdict::OnScannedDisk) return Refuse("ExportOnScannedDisk");
  if (!AcceptDestination(folder, judged)) return -4;
  // Only a folder judged clear of the scanned disk is tried for writing.
  if (ProbeFolderWritableAt(opened.fd()) != 0) return Refuse("ExportPathInvalid");
  uint64_t free = 0;
  // A failed query counts as no space, so even an empty file is then refused.
  if (GetDriveFreeBytes(folder, free) != 0) free = 0;
  const int64_t size = properties->GetFileSize();
  // The sign is tested first, or the cast would turn -1 into a huge size; a negative size skips
  // the check. Equality refuses too: 4096 bytes do not go where 4096 are free.
  if (size >= 0 && static_cast<uint64_t>(size) >= free) {
    UiCtrl::GetPrompts()->MessageBox(nullptr, NoSpaceText(static_cast<uint64_t>(size), free), nullptr,
                                     UiCtrl::kMbIconWarning);
    return -4;
  }
  // Handed over only here, so a refusal leaves the caller's handle as it was.
  if (folderOut) *folderOut = std::move(opened);
  return 0;
}

int ChooseFoundFileTarget(QWidget* owner, CFileNode* node, const RecoverFileContext& context, std::string& path,
                          DirHandle* folder) {
  IFileProperties* properties = node ? node->GetProperties() : nullptr;
  if (!properties) return -5;
  const char* rawName = properties->GetName();
  const std::string name = SanitizeNameComponent(rawName ? rawName : "");
  const std::string extension = UiCtrl::NameExtension(name);
  UiCtrl::FileDialogRequest request;
  request.startDir = ReadInvokingUser().home;
  request.name = name;
  request.filters = UiCtrl::FoundFileFilters(TypeNameOfExtension(extension), extension);
  UiCtrl::IPrompts& prompts = *UiCtrl::GetPrompts();
  const std::string chosen = prompts.SaveFile(owner, request);
  if (chosen.empty()) return -7;
  // Set before the check, so the caller may use path only when 0 is returned.
  path = UiCtrl::WithFoundExtension(chosen, name);
  if (CheckExportTarget(node, path, context, folder) != 0) return -7;
  return 0;
}

int RecoverFoundFile(QWidget* owner, CFileNode* node, const RecoverFileContext& context) {
  std::string path;
  DirHandle folder;
  if (const int chosen = ChooseFoundFileTarget(owner, node, context, path, &folder)) return chosen;
  UiCtrl::IPrompts& prompts = *UiCtrl::GetPrompts();
  UiCtrl::ExportRun run;
  run.node = node;
  run.targetPath = path;
  // The run borrows the descriptor: folder must stay alive until RunExportProgress returns.
  run.folderFd = folder.fd();
  run.owner = OwnerForFolderAt(folder.fd());
  const int endCode = prompts.RunExportProgress(owner, run);
  // A stopped run gets its summary too: what was written, and what was not.
  if (endCode != UiCtrl::kIdOk && !run.cancelled) return -8;
  // A cancelled run is no success even if its file was finished; its summary is shown, but the
  // answer is dropped for -8.
  const bool success = !run.cancelled && UiCtrl::RecoverySucceeded(run.filesDone, run.fileTotal);
  const int answer = prompts.ShowExportResult(owner, UiCtrl::SummaryOf(run, success));
  return success ? answer : -8;
}

}  // namespace UiDialogs
