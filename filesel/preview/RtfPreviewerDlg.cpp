#include "filesel/preview/RtfPreviewerDlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace FileSelCtrl {

namespace {
bool Limited(const QKeyEvent* e) {
  return e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
}
}  // namespace

CCopyLimitedRichEditCtrl::CCopyLimitedRichEditCtrl(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  setUndoRedoEnabled(false);
  setLineWrapMode(QTextEdit::NoWrap);
  // Only the view scrolls: no selection by mouse or keyboard, no links.
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFrameShape(QFrame::StyledPanel);
}

void CCopyLimitedRichEditCtrl::keyPressEvent(QKeyEvent* e) {
  if (Limited(e)) return;
  QTextEdit::keyPressEvent(e);
}

void CCopyLimitedRichEditCtrl::keyReleaseEvent(QKeyEvent* e) {
  if (Limited(e)) return;
  QTextEdit::keyReleaseEvent(e);
}

void CCopyLimitedRichEditCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton || e->button() == Qt::MiddleButton) return;
  QTextEdit::mousePressEvent(e);
}

void CCopyLimitedRichEditCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) return;
  QTextEdit::mouseDoubleClickEvent(e);
}

void CCopyLimitedRichEditCtrl::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) return;
  QTextEdit::mouseMoveEvent(e);
}

void FillRtfDocument(QTextEdit& view, const RtfDocument& document) {
  QTextDocument* doc = view.document();
  doc->clear();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  const QFont base = view.font();
  for (const RtfRun& run : document.runs) {
    if (run.start >= document.text.size()) break;
    const size_t length = std::min<size_t>(run.length, document.text.size() - run.start);
    QTextCharFormat format;
    format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(run.italic);
    format.setFontUnderline(run.underline);
    format.setFontStrikeOut(run.strike);
    // Half points; a size the reader took from hostile bytes is kept within reason.
    const double points = std::clamp(run.fontSize / 2.0, 4.0, 144.0);
    format.setFontPointSize(points);
    format.setFontFamilies(base.families());
    if (run.colour >= 0)
      format.setForeground(QColor((run.colour >> 16) & 0xFF, (run.colour >> 8) & 0xFF, run.colour & 0xFF));
    const QString text = QString::fromUtf16(document.text.data() + run.start, static_cast<qsizetype>(length));
    cursor.insertText(text, format);
  }
  cursor.endEditBlock();
  view.moveCursor(QTextCursor::Start);
}

CRtfPreviewerDlg::CRtfPreviewerDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      view_(new CCopyLimitedRichEditCtrl(this)) {
  setWindowTitle("Preview RTF");
  resize(kWidth, kHeight);
  setSizeGripEnabled(true);
}

void CRtfPreviewerDlg::SetDocument(const RtfDocument& document, const QString& title) {
  FillRtfDocument(*view_, document);
  setWindowTitle(title);
}

bool CRtfPreviewerDlg::LoadFile(const std::string& path, const QString& title) {
  RtfDocument document;
  if (!ParseRtfFile(path, &document)) return false;
  SetDocument(document, title);
  return true;
}

int CRtfPreviewerDlg::ShowFile(const std::string& path, const QString& title) {
  LoadFile(path, title);
  return exec();
}

void CRtfPreviewerDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  view_->setGeometry(rect());
}

void CRtfPreviewerDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centred on the screen (it has no parent on the preview's road).
  if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = geometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

}  // namespace FileSelCtrl
