/*
 * Shows a file as pages of lines in a read-only text widget whose vertical scrolling is left to
 * its owner. Open or Adopt brings in a pager and fits its page to the viewport. The owner then
 * calls ShowPage with a first line, and answers ScrollRequested and LinesPerPageChanged with
 * further ShowPage calls. The text and hex views differ in their pager and in how many lines fit.
 */
#include "filesel/preview/FilePreviewEdit.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "filesel/preview/ScrollState.h"

#include <cmath>
#include <string_view>

namespace FileSelCtrl {

// "a\r\nb\r\n" becomes "a\nb", while a CR without an LF stays. Only one final LF goes, so a last
// line that is blank is still shown.
QString PageText(const std::string& page) {
  std::string bytes;
  bytes.reserve(page.size());
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\r' && i + 1 < page.size() && page[i + 1] == '\n') continue;
    bytes += page[i];
  }
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  // The explicit length keeps text that follows a NUL byte.
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool HasEvenAdvances(const QFont& font) {
  // What is drawn is measured: a face that is missing gives its fallback's advances.
  const QFontMetricsF metrics(font);
  const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
  // Without this check a face that draws everything with no width would pass as even.
  if (advance <= 0) return false;
  for (const char c : std::string_view("W. 0123456789ABCDEFOffsetim|")) {
    if (std::abs(metrics.horizontalAdvance(QLatin1Char(c)) - advance) > 0.01) return false;
  }
  return true;
}

QFont FirstEvenFont(const std::vector<QFont>& faces) {
  if (faces.empty()) return QFont();
  for (const QFont& face : faces) {
    if (!HasEvenAdvances(face)) continue;
    QFont chosen = face;
    // pointSizeF() is -1 for a font sized in pixels, so only a real point size is carried over.
    if (faces.front().pointSizeF() > 0) chosen.setPointSizeF(faces.front().pointSizeF());
    return chosen;
  }
  return faces.front();
}

QFont PreviewFixedFont() {
  // The system's face goes first because FirstEvenFont takes the size from the front entry and
  // falls back to it.
  QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  system.setStyleHint(QFont::Monospace);
  std::vector<QFont> faces{system};
  // fonts-dejavu-core, fonts-liberation2 and fonts-urw-base35.
  for (const char* family : {"DejaVu Sans Mono", "Liberation Mono", "Nimbus Mono PS"}) {
    QFont face(QString::fromLatin1(family));
    face.setStyleHint(QFont::Monospace);
    faces.push_back(face);
  }
  return FirstEvenFont(faces);
}

CFilePreViewEdit::CFilePreViewEdit(std::unique_ptr<FilePreviewPages> pages, QWidget* parent)
    : QPlainTextEdit(parent), pages_(std::move(pages)) {
  // Rows and lines are laid out in character cells: only a face whose glyphs share one advance
  // keeps the columns straight.
  setFont(PreviewFixedFont());
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setContextMenuPolicy(Qt::NoContextMenu);
  // setReadOnly sets interaction flags of its own, so this has to come after it.
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  // BaseLinesPerPage divides the whole viewport height by the line spacing; a margin would push
  // the last line partly out of view.
  document()->setDocumentMargin(0);
  setFrameShape(QFrame::StyledPanel);
}

CFilePreViewEdit::~CFilePreViewEdit() = default;

bool CFilePreViewEdit::Open(PreviewSourceOpener opener) {
  const bool ok = pages_->Open(std::move(opener));
  UpdateLinesPerPage();
  return ok;
}

// Null keeps the present pages, so pages_ stays usable. The new pager has its own page size and
// must be fitted to this viewport.
void CFilePreViewEdit::Adopt(std::unique_ptr<FilePreviewPages> pages) {
  if (!pages) return;
  pages_ = std::move(pages);
  UpdateLinesPerPage();
}

void CFilePreViewEdit::Release() {
  pages_->Release();
  clear();
}

void CFilePreViewEdit::ShowPage(int firstLine) {
  if (pages_->GetLineCount() == 0) return;
  // Replacing the text resets the horizontal position; putting it back keeps paging from jumping
  // sideways.
  const int hscroll = horizontalScrollBar()->value();
  setPlainText(PageText(pages_->ShowPage(firstLine)));
  horizontalScrollBar()->setValue(hscroll);
}

// A spacing of 15.2 counts as 16, so 400 pixels hold 25 lines. A viewport lower than one line
// gives 0, which callers raise to 1.
int CFilePreViewEdit::BaseLinesPerPage() const {
  // The layout puts lines on whole pixels, so a line takes its spacing rounded up.
  const int spacing = std::max(1, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing())));
  return viewport()->height() / spacing;
}

void CFilePreViewEdit::UpdateLinesPerPage() {
  if (pages_->GetLineCount() == 0) return;
  SetLinesPerPage(std::max(1, BaseLinesPerPage()));
}

void CFilePreViewEdit::SetLinesPerPage(int lines) {
  // A resize that leaves the count as it was emits nothing. Otherwise the pager is updated before
  // the signal, so receivers read the new count.
  if (lines == pages_->GetLinesPerPage()) return;
  pages_->SetLinesPerPage(lines);
  emit LinesPerPageChanged();
}

void CFilePreViewEdit::resizeEvent(QResizeEvent* e) {
  QPlainTextEdit::resizeEvent(e);
  UpdateLinesPerPage();
}

void CFilePreViewEdit::keyPressEvent(QKeyEvent* e) {
  // Nothing can be typed, and the dialog keeps the position: keys do nothing here, but Esc
  // still closes the dialog.
  if (e->key() == Qt::Key_Escape) {
    // An ignored key event goes on to the parent widget; an accepted one ends here.
    e->ignore();
    return;
  }
  e->accept();
}

void CFilePreViewEdit::inputMethodEvent(QInputMethodEvent* e) { e->accept(); }

void CFilePreViewEdit::wheelEvent(QWheelEvent* e) {
  e->accept();
  if (!scrollTarget_) return;
  const int delta = e->angleDelta().y();
  if (delta == 0 && e->angleDelta().x() != 0) return;  // a sideways turn scrolls nothing
  // Only the sign counts: a delta of 120 and one of 360 both ask for one line.
  emit ScrollRequested(delta > 0 ? SB_LINEUP : SB_LINEDOWN);
}

void CFilePreViewEdit::contextMenuEvent(QContextMenuEvent* e) { e->accept(); }

void CFilePreViewEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) return;
  QPlainTextEdit::mousePressEvent(e);
}

CTextFilePreViewEdit::CTextFilePreViewEdit(QWidget* parent)
    : CFilePreViewEdit(std::make_unique<TextPreviewPages>(), parent) {}

CHexFilePreViewEdit::CHexFilePreViewEdit(QWidget* parent)
    : CFilePreViewEdit(std::make_unique<HexPreviewPages>(), parent) {}

void CHexFilePreViewEdit::UpdateLinesPerPage() {
  // Where 25 lines fit, 24 are rows; the minimum stays 1.
  if (pages_->GetLineCount() == 0) return;
  // One line goes to the header.
  SetLinesPerPage(std::max(1, BaseLinesPerPage() - 1));
}

}  // namespace FileSelCtrl
