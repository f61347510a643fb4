#pragma once
// The destination folder of a recovery of the checked files: a folder tree, a field for a typed
// or pasted path, a button that makes a new folder, a hint not to save into the scanned source,
// OK and cancel. It opens at the folder last chosen in this run, else the invoking user's home. OK is taken only for a folder that can be written,
// that does not lie on the area being scanned (recovering there would overwrite the deleted
// data still to be recovered; where that cannot be told the user is asked) and whose file
// system has room for the checked files.

#include <cstdint>
#include <string>

#include "platform/SafeFiles.h"
#include "uikit/core/IPrompts.h"
#include "uikit/skin/HomeBaseDialog.h"

class QLineEdit;
class QTreeView;

namespace UiDialogs {

class ShellFolderModel;

// Where it cannot be told whether folder lies on the scanned area: logs why and asks the user
// whether to save there anyway ("ExportMaybeOnScannedDisk"); true for Yes.
bool AcceptUnsureDestination(const std::string& folder, const DestinationJudgement& judged);
// Where folder lies beside the scanned area on its disk: logs it and asks the user, naming the
// disk, whether to save there anyway ("ExportOnSameDisk"); true for Yes.
bool AcceptSameDiskDestination(const std::string& folder, const DestinationJudgement& judged);
// True for a folder judged elsewhere, the user's answer to the question where it is unsure or on
// the scanned disk beside the scanned area, false where it lies on the scanned area.
bool AcceptDestination(const std::string& folder, const DestinationJudgement& judged);
// The refusal of a folder without room for what is to be saved, with both sizes
// ("NoSpaceAvailiable", then "NeededFreeSpace").
std::string NoSpaceText(uint64_t needed, uint64_t free);

class SelExportPathDlg : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kCancelId = 500;
  static constexpr int kOkId = 501;
  static constexpr int kNewFolderId = 502;
  // The tree's place in client coordinates, and the path field's row below it.
  static constexpr int kTreeLeft = 23, kTreeTop = 17, kTreeRight = 563, kTreeBottom = 207;
  static constexpr int kPathTop = 215, kPathBottom = 239;

  SelExportPathDlg(QWidget* parent, UiCtrl::ExportFolderRequest request);
  ~SelExportPathDlg() override;

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  // 0 when the folder is usable; -2 empty or not absolute ("ExportPathInvalid"), -1 not usable
  // with its reason (read-only "ExportFolderReadOnly", refused "ExportFolderNoPermission", not a
  // folder "ExportNotAFolder", else "ExportPathInvalid"), -7 the machine's root folder itself
  // ("ExportRootRefused"), -5 on the scanned area ("ExportOnScannedDisk"), -6 where that cannot
  // be told, or where it lies on the scanned disk beside the scanned area, and the user answered
  // No to the question ("ExportMaybeOnScannedDisk", "ExportOnSameDisk": asked once, also for a
  // folder made here), -3 no found tree (no message), -4 not enough room (NoSpaceText, both
  // sizes). A folder that does not exist is
  // offered to be made ("ExportFolderMissing"); -8 when the user says No. The dialog stays open
  // on any of them. The folder is opened once and that open folder is judged; on 0 it goes to
  // the request's folder.
  int CheckExportPath();

  const std::string& path() const { return path_; }
  // As typed into the path field: the tree follows where the folder exists.
  void setPath(const std::string& path);
  QTreeView* tree() const { return tree_; }
  ShellFolderModel* model() const { return model_; }
  QLineEdit* pathEdit() const { return pathEdit_; }
  // Makes a folder in the selected one and opens its name for editing; refused with the
  // "CannotMakeFolder" message where it cannot be made. True when made.
  bool OnNewFolder();

  // The folder last confirmed with OK in this run; the next dialog opens there.
  static const std::string& lastFolder();
  static void setLastFolder(const std::string& folder);

 private:
  UiCtrl::ExportFolderRequest request_;
  std::string path_;
  void SelectInTree(const std::string& path);
  // The typed folder does not exist: asks to make it and makes it (0, open in folder, with the
  // judgement the user agreed to in accepted), or says why not (CheckExportPath's codes).
  int MakeMissingFolder(DirHandle* folder, DestinationJudgement* accepted);

  QTreeView* tree_ = nullptr;
  ShellFolderModel* model_ = nullptr;
  QLineEdit* pathEdit_ = nullptr;
  bool followingTree_ = false;
  bool followingTyping_ = false;  // the tree moves to what is typed; the typed text stays
};

}  // namespace UiDialogs
