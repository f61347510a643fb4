/*
 * Shows an RTF document, already split into text, runs, paragraphs and pictures, in a read-only
 * view inside a skinned dialog. LoadFile drives the work: away from the GUI thread the file is
 * read and its pictures are drawn into two lists, images and frames, indexed like the document's
 * pictures. Back on the GUI thread, SetDocument has FillRtfDocument build the view's text from
 * them, then lays out the window. Drawing waits for helper processes and must stay off the GUI
 * thread, while filling touches widgets and must stay on it. The dialog closes through Recovery,
 * which also requests the node's recovery, or through Close.
 */
#include "filesel/preview/RtfPreviewerDlg.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cinttypes>

#include "filesel/preview/ButtonPlus.h"
#include "filesel/preview/FilePreviewDlg.h"
#include "platform/Language.h"
#include "platform/Log.h"
#include "uikit/core/Messages.h"

namespace FileSelCtrl {

namespace {
// True for keys pressed with Ctrl or Shift, which covers the copy and select-all shortcuts and
// selecting with Shift and the arrows. Plain keys such as Page Down pass, so the view still
// scrolls.
bool Limited(const QKeyEvent* e) {
  return e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
}
}  // namespace

CCopyLimitedRichEditCtrl::CCopyLimitedRichEditCtrl(QWidget* parent) : QTextEdit(parent) {
  // Must come before setTextInteractionFlags: setReadOnly sets those flags itself and would turn
  // selection by mouse back on.
  setReadOnly(true);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  // Without this, filling the document would also build an undo history that nobody can use.
  setUndoRedoEnabled(false);
  // Lines wrap at the window's edge, as a word processor fills its page: centred, right-aligned
  // and justified paragraphs then look as they do there.
  setLineWrapMode(QTextEdit::WidgetWidth);
  // Only the view scrolls: no selection by mouse or keyboard, no links.
  setTextInteractionFlags(Qt::NoTextInteraction);
  setFrameShape(QFrame::StyledPanel);
}

// Returning without ignoring the event leaves it accepted, so the key does not travel on to the
// dialog either.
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

// A move event carries no single button, so the set of held buttons is tested instead of button().
void CCopyLimitedRichEditCtrl::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) return;
  QTextEdit::mouseMoveEvent(e);
}

namespace {

// Twips to pixels at 96 dots per inch, held to what a page could hold.
qreal Pixels(int32_t twips) { return std::clamp(twips, -31680, 31680) / 15.0; }

// The run's weight, style, size and colour are kept, while the font families come from the view's
// own font.
QTextCharFormat CharFormat(const RtfRun& run, const QFont& base) {
  QTextCharFormat format;
  format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
  format.setFontItalic(run.italic);
  format.setFontUnderline(run.underline);
  format.setFontStrikeOut(run.strike);
  // Half points; a size the reader took from hostile bytes is kept within reason.
  format.setFontPointSize(std::clamp(run.fontSize / 2.0, 4.0, 144.0));
  format.setFontFamilies(base.families());
  // A negative colour means none was given, and the text keeps the view's own. Otherwise it is
  // packed as red, green, blue: 0xFF8000 gives 255, 128, 0.
  if (run.colour >= 0) format.setForeground(QColor((run.colour >> 16) & 0xFF, (run.colour >> 8) & 0xFF, run.colour & 0xFF));
  return format;
}

QTextBlockFormat BlockFormat(const RtfParagraph& p) {
  QTextBlockFormat format;
  static const Qt::Alignment kAlign[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
  // The table is indexed by the enum's value, so its order must follow the enum's.
  format.setAlignment(kAlign[static_cast<int>(p.align)]);
  format.setTopMargin(std::max<qreal>(0, Pixels(p.spaceBefore)));
  format.setBottomMargin(std::max<qreal>(0, Pixels(p.spaceAfter)));
  format.setRightMargin(std::max<qreal>(0, Pixels(p.rightIndent)));
  const qreal left = std::max<qreal>(0, Pixels(p.leftIndent));
  if (p.bullet) {
    // The list draws its bullet in its own indent; the text keeps the paragraph's left edge.
    format.setLeftMargin(std::max<qreal>(0, left - kRtfBulletIndent));
    // Leaves before the first-line indent and its tab are set, as the list places the bullet.
    return format;
  }
  format.setLeftMargin(left);
  // A first line may start left of the others, never left of the page.
  const qreal first = std::max(-left, Pixels(p.firstIndent));
  // Counted from the left margin. A left indent of 720 twips is 48 pixels; a first indent of -360
  // is -24, so the first line starts at 24. A first indent of -1440 would be -96 and is held to
  // -48, the page's edge.
  format.setTextIndent(first);
  // A hanging first line ("1." or a bullet, then a tab) reaches the others' edge at its tab.
  if (first < 0) format.setTabPositions({QTextOption::Tab(0, QTextOption::LeftTab)});
  return format;
}

}  // namespace

// Reads back the size that FillRtfDocument stored in the character's format, so the layout keeps
// exactly that room for the frame.
QSizeF RtfPictureFrame::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
  return {format.doubleProperty(QTextFormat::ImageWidth), format.doubleProperty(QTextFormat::ImageHeight)};
}

void RtfPictureFrame::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat&) {
  painter->save();
  painter->setPen(QColor(160, 160, 160));
  painter->setBrush(QColor(245, 245, 245));
  // A one-pixel outline is drawn just past the rectangle's right and bottom edges, so one pixel
  // less keeps it inside the room reserved.
  painter->drawRect(rect.adjusted(0, 0, -1, -1));
  painter->restore();
}

// Walks the text once with an offset, at, and three indices that only move forward. Runs,
// paragraphs and pictures must therefore be sorted by position, and their positions count UTF-16
// units of the text.
void FillRtfDocument(QTextEdit& view, const RtfDocument& document, const RtfPictures& pictures) {
  QTextDocument* doc = view.document();
  doc->clear();
  // The handler is a child of the document and outlives clear(), so finding it shows that an
  // earlier fill registered it.
  if (!doc->findChild<RtfPictureFrame*>())
    doc->documentLayout()->registerHandler(kRtfFrameObject, new RtfPictureFrame(doc));
  QTextCursor cursor(doc);
  // Groups the insertions into one edit, so the layout is not updated after each of them. Both
  // ways out of the loop below lead to endEditBlock.
  cursor.beginEditBlock();
  const QFont base = view.font();
  const std::u16string& text = document.text;
  const size_t length = text.size();
  size_t run = 0, picture = 0, paragraph = 0;
  QTextList* list = nullptr;
  // The block that begins at text offset `at` takes its paragraph's formatting.
  auto startBlock = [&](size_t at, bool first) {
    while (paragraph < document.paragraphs.size() && document.paragraphs[paragraph].start < at) ++paragraph;
    // Stays at its defaults when no paragraph starts exactly at this offset.
    RtfParagraph p;
    if (paragraph < document.paragraphs.size() && document.paragraphs[paragraph].start == at)
      p = document.paragraphs[paragraph];
    // A cleared document already has one empty block. The first paragraph formats that one;
    // inserting another would leave a blank line on top.
    if (first) cursor.setBlockFormat(BlockFormat(p));
    else cursor.insertBlock(BlockFormat(p));
    if (!p.bullet) {
      // Ends the current list, so bullets after a plain paragraph start a new one, while
      // consecutive bullets share theirs.
      list = nullptr;
    } else if (list) {
      list->add(cursor.block());
    } else {
      QTextListFormat bullets;
      bullets.setStyle(QTextListFormat::ListDisc);
      bullets.setIndent(1);
      list = cursor.createList(bullets);
    }
  };
  startBlock(0, true);
  size_t at = 0;
  for (;;) {
    // The pictures that stand here: drawn, or their frames; one that could not be drawn is left out.
    for (; picture < document.pictures.size() && document.pictures[picture].position <= at; ++picture) {
      // Either list may be shorter than the document's pictures, as when SetDocument is given
      // none. A picture with neither image nor frame leaves no trace in the text.
      const QImage drawn = picture < pictures.images.size() ? pictures.images[picture] : QImage();
      const QSize frame = picture < pictures.frames.size() ? pictures.frames[picture] : QSize();
      if (!drawn.isNull()) {
        // The index makes the name unique within the document; the image format finds its pixels
        // through this name.
        const QString name = QString("selvo-picture:%1").arg(picture);
        doc->addResource(QTextDocument::ImageResource, QUrl(name), drawn);
        QTextImageFormat image;
        image.setName(name);
        image.setWidth(drawn.width());
        image.setHeight(drawn.height());
        cursor.insertImage(image);
      } else if (!frame.isEmpty()) {
        QTextCharFormat box;
        box.setObjectType(kRtfFrameObject);
        box.setProperty(QTextFormat::ImageWidth, static_cast<qreal>(frame.width()));
        box.setProperty(QTextFormat::ImageHeight, static_cast<qreal>(frame.height()));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), box);
      }
    }
    // Tested after the pictures, so that one standing at the very end of the text is still
    // inserted.
    if (at >= length) break;
    while (run < document.runs.size() && document.runs[run].start + document.runs[run].length <= at) ++run;
    // Text after the last run is not shown. Text in a gap before a run takes that run's format.
    if (run >= document.runs.size()) break;
    const RtfRun& r = document.runs[run];
    size_t end = std::min<size_t>(r.start + r.length, length);
    // Stops the run where the next picture stands. With a run over 0 to 10 and a picture at 4,
    // this round inserts 0 to 4, the next places the picture and then inserts 4 to 10. The at + 1
    // keeps every round moving forward.
    if (picture < document.pictures.size()) end = std::min<size_t>(end, std::max<size_t>(document.pictures[picture].position, at + 1));
    const QTextCharFormat format = CharFormat(r, base);
    // Paragraph by paragraph: each '\n' begins the next block with its own formatting.
    while (at < end) {
      // For "ab\ncd" this inserts "ab", steps over the newline to offset 3, starts the block whose
      // paragraph begins at 3, then inserts "cd".
      size_t stop = at;
      while (stop < end && text[stop] != u'\n') ++stop;
      if (stop > at) cursor.insertText(QString::fromUtf16(text.data() + at, static_cast<qsizetype>(stop - at)), format);
      at = stop;
      if (at < end) {
        ++at;
        startBlock(at, false);
      }
    }
  }
  cursor.endEditBlock();
  // Brings the view to the top of the document.
  view.moveCursor(QTextCursor::Start);
}

RtfPictureLimits RtfWindowPictureLimits() {
  RtfPictureLimits limits;
  // Starts as an invalid size of -1 by -1. Width and height grow separately: screens of 1920 x
  // 1080 and 1080 x 1920 give 1920 x 1920. Without a screen the defaults of RtfPictureLimits stay.
  QSize largest;
  for (const QScreen* screen : QGuiApplication::screens())
    largest = largest.expandedTo(screen->availableGeometry().size());
  if (largest.width() > 0 && largest.height() > 0)
    limits.largest = largest.boundedTo(QSize(8192, 8192));  // the largest a picture is shown at
  return limits;
}

namespace {

// w x h made to fit the largest size, keeping its aspect.
QSize Within(int w, int h, const QSize& largest) {
  // The ratio is at least 1, so nothing is enlarged. 3000 x 1000 within 1920 x 1080 gives 1.5625
  // and so 1920 x 640. A very thin picture keeps at least one pixel a side.
  const double r = std::max({1.0, static_cast<double>(w) / std::max(1, largest.width()),
                             static_cast<double>(h) / std::max(1, largest.height())});
  return {std::max(1, static_cast<int>(w / r)), std::max(1, static_cast<int>(h / r))};
}

// Four bytes a pixel, widened to 64 bits before multiplying: 1920 x 1080 takes 8,294,400 bytes.
uint64_t PixelBytes(const QSize& size) { return uint64_t(size.width()) * uint64_t(size.height()) * 4; }

}  // namespace

// Draws the pictures in document order under one deadline, one count of failures and one budget of
// bytes. Each picture ends with either an image or a frame at its own index, so FillRtfDocument
// can match them by position in the list.
RtfPictures DrawRtfPictures(const RtfDocument& document, const RtfPictureLimits& limits,
                            const std::function<bool()>& cancelled, PictureHelperPool& pool) {
  RtfPictures out;
  out.images.resize(document.pictures.size());
  out.frames.resize(document.pictures.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRtfPicturesTimeMs);
  const int box = static_cast<int>(kRtfPictureBox);
  int failures = 0;
  bool givenUp = false;
  // Counts the pixels of pictures actually drawn; a failed one costs nothing.
  uint64_t spent = 0;
  for (size_t i = 0; i < document.pictures.size(); ++i) {
    const RtfPicture& p = document.pictures[i];
    int w = 0, h = 0;
    RtfPictureShownSize(p, &w, &h);
    // What it may cost: its size as shown, or the whole box it is fitted into.
    const bool sized = w > 0 && h > 0;
    const QSize shown = Within(sized ? w : box, sized ? h : box, limits.largest);
    const QSize frame = sized ? shown : QSize(kRtfUnsizedFrame, kRtfUnsizedFrame);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Once set, this stays set: the remaining pictures get their frames without asking a helper or
    // cancelled again.
    givenUp = givenUp || (cancelled && cancelled()) || left <= 0 || failures >= kRtfPictureFailures;
    // Decided for each picture anew, so a smaller one may still fit. With a budget of 10,000,000
    // and 4,000,000 spent, a 1920 x 1080 picture is left out, but an 800 x 600 one after it needs
    // 1,920,000 and is drawn.
    const bool overBudget = !givenUp && spent + PixelBytes(shown) > limits.budgetBytes;
    HelperPicture drawn;
    if (!givenUp && !overBudget) {
      PictureRequest request;
      // Indexed by the RTF picture's kind, so the order must follow that enum; its last two kinds
      // are both drawn as metafiles.
      static const PictureKind kKind[] = {PictureKind::Png, PictureKind::Jpeg, PictureKind::Metafile,
                                          PictureKind::Metafile};
      request.kind = kKind[static_cast<int>(p.kind)];
      request.boxWidth = static_cast<uint32_t>(shown.width());
      request.boxHeight = static_cast<uint32_t>(shown.height());
      if (sized) {
        request.targetWidth = request.boxWidth;
        request.targetHeight = request.boxHeight;
      }
      // The time left is above 0 here, because givenUp covers the rest. That matters, since Decode
      // takes 0 as no shorter limit than the pool's own.
      drawn = pool.Decode(request, p.bytes.data(), p.bytes.size(), cancelled, static_cast<int>(left));
      if (!drawn.ok) ++failures;
    }
    if (drawn.ok) {
      // The size is read before the image is moved away.
      spent += PixelBytes(drawn.image.size());
      out.images[i] = std::move(drawn.image);
      continue;
    }
    // Left out: its frame keeps its place, and the window says why.
    out.frames[i] = frame;
    // Counts those over budget as well; the difference between the two counts is what time or
    // failure left out.
    ++out.leftOut;
    if (overBudget) ++out.overBudget;
  }
  if (out.leftOut > 0)
    LogInfo("%s: %zu of the document's %zu pictures are shown as frames: %zu for their pixels would pass %" PRIu64
            " bytes, %zu for time or failure (%d failed)",
            __func__, out.leftOut, document.pictures.size(), out.overBudget, limits.budgetBytes,
            out.leftOut - out.overBudget, failures);
  return out;
}

namespace {
constexpr int kIdRecovery = 1;
constexpr int kIdClose = 2;
}  // namespace

// The buttons do not exist yet; OnInitDialog creates them, and LayoutBody has to work before that.
CRtfPreviewerDlg::CRtfPreviewerDlg(void* node, QWidget* parent)
    : HomeBaseDialog(kTemplate, parent, /*maximizeBox=*/true),
      node_(node),
      view_(new CCopyLimitedRichEditCtrl(this)),
      note_(new QLabel(this)) {
  setObjectName("CRtfPreviewerDlg");
  note_->setWordWrap(true);
  note_->hide();
  title_ = "Preview RTF";
  setWindowTitle(title_);
  setClientSize(kClientWidth, kClientHeight);
}

void CRtfPreviewerDlg::SetTitle(const QString& title) {
  title_ = title;
  setWindowTitle(title);
  update();
}

void CRtfPreviewerDlg::SetDocument(const RtfDocument& document, const QString& title, const RtfPictures& pictures) {
  FillRtfDocument(*view_, document, pictures);
  SetTitle(title);
  if (pictures.leftOut > 0) {
    auto line = [](const char* key, const char* fallback) {
      const std::string text = GetLangString(key);
      return text.empty() ? QString(fallback) : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    QStringList lines;
    // Both lines can appear together: with 5 left out and 2 of them over budget, the first speaks
    // for those 2 and the second for the other 3.
    if (pictures.overBudget > 0)
      lines << line("RtfPicturesLeftOut",
                    "Some pictures are shown as empty frames: drawing them all would take too much memory.");
    if (pictures.leftOut > pictures.overBudget)
      lines << line("RtfPicturesNotDrawn",
                    "Some pictures are shown as empty frames: they could not be drawn, in time or at all.");
    note_->setText(lines.join('\n'));
  }
  // Must precede LayoutBody, which makes room for the note according to whether it is hidden.
  note_->setVisible(pictures.leftOut > 0);
  LayoutBody();
}

// Answers false when the document cannot be read; the view, note and title then stay as they were,
// and ShowFile opens the dialog all the same.
bool CRtfPreviewerDlg::LoadFile(const std::string& path, const QString& title) {
  // The document is read and its pictures drawn out of the process; meanwhile the window's events
  // are served.
  RtfDocument document;
  RtfPictures pictures;
  // Asks the screens for their size, so it is done here on the GUI thread and not inside the work
  // below.
  const RtfPictureLimits limits = RtfWindowPictureLimits();
  bool read = false;
  // The work may hold references to these locals because the call returns only once it is done.
  AwayFromGuiThread([&] {
    read = ReadRtfDocument(path, &document);
    if (read) pictures = DrawRtfPictures(document, limits);
  });
  if (!read) return false;
  SetDocument(document, title, pictures);
  return true;
}

int CRtfPreviewerDlg::ShowFile(const std::string& path, const QString& title) {
  LoadFile(path, title);
  return exec();
}

bool CRtfPreviewerDlg::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  // The base titles every skinned window after the program; this one names its file.
  setWindowTitle(title_);
  const PreviewButtons buttons = PreviewButtons::Create(this);
  recovery_ = buttons.recovery;
  close_ = buttons.close;
  connect(recovery_, &QAbstractButton::clicked, this, [this] { OnCommand(kIdRecovery); });
  connect(close_, &QAbstractButton::clicked, this, [this] { OnCommand(kIdClose); });
  // Lays out again now that the buttons exist.
  LayoutBody();
  return result;
}

// The flag is set before anything else, so a second call cannot request the recovery twice. The
// dialog is closed first and the request goes out afterwards.
void CRtfPreviewerDlg::OnOK() {
  if (recovering_) return;
  recovering_ = true;
  done(UiCtrl::kIdOk);
  RequestNodeRecovery(notify_.data(), node_);
}

// Takes the same way as the Close button, so both end the dialog with kIdCancel.
void CRtfPreviewerDlg::OnEscape() { OnCommand(kIdClose); }

void CRtfPreviewerDlg::OnCommand(int id) {
  switch (id) {
    case kIdRecovery: OnOK(); break;
    case kIdClose: done(UiCtrl::kIdCancel); break;
    default: HomeBaseDialog::OnCommand(id); break;
  }
}

int CRtfPreviewerDlg::OnMaximizeChanged(int maximized) {
  if (!maximized) RestoreCentred(*this, kClientWidth, kClientHeight);
  LayoutBody();
  return 0;
}

// The order matters: the buttons are placed first, as their height decides the band below the
// view, then the note's height decides where the view begins.
void CRtfPreviewerDlg::LayoutBody() {
  const QSize client = clientSize();
  const int buttons = PreviewButtons{recovery_, close_}.Place(clientOrigin(), client);
  // The view keeps the buttons' band free even before they exist (their pictures' height).
  const int band = std::max(buttons + 15 + 4, kButtonBand);
  const QPoint origin = clientOrigin();
  const int width = std::max(0, client.width() - 2 * kMargin);
  // The line about pictures left out, when there is one, above the view.
  const int note = note_->isHidden() ? 0 : note_->heightForWidth(width) + kTop;
  if (note > 0) note_->setGeometry(kMargin + origin.x(), kTop + origin.y(), width, note - kTop);
  view_->setGeometry(kMargin + origin.x(), kTop + origin.y() + note, width,
                     std::max(0, client.height() - kTop - band - note));
}

void CRtfPreviewerDlg::resizeEvent(QResizeEvent* e) {
  HomeBaseDialog::resizeEvent(e);
  LayoutBody();
}

void CRtfPreviewerDlg::showEvent(QShowEvent* e) {
  HomeBaseDialog::showEvent(e);
  // Centred on the screen (it has no parent on the preview's road).
  if (!maximizedBySkin()) {
    // Without any screen the window stays where it is. The available area leaves out panels and
    // docks, so the centre is that of the usable space.
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
      QRect frame = geometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
}

}  // namespace FileSelCtrl
