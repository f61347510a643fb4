// The shipped layout holds every section and text the recovery's dialogs read, and each dialog
// is rendered to build-test/artifacts/shots/ for a person to look at (nothing compares them).

#include <QFileDialog>
#include <QTimer>
#include <QTreeView>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <string>

#include "platform/IniFile.h"
#include "platform/InvokingUser.h"
#include "tests/support/FakeOpener.h"
#include "tests/support/TempDir.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/TextFormat.h"
#include "ui/dialogs/ExportProgress.h"
#include "ui/dialogs/ExportResult.h"
#include "ui/dialogs/RecoveryTipInScanDlg.h"
#include "ui/dialogs/SaveRestoreScanResult.h"
#include "ui/dialogs/SelExportPathDlg.h"
#include "ui/dialogs/ShellFolderModel.h"
#include "uikit/skin/QorMessageBox.h"
#include "engine/ScanResultTask.h"

using namespace UiDialogs;

namespace {

// Checks the shipped layout and language files against what the recovery dialogs need, then
// renders those dialogs to picture files. The first test reads the files directly and opens no
// dialog. The picture tests put each dialog into a chosen state by hand, with made-up totals,
// summaries or positions, and grab it without running its modal loop. Message boxes are built and
// shown directly for their pictures, because the scripted prompts answer a question without a real
// box.
TEST(ShippedDialogs, SectionsAndTextsExist) {
  TiXmlDocument doc(std::string(SELVO_SHIPPED_DIR) + "Resource.xml");
  ASSERT_TRUE(doc.LoadFile());
  struct Section {
    const char* name;
    // Must be listed in ascending order, because the ids found in the layout are sorted before the
    // comparison.
    std::vector<int> ids;
  } sections[] = {
      {"RecoveryTipInScan", {800, 801, 802}},
      {"ExportProgress", {500}},
      {"ExportResult", {300, 301, 302, 303, 304, 305, 306, 502}},
      {"SelExportPath", {500, 501, 502}},
      {"SaveRestoreScanResult", {500}},
  };
  for (const Section& s : sections) {
    const TiXmlElement* section = doc.RootElement()->FirstChildElement(s.name);
    // Stops the test here, since the loop below reads through this pointer.
    ASSERT_NE(section, nullptr) << s.name;
    std::vector<int> ids;
    for (const TiXmlElement* e = section->FirstChildElement("Item"); e; e = e->NextSiblingElement("Item"))
      ids.push_back(std::atoi(e->Attribute("id")));
    std::sort(ids.begin(), ids.end());
    // The whole lists are compared, so an extra or repeated id fails just like a missing one,
    // while the order of items in the layout does not matter.
    EXPECT_EQ(ids, s.ids) << s.name;
  }
  const std::string english = std::string(SELVO_SHIPPED_DIR) + "English.dat";
  for (const char* key :
       {"RecoveryTipInScan", "NoMoreTip", "GoOn", "ConfirmCancel", "RecoveryFile", "RecoveryCompleted",
        "RecoveryFailed", "RecoveredTo", "RecoveredCount", "FailedCount", "DontSaveInSrc", "ExportPathInvalid",
        "NoSpaceAvailiable", "ExportOnScannedDisk", "ExportMaybeOnScannedDisk", "Export", "Import", "rsfDesc",
        "ExportOk", "ExportFailed", "OverwriteRsf", "InvalidRsf", "ImportFailed", "NewFolder", "FolderPath", "CannotMakeFolder"})
    EXPECT_TRUE(IniFile::HasKey(english, "string", key)) << key;
  // The summary's causes and the progress lines, in every shipped language.
  for (int language = 0; language < UiCtrl::kLanguageCount; ++language) {
    const std::string file = std::string(SELVO_SHIPPED_DIR) + UiCtrl::LanguageFileName(language);
    for (const char* key :
         {"RecoveryStopped", "RecoveryFilesFailed", "RecoveryIncomplete", "NotCopiedCount", "RecoveryCause",
          "FailedFilesList", "MoreNotListed", "RenamedFilesList", "FailedAndRenamedList", "RenamedLine",
          "CauseNoSpace", "CauseNoInodes", "CausePermission", "CauseWriteError", "CauseReadError", "CauseOverwritten", "CauseDataMissing", "CauseEncrypted", "CauseDamaged", "CauseStopped",
          "CauseReadOnly", "RecoveryFilesDone", "RecoveryBytesDone"})
      EXPECT_TRUE(IniFile::HasKey(file, "string", key)) << file << " " << key;
  }
}

class DialogShots : public ::testing::Test {
 protected:
  // The folder macro is joined directly to the name, so it must end with a slash. A picture that
  // cannot be saved fails the test but lets the remaining ones be made.
  static void Save(QWidget& w, const char* name) {
    std::filesystem::create_directories(SELVO_SHOTS_DIR);
    EXPECT_TRUE(w.grab().save(QString::fromStdString(std::string(SELVO_SHOTS_DIR) + name + ".png"))) << name;
  }
  testsupport::ShippedSkinDir skin;
  testsupport::FakeOpener opener;
};

// Returns at once without reporting to the callback, so the progress picture shows only the
// numbers the test feeds in.
struct IdleWriter : IExportWriter {
  int RecoverTree(IFileRecoverCallback*, CFileNode*, int, const std::string&) override { return 0; }
  int RecoverOneFile(IFileRecoverCallback*, CFileNode*, int, const std::string&) override { return 1; }
};

TEST_F(DialogShots, RecoveryDialogs) {
  {
    RecoveryTipInScanDlg tip(nullptr);
    tip.show();
    Save(tip, "recovery-tip");
  }
  {
    ExportProgress progress(nullptr, std::make_unique<IdleWriter>());
    progress.setClientSize(447, 215);
    progress.Start(10, 1000);
    progress.SetCurrentFile("holiday/IMG_0042.JPG");
    // 430 of 1000 bytes is 43 %, which fills 179 of the bar's 417 pixels.
    progress.AddBytes(430);
    // Called by hand because no event loop runs here to fire the timer; it brings the fed numbers
    // into the dialog before the grab.
    progress.OnTimer();
    Save(progress, "export-progress");
    UiCtrl::QorMessageBox box(nullptr);
    box.SetMessage(GetLangString("ConfirmCancel"), nullptr, UiCtrl::kMbYesNo);
    // show() returns at once, so the grab can follow; a modal exec() would wait for an answer.
    box.show();
    Save(box, "export-cancel-confirm");
  }
  // One picture with a mixed outcome, 5 recovered, 1 partial and 1 failed, and one where nothing
  // came back.
  for (bool success : {true, false}) {
    ExportResult result(nullptr);
    result.summary.folder = "/home/u/Recovered data 07-03-2026 at 16_05_09";
    result.summary.success = success;
    result.summary.recovered = success ? 5 : 0;
    result.summary.partial = success ? 1 : 0;
    result.summary.failed = success ? 1 : 2;
    result.show();
    Save(result, success ? "export-result-ok" : "export-result-failed");
  }
  {
    // Names that had to change to be written: listed with their names on the disk.
    ExportResult result(nullptr);
    const std::string folder = "/home/u/Recovered data 07-03-2026 at 16_05_09";
    result.summary.folder = folder;
    result.summary.success = true;
    result.summary.recovered = 4;
    std::string cut, whole;
    // The first 83 characters go to cut, the other 168 to whole. Each takes 3 bytes in UTF-8, so
    // cut with ".txt" is 249 + 4 = 253 bytes and fits the usual 255-byte limit for a name; one
    // more character would make 256. The full name has 255 characters but 757 bytes.
    for (int i = 0; i < 251; ++i) (i < 83 ? cut : whole) += "字";
    // Each entry pairs the path on the disk with the original name: a reserved "..", a name with
    // two control characters that became underscores, and the overlong one.
    result.summary.renamed = {{folder + "/EXT2/dir/_..", "..", false},
                              {folder + "/EXT2/dir/c_t_l.txt", "c\x01t\x1fl.txt", false},
                              {folder + "/FAT12/" + cut + ".txt", cut + whole + ".txt", false}};
    result.show();
    Save(result, "export-result-renamed");
  }
}

TEST_F(DialogShots, DestinationSaveAndLoad) {
  testsupport::TempDir home;
  for (const char* d : {"Pictures/2026", "Documents", "Music"}) std::filesystem::create_directories(home.file(d));
  InvokingUser user;
  user.uid = 4321;
  user.home = home.path();
  // The override is given by pointer and cleared at the end of the test, while user is still
  // alive.
  SetInvokingUserForTesting(&user);
  {
    SelExportPathDlg dialog(nullptr, {});
    dialog.show();
    // Opens the home's branch so that the folders made above appear in the picture.
    dialog.tree()->expand(dialog.model()->homeIndex());
    Save(dialog, "export-path");
    dialog.setPath("a");
    // The answer has to be queued before the check, which asks through the prompts as soon as it
    // refuses the relative path "a".
    skin.prompts.ExpectMessageBox(1);
    dialog.CheckExportPath();
    UiCtrl::QorMessageBox box(&dialog);
    box.SetMessage(GetLangString("ExportPathInvalid"), nullptr, UiCtrl::kMbIconExclamation);
    box.show();
    Save(box, "export-path-refused");
  }
  {
    // The home's file system being scanned: its places marked, the dialog started in none; the
    // question for a folder beside the scanned area, and a full folder's refusal.
    struct stat st {};
    ASSERT_EQ(::stat(home.path().c_str(), &st), 0);
    ScannedDisk scanned;
    // Taking the device numbers from the temporary home itself makes its file system count as the
    // scanned one on whatever machine the test runs.
    scanned.Major = major(st.st_dev);
    scanned.Minor = minor(st.st_dev);
    UiCtrl::ExportFolderRequest request;
    request.scannedDisks = {scanned};
    SelExportPathDlg dialog(nullptr, request);
    dialog.show();
    Save(dialog, "export-path-scanned");
    UiCtrl::QorMessageBox asked(&dialog);
    asked.SetMessage(UiCtrl::FormatLangText("ExportOnSameDisk", {UiCtrl::TextArg::String("/dev/sdb")}), nullptr,
                     UiCtrl::kMbYesNo | UiCtrl::kMbIconExclamation);
    asked.show();
    Save(asked, "export-path-same-disk");
    UiCtrl::QorMessageBox full(&dialog);
    // The sizes are 5 GiB and 1200 MiB, about 1.17 GiB. The ull suffix matters for the first: 5 <<
    // 30 does not fit a 32-bit int.
    full.SetMessage(NoSpaceText(5ull << 30, 1200ull << 20), nullptr, UiCtrl::kMbIconExclamation);
    full.show();
    Save(full, "export-path-full");
  }
  {
    QFileDialog save(nullptr);
    // Qt then draws the dialog as its own widget; a native one belongs to the platform and could
    // not be grabbed.
    save.setOption(QFileDialog::DontUseNativeDialog, true);
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.setDirectory(QString::fromStdString(home.path()));
    save.setNameFilters({"Scan results (*.rsf)"});
    save.selectFile("ntfs512_07-03-2026 at 16_05_09");
    save.show();
    Save(save, "save-dialog");
  }
  for (bool saving : {true, false}) {
    SaveRestoreScanResult dialog(nullptr, saving);
    // Set before show(), so that no real save or load starts and moves the position away from the
    // 30 or 70 of 100 set below.
    dialog.setStartTask(false);
    dialog.show();
    dialog.task().SetRange("", 100);
    dialog.task().SetPos(saving ? 30 : 70);
    dialog.OnTimer();
    Save(dialog, saving ? "save-progress" : "load-progress");
  }
  SetInvokingUserForTesting(nullptr);
}

}  // namespace
