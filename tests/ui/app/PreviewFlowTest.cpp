// Looking at found files before recovering them, through the real main window: a quick scan of
// the preview image (a FAT16 volume whose folder "docs" holds one deleted file of every kind the
// preview shows), then each file of "docs" opened as a person would: the pane's picture and
// facts, the preview dialog, the RTF window, the desktop viewer (a recording stand-in, run as
// the invoking user 65534) and the warning for a ".doc" that is not one; and the folder "art",
// whose metafiles and whose RTF pictures the picture helper draws out of the process. The
// image's truth is preview.listing beside it.

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QTest>
#include <QTextBlock>
#include <QTextList>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <chrono>
#include <thread>
#include <algorithm>
#include <tuple>
#include <set>
#include <utility>
#include <sstream>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "filesel/preview/ButtonPlus.h"
#include "filesel/preview/FilePreviewDlg.h"
#include "filesel/preview/FilePreviewEdit.h"
#include "filesel/preview/ImageWindow.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/preview/XPTabCtrl.h"
#include "filesel/views/ButtonEx.h"
#include "filesel/views/Containers.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/ListActions.h"
#include "filesel/views/RightView.h"
#include "filesel/views/TreeCtrl.h"
#include "filesel/views/ViewModeStrip.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "platform/TempFiles.h"
#include "platform/Viewer.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/Files.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/RecordingViewer.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TempDir.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MainWindowFlow.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TargetTiles.h"
#include "tests/ui/support/TestPage.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/Messages.h"
#include "ui/dialogs/DialogPrompts.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "uikit/skin/CMsBtn.h"
#include "uikit/skin/QorMessageBox.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiApp;
using namespace testsupport;
using namespace FileSelCtrl;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

constexpr const char* kNobody = "65534";

// Runs `seen` on the first modal window that opens (of class `only` when given), then closes it
// (reject).
class ModalWatch {
 public:
  explicit ModalWatch(std::function<void(QWidget*)> seen, const char* only = nullptr)
      : seen_(std::move(seen)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, only] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      if (only && std::string(modal->metaObject()->className()) != only) return;
      timer_.stop();
      ++count;
      if (seen_) seen_(modal);
      if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible()) dialog->done(QDialog::Rejected);
    });
    timer_.start();
  }
  int count = 0;

 private:
  std::function<void(QWidget*)> seen_;
  QTimer timer_;
};

// The preview's script, with the program's real recovery run (its progress dialog ends itself)
// and, when a shot is asked for, the real message box, pictured and closed.
class FlowPrompts : public ScriptedPrompts {
 public:
  int MessageBox(QWidget* owner, const std::string& text, const char* caption, int style,
                 const char* okText) override {
    const int answer = ScriptedPrompts::MessageBox(owner, text, caption, style, okText);
    if (boxShot.empty()) return answer;
    const std::string shot = std::exchange(boxShot, "");
    ModalWatch watch([&](QWidget* box) {
      RunPosted();
      SaveShot(*box, shot.c_str());
    });
    UiCtrl::ShowMessageBox(owner, text, caption, style, okText);
    EXPECT_EQ(watch.count, 1);
    return answer;
  }
  std::string SaveFile(QWidget* owner, const UiCtrl::FileDialogRequest& request) override {
    if (onSave) onSave();
    return ScriptedPrompts::SaveFile(owner, request);
  }
  int RunExportProgress(QWidget* owner, UiCtrl::ExportRun& run) override {
    ++runs;
    return real_.RunExportProgress(owner, run);
  }
  std::function<void()> onSave;
  int runs = 0;
  std::string boxShot;

 private:
  UiDialogs::DialogPrompts real_;
};

// The files left in the private temporary folder.
std::vector<std::string> TempLeft() {
  std::vector<std::string> out;
  const std::string folder = CTempPathNameSignle::Instance()->Folder();
  if (folder.empty()) return out;
  DIR* d = opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(d);
  return out;
}

// name -> sha256 of the files of "docs", from preview.listing ("docs/name<TAB>size<TAB>sha256").
std::map<std::string, std::string> ListingShas() {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFileText(SELVO_FIXTURES_DIR "/preview/preview.listing"));
  std::string path, size, sha;
  while (in >> path >> size >> sha)
    if (path.rfind("docs/", 0) == 0) out[path.substr(5)] = sha;
  return out;
}

QStringList Tabs(const CFilePreViewDlg& dlg) {
  QStringList out;
  for (int i = 0; i < dlg.tabs()->count(); ++i) out << dlg.tabs()->tabText(i);
  return out;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Gives the volume on the drive `count` more folders in its root, "HOLD0"..., behind "docs",
// each with one cluster near the volume's end, far from every file of "docs"; the quick scan
// reads them in that order after it has listed "docs". Returns their clusters' offsets. The
// sectors changed are written over the drive's content.
std::vector<uint64_t> AddFoldersBehindDocs(FakeDrive& drive, std::vector<uint8_t> img, int count) {
  const uint32_t bps = Le16(img, 11), spc = img[13], reserved = Le16(img, 14), fats = img[16];
  const uint32_t rootEntries = Le16(img, 17), fatSectors = Le16(img, 22), sectors = Le16(img, 19);
  const uint64_t root = uint64_t{reserved + fats * fatSectors} * bps;
  const uint64_t data = root + uint64_t{rootEntries} * 32;
  const uint64_t clusterBytes = uint64_t{spc} * bps;
  const uint64_t last = (uint64_t{sectors} * bps - data) / clusterBytes;
  std::set<uint64_t> changed;
  auto put = [&](uint64_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), img.begin() + static_cast<std::ptrdiff_t>(at));
    changed.insert(at / bps);
  };
  auto entry = [&](std::string name, uint16_t first) {
    std::vector<uint8_t> e(32, 0);
    name.resize(11, ' ');
    std::copy(name.begin(), name.end(), e.begin());
    e[11] = 0x10;
    e[26] = static_cast<uint8_t>(first);
    e[27] = static_cast<uint8_t>(first >> 8);
    return e;
  };
  std::vector<uint64_t> out;
  uint64_t slot = root;
  for (int k = 0; k < count; ++k) {
    const auto cluster = static_cast<uint16_t>(last - 16 + static_cast<uint64_t>(k));
    while (img[slot] != 0) slot += 32;
    put(slot, entry("HOLD" + std::to_string(k), cluster));
    for (uint32_t f = 0; f < fats; ++f) put((reserved + f * fatSectors) * uint64_t{bps} + 2u * cluster, {0xFF, 0xFF});
    const uint64_t at = data + (cluster - 2u) * clusterBytes;
    put(at, entry(".", cluster));
    put(at + 32, entry("..", 0));
    out.push_back(at);
  }
  for (uint64_t sector : changed)
    drive.WriteSector(sector, std::vector<uint8_t>(img.begin() + static_cast<std::ptrdiff_t>(sector * bps),
                                                   img.begin() + static_cast<std::ptrdiff_t>((sector + 1) * bps)));
  return out;
}

class PreviewFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Root started by sudo for user 65534: the viewer runs as that user, on a copy of theirs.
    setenv("SUDO_UID", kNobody, 1);
    setenv("SUDO_GID", kNobody, 1);
    DocumentViewer::Instance().SetCommand(viewer_.path);
    InstallFlowBrowser(browser_, scanPrompts_);
    image_ = tmp_.file("preview.img");
    ASSERT_GT(targetstest::DecompressXzToFile(SELVO_FIXTURES_DIR "/preview/preview.img.xz", image_), 0u);
    InstallDriveTable(ParseDriveList(image_));
  }
  void TearDown() override {
    drive_.OpenReadGate();  // nothing may stay held whatever failed
    window_.reset();
    ReleaseFlowBrowser(browser_);
    DocumentViewer::Instance().RemoveCopies();
    DocumentViewer::Instance().SetCommand(kDocumentViewerCommand);
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
  }

  // The quick scan of the image, picked from the target page, run to its end.
  void ScanToTheEnd() {
    StartScan();
    if (HasFatalFailure()) return;
    UiCtrl::RecoveryGraphWnd* page = pages_.scan();
    ASSERT_TRUE(PumpUntil([&] { return ScanShownEnded(page); }, 60000));
    ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
    RunPosted();
  }

  // The main window up to the scan page: the volume's tile, then `beforeScan`, then Scan.
  void StartScan(const std::function<void()>& beforeScan = {}) {
    bool shown = false;
    OpenMainWindow(window_, pages_, &shown);
    if (!shown) return;
    ClickThroughToTheScan(*window_, pages_, "PREVIEW", beforeScan);
  }

  // "docs" clicked in the path tree, its seven files listed on the right.
  void OpenDocs() { OpenFolder("docs", 7); }

  // The folder clicked in the path tree, its rows listed on the right.
  void OpenFolder(const char* folder, int rows) {
    CFileTreeCtrl* tree = Top()->leftView()->tree(0);
    BrowserTreeModel& model = *tree->Model();
    QModelIndex docs;
    std::vector<QModelIndex> stack{model.RootIndex()};
    while (!stack.empty() && !docs.isValid()) {
      const QModelIndex at = stack.back();
      stack.pop_back();
      for (int r = 0; r < model.rowCount(at); ++r) {
        const QModelIndex c = model.index(r, 0, at);
        if (model.LabelOf(c).startsWith(folder)) {
          for (QModelIndex p = at; p.isValid(); p = p.parent()) tree->expand(p);
          tree->scrollTo(c);
          docs = c;
          break;
        }
        stack.push_back(c);
      }
    }
    ASSERT_TRUE(docs.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(docs).center());
    ASSERT_TRUE(PumpUntil([&] {
      if (List().rowCount() != rows) return false;
      for (int r = 0; r < rows; ++r)
        if (List().data(List().index(r, 0), FileListModel::LoadingRole).toBool()) return false;
      return true;
    })) << List().rowCount();
    RunPosted();
  }

  CFileSelCtrlContainer* Top() { return ScanBrowser(pages_); }
  RightView& Right() { return *static_cast<RightView*>(Top()->rightView()); }
  FileListModel& List() { return *Top()->listModel(); }
  FileDetailsView& Details() { return *Right().details(); }
  CWndPreview& Pane() { return *Right().preview(); }

  int RowOf(const std::string& name) {
    for (int r = 0; r < List().rowCount(); ++r)
      if (List().data(List().index(r, COL_NAME)).toString().toStdString() == name) return r;
    return -1;
  }
  QPoint CellCentre(const std::string& name) {
    return Details().visualRect(List().index(RowOf(name), COL_NAME)).center();
  }
  // What the pane holds, for a wait that failed.
  std::string PaneState() {
    const PaneFacts* facts = Pane().facts();
    const QModelIndex current = Details().currentIndex();
    std::ostringstream out;
    out << "current row " << (current.isValid() ? current.row() : -1) << " of " << List().rowCount()
        << ", photo.jpg at " << RowOf("photo.jpg") << "; pane row " << (facts ? facts->name.toStdString() : "(none)")
        << " picture " << (facts && facts->picture) << " properties " << (facts && facts->hasProperties)
        << "; requests started " << Pane().requestsStarted() << ", running " << Pane().requestCount()
        << "; placeholder " << Pane().placeholderShown() << " visible " << Pane().isVisible() << " enabled "
        << Details().isEnabled();
    return out.str();
  }
  // A click on the row, as the pane follows the current row.
  void Select(const std::string& name) {
    ASSERT_GE(RowOf(name), 0) << name;
    Details().scrollTo(List().index(RowOf(name), COL_NAME));
    QTest::mouseClick(Details().viewport(), Qt::LeftButton, {}, CellCentre(name));
    RunPosted();
  }
  // The row's menu, answered with Preview (already in the script when scripted).
  void MenuPreview(const std::string& name, bool scripted = false) {
    if (!scripted) prompts_.ExpectPopupMenu(ListActions::ID_FILESEL_PREVIEW);
    const QPoint at = Details().visualRect(List().index(RowOf(name), COL_TYPE)).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, Details().viewport()->mapToGlobal(at));
    QApplication::sendEvent(Details().viewport(), &menu);
    RunPosted();
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& c : prompts_.calls())
      if (c.kind == "MessageBox") out.push_back(c.text);
    return out;
  }
  // After every road: its copy is gone (the ".doc"/".xls" forms too) and the window works again.
  void ExpectRoadEnded() {
    EXPECT_TRUE(TempLeft().empty()) << testing::PrintToString(TempLeft());
    EXPECT_TRUE(window_->isEnabled());
    EXPECT_TRUE(Details().isEnabled());
    EXPECT_EQ(GetRecoveryGraph()->bPaused.load(), 0);
  }

  ShippedDir dir_;
  TempDir tmp_;
  FakeDrive drive_{1};
  RecordingViewer viewer_{/*waitForRelease=*/true};
  // While the scan runs: boxes answered OK, wait tips ended at once. The preview itself is
  // answered from a script.
  RecordingPrompts scanPrompts_;
  FlowPrompts prompts_;
  UiCtrl::IPrompts* before_ = nullptr;
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::unique_ptr<CFileSelCtrlConfig> config_;
  const FlowBrowser browser_{before_, manager_, config_, /*pictures=*/true};
  WizardPages pages_;
  std::unique_ptr<CQorUIDlg> window_;
  std::string image_;
  const std::map<std::string, std::string> shas_ = ListingShas();
};

TEST_F(PreviewFlowTest, EachFileOfDocsIsShownWhereItBelongs) {
  ASSERT_EQ(shas_.size(), 7u);
  ScanToTheEnd();
  OpenDocs();
  UiCtrl::SetPrompts(&prompts_);
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  for (const auto& [name, sha] : shas_) EXPECT_GE(RowOf(name), 0) << name << ": deleted, found under its long name";
  ASSERT_TRUE(Right().paneShown());

  // photo.jpg: its picture in the pane, with its own size; the pane's Preview opens the dialog
  // on the Image tab at best fit; Actual Size gives bars; Hex shows the bytes.
  Select("photo.jpg");
  ASSERT_TRUE(PumpUntil([&] { return Pane().hasPicture(); })) << PaneState();
  EXPECT_EQ(Pane().pictureSize(), QSize(1600, 1200));
  EXPECT_TRUE(Pane().values().contains("1600 x 1200")) << Pane().values().toStdString();
  Pane().WaitForRequests();
  RunPosted();
  SaveShot(*page, "preview-pane-picture.png");
  {
    std::string title;
    QStringList tabs;
    bool bestFitOff = false, bars = false, hexShown = false;
    ModalWatch watch([&](QWidget* modal) {
      auto* dlg = qobject_cast<CFilePreViewDlg*>(modal);
      ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
      title = dlg->windowTitle().toStdString();
      tabs = Tabs(*dlg);
      EXPECT_EQ(dlg->CurrentView(), CFilePreViewDlg::kImageView);
      EXPECT_TRUE(dlg->imageWindow()->HasImage());
      EXPECT_FALSE(window_->isEnabled()) << "the main window waits for the dialog";
      bestFitOff = !dlg->bestFitButton()->isEnabled();
      RunPosted();
      SaveShot(*dlg, "preview-dialog-image.png");
      QTest::mouseClick(dlg->actualSizeButton(), Qt::LeftButton);
      RunPosted();
      bars = dlg->imageWindow()->verticalScrollBar()->isVisible() && dlg->imageWindow()->horizontalScrollBar()->isVisible();
      SaveShot(*dlg, "preview-dialog-actual.png");
      QTest::mouseClick(dlg->tabs(), Qt::LeftButton, Qt::NoModifier, dlg->tabs()->tabRect(1).center());
      RunPosted();
      hexShown = dlg->CurrentView() == CFilePreViewDlg::kHexView &&
                 dlg->hexView()->document()->firstBlock().text().startsWith("Offset");
      // 29,493 bytes at 16 a row.
      EXPECT_EQ(dlg->hexView()->GetLineCount(), (29493u + 15) / 16);
      SaveShot(*dlg, "preview-dialog-hex.png");
    });
    QTest::mouseClick(Pane().previewButton(), Qt::LeftButton);
    EXPECT_EQ(watch.count, 1);
    EXPECT_EQ(title, "photo.jpg - File Preview");
    EXPECT_EQ(tabs, (QStringList{"Image", "Hex"}));
    EXPECT_TRUE(bestFitOff);
    EXPECT_TRUE(bars);
    EXPECT_TRUE(hexShown);
  }
  ExpectRoadEnded();

  // notes.txt: an icon and its facts in the pane; a double click opens Text and Hex, whose
  // lines and rows point at the same bytes.
  Select("notes.txt");
  Pane().WaitForRequests();
  RunPosted();
  EXPECT_FALSE(Pane().hasPicture());
  EXPECT_EQ(Pane().nameLine().trimmed().toStdString(), "notes.txt");
  SaveShot(*page, "preview-pane-file.png");
  {
    QStringList tabs;
    ModalWatch watch([&](QWidget* modal) {
      auto* dlg = qobject_cast<CFilePreViewDlg*>(modal);
      ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
      tabs = Tabs(*dlg);
      EXPECT_EQ(dlg->CurrentView(), CFilePreViewDlg::kTextView);
      EXPECT_TRUE(dlg->textView()->document()->firstBlock().text().startsWith("Line 0000: "));
      // Each line of the file is 248 bytes: the text line holding line k starts at k * 248,
      // which the hex view shows in row k * 248 / 16.
      const CTextFilePreViewEdit& text = *dlg->textView();
      const CHexFilePreViewEdit& hex = *dlg->hexView();
      for (uint32_t k : {1u, 200u, 399u}) {
        const uint32_t offset = k * 248;
        EXPECT_EQ(text.OffsetFromLine(text.LineFromOffset(offset)), offset) << k;
        EXPECT_EQ(hex.LineFromOffset(offset), offset / 16) << k;
        EXPECT_EQ(hex.OffsetFromLine(offset / 16), offset / 16 * 16) << k;
      }
      RunPosted();
      SaveShot(*dlg, "preview-dialog-text.png");
    });
    DoubleClick(Details().viewport(), CellCentre("notes.txt"));
    RunPosted();
    EXPECT_EQ(watch.count, 1);
    EXPECT_EQ(tabs, (QStringList{"Text", "Hex"}));
  }
  ExpectRoadEnded();

  // letter.rtf: Return in the list opens the RTF window with its runs (the main window keeps
  // Return for itself everywhere but in a file list); nothing there can be selected or copied.
  Select("letter.rtf");
  {
    QApplication::clipboard()->clear();
    std::string window, title;
    bool bold = false, italic = false, red = false, cyrillic = false, selected = true;
    ModalWatch watch([&](QWidget* modal) {
      window = modal->metaObject()->className();
      auto* dlg = qobject_cast<CRtfPreviewerDlg*>(modal);
      if (!dlg) return;
      title = dlg->windowTitle().toStdString();
      QTextDocument* doc = dlg->view()->document();
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
          const QTextFragment f = it.fragment();
          if (f.text().contains("Bold words") && f.charFormat().fontWeight() >= QFont::Bold) bold = true;
          if (f.text().contains("italic words") && f.charFormat().fontItalic()) italic = true;
          if (f.text() == "red" && f.charFormat().foreground().color() == QColor(200, 0, 0)) red = true;
        }
      cyrillic = doc->toPlainText().contains(QString::fromUtf8("Привет, мир!"));
      RunPosted();
      SaveShot(*dlg, "preview-rtf.png");
      CCopyLimitedRichEditCtrl* view = dlg->view();
      QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
      QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
      DoubleClick(view->viewport(), view->cursorRect().center());
      selected = view->textCursor().hasSelection();
    });
    QTest::keyClick(&Details(), Qt::Key_Return);
    RunPosted();
    EXPECT_EQ(watch.count, 1);
    EXPECT_EQ(window, "FileSelCtrl::CRtfPreviewerDlg");
    EXPECT_EQ(title, "letter.rtf");
    EXPECT_TRUE(bold);
    EXPECT_TRUE(italic);
    EXPECT_TRUE(red);
    EXPECT_TRUE(cyrillic);
    EXPECT_FALSE(selected);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
  }
  ExpectRoadEnded();

  // The Office files: the recording viewer runs once each as 65534, on a copy of theirs that
  // equals the file and keeps its name; the main window is disabled while it starts.
  int runs = 0;
  for (const char* name : {"report.docx", "old.doc", "book.xls"}) {
    SCOPED_TRACE(name);
    Select(name);
    bool disabledMeanwhile = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      if (!viewer_.Ran(runs)) return;
      probe.stop();
      disabledMeanwhile = !window_->isEnabled();
      if (runs == 0) SaveShot(*window_, "preview-docx.png");
      viewer_.Release();
    });
    probe.start(5);
    ModalWatch watch(nullptr);
    MenuPreview(name);
    probe.stop();
    EXPECT_EQ(watch.count, 0);
    const std::vector<std::string> record = viewer_.Record(runs, std::chrono::seconds(1));
    ASSERT_EQ(record.size(), 7u);
    EXPECT_EQ(record[0], kNobody);
    EXPECT_EQ(record[1], kNobody);
    EXPECT_EQ(record[2], "1");
    EXPECT_EQ(record[3], viewer_.path);
    EXPECT_EQ(record[4].substr(record[4].rfind('/') + 1), name);
    EXPECT_EQ(record[5], "65534:65534 600");
    EXPECT_EQ(record[6], "65534:65534 700");
    EXPECT_EQ(fattest::Sha256(viewer_.Bytes(runs)), shas_.at(name));
    EXPECT_TRUE(disabledMeanwhile);
    std::remove(viewer_.dir.file("out/release").c_str());
    ++runs;
    EXPECT_FALSE(viewer_.Ran(runs));
    ExpectRoadEnded();
  }
  EXPECT_TRUE(Messages().empty());
  ASSERT_TRUE(PumpUntil([&] {
    DocumentViewer::Instance().ReapFinished();
    return DocumentViewer::Instance().RunningChildren() == 0;
  }));

  // fake.doc, by the pane's Preview: the warning that it is no Word document, then its text in
  // the dialog.
  Select("fake.doc");
  prompts_.ExpectMessageBox(UiCtrl::kIdOk);
  prompts_.boxShot = "preview-office-warning.png";
  {
    CFilePreViewDlg::View view = CFilePreViewDlg::kImageView;
    ModalWatch watch([&](QWidget* modal) {
      auto* dlg = qobject_cast<CFilePreViewDlg*>(modal);
      ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
      view = dlg->CurrentView();
    }, "FileSelCtrl::CFilePreViewDlg");
    QTest::mouseClick(Pane().previewButton(), Qt::LeftButton);
    RunPosted();
    EXPECT_EQ(watch.count, 1);
    EXPECT_EQ(view, CFilePreViewDlg::kTextView);
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{PreviewTexts().NotSupportOffice.value});
  EXPECT_TRUE(prompts_.allAnswered());
  EXPECT_FALSE(viewer_.Ran(runs));
  ExpectRoadEnded();

  // The viewer's copies stay while it may read them and go with the program.
  const std::vector<std::string> folders = DocumentViewer::Instance().CopyFolders();
  EXPECT_EQ(folders.size(), 3u);
  DocumentViewer::Instance().RemoveCopies();
  for (const std::string& f : folders) EXPECT_FALSE(QDir(QString::fromStdString(f)).exists()) << f;
}

// "art": a WMF and an EMF, drawn by the picture helper out of the process, in the pane (with
// their size in pixels and in their own unit), in the dialog at their own size and as thumbnails
// of the large icons; and an RTF document whose paragraphs keep their layout and whose PNG, JPEG
// and WMF pictures stand where they stood.
TEST_F(PreviewFlowTest, MetafilesAndAnRtfWithPicturesAreDrawnOutOfTheProcess) {
  ScanToTheEnd();
  OpenFolder("art", 3);
  UiCtrl::SetPrompts(&prompts_);
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_TRUE(Right().paneShown());

  struct Picture {
    const char* name;
    const char* facts;
    const char* shot;
  };
  for (const Picture& p : {Picture{"drawing.wmf", "400 x 300 (4.17 x 3.13 in)", "preview-wmf"},
                           Picture{"chart.emf", "400 x 300 (105.8 x 79.4 mm)", "preview-emf"}}) {
    SCOPED_TRACE(p.name);
    Select(p.name);
    ASSERT_TRUE(PumpUntil([&] { return Pane().hasPicture(); })) << PaneState();
    EXPECT_EQ(Pane().pictureSize(), QSize(400, 300));
    EXPECT_TRUE(Pane().values().contains(p.facts)) << Pane().values().toStdString();
    // The frame's top-left quarter is blue, its bottom-right holds the red ellipse.
    const QImage& pane = Pane().picture();
    EXPECT_GT(pane.pixelColor(pane.width() / 5, pane.height() / 5).blue(), 150);
    EXPECT_GT(pane.pixelColor(pane.width() * 3 / 4, pane.height() * 3 / 4).red(), 170);
    Pane().WaitForRequests();
    RunPosted();
    SaveShot(*page, (std::string(p.shot) + "-window-pane.png").c_str());
    QSize shown;
    QStringList tabs;
    ModalWatch watch([&](QWidget* modal) {
      auto* dlg = qobject_cast<CFilePreViewDlg*>(modal);
      ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
      tabs = Tabs(*dlg);
      EXPECT_EQ(dlg->CurrentView(), CFilePreViewDlg::kImageView);
      shown = dlg->imageWindow()->image().size();
      RunPosted();
      SaveShot(*dlg, (std::string(p.shot) + "-window-dialog.png").c_str());
    });
    QTest::mouseClick(Pane().previewButton(), Qt::LeftButton);
    EXPECT_EQ(watch.count, 1);
    EXPECT_EQ(tabs, (QStringList{"Image", "Hex"}));
    EXPECT_EQ(shown, QSize(400, 300));
    // The pane, shown again, may draw its row anew: its file goes with its worker.
    Pane().WaitForRequests();
    RunPosted();
    ExpectRoadEnded();
  }

  // layout.rtf: the RTF window, its paragraphs laid out and its three pictures in place.
  Select("layout.rtf");
  {
    std::vector<QSize> pictures;
    Qt::Alignment title = {}, right = {};
    bool bullets = false;
    ModalWatch watch([&](QWidget* modal) {
      auto* dlg = qobject_cast<CRtfPreviewerDlg*>(modal);
      ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
      QTextDocument* doc = dlg->view()->document();
      title = doc->begin().blockFormat().alignment();
      right = doc->begin().next().blockFormat().alignment();
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b.text().startsWith("The first bullet") && b.textList()) bullets = true;
        for (auto it = b.begin(); !it.atEnd(); ++it)
          if (it.fragment().charFormat().isImageFormat()) {
            const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
            pictures.emplace_back(static_cast<int>(image.width()), static_cast<int>(image.height()));
          }
      }
      dlg->resize(560, 760);
      RunPosted();
      SaveShot(*dlg, "preview-rtf-layout.png");
    });
    QTest::keyClick(&Details(), Qt::Key_Return);
    RunPosted();
    EXPECT_EQ(watch.count, 1);
    EXPECT_EQ(title & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(right & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_TRUE(bullets);
    EXPECT_EQ(pictures, (std::vector<QSize>{{96, 72}, {64, 48}, {200, 150}}));
  }
  ExpectRoadEnded();

  // Large icons: the two metafiles get thumbnails scaled as every picture's, the RTF none.
  QTest::mouseClick(Right().strip()->button(ID_VIEW_LARGEICONS), Qt::LeftButton);
  RunPosted();
  auto thumbnailOf = [&](const std::string& name) {
    return List().data(List().index(RowOf(name), 0), FileListModel::ThumbnailRole).value<QImage>();
  };
  for (const char* name : {"drawing.wmf", "chart.emf"}) {
    EXPECT_TRUE(PumpUntil([&] { return thumbnailOf(name).size() == QSize(130, 97); })) << name;
  }
  EXPECT_TRUE(thumbnailOf("layout.rtf").isNull());
  RunPosted();
  SaveShot(*page, "preview-metafile-thumbnails.png");
}

// The dialog's Recovery closes it and has the page recover the file while the road's copy still
// exists: the save asked for names photo.jpg, and the file written equals it and belongs to the
// user who ran the program, in a folder of theirs.
TEST_F(PreviewFlowTest, TheDialogsRecoverySavesTheFileThroughThePage) {
  ScanToTheEnd();
  OpenDocs();
  UiCtrl::SetPrompts(&prompts_);
  const std::string out = tmp_.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  const std::string target = out + "/photo.jpg";
  Select("photo.jpg");
  // The pane's own picture request has its file too: let it end, so that only the road's is left.
  Pane().WaitForRequests();
  prompts_.ExpectPopupMenu(ListActions::ID_FILESEL_PREVIEW);
  prompts_.ExpectSaveFile(target);
  prompts_.ExpectExportResult(UiCtrl::kIdOk);
  bool dialogClosedFirst = false;
  size_t tempFilesMeanwhile = 0;
  ModalWatch watch([&](QWidget* modal) {
    auto* dlg = qobject_cast<CFilePreViewDlg*>(modal);
    ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
    prompts_.onSave = [&, dlg] {
      dialogClosedFirst = !dlg->isVisible();
      tempFilesMeanwhile = TempLeft().size();
    };
    QTest::mouseClick(dlg->recoveryButton(), Qt::LeftButton);
  });
  MenuPreview("photo.jpg", /*scripted=*/true);
  EXPECT_EQ(watch.count, 1);
  EXPECT_TRUE(prompts_.allAnswered());
  EXPECT_EQ(prompts_.lastFileRequest().name, "photo.jpg");
  EXPECT_EQ(prompts_.runs, 1);
  EXPECT_TRUE(dialogClosedFirst);
  EXPECT_EQ(tempFilesMeanwhile, 1u) << "the road's copy stays until its recovery is done";
  EXPECT_EQ(fattest::Sha256(ReadFileBytes(target)), shas_.at("photo.jpg"));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  ExpectRoadEnded();
}

// A scan held in a read past "docs" (a gate on the drive): each preview pauses it behind the
// strip's back and lets it go on after. A picture's dialog warns that the scan is unfinished;
// closing the warning gives its band back; Recovery then saves without the scan page's own tip.
// A text gets no warning.
TEST_F(PreviewFlowTest, AHeldScanIsPausedForEachPreviewAndGoesOnAfter) {
  ClearInstalledDriveTable();
  const std::vector<uint8_t> bytes = ReadFileBytes(image_);
  ASSERT_TRUE(drive_.SetContentFile(image_));
  const std::vector<uint64_t> holds = AddFoldersBehindDocs(drive_, bytes, 3);
  InstallDriveTable({drive_.Entry("preview")});
  size_t held = 0;
  StartScan([&] { drive_.CloseReadGate(holds[0], holds[0] + 512); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(PumpUntil([&] { return drive_.HeldReads() > 0; }));
  // The device serves one read at a time, so a preview's copy waits for the scan's read in
  // flight: once a preview has paused the scan, that read returns and the scan parks before
  // its next folder, whose read the gate holds when the scan goes on.
  RecoveryGraph* graph = GetRecoveryGraph();
  QTimer release;
  QObject::connect(&release, &QTimer::timeout, [&] {
    if (graph->bPaused.load() != 1 || drive_.HeldReads() == 0 || held + 1 >= holds.size()) return;
    drive_.OpenReadGate();
    while (drive_.HeldReads() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++held;
    drive_.CloseReadGate(holds[held], holds[held] + 512);
  });
  release.start(2);
  // After a preview: the scan went on, up to the next folder.
  auto goesOn = [&](size_t was) {
    return PumpUntil([&] { return held == was + 1 && drive_.HeldReads() > 0; }) && graph->bPaused.load() == 0;
  };
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  OpenDocs();
  ASSERT_FALSE(HasFatalFailure());
  UiCtrl::SetPrompts(&prompts_);
  UiCtrl::RecoveryProgressWnd& strip = pages_.scan()->strip();
  using Strip = UiCtrl::RecoveryProgressWnd;
  // What the user sees of the strip: Pause offered, no Continue, the status line.
  auto looks = [&] {
    return std::make_tuple(strip.item(Strip::kPause)->IsShown(), strip.item(Strip::kContinue)->IsShown(),
                           strip.StatusText());
  };
  ASSERT_TRUE(graph->IsScanRunning());
  ASSERT_EQ(strip.GetState(), 1);
  const auto running = looks();
  ASSERT_EQ(std::get<0>(running), 1);
  ASSERT_EQ(std::get<1>(running), 0);

  // photo.jpg, by a double click.
  const std::string out = tmp_.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  const std::string target = out + "/photo.jpg";
  Select("photo.jpg");
  prompts_.ExpectSaveFile(target);
  prompts_.ExpectExportResult(UiCtrl::kIdOk);
  bool paused = false, stripSame = false, bar = false;
  int band = 0;
  {
    ModalWatch watch([&](QWidget* modal) {
      auto* dlg = qobject_cast<CFilePreViewDlg*>(modal);
      ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
      paused = graph->bPaused.load() == 1 && strip.GetState() == 2;
      stripSame = looks() == running;
      bar = dlg->warningShown() && dlg->warningBar() && dlg->warningBar()->isVisible();
      if (bar) {
        // The words of the browser's own skin file.
        const std::string words = ReadUncompletedWarning(config_->GetSkinFilePath());
        EXPECT_FALSE(words.empty());
        EXPECT_EQ(dlg->warningBar()->text().toStdString(), words);
      }
      RunPosted();
      SaveShot(*dlg, "preview-dialog-warning-held.png");
      if (!bar) return;
      const int tabsBottom = dlg->tabs()->geometry().bottom();
      QTest::mouseClick(dlg->warningBar()->closeButton(), Qt::LeftButton);
      RunPosted();
      // The band back to the tab area, less its usual 4-row margin.
      band = dlg->tabs()->geometry().bottom() - tabsBottom + 4;
      QTest::mouseClick(dlg->recoveryButton(), Qt::LeftButton);
    });
    DoubleClick(Details().viewport(), CellCentre("photo.jpg"));
    RunPosted();
    EXPECT_EQ(watch.count, 1);
  }
  EXPECT_TRUE(paused) << "the preview holds the scan paused";
  EXPECT_TRUE(stripSame) << "a pause the user did not ask for leaves the strip as it was";
  EXPECT_TRUE(bar);
  EXPECT_EQ(band, CWarningDialog::kBandHeight);
  EXPECT_TRUE(prompts_.allAnswered());
  for (const auto& c : prompts_.calls()) EXPECT_NE(c.kind, "RecoveryTip") << "the dialog warned already";
  EXPECT_EQ(fattest::Sha256(ReadFileBytes(target)), shas_.at("photo.jpg"));
  EXPECT_EQ(graph->bPauseTipShown.load(), 0);
  EXPECT_EQ(strip.GetState(), 1) << "the scan goes on after the preview";
  EXPECT_TRUE(looks() == running);
  EXPECT_TRUE(goesOn(0));
  ExpectRoadEnded();

  // notes.txt: paused again, no warning for a text.
  Select("notes.txt");
  {
    bool textPaused = false, textBar = true;
    ModalWatch watch([&](QWidget* modal) {
      auto* dlg = qobject_cast<CFilePreViewDlg*>(modal);
      ASSERT_NE(dlg, nullptr) << modal->metaObject()->className();
      textPaused = graph->bPaused.load() == 1;
      textBar = dlg->warningBar() != nullptr;
    });
    DoubleClick(Details().viewport(), CellCentre("notes.txt"));
    RunPosted();
    EXPECT_EQ(watch.count, 1);
    EXPECT_TRUE(textPaused);
    EXPECT_FALSE(textBar);
  }
  EXPECT_EQ(strip.GetState(), 1);
  EXPECT_FALSE(List().list()->Thumbnails().IsHeld()) << "the thumbnails go on too";
  EXPECT_TRUE(goesOn(1));
  ExpectRoadEnded();

  // The last folder's read returns: the scan runs to its end.
  release.stop();
  UiCtrl::SetPrompts(&scanPrompts_);
  drive_.OpenReadGate();
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  EXPECT_TRUE(PumpUntil([&] {
    return !graph->IsScanRunning() && !page->strip().model().running() && page->homeItem()->enabled();
  }, 60000));
}

// A sector of photo.jpg the disk cannot read, while a scan is held past "docs": the preview's
// copy comes back partial, so the road refuses the file rather than show the gap, deletes its
// copy, and lets the paused scan and the held thumbnails go on.
TEST_F(PreviewFlowTest, AReadFaultInThePreviewsCopyRefusesTheFileAndResumesTheScan) {
  ClearInstalledDriveTable();
  const std::vector<uint8_t> bytes = ReadFileBytes(image_);
  ASSERT_TRUE(drive_.SetContentFile(image_));
  // photo.jpg is the only JPEG on the volume: its first sector starts with the JPEG marker.
  std::vector<uint64_t> jpegs;
  for (uint64_t s = 0; (s + 1) * 512 <= bytes.size(); ++s)
    if (bytes[s * 512] == 0xFF && bytes[s * 512 + 1] == 0xD8 && bytes[s * 512 + 2] == 0xFF) jpegs.push_back(s);
  ASSERT_EQ(jpegs.size(), 1u);
  drive_.FailSector(jpegs[0] + 29493 / 512 / 2);  // one in the middle of its 58
  const uint64_t hold = AddFoldersBehindDocs(drive_, bytes, 1)[0];
  InstallDriveTable({drive_.Entry("preview")});
  StartScan([&] { drive_.CloseReadGate(hold, hold + 512); });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(PumpUntil([&] { return drive_.HeldReads() > 0; }));
  // The preview's copy waits for the scan's read in flight: once the preview has paused the
  // scan, that read is let go and the scan parks.
  RecoveryGraph* graph = GetRecoveryGraph();
  bool pausedForIt = false;
  QTimer release;
  QObject::connect(&release, &QTimer::timeout, [&] {
    if (pausedForIt || graph->bPaused.load() != 1 || drive_.HeldReads() == 0) return;
    pausedForIt = true;
    drive_.OpenReadGate();
  });
  release.start(2);
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  OpenDocs();
  ASSERT_FALSE(HasFatalFailure());
  UiCtrl::SetPrompts(&prompts_);
  UiCtrl::RecoveryProgressWnd& strip = pages_.scan()->strip();
  ASSERT_TRUE(graph->IsScanRunning());
  ASSERT_EQ(strip.GetState(), 1);

  Select("photo.jpg");
  prompts_.ExpectMessageBox(UiCtrl::kIdOk);
  prompts_.boxShot = "preview-refused.png";
  {
    ModalWatch dialog(nullptr, "FileSelCtrl::CFilePreViewDlg");
    DoubleClick(Details().viewport(), CellCentre("photo.jpg"));
    EXPECT_EQ(dialog.count, 0) << "no dialog for a file read in part";
  }
  // The scan's own end is no business of the preview's script.
  UiCtrl::SetPrompts(&scanPrompts_);
  EXPECT_TRUE(prompts_.allAnswered());
  EXPECT_EQ(Messages(), std::vector<std::string>{PreviewTexts().CanNotPreview.value});
  EXPECT_TRUE(pausedForIt) << "the preview paused the scan";
  EXPECT_EQ(graph->bPaused.load(), 0);
  EXPECT_FALSE(List().list()->Thumbnails().IsHeld());
  EXPECT_TRUE(TempLeft().empty()) << testing::PrintToString(TempLeft());
  EXPECT_TRUE(window_->isEnabled());
  // Left paused, the scan would never end.
  release.stop();
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  EXPECT_TRUE(PumpUntil([&] {
    return !graph->IsScanRunning() && !page->strip().model().running() && page->homeItem()->enabled();
  }, 60000));
}

}  // namespace
