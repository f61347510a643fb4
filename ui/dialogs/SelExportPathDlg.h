#pragma once
// The destination folder of a recovery of the checked files: a folder tree, a hint not to save
// into the scanned source, OK and cancel. OK is taken only for a folder that can be written,
// that does not lie on the area being scanned (recovering there would overwrite the deleted
// data still to be recovered) and whose file system has room for the checked files.

#include <string>

#include "ui/core/IPrompts.h"
#include "ui/skin/HomeBaseDialog.h"

class QTreeView;

namespace UiDialogs {

class ShellFolderModel;

class SelExportPathDlg : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kCancelId = 500;
  static constexpr int kOkId = 501;
  // The tree's place in client coordinates.
  static constexpr int kTreeLeft = 23, kTreeTop = 17, kTreeRight = 563, kTreeBottom = 241;

  SelExportPathDlg(QWidget* parent, UiCtrl::ExportFolderRequest request);
  ~SelExportPathDlg() override;

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  // 0 when the folder is usable; -2 too short or not absolute, -1 not writable ("ExportPathInvalid"),
  // -5 on the scanned area ("ExportOnScannedDisk"), -3 no found tree (no message), -4 not enough
  // room ("NoSpaceAvailiable"). The dialog stays open on any of them.
  int CheckExportPath();

  const std::string& path() const { return path_; }
  void setPath(const std::string& path) { path_ = path; }
  QTreeView* tree() const { return tree_; }
  ShellFolderModel* model() const { return model_; }

 private:
  UiCtrl::ExportFolderRequest request_;
  std::string path_;
  QTreeView* tree_ = nullptr;
  ShellFolderModel* model_ = nullptr;
};

}  // namespace UiDialogs
