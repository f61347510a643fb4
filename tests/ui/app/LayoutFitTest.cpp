// Every page, dialog and message box in every shipped language, as a person reads it: each
// window is painted with the real fonts and every text it lays out (each wrapped line, each
// elided text) is measured where its glyphs land against what its painter lets through, against
// what is painted over it later, against the other texts and against the buttons. The windows
// are the program's own, reached as a user reaches them: the language chosen from the menu of
// a window that started in English, the wizard's pages, a real scan of the NTFS test image held
// while it runs and then finished, the recovery's and the save's dialogs and every message box
// the program shows. A failure lists each text that does not read whole, by language and window.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "engine/ScanResultTask.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/NodeManager.h"
#include "filesel/views/Containers.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/RightView.h"
#include "filesel/views/SkinHeaderView.h"
#include "filesel/views/TreeCtrl.h"
#include "filesel/views/TreeModel.h"
#include "filesel/model/Captions.h"
#include "filesel/preview/WndPreview.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "platform/InvokingUser.h"
#include "platform/Language.h"
#include "tests/support/FakeDrive.h"
#include "tests/support/FakeOpener.h"
#include "tests/support/Files.h"
#include "tests/support/NtfsImages.h"
#include "tests/support/TempDir.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MainWindowFlow.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestPage.h"
#include "tests/ui/support/RecordingPrompts.h"
#include "tests/ui/support/TextRecorder.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "ui/dialogs/AboutDlg.h"
#include "ui/dialogs/CheckUpdate.h"
#include "ui/dialogs/ExportProgress.h"
#include "ui/dialogs/ExportResult.h"
#include "ui/dialogs/RecoveryTipInScanDlg.h"
#include "ui/dialogs/SaveRestoreScanResult.h"
#include "ui/dialogs/SelExportPathDlg.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/RecoveryProgressWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/TipInfoWnd.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/MainMenu.h"
#include "uikit/core/Messages.h"
#include "uikit/core/TextFormat.h"
#include "uikit/skin/FreezeTipDlg.h"
#include "uikit/skin/HomeBaseDialog.h"
#include "uikit/skin/QorMessageBox.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiLocale.h"
#include "uikit/skin/UiSdkWndBase.h"

using namespace testsupport;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

const char* const kLanguageTags[] = {"en", "ja", "de", "fr", "es", "pt"};

// Answers the menu with the entry it is given, everything else as RecordingPrompts does.
class MenuPrompts : public RecordingPrompts {
 public:
  int PopupMenu(QWidget*, const std::vector<UiCtrl::MenuEntry>&, int, int) override {
    const int chosen = menuAnswer;
    menuAnswer = 0;
    return chosen;
  }
  int menuAnswer = 0;
};

// The buttons of every skinned window inside `window`, in its coordinates.
std::vector<Solid> ButtonsOf(QWidget& window) {
  std::vector<Solid> out;
  std::vector<QWidget*> widgets{&window};
  for (QWidget* w : window.findChildren<QWidget*>())
    if (w->isVisibleTo(&window)) widgets.push_back(w);
  for (QWidget* w : widgets) {
    const UiCtrl::UiItemMap* items = nullptr;
    if (auto* dialog = qobject_cast<UiCtrl::HomeBaseDialog*>(w)) items = &dialog->bodyItems();
    if (auto* page = qobject_cast<UiCtrl::UiSdkWndBase*>(w)) items = &page->items();
    if (!items) continue;
    const QPoint origin = w->mapTo(&window, w->property(UiCtrl::kItemOriginProperty).toPoint());
    for (const auto& [id, item] : *items) {
      // Push buttons (3), picture buttons (6), check buttons (2, 7).
      const int type = item->type();
      if (!item->IsShown() || (type != 2 && type != 3 && type != 6 && type != 7)) continue;
      const UiCtrl::WinRect r = item->GetRect();
      out.push_back({QRectF(QRect(r.l, r.t, r.r - r.l, r.b - r.t).translated(origin)),
                     std::string(w->metaObject()->className()) + " button " + std::to_string(id)});
    }
  }
  return out;
}

class LayoutFit : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The browser writes its language into its Resource folder: a copy of the shipped one.
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", dir_.file("Resource"), fs::copy_options::recursive);
    InstallFlowBrowser(browser_, prompts_, dir_.file("Resource") + "/");
    {
      std::ofstream out(tmp_.file("ntfs512.img"), std::ios::binary);
      const auto& bytes = NtfsImage("ntfs512");
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(ntfs_.SetContentFile(tmp_.file("ntfs512.img")));
    // A second disk on which nothing is found: a tile of "Other places".
    InstallDriveTable({ntfs_.Entry("ntfs512.img"), blank_.Entry("blank.img")});
    user_.uid = getuid();
    user_.home = home_.path();
    SetInvokingUserForTesting(&user_);
  }
  void TearDown() override {
    ntfs_.OpenReadGate();
    window_.reset();
    ReleaseFlowBrowser(browser_);
    SetInvokingUserForTesting(nullptr);
    SetCurrentLanguageFile(0, "English.dat");
  }

  int Language() const { return GetParam(); }
  std::string Tag() const { return kLanguageTags[Language()]; }

  // The target page after Next: the disks enumerated once and the groups filled once, as the
  // page's own refresh does; then the tile named `prefix` clicked.
  void ShowTargets(const std::string& prefix) {
    PostCommand(window_.get(), UiCtrl::kCmdNext, pages_.fileType());
    UiCtrl::SelDataLostPartitionWnd* target = pages_.target();
    ASSERT_EQ(window_->currentPage(), target);
    if (target->timerRunning())
      GetEnumCollectPartition()->StartEnumThread();  // the run the page's first timer waits for
    else
      target->OnCommand(UiCtrl::kCmdHome);  // its refresh
    ASSERT_TRUE(PumpUntil([&] { return !target->timerRunning(); }, 60000));
    target->ResetLayout(0);
    for (UiCtrl::SelHardDiskWnd* group : {&target->volumeGroup(), &target->lostGroup()})
      for (const auto& [id, it] : group->container()->items()) {
        auto* tile = static_cast<UiCtrl::SelHardDiskWnd::VolumeItem*>(it.get());
        if (tile->name.rfind(prefix, 0) != 0) continue;
        Click(group->container(), Centre(tile->GetRect()));
        RunPosted();
        ASSERT_EQ(target->selectedTile(), tile);
        return;
      }
    FAIL() << "no tile " << prefix;
  }

  // The window as the user left it: started in English, the target page built, then the
  // language chosen from the menu.
  void OpenInLanguage() {
    OpenMainWindow(window_, pages_);
    ShowTargets("TESTVOL");
    prompts_.menuAnswer = UiCtrl::kMenuLanguageFirst + Language();
    window_->OnClickMenu();
    ASSERT_EQ(UiCtrl::CLanguageConfig::Instance().GetLanguage(), Language());
    RunPosted();
  }

  // `data`: paths and names the window shows, which it may shorten.
  void Check(QWidget& w, const std::string& what, const char* shot = nullptr, const std::vector<QString>& data = {}) {
    w.update();
    RunPosted();
    const Recording recording = RecordText(w);
    EXPECT_FALSE(recording.texts.empty()) << Tag() << " " << what << " shows no text";
    for (std::string& f : FindTextFaults(recording, ButtonsOf(w), Tag() + " " + what, data))
      faults_.push_back(std::move(f));
    for (std::string& f : FindBrokenWords(recording, LanguageTexts(), Tag() + " " + what, data))
      faults_.push_back(std::move(f));
    if (shot) SaveShot(w, shot);
  }

  // Every text of the current language file, with its line breaks, as the windows may show it.
  static std::vector<QString> LanguageTexts() {
    std::vector<QString> texts;
    QFile file(QString::fromStdString(CurrentLanguageFilePath()));
    if (!file.open(QIODevice::ReadOnly)) return texts;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
      const qsizetype equals = line.indexOf(QLatin1Char('='));
      if (equals > 0) texts.push_back(line.mid(equals + 1).trimmed().replace(QLatin1String("\\n"), QLatin1String("\n")));
    }
    return texts;
  }

  // Each tile's size or space in the language's figures: its decimal mark and never the other.
  void ExpectTileFigures() {
    const QChar mark = UiCtrl::LocaleOfLanguage(Language()).decimalPoint().front();
    const QChar other = mark == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    int tiles = 0;
    for (UiCtrl::SelHardDiskWnd* group : {&pages_.target()->volumeGroup(), &pages_.target()->lostGroup()})
      for (const auto& [id, it] : group->container()->items()) {
        const auto* tile = static_cast<UiCtrl::SelHardDiskWnd::VolumeItem*>(it.get());
        const QString space = QString::fromStdString(tile->spaceText);
        EXPECT_TRUE(space.contains(mark) && !space.contains(other)) << Tag() << " tile " << tile->name << ": "
                                                                     << space.toStdString();
        ++tiles;
      }
    EXPECT_EQ(tiles, 2) << Tag() << ": the volume and the blank disk";
  }

  void ExpectNoFaults() {
    std::string lines;
    for (const std::string& f : faults_) lines += "\n  " + f;
    EXPECT_TRUE(faults_.empty()) << faults_.size() << " texts do not read whole:" << lines;
  }

  ShippedDir dir_;
  TempDir tmp_;
  TempDir home_;
  InvokingUser user_;
  FakeOpener opener_;
  MenuPrompts prompts_;
  FakeDrive ntfs_{1};
  FakeDrive blank_{64ull << 20};
  UiCtrl::IPrompts* before_ = nullptr;
  std::unique_ptr<FileSelCtrl::CFileVirtualNodeManager> manager_;
  std::unique_ptr<FileSelCtrl::CFileSelCtrlConfig> config_;
  // Type names and thumbnails from Qt, as the program has them.
  FlowBrowser browser_{before_, manager_, config_, true};
  UiApp::WizardPages pages_;
  std::unique_ptr<UiApp::CQorUIDlg> window_;
  std::vector<std::string> faults_;
};

TEST_P(LayoutFit, TheWizardPagesReadWhole) {
  OpenInLanguage();
  // Listed in English, then the language chosen: the tiles' figures follow it.
  ExpectTileFigures();
  // The disks' names are the machine's, not the program's: they may be shortened.
  Check(*window_, "target page", ("page2-" + Tag() + ".png").c_str(),
        {QStringLiteral("TESTVOL (ntfs512.img:NTFS)"), QStringLiteral("ntfs512.img"), QStringLiteral("blank.img")});

  // Long names on the tiles: a volume's long label and a lost partition's name, drawn in the
  // tiles' one font, cut (where too long) before the ending that tells two tiles apart, and
  // whole in the tile's tip.
  struct LongName {
    UiCtrl::SelHardDiskWnd* group;
    std::string name, end;
  } longNames[] = {
      {&pages_.target()->volumeGroup(), "Familienfotos und Urlaubsvideos 2026 (sdb1:NTFS)", " (sdb1:NTFS)"},
      {&pages_.target()->lostGroup(), GetLangString("LostDesc") + "-12 (nvme0n1)", "-12 (nvme0n1)"},
  };
  std::vector<QString> names;
  std::vector<UiCtrl::SelHardDiskWnd::VolumeItem*> tiles;
  for (const LongName& l : longNames) {
    ASSERT_FALSE(l.group->container()->items().empty());
    auto* tile = static_cast<UiCtrl::SelHardDiskWnd::VolumeItem*>(l.group->container()->items().begin()->second.get());
    tile->name = l.name;
    tiles.push_back(tile);
    names.push_back(QString::fromStdString(l.name));
  }
  Check(*window_, "target page, long tile names", ("tiles-long-" + Tag() + ".png").c_str(), names);
  const Recording recording = RecordText(*window_);
  const int tileFont = UiCtrl::CUIResourceManager::Instance()->GetFont(15, 500, false).pixelSize();
  for (size_t i = 0; i < tiles.size(); ++i) {
    const QString shown = tiles[i]->ShownName();
    // A name of two scripts is drawn as a run per font.
    QString drawn;
    for (const RecordedText& t : recording.texts) {
      if (t.text.isEmpty() || !shown.contains(t.text) || t.widget != tiles[i]->host()) continue;
      drawn += t.text;
      EXPECT_EQ(t.font.pixelSize(), tileFont) << Tag() << " \"" << t.text.toStdString() << "\": the tiles' one font";
    }
    EXPECT_EQ(drawn, shown) << Tag() << "\n" << recording.Listing();
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(longNames[i].end)))
        << Tag() << " \"" << shown.toStdString() << "\" lost " << longNames[i].end;
    if (shown != names[i]) {
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << Tag() << " " << shown.toStdString();
      EXPECT_TRUE(tiles[i]->ToolTipText().contains(names[i])) << Tag() << " " << tiles[i]->ToolTipText().toStdString();
    }
  }
  EXPECT_NE(tiles[0]->ShownName(), names[0]) << Tag() << ": the long label is cut";

  PostCommand(window_.get(), UiCtrl::kCmdBack, pages_.target());
  ASSERT_EQ(window_->currentPage(), pages_.fileType());
  Check(*window_, "file-type page", ("page1-" + Tag() + ".png").c_str());
  ExpectNoFaults();
}

TEST_P(LayoutFit, EveryMessageBoxReadsWhole) {
  OpenInLanguage();
  struct Box {
    const char* key;
    int style;
    const char* suffix;
  };
  const Box boxes[] = {
      {"ExitNow", UiCtrl::kMbYesNo, ""}, {"AlreadyRun", 0, ""}, {"Sure2Stop", UiCtrl::kMbYesNo, ""},
      {"Sure2GoHome", UiCtrl::kMbYesNo, ""}, {"canDeepScan", UiCtrl::kMbIconInformation, ""},
      {"LostDevice", 0, ""}, {"NotAvalible", 0, ""}, {"ConfirmCancel", UiCtrl::kMbYesNo, ""},
      {"ExportPathInvalid", UiCtrl::kMbIconExclamation, ""}, {"CannotMakeFolder", UiCtrl::kMbIconExclamation, ""},
      // Filled below as a full folder and one beside the scanned area fill them.
      {"NoSpaceAvailiable", UiCtrl::kMbIconExclamation, nullptr},
      {"ExportOnScannedDisk", UiCtrl::kMbIconExclamation, ""},
      {"ExportOnSameDisk", UiCtrl::kMbYesNo | UiCtrl::kMbIconExclamation, nullptr},
      {"ExportMaybeOnScannedDisk", UiCtrl::kMbYesNo | UiCtrl::kMbIconExclamation, ""}, {"ExportOk", 0, ""},
      {"ExportFailed", 0, ""},
      {"OverwriteRsf", UiCtrl::kMbYesNo, ""}, {"InvalidRsf", UiCtrl::kMbIconWarning, ""},
      {"ImportFailed", UiCtrl::kMbIconWarning, ""},
      {"FolderNotOpened", UiCtrl::kMbIconInformation, "\n/home/user/Recovered data 12-15-2026 at 23_49_34"},
      {"ScanUnreadFolders", UiCtrl::kMbIconInformation,
       "\n/DCIM/100CANON\n/Documents/Projects 2019/Offers\n/Music/Albums/Live\n/Work/Reports\n/Photos/Holidays 2024"
       "\n... and 12345 more"},
      {"ScanFolderRecordsLost", UiCtrl::kMbIconInformation, "\n1234567\n2345678\n3456789\n4567890\n5678901\n... and 12345 more"},
      // Filled below as the end of a scan fills them: a volume of the longest label.
      {"ScanJournalApplied", UiCtrl::kMbIconInformation, nullptr},
      {"ScanJournalNotApplied", UiCtrl::kMbIconInformation, nullptr},
      {"ScanNotCleanlyUnmounted", UiCtrl::kMbIconInformation, nullptr},
  };
  const std::string volume = "BACKUP-2024-DATA (EXT3)";
  for (const Box& b : boxes) {
    std::string text = GetLangString(b.key);
    ASSERT_FALSE(text.empty()) << Tag() << " " << b.key;
    if (!b.suffix) {
      using UiCtrl::TextArg;
      bool ok = false;
      const std::string key = b.key;
      if (key == "NoSpaceAvailiable")
        text += " " + UiCtrl::FormatTypedText(GetLangString("NeededFreeSpace"),
                                              {TextArg::Double(1023.99), TextArg::String("GB"), TextArg::Double(999.99),
                                               TextArg::String("MB")},
                                              &ok);
      else if (key == "ExportOnSameDisk")
        text = UiCtrl::FormatTypedText(text, {TextArg::String("/dev/nvme0n1")}, &ok);
      else
        text = key == "ScanJournalApplied"
                   ? UiCtrl::FormatTypedText(text, {TextArg::String(volume), TextArg::Int(12345)}, &ok)
                   : UiCtrl::FormatTypedText(text, {TextArg::String(volume)}, &ok);
      ASSERT_TRUE(ok) << Tag() << " " << b.key << ": " << text;
    }
    UiCtrl::QorMessageBox box(window_.get());
    box.SetMessage(text + (b.suffix ? b.suffix : ""), nullptr, b.style);
    box.show();
    const bool home = std::string(b.key) == "Sure2GoHome";
    Check(box, std::string("message box ") + b.key, home ? ("home-question-" + Tag() + ".png").c_str() : nullptr);
    // The message keeps a margin above the footer band (its 45 bottom rows), which holds the
    // buttons: a text that grows the box grows it by that margin too.
    const int footerTop = box.property(UiCtrl::kItemOriginProperty).toPoint().y() + box.clientSize().height() - 45;
    for (const RecordedText& t : RecordText(box).texts) {
      if (t.line.top() < box.property(UiCtrl::kItemOriginProperty).toPoint().y() || t.line.top() >= footerTop) continue;
      if (t.line.bottom() > footerTop - 6)
        faults_.push_back(Tag() + " message box " + b.key + " \"" + t.text.toStdString() + "\" ends at " +
                          std::to_string(t.line.bottom()) + ", the footer starts at " + std::to_string(footerTop));
    }
  }
  ExpectNoFaults();
}

struct IdleWriter : UiDialogs::IExportWriter {
  int RecoverTree(IFileRecoverCallback*, CFileNode*, int, const std::string&) override { return 0; }
  int RecoverOneFile(IFileRecoverCallback*, CFileNode*, int, const std::string&) override { return 1; }
};

TEST_P(LayoutFit, TheDialogsReadWhole) {
  OpenInLanguage();
  {
    UiDialogs::AboutDlg about(window_.get());
    about.show();
    Check(about, "about box");
  }
  {
    UiDialogs::CheckUpdate update(window_.get());
    update.show();
    Check(update, "update check, waiting");
    ASSERT_TRUE(PumpUntil([&] { return !update.waiting(); }, 10000));
    Check(update, "update check, answered");
  }
  {
    UiDialogs::RecoveryTipInScanDlg tip(window_.get());
    tip.show();
    Check(tip, "recovery tip");
  }
  {
    UiDialogs::ExportProgress progress(window_.get(), std::make_unique<IdleWriter>());
    progress.setClientSize(447, 160);
    progress.Start(1234567, 9876543210);
    const char* file = "holiday/2026/IMG_0042_panorama_of_the_bay_at_dusk.JPG";
    progress.SetCurrentFile(file);
    progress.AddBytes(4300000000);
    progress.OnTimer();
    progress.show();
    Check(progress, "recovery progress", nullptr, {QString::fromUtf8(file)});
    // Its worker (which has nothing to do) ends and is joined before the dialog goes.
    ASSERT_TRUE(PumpUntil([&] { return !progress.isVisible(); }, 10000));
  }
  for (int shape = 0; shape < 3; ++shape) {
    UiDialogs::ExportResult result(window_.get());
    UiCtrl::ExportSummary& summary = result.summary;
    summary.folder = home_.path() + "/Recovered data 12-15-2026 at 23_49_34";
    summary.recovered = shape == 2 ? 0 : 1234567;
    summary.partial = shape == 1 ? 1234 : 0;
    summary.failed = shape == 0 ? 0 : 12345;
    summary.unreadSectors = shape == 1 ? 123456789 : 0;
    summary.success = summary.recovered > 0;
    result.show();
    const char* names[] = {"summary", "summary, partly", "summary, failed"};
    Check(result, names[shape], shape == 1 ? ("summary-" + Tag() + ".png").c_str() : nullptr,
          {QString::fromStdString(summary.folder)});
  }
  {
    std::filesystem::create_directories(home_.file("Pictures/2026"));
    UiDialogs::SelExportPathDlg folder(window_.get(), {});
    folder.show();
    Check(folder, "folder dialog", ("folder-dialog-" + Tag() + ".png").c_str());
  }
  for (bool saving : {true, false}) {
    UiDialogs::SaveRestoreScanResult dialog(window_.get(), saving);
    dialog.setStartTask(false);
    dialog.show();
    dialog.task().SetRange("", 100);
    dialog.task().SetPos(40);
    dialog.OnTimer();
    Check(dialog, saving ? "save progress" : "load progress");
  }
  for (const char* key : {"Wait4Stoped", "Wait4Freeze"}) {
    UiCtrl::FreezeTipDlg wait(window_.get());
    wait.formatNumber = 60;
    wait.formatKey = key;
    wait.show();
    wait.timer().stop();
    Check(wait, std::string("wait tip ") + key);
  }
  // The end-of-scan box as a scan's end shows it: no number to give, the sentence whole.
  for (const char* key : {"Wait4Stoped", "Wait4Freeze"}) {
    UiCtrl::FreezeTipDlg wait(window_.get());
    wait.formatNumber = -1;  // as the wait tip is asked for with a text
    wait.text = UiCtrl::RecoveryGraphWnd::WaitTextWithoutNumber(GetLangString(key));
    wait.show();
    wait.timer().stop();
    Check(wait, std::string("end-of-scan box ") + key,
          std::string(key) == "Wait4Freeze" ? ("end-of-scan-" + Tag() + ".png").c_str() : nullptr);
  }
  {
    UiCtrl::FreezeTipDlg wait(window_.get());
    wait.formatNumber = -1;
    wait.show();
    wait.timer().stop();
    Check(wait, "wait tip Wait4Search");
  }
  ExpectNoFaults();
}

TEST_P(LayoutFit, TheScanPageReadsWholeWhileScanningAndAfter) {
  OpenInLanguage();
  // A new target list in the chosen language, then the scan, held at its first read.
  PostCommand(window_.get(), UiCtrl::kCmdBack, pages_.target());
  ShowTargets("TESTVOL");
  ntfs_.CloseReadGate(0, UINT64_MAX);
  Click(pages_.target(), Centre(pages_.target()->scanItem()->GetRect()));
  RunPosted();
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_EQ(window_->currentPage(), page);
  ASSERT_TRUE(PumpUntil([&] { return ntfs_.HeldReads() > 0; }));
  GetRecoveryGraph()->FoundFileCount = 1234567;
  Check(*window_, "scan page, scanning");
  SaveShot(page->strip(), ("strip-" + Tag() + ".png").c_str());
  for (const char* key : {"Sure2Pause", "TipLostPartitonScan", "TipDeep"}) {
    page->tip().ShowTip(key);
    Check(page->tip(), std::string("tip ") + key);
  }
  page->tip().HideTip();

  ntfs_.OpenReadGate();
  ASSERT_TRUE(PumpUntil([&] { return ScanShownEnded(page); }, 60000));
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();
  // A file chosen in the list: the preview pane shows its facts.
  FileSelCtrl::CFileSelCtrlContainer* top = ScanBrowser(pages_);
  FileSelCtrl::FileListModel& list = *top->listModel();
  auto& details = *static_cast<FileSelCtrl::RightView*>(top->rightView())->details();
  ASSERT_TRUE(PumpUntil([&] { return list.rowCount() > 0; }));
  int row = -1;
  for (int r = 0; r < list.rowCount() && row < 0; ++r)
    if (list.data(list.index(r, FileSelCtrl::COL_NAME)).toString() == "del_small.txt") row = r;
  ASSERT_GE(row, 0);
  QTest::mouseClick(details.viewport(), Qt::LeftButton, {},
                    details.visualRect(list.index(row, FileSelCtrl::COL_NAME)).center());
  RunPosted();
  PumpUntil([] { return false; }, 300);
  Check(*window_, "scan page, finished", ("scan-page-" + Tag() + ".png").c_str());
  ExpectNoFaults();
  // At the window's default size, with the preview pane beside it, the list shows the columns
  // that tell a file's worth whole, the name first; the type may lie beyond.
  const FileSelCtrl::SkinHeaderView& header = *details.skinHeader();
  int lastRight = 0;
  for (FileSelCtrl::FileListViewColumn c : {FileSelCtrl::COL_NAME, FileSelCtrl::COL_STATE, FileSelCtrl::COL_SIZE,
                                            FileSelCtrl::COL_DATE}) {
    const int left = header.sectionViewportPosition(c), right = left + header.sectionSize(c);
    EXPECT_GE(left, lastRight) << Tag() << " column " << c << " comes before the one shown left of it";
    EXPECT_LE(right, details.viewport()->width()) << Tag() << " column " << c << " ends out of sight";
    lastRight = right;
  }
  EXPECT_GE(header.sectionSize(FileSelCtrl::COL_NAME), 120) << Tag() << ": too little left for the names";

  // Numbers as the language writes them: a size's decimal mark in the list, the pane and the
  // tiles; months by the language's own names (Spanish ones in lower case), in their order.
  const QLocale locale = UiCtrl::LocaleOfLanguage(Language());
  const QChar mark = locale.decimalPoint().front();
  const QChar other = mark == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
  const QString size = list.data(list.index(row, FileSelCtrl::COL_SIZE)).toString();
  EXPECT_TRUE(size.contains(mark) && !size.contains(other)) << Tag() << " list size " << size.toStdString();
  const QString paneSize = static_cast<FileSelCtrl::RightView*>(top->rightView())->preview()->facts()->sizeText;
  EXPECT_EQ(paneSize, size) << Tag();
  ExpectTileFigures();
  std::vector<QString> months;
  for (int m = 0; m < 12; ++m) {
    const QString caption = QString::fromStdString(FileSelCtrl::GetMonthCaption(m));
    EXPECT_EQ(caption, locale.standaloneMonthName(m + 1)) << Tag() << " month " << m + 1;
    months.push_back(caption);
  }
  // The Time tree: each year's months by those names, in the calendar's order.
  FileSelCtrl::BrowserTreeModel& date = *top->leftView()->tree(2)->Model();
  int monthsShown = 0;
  for (int y = 0; y < date.rowCount(date.RootIndex()); ++y) {
    const QModelIndex year = date.index(y, 0, date.RootIndex());
    long last = -1;
    for (int r = 0; r < date.rowCount(year); ++r) {
      const QString label = date.LabelOf(date.index(r, 0, year)).section(QStringLiteral(" ("), 0, 0);
      const long at = std::find(months.begin(), months.end(), label) - months.begin();
      EXPECT_LT(at, 12) << Tag() << " " << label.toStdString();
      EXPECT_GT(at, last) << Tag() << " " << label.toStdString() << " after month " << last + 1;
      last = at;
      ++monthsShown;
    }
  }
  EXPECT_GT(monthsShown, 0) << Tag();
}

// The window follows its size however it is resized: at its minimum (the size its pages are
// laid out for) and at 1300 x 900 every page fills the client, its controls lie inside the
// window and read whole, and the buttons of a page's foot keep to its bottom-right corner.
TEST_P(LayoutFit, EveryPageFollowsTheWindowsSize) {
  OpenInLanguage();
  const QSize smallest = window_->minimumSize();
  EXPECT_EQ(smallest, UiApp::CQorUIDlg::MinimumWindowSize());
  const QSize sizes[] = {smallest, QSize(1300, 900)};
  // Every control and child window of the shown page inside the window.
  const auto expectInside = [&](const std::string& what) {
    const QRect all = window_->rect();
    for (const Solid& b : ButtonsOf(*window_))
      EXPECT_TRUE(QRectF(all).contains(b.rect)) << Tag() << " " << what << ": " << b.name << " leaves the window";
    for (QWidget* w : window_->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(window_.get()) || w->isWindow() || w->size().isEmpty()) continue;
      const QRect r(w->mapTo(window_.get(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(all.contains(r)) << Tag() << " " << what << ": " << w->metaObject()->className() << " "
                                   << w->objectName().toStdString() << " at (" << r.x() << ", " << r.y() << ") "
                                   << r.width() << " x " << r.height();
    }
  };
  // Where a page's main button is, from the window's bottom-right corner.
  const auto fromCorner = [&](UiCtrl::UiSdkWndBase* page) {
    const UiCtrl::WinRect r = page->item(page->defaultItem())->GetRect();
    const QPoint at = page->mapTo(window_.get(), QPoint(r.r, r.b) + page->property(UiCtrl::kItemOriginProperty).toPoint());
    return QPoint(window_->width(), window_->height()) - at;
  };
  std::vector<QPoint> corners;
  for (const QSize& size : sizes) {
    const std::string at = std::to_string(size.width()) + " x " + std::to_string(size.height());
    window_->resize(size);
    RunPosted();
    ASSERT_EQ(window_->size(), size);
    ASSERT_EQ(window_->currentPage(), pages_.target());
    EXPECT_EQ(pages_.target()->width(), size.width() - 4);
    corners.push_back(fromCorner(pages_.target()));
    expectInside("target page at " + at);
    Check(*window_, "target page at " + at, nullptr,
          {QStringLiteral("TESTVOL (ntfs512.img:NTFS)"), QStringLiteral("ntfs512.img"), QStringLiteral("blank.img")});
    PostCommand(window_.get(), UiCtrl::kCmdBack, pages_.target());
    corners.push_back(fromCorner(pages_.fileType()));
    expectInside("file-type page at " + at);
    Check(*window_, "file-type page at " + at);
    PostCommand(window_.get(), UiCtrl::kCmdNext, pages_.fileType());
  }
  EXPECT_EQ(corners[0], corners[2]) << "the target page's Scan";
  EXPECT_EQ(corners[1], corners[3]) << "the file-type page's Next";

  // The scan page, laid out at the large size and at the smallest.
  ShowTargets("TESTVOL");
  Click(pages_.target(), Centre(pages_.target()->scanItem()->GetRect()));
  RunPosted();
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_EQ(window_->currentPage(), page);
  ASSERT_TRUE(PumpUntil([&] { return ScanShownEnded(page); }, 60000));
  RunPosted();
  std::vector<QPoint> recover;
  for (const QSize& size : {sizes[1], sizes[0]}) {
    const std::string at = std::to_string(size.width()) + " x " + std::to_string(size.height());
    window_->resize(size);
    RunPosted();
    EXPECT_EQ(page->size(), QSize(size.width() - 4, size.height() - 35 - 4));
    recover.push_back(fromCorner(page));
    expectInside("scan page at " + at);
    const bool large = size == sizes[1];
    Check(*window_, "scan page at " + at, Tag() == "en" ? (large ? "resize-large.png" : "resize-min.png") : nullptr);
  }
  EXPECT_EQ(recover[0], recover[1]) << "the scan page's Recover";
  ExpectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Languages, LayoutFit, ::testing::Range(0, UiCtrl::kLanguageCount),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kLanguageTags[info.param]); });

// The languages whose word for a lost partition runs longest.
class LayoutFitLost : public LayoutFit {};

// A disk whose table was wiped (NTFS, FAT32 and Ext3 on it), deep scanned: each lost partition's
// folder in the found tree shows its number and file system, not cut away, in the window the
// pages are laid out for and maximised (1920 x 1040, a 1920 x 1080 screen less its panel). There
// the tree's column grows to its longest visible name (within 24 % of the width) and the
// list's columns use the width the window gives them, the name's column taking what is left.
TEST_P(LayoutFitLost, TheFoundTreeKeepsLostPartitionsNumbersAndTheMaximisedWindowUsesItsWidth) {
  {
    const std::string image = tmp_.file("disk.img");
    const std::vector<uint8_t> bytes = ReadXzFile(std::string(SELVO_FIXTURES_DIR) + "/deep/three-lost.img.xz");
    ASSERT_FALSE(bytes.empty());
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    InstallDriveTable(ParseDriveList(image));
  }
  OpenMainWindow(window_, pages_);
  ShowTargets("disk.img");
  prompts_.menuAnswer = UiCtrl::kMenuLanguageFirst + Language();
  window_->OnClickMenu();
  ASSERT_EQ(UiCtrl::CLanguageConfig::Instance().GetLanguage(), Language());
  RunPosted();
  PostCommand(window_.get(), UiCtrl::kCmdBack, pages_.target());
  ShowTargets("disk.img");
  Click(pages_.target(), Centre(pages_.target()->scanItem()->GetRect()));
  RunPosted();
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  ASSERT_EQ(window_->currentPage(), page);
  ASSERT_TRUE(PumpUntil([&] { return GetRecoveryGraph()->GetScanMode() == RECOVERY_MODE_COMPLETE && ScanShownEnded(page); },
                        300000));
  ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
  RunPosted();

  FileSelCtrl::CFileSelCtrlContainer* top = ScanBrowser(pages_);
  FileSelCtrl::CFileTreeCtrl* tree = top->leftView()->tree(0);
  auto& details = *static_cast<FileSelCtrl::RightView*>(top->rightView())->details();
  const QString lost = QString::fromStdString(GetLangString("LostDesc"));
  ASSERT_FALSE(lost.isEmpty());
  // Each lost partition's row as the tree paints it: its number and file system whole, inside
  // what the tree lets through.
  const auto expectPartitionsShown = [&](const std::string& what) {
    // The tree's rows as painted: a row's runs (one per font) joined by their line.
    std::map<int, QString> rows;
    for (const RecordedText& t : RecordText(*window_).texts) {
      if (t.widget != tree->viewport()) continue;
      rows[qRound(t.baseline)] += t.text;
      if (t.ink.right() > t.clip.right() + 0.5 || t.ink.left() < t.clip.left() - 0.5)
        faults_.push_back(Tag() + " " + what + ": \"" + t.text.toStdString() + "\" is cut by the tree's edge");
    }
    for (const char* end : {"-1 (NTFS)", "-2 (FAT32)", "-3 (EXT3)"}) {
      const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.second.contains(QString::fromUtf8(end)); });
      if (row == rows.end())
        faults_.push_back(Tag() + " " + what + ": no tree row shows \"" + end + "\"");
      else if (!row->second.startsWith(lost.left(2)))
        faults_.push_back(Tag() + " " + what + ": \"" + row->second.toStdString() + "\" lost its start");
    }
  };
  tree->scrollToTop();
  RunPosted();
  EXPECT_EQ(top->splitterPosition(), FileSelCtrl::CFileSelCtrlContainer::kFirstSplitter);
  expectPartitionsShown("found tree");
  // The partitions' names as the list and the pane may shorten them.
  std::vector<QString> partitions;
  for (const char* end : {"-1 (NTFS)", "-2 (FAT32)", "-3 (EXT3)"}) partitions.push_back(lost + QString::fromUtf8(end));
  Check(*window_, "scan page, lost partitions", ("lost-tree-" + Tag() + ".png").c_str(), partitions);

  window_->resize(1920, 1040);
  RunPosted();
  top->onTreeFitTimer();
  RunPosted();
  const int most = std::max(FileSelCtrl::CFileSelCtrlContainer::kFirstSplitter, top->width() * 6 / 25);
  EXPECT_LE(top->splitterPosition(), most) << Tag();
  // Every visible name whole where 24 % of the width holds it.
  const int need = tree->VisibleRowsWidth();
  if (need + tree->verticalScrollBar()->sizeHint().width() + 8 <= most)
    EXPECT_GE(tree->viewport()->width(), need) << Tag() << ": the tree stays at " << top->splitterPosition();
  else
    EXPECT_EQ(top->splitterPosition(), most) << Tag();
  EXPECT_EQ(top->leftView()->width(), top->splitterPosition());
  // The list's columns reach its right edge: the name's takes what the others leave.
  const FileSelCtrl::SkinHeaderView& header = *details.skinHeader();
  EXPECT_EQ(header.length(), details.viewport()->width()) << Tag();
  EXPECT_GT(header.sectionSize(FileSelCtrl::COL_NAME), details.nameWidth()) << Tag();
  EXPECT_FALSE(details.horizontalScrollBar()->isVisible()) << Tag();
  expectPartitionsShown("maximised found tree");
  Check(*window_, "scan page, maximised", ("maximised-" + Tag() + ".png").c_str(), partitions);

  // Back to the size the pages are laid out for: the skin's widths again.
  window_->resize(window_->minimumSize());
  RunPosted();
  EXPECT_EQ(top->splitterPosition(), FileSelCtrl::CFileSelCtrlContainer::kFirstSplitter);
  EXPECT_EQ(header.sectionSize(FileSelCtrl::COL_NAME), details.nameWidth());
  ExpectNoFaults();
}

INSTANTIATE_TEST_SUITE_P(Languages, LayoutFitLost, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(kLanguageTags[info.param]); });


// The browser's texts of each language folder in the places the browser gives them: the column
// headings in their default widths (the first after its check box), the four tree tabs (Path,
// Type, Time, State) side by side in the 240-pixel left pane (each caption plus 20, from x 6, 1
// apart) and the search tab after them in the search layout's 500, the State tab's rows with a
// five-digit count in that pane, the preview pane's button, a date of the language in the date
// column. Fonts as the browser draws them: the tab strip's and the list's Arial 10, the
// header's, the trees' and the button's the application's.
TEST(LayoutFitBrowser, TheBrowserTextsFitInEveryLanguage) {
  const QFont tabFont(QStringLiteral("Arial"), 10);
  const QFont listFont(QStringLiteral("Arial"), 10);
  const QFont appFont = QApplication::font();
  std::vector<std::string> tooWide;
  auto check = [&](const char* folder, const std::string& key, const QString& text, const QFont& font, int width) {
    const int need = QFontMetrics(font).horizontalAdvance(text);
    if (need > width)
      tooWide.push_back(std::string(folder) + " " + key + ": \"" + text.toStdString() + "\" needs " +
                        std::to_string(need) + " of " + std::to_string(width));
  };
  const char* const folders[] = {"Eng", "Jpn", "Ger", "Fra", "Spa", "Por(Br)"};
  // The type names of the files a scan most often lists, in each language, from the MIME
  // database as the list has them.
  std::vector<FileSelCtrl::TypeNames> typeNames;
  {
    FileSelCtrl::CQtFileTypeInfo info;
    std::string icon;
    for (const char* name : {"1.txt", "1.jpg", "1.png", "1.pdf", "1.zip", "1.doc", "1.xls", "1.mp3", "1.zzqq"}) {
      FileSelCtrl::TypeNames names;
      ASSERT_TRUE(info.Describe(name, false, names, icon)) << name;
      typeNames.push_back(names);
    }
  }
  for (const char* const& folder : folders) {
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile((std::string(SELVO_SHIPPED_DIR) + "Resource/" + folder + "/FileSelCtrl.xml").c_str(),
                             TIXML_ENCODING_UTF8))
        << folder;
    const TiXmlElement* root = doc.RootElement();
    const TiXmlElement* tabs = root->FirstChildElement("TreeName");
    const TiXmlElement* list = root->FirstChildElement("FileListCtrl");
    const TiXmlElement* pane = root->FirstChildElement("PreviewWnd");
    ASSERT_TRUE(tabs && list && pane) << folder;
    int right = 6;
    for (int n : {0, 1, 2, 4}) {
      const char* caption = tabs->Attribute(("TreeName" + std::to_string(n)).c_str());
      ASSERT_TRUE(caption) << folder << " TreeName" << n;
      right += QFontMetrics(tabFont).horizontalAdvance(QString::fromUtf8(caption)) + 20 + 1;
    }
    if (right > 240)
      tooWide.push_back(std::string(folder) + " TreeName0-2, 4: the tabs end at " + std::to_string(right) + " of 240");
    check(folder, "TreeName3", QString::fromUtf8(tabs->Attribute("TreeName3")), tabFont, 500 - right - 40);
    // A state's row: the mark's 16-pixel icon and its gap, the text's margins and the skin's
    // 9-pixel scroll bar; the tree has one level, no indents.
    const int stateRoom = 240 - 16 - 4 - 6 - 9;
    const TiXmlElement* states = root->FirstChildElement("StateTree");
    ASSERT_TRUE(states) << folder;
    for (const char* key : {"All", "Whole"})
      check(folder, std::string("StateTree/") + key, QString::fromUtf8(states->Attribute(key)) + " (99999)", appFont,
            stateRoom);
    const TiXmlElement* paneTexts = pane->FirstChildElement("TextResource");
    for (const char* key : {"Incomplete", "Damaged", "Uncertain", "Overwritten"}) {
      const TiXmlElement* e = paneTexts ? paneTexts->FirstChildElement(key) : nullptr;
      ASSERT_TRUE(e && e->GetText()) << folder << " " << key;
      check(folder, std::string("state row ") + key, QString::fromUtf8(e->GetText()) + " (99999)", appFont, stateRoom);
    }
    for (int n = 1; n <= 6; ++n) {
      const TiXmlElement* column = list->FirstChildElement(("Column" + std::to_string(n)).c_str());
      ASSERT_TRUE(column) << folder << " Column" << n;
      int width = 0;
      column->QueryIntAttribute("Width", &width);
      check(folder, "Column" + std::to_string(n), QString::fromUtf8(column->Attribute("Name")), appFont,
            width - (n == 1 ? 32 : 6));
    }
    check(folder, "PreviewWnd/Button", QString::fromUtf8(pane->Attribute("Button")), appFont, 85 - 8);
    // A date as wide as they come (two-digit month, day and hour) in the date column.
    const int language = static_cast<int>(&folder - &folders[0]);
    SetCurrentLanguageFile(language, UiCtrl::LanguageFileName(language));
    const uint64_t widest = 116444736000000000ULL + 1798761599ULL * 10000000ULL;  // 2026-12-31 23:59:59
    const TiXmlElement* dates = list->FirstChildElement("Column2");
    int dateWidth = 0;
    dates->QueryIntAttribute("Width", &dateWidth);
    check(folder, "a date", FileSelCtrl::FileDateText(widest), listFont, dateWidth - 6);
    // The states that cost a file its bytes, and a size as wide as they come, whole in their
    // columns (a failed checksum's longer name is cut there, and its tip says it whole).
    int stateWidth = 0, sizeWidth = 0;
    list->FirstChildElement("Column6")->QueryIntAttribute("Width", &stateWidth);
    list->FirstChildElement("Column4")->QueryIntAttribute("Width", &sizeWidth);
    for (const char* key : {"Incomplete", "Damaged", "Uncertain", "Overwritten"})
      check(folder, std::string("a state ") + key, QString::fromUtf8(paneTexts->FirstChildElement(key)->GetText()),
            listFont, stateWidth - 6);
    check(folder, "a size", FileSelCtrl::FileSizeText((1024LL << 20) - 10240), listFont, sizeWidth - 6);
    int typeWidth = 0;
    list->FirstChildElement("Column3")->QueryIntAttribute("Width", &typeWidth);
    for (const FileSelCtrl::TypeNames& names : typeNames)
      check(folder, "a type", QString::fromStdString(names[static_cast<size_t>(language)]), listFont, typeWidth - 6);
  }
  SetCurrentLanguageFile(0, "English.dat");
  std::string lines;
  for (const std::string& line : tooWide) lines += "\n  " + line;
  EXPECT_TRUE(tooWide.empty()) << tooWide.size() << " browser texts do not fit:" << lines;
}

}  // namespace
