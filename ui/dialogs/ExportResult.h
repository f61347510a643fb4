#pragma once
// The summary that ends every recovery, a stopped one too. Whenever anything was written it opens
// the folder that received the files for the user, shows a link to it and counts the recovered,
// partly recovered, failed and (after a stop) not copied files. Its headline and picture say
// what happened: completed, stopped, files failed or files incomplete. When any file did not come
// back whole it gives the first cause in plain words and lists those files with their causes, in
// the dialog itself: a list written beside the recovered files could not be written where the
// destination ran out of space or inodes, which is when it is needed most. Files and folders
// whose names had to change to be written there are listed too, each with its name on the disk.
// Only when nothing was written is there no folder.

#include <cstdint>
#include <string>
#include <vector>

#include "uikit/core/IPrompts.h"
#include "uikit/skin/HomeBaseDialog.h"

class QPlainTextEdit;

namespace UiDialogs {

// A name from disk as the summary shows it: control bytes as "\xNN", everything else as it is.
std::string VisibleName(const std::string& name);

// The plain words for a writer's RecoverCause (with the system's own text for an errno where it
// tells more), in the current language.
std::string RecoverCauseText(int cause, int error);

class ExportResult : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 227;
  static constexpr int kLabelId = 300;
  static constexpr int kLinkId = 301;
  static constexpr int kPictureId = 305;
  static constexpr int kCloseId = 502;
  static constexpr int kTitleTop = 18;
  static constexpr int kFailedTitleShift = 12;
  static constexpr int kTextLeft = 68, kTextRight = 460, kLineHeight = 18;
  static constexpr int kListHeight = 130;

  explicit ExportResult(QWidget* parent);

  // Set before the run. An empty folder takes fallbackPath (the last confirmed destination).
  UiCtrl::ExportSummary summary;
  std::string fallbackPath;

  // Something landed in the folder: it is shown, opened and counted.
  bool Wrote() const { return summary.recovered + summary.partial > 0; }
  // Every file came back whole.
  bool AllRecovered() const {
    return Wrote() && !summary.stopped && summary.partial == 0 && summary.failed == 0 && summary.notCopied == 0;
  }
  // The picture the summary shows: success, incomplete files, failed files or the plain warning.
  int PictureId() const;
  // The count lines under the title (or under the link): recovered, partly recovered when any,
  // failed, the sectors of the scanned disks that could not be read (the scan's and the
  // recovery's) when any, not copied when the run was stopped.
  std::vector<std::string> CountLines() const;
  // "Cause: ..." of the first failure, empty when every file came back whole.
  std::string CauseLine() const;
  // What is said under the counts: the cause, then, when the desktop could not open the folder
  // (no file manager: "xdg-open: no method available"), that it was not opened.
  std::string NoteText() const;
  bool folderNotOpened() const { return folderNotOpened_; }
  // The details as listed: the files not recovered whole ("path: cause"), then the files and
  // folders written under another name ("path: renamed from ..."), paths inside the folder
  // relative to it; after each part a line counts those not listed.
  std::vector<std::string> IssueLines() const;
  // The title over that list: failed files, renamed files, or both.
  std::string ListTitle() const;
  // The folder could not be handed to the desktop: the user is told where it is.
  void TellFolder() const;

  bool OnInitDialog() override;
  void OnCommand(int id) override;
  int DrawBackground(QPainter& painter) override;
  int DrawContent(QPainter& painter) override;

  // The title's rectangle as drawn.
  QRect TitleRect() const;
  std::string TitleText() const;
  std::string CountLine(bool recoveredLine) const;
  QPlainTextEdit* issueList() const { return list_; }

 private:
  void OpenTarget() const;
  // Hands the folder to the desktop once, and tells when the desktop could not open it.
  void OpenFolderOnce();
  // The cause, the note and the list under the counts, and the dialog's height to hold them.
  void LayOutBody();
  // Where the counts begin, and the client height the content needs.
  int CountsTop() const;

  QPlainTextEdit* list_ = nullptr;
  int causeTop_ = 0, causeHeight_ = 0, listTop_ = 0;
  bool folderNotOpened_ = false;
};

}  // namespace UiDialogs
