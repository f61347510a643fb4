// The preview road and the pane beside the list, over the preview fixture image (a FAT16 volume
// whose "docs" holds a file of every kind the preview shows) found by the FAT quick search and
// listed by the browser: the refusals, which window each file opens in, the paused scan, the
// private temporary file and its end, a read fault, and the pane's picture and buttons; over the
// pane fixture image, what the pane shows for each kind of file.

#include <dirent.h>
#include <sys/stat.h>

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <sstream>

#include "engine/RecoveryGraph.h"
#include "filesel/model/NodeManager.h"
#include "filesel/model/PictureExtensions.h"
#include "filesel/preview/ButtonPlus.h"
#include "filesel/preview/FilePreviewDlg.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/RightView.h"
#include "filesel/views/TreeCtrl.h"
#include "uikit/core/Messages.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATQuickSearch.h"
#include "platform/TempFiles.h"
#include "platform/Viewer.h"
#include "uikit/skin/ItemFocus.h"
#include "tests/filesel/views/ViewTestKit.h"
#include "tests/support/FatWalkSupport.h"
#include "tests/support/MemDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/RecordingViewer.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/support/ScriptedProgress.h"
#include "tests/support/ScriptedPrompts.h"
#include "tests/support/TestProgressStrip.h"
#include "tests/ui/support/MouseSend.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

[[maybe_unused]] const bool kFatKindRegistered = (RegisterFatPropertiesKind(), true);

class DeviceHost : public IFileSelCtrlSink {
 public:
  void OnCheckStateChanged(bool) override {}
  void OnSearchClosed() override {}
  void GetScanDevice(IStorageDevice** out) override { *out = device; }
  void RecoverFile(CFileNode* node) override {
    recovered.push_back(node);
    if (onRecover) onRecover();
  }
  IStorageDevice* device = nullptr;
  std::vector<CFileNode*> recovered;
  std::function<void()> onRecover;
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

// Runs `seen` on the first modal window that opens, then closes it (reject).
class ModalWatch {
 public:
  explicit ModalWatch(std::function<void(QWidget*)> seen) : seen_(std::move(seen)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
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

// name -> sha256 of preview.listing ("docs/name<TAB>size<TAB>sha256").
std::map<std::string, std::string> ListingShas() {
  std::map<std::string, std::string> out;
  std::istringstream in(testsupport::ReadFileText(SELVO_FIXTURES_DIR "/preview/preview.listing"));
  std::string path, size, sha;
  while (in >> path >> size >> sha) out[path.substr(path.find('/') + 1)] = sha;
  return out;
}

class PreviewRoadTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (desktopTypes_) icons_.SetTypeInfo(&QtFileTypeInfo());
    mem_ = std::make_unique<testsupport::MemDevice>(fattest::LoadImage(SELVO_FIXTURES_DIR + image_));
    search_.reset(CreateFATQuickSearch());
    search_->SetTreeBuilder(&builder_);
    testsupport::ScriptedProgress progress;
    ASSERT_EQ(search_->Search(mem_.get(), &progress), 0);
    ASSERT_EQ(builder_.Roots().size(), 1u);
    volume_ = builder_.Roots()[0];
    // The search hands found nodes with their ids; they are linked here as the scan's tree
    // builder would (the recording builder still frees each one once).
    std::map<int64_t, CFileNode*> byId;
    const std::vector<CFileNode*> found = builder_.FoundNodes();
    for (CFileNode* n : found) byId[n->GetNodeId()] = n;

    for (CFileNode* n : found) {
      const auto parent = byId.find(n->GetParentId());
      (parent != byId.end() && parent->second != n ? parent->second : volume_)->AddChild(n);
    }
    for (CFileNode* c = volume_->GetFirstChild(); c; c = c->GetNextSibling())
      if (c->GetProperties()->GetName() == folder_) docs_ = c;
    ASSERT_NE(docs_, nullptr);
    host_.device = mem_.get();
    UiCtrl::SetPrompts(&prompts_);
    model_.setList(&M().FolderList());
    view_ = std::make_unique<RightView>(&model_, RightViewSkin{}, PublicResourceValues{}, resource_.dirWithSlash());
    view_->setSink(&host_);
    view_->resize(1000, 600);
    view_->show();
    view_->EnableBrowsing(true);
    M().AddFileSystemNode(volume_, nullptr, nullptr, true);
    Drain();
    Show(Bound(docs_));
  }
  void TearDown() override {
    GetRecoveryGraph()->SetProgressSink(nullptr);
    view_.reset();
    UiCtrl::SetPrompts(nullptr);
    ViewTest::TearDown();
  }
  CBindingNode* Bound(CFileNode* engineNode) {
    std::lock_guard<NodeManagerMutex> lock(M().GetLock());
    std::vector<CBindingNode*> stack{M().GetPathRoot()};
    while (!stack.empty()) {
      CBindingNode* n = stack.back();
      stack.pop_back();
      if (n->GetFileNode() == engineNode) return n;
      if (const auto* c = n->GetChildren()) stack.insert(stack.end(), c->begin(), c->end());
    }
    return nullptr;
  }
  // The row of a file of the image: its long name comes back whole.
  int RowOf(const std::string& name) {
    const auto names = Names();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  }
  // Takes the listed row of that name down the road.
  void Preview(const std::string& name) {
    FileList_Item* row = M().FolderList().GetItem(RowOf(name));
    ASSERT_NE(row, nullptr) << name << " among " << testing::PrintToString(Names());
    view_->PreviewFile(row);
    row->Release();
  }
  std::string ListingSha(const std::string& name) { return ListingShas()[name]; }
  // The road's temporary file while its window is open (the only .tmp in the private folder).
  std::string OpenCopySha() {
    for (const std::string& name : TempLeft())
      if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
        return fattest::Sha256(testsupport::ReadFileBytes(CTempPathNameSignle::Instance()->Folder() + "/" + name));
    return "";
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& c : prompts_.calls()) out.push_back(c.text);
    return out;
  }

  // The image and its folder the rows are listed from; the desktop's type names and icons or
  // the view tests' few.
  std::string image_ = "/preview/preview";
  std::string folder_ = "docs";
  bool desktopTypes_ = false;
  std::unique_ptr<testsupport::MemDevice> mem_;
  std::unique_ptr<CFATQuickSearch> search_;
  testsupport::RecordingTreeBuilder builder_;
  CFileNode* volume_ = nullptr;
  CFileNode* docs_ = nullptr;
  DeviceHost host_;
  testsupport::ScriptedPrompts prompts_;
  std::unique_ptr<RightView> view_;
};

TEST_F(PreviewRoadTest, RefusalsComeBeforeAnyRecovery) {
  const PreviewWndValues& t = PreviewTexts();
  struct Case {
    const char* what;
    bool properties;
    uint16_t attributes;
    int64_t size;
    int mask;
    std::string message;  // "" passes
  } cases[] = {
      {"no properties", false, 0x20, 10, 0x7F, t.CanNotPreview.value},
      {"empty", true, 0x20, 0, 0x7F, t.CanNotPreview.value},
      {"empty and encrypted", true, 0x60, 0, 0x7F, t.CanNotPreview.value},
      {"encrypted", true, 0x60, 10, 0x7F, t.PreviewEncrypt.value},
      {"exactly 100 MiB", true, 0x20, 104857600, 0x7F, ""},
      {"one byte more", true, 0x20, 104857601, 0x7F, t.FileTooLarge.value},
      {"one byte more, size not vouched for", true, 0x20, 104857601, 0x7F & ~2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFileNode* node = CreateFileNode();
    if (c.properties) {
      auto* props = new TestProps("x.bin", c.attributes, c.size, kJune2021);
      props->mask = c.mask;
      node->SetProperties(props);
    }
    docs_->AddChild(node);
    testsupport::ScriptedPrompts prompts;
    UiCtrl::SetPrompts(&prompts);
    if (!c.message.empty()) prompts.ExpectMessageBox(1);
    EXPECT_EQ(view_->CanPreview(node), c.message.empty());
    const auto calls = prompts.calls();
    ASSERT_EQ(calls.size(), c.message.empty() ? 0u : 1u);
    if (!calls.empty()) {
      EXPECT_EQ(calls[0].text, c.message);
      EXPECT_EQ(calls[0].style, UiCtrl::kMbIconInformation);
    }
    UiCtrl::SetPrompts(&prompts_);
    docs_->RemoveChild(node);
    DeleteFileNode(node);
  }
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PreviewRoadTest, RowsWithoutAFileOrADeviceGetOneMessageAndNothingIsRecovered) {
  // A row with neither folder nor file node.
  auto* bare = new FileList_Item;
  prompts_.ExpectMessageBox(1);
  view_->PreviewFile(bare);
  bare->Release();
  // No scan device: one message, no window, the road ends at once.
  testsupport::RecordingUsageReporter usage;
  host_.device = nullptr;
  prompts_.ExpectMessageBox(1);
  ModalWatch watch(nullptr);
  Preview("notes.txt");
  EXPECT_EQ(Messages(), (std::vector<std::string>{PreviewTexts().CanNotPreview.value, PreviewTexts().CanNotPreview.value}));
  EXPECT_EQ(watch.count, 0);
  EXPECT_TRUE(usage.Events().empty());
  EXPECT_TRUE(TempLeft().empty());
  EXPECT_TRUE(view_->isEnabled());
}

TEST_F(PreviewRoadTest, AFolderRowSelectsItsTreeItemAndRecoversNothing) {
  CFileTreeCtrl tree(TREE_KIND_PATH, view_.get());
  ASSERT_TRUE(tree.CreateTree(view_.get(), 2032, M()));
  M().SetActiveTree(tree.Model());
  tree.expandAll();
  // The volume's listing has the folder "docs" as a row.
  Show(Bound(volume_));
  ASSERT_GE(RowOf("docs"), 0);
  ModalWatch watch(nullptr);
  Preview("docs");
  EXPECT_EQ(tree.currentIndex(), tree.Model()->IndexOf(Bound(docs_)));
  EXPECT_TRUE(prompts_.calls().empty());
  EXPECT_EQ(watch.count, 0);
  M().SetActiveTree(nullptr);
}

// Each kind of file opens where it belongs, from a private copy equal to the file, while the
// scan is held paused and the window disabled; afterwards the copy is gone, the scan goes on.
TEST_F(PreviewRoadTest, EachFileOpensInItsWindowFromAnExactPrivateCopy) {
  testsupport::TestProgressStrip strip;
  strip.state = 1;  // scanning
  GetRecoveryGraph()->SetProgressSink(&strip);
  testsupport::ViewerRunsAsSomeoneElse asUser;
  testsupport::RecordingViewer viewer;
  DocumentViewer::Instance().SetCommand(viewer.path);
  testsupport::RecordingUsageReporter usage;

  struct Case {
    const char* name;
    const char* window;  // class of the modal window, "" for none (the desktop viewer)
    int view;            // the dialog's view (kImageView...), -1 otherwise
    bool officeWarning;
  } cases[] = {
      {"photo.jpg", "FileSelCtrl::CFilePreViewDlg", CFilePreViewDlg::kImageView, false},
      {"notes.txt", "FileSelCtrl::CFilePreViewDlg", CFilePreViewDlg::kTextView, false},
      {"letter.rtf", "FileSelCtrl::CRtfPreviewerDlg", -1, false},
      {"fake.doc", "FileSelCtrl::CFilePreViewDlg", CFilePreViewDlg::kTextView, true},
      {"old.doc", "", -1, false},
  };
  int viewerRuns = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.officeWarning) prompts_.ExpectMessageBox(1);
    const size_t callsBefore = prompts_.calls().size();
    const int pausesBefore = strip.pauseCount, continuesBefore = strip.continueCount;
    std::string seenClass, seenTitle, copySha;
    int seenView = -1;
    bool disabled = false, paused = false;
    ModalWatch watch([&](QWidget* modal) {
      seenClass = modal->metaObject()->className();
      seenTitle = modal->windowTitle().toStdString();
      if (auto* dialog = qobject_cast<CFilePreViewDlg*>(modal)) seenView = dialog->CurrentView();
      copySha = OpenCopySha();
      disabled = !view_->isEnabled();
      paused = GetRecoveryGraph()->bPaused.load() == 1;
    });
    Preview(c.name);
    EXPECT_EQ(seenClass, c.window);
    if (*c.window) {
      EXPECT_EQ(seenView, c.view);
      EXPECT_EQ(copySha, ListingSha(c.name));
      EXPECT_TRUE(disabled);
      EXPECT_TRUE(paused);
      EXPECT_EQ(seenTitle.find(c.name), 0u) << seenTitle;
    } else {
      ASSERT_FALSE(viewer.Record(viewerRuns).empty());
      EXPECT_EQ(fattest::Sha256(viewer.Bytes(viewerRuns)), ListingSha(c.name));
      ++viewerRuns;
    }
    EXPECT_EQ(prompts_.calls().size() - callsBefore, c.officeWarning ? 1u : 0u);
    if (c.officeWarning) {
      EXPECT_EQ(prompts_.calls().back().text, PreviewTexts().NotSupportOffice.value);
    }
    EXPECT_EQ(strip.pauseCount - pausesBefore, 1);
    EXPECT_EQ(strip.continueCount - continuesBefore, 1);
    EXPECT_EQ(GetRecoveryGraph()->bPaused.load(), 0);
    EXPECT_TRUE(TempLeft().empty());
    EXPECT_TRUE(view_->isEnabled());
  }
  std::vector<int> perFile{12307, 8489, 8480}, expected;
  for (size_t i = 0; i < std::size(cases); ++i) expected.insert(expected.end(), perFile.begin(), perFile.end());
  EXPECT_EQ(usage.Events(), expected);
  DocumentViewer::Instance().SetCommand(kDocumentViewerCommand);
}

TEST_F(PreviewRoadTest, TheDialogsRecoveryReachesTheHostWhileTheCopyStillExists) {
  bool copyThere = false;
  host_.onRecover = [&] { copyThere = !OpenCopySha().empty(); };
  ModalWatch watch([&](QWidget* modal) {
    auto* dialog = qobject_cast<CFilePreViewDlg*>(modal);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->recoveryButton(), Qt::LeftButton);
  });
  Preview("photo.jpg");
  ASSERT_EQ(host_.recovered.size(), 1u);
  EXPECT_EQ(std::string(host_.recovered[0]->GetProperties()->GetName()), "photo.jpg");
  EXPECT_TRUE(copyThere);
  EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PreviewRoadTest, AReadFaultLeavesNoCopyAndResumesTheScan) {
  testsupport::TestProgressStrip strip;
  strip.state = 1;
  GetRecoveryGraph()->SetProgressSink(&strip);
  mem_->FailNextReads(1000);
  prompts_.ExpectMessageBox(1);
  ModalWatch watch(nullptr);
  Preview("notes.txt");
  EXPECT_EQ(Messages(), std::vector<std::string>{PreviewTexts().CanNotPreview.value});
  EXPECT_EQ(watch.count, 0);
  EXPECT_EQ(strip.continueCount, 1);
  EXPECT_EQ(GetRecoveryGraph()->bPaused.load(), 0);
  EXPECT_TRUE(TempLeft().empty());
  EXPECT_TRUE(view_->isEnabled());
}

// The pane follows the selected row: a picture recovered and decoded on its worker, with the
// picture's own size; its Preview button takes the row down the road; double click does too.
TEST_F(PreviewRoadTest, ThePaneShowsTheSelectedRowAndItsButtonsLeadOn) {
  CWndPreview* pane = view_->preview();
  ASSERT_TRUE(pane->isVisible());
  view_->details()->setCurrentIndex(model_.index(RowOf("photo.jpg"), 0));
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    QCoreApplication::processEvents();
    return pane->hasPicture();
  }));
  EXPECT_EQ(pane->pictureSize(), QSize(1600, 1200));
  EXPECT_LE(std::max(pane->picture().width(), pane->picture().height()), kPaneDecodeSide);
  EXPECT_TRUE(pane->values().contains("1600 x 1200"));
  pane->WaitForRequests();
  EXPECT_TRUE(TempLeft().empty());

  std::string seen;
  {
    ModalWatch watch([&](QWidget* modal) { seen = modal->windowTitle().toStdString(); });
    QTest::mouseClick(pane->previewButton(), Qt::LeftButton);
  }
  EXPECT_EQ(seen.find("photo.jpg"), 0u) << seen;

  view_->details()->setCurrentIndex(model_.index(RowOf("notes.txt"), 0));
  Pump();
  EXPECT_FALSE(pane->hasPicture());
  EXPECT_EQ(pane->nameLine().trimmed().toStdString(), "notes.txt");
  seen.clear();
  {
    ModalWatch watch([&](QWidget* modal) { seen = modal->windowTitle().toStdString(); });
    const QRect cell = view_->details()->visualRect(model_.index(RowOf("notes.txt"), 0));
    testsupport::DoubleClick(view_->details()->viewport(), cell.center());
  }
  EXPECT_EQ(seen.find("notes.txt"), 0u) << seen;

  view_->details()->setCurrentIndex(model_.index(RowOf("letter.rtf"), 0));
  std::string window;
  {
    ModalWatch watch([&](QWidget* modal) { window = modal->metaObject()->className(); });
    QTest::keyClick(view_->details(), Qt::Key_Return);
  }
  EXPECT_EQ(window, "FileSelCtrl::CRtfPreviewerDlg");
  EXPECT_TRUE(TempLeft().empty());
}

// By the keyboard alone: a preview opened with Return gives the focus back to the list when it
// closes (the window is disabled meanwhile, which takes the focus away), and Tab then leaves the
// list for the pane's button, which shows that it has the focus, instead of walking the cells.
TEST_F(PreviewRoadTest, TheListKeepsTheKeyboardThroughAPreviewAndTabLeavesIt) {
  QWidget* list = view_->details();
  view_->activateWindow();
  QApplication::setActiveWindow(view_.get());
  list->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    QCoreApplication::processEvents();
    return list->hasFocus();
  }));
  UiCtrl::ShowFocusCues(list);
  view_->details()->setCurrentIndex(model_.index(RowOf("notes.txt"), 0));
  Pump();
  {
    ModalWatch watch(nullptr);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(watch.count, 1);
  }
  Pump();
  EXPECT_TRUE(view_->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), list);

  QPushButton* button = view_->preview()->previewButton();
  ASSERT_TRUE(button->isVisible());
  QTest::keyClick(list, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), button);
  const QImage before = button->grab().toImage();
  button->clearFocus();
  EXPECT_NE(button->grab().toImage(), before) << "the focused button looks as it does without the focus";
  UiCtrl::ResetFocusCuesForTesting();
}

// The GUI moves over the rows every 2 ms and clears the pane now and then while pictures are
// still recovered and decoded: the pane ends showing the last row only, with every worker ended
// and every temporary file gone.
TEST_F(PreviewRoadTest, RowsChangingFasterThanPicturesDecodeLeaveOnlyTheLastOne) {
  CWndPreview* pane = view_->preview();
  const int photo = RowOf("photo.jpg"), notes = RowOf("notes.txt"), rows = model_.rowCount();
  for (int i = 0; i < 200; ++i) {
    view_->details()->setCurrentIndex(model_.index(i % 3 == 0 ? photo : i % rows, 0));
    if (i % 50 == 49) {
      // What the browser's reset does to the pane; its rows stay listed here.
      view_->ClearPreview();
      view_->preview()->WaitForRequests();
    }
    QTest::qWait(2);
  }
  view_->details()->setCurrentIndex(model_.index(notes, 0));
  view_->preview()->WaitForRequests();
  Pump();
  EXPECT_FALSE(pane->hasPicture()) << "an older row's picture came through";
  EXPECT_EQ(pane->nameLine().trimmed().toStdString(), "notes.txt");
  EXPECT_EQ(pane->requestCount(), 0);
  EXPECT_GT(pane->requestsStarted(), 1u);
  EXPECT_TRUE(TempLeft().empty());
  view_.reset();  // closing joins whatever still runs
  EXPECT_TRUE(TempLeft().empty());
}

// The pane over a folder holding one deleted file of each kind (pane.img.xz): the picture where
// one can be drawn, an ICO among them; the type's own icon (the desktop's, as the list draws it)
// otherwise; never an empty frame.
class PaneKindsTest : public PreviewRoadTest {
 protected:
  PaneKindsTest() {
    image_ = "/preview/pane";
    folder_ = "pane";
    desktopTypes_ = true;
  }
  // The program's own picture extensions, not the view tests' few.
  void SetUp() override {
    PreviewRoadTest::SetUp();
    ImageExtensionList().Load(SELVO_SHIPPED_RESOURCE "FileType.xml");
  }
  void TearDown() override {
    PreviewRoadTest::TearDown();
    ImageExtensionList().Clear();
  }
};

TEST_F(PaneKindsTest, EveryKindShowsItsPictureOrItsTypesIcon) {
  struct Case {
    const char* name;
    QSize picture;  // invalid: the type's icon
  } cases[] = {
      {"notes-file.txt", {}},          {"letter-file.rtf", {}},         {"favicon-32.ico", {32, 32}},
      {"holiday-clip.mkv", {}},        {"photo-small.jpg", {200, 150}}, {"mystery-data.zq9", {}},
  };
  CWndPreview* pane = view_->preview();
  std::vector<QImage> shots;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int row = RowOf(c.name);
    ASSERT_GE(row, 0) << testing::PrintToString(Names());
    view_->details()->setCurrentIndex(model_.index(row, 0));
    if (c.picture.isValid()) {
      ASSERT_TRUE(testsupport::WaitUntil([&] {
        QCoreApplication::processEvents();
        return pane->hasPicture();
      }));
      EXPECT_EQ(pane->pictureSize(), c.picture);
    } else {
      pane->WaitForRequests();
      Pump();
      EXPECT_FALSE(pane->hasPicture());
      FileList_Item* item = M().FolderList().GetItem(row);
      ASSERT_NE(item, nullptr);
      ASSERT_NE(item->TypeRecord, nullptr);
      EXPECT_EQ(pane->ShownIcon().cacheKey(), BrowserIcons::Instance().ByName(item->TypeRecord->IconName).cacheKey())
          << item->TypeRecord->IconName;
      item->Release();
    }
    EXPECT_EQ(pane->nameLine().trimmed().toStdString(), c.name);
    const QImage shot = pane->grab().toImage();
    const UiCtrl::WinRect& frame = pane->layout().picture;
    int drawn = 0;
    for (int y = frame.t + 1; y < frame.b - 1; ++y)
      for (int x = frame.l + 1; x < frame.r - 1; ++x) drawn += shot.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_GT(drawn, 200) << "a blank frame";
    shots.push_back(shot);
  }
  QImage all(shots[0].width() * static_cast<int>(shots.size()), shots[0].height(), QImage::Format_RGB32);
  all.fill(Qt::gray);
  QPainter p(&all);
  for (size_t i = 0; i < shots.size(); ++i) p.drawImage(static_cast<int>(i) * shots[0].width(), 0, shots[i]);
  p.end();
  all.save(SELVO_SHOTS_DIR "pane-icons.png");
  EXPECT_TRUE(TempLeft().empty());
}

}  // namespace
}  // namespace browsertest
