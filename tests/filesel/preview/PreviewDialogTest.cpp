// The preview dialog offscreen: which tab opens, Text and Hex keeping the same place, the
// scroll bar's requests and the throttled page rebuild, Recovery's request, the warning bar,
// restore and the button layout. Pictures of the dialog go to artifacts/shots/ for review.

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/RecoveryGraph.h"
#include "filesel/preview/ButtonPlus.h"
#include "filesel/preview/FilePreviewDlg.h"
#include "filesel/preview/FilePreviewEdit.h"
#include "filesel/preview/ImageWindow.h"
#include "filesel/preview/PreviewMessages.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/XPTabCtrl.h"
#include "tests/filesel/preview/PreviewWidgetSupport.h"
#include "tests/support/FakeClock.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/CMsBtn.h"
#include "uikit/skin/UiMessageEvent.h"

namespace FileSelCtrl {
namespace {

using previewtest::WriteFile;
using previewtest::WritePicture;

void Shot(QWidget& w, const char* name) {
  QDir().mkpath(SELVO_SHOTS_DIR);
  w.grab().save(QString(SELVO_SHOTS_DIR) + name);
}

// Lines of 200 bytes: each file line becomes a line of 160 and one of 41 in the view.
std::string LongLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(200, static_cast<char>('a' + i % 26));
    text += line + "\n";
  }
  return text;
}

struct Dialog {
  Dialog(const std::string& path, const QString& name, int kind, bool prepared = false) : dlg(&node) {
    dlg.SetFile(path, name);
    dlg.SetFileKind(kind);
    if (prepared) dlg.SetContent(PreparePreview(path, PreviewPictureBox()));
    dlg.show();
    QApplication::processEvents();
  }
  int node = 0;
  CFilePreViewDlg dlg;
};

QStringList Tabs(const CFilePreViewDlg& dlg) {
  QStringList out;
  for (int i = 0; i < dlg.tabs()->count(); ++i) out << dlg.tabs()->tabText(i);
  return out;
}

// The hex page as the eye sees it: the digits "0", "W", "." and a blank are equally wide, and
// every row's columns (offset, the first and last byte, the characters) start where the header's
// do, as laid out on the screen.
void ExpectColumnsLineUp(CHexFilePreViewEdit& view) {
  const QFontMetricsF metrics(view.font());
  const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
  for (const char c : {'W', '.', ' '})
    EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(c)), zero) << "'" << c << "' in "
                                                                     << QFontInfo(view.font()).family().toStdString();
  const QTextDocument* page = view.document();
  ASSERT_GT(page->blockCount(), 2);
  const QString header = page->firstBlock().text();
  const int columns[] = {0, static_cast<int>(header.indexOf("00")), static_cast<int>(header.indexOf("0F")),
                         static_cast<int>(header.indexOf("0123")), static_cast<int>(header.size())};
  auto xOf = [](const QTextBlock& b, int column) { return b.layout()->lineAt(0).cursorToX(column); };
  for (QTextBlock b = page->firstBlock().next(); b.isValid(); b = b.next()) {
    ASSERT_EQ(b.text().size(), header.size()) << b.text().toStdString();
    for (int column : columns) EXPECT_DOUBLE_EQ(xOf(b, column), xOf(page->firstBlock(), column)) << column;
  }
}

TEST(PreviewDialog, TheTabFollowsTheNameAndTheContent) {
  const std::string picture = WritePicture("photo.png", 1600, 1200);
  const std::string textPicture = WritePicture("picture-named-text.txt", 300, 200);
  const std::string text = WriteFile("notes.txt", LongLines(20));
  const std::string notPicture = WriteFile("broken.jpg", std::string("no picture in here"));
  std::string sqlite("SQLite format 3\0\x10\0\x01\x01\0\x40\x20\x20", 24);
  sqlite += std::string(4096, '\0') + "CREATE TABLE photos(id INTEGER PRIMARY KEY, name TEXT)";
  const std::string binary = WriteFile("photos.db", sqlite);
  const std::string latin1 = WriteFile("brief.txt", std::string("Gr\xFC\xDF""e aus K\xF6ln\r\n"));
  struct Case {
    const char* what;
    std::string path;
    QString name;
    int kind;
    CFilePreViewDlg::View view;
    QStringList tabs;
    bool hasImage;
  };
  const Case cases[] = {
      {"a picture", picture, "photo.jpg", 0, CFilePreViewDlg::kImageView, {"Image", "Hex"}, true},
      {"a picture name, not a picture", notPicture, "broken.jpg", 0, CFilePreViewDlg::kImageView, {"Image", "Hex"}, false},
      {"a text", text, "notes.txt", 1, CFilePreViewDlg::kTextView, {"Text", "Hex"}, false},
      {"a text name, picture content", textPicture, "notes.txt", 1, CFilePreViewDlg::kImageView, {"Image", "Hex"}, true},
      {"a binary file", binary, "photos.db", 1, CFilePreViewDlg::kHexView, {"Text", "Hex"}, false},
      {"a binary file of another kind", binary, "photos.db", 5, CFilePreViewDlg::kHexView, {"Text", "Hex"}, false},
      {"an 8-bit text", latin1, "brief.txt", 1, CFilePreViewDlg::kTextView, {"Text", "Hex"}, false},
  };
  for (const Case& c : cases) {
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (prepared ? ", prepared" : ", read by the dialog"));
      Dialog d(c.path, c.name, c.kind, prepared);
      EXPECT_EQ(d.dlg.CurrentView(), c.view);
      EXPECT_EQ(Tabs(d.dlg), c.tabs);
      EXPECT_EQ(d.dlg.imageWindow()->HasImage(), c.hasImage);
      EXPECT_EQ(d.dlg.windowTitle(), c.name + " - File Preview");
      EXPECT_GT(d.dlg.hexView()->GetLineCount(), 0u);
      if (c.view == CFilePreViewDlg::kImageView) {
        EXPECT_FALSE(d.dlg.bestFitButton()->isEnabled());
        EXPECT_TRUE(d.dlg.actualSizeButton()->isEnabled());
      }
    }
  }
  Dialog photo(picture, "photo.jpg", 0);
  Shot(photo.dlg, "preview-dialog-image.png");
  QTest::mouseClick(photo.dlg.actualSizeButton(), Qt::LeftButton);
  EXPECT_FALSE(photo.dlg.imageWindow()->bestFit());
  EXPECT_FALSE(photo.dlg.actualSizeButton()->isEnabled());
  EXPECT_TRUE(photo.dlg.bestFitButton()->isEnabled());
  QApplication::processEvents();
  EXPECT_TRUE(photo.dlg.imageWindow()->verticalScrollBar()->isVisible());
  Shot(photo.dlg, "preview-dialog-actual.png");
  QTest::mouseClick(photo.dlg.tabs(), Qt::LeftButton, Qt::NoModifier, photo.dlg.tabs()->tabRect(1).center());
  EXPECT_EQ(photo.dlg.CurrentView(), CFilePreViewDlg::kHexView);
  QApplication::processEvents();
  EXPECT_TRUE(photo.dlg.hexView()->document()->firstBlock().text().startsWith("Offset"));
  Shot(photo.dlg, "preview-dialog-hex.png");

  // A binary file's rows line up under the header, whatever faces the machine has.
  Dialog db(binary, "photos.db", 1);
  ASSERT_EQ(db.dlg.CurrentView(), CFilePreViewDlg::kHexView);
  QApplication::processEvents();
  ExpectColumnsLineUp(*db.dlg.hexView());
  Shot(db.dlg, "preview-hex-binary.png");
}

// The Text and Hex views draw in a face whose glyphs share one advance: the system's fixed font
// when it is even, else the first even one of the monospace faces installed with the program. A
// face is judged by its glyphs, not by what fontconfig declares: "Noto Sans Mono CJK JP"
// (fonts-noto-cjk) declares no fixed spacing but is even in Latin, as "Noto Sans Mono"
// (fonts-noto-mono, fontconfig's monospace where installed) is.
TEST(PreviewDialog, TheViewsTakeTheFirstFaceWhoseGlyphsAreEven) {
  auto face = [](const char* family) {
    QFont f{QString::fromLatin1(family)};
    f.setPointSize(11);
    return f;
  };
  ASSERT_TRUE(HasEvenAdvances(face("DejaVu Sans Mono")));
  ASSERT_FALSE(HasEvenAdvances(face("DejaVu Sans")));
  struct Case {
    const char* what;
    std::vector<QFont> faces;
    QString family;
  };
  const Case cases[] = {
      {"an even system face", {face("Liberation Mono"), face("DejaVu Sans Mono")}, "Liberation Mono"},
      {"a system face that is not even", {face("DejaVu Sans"), face("DejaVu Sans Mono")}, "DejaVu Sans Mono"},
      {"a face missing here falls back to an uneven one",
       {face("Selvo No Such Face"), face("Liberation Sans"), face("Nimbus Mono PS")}, "Nimbus Mono PS"},
      {"even without declaring it", {face("Noto Sans Mono CJK JP"), face("DejaVu Sans Mono")}, "Noto Sans Mono CJK JP"},
      {"none even: the first", {face("DejaVu Sans"), face("Liberation Sans")}, "DejaVu Sans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QFont chosen = FirstEvenFont(c.faces);
    EXPECT_EQ(chosen.family(), c.family);
    EXPECT_EQ(chosen.pointSize(), 11);
  }
  EXPECT_FALSE(QFontInfo(face("Noto Sans Mono CJK JP")).fixedPitch()) << "the face this case stands for";

  // The dialog's own views, on this machine's faces.
  EXPECT_TRUE(HasEvenAdvances(PreviewFixedFont())) << QFontInfo(PreviewFixedFont()).family().toStdString();
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
  Dialog d(WriteFile("mixed.bin", bytes), "mixed.bin", 1);
  ASSERT_EQ(d.dlg.CurrentView(), CFilePreViewDlg::kHexView);
  QApplication::processEvents();
  EXPECT_TRUE(HasEvenAdvances(d.dlg.textView()->font()));
  ExpectColumnsLineUp(*d.dlg.hexView());
}

// TIFF and ICO open as pictures, from Debian's image plug-ins and Qt itself.
TEST(PreviewDialog, TiffAndIcoArePictures) {
  for (const char* format : {"TIFF", "ICO"}) {
    SCOPED_TRACE(format);
    QImage image(format == std::string("ICO") ? 64 : 800, format == std::string("ICO") ? 64 : 600, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 180));
    QPainter p(&image);
    p.fillRect(image.rect().adjusted(image.width() / 4, image.height() / 4, -image.width() / 4, -image.height() / 4),
               QColor(250, 200, 40));
    p.end();
    const std::string name = format == std::string("ICO") ? "favicon.ico" : "scan.tif";
    const std::string path = previewtest::Skin().file(name);
    ASSERT_TRUE(image.save(QString::fromStdString(path), format));
    Dialog d(path, QString::fromStdString(name), 0);
    EXPECT_EQ(d.dlg.CurrentView(), CFilePreViewDlg::kImageView);
    EXPECT_TRUE(d.dlg.imageWindow()->HasImage());
    if (format == std::string("TIFF")) Shot(d.dlg, "preview-tiff.png");
  }
}

// A picture larger than any screen comes into the dialog fitted to the largest screen's area, its
// aspect kept, whether the dialog reads it or is handed it: the program never holds more of its
// pixels than a screen can show. A picture within that area keeps its own size.
TEST(PreviewDialog, APictureIsHeldNoLargerThanTheScreen) {
  const QSize box = PreviewPictureBox();
  ASSERT_GT(box.width(), 8);
  ASSERT_GT(box.height(), 8);
  const std::string wide = WritePicture("wider-than-the-screen.png", box.width() * 4, box.height());
  const std::string small = WritePicture("half-the-screen.png", box.width() / 2, box.height() / 2);
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "read by the dialog");
    Dialog big(wide, "wide.png", 0, prepared);
    const QImage& held = big.dlg.imageWindow()->image();
    EXPECT_EQ(held.width(), box.width());
    EXPECT_NEAR(held.height(), box.height() / 4, 1);
    Dialog ordinary(small, "small.png", 0, prepared);
    EXPECT_EQ(ordinary.dlg.imageWindow()->image().size(), QSize(box.width() / 2, box.height() / 2));
  }
}

TEST(PreviewDialog, TextAndHexKeepTheSamePlaceInTheFile) {
  const std::string path = WriteFile("notes.txt", LongLines(300));
  Dialog d(path, "notes.txt", 1);
  Shot(d.dlg, "preview-dialog-text.png");
  ASSERT_EQ(d.dlg.textView()->GetLineCount(), 600u);
  for (int line : {0, 37, 38, 599}) {
    SCOPED_TRACE(line);
    d.dlg.OnVScroll(SB_THUMBTRACK, line);
    ASSERT_EQ(d.dlg.scrollState().pos(), line);
    const uint32_t offset = d.dlg.textView()->OffsetFromLine(line);
    QTest::mouseClick(d.dlg.tabs(), Qt::LeftButton, Qt::NoModifier, d.dlg.tabs()->tabRect(1).center());
    ASSERT_EQ(d.dlg.CurrentView(), CFilePreViewDlg::kHexView);
    EXPECT_EQ(d.dlg.scrollState().pos(), static_cast<int>(offset / 16));
    EXPECT_EQ(d.dlg.scrollState().max(), static_cast<int>(d.dlg.hexView()->GetLineCount()));
    EXPECT_EQ(d.dlg.scrollOwner(), 2);
    QTest::mouseClick(d.dlg.tabs(), Qt::LeftButton, Qt::NoModifier, d.dlg.tabs()->tabRect(0).center());
    ASSERT_EQ(d.dlg.CurrentView(), CFilePreViewDlg::kTextView);
    EXPECT_EQ(d.dlg.scrollState().pos(), static_cast<int>(d.dlg.textView()->LineFromOffset(offset / 16 * 16)));
    EXPECT_EQ(d.dlg.scrollOwner(), 1);
  }
}

TEST(PreviewDialog, ScrollingRebuildsThePageAtMostEvery100MsAndAlwaysAtTheEnds) {
  // The throttle reads the program's clock: it moves here only when the test says so.
  testsupport::FakeClock clock;
  const std::string path = WriteFile("scroll.txt", LongLines(300));
  Dialog d(path, "scroll.txt", 1);
  clock.Advance(150);
  CTextFilePreViewEdit* view = d.dlg.textView();
  auto firstLine = [&] { return view->document()->firstBlock().text().left(12); };
  const int before = d.dlg.refreshCount();
  d.dlg.OnVScroll(SB_LINEDOWN, 0);
  EXPECT_EQ(d.dlg.refreshCount(), before + 1);
  const QString shownAfterOne = firstLine();
  d.dlg.OnVScroll(SB_LINEDOWN, 0);  // inside the interval: held back
  EXPECT_EQ(d.dlg.refreshCount(), before + 1);
  EXPECT_EQ(firstLine(), shownAfterOne);
  EXPECT_EQ(d.dlg.scrollBar()->value(), 2);
  // ... not before the interval ends, and then without another request, so the page catches up
  // with the bar.
  clock.Advance(99);
  QTest::qWait(120);
  EXPECT_EQ(d.dlg.refreshCount(), before + 1);
  clock.Advance(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.dlg.refreshCount() == before + 2; }, 5000));
  EXPECT_NE(firstLine(), shownAfterOne);

  // The ends rebuild at once.
  d.dlg.OnVScroll(SB_BOTTOM, 0);
  EXPECT_EQ(d.dlg.refreshCount(), before + 3);
  // The file's last line is cut at 160 bytes: its head is the page's last line but one.
  EXPECT_EQ(view->document()->lastBlock().previous().text().left(9), "line 299 ");
  EXPECT_EQ(d.dlg.scrollBar()->value(), d.dlg.scrollBar()->maximum());
  d.dlg.OnVScroll(SB_TOP, 0);
  EXPECT_EQ(d.dlg.refreshCount(), before + 4);
  EXPECT_EQ(firstLine(), "line 0 aaaaa");

  // Requests from the bar itself arrive posted.
  d.dlg.scrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.dlg.scrollState().pos() == d.dlg.scrollState().page(); }, 2000));
}

TEST(PreviewDialog, AFileOnOnePageDoesNotScroll) {
  Dialog d(WriteFile("short.txt", std::string("one\ntwo\nthree\n")), "short.txt", 1);
  EXPECT_FALSE(d.dlg.scrollBar()->isEnabled());
  EXPECT_TRUE(d.dlg.scrollBar()->isVisible());
  d.dlg.OnVScroll(SB_LINEDOWN, 0);
  d.dlg.OnVScroll(SB_BOTTOM, 0);
  EXPECT_EQ(d.dlg.scrollState().pos(), 0);
}

// Records the recovery requests and what the dialog was doing when each arrived.
class NotifyWindow : public QObject {
 public:
  explicit NotifyWindow(QDialog* dlg) : dlg_(dlg) {}
  bool event(QEvent* e) override {
    if (e->type() != UiCtrl::UiMessageEvent::eventType()) return QObject::event(e);
    auto* m = static_cast<UiCtrl::UiMessageEvent*>(e);
    if (m->msg == WM_FILESEL_RECOVER_NODE) {
      nodes.push_back(reinterpret_cast<void*>(m->lParam));
      resultAtRequest = dlg_->result();
      runReturned = runReturnedFlag;
    }
    return true;
  }
  std::vector<void*> nodes;
  int resultAtRequest = -1;
  bool runReturned = true;
  bool runReturnedFlag = false;

 private:
  QDialog* dlg_;
};

// Recovery clicked twice in the modal run (after `first`): the run ends with 1 after exactly one
// request for the node, sent after the end was asked and before the run returned. The buttons
// are made when the window first shows.
template <class Dialog>
void ExpectOneRecoveryRequest(Dialog& dlg, NotifyWindow& notify, int* node, const std::function<void()>& first = {}) {
  QTimer::singleShot(0, [&] {
    if (first) first();
    QTest::mouseClick(dlg.recoveryButton(), Qt::LeftButton);
    QTest::mouseClick(dlg.recoveryButton(), Qt::LeftButton);  // a second click changes nothing
  });
  const int result = dlg.exec();
  notify.runReturnedFlag = true;
  EXPECT_EQ(result, 1);
  ASSERT_EQ(notify.nodes.size(), 1u);
  EXPECT_EQ(notify.nodes[0], node);
  EXPECT_EQ(notify.resultAtRequest, 1);
  EXPECT_FALSE(notify.runReturned);
}

TEST(PreviewDialog, RecoverySendsOneRequestAfterTheEndIsAskedBeforeTheRunReturns) {
  const std::string path = WritePicture("photo-recover.png", 64, 48);
  int node = 0;
  CFilePreViewDlg dlg(&node);
  NotifyWindow notify(&dlg);
  dlg.SetNotifyWindow(&notify);
  dlg.SetFile(path, "photo.jpg");
  dlg.SetFileKind(0);
  // Prepared beforehand, as the preview road does: the picture helper's wait serves events, and
  // the clicks below are for the running dialog.
  dlg.SetContent(PreparePreview(path, PreviewPictureBox()));
  ExpectOneRecoveryRequest(dlg, notify, &node);

  // Close: no request. A notify window that is gone: Recovery only closes.
  CFilePreViewDlg closing(&node);
  closing.SetNotifyWindow(&notify);
  closing.SetFile(path, "photo.jpg");
  closing.SetContent(PreparePreview(path, PreviewPictureBox()));
  QTimer::singleShot(0, [&] { QTest::mouseClick(closing.closeButton(), Qt::LeftButton); });
  EXPECT_EQ(closing.exec(), 2);
  CFilePreViewDlg orphan(&node);
  {
    QObject gone;
    orphan.SetNotifyWindow(&gone);
  }
  orphan.SetFile(path, "photo.jpg");
  orphan.SetContent(PreparePreview(path, PreviewPictureBox()));
  QTimer::singleShot(0, [&] { QTest::mouseClick(orphan.recoveryButton(), Qt::LeftButton); });
  EXPECT_EQ(orphan.exec(), 1);
  EXPECT_EQ(notify.nodes.size(), 1u);
}

// The RTF window is the dialog's kind: the skinned caption with the file's name, maximize and
// close; Recovery and Close at the bottom right; Recovery closes it and asks for the file once,
// before the run returns.
TEST(PreviewDialog, TheRtfWindowHasTheDialogsCaptionButtonsAndRecovery) {
  const char letter[] = "{\\rtf1\\ansi Dear reader,\\par {\\b Bold words} here.\\par}";
  const RtfDocument document = ParseRtf(reinterpret_cast<const uint8_t*>(letter), sizeof letter - 1);
  int node = 0;
  CRtfPreviewerDlg rtf(&node);
  NotifyWindow notify(&rtf);
  rtf.SetNotifyWindow(&notify);
  rtf.SetDocument(document, "letter.rtf");
  rtf.show();
  QApplication::processEvents();
  EXPECT_TRUE(rtf.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(rtf.CaptionTitleText(), "letter.rtf");
  for (int id : {UiCtrl::kCmdClose, UiCtrl::kCmdMaximize}) {
    ASSERT_NE(rtf.captionItem(id), nullptr) << id;
    EXPECT_TRUE(rtf.captionItem(id)->IsShown()) << id;
  }
  const QSize client = rtf.clientSize();
  EXPECT_EQ(client, QSize(CRtfPreviewerDlg::kClientWidth, CRtfPreviewerDlg::kClientHeight));
  EXPECT_EQ(rtf.closeButton()->geometry(), QRect(client.width() - 80 - 10, 35 + client.height() - 28 - 10, 80, 28));
  EXPECT_EQ(rtf.recoveryButton()->geometry().topLeft(), QPoint(client.width() - 160 - 20, 35 + client.height() - 28 - 10));
  EXPECT_EQ(rtf.recoveryButton()->text(), "Recovery");
  EXPECT_EQ(rtf.closeButton()->text(), "Cancel");
  EXPECT_EQ(rtf.view()->size(), QSize(CRtfPreviewerDlg::kWidth, CRtfPreviewerDlg::kHeight));
  EXPECT_LT(rtf.view()->geometry().bottom(), rtf.recoveryButton()->geometry().top());
  EXPECT_TRUE(rtf.view()->document()->toPlainText().contains("Bold words"));
  Shot(rtf, "preview-rtf-window.png");
  rtf.OnCommand(UiCtrl::kCmdMaximize);
  EXPECT_GT(rtf.view()->width(), CRtfPreviewerDlg::kWidth);
  rtf.OnCommand(UiCtrl::kCmdRestore);
  EXPECT_EQ(rtf.clientSize(), QSize(CRtfPreviewerDlg::kClientWidth, CRtfPreviewerDlg::kClientHeight));
  EXPECT_EQ(rtf.view()->size(), QSize(CRtfPreviewerDlg::kWidth, CRtfPreviewerDlg::kHeight));
  rtf.hide();

  // Only its own commands end a skinned window: Escape first changes nothing.
  ExpectOneRecoveryRequest(rtf, notify, &node, [&] { QTest::keyClick(&rtf, Qt::Key_Escape); });

  // Close and the caption's close: no request.
  for (bool caption : {false, true}) {
    SCOPED_TRACE(caption ? "the caption's close" : "Close");
    CRtfPreviewerDlg closing(&node);
    closing.SetNotifyWindow(&notify);
    closing.SetDocument(document, "letter.rtf");
    QTimer::singleShot(0, [&] {
      if (caption) closing.OnCommand(UiCtrl::kCmdClose);
      else QTest::mouseClick(closing.closeButton(), Qt::LeftButton);
    });
    EXPECT_EQ(closing.exec(), 2);
  }
  EXPECT_EQ(notify.nodes.size(), 1u);
}

TEST(PreviewDialog, APausedScanShowsTheWarningBarOnPicturesOnly) {
  RecoveryGraph* graph = GetRecoveryGraph();
  graph->bPaused = 1;
  const std::string picture = WritePicture("paused.png", 800, 600);
  const std::string text = WriteFile("paused.txt", LongLines(5));
  int tabsBottomWithBar = 0;
  {
    Dialog d(picture, "paused.png", 0);
    ASSERT_NE(d.dlg.warningBar(), nullptr);
    EXPECT_TRUE(d.dlg.warningShown());
    EXPECT_TRUE(d.dlg.warningBar()->isVisible());
    EXPECT_EQ(d.dlg.warningBar()->text(), previewtest::kWarningText);
    EXPECT_NE(d.dlg.findChild<QLabel*>("UncompletedWarning"), nullptr);
    EXPECT_EQ(d.dlg.warningBar()->height(), CWarningDialog::kBandHeight);
    EXPECT_EQ(graph->bPauseTipShown.load(), 1);
    Shot(d.dlg, "preview-dialog-warning.png");
    tabsBottomWithBar = d.dlg.tabs()->geometry().bottom();
    EXPECT_EQ(d.dlg.warningBar()->geometry().top(), tabsBottomWithBar + 1);
    QTest::mouseClick(d.dlg.warningBar()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(d.dlg.warningShown());
    EXPECT_FALSE(d.dlg.warningBar()->isVisible());
    // The 40-row band goes back to the tab area, which keeps its usual 4-row margin.
    EXPECT_EQ(d.dlg.tabs()->geometry().bottom(), tabsBottomWithBar + 40 - 4);
    // Recovery afterwards skips the scan page's own tip while the flag is set.
    EXPECT_EQ(graph->bPauseTipShown.load(), 1);
  }
  EXPECT_EQ(graph->bPauseTipShown.load(), 0);
  {
    Dialog d(text, "paused.txt", 1);
    EXPECT_EQ(d.dlg.warningBar(), nullptr);
    EXPECT_EQ(graph->bPauseTipShown.load(), 0);
  }
  graph->bPaused = 0;
  Dialog d(picture, "paused.png", 0);
  EXPECT_EQ(d.dlg.warningBar(), nullptr);
}

TEST(PreviewDialog, ButtonsSitInTheBottomRightAndRestoreGivesTheDialogsOwnSize) {
  Dialog d(WriteFile("layout.txt", LongLines(5)), "layout.txt", 1);
  const QSize client = d.dlg.clientSize();
  EXPECT_EQ(d.dlg.closeButton()->geometry(),
            QRect(client.width() - 80 - 10, 35 + client.height() - 28 - 10, 80, 28));
  EXPECT_EQ(d.dlg.recoveryButton()->geometry().topLeft(),
            QPoint(client.width() - 160 - 20, 35 + client.height() - 28 - 10));
  EXPECT_EQ(d.dlg.recoveryButton()->text(), "Recovery");
  EXPECT_EQ(d.dlg.closeButton()->text(), "Cancel");
  // Tabs are a quarter of the width less the bar, the text view stops at the bar.
  EXPECT_EQ(d.dlg.tabs()->tabRect(0).width(), (client.width() - 17 - 1) / 4);
  EXPECT_EQ(d.dlg.textView()->geometry().right() + 1, d.dlg.scrollBar()->geometry().left());

  d.dlg.resize(1200, 900);
  d.dlg.OnMaximizeChanged(0);
  EXPECT_EQ(d.dlg.clientSize(), QSize(670, 470));
  EXPECT_EQ(d.dlg.closeButton()->geometry().topLeft(), QPoint(670 - 90, 35 + 470 - 38));

  UiCtrl::CLanguageConfig& language = UiCtrl::CLanguageConfig::Instance();
  const int saved = language.GetLanguage();
  language.SetLanguage(2, "Deutsch.dat");
  Dialog german(WriteFile("layout.txt", LongLines(5)), "layout.txt", 1);
  language.SetLanguage(saved, UiCtrl::LanguageFileName(saved));
  EXPECT_EQ(german.dlg.recoveryButton()->GetBitmapSize(), QSize(103, 28));
}

}  // namespace
}  // namespace FileSelCtrl
