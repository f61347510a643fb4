// The wizard clicked through to a real quick scan of the NTFS test images, through the main
// window, the real pages and the browser: the three trees at the end, the deep-scan offer, the
// image untouched; and a name search that opens the Search tab.

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFontMetrics>
#include <QFileDialog>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/Captions.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/NodeManager.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/MadeUpFolders.h"
#include "filesel/views/Containers.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/RightView.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/views/TabCtrl.h"
#include "filesel/views/TreeCtrl.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "platform/InvokingUser.h"
#include "tests/support/FakeOpener.h"
#include "tests/support/Files.h"
#include "tests/support/NtfsImages.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/ModelCheck.h"
#include "tests/ui/support/MainWindowFlow.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TargetTiles.h"
#include "tests/ui/support/TextRecorder.h"
#include "tests/ui/support/TestPage.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "ui/dialogs/DialogPrompts.h"
#include "ui/dialogs/ExportResult.h"
#include "ui/dialogs/SelExportPathDlg.h"
#include "ui/dialogs/ShellFolderModel.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/RecoveryProgressWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiApp;
using namespace testsupport;
using FileSelCtrl::BrowserTreeModel;

namespace {

// The status line with nothing ticked.
constexpr const char* kNothingSelected = "No files selected: tick the files to recover";

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

// The labels of a tree model, as "parent label/child label" paths from the root's children,
// without the counts in brackets.
std::string Bare(const QString& label) {
  const int cut = label.lastIndexOf(" (");
  return (cut > 0 && label.endsWith(')') ? label.left(cut) : label).toStdString();
}

std::set<std::string> Paths(const BrowserTreeModel& model, const QModelIndex& top) {
  std::set<std::string> out;
  std::vector<std::pair<QModelIndex, std::string>> stack{{top, ""}};
  while (!stack.empty()) {
    auto [index, prefix] = stack.back();
    stack.pop_back();
    for (int r = 0; r < model.rowCount(index); ++r) {
      const QModelIndex c = model.index(r, 0, index);
      const std::string p = prefix + "/" + Bare(model.LabelOf(c));
      out.insert(p);
      stack.push_back({c, p});
    }
  }
  return out;
}

std::set<std::string> Labels(const BrowserTreeModel& model, const QModelIndex& top) {
  std::set<std::string> out;
  std::vector<QModelIndex> stack{top};
  while (!stack.empty()) {
    const QModelIndex index = stack.back();
    stack.pop_back();
    for (int r = 0; r < model.rowCount(index); ++r) {
      const QModelIndex c = model.index(r, 0, index);
      out.insert(model.LabelOf(c).toStdString());
      stack.push_back(c);
    }
  }
  return out;
}

QByteArray Sha256(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&f);
  return hash.result();
}

class ScanPageFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallFlowBrowser(browser_, prompts_); }
  void TearDown() override {
    window_.reset();
    ReleaseFlowBrowser(browser_);
  }

  // Writes the image and names it as drive 0.
  std::string InstallImage(const char* name, const char* suffix) {
    image_ = tmp_.file(name);
    std::ofstream out(image_, std::ios::binary);
    const auto& bytes = NtfsImage(name);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    InstallDriveTable(ParseDriveList(image_ + suffix));
    return image_;
  }

  // A compressed fixture image written out and named as drive 0.
  void InstallFixtureImage(const std::string& fixture) {
    image_ = tmp_.file("disk.img");
    const std::vector<uint8_t> bytes = ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/" + fixture);
    ASSERT_FALSE(bytes.empty()) << fixture;
    std::ofstream(image_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    InstallDriveTable(ParseDriveList(image_));
  }

  void OpenWindow() { OpenMainWindow(window_, pages_); }
  void Post(int id, QWidget* sender) { PostCommand(window_.get(), id, sender); }
  // Next, the NTFS tile, Scan.
  void ClickThroughToTheScan() { testsupport::ClickThroughToTheScan(*window_, pages_, "TESTVOL"); }

  // Opens the window and scans the installed image to its end, everything filed and posted; null
  // when the scan did not end.
  UiCtrl::RecoveryGraphWnd* ScanToTheEnd() {
    OpenWindow();
    ClickThroughToTheScan();
    UiCtrl::RecoveryGraphWnd* page = pages_.scan();
    if (!WaitForTheEnd() || !PumpUntil([&] { return manager_->PendingCount() == 0; })) return nullptr;
    RunPosted();
    return page;
  }

  bool WaitForTheEnd() {
    UiCtrl::RecoveryGraphWnd* page = pages_.scan();
    return PumpUntil([&] { return ScanShownEnded(page); }, 60000);
  }

  FileSelCtrl::CWndLeftView* Left() { return ScanBrowser(pages_)->leftView(); }
  BrowserTreeModel& Model(int tree) { return *Left()->tree(tree)->Model(); }

  // A click on the check box of a row of the Path tree.
  void ClickBox(const QModelIndex& index) {
    FileSelCtrl::CFileTreeCtrl* tree = Left()->tree(0);
    tree->scrollTo(index);
    const QRect row = tree->visualRect(index);
    ASSERT_TRUE(row.isValid()) << Model(0).LabelOf(index).toStdString();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                      FileSelCtrl::CFileTreeCheckDelegate::CheckRect(row).center());
    RunPosted();
  }

  // Clears every check with the root's box, then checks the first folder named `name` (the
  // tree expanded on the way): the selected-files text then starts with `selected`.
  void CheckOnlyTheFolder(const std::string& name, const std::string& selected) {
    BrowserTreeModel& path = Model(0);
    UiCtrl::RecoveryGraphWnd* page = pages_.scan();
    QModelIndex folder;
    std::vector<QModelIndex> stack{path.RootIndex()};
    while (!stack.empty() && !folder.isValid()) {
      const QModelIndex at = stack.back();
      stack.pop_back();
      for (int r = 0; r < path.rowCount(at); ++r) {
        const QModelIndex c = path.index(r, 0, at);
        if (Bare(path.LabelOf(c)) == name && !folder.isValid()) folder = c;
        Left()->tree(0)->expand(c);
        stack.push_back(c);
      }
    }
    ASSERT_TRUE(folder.isValid()) << name;
    ASSERT_TRUE(PumpUntil([&] { return !page->selectedTipText().empty(); }, 10000));
    ClickBox(path.RootIndex());
    ASSERT_TRUE(PumpUntil([&] { return page->selectedTipText() == kNothingSelected; }, 10000)) << page->selectedTipText();
    ClickBox(folder);
    ASSERT_TRUE(PumpUntil([&] { return page->selectedTipText().rfind(selected, 0) == 0; }, 10000))
        << page->selectedTipText();
  }

  // The strip's save link after a scan or load: shown, and after the found-files summary.
  void ExpectSaveLinkClearOfTheSummary() {
    UiCtrl::RecoveryProgressWnd& strip = pages_.scan()->strip();
    UiCtrl::UiItem* saveLink = strip.item(UiCtrl::RecoveryProgressWnd::kSaveLink);
    ASSERT_NE(saveLink, nullptr);
    ASSERT_TRUE(saveLink->IsShown());
    strip.grab();
    EXPECT_GE(saveLink->GetRect().l,
              UiCtrl::RecoveryProgressWnd::kSummaryLeft +
                  QFontMetrics(UiCtrl::CUIResourceManager::Instance()->GetFont(15, 100, false))
                      .horizontalAdvance(QString::fromStdString(strip.foundSummary())));
  }

  void RunFlow(const char* image, const char* suffix);
  // Scans the fixture image through the tile, saves the result, goes home and loads it; a
  // picture of the window after the load when `shot` names one.
  void SaveAndLoad(const char* fixture, const char* tile, const char* shot = nullptr);

  ShippedDir dir_;
  TempDir tmp_;
  RecordingPrompts prompts_;
  UiCtrl::IPrompts* before_ = nullptr;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager> manager_;
  std::unique_ptr<FileSelCtrl::CFileSelCtrlConfig> config_;
  FlowBrowser browser_{before_, manager_, config_};
  WizardPages pages_;
  std::unique_ptr<CQorUIDlg> window_;
  std::string image_;
};

// What the truth says the trees must hold, in the trees' own words.
struct Expected {
  std::set<std::string> folders;
  std::set<std::string> dates;
  int files = 0, txt = 0, other = 0;  // "Other": extensions the type tree has no folder for
};

Expected FromTruth(const std::string& image) {
  Expected e;
  for (const JsonValue& entry : NtfsTruth(image)["entries"].items) {
    if (!FoundDeleted(entry) || entry["kind"].text == "folder") continue;
    const std::string path = entry["path"].text;
    for (size_t cut = path.rfind('/'); cut != 0 && cut != std::string::npos; cut = path.rfind('/', cut - 1))
      e.folders.insert(path.substr(0, cut));
    ++e.files;
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string ext = name.find('.') == std::string::npos ? "" : name.substr(name.rfind('.') + 1);
    if (ext == "txt") ++e.txt;
    else if (ext != "jpg" && ext != "png") ++e.other;
    const uint64_t ft = std::stoull(entry["mtime"].text);
    const time_t t = static_cast<time_t>(ft / 10000000ULL - 11644473600ULL);
    tm parts{};
    gmtime_r(&t, &parts);
    const int year = parts.tm_year + 1900;
    if (year >= 2017 && year <= 2026) {
      e.dates.insert("/" + std::to_string(year));
      e.dates.insert("/" + std::to_string(year) + "/" + FileSelCtrl::GetMonthCaption(parts.tm_mon));
    } else {
      e.dates.insert("/Other");
    }
  }
  return e;
}

void ScanPageFlowTest::RunFlow(const char* imageName, const char* suffix) {
  const std::string image = InstallImage(imageName, suffix);
  const QByteArray hashBefore = Sha256(image);
  ASSERT_FALSE(hashBefore.isEmpty());
  // The trees' models are checked from the scan's start to the browser's release, through the
  // notices of the scan, the search tab and the tab changes.
  ModelCheck modelCheck;
  OpenWindow();
  ClickThroughToTheScan();
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_NE(page->browser(), nullptr);
  for (int k = 0; k < 3; ++k) ModelCheck::Watch(&Model(k));
  EXPECT_FALSE(page->homeItem()->enabled());
  SaveShot(*page, "scan-page-scanning.png");
  ASSERT_TRUE(WaitForTheEnd()) << GetRecoveryGraph()->IsScanRunning() << page->strip().model().running()
                               << page->homeItem()->enabled();
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();

  const Expected e = FromTruth(imageName);
  // The trees not shown relabel when their tab is chosen: a file filed at the scan's very end
  // (a deleted file completed once the walk is over) may not be counted in them before that.
  for (int k = 1; k < 3; ++k)
    if (Left()->tree(k)->IsStale()) Left()->tree(k)->RefreshChecks(true);

  BrowserTreeModel& path = Model(0);
  EXPECT_EQ(path.LabelOf(path.RootIndex()).toStdString(), "TESTVOL (*:NTFS)");
  std::set<std::string> folders = Paths(path, path.RootIndex());
  std::erase_if(folders, [](const std::string& p) { return p.rfind("/LostFiles", 0) == 0; });
  EXPECT_EQ(folders, e.folders);
  EXPECT_TRUE(e.folders.count("/gone/sub"));

  BrowserTreeModel& type = Model(1);
  EXPECT_EQ(type.LabelOf(type.RootIndex()).toStdString(), "All File Types (" + std::to_string(e.files) + ")");
  const std::string txtLabel = "txt (" + std::to_string(e.txt) + ")";
  const std::set<std::string> typeLabels = Labels(type, type.RootIndex());
  EXPECT_TRUE(typeLabels.count(txtLabel));
  EXPECT_TRUE(typeLabels.count("Other (" + std::to_string(e.other) + ")"));
  bool txtUnderCategory = false;
  for (int r = 0; r < type.rowCount(type.RootIndex()); ++r) {
    const QModelIndex category = type.index(r, 0, type.RootIndex());
    for (int c = 0; c < type.rowCount(category); ++c)
      txtUnderCategory |= type.LabelOf(type.index(c, 0, category)).toStdString() == txtLabel;
  }
  EXPECT_TRUE(txtUnderCategory);

  BrowserTreeModel& date = Model(2);
  std::set<std::string> dates = Paths(date, date.RootIndex());
  EXPECT_EQ(dates, e.dates);

  EXPECT_EQ(prompts_.Count(GetLangString("canDeepScan")), 1);
  EXPECT_TRUE(page->homeItem()->enabled());
  SaveShot(*page, "scan-page-deep-offer.png");

  // A name search typed into the strip's box: the wait tip, then the Search tab with the match
  // (upper-case letters with diacritics find the lower-case name); closing the tab clears the
  // box and brings back the tree tab chosen before.
  const int treeTab = Left()->currentTabId();
  QLineEdit* box = page->strip().searchBox();
  ASSERT_NE(box, nullptr);
  QApplication::setActiveWindow(window_.get());
  box->show();
  box->setFocus();
  box->setText(QString::fromUtf8("\xC3\x9CN\xC3\x8F"));  // "ÜNÏ"
  QTest::keyClick(box, Qt::Key_Return);
  RunPosted();
  ASSERT_TRUE(PumpUntil([&] { return Left()->searchChosen() && !page->searchRunning(); }))
      << page->strip().searchActive() << " " << prompts_.tips.size() << " " << page->strip().model().running();
  RunPosted();
  {
    std::lock_guard<std::mutex> lock(prompts_.mutex);
    EXPECT_NE(std::find(prompts_.tips.begin(), prompts_.tips.end(), GetLangString("Wait4Search")),
              prompts_.tips.end());
  }
  // Each hit with the folder it lies in, in a column of its own.
  std::set<std::string> found;
  FileSelCtrl::CFileListData& results = manager_->SearchList();
  for (int i = 0; i < results.GetCount(); ++i) {
    if (FileSelCtrl::FileList_Item* item = results.GetItem(i)) {
      found.insert(item->Folder + " " + item->Name);
      item->Release();
    }
  }
  EXPECT_TRUE(found.count("/ del_\xC3\xBCn\xC3\xAF_\xF0\x9F\x98\x80.txt")) << ::testing::PrintToString(found);
  // The right pane shows the results, and the folder's list again once the tab closes.
  auto* top = static_cast<FileSelCtrl::BrowserWindows*>(page->browser()->Windows())->container();
  EXPECT_EQ(top->listModel()->list(), &results);
  EXPECT_EQ(top->listModel()->rowCount(), results.GetCount());
  auto* details = static_cast<FileSelCtrl::RightView*>(top->rightView())->details();
  EXPECT_FALSE(details->isColumnHidden(FileSelCtrl::COL_PATH));
  EXPECT_EQ(top->listModel()->headerData(FileSelCtrl::COL_PATH, Qt::Horizontal).toString(), "Path");
  SaveShot(*page, "scan-page-search.png");
  auto* windows = static_cast<FileSelCtrl::BrowserWindows*>(page->browser()->Windows());
  EXPECT_TRUE(windows->container()->CloseSearchTab());
  RunPosted();
  EXPECT_TRUE(box->text().isEmpty());
  EXPECT_FALSE(Left()->searchChosen());
  EXPECT_EQ(Left()->currentTabId(), treeTab);
  EXPECT_EQ(top->listModel()->list(), &manager_->FolderList());
  EXPECT_EQ(manager_->SearchList().GetView(), nullptr);
  EXPECT_TRUE(details->isColumnHidden(FileSelCtrl::COL_PATH));

  // The Type and Time tabs.
  Left()->tabCtrl()->SelectItem(2, true);
  Left()->SelectTab(2);
  RunPosted();
  EXPECT_TRUE(Left()->tree(1)->isVisible());
  SaveShot(*page, "scan-page-type-tab.png");
  Left()->tabCtrl()->SelectItem(3, true);
  Left()->SelectTab(3);
  RunPosted();
  SaveShot(*page, "scan-page-time-tab.png");

  // Closing: the browser goes with the page's quit, and the image was only read.
  window_->close();
  RunPosted();
  EXPECT_FALSE(FileSelCtrl::CFileSelCtrl::HasInstance());
  EXPECT_EQ(Sha256(image), hashBefore);
  EXPECT_EQ(modelCheck.Complaints(), std::vector<std::string>{});
}

TEST_F(ScanPageFlowTest, AQuickScanOfThe512ByteImageFillsTheThreeTrees) { RunFlow("ntfs512", ""); }

TEST_F(ScanPageFlowTest, AQuickScanOfThe4KImageFillsTheThreeTrees) { RunFlow("ntfs4k", "@4096"); }

// The scan page in another language: the browser goes up in the test, on its own Resource/
// copy, with type names, dates and icons in the list as the program shows them.
class LanguageScanPageTest : public ScanPageFlowTest {
 protected:
  void SetUp() override {}
  void TearDown() override {
    ScanPageFlowTest::TearDown();
    SetCurrentLanguageFile(0, "English.dat");
    UiCtrl::CLanguageConfig::Instance().SetLanguage(0, "English.dat");
  }
  void UseLanguage(int language, const char* file) {
    namespace fs = std::filesystem;
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", tmp_.file("Resource"), fs::copy_options::recursive);
    browser_.pictures = true;
    InstallFlowBrowser(browser_, prompts_, tmp_.file("Resource") + "/");
    ASSERT_GE(SetCurrentLanguageFile(language, file), 0);
    UiCtrl::CLanguageConfig::Instance().SetLanguage(language, file);
  }
};

// In German after a quick scan: the strip, the trees and the footer speak German, and the
// picture shows whether anything is cut.
TEST_F(LanguageScanPageTest, GermanAfterAQuickScan) {
  ASSERT_NO_FATAL_FAILURE(UseLanguage(2, "Deutsch.dat"));
  InstallImage("ntfs512", "");
  UiCtrl::RecoveryGraphWnd* page = ScanToTheEnd();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(prompts_.Count(GetLangString("canDeepScan")), 1);
  EXPECT_EQ(GetLangString("DeepScan"), "Tiefensuche");
  BrowserTreeModel& type = Model(1);
  EXPECT_EQ(type.LabelOf(type.RootIndex()).toStdString(),
            "Alle Dateitypen (" + std::to_string(FromTruth("ntfs512").files) + ")");
  // The browser's own texts: tabs, column headings, the preview pane's button.
  EXPECT_EQ(Left()->tabCtrl()->model().Find(1)->caption, "Pfad");
  auto* top = static_cast<FileSelCtrl::BrowserWindows*>(page->browser()->Windows())->container();
  EXPECT_EQ(top->listModel()->headerData(FileSelCtrl::COL_SIZE, Qt::Horizontal).toString(), QString::fromUtf8("Größe"));
  auto* right = qobject_cast<FileSelCtrl::RightView*>(top->rightView());
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(right->preview()->previewButton()->text(), "Vorschau");
  // Every found file is checked after the scan: the footer counts them in German.
  EXPECT_TRUE(PumpUntil([&] { return !page->selectedTipText().empty(); }, 10000));
  EXPECT_NE(page->selectedTipText().find("Dateien ausgew"), std::string::npos) << page->selectedTipText();
  RunPosted();
  SaveShot(*page, "scan-page-german.png");
  window_->close();
  RunPosted();
}

// ---- recovering, saving and loading through the real dialogs ----

// The program's prompts with their real dialogs, driven by the test: boxes are answered OK and
// recorded; the destination dialog is led to a folder; the summary is read and closed.
class DrivenPrompts : public UiDialogs::DialogPrompts {
 public:
  int MessageBox(QWidget*, const std::string& text, const char*, int, const char*) override {
    boxes.push_back(text);
    return UiCtrl::kIdOk;
  }
  int WaitTip(QWidget*, const UiCtrl::WaitTipRequest&) override { return 1; }
  int ChooseExportFolder(QWidget* owner, const UiCtrl::ExportFolderRequest& request, std::string& folder) override {
    WhenModal([this](QWidget* w) {
      auto* dialog = qobject_cast<UiDialogs::SelExportPathDlg*>(w);
      if (!dialog) return false;
      // Open the home in the tree and pick the destination folder inside it.
      UiDialogs::ShellFolderModel& model = *dialog->model();
      const QModelIndex home = model.homeIndex();
      dialog->tree()->expand(home);
      for (int r = 0; r < model.rowCount(home); ++r)
        if (model.index(r, 0, home).data().toString() == QString::fromStdString(pickName))
          dialog->tree()->setCurrentIndex(model.index(r, 0, home));
      UiCtrl::PostUiMessage(dialog, UiCtrl::kWmCommand, UiDialogs::SelExportPathDlg::kOkId);
      return true;
    });
    return DialogPrompts::ChooseExportFolder(owner, request, folder);
  }
  int ShowExportResult(QWidget* owner, const UiCtrl::ExportSummary& summary) override {
    WhenModal([this](QWidget* w) {
      auto* dialog = qobject_cast<UiDialogs::ExportResult*>(w);
      if (!dialog) return false;
      const UiCtrl::ExportSummary& s = dialog->summary;
      Summary recorded{s.success, s.recovered, s.failed, s.partial, s.folder, {}};
      for (const UiCtrl::ExportFileIssue& issue : s.issues) recorded.listed.push_back(issue.path);
      for (const UiCtrl::ExportRenamed& renamed : s.renamed) recorded.listed.push_back(renamed.path);
      summaries.push_back(recorded);
      UiCtrl::PostUiMessage(dialog, UiCtrl::kWmCommand, UiDialogs::ExportResult::kCloseId);
      return true;
    });
    return DialogPrompts::ShowExportResult(owner, summary);
  }

  // The main menu's answer (a language), once.
  int PopupMenu(QWidget*, const std::vector<UiCtrl::MenuEntry>&, int, int) override {
    const int chosen = menuAnswer;
    menuAnswer = 0;
    return chosen;
  }
  int menuAnswer = 0;

  // Runs act on the modal widget once it is up (act answers whether it was the one expected).
  static void WhenModal(std::function<bool(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
      QWidget* w = QApplication::activeModalWidget();
      if (w && act(w)) timer->deleteLater(), timer->stop();
    });
    timer->start();
  }

  struct Summary {
    bool success;
    int64_t recovered, failed, partial;
    std::string folder;
    std::vector<std::string> listed;  // the paths its list names (files not whole, renamed ones)
  };
  std::string pickName;
  std::vector<std::string> boxes;
  std::vector<Summary> summaries;
};

// The real file chooser: checks where it opened and what it offered, then takes the name.
void AnswerFileDialog(const std::string& expectDir, const std::string& expectNamePrefix, const std::string& answer) {
  DrivenPrompts::WhenModal([=](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (!dialog) return false;
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), expectDir);
    if (!expectNamePrefix.empty()) {
      auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
      EXPECT_TRUE(edit && edit->text().startsWith(QString::fromStdString(expectNamePrefix)))
          << (edit ? edit->text().toStdString() : "no name box");
    }
    if (!expectNamePrefix.empty()) SaveShot(*dialog, "flow-save-dialog.png");
    dialog->selectFile(QString::fromStdString(answer));
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    return true;
  });
}

// The real file chooser, answered as a person types: the file's name into its name box (it opens
// in the file's folder), then Return.
void TypeIntoFileDialog(const std::string& expectDir, const std::string& name) {
  DrivenPrompts::WhenModal([=](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (!dialog) return false;
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), expectDir);
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    EXPECT_NE(edit, nullptr);
    if (!edit) return true;
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromStdString(name));
    // The completer's list of what matches the typed text goes, as Escape takes it away.
    if (QCompleter* completer = edit->completer(); completer && completer->popup()->isVisible())
      completer->popup()->hide();
    QTest::keyClick(edit, Qt::Key_Return);
    QPointer<QFileDialog> open(dialog);
    QTimer::singleShot(5000, [open, edit] {
      if (!open || !open->isVisible()) return;
      auto* box = open->findChild<QDialogButtonBox*>();
      QPushButton* accept = box ? box->button(QDialogButtonBox::Open) : nullptr;
      ADD_FAILURE() << "Return did not take the typed path: the name box reads \"" << edit->text().toStdString()
                    << "\", Open is " << (accept && accept->isEnabled() ? "enabled" : "disabled")
                    << (accept && accept->isDefault() ? " and the default" : "") << ", focus on "
                    << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
      open->reject();
    });
    return true;
  });
}

// The real file chooser, closed with Cancel.
void CancelFileDialog() {
  DrivenPrompts::WhenModal([](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (!dialog) return false;
    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    return true;
  });
}

// What a recovery wrote: the one "Recovered data ..." folder in out and the root folder in it.
struct Recovered {
  std::string dataFolder, root;
};
Recovered FindRecovered(const std::string& out) {
  namespace fs = std::filesystem;
  Recovered r;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().filename().string().rfind("Recovered data ", 0) == 0) r.dataFolder = e.path().string();
  if (r.dataFolder.empty()) return r;
  for (const auto& e : fs::directory_iterator(r.dataFolder)) r.root = e.path().string();
  return r;
}

// The invoking user 4321 with a home of their own holding "out", for the time of a test.
struct UserWithAHome {
  UserWithAHome() {
    home = homeBase.file("u");
    std::filesystem::create_directories(home + "/out");
    setenv("SUDO_UID", "4321", 1);
    setenv("SUDO_GID", "4321", 1);
    if (geteuid() == 0) {
      EXPECT_EQ(chown(home.c_str(), 4321, 4321), 0);
      EXPECT_EQ(chown((home + "/out").c_str(), 4321, 4321), 0);
    }
    user.uid = user.gid = 4321;
    user.name = "u";
    user.home = home;
    SetInvokingUserForTesting(&user);
  }
  ~UserWithAHome() {
    SetInvokingUserForTesting(nullptr);
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
  }
  TempDir homeBase;
  std::string home;
  InvokingUser user;
};

// A recovery driven from the window into the invoking user's "out": the user, the prompts that
// answer the real dialogs, and the opener the summary calls.
struct DrivenRecovery {
  DrivenRecovery() {
    prompts.pickName = "out";
    UiCtrl::SetPrompts(&prompts);
  }
  UserWithAHome user;
  DrivenPrompts prompts;
  FakeOpener opener;
};

std::string Hex(const QByteArray& bytes) { return bytes.toHex().toStdString(); }

TEST_F(ScanPageFlowTest, CheckedFoldersComeBackIntoTheUsersFolderAndASavedResultLoadsAgain) {
  namespace fs = std::filesystem;
  const bool root = geteuid() == 0;
  DrivenRecovery driven;
  const std::string& home = driven.user.home;
  DrivenPrompts& prompts = driven.prompts;
  FakeOpener& opener = driven.opener;
  LocalTime now{2026, 7, 3, 16, 5, 9, 0};
  SetLocalTimeForTesting(&now);

  const std::string image = InstallImage("ntfs512", "");
  const QByteArray hashBefore = Sha256(image);
  UiCtrl::RecoveryGraphWnd* page = ScanToTheEnd();
  ASSERT_NE(page, nullptr);

  // Only "comp" and "gone": the volume's box clears every file, then theirs are clicked on.
  BrowserTreeModel& path = Model(0);
  ClickBox(path.RootIndex());
  ASSERT_TRUE(PumpUntil([&] { return page->selectedTipText() == kNothingSelected; }, 10000)) << page->selectedTipText();
  std::set<std::string> tops;
  for (int r = 0; r < path.rowCount(path.RootIndex()); ++r) {
    const QModelIndex c = path.index(r, 0, path.RootIndex());
    const std::string label = Bare(path.LabelOf(c));
    tops.insert(label);
    if (label == "comp" || label == "gone") ClickBox(c);
  }
  ASSERT_TRUE(tops.count("comp") && tops.count("gone"));
  ASSERT_TRUE(PumpUntil([&] { return page->selectedTipText().rfind("Selected 5 files", 0) == 0; }, 10000))
      << page->selectedTipText();

  // Recover: the real destination dialog, progress and summary.
  ASSERT_TRUE(page->recoverItem()->enabled());
  Click(page, Centre(page->recoverItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(prompts.summaries.size(), 1u);
  EXPECT_TRUE(prompts.summaries[0].success);
  EXPECT_EQ(prompts.summaries[0].recovered, 5);
  EXPECT_EQ(prompts.summaries[0].failed, 0);
  const Recovered first = FindRecovered(home + "/out");
  EXPECT_EQ(fs::path(first.dataFolder).filename(), "Recovered data 07-03-2026 at 16_05_09");
  EXPECT_EQ(opener.folders, std::vector<std::string>{first.dataFolder});
  ASSERT_FALSE(first.root.empty());

  // Every surviving truth entry below the two folders, with its bytes and time; all made is the
  // user's.
  std::vector<std::string> made{first.dataFolder, first.root};
  int files = 0;
  for (const JsonValue& entry : NtfsTruth("ntfs512")["entries"].items) {
    const std::string p = entry["path"].text;
    if (!entry["survived"].boolean || (p.rfind("/comp/", 0) != 0 && p.rfind("/gone", 0) != 0)) continue;
    const std::string at = first.root + p;
    made.push_back(at);
    if (entry["kind"].text == "folder") continue;
    ++files;
    EXPECT_EQ(Hex(Sha256(at)), entry["sha256"].text) << p;
    struct stat st {};
    ASSERT_EQ(stat(at.c_str(), &st), 0) << p;
    const uint64_t ft = std::stoull(entry["mtime"].text);
    EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(ft / 10000000ULL) - 11644473600LL) << p;
    EXPECT_EQ(st.st_mtim.tv_nsec, static_cast<long>(ft % 10000000ULL) * 100) << p;
  }
  EXPECT_EQ(files, 5);
  made.push_back(first.root + "/comp");
  if (!root) {
    std::cout << "[  SKIPPED ] ownership: only root can give files away\n";
  } else {
    for (const std::string& m : made) {
      struct stat st {};
      ASSERT_EQ(lstat(m.c_str(), &st), 0) << m;
      EXPECT_EQ(st.st_uid, 4321u) << m;
      EXPECT_EQ(st.st_gid, 4321u) << m;
    }
  }

  // Save (206): the real save dialog in the user's SaveScan with the default name.
  const std::string saveScan = home + "/SaveScan";
  const std::string rsf = saveScan + "/flow.rsf";
  // The strip offers it after the scan: its link, after the found-files summary and clear of it.
  UiCtrl::RecoveryProgressWnd& strip = page->strip();
  UiCtrl::UiItem* saveLink = strip.item(UiCtrl::RecoveryProgressWnd::kSaveLink);
  ExpectSaveLinkClearOfTheSummary();
  SaveShot(*window_, "scan-page-save-link-ntfs.png");
  AnswerFileDialog(saveScan, GetRecoveryGraph()->TargetCaption + "_07-03-2026 at 16_05_09", "flow");
  Click(&strip, Centre(saveLink->GetRect()));
  RunPosted();
  ASSERT_TRUE(PumpUntil([&] { return !prompts.boxes.empty() && prompts.boxes.back() == GetLangString("ExportOk"); }))
      << (prompts.boxes.empty() ? "" : prompts.boxes.back());
  struct stat saved {};
  ASSERT_EQ(lstat(rsf.c_str(), &saved), 0);
  if (root) {
    EXPECT_EQ(saved.st_uid, 4321u);
    struct stat folder {};
    ASSERT_EQ(lstat(saveScan.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, 4321u);
  }

  // Home (203), then load (299) the file: the scan page with the loaded trees.
  Click(page, Centre(page->homeItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(window_->currentPage(), pages_.fileType());
  EXPECT_EQ(manager_->PendingCount(), 0);
  AnswerFileDialog(saveScan, "", rsf);
  Post(299, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return window_->currentPage() == pages_.scan(); }));
  EXPECT_EQ(GetRecoveryGraph()->GetScanMode(), RECOVERY_MODE_LOADED);
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  // The loaded trees; only "comp" is checked this time.
  CheckOnlyTheFolder("comp", "Selected 3 files");
  ASSERT_FALSE(HasFatalFailure());

  // Recovering it again gives the same bytes.
  fs::remove_all(first.dataFolder);
  now.second = 10;
  Click(page, Centre(page->recoverItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(prompts.summaries.size(), 2u);
  EXPECT_EQ(prompts.summaries[1].recovered, 3);
  EXPECT_EQ(prompts.summaries[1].failed, 0);
  const Recovered second = FindRecovered(home + "/out");
  ASSERT_FALSE(second.root.empty());
  std::map<std::string, std::string> again;  // file name -> path written
  for (const auto& e : fs::recursive_directory_iterator(second.root))
    if (e.is_regular_file()) again[e.path().filename().string()] = e.path().string();
  EXPECT_EQ(again.size(), 3u);
  for (const char* p : {"/comp/del_text.txt", "/comp/del_random.bin", "/comp/del_holes.bin"}) {
    const std::string at = again[fs::path(p).filename().string()];
    bool known = false;
    for (const JsonValue& entry : NtfsTruth("ntfs512")["entries"].items)
      if (entry["path"].text == p) {
        known = true;
        EXPECT_EQ(Hex(Sha256(at)), entry["sha256"].text) << p;
      }
    EXPECT_TRUE(known) << p;
  }

  // Home again, and a damaged result file: "ImportFailed", the wizard stays, the browser is empty.
  Click(page, Centre(page->homeItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(window_->currentPage(), pages_.fileType());
  const std::string damaged = saveScan + "/damaged.rsf";
  {
    std::ifstream in(rsf, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    bytes.resize(bytes.size() / 2);
    std::ofstream(damaged, std::ios::binary) << bytes;
  }
  AnswerFileDialog(saveScan, "", damaged);
  Post(299, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return prompts.boxes.back() == GetLangString("ImportFailed"); }))
      << prompts.boxes.back();
  RunPosted();
  EXPECT_EQ(window_->currentPage(), pages_.fileType());
  EXPECT_EQ(path.rowCount(path.RootIndex()), 0);

  // A file that is not a ".rsf" is refused by name before it is read; a cancelled load says
  // nothing at all.
  const std::string notRsf = saveScan + "/notes.txt";
  std::ofstream(notRsf) << "not a scan result";
  AnswerFileDialog(saveScan, "", notRsf);
  Post(299, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return prompts.boxes.back() == GetLangString("InvalidRsf"); }))
      << prompts.boxes.back();
  RunPosted();
  EXPECT_EQ(window_->currentPage(), pages_.fileType());
  const size_t boxesBefore = prompts.boxes.size();
  CancelFileDialog();
  Post(299, nullptr);
  RunPosted();
  EXPECT_EQ(prompts.boxes.size(), boxesBefore);
  EXPECT_EQ(window_->currentPage(), pages_.fileType());

  window_->close();
  RunPosted();
  SetLocalTimeForTesting(nullptr);
  EXPECT_EQ(Sha256(image), hashBefore);
}

// A drive image cut short after its MFT: the quick scan still lists the deleted files, and a
// recovery of all of them leaves on disk exactly the files the summary counts as recovered or
// partly recovered; nothing of a failed one.
TEST_F(ScanPageFlowTest, ATruncatedImageLeavesOnDiskWhatTheSummaryCounts) {
  namespace fs = std::filesystem;
  DrivenRecovery driven;
  DrivenPrompts& prompts = driven.prompts;
  FakeOpener& opener = driven.opener;

  // Cut a little after the MFT's first records: the files' data past it is gone.
  const std::string image = InstallImage("ntfs512", "");
  const auto& bytes = NtfsImage("ntfs512");
  uint16_t bytesPerSector = 0;
  uint64_t mftCluster = 0;
  std::memcpy(&bytesPerSector, bytes.data() + 0x0B, 2);
  std::memcpy(&mftCluster, bytes.data() + 0x30, 8);
  const uint64_t mft = mftCluster * bytes[0x0D] * bytesPerSector;
  const uint64_t cut = std::min<uint64_t>(mft + 256 * 1024, bytes.size() / 2 + mft);
  ASSERT_LT(cut, bytes.size());
  ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(cut)), 0);
  InstallDriveTable(ParseDriveList(image));

  UiCtrl::RecoveryGraphWnd* page = ScanToTheEnd();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->recoverItem()->enabled());
  Click(page, Centre(page->recoverItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(prompts.summaries.size(), 1u);
  const auto& summary = prompts.summaries[0];
  // The folder the summary opened is the one the run made.
  ASSERT_EQ(opener.folders.size(), 1u);
  const std::string made = opener.folders[0];
  // The report beside the files names the ones that did not come back; it is no recovered file.
  int64_t onDisk = 0;
  bool report = false;
  for (const auto& e : fs::recursive_directory_iterator(made)) {
    if (!e.is_regular_file()) continue;
    if (e.path().filename() == "Recovery report.txt") report = true;
    else ++onDisk;
  }
  EXPECT_TRUE(report);
  EXPECT_EQ(onDisk, summary.recovered + summary.partial)
      << summary.recovered << " recovered, " << summary.partial << " partial, " << summary.failed << " failed";
  EXPECT_GT(summary.failed + summary.partial, 0);  // the cut took something
  EXPECT_EQ(summary.success, onDisk > 0);  // anything written: the folder is shown
  window_->close();
  RunPosted();
}

// A FAT32 volume's quick scan saved from the strip's link, then loaded in a new start: the same
// files found, and a deleted folder checked after the load comes back byte for byte.
TEST_F(ScanPageFlowTest, AFat32ScanSavedFromTheStripLoadsTheSameAndItsFolderComesBack) {
  namespace fs = std::filesystem;
  DrivenRecovery driven;
  DrivenPrompts& prompts = driven.prompts;
  FakeOpener& opener = driven.opener;
  image_ = tmp_.file("fat32.img");
  const std::vector<uint8_t> bytes = ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/fat/fat32.img.xz");
  ASSERT_FALSE(bytes.empty());
  std::ofstream(image_, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  InstallDriveTable(ParseDriveList(image_));
  OpenWindow();
  testsupport::ClickThroughToTheScan(*window_, pages_, "FAT32");
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  UiCtrl::RecoveryProgressWnd& strip = page->strip();
  const std::string found = strip.foundSummary();
  ASSERT_EQ(found.rfind("Found ", 0), 0u) << found;
  ExpectSaveLinkClearOfTheSummary();
  SaveShot(*window_, "scan-page-save-link.png");

  // Save from the strip into a folder of the user's choosing, Home, a new start, Load: the
  // load opens where the save went.
  const std::string saveScan = driven.user.home + "/SaveScan";
  const std::string elsewhere = driven.user.home + "/Elsewhere";
  fs::create_directories(elsewhere);
  const std::string rsf = elsewhere + "/fat32.rsf";
  AnswerFileDialog(saveScan, "", elsewhere + "/fat32");
  Click(&strip, Centre(strip.item(UiCtrl::RecoveryProgressWnd::kSaveLink)->GetRect()));
  RunPosted();
  ASSERT_TRUE(PumpUntil([&] { return !prompts.boxes.empty() && prompts.boxes.back() == GetLangString("ExportOk"); }));
  ASSERT_TRUE(fs::exists(rsf));
  Click(page, Centre(page->homeItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(window_->currentPage(), pages_.fileType());
  AnswerFileDialog(elsewhere, "", rsf);
  Post(299, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return window_->currentPage() == pages_.scan(); }));
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  EXPECT_EQ(GetRecoveryGraph()->GetScanMode(), RECOVERY_MODE_LOADED);
  EXPECT_EQ(strip.foundSummary(), found);

  // Only the deleted folder "Projects" checked, then recovered.
  CheckOnlyTheFolder("Projects", "Selected 3 files");
  ASSERT_FALSE(HasFatalFailure());
  Click(page, Centre(page->recoverItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(prompts.summaries.size(), 1u);
  EXPECT_EQ(prompts.summaries[0].recovered, 3);
  EXPECT_EQ(prompts.summaries[0].failed, 0);
  ASSERT_EQ(opener.folders.size(), 1u);
  std::set<std::string> back;
  for (const auto& e : fs::recursive_directory_iterator(opener.folders[0]))
    if (e.is_regular_file()) back.insert(Hex(Sha256(e.path().string())));
  // The deleted files below Projects in the volume's listing (status, path, size, time, sha256).
  std::set<std::string> wanted;
  std::ifstream listing(std::string(SELVO_FIXTURES_DIR) + "/fat/fat32.listing");
  for (std::string line; std::getline(listing, line);) {
    std::vector<std::string> field;
    for (size_t from = 0, tab; from <= line.size(); from = tab + 1) {
      tab = line.find('\t', from);
      if (tab == std::string::npos) tab = line.size();
      field.push_back(line.substr(from, tab - from));
    }
    if (field.size() == 6 && field[0] == "1" && field[1].rfind("Projects/", 0) == 0 && field[4] != "-")
      wanted.insert(field[4]);
  }
  EXPECT_EQ(wanted.size(), 3u);
  EXPECT_EQ(back, wanted);
  window_->close();
  RunPosted();
}

// A tree as shown, level by level: one line per row in the rows' order, indented by its depth,
// with the label as the tree shows it (counts included, brought up to date first: a hidden tree
// relabels on its own timer).
std::vector<std::string> ShownLevels(BrowserTreeModel& model) {
  model.RefreshAll();
  std::vector<std::string> out;
  std::vector<std::pair<QModelIndex, int>> stack{{model.RootIndex(), 0}};
  while (!stack.empty()) {
    const auto [index, depth] = stack.back();
    stack.pop_back();
    out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + model.LabelOf(index).toStdString());
    for (int r = model.rowCount(index) - 1; r >= 0; --r) stack.push_back({model.index(r, 0, index), depth + 1});
  }
  return out;
}

void ScanPageFlowTest::SaveAndLoad(const char* fixture, const char* tile, const char* shot) {
  DrivenRecovery driven;
  DrivenPrompts& prompts = driven.prompts;
  InstallFixtureImage(fixture);
  OpenWindow();
  testsupport::ClickThroughToTheScan(*window_, pages_, tile);
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_TRUE(PumpUntil([&] { return ScanShownEnded(page); }, 300000));
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  // The list shows the folder selected in the tree, with no other click: its folders first, in
  // the tree's order (the list shows no sort mark), after the scan and after the load alike.
  const auto expectListInTreeOrder = [&](const char* when) {
    const QModelIndex shown = Left()->tree(0)->currentIndex();
    ASSERT_TRUE(shown.isValid()) << when;
    std::vector<std::string> inTree, inList;
    for (int r = 0; r < Model(0).rowCount(shown); ++r) inTree.push_back(Bare(Model(0).LabelOf(Model(0).index(r, 0, shown))));
    ASSERT_FALSE(inTree.empty()) << when;
    FileSelCtrl::FileListModel& list = *ScanBrowser(pages_)->listModel();
    const bool listed = PumpUntil([&] {
      inList.clear();
      for (int r = 0; r < list.rowCount() && inList.size() < inTree.size(); ++r)
        inList.push_back(Bare(list.data(list.index(r, FileSelCtrl::COL_NAME)).toString()));
      return inList == inTree;
    });
    EXPECT_TRUE(listed) << when << "\ntree: " << ::testing::PrintToString(inTree) << "\nlist: " << ::testing::PrintToString(inList);
  };
  expectListInTreeOrder("after the scan");
  const int scanMode = GetRecoveryGraph()->GetScanMode();
  std::vector<std::vector<std::string>> scanned;
  for (int k = 0; k < 3; ++k) scanned.push_back(ShownLevels(Model(k)));
  ASSERT_GT(scanned[0].size(), 2u);
  // A deep scan's partitions are listed by their numbers, as the list on the right lists them.
  std::vector<std::string> partitions;
  for (const std::string& line : scanned[0])
    if (line.rfind("  Lost partition-", 0) == 0) partitions.push_back(line);
  EXPECT_TRUE(std::is_sorted(partitions.begin(), partitions.end())) << ::testing::PrintToString(partitions);

  const std::string saveScan = driven.user.home + "/SaveScan";
  AnswerFileDialog(saveScan, "", "result");
  UiCtrl::RecoveryProgressWnd& strip = page->strip();
  Click(&strip, Centre(strip.item(UiCtrl::RecoveryProgressWnd::kSaveLink)->GetRect()));
  RunPosted();
  ASSERT_TRUE(PumpUntil([&] { return !prompts.boxes.empty() && prompts.boxes.back() == GetLangString("ExportOk"); }));
  Click(page, Centre(page->homeItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(window_->currentPage(), pages_.fileType());
  TypeIntoFileDialog(saveScan, "result.rsf");
  Post(299, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return window_->currentPage() == pages_.scan(); }));
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  EXPECT_EQ(GetRecoveryGraph()->GetScanMode(), RECOVERY_MODE_LOADED);
  EXPECT_EQ(GetRecoveryGraph()->nLoadedScanMode.load(), scanMode);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ShownLevels(Model(k)), scanned[k]) << "tree " << k;
  expectListInTreeOrder("after the load");
  if (shot) SaveShot(*window_, shot);
  window_->close();
  RunPosted();
}

// ---- one name per thing ----

// "Lost" only for a volume no table lists, and one name for each thing: a deep scan's volume
// reads the same in the tree, in the list of the folder that holds it, in the summary's list and
// as the folder the recovery makes (in English there, the same words as the tree's in English).
struct VolumeNamesCase {
  const char* fixture;  // else a FAT32 made here, labelled DATA, with no partition table
  const char* tile;
  std::set<std::string> names;  // below the root, as the tree shows them in English
  bool reloaded = false;         // checked on the result saved and loaded again
};

// A tree label without its count: "DATA (FAT32) (3)" is "DATA (FAT32)".
std::string WithoutCount(const QString& label) {
  static const QRegularExpression count(QStringLiteral(" \\(\\d+\\)$"));
  return QString(label).remove(count).toStdString();
}

class VolumeNamesTest : public ScanPageFlowTest {
 protected:
  void TearDown() override {
    SetLocalTimeForTesting(nullptr);
    ScanPageFlowTest::TearDown();
  }
  void Check(const VolumeNamesCase& c);
};

void VolumeNamesTest::Check(const VolumeNamesCase& c) {
  namespace fs = std::filesystem;
  DrivenRecovery driven;
  LocalTime now{2026, 7, 3, 16, 5, 9, 0};
  SetLocalTimeForTesting(&now);
  if (c.fixture) {
    InstallFixtureImage(c.fixture);
  } else {
    image_ = tmp_.file("disk.img");
    std::ofstream(image_).close();
    ASSERT_EQ(truncate(image_.c_str(), 64 << 20), 0);
    std::ofstream(tmp_.file("note.txt")) << "kept\n";
    ASSERT_EQ(std::system(("/usr/sbin/mkfs.fat -F 32 -n DATA " + image_ + " >/dev/null && /usr/bin/mcopy -i " + image_ +
                           " " + tmp_.file("note.txt") + " ::/note.txt").c_str()),
              0);
    InstallDriveTable(ParseDriveList(image_));
  }
  OpenWindow();
  testsupport::ClickThroughToTheScan(*window_, pages_, c.tile);
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_TRUE(PumpUntil([&] { return ScanShownEnded(page); }, 300000));
  if (GetRecoveryGraph()->GetScanMode() != RECOVERY_MODE_COMPLETE) {
    page->OnCommand(204);  // the strip's deep scan
    ASSERT_TRUE(PumpUntil([&] { return GetRecoveryGraph()->GetScanMode() == RECOVERY_MODE_COMPLETE && ScanShownEnded(page); }, 300000));
  }
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  if (c.reloaded) {
    const std::string saveScan = driven.user.home + "/SaveScan";
    AnswerFileDialog(saveScan, "", "result");
    UiCtrl::RecoveryProgressWnd& strip = page->strip();
    Click(&strip, Centre(strip.item(UiCtrl::RecoveryProgressWnd::kSaveLink)->GetRect()));
    RunPosted();
    ASSERT_TRUE(PumpUntil([&] { return !driven.prompts.boxes.empty() && driven.prompts.boxes.back() == GetLangString("ExportOk"); }));
    Click(page, Centre(page->homeItem()->GetRect()));
    RunPosted();
    TypeIntoFileDialog(saveScan, "result.rsf");
    Post(299, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return window_->currentPage() == pages_.scan(); }));
    ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
    RunPosted();
    ASSERT_EQ(GetRecoveryGraph()->GetScanMode(), RECOVERY_MODE_LOADED);
  }

  // The tree: the volumes below the scanned target, and nothing else called lost.
  BrowserTreeModel& path = Model(0);
  std::set<std::string> inTree;
  for (int r = 0; r < path.rowCount(path.RootIndex()); ++r) {
    const std::string bare = WithoutCount(path.LabelOf(path.index(r, 0, path.RootIndex())));
    if (bare != "More Lost Files") inTree.insert(bare);
  }
  EXPECT_EQ(inTree, c.names);
  EXPECT_EQ(WithoutCount(path.LabelOf(path.RootIndex())).find("Lost partition"), std::string::npos);
  // The list of the target's folder.
  Left()->tree(0)->setCurrentIndex(path.RootIndex());
  FileSelCtrl::FileListModel& list = *ScanBrowser(pages_)->listModel();
  std::set<std::string> inList;
  PumpUntil([&] {
    inList.clear();
    for (int r = 0; r < list.rowCount(); ++r) {
      const std::string name = list.data(list.index(r, FileSelCtrl::COL_NAME)).toString().toStdString();
      if (name != "More Lost Files") inList.insert(name);
    }
    return inList == c.names;
  });
  EXPECT_EQ(inList, c.names);

  // Everything recovered: the folders made are the tree's names, and the summary's list (when
  // it names a file) starts with one of them.
  Click(page, Centre(page->recoverItem()->GetRect()));
  RunPosted();
  ASSERT_EQ(driven.prompts.summaries.size(), 1u);
  const Recovered made = FindRecovered(driven.user.home + "/out");
  ASSERT_FALSE(made.dataFolder.empty());
  std::set<std::string> onDisk;
  for (const auto& e : fs::directory_iterator(made.dataFolder))
    if (e.path().filename() != "More Lost Files") onDisk.insert(e.path().filename().string());
  EXPECT_EQ(onDisk, c.names);
  for (std::string listed : driven.prompts.summaries[0].listed) {
    const std::string inside = made.dataFolder + "/";
    if (listed.rfind(inside, 0) == 0) listed.erase(0, inside.size());
    EXPECT_EQ(c.names.count(listed.substr(0, listed.find('/'))), 1u) << listed;
  }
}

// A FAT32 with no table, deep scanned: the target's own volume, not a lost one.
TEST_F(VolumeNamesTest, AHealthyVolumeDeepScannedKeepsItsLabelEverywhere) {
  if (access("/usr/sbin/mkfs.fat", X_OK) != 0 || access("/usr/bin/mcopy", X_OK) != 0)
    GTEST_SKIP() << "needs dosfstools and mtools";
  Check({nullptr, "DATA", {"DATA (FAT32)"}});
}

// Saved and loaded again, it is still that volume, not a lost one.
TEST_F(VolumeNamesTest, AHealthyVolumeDeepScannedKeepsItsLabelAfterALoad) {
  if (access("/usr/sbin/mkfs.fat", X_OK) != 0 || access("/usr/bin/mcopy", X_OK) != 0)
    GTEST_SKIP() << "needs dosfstools and mtools";
  Check({nullptr, "DATA", {"DATA (FAT32)"}, true});
}

TEST_F(VolumeNamesTest, AWipedTablesVolumesAreLostAndNumberedEverywhere) {
  Check({"deep/three-lost.img.xz", "disk.img",
         {"Lost partition-1 (NTFS)", "Lost partition-2 (FAT32)", "Lost partition-3 (EXT3)"}});
}

// ---- a change of language on a deep scan's loaded result ----

// What the scan page says, in the words it shows: every tree level by level, the shown folder's
// list, the preview pane, and the strip's painted texts.
struct PageWords {
  std::vector<std::vector<std::string>> trees;
  std::vector<std::string> list;
  std::string pane;
  std::vector<std::string> strip;
  bool operator==(const PageWords&) const = default;
};

void PrintTo(const PageWords& w, std::ostream* out) {
  for (const auto& tree : w.trees) *out << ::testing::PrintToString(tree) << "\n";
  *out << ::testing::PrintToString(w.list) << "\n" << w.pane << "\n" << ::testing::PrintToString(w.strip);
}

class LanguageSwitchTest : public ScanPageFlowTest {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The browser writes the language it was given into its Resource/ folder: a copy of ours.
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", tmp_.file("Resource"), fs::copy_options::recursive);
    browser_.pictures = true;  // type names and dates as the program shows them
    InstallFlowBrowser(browser_, prompts_, tmp_.file("Resource") + "/");
  }
  void TearDown() override {
    if (window_) Speak(0);
    SetCurrentLanguageFile(0, "English.dat");
    UiCtrl::CLanguageConfig::Instance().SetLanguage(0, "English.dat");
    ScanPageFlowTest::TearDown();
  }

  // The language chosen from the main window's menu, as a person chooses it.
  void Speak(int language) {
    driven_->prompts.menuAnswer = UiCtrl::kMenuLanguageFirst + language;
    window_->OnClickMenu();
    RunPosted();
    ASSERT_EQ(UiCtrl::CLanguageConfig::Instance().GetLanguage(), language);
  }

  // Load from the main window's caption, the file typed into the chooser.
  void Load() {
    AnswerFileDialog(saveScan_, "", saveScan_ + "/result.rsf");
    Post(299, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return window_->currentPage() == pages_.scan(); }));
    ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
    RunPosted();
    ASSERT_EQ(GetRecoveryGraph()->GetScanMode(), RECOVERY_MODE_LOADED);
  }

  void Home() {
    UiCtrl::RecoveryGraphWnd* page = pages_.scan();
    Click(page, Centre(page->homeItem()->GetRect()));
    RunPosted();
    ASSERT_EQ(window_->currentPage(), pages_.fileType());
  }

  // The carved ZIP's folder chosen in the path tree and its one file in the list: the pane
  // shows the file.
  void ChooseTheCarvedZip() {
    BrowserTreeModel& path = Model(0);
    QModelIndex zip;
    std::vector<QModelIndex> stack{path.RootIndex()};
    while (!stack.empty() && !zip.isValid()) {
      const QModelIndex at = stack.back();
      stack.pop_back();
      CFileNode* f = path.NodeOf(at) ? path.NodeOf(at)->GetFileNode() : nullptr;
      if (f && f->GetProperties() && std::string(f->GetProperties()->GetName()) == "Zip compression file") zip = at;
      for (int r = 0; r < path.rowCount(at); ++r) stack.push_back(path.index(r, 0, at));
    }
    ASSERT_TRUE(zip.isValid()) << ::testing::PrintToString(ShownLevels(path));
    Left()->tree(0)->scrollTo(zip);
    Left()->tree(0)->SelectNodeItem(zip);
    FileSelCtrl::CFileListData& list = manager_->FolderList();
    ASSERT_TRUE(PumpUntil([&] { return list.GetCount() == 1; }));
    RunPosted();
    FileSelCtrl::RightView* right = RightPane();
    right->details()->setCurrentIndex(right->details()->model()->index(0, 0));
    ASSERT_TRUE(PumpUntil([&] { return right->preview()->facts() && !right->preview()->values().isEmpty(); }));
  }

  FileSelCtrl::RightView* RightPane() {
    auto* top = static_cast<FileSelCtrl::BrowserWindows*>(pages_.scan()->browser()->Windows())->container();
    return qobject_cast<FileSelCtrl::RightView*>(top->rightView());
  }

  PageWords Read() {
    PageWords w;
    for (int k = 0; k < 3; ++k) w.trees.push_back(ShownLevels(Model(k)));
    QAbstractItemModel* list = RightPane()->details()->model();
    for (int r = 0; r < list->rowCount(); ++r)
      for (int c = 0; c < list->columnCount(); ++c) w.list.push_back(list->index(r, c).data().toString().toStdString());
    const FileSelCtrl::CWndPreview* pane = RightPane()->preview();
    w.pane = (pane->labels() + "|" + pane->nameLine() + "|" + pane->values()).toStdString();
    UiCtrl::RecoveryProgressWnd& strip = pages_.scan()->strip();
    strip.update();
    RunPosted();
    for (const RecordedText& t : RecordText(strip).texts) w.strip.push_back(t.text.toStdString());
    std::sort(w.strip.begin(), w.strip.end());
    return w;
  }

  std::unique_ptr<DrivenRecovery> driven_;
  std::string saveScan_;
};

// A deep scan of a disk whose table was wiped (an NTFS and a FAT16 volume and carved files),
// saved, loaded in one language and switched to another: every tree item, the list, the pane
// and the strip read as the same result loaded in the new language does, and none as before.
// Made-up folders that hold no file (the FAT16 volume lost nothing) are not shown at all.
TEST_F(LanguageSwitchTest, ALoadedDeepScanReadsAsIfLoadedInTheNewLanguage) {
  driven_ = std::make_unique<DrivenRecovery>();
  InstallFixtureImage("deep/carved-lost.img.xz");
  OpenWindow();
  testsupport::ClickThroughToTheScan(*window_, pages_, "disk.img");
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_TRUE(PumpUntil([&] { return ScanShownEnded(page); }, 300000));
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  const std::vector<std::string> scanned = ShownLevels(Model(0));
  EXPECT_EQ(std::count_if(scanned.begin(), scanned.end(),
                          [](const std::string& l) { return l.rfind("  Lost partition-", 0) == 0; }),
            2)
      << ::testing::PrintToString(scanned);
  // No folder the program made is shown without a file in it.
  std::vector<QModelIndex> stack{Model(0).RootIndex()};
  while (!stack.empty()) {
    const QModelIndex at = stack.back();
    stack.pop_back();
    CFileNode* f = Model(0).NodeOf(at) ? Model(0).NodeOf(at)->GetFileNode() : nullptr;
    if (f && IsMadeUpFolder(f)) {
      EXPECT_TRUE(HoldsAFile(f)) << Model(0).LabelOf(at).toStdString();
    }
    for (int r = 0; r < Model(0).rowCount(at); ++r) stack.push_back(Model(0).index(r, 0, at));
  }
  saveScan_ = driven_->user.home + "/SaveScan";
  AnswerFileDialog(saveScan_, "", "result");
  UiCtrl::RecoveryProgressWnd& strip = page->strip();
  Click(&strip, Centre(strip.item(UiCtrl::RecoveryProgressWnd::kSaveLink)->GetRect()));
  RunPosted();
  ASSERT_TRUE(PumpUntil([&] {
    return !driven_->prompts.boxes.empty() && driven_->prompts.boxes.back() == GetLangString("ExportOk");
  }));
  Home();

  const struct {
    int from, to;
    const char* shot;
  } cases[] = {{5, 3, "language-switch-pt-fr.png"}, {4, 1, "language-switch-es-ja.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    Speak(c.from);
    Load();
    ChooseTheCarvedZip();
    const PageWords before = Read();
    Speak(c.to);
    const PageWords switched = Read();
    SaveShot(*page, c.shot);
    Home();
    Load();
    ChooseTheCarvedZip();
    const PageWords fresh = Read();
    EXPECT_EQ(switched, fresh);
    // The root, the partitions, the carved files' folders, the pane's type and date, the strip.
    for (size_t k = 0; k < 3; ++k) EXPECT_NE(before.trees[k], fresh.trees[k]) << "tree " << k;
    EXPECT_NE(before.list, fresh.list);
    EXPECT_NE(before.pane, fresh.pane);
    EXPECT_NE(before.strip, fresh.strip);
    const std::string root = Model(0).LabelOf(Model(0).RootIndex()).toStdString();
    // A drive where no volume was found goes by its device in every language.
    EXPECT_EQ(root, "disk.img");
    EXPECT_NE(fresh.pane.find(RightPane()->preview()->facts()->typeName.toStdString()), std::string::npos);
    Home();
  }
}

TEST_F(ScanPageFlowTest, AFat32QuickScanLoadsWithTheShapeItWasShownIn) { SaveAndLoad("fat/fat32.img.xz", "FAT32"); }

TEST_F(ScanPageFlowTest, AnNtfsQuickScanLoadsWithTheShapeItWasShownIn) {
  SaveAndLoad("ntfs/ntfs512.img.xz", "TESTVOL");
}

// The same in Japanese.
TEST_F(LanguageScanPageTest, ALoadedNtfsQuickScanListsTheRootsFoldersAtOnceInJapanese) {
  ASSERT_NO_FATAL_FAILURE(UseLanguage(1, "Japanese.dat"));
  SaveAndLoad("ntfs/ntfs512.img.xz", "TESTVOL", "load-list-ja.png");
}

TEST_F(ScanPageFlowTest, ADeepScansPartitionsLoadInTheirFoldersAndOrder) {
  SaveAndLoad("deep/three-lost.img.xz", "disk.img");
}

}  // namespace
