// RTF files open in the RTF window; Word and Excel documents go to the user's viewer (the
// recording stand-in here) on a private copy, with the main window disabled while it starts;
// a .doc or .xls that is neither gets the warning and falls through to the dialog.

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesel/preview/ButtonPlus.h"
#include "filesel/preview/DocumentPreview.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "platform/Viewer.h"
#include "tests/filesel/preview/PreviewWidgetSupport.h"
#include "tests/support/CompoundFileWriter.h"
#include "tests/support/RecordingViewer.h"
#include "tests/support/ScriptedPrompts.h"
#include "uikit/core/Messages.h"

namespace FileSelCtrl {
namespace {

using previewtest::WriteFile;

// Puts its own scripted prompts in place for as long as it lives. The destructor's body runs
// before the member is destroyed, so no pointer to dead prompts stays set. It sets null, not the
// prompts that were there before, so two guards must not be nested: the end of the inner one would
// leave the outer without prompts.
struct PromptsGuard {
  PromptsGuard() { UiCtrl::SetPrompts(&prompts); }
  ~PromptsGuard() { UiCtrl::SetPrompts(nullptr); }
  testsupport::ScriptedPrompts prompts;
};

// The result keeps its dot and is in capitals. No dot gives an empty string, while a dot at the
// very end gives just ".", so the two can be told apart.
TEST(DocumentPreview, ExtensionsComeFromTheLastDotWithoutCase) {
  EXPECT_EQ(DisplayExtension("Report.DocX"), ".DOCX");
  EXPECT_EQ(DisplayExtension("a.b.xls"), ".XLS");
  EXPECT_EQ(DisplayExtension("README"), "");
  EXPECT_EQ(DisplayExtension("archive.tar."), ".");
}

TEST(DocumentPreview, OfficeFilesGoToTheViewerAndOthersFallThrough) {
  const std::vector<uint8_t> word = testsupport::WriteCompoundFile(testsupport::RootWithChain({u"WordDocument"})).bytes;
  const std::vector<uint8_t> excel = testsupport::WriteCompoundFile(testsupport::RootWithChain({u"WorkBook"})).bytes;
  const std::vector<uint8_t> other = testsupport::WriteCompoundFile(testsupport::RootWithChain({u"Contents"})).bytes;
  // Only the first bytes of a ZIP header, not an archive that could be opened: the rows using it
  // pass only while the name alone decides for .docx and .xlsx.
  const std::vector<uint8_t> zip = {'P', 'K', 3, 4, 20, 0, 0, 0, 'z', 'i', 'p'};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* name;
    bool shown;
    bool warned;
  };
  // With both flags false the file falls through silently; a warned row falls through too, but
  // only after one message box.
  const Case cases[] = {
      {"a Word document", word, "old.doc", true, false},
      {"an Excel book under any name", excel, "data.bin", true, false},
      {"a .docx, not looked into", zip, "report.docx", true, false},
      {"a .XLSX in capitals", zip, "BOOK.XLSX", true, false},
      {"a .doc that is text", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'}, "fake.doc", false, true},
      {"a .xls compound file without a book", other, "sheet.xls", false, true},
      {"anything else", {'t', 'e', 'x', 't'}, "notes.txt", false, false},
  };
  testsupport::ViewerRunsAsSomeoneElse asUser;
  testsupport::RecordingViewer viewer;
  DocumentViewer::Instance().SetCommand(viewer.path);
  QWidget mainWindow;
  mainWindow.show();
  // Counts the viewer's starts so far, which is also the index of the next record. After the four
  // shown rows it is 4, and the last three rows check that no record 4 appears.
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh guard for each row, so that calls() holds this row's prompts alone.
    PromptsGuard guard;
    if (c.warned) guard.prompts.ExpectMessageBox(1);
    // Each row writes to the same .tmp name, so the extension can only come from the display name
    // passed beside the path.
    const std::string path = WriteFile("~@!7.tmp", c.bytes);
    EXPECT_EQ(TryOfficePreview(path, c.name, &mainWindow), c.shown);
    EXPECT_TRUE(guard.prompts.allAnswered());
    if (c.warned) {
      ASSERT_EQ(guard.prompts.calls().size(), 1u);
      EXPECT_EQ(guard.prompts.calls()[0].text,
                "Failed to preview the file. The file is neither a valid Word nor Excel document.");
      EXPECT_EQ(guard.prompts.calls()[0].style, UiCtrl::kMbIconExclamation);
    }
    if (c.shown) {
      const std::vector<std::string> record = viewer.Record(runs);
      ASSERT_EQ(record.size(), 7u);
      EXPECT_EQ(record[2], "1");
      EXPECT_EQ(record[3], viewer.path);
      EXPECT_EQ(record[4].substr(record[4].rfind('/') + 1), c.name);  // the copy keeps the name
      EXPECT_NE(record[4], path);
      EXPECT_EQ(viewer.Bytes(runs), c.bytes);
      ++runs;
    }
    // For a shown row runs has already moved on, so this proves a single start; for the others it
    // proves there was none.
    EXPECT_FALSE(viewer.Ran(runs));
    EXPECT_TRUE(mainWindow.isEnabled());
  }
  DocumentViewer::Instance().RemoveCopies();
  // The viewer object is shared by the tests, so the usual command is put back.
  DocumentViewer::Instance().SetCommand(kDocumentViewerCommand);
}

TEST(DocumentPreview, TheMainWindowIsDisabledWhileTheViewerStarts) {
  testsupport::ViewerRunsAsSomeoneElse asUser;
  testsupport::RecordingViewer viewer(/*waitForRelease=*/true);
  DocumentViewer::Instance().SetCommand(viewer.path);
  QWidget mainWindow;
  mainWindow.show();
  bool disabledMeanwhile = false;
  QTimer probe;
  // The timer can fire only if TryOfficePreview serves events while it waits for the held viewer;
  // otherwise the flag stays false and the test fails.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (viewer.Ran()) {
      // Read before the release, after which the window may be enabled again. Stopping the probe
      // keeps a later tick from overwriting the answer.
      disabledMeanwhile = !mainWindow.isEnabled();
      viewer.Release();
      probe.stop();
    }
  });
  probe.start(5);
  // The space after \x04 ends the escape: a "d" right behind it would be read as another hex
  // digit.
  const std::string path = WriteFile("~@!8.tmp", std::string("PK\x03\x04 docx bytes"));
  EXPECT_TRUE(TryOfficePreview(path, "report.docx", &mainWindow));
  EXPECT_TRUE(disabledMeanwhile);
  EXPECT_TRUE(mainWindow.isEnabled());
  EXPECT_EQ(DocumentViewer::Instance().RunningChildren(), 0u);
  DocumentViewer::Instance().RemoveCopies();
  DocumentViewer::Instance().SetCommand(kDocumentViewerCommand);
}

TEST(DocumentPreview, RtfOpensTheRtfWindowAndOtherFilesDoNot) {
  const std::string rtf = WriteFile("letter.tmp", std::string("{\\rtf1\\ansi {\\b Hello} world\\par}\r\n"));
  QString title, text;
  // The window serves events while it reads its pictures, before it is shown: it is waited for.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<CRtfPreviewerDlg*>(QApplication::activeModalWidget());
    // Another modal widget, or a window without its button yet, is left for the next tick.
    if (!dialog || !dialog->closeButton()) return;
    // Stopped before the click, so that no further tick clicks a window that is already closing.
    watch.stop();
    title = dialog->windowTitle();
    text = dialog->view()->toPlainText();
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
  });
  watch.start(5);
  EXPECT_TRUE(TryRtfPreview(rtf, "letter.rtf"));
  watch.stop();
  EXPECT_EQ(title, "letter.rtf");
  // The \par leaves a paragraph break at the end, hence the trimming.
  EXPECT_EQ(text.trimmed(), "Hello world");
  // The closing brace is missing, so the .rtf name alone is not enough. The watch is stopped by
  // now: a window opened here would find nobody to close it.
  EXPECT_FALSE(TryRtfPreview(WriteFile("plain.tmp", std::string("{\\rtf1 no end")), "plain.rtf"));
}

}  // namespace
}  // namespace FileSelCtrl
