#pragma once
// The Text and Hex tabs: read-only plain-text views that show one page of a file of up to
// 100 MiB at a time, formatted by the Qt-free pagers. The views do not scroll themselves: the
// preview dialog keeps the position in lines and asks for the page that starts there. A wheel
// turn becomes one line up or down for the dialog; keys do nothing; there is no context menu.
//
// Lines per page are the viewport's height over the view font's line spacing, so the last line
// of a page is always fully visible (the hex view gives one to its header line).

#include <QFont>
#include <QPlainTextEdit>

#include <memory>
#include <string>
#include <vector>

#include "filesel/preview/format/FilePreviewPages.h"

namespace FileSelCtrl {

class CFilePreViewEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  ~CFilePreViewEdit() override;

  bool Open(PreviewSourceOpener opener);
  bool Open(const std::string& path) { return Open(FileSourceOpener(path)); }
  void Release();
  // Takes pages opened elsewhere (a worker), of this view's kind.
  void Adopt(std::unique_ptr<FilePreviewPages> pages);
  // Nothing when no line is loaded; else the page that starts at firstLine.
  void ShowPage(int firstLine);
  uint32_t GetLineCount() const { return pages_->GetLineCount(); }
  int GetLinesPerPage() const { return pages_->GetLinesPerPage(); }
  uint32_t LineFromOffset(uint32_t offset) const { return pages_->LineFromOffset(offset); }
  uint32_t OffsetFromLine(uint32_t line) const { return pages_->OffsetFromLine(line); }
  // With a target, wheel turns are reported (ScrollRequested); without, they are dropped.
  void SetScrollTarget(bool reportWheel) { scrollTarget_ = reportWheel; }
  FilePreviewPages& pages() { return *pages_; }
  virtual void UpdateLinesPerPage();

 signals:
  // SB_LINEUP or SB_LINEDOWN for a wheel turn.
  void ScrollRequested(int request);
  // The view's height now holds another number of lines.
  void LinesPerPageChanged();

 protected:
  CFilePreViewEdit(std::unique_ptr<FilePreviewPages> pages, QWidget* parent);
  int BaseLinesPerPage() const;
  void SetLinesPerPage(int lines);
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void inputMethodEvent(QInputMethodEvent* e) override;

  std::unique_ptr<FilePreviewPages> pages_;
  bool scrollTarget_ = false;
};

class CTextFilePreViewEdit : public CFilePreViewEdit {
  Q_OBJECT

 public:
  explicit CTextFilePreViewEdit(QWidget* parent = nullptr);
};

class CHexFilePreViewEdit : public CFilePreViewEdit {
  Q_OBJECT

 public:
  explicit CHexFilePreViewEdit(QWidget* parent = nullptr);
  void UpdateLinesPerPage() override;
};

// Whether the face draws the characters of a hex row ("0", "W", ".", a blank and the rest of a
// row's letters) with one advance, so that columns line up; what fontconfig declares about the
// face is not asked (a face may be even without saying so, or say so and fall back).
bool HasEvenAdvances(const QFont& font);
// The first face whose advances are even, at the first one's size; the first when none is.
QFont FirstEvenFont(const std::vector<QFont>& faces);
// The Text and Hex views' face: the system's fixed font, else the monospace faces
// tools/install-deps installs, the first of them whose advances are even.
QFont PreviewFixedFont();

// Page bytes as the views show them: CR LF becomes LF, the final line end goes, and the bytes
// are read as UTF-8 (what is not becomes U+FFFD).
QString PageText(const std::string& page);

}  // namespace FileSelCtrl
