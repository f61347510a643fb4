#pragma once
// The RTF window: a resizable dialog (about 392 x 403 pixels, maximizable) that shows a Rich
// Text file read-only in a copy-limited text view, titled with the found file's name.
//
// The view can be read and scrolled but not selected or copied: keys pressed with Ctrl or Shift,
// left presses and double clicks never reach it, and it has no context menu.

#include <QDialog>
#include <QTextEdit>

#include <string>

#include "filesel/preview/format/RtfReader.h"

namespace FileSelCtrl {

class CCopyLimitedRichEditCtrl : public QTextEdit {
  Q_OBJECT

 public:
  explicit CCopyLimitedRichEditCtrl(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
};

// Fills the document with the runs' text and formats (bold, italic, underline, strike, size,
// colour); '\n' starts a paragraph, U+2028 breaks a line.
void FillRtfDocument(QTextEdit& view, const RtfDocument& document);

class CRtfPreviewerDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 392;
  static constexpr int kHeight = 403;

  explicit CRtfPreviewerDlg(QWidget* parent = nullptr);

  // Fills the view from an already read document and sets the title; the caller runs exec().
  void SetDocument(const RtfDocument& document, const QString& title);
  // Reads the file (false when it cannot be opened) and fills the view.
  bool LoadFile(const std::string& path, const QString& title);
  // LoadFile, then the modal run; its result.
  int ShowFile(const std::string& path, const QString& title);

  CCopyLimitedRichEditCtrl* view() { return view_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  CCopyLimitedRichEditCtrl* view_;
};

}  // namespace FileSelCtrl
