// The preview's controls offscreen: the owner-painted tabs, the bitmap button, the copy-limited
// RTF view and its window, the paged text and hex views, and the image window.

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextList>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "filesel/preview/ButtonPlus.h"
#include "filesel/preview/FilePreviewEdit.h"
#include "filesel/preview/ImageWindow.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/ScrollState.h"
#include "filesel/preview/XPTabCtrl.h"
#include "filesel/preview/format/RtfReader.h"
#include "tests/filesel/preview/PreviewWidgetSupport.h"
#include "tests/support/Files.h"
#include "uikit/core/LanguageConfig.h"

namespace FileSelCtrl {
namespace {

using previewtest::WriteFile;
using previewtest::WritePicture;

// The darkest pixel in a rectangle of a picture.
QRgb Darkest(const QImage& image, const QRect& r) {
  // Starting from opaque white means an empty rectangle gives white. The strict comparison below
  // keeps the first of equally dark pixels in reading order. Both loops include the far edge,
  // because QRect's bottom() and right() are the last row and column inside it.
  QRgb best = 0xFFFFFFFF;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QRgb c = image.pixel(x, y);
      if (qGray(c) < qGray(best)) best = c;
    }
  return best;
}

// The colour constants keep red in the low byte, while QRgb keeps it in the third: 0x0000C8
// becomes red 200. qRgb also sets alpha to 255, so the result compares equal to a pixel read from
// an opaque grab.
QRgb FromColorRef(unsigned c) { return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// A delta of 120 is one wheel notch; a negative one turns the wheel down. The pixel delta stays
// empty, so a receiver has just the angle to go by. sendEvent runs the handler before it returns,
// and the tests can check the effect on the next line.
void SendWheel(QWidget* target, int delta) {
  QWheelEvent wheel(QPointF(5, 5), QPointF(target->mapToGlobal(QPoint(5, 5))), QPoint(), QPoint(0, delta),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &wheel);
}

// ---- tab control --------------------------------------------------------------------------

TEST(XPTabCtrl, PaintsFlatColoursAndTheSelectedCaptionDarkAndBold) {
  CXPTabCtrl tabs;
  tabs.addTab("Text");
  tabs.addTab("Hex");
  tabs.SetItemSize(120, 27);
  tabs.resize(400, 60);
  tabs.show();
  QImage shot = tabs.grab().toImage();
  // Two tabs of 120 pixels end at x = 240, so the column at 399 shows bare background: the band at
  // y = 5 and the area below it at y = 45.
  EXPECT_EQ(shot.pixel(399, 5), FromColorRef(CXPTabCtrl::kBand));
  EXPECT_EQ(shot.pixel(399, 45), FromColorRef(CXPTabCtrl::kBackground));
  const QRect first = tabs.tabRect(0), second = tabs.tabRect(1);
  // Smoothed glyph edges are blends of text and background, so one chosen pixel would be
  // unreliable. The darkest pixel in the tab is one fully covered by the caption, which has the
  // exact text colour.
  EXPECT_EQ(Darkest(shot, first), FromColorRef(CXPTabCtrl::kSelectedText));
  EXPECT_EQ(Darkest(shot, second), FromColorRef(CXPTabCtrl::kNormalText));
  EXPECT_EQ(tabs.CaptionFont(true).weight(), QFont::Bold);
  EXPECT_EQ(tabs.CaptionFont(false).weight(), QFont::Normal);

  // A click swaps them and tells the owner once; a click on the selected tab and a change by
  // code tell nothing.
  QSignalSpy changes(&tabs, &CXPTabCtrl::SelChanged);
  // The rectangles taken before the first click are used again here and below, which relies on the
  // selection leaving the tabs' geometry as it was.
  QTest::mouseClick(&tabs, Qt::LeftButton, Qt::NoModifier, second.center());
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toInt(), 1);
  // The index left behind stays readable after the signal, so an owner can tell which page it has
  // to hide.
  EXPECT_EQ(tabs.previousSelection(), 0);
  shot = tabs.grab().toImage();
  EXPECT_EQ(Darkest(shot, second), FromColorRef(CXPTabCtrl::kSelectedText));
  EXPECT_EQ(Darkest(shot, first), FromColorRef(CXPTabCtrl::kNormalText));
  QTest::mouseClick(&tabs, Qt::LeftButton, Qt::NoModifier, second.center());
  tabs.setCurrentIndex(0);
  EXPECT_EQ(changes.count(), 1);
}

TEST(XPTabCtrl, JapaneseDrawsTheSelectedCaptionInNormalWeightAndNoTabsOnlyBackground) {
  UiCtrl::CLanguageConfig& language = UiCtrl::CLanguageConfig::Instance();
  // The language object is one instance shared by the whole process, so the old value has to be
  // put back or later tests would run in Japanese.
  const int saved = language.GetLanguage();
  language.SetLanguage(1, "Japanese.dat");
  CXPTabCtrl tabs;
  // This is an EXPECT and not an ASSERT on purpose of order: an ASSERT that failed would leave the
  // test before the language is restored. The font is asked for while Japanese is still set.
  EXPECT_EQ(tabs.CaptionFont(true).weight(), QFont::Normal);
  language.SetLanguage(saved, UiCtrl::LanguageFileName(saved));

  tabs.resize(200, 50);
  const QImage shot = tabs.grab().toImage();
  // Rows 0 and 29 are the first and last of the band, and rows 30 and 49 the first and last of the
  // background, so a band one pixel too high or too low fails.
  for (int y : {0, 29}) EXPECT_EQ(shot.pixel(100, y), FromColorRef(CXPTabCtrl::kBand));
  for (int y : {30, 49}) EXPECT_EQ(shot.pixel(100, y), FromColorRef(CXPTabCtrl::kBackground));
}

// ---- bitmap button ------------------------------------------------------------------------

TEST(ButtonPlus, TakesItsPicturesSizeAndShowsThePictureOfItsState) {
  // The ids stand in the order the checks below rely on: the first is the normal picture and the
  // last, 348, the disabled one.
  CButtonPlus button(350, 349, 351, 348);
  // An empty geometry is asked for, yet the button must end up at its picture's 80 x 28: the
  // picture decides the size, not the caller.
  button.setGeometry(0, 0, 0, 0);
  EXPECT_EQ(button.size(), QSize(80, 28));
  EXPECT_EQ(button.GetBitmapSize(), QSize(80, 28));
  CButtonPlus german(385, 384, 386, 383);
  EXPECT_EQ(german.GetBitmapSize(), QSize(103, 28));

  EXPECT_EQ(button.CurrentLook(), CButtonPlus::kNormal);
  button.setDown(true);
  EXPECT_EQ(button.CurrentLook(), CButtonPlus::kPush);
  button.setDown(false);
  button.setEnabled(false);
  EXPECT_EQ(button.CurrentLook(), CButtonPlus::kDisable);
  // Column-coded test pictures: the green channel tells the id.
  EXPECT_EQ(qGreen(button.grab().toImage().pixel(1, 1)), 348 % 256);
  // The button is enabled again before the enter event, so that the disabled look cannot hide the
  // hover look. Sending the event by hand keeps the result independent of where the real pointer
  // is.
  button.setEnabled(true);
  QEvent enter(QEvent::Enter);
  QEnterEvent enterEvent(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&button, &enterEvent);
  EXPECT_EQ(button.CurrentLook(), CButtonPlus::kHover);

  // A state without a picture falls back to the normal one.
  CButtonPlus partial(350, 0, 0, 0);
  partial.setEnabled(false);
  EXPECT_EQ(partial.CurrentLook(), CButtonPlus::kNormal);
}

// ---- RTF view -----------------------------------------------------------------------------

const char kLetter[] =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red200\\green0\\blue0;}\n"
    "\\f0 Dear {\\b bold} and {\\i italic} and {\\cf1 red} \\u1055?\\u1088?\\u1080?.\\par\n"
    "Second line\\par\n}";

// Walks the blocks and their fragments in document order and returns the format of the first
// fragment that contains the text. The text must lie inside one run: a phrase that crosses a
// change of format is never found.
QTextCharFormat FormatOf(QTextDocument* doc, const QString& text) {
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().text().contains(text)) return it.fragment().charFormat();
  // ADD_FAILURE marks the test as failed but goes on, which also works in a function that returns
  // a value, where ASSERT cannot be used. The caller then gets a default format.
  ADD_FAILURE() << "no fragment with " << text.toStdString();
  return QTextCharFormat();
}

TEST(RtfPreview, RunsKeepTheirFormats) {
  // The array's size counts the closing null byte, which is not part of the RTF, hence the minus
  // one.
  const RtfDocument document = ParseRtf(reinterpret_cast<const uint8_t*>(kLetter), sizeof kLetter - 1);
  CRtfPreviewerDlg dialog;
  dialog.SetDocument(document, "letter.rtf");
  EXPECT_EQ(dialog.windowTitle(), "letter.rtf");
  QTextDocument* doc = dialog.view()->document();
  // 1055, 1088 and 1080 are the code points of the three Cyrillic letters. The question mark after
  // each is the substitute for readers without Unicode; finding the letters side by side shows
  // that the substitutes were skipped.
  EXPECT_TRUE(doc->toPlainText().contains(QString::fromUtf8("При")));
  // Each \par closes a paragraph, so the two of them give two blocks with text and an empty third
  // one after the last.
  EXPECT_EQ(doc->blockCount(), 3);
  EXPECT_EQ(FormatOf(doc, "bold").fontWeight(), QFont::Bold);
  EXPECT_TRUE(FormatOf(doc, "italic").fontItalic());
  EXPECT_FALSE(FormatOf(doc, "Dear").fontItalic());
  // The colour table opens with an empty entry, number 0, which stands for the default colour. So
  // \cf1 is the first colour written out, 200, 0, 0.
  EXPECT_EQ(FormatOf(doc, "red").foreground().color(), QColor(200, 0, 0));
  EXPECT_TRUE(dialog.view()->isReadOnly());
  EXPECT_EQ(dialog.view()->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST(RtfPreview, NothingCanBeSelectedOrCopiedButTheViewScrolls) {
  // Three hundred paragraphs make the text much longer than the window, so the scroll checks at
  // the end have somewhere to go.
  std::string body = "{\\rtf1\\ansi ";
  for (int i = 0; i < 300; ++i) body += "Line " + std::to_string(i) + "\\par\n";
  body += "}";
  const RtfDocument document = ParseRtf(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  CRtfPreviewerDlg dialog;
  dialog.SetDocument(document, "long.rtf");
  dialog.show();
  // The scroll bar gets its range from the layout of a shown window; without this wait, the value
  // of 0 below could mean just that there was nothing to scroll yet.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  CCopyLimitedRichEditCtrl* view = dialog.view();
  // The clipboard is shared with whatever ran before, so it is emptied first; text found in it
  // later can then come just from the keys sent here.
  QApplication::clipboard()->clear();

  // The input covers the usual ways to select or copy: select all, both copy shortcuts, extending
  // with Shift, a double click on a word and a drag. The selection and the clipboard are checked
  // once at the end, so a failure does not tell which of them got through.
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Insert, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
  QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseMove(view->viewport(), QPoint(200, 200));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
  EXPECT_FALSE(view->textCursor().hasSelection());
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
  EXPECT_EQ(view->verticalScrollBar()->value(), 0);  // Ctrl+End did not move

  // Page Down is the counterpart to the blocked keys: a view that swallowed every key would pass
  // all the checks above but fail here.
  QTest::keyClick(view, Qt::Key_PageDown);
  EXPECT_GT(view->verticalScrollBar()->value(), 0);
}

// The document of rtf/layout_pictures.rtf (made by make_metafiles.py) in the window: each
// paragraph keeps its alignment, indents and spacing, the two bullet items form one disc list
// without their marks, and the PNG, the JPEG and the WMF (drawn out of the process) stand where
// their groups stood, at their goal sizes; the picture of a kind not shown is left out and the
// text around it is whole.
TEST(RtfPreview, ParagraphsKeepTheirLayoutAndPicturesStandInPlace) {
  CRtfPreviewerDlg dialog;
  ASSERT_TRUE(dialog.LoadFile(PREVIEW_FIXTURE_DIR "/rtf/layout_pictures.rtf", "layout_pictures.rtf"));
  QTextDocument* doc = dialog.view()->document();
  // One row describes one paragraph. The lengths are in the document's pixels, and indent is the
  // extra indent of the first line on top of the left margin.
  struct Expect {
    const char* starts;
    Qt::Alignment align;
    qreal left, right, indent, before, after;
    bool bullet;
  };
  const Expect expected[] = {
      {"A centred title", Qt::AlignHCenter, 0, 0, 0, 0, 8, false},
      {"A line set right", Qt::AlignRight, 0, 0, 0, 0, 8, false},
      {"Justified text", Qt::AlignJustify, 0, 0, 0, 0, 8, false},
      {"An indented paragraph", Qt::AlignLeft, 96, 96, 48, 0, 8, false},
      {"A paragraph with space", Qt::AlignLeft, 0, 0, 0, 32, 32, false},
      {"The first bullet", Qt::AlignLeft, 48 - kRtfBulletIndent, 0, 0, 0, 4, true},
      {"The second bullet", Qt::AlignLeft, 48 - kRtfBulletIndent, 0, 0, 0, 4, true},
  };
  // The blocks are walked in step with the table, so the rows must stand in document order. The
  // ASSERT on the block's validity stops the loop if the document is shorter than the table.
  QTextBlock block = doc->begin();
  QTextList* list = nullptr;
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.starts);
    ASSERT_TRUE(block.isValid());
    EXPECT_TRUE(block.text().startsWith(e.starts)) << block.text().toStdString();
    const QTextBlockFormat f = block.blockFormat();
    // A block's alignment can also carry vertical bits and the absolute flag. Both are masked away
    // so that, for example, left with the absolute flag still equals plain left.
    EXPECT_EQ(f.alignment() & Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute, e.align);
    EXPECT_DOUBLE_EQ(f.leftMargin(), e.left);
    EXPECT_DOUBLE_EQ(f.rightMargin(), e.right);
    EXPECT_DOUBLE_EQ(f.textIndent(), e.indent);
    EXPECT_DOUBLE_EQ(f.topMargin(), e.before);
    EXPECT_DOUBLE_EQ(f.bottomMargin(), e.after);
    EXPECT_EQ(block.textList() != nullptr, e.bullet);
    if (e.bullet) {
      EXPECT_EQ(block.textList()->format().style(), QTextListFormat::ListDisc);
      // The first bullet row has nothing to compare with and just stores its list. The second must
      // yield the same QTextList object, because two lists of one item each would look alike but
      // number and lay out separately.
      if (list) {
        EXPECT_EQ(block.textList(), list) << "one list for the two items";
      }
      list = block.textList();
      EXPECT_FALSE(block.text().contains(QChar(0xB7))) << "the mark is the list's own";
    }
    block = block.next();
  }
  // The pictures, in order, at their goal sizes (twips / 15).
  std::vector<QSize> sizes;
  // Holds the whole text of the block each picture stands in, so the words on both sides of a
  // picture can be checked.
  std::vector<QString> around;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (!f.isImageFormat()) continue;
      const QTextImageFormat image = f.toImageFormat();
      sizes.emplace_back(static_cast<int>(image.width()), static_cast<int>(image.height()));
      around.push_back(b.text());
      // The fragment carries just a name; the pixels are a resource of the document under that
      // name. Their size must equal the shown size, so the view does no scaling of its own.
      const QImage pixels = doc->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
      EXPECT_EQ(pixels.size(), sizes.back());
    }
  // The goals divide by 15: a width of 1440 twips gives 96 pixels and 3000 gives 200.
  EXPECT_EQ(sizes, (std::vector<QSize>{{96, 72}, {64, 48}, {200, 150}}));
  ASSERT_EQ(around.size(), 3u);
  EXPECT_TRUE(around[1].startsWith("A JPEG in the line ") && around[1].endsWith(" and text after it."));
  // Nothing stands between the colon and the comma, so a picture of an unsupported kind leaves
  // neither a frame nor a gap.
  EXPECT_TRUE(doc->toPlainText().contains("A picture of a kind not shown: , and the text goes on."));
  // isHidden is used because the dialog is never shown here: isVisible would be false for every
  // child and prove nothing. A picture of an unsupported kind does not count as left out.
  EXPECT_TRUE(dialog.note()->isHidden()) << "nothing was left out";
}

// A small document that asks for pictures of 8192 x 8192 pixels: each is drawn no larger than the
// window can show, the document's pixels stay within its budget, the pictures past it stand as
// empty frames of their size (a later one that still fits is drawn), the text around them is
// whole and a line above the view says pictures were left out.
TEST(RtfPreview, PicturesPastTheDocumentsBudgetShowAsFramesAndALineSaysSo) {
  std::string hex;
  for (uint8_t b : testsupport::ReadFileBytes(PREVIEW_FIXTURE_DIR "/metafiles/plain.wmf")) {
    // Two hex digits and the closing null byte. The leading zero matters: a byte of 5 must be
    // written 05, or all the digits after it would pair up wrongly.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  // The height is three quarters of the width, the same shape as the 400 x 300 limit below, so a
  // picture shrunk to the limit fills it exactly.
  auto picture = [&hex](int goal) {
    return "{\\pict\\wmetafile8\\picwgoal" + std::to_string(goal) + "\\pichgoal" + std::to_string(goal * 3 / 4) + " " +
           hex + "}";
  };
  std::string body = "{\\rtf1\\ansi The text before.\\par ";
  for (int i = 0; i < 6; ++i) body += picture(122880);
  // 1500 twips by 1125 are 100 x 75 pixels, small enough to need no shrinking.
  body += picture(1500) + "\\par The text after.\\par}";
  const RtfDocument document = ParseRtf(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  ASSERT_EQ(document.pictures.size(), 7u);

  RtfPictureLimits limits;
  limits.largest = QSize(400, 300);
  // At 4 bytes a pixel this is 960000 + 30000 = 990000 bytes. Two large pictures leave 30000, too
  // little for the next four at 480000 each, while the small seventh needs exactly 30000. So a
  // total equal to the budget is allowed, and a refused picture uses none of it.
  limits.budgetBytes = 2 * 400 * 300 * 4 + 100 * 75 * 4;
  const RtfPictures pictures = DrawRtfPictures(document, limits);
  ASSERT_EQ(pictures.images.size(), 7u);
  ASSERT_EQ(pictures.frames.size(), 7u);
  uint64_t pixels = 0;
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const bool drawn = i < 2 || i == 6;
    // A picture has either pixels or a frame, never both and never neither.
    EXPECT_EQ(pictures.images[i].isNull(), !drawn);
    EXPECT_EQ(pictures.frames[i].isEmpty(), drawn);
    const QSize shown = drawn ? pictures.images[i].size() : pictures.frames[i];
    EXPECT_EQ(shown, i == 6 ? QSize(100, 75) : QSize(400, 300));
    if (drawn) pixels += uint64_t(shown.width()) * uint64_t(shown.height()) * 4;
  }
  EXPECT_LE(pixels, limits.budgetBytes);
  EXPECT_EQ(pictures.leftOut, 4u);

  CRtfPreviewerDlg dialog;
  dialog.SetDocument(document, "pictures.rtf", pictures);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTextDocument* doc = dialog.view()->document();
  int images = 0, frames = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (f.isImageFormat()) ++images;
      if (f.objectType() == kRtfFrameObject) {
        // Neighbouring objects with equal formats join into one fragment with one character for
        // each object, so the length is added up. Counting fragments would see the four equal
        // frames in a row as one.
        frames += it.fragment().length();
        // The frame's size comes from the object handler registered with the layout, which reads
        // it from the format. Without a handler for this type the frames would take no room in the
        // text.
        EXPECT_EQ(doc->documentLayout()->handlerForObject(kRtfFrameObject)->intrinsicSize(doc, 0, f), QSizeF(400, 300));
      }
    }
  EXPECT_EQ(images, 3);
  EXPECT_EQ(frames, 4);
  const QString text = doc->toPlainText();
  EXPECT_TRUE(text.startsWith("The text before.")) << text.toStdString();
  EXPECT_TRUE(text.contains("The text after.")) << text.toStdString();
  // The note must be visible before its geometry means anything, and the dialog must have been
  // shown so that the layout has placed both widgets.
  ASSERT_FALSE(dialog.note()->isHidden());
  EXPECT_TRUE(dialog.note()->text().contains("frames")) << dialog.note()->text().toStdString();
  EXPECT_LE(dialog.note()->geometry().bottom(), dialog.view()->geometry().top()) << "the line stands above the view";
}

// Pictures the helper cannot draw stand as frames too, and after three failures the document's
// other pictures are left out as frames (a hostile document may hold a thousand pictures that
// each hang or crash the helper, and the time runs out the same way); the line says so, not the
// memory's line.
TEST(RtfPreview, PicturesLeftOutForFailureOrTimeShowAsFramesAndALineSaysSo) {
  QImage red(40, 30, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  // The group gives pixel sizes and no goal size, so 40 x 30 is also the size expected for the
  // frames below.
  auto picture = [](const std::string& bytes) {
    std::string hex;
    for (unsigned char b : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    return "{\\pict\\pngblip\\picw40\\pich30 " + hex + "}";
  };
  // The broken picture is well-formed hex, so the parser accepts it and the failure comes when it
  // is drawn. That is why the document still counts five pictures.
  const std::string good = picture(png.toStdString()), broken = picture("not a picture at all");
  // The order is the point: the first good picture is drawn, the three broken ones use up the
  // failures, and the last one, though good, must no longer be tried.
  const std::string body = "{\\rtf1\\ansi Before. " + good + broken + broken + broken + good + " After.\\par}";
  const RtfDocument document = ParseRtf(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  ASSERT_EQ(document.pictures.size(), 5u);

  const RtfPictures pictures = DrawRtfPictures(document, RtfPictureLimits{});
  EXPECT_FALSE(pictures.images[0].isNull());
  for (size_t i = 1; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(pictures.images[i].isNull());
    EXPECT_EQ(pictures.frames[i], QSize(40, 30)) << "the frame of its size keeps its place";
  }
  // Three failures and the one picture not tried make four. None of them was refused for memory,
  // so the other counter stays at zero and the note picks its wording from that difference.
  EXPECT_EQ(pictures.leftOut, 4u);
  EXPECT_EQ(pictures.overBudget, 0u);

  CRtfPreviewerDlg dialog;
  dialog.SetDocument(document, "broken.rtf", pictures);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // mkpath creates missing parent folders and succeeds if the folder exists. The file name below
  // is joined to the macro as one string literal, so the macro has to end with a slash.
  QDir().mkpath(SELVO_SHOTS_DIR);
  dialog.grab().save(SELVO_SHOTS_DIR "rtf-pictures-not-drawn.png");
  ASSERT_FALSE(dialog.note()->isHidden());
  const std::string note = dialog.note()->text().toStdString();
  EXPECT_NE(note.find("could not be drawn"), std::string::npos) << note;
  EXPECT_EQ(note.find("memory"), std::string::npos) << note;
  const QString text = dialog.view()->document()->toPlainText();
  EXPECT_TRUE(text.contains("Before.") && text.contains("After.")) << text.toStdString();
}

// ---- paged views --------------------------------------------------------------------------

std::string NumberedLines(int count) {
  // Lines count from 0 and each ends with a newline, so the number in a line is also its index for
  // ShowPage.
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(PagedViews, APageFillsTheViewWithItsLastLineFullyVisible) {
  const std::string path = WriteFile("lines.txt", NumberedLines(500));
  CTextFilePreViewEdit text;
  CHexFilePreViewEdit hex;
  for (CFilePreViewEdit* view : {static_cast<CFilePreViewEdit*>(&text), static_cast<CFilePreViewEdit*>(&hex)}) {
    view->resize(300, 203);
    view->show();
    ASSERT_TRUE(view->Open(path));
  }
  // Lines are laid out on whole pixels: the spacing rounded up.
  const auto spacing = [](const QWidget& w) { return static_cast<int>(std::ceil(QFontMetricsF(w.font()).lineSpacing())); };
  // The whole-number division drops a line that would be cut off: a viewport of 200 pixels with a
  // spacing of 15 holds 13 lines, and the 5 pixels left stay empty.
  const int textLines = text.viewport()->height() / spacing(text);
  EXPECT_EQ(text.GetLinesPerPage(), textLines);
  // The hex view spends one line on its column heading, so a page holds one line of data less than
  // fits.
  EXPECT_EQ(hex.GetLinesPerPage(), hex.viewport()->height() / spacing(hex) - 1);

  text.ShowPage(10);
  // The document holds just the visible page and not the file, so its block count equals the lines
  // per page.
  EXPECT_EQ(text.document()->blockCount(), textLines);
  EXPECT_EQ(text.document()->firstBlock().text(), "line 10 \t");
  const QTextBlock last = text.document()->lastBlock();
  EXPECT_EQ(last.text(), QString("line %1 \t").arg(10 + textLines - 1));
  QTextCursor atLast(last);
  EXPECT_LE(text.cursorRect(atLast).bottom(), text.viewport()->height());

  hex.ShowPage(0);
  EXPECT_TRUE(hex.document()->firstBlock().text().startsWith("Offset"));
  EXPECT_EQ(hex.document()->blockCount(), hex.GetLinesPerPage() + 1);

  // Invalid UTF-8 shows as U+FFFD; CR LF do not double the lines.
  CTextFilePreViewEdit broken;
  // FF and FE occur nowhere in valid UTF-8, so each is replaced on its own and two marks appear.
  // The z right after them also ends the hex escape, since it is not a hex digit.
  ASSERT_TRUE(broken.Open(WriteFile("broken.txt", std::string("ok\xFF\xFEz\r\nnext\r\n"))));
  broken.resize(300, 200);
  broken.ShowPage(0);
  // The final line end does not add an empty third line.
  EXPECT_EQ(broken.toPlainText(), QString::fromUtf8("ok\uFFFD\uFFFDz  \t\nnext  \t"));
}

TEST(PagedViews, TheWheelScrollsOneLineAndKeysDoNothing) {
  CTextFilePreViewEdit text;
  text.resize(300, 200);
  ASSERT_TRUE(text.Open(WriteFile("wheel.txt", NumberedLines(100))));
  text.ShowPage(0);
  QSignalSpy requests(&text, &CFilePreViewEdit::ScrollRequested);
  SendWheel(text.viewport(), -120);
  EXPECT_EQ(requests.count(), 0);  // no target yet: dropped
  // The view does not scroll by itself: it sends a request and leaves the move to its owner, so
  // the flag tells whether anybody is there to act on it.
  text.SetScrollTarget(true);
  SendWheel(text.viewport(), -120);
  SendWheel(text.viewport(), 120);
  ASSERT_EQ(requests.count(), 2);
  EXPECT_EQ(requests.at(0).at(0).toInt(), SB_LINEDOWN);
  EXPECT_EQ(requests.at(1).at(0).toInt(), SB_LINEUP);

  // A scroll or an edit would both change the page's text, so one comparison covers the navigation
  // keys and the typing keys.
  const QString before = text.toPlainText();
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_X, Qt::Key_Delete}) QTest::keyClick(&text, key);
  QTest::keyClick(&text, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(text.toPlainText(), before);
  EXPECT_EQ(requests.count(), 2);
  EXPECT_EQ(text.contextMenuPolicy(), Qt::NoContextMenu);
}

// ---- image window -------------------------------------------------------------------------

TEST(ImageWindow, CentresSmallPicturesAndFitsLargeOnesWithoutEverEnlarging) {
  // pw and ph are the picture's size; target is where it must be drawn in the viewport.
  struct Case {
    const char* what;
    int pw, ph;
    bool bestFit;
    QRect target;
  };
  // Viewport 400 x 300.
  const Case cases[] = {
      {"small, best fit", 100, 50, true, QRect(150, 125, 100, 50)},
      {"small, actual size", 100, 50, false, QRect(150, 125, 100, 50)},
      {"wider: full width less 2, centred vertically", 800, 200, true, QRect(1, 101, 398, 98)},
      {"higher: full height less 2, centred horizontally", 200, 600, true, QRect(151, 1, 98, 298)},
  };
  // Fitting 800 x 200 into 400 x 300 gives 400 x 100; less 2 each way that is 398 x 98, centred at
  // (300 - 98) / 2 = 101. For 200 x 600 it is 100 x 300, then 98 x 298 at x = 151. The small
  // picture keeps its size in both modes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CImageWindow window;
    window.resize(400, 300);
    window.show();
    window.SetImage(QImage(c.pw, c.ph, QImage::Format_RGB32));
    window.SetBestFit(c.bestFit);
    // The expected rectangles hold for exactly this viewport, so the case stops here if a frame or
    // a scroll bar takes room from it.
    ASSERT_EQ(window.viewport()->size(), QSize(400, 300));
    EXPECT_EQ(window.PicturePlacement().target, c.target);
    QApplication::processEvents();
    EXPECT_FALSE(window.horizontalScrollBar()->isVisible());
    EXPECT_FALSE(window.verticalScrollBar()->isVisible());
  }
}

TEST(ImageWindow, ActualSizeScrollsWithBarsAndTheWheelAndNeverGoesNegative) {
  CImageWindow window;
  window.resize(400, 300);
  window.show();
  QImage picture(1000, 900, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  window.SetImage(picture);
  // Best fit is on from the start, so even this large picture needs no bars until it is switched
  // off.
  EXPECT_FALSE(window.verticalScrollBar()->isVisible());
  window.SetBestFit(false);
  QApplication::processEvents();
  EXPECT_TRUE(window.verticalScrollBar()->isVisible());
  EXPECT_TRUE(window.horizontalScrollBar()->isVisible());
  // Measured after the bars have appeared, because they take their room from the viewport and so
  // change the scroll range.
  const QSize view = window.viewport()->size();
  EXPECT_EQ(window.verticalScrollBar()->maximum(), 900 - view.height());
  EXPECT_EQ(window.verticalScrollBar()->pageStep(), view.height());

  // One notch moves 120 pixels. Down by 120 and then 240 gives 360; up by 1200 would give -840 and
  // must stop at 0.
  SendWheel(window.viewport(), -120);
  EXPECT_EQ(window.verticalOffset(), 120);
  SendWheel(window.viewport(), -240);
  EXPECT_EQ(window.verticalOffset(), 360);
  SendWheel(window.viewport(), 1200);
  EXPECT_EQ(window.verticalOffset(), 0);

  // Scrolled to the right end, then the window grows: the picture's edge stays at the edge.
  window.horizontalScrollBar()->setValue(window.horizontalScrollBar()->maximum());
  // A wider view lowers the largest possible offset. Without pulling the old offset back, an empty
  // strip would show to the right of the picture.
  window.resize(900, 300);
  QApplication::processEvents();
  EXPECT_EQ(window.horizontalOffset(), 1000 - window.viewport()->width());
  // Now the view is larger than the picture both ways, so the offsets fall to 0 and the picture is
  // centred: a viewport of 1200 x 1100 puts it at 100, 100.
  window.resize(1200, 1100);
  QApplication::processEvents();
  EXPECT_EQ(window.horizontalOffset(), 0);
  EXPECT_EQ(window.verticalOffset(), 0);
  EXPECT_EQ(window.PicturePlacement().target.topLeft(),
            QPoint((window.viewport()->width() - 1000) / 2, (window.viewport()->height() - 900) / 2));
}

TEST(ImageWindow, WhatCannotBeReadShowsTheMessage) {
  // The four cases fail at different points: content that is no picture, a PNG that ends just
  // after its signature, a side one pixel over the limit, and no file at all.
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"text", WriteFile("not-a-picture.jpg", std::string("plain text, not a picture"))},
      {"cut PNG", WriteFile("cut.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0})},
      {"side above 32768", WritePicture("huge.png", 32769, 1)},
      {"missing", previewtest::Skin().file("missing.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(ReadPreviewPicture(c.path, QSize(32768, 32768)).isNull());
  }
  // The limit itself is still allowed: 32768 is read, 32769 above is not.
  EXPECT_EQ(ReadPreviewPicture(WritePicture("ok.png", 32768, 1), QSize(32768, 32768)).size(), QSize(32768, 1));
  // Larger than the box, a picture comes back fitted into it, its aspect kept; within it, as it is.
  EXPECT_EQ(ReadPreviewPicture(WritePicture("wide.png", 4000, 1000), QSize(2000, 1500)).size(), QSize(2000, 500));
  // The height decides here: 1500 / 4000 = 0.375, so the width becomes 375.
  EXPECT_EQ(ReadPreviewPicture(WritePicture("tall.png", 1000, 4000), QSize(2000, 1500)).size(), QSize(375, 1500));
  EXPECT_EQ(ReadPreviewPicture(WritePicture("small.png", 300, 200), QSize(2000, 1500)).size(), QSize(300, 200));

  CImageWindow window;
  window.resize(400, 300);
  window.LoadImage(cases[0].path);
  EXPECT_FALSE(window.HasImage());
  const QImage shot = window.grab().toImage();
  EXPECT_EQ(shot.pixel(200, 5), qRgb(255, 255, 255));
  // The message is looked for in a band around the middle of the 400 x 300 window. A grey level
  // below 100 is enough, since smoothed thin strokes may not reach the full text colour.
  EXPECT_LT(qGray(Darkest(shot, QRect(100, 140, 200, 20))), 100);  // the message
  EXPECT_EQ(shot.pixel(0, 0), FromColorRef(CImageWindow::kFrameTopLeft));
}

}  // namespace
}  // namespace FileSelCtrl
