// The recovery summary and the scan tip: which form shows what, who opens the folder, the
// counts, the setting the tip's check box writes and the dialogs' end codes.

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/IniFile.h"
#include "platform/UserOpener.h"
#include "tests/support/FakeOpener.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/TextFormat.h"
#include "uikit/core/SkinPictures.h"
#include "engine/FileRecoverer.h"
#include "ui/dialogs/ExportProgress.h"
#include "ui/dialogs/ExportResult.h"
#include "ui/dialogs/RecoveryTipInScanDlg.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UILinkItem.h"
#include "uikit/skin/UIPicButton.h"
#include "uikit/skin/UiCheckBtn.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiDialogs;

namespace {

// Runs the dialog modally and feeds it the given commands in order, returning the code it ended
// with. The list must hold a command that closes the dialog, or exec() never returns.
int EndWith(UiCtrl::HomeBaseDialog& dialog, std::vector<int> commands) {
  // The zero timer fires only once exec() runs the event loop, so the commands reach a dialog that
  // is already modal. With the dialog as context object, the call is dropped if the dialog is gone
  // by then.
  QTimer::singleShot(0, &dialog, [&dialog, commands] {
    for (int id : commands) UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, static_cast<uintptr_t>(id));
  });
  return dialog.exec();
}

// The tests never install the opener themselves: it receives the dialogs' folder calls from the
// moment the fixture exists. A test that sets another opener has to put this one back.
class SummaryTest : public ::testing::Test {
 protected:
  testsupport::ShippedSkinDir skin;
  testsupport::FakeOpener opener;
};

TEST_F(SummaryTest, SuccessOpensTheFolderOnceAndLinksToIt) {
  ExportResult dialog(nullptr);
  dialog.summary.folder = "/out/Recovered data 07-03-2026 at 16_05_09";
  dialog.summary.recovered = 5;
  dialog.summary.failed = 0;
  // The summary must be filled before this call: it builds the form from those fields and already
  // opens the folder, without the dialog being shown.
  dialog.EnsureInitialized();
  EXPECT_EQ(opener.folders, std::vector<std::string>{dialog.summary.folder});
  // bodyItem() hands out the general item type, so the cast also proves that this id belongs to a
  // link.
  auto* link = dynamic_cast<UiCtrl::UILinkItem*>(dialog.bodyItem(ExportResult::kLinkId));
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(link->IsShown());
  EXPECT_EQ(std::string(link->GetText()), dialog.summary.folder);
  EXPECT_TRUE(link->link().empty());  // never handed over as a web address
  EXPECT_EQ(link->GetRect().t, 50);
  EXPECT_EQ(dialog.TitleText(), GetLangString("RecoveryCompleted"));
  // The headline starts just below the caption, no empty band above it.
  EXPECT_EQ(dialog.TitleRect().top(), 18);
  EXPECT_EQ(dialog.CountLine(true), "Recovered files: 5");
  // The failed count is shown even when it is zero.
  EXPECT_EQ(dialog.CountLine(false), "Files that failed: 0");
  // The link opens the folder again; Close ends with IDOK.
  EXPECT_EQ(EndWith(dialog, {ExportResult::kLinkId, ExportResult::kCloseId}), UiCtrl::kIdOk);
  // One opening came from the initialization and one from the click on the link; closing adds
  // none.
  EXPECT_EQ(opener.folders.size(), 2u);
}

// A folder path too long for the summary is cut at the link's right end; the whole path shows
// as the link's tooltip (a short one needs none).
TEST_F(SummaryTest, ACutFolderLinkShowsTheWholePathAsItsTooltip) {
  // The two paths are 14 and 247 characters long, so the limit of 100 used below only tells the
  // short one from the long one; it is not the width at which the link cuts.
  for (const std::string& folder : {std::string("/out/Recovered"),
                                   "/media/u/" + std::string(200, 'x') + "/Recovered data 07-03-2026 at 16_05_09"}) {
    ExportResult dialog(nullptr);
    dialog.summary.folder = folder;
    dialog.summary.recovered = 5;
    dialog.EnsureInitialized();
    dialog.show();
    UiCtrl::UiItem* link = dialog.bodyItem(ExportResult::kLinkId);
    // The item's rectangle counts from the client area, while the event needs a point of the whole
    // dialog, hence the added client origin.
    const QPoint at = UiCtrl::toQRect(link->GetRect()).center() + UiCtrl::HomeBaseDialog::clientOrigin();
    QHelpEvent help(QEvent::ToolTip, at, dialog.mapToGlobal(at));
    // sendEvent() delivers at once, so the accepted flag can be read straight after it. It is the
    // dialog's answer whether there was a tooltip to show.
    QCoreApplication::sendEvent(&dialog, &help);
    const bool cut = folder.size() > 100;
    EXPECT_EQ(help.isAccepted(), cut) << folder;
    if (cut) {
      EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString(folder)));
    }
    // The tooltip belongs to the whole application, so it is hidden before the next dialog is
    // tried.
    QToolTip::hideText();
  }
}

TEST_F(SummaryTest, FailureOpensNothingAndShowsTheWarning) {
  ExportResult dialog(nullptr);
  dialog.summary.folder = "/out/x";
  dialog.summary.success = false;
  dialog.summary.recovered = 0;
  dialog.summary.failed = 2;
  dialog.EnsureInitialized();
  EXPECT_TRUE(opener.folders.empty());
  // The link and its label exist in the failure form too and are merely hidden, so looking them up
  // by id still gives an item.
  EXPECT_FALSE(dialog.bodyItem(ExportResult::kLinkId)->IsShown());
  EXPECT_FALSE(dialog.bodyItem(ExportResult::kLabelId)->IsShown());
  auto* picture = dynamic_cast<UiCtrl::UIPicButton*>(dialog.bodyItem(ExportResult::kPictureId));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->CurrentPicture(),
            UiCtrl::CUIResourceManager::Instance()->LoadPicture(UiCtrl::kPicRecoveryFilesFailed));
  EXPECT_EQ(dialog.TitleText(), GetLangString("RecoveryFailed"));
  // The failure form places its headline lower than the success form, which has it at 18.
  EXPECT_EQ(dialog.TitleRect().top(), 30);
  EXPECT_EQ(dialog.CountLine(false), "Files that failed: 2");
  // The caption's close ends with IDCANCEL.
  EXPECT_EQ(EndWith(dialog, {UiCtrl::kCmdClose}), UiCtrl::kIdCancel);
}

// The summary of every kind of ending: headline, picture, counts, the first cause in plain words
// and the files not recovered whole listed with theirs. Whenever anything was written the folder
// is shown and opened; a run that wrote nothing has the failure form.
TEST_F(SummaryTest, HeadlinePictureCauseAndListFollowWhatHappened) {
  const std::string folder = "/out/Recovered data 07-03-2026 at 16_05_09";
  // Builds one file's entry. Its path lies in a FAT32 folder below the summary's folder, so the
  // list should show it as "FAT32/a.mov: ..." with the common part removed. In the table, result 1
  // goes with files counted as failed, 3 with partly recovered ones and 2 with the one stopped
  // during its copy.
  auto issue = [&](const char* name, int result, int cause, int error = 0) {
    return UiCtrl::ExportFileIssue{folder + "/FAT32/" + name, result, cause, error};
  };
  // The fields are compared with different strictness: counts must match line for line, cause may
  // stand anywhere in the cause line, and each entry of listed must begin its line after "FAT32/".
  struct Case {
    const char* what;
    UiCtrl::ExportSummary s;
    const char* title;
    int picture;
    bool folderShown;
    std::vector<std::string> counts;
    const char* cause;                // the cause line holds this, "" for none
    std::vector<std::string> listed;  // the list's lines begin so
  };
  // Leaves the success flag at its default, so the forms expected below, the failure form
  // included, have to follow from the counts, the stopped flag and the issues. Fields without a
  // parameter here are set on the returned copy.
  auto summary = [&](int64_t recovered, int64_t partial, int64_t failed, std::vector<UiCtrl::ExportFileIssue> issues,
                     int cause = 0, int error = 0, bool stopped = false, int64_t notCopied = 0) {
    UiCtrl::ExportSummary s;
    s.folder = folder;
    s.recovered = recovered;
    s.partial = partial;
    s.failed = failed;
    s.issues = std::move(issues);
    s.cause = cause;
    s.error = error;
    s.stopped = stopped;
    s.notCopied = notCopied;
    return s;
  };
  // Takes and returns the summary by value, so it can wrap a call of summary() inside the table.
  auto withUnread = [](UiCtrl::ExportSummary s, uint64_t sectors) {
    s.unreadSectors = sectors;
    return s;
  };
  // The rows also fix which headline wins. A failure outranks a stop: stopped with 1 failed file
  // gives RecoveryFilesFailed, stopped with none gives RecoveryStopped. With nothing recovered, 2
  // failures give RecoveryFailed, but a stop without failures keeps RecoveryStopped. The recovered
  // and failed counts appear in each row, while the partial, unreadable, not copied and not
  // checked lines appear only when their number is above zero.
  const Case cases[] = {
      {"all ok", summary(5, 0, 0, {}), "RecoveryCompleted", UiCtrl::kPicRecoverySuccess, true,
       {"Recovered files: 5", "Files that failed: 0"}, "", {}},
      {"some failed: no space",
       summary(3, 0, 2, {issue("a.mov", 1, RECOVER_CAUSE_NO_SPACE, ENOSPC), issue("b.mov", 1, RECOVER_CAUSE_NO_SPACE, ENOSPC)},
               RECOVER_CAUSE_NO_SPACE, ENOSPC),
       "RecoveryFilesFailed", UiCtrl::kPicRecoveryFilesFailed, true, {"Recovered files: 3", "Files that failed: 2"},
       "no space left", {"a.mov: no space left", "b.mov: no space left"}},
      {"some failed: no inodes", summary(6, 0, 34, {issue("x/7.txt", 1, RECOVER_CAUSE_NO_INODES, ENOSPC)},
                                         RECOVER_CAUSE_NO_INODES, ENOSPC),
       "RecoveryFilesFailed", UiCtrl::kPicRecoveryFilesFailed, true, {"Recovered files: 6", "Files that failed: 34"},
       "no free inodes", {"x/7.txt: no free inodes"}},
      {"some failed: permission",
       summary(1, 0, 1, {issue("c.doc", 1, RECOVER_CAUSE_PERMISSION, EROFS)}, RECOVER_CAUSE_PERMISSION, EROFS),
       "RecoveryFilesFailed", UiCtrl::kPicRecoveryFilesFailed, true, {"Recovered files: 1", "Files that failed: 1"},
       "may not be written to (Read-only file system)", {"c.doc: the destination folder may not be written to"}},
      {"read error of the source: partial", withUnread(summary(4, 1, 0, {issue("d.jpg", 3, RECOVER_CAUSE_READ_ERROR)}, RECOVER_CAUSE_READ_ERROR), 8),
       "RecoveryIncomplete", UiCtrl::kPicRecoveryPartial, true,
       {"Recovered files: 4", "Partly recovered files: 1", "Files that failed: 0",
        "Unreadable sectors in total: 8"},
       "read error on the source disk", {"d.jpg: read error on the source disk"}},
      {"overwritten", summary(2, 1, 0, {issue("e.xls", 3, RECOVER_CAUSE_OVERWRITTEN)}, RECOVER_CAUSE_OVERWRITTEN),
       "RecoveryIncomplete", UiCtrl::kPicRecoveryPartial, true,
       {"Recovered files: 2", "Partly recovered files: 1", "Files that failed: 0"}, "overwritten",
       {"e.xls: overwritten"}},
      {"stopped", summary(1, 0, 0, {issue("big.bin", 2, RECOVER_CAUSE_STOPPED)}, 0, 0, true, 1), "RecoveryStopped",
       UiCtrl::kPicRecoveryWarning, true, {"Recovered files: 1", "Files that failed: 0", "Files not copied: 1"}, "",
       {"big.bin: stopped while it was copied: the incomplete copy was removed"}},
      {"stopped before anything was written", summary(0, 0, 0, {}, 0, 0, true, 3), "RecoveryStopped",
       UiCtrl::kPicRecoveryWarning, false, {"Recovered files: 0", "Files that failed: 0", "Files not copied: 3"}, "",
       {}},
      {"stopped after a failure", summary(2, 0, 1, {issue("c.doc", 1, RECOVER_CAUSE_NO_SPACE, ENOSPC)},
                                          RECOVER_CAUSE_NO_SPACE, ENOSPC, true, 4),
       "RecoveryFilesFailed", UiCtrl::kPicRecoveryFilesFailed, true,
       {"Recovered files: 2", "Files that failed: 1", "Files not copied: 4"}, "no space left", {"c.doc: no space left"}},
      {"nothing written", summary(0, 0, 2, {issue("f", 1, RECOVER_CAUSE_DATA_MISSING), issue("g", 1, RECOVER_CAUSE_DAMAGED)},
                                  RECOVER_CAUSE_DATA_MISSING),
       "RecoveryFailed", UiCtrl::kPicRecoveryFilesFailed, false, {"Recovered files: 0", "Files that failed: 2"},
       "no longer holds all of its data", {"f: the disk no longer", "g: damaged: its record on the disk"}},
      // A carved file whose own structure fails its checks is written, but only partly recovered.
      {"damaged, written", summary(3, 1, 0, {issue("Bravik_004.PNG", 3, RECOVER_CAUSE_DAMAGED)}, RECOVER_CAUSE_DAMAGED),
       "RecoveryIncomplete", UiCtrl::kPicRecoveryPartial, true,
       {"Recovered files: 3", "Partly recovered files: 1", "Files that failed: 0"}, "damaged: ",
       {"Bravik_004.PNG: damaged: "}},
      // Carved files no check confirmed (a BMP's samples) are recovered, counted apart.
      {"not checked", [&] {
         // The unchecked files are a part of the recovered ones, not an addition: of 5 recovered,
         // 2 are unchecked, so the lines say 3 and 2.
         UiCtrl::ExportSummary s = summary(5, 0, 0, {});
         s.notChecked = 2;
         return s;
       }(),
       "RecoveryCompleted", UiCtrl::kPicRecoverySuccess, true,
       {"Recovered files: 3", "Recovered files not checked: 2", "Files that failed: 0"}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The opener outlives the single cases, so its record is emptied to make the count below
    // belong to this case alone.
    opener.folders.clear();
    ExportResult dialog(nullptr);
    dialog.summary = c.s;
    dialog.EnsureInitialized();
    EXPECT_EQ(dialog.TitleText(), GetLangString(c.title));
    auto* picture = dynamic_cast<UiCtrl::UIPicButton*>(dialog.bodyItem(ExportResult::kPictureId));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->CurrentPicture(), UiCtrl::CUIResourceManager::Instance()->LoadPicture(c.picture));
    EXPECT_EQ(dialog.bodyItem(ExportResult::kLinkId)->IsShown(), c.folderShown);
    // The folder is opened exactly when its link is shown, and only once.
    EXPECT_EQ(opener.folders.size(), c.folderShown ? 1u : 0u);
    EXPECT_EQ(dialog.CountLines(), c.counts);
    const std::string cause = dialog.CauseLine();
    // An empty string in the table means that the dialog must have no cause line at all.
    if (*c.cause) {
      // rfind() with start position 0 can match only at the beginning, which makes this a test for
      // the prefix.
      EXPECT_EQ(cause.rfind("Cause: ", 0), 0u) << cause;
      EXPECT_NE(cause.find(c.cause), std::string::npos) << cause;
    } else {
      EXPECT_EQ(cause, "");
    }
    // The list widget is created only when there are issues to list; otherwise the pointer is
    // null. This has to be an assertion, since the checks below depend on both sides agreeing.
    ASSERT_EQ(dialog.issueList() != nullptr, !c.listed.empty());
    if (dialog.issueList()) {
      const QStringList lines = dialog.issueList()->toPlainText().split('\n');
      // Stops the test on a different number of lines, because the loop below indexes both lists
      // with the same counter.
      ASSERT_EQ(lines.size(), static_cast<int>(c.listed.size()));
      for (size_t i = 0; i < c.listed.size(); ++i)
        EXPECT_TRUE(lines[static_cast<int>(i)].startsWith(QString::fromStdString("FAT32/" + c.listed[i])))
            << lines[static_cast<int>(i)].toStdString();
      // The list and the close button lie above the footer, inside the window.
      EXPECT_LE(dialog.issueList()->geometry().bottom(), dialog.height() - 45);
      EXPECT_LE(dialog.bodyItem(ExportResult::kCloseId)->GetRect().b, dialog.clientSize().height());
    }
    // One case is also saved as a picture. The folder is created first because save() does not
    // create it, and SELVO_SHOTS_DIR must end with a slash, as the file name is appended directly.
    if (std::string(c.what) == "some failed: no inodes") {
      dialog.show();
      std::filesystem::create_directories(SELVO_SHOTS_DIR);
      EXPECT_TRUE(dialog.grab().save(QString(SELVO_SHOTS_DIR) + "recovery-some-failed.png"));
    }
  }
}

// A list longer than the dialog keeps counts the files it leaves out.
TEST_F(SummaryTest, ALongListSaysHowManyItLeftOut) {
  ExportResult dialog(nullptr);
  dialog.summary.folder = "/out";
  dialog.summary.failed = 1500;
  // The 1000 entries here and the 500 unlisted ones below add up to the 1500 failed files.
  for (int i = 0; i < 1000; ++i) dialog.summary.issues.push_back({"/out/f" + std::to_string(i), 1, RECOVER_CAUSE_NO_SPACE, ENOSPC});
  dialog.summary.issuesNotListed = 500;
  // The lines are made from the summary alone, so the dialog needs no initialization here.
  const std::vector<std::string> lines = dialog.IssueLines();
  // One line for each of the 1000 entries plus a closing line that names the 500 left out.
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.front().rfind("f0: ", 0), 0u) << lines.front();
  EXPECT_NE(lines.back().find("500"), std::string::npos) << lines.back();
}

// A desktop that answers late: its copy says, after a while, that the folder did not open.
class LateFailingOpener : public IOpener {
 public:
  int OpenAddress(const std::string&) override { return -1; }
  int OpenFolder(const std::string&) override { return -1; }
  // Only this call is slow. The 300 milliseconds give the test time to see the dialog before the
  // answer has come; the other two calls fail at once.
  int OpenFolderPatiently(const std::string&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return -1;
  }
  // The copy is a separate object owned by the caller, so a call still waiting in it does not
  // depend on the opener it was made from.
  std::unique_ptr<IOpener> Clone() const override { return std::make_unique<LateFailingOpener>(); }
};

// Where no desktop opener works ("xdg-open: no method available"), the summary says so under
// its counts, with the folder, whether the answer comes at once or seconds later; a click on
// the link tells it again.
TEST_F(SummaryTest, AFolderThatCannotBeOpenedIsNamed) {
  const std::string notOpened = GetLangString("FolderNotOpened") + " /out/Recovered data";
  {
    LateFailingOpener late;
    // SetOpener() is given a plain pointer, so the opener has to live as long as it is installed.
    // The fixture's opener goes back in at the end of this block, before the late one is
    // destroyed.
    SetOpener(&late);
    ExportResult dialog(nullptr);
    dialog.summary.folder = "/out/Recovered data";
    dialog.summary.recovered = 2;
    dialog.EnsureInitialized();
    EXPECT_EQ(dialog.NoteText(), "") << "said before the desktop answered";
    // Taken while there is no note yet, to show afterwards that the dialog grew when the note
    // arrived.
    const int height = dialog.height();
    // Each poll runs the event loop, so that the dialog can handle what has been queued for it;
    // without this the test would only sleep.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          QApplication::processEvents();
          return dialog.folderNotOpened();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(dialog.NoteText(), notOpened);
    EXPECT_GT(dialog.height(), height) << "the note has its room";
    SetOpener(&opener);
  }
  // From here on the fixture's opener fails immediately, so the note must be there right after the
  // initialization, with no waiting.
  opener.result = -1;
  ExportResult dialog(nullptr);
  dialog.summary.folder = "/out/Recovered data";
  dialog.summary.recovered = 2;
  dialog.EnsureInitialized();
  EXPECT_TRUE(dialog.folderNotOpened());
  EXPECT_EQ(dialog.NoteText(), notOpened);
  // The answer has to be registered before exec(), because the message box comes up inside it,
  // when the link is clicked.
  skin.prompts.ExpectMessageBox(UiCtrl::kIdOk);
  EXPECT_EQ(EndWith(dialog, {ExportResult::kLinkId, ExportResult::kCloseId}), UiCtrl::kIdOk);
  const auto calls = skin.prompts.calls();
  // Exactly one box: the failed opening during the initialization is told by the note alone, and
  // only the click brings up a message.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].text.find("/out/Recovered data"), std::string::npos) << calls[0].text;
  EXPECT_TRUE(skin.prompts.allAnswered());
}

// The program's own opener behind the summary, over a command that writes down who ran it: the
// recovered folder opens as the user sudo named, and not at all when root runs on its own (no
// sudo, pkexec or login user to name anyone): the summary then says where the files are.
TEST_F(SummaryTest, TheFolderOpensAsTheInvokingUserNeverAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root opens a folder as another user";
  if (!getpwuid(65534)) GTEST_SKIP() << "no account 65534";
  testsupport::TempDir dir;
  // The command runs as account 65534, which must be able to enter this folder to reach the script
  // and the output folder.
  chmod(dir.path().c_str(), 0755);
  const std::string out = dir.file("out"), folder = dir.file("Recovered data"), command = dir.file("record-open");
  mkdir(out.c_str(), 0777);
  // mkdir() takes the umask off the mode it is given, so the mode is set again to let the other
  // account write its result here.
  chmod(out.c_str(), 0777);
  mkdir(folder.c_str(), 0755);
  // The script writes its user id and first argument to a temporary name and then renames it. The
  // file "r" therefore appears only when complete, and a poll that finds it can read both lines.
  // The stream is a temporary that closes at the end of the statement, so the script is no longer
  // open for writing when it is run.
  std::ofstream(command) << "#!/bin/sh\n{ id -u; echo \"$1\"; } > " << out << "/r.tmp && mv " << out << "/r.tmp " << out
                         << "/r\n";
  chmod(command.c_str(), 0755);
  const std::string noLoginUser = dir.file("loginuid");
  // 4294967295 is -1 as an unsigned 32-bit user id, the value Linux gives as login user id when
  // none is set.
  std::ofstream(noLoginUser) << "4294967295";
  // Keeps the login user of the machine running the test from being taken as the invoking user.
  // The path is reset to null at the end of the test.
  SetLoginUidPathForTesting(noLoginUser.c_str());
  const char* names[] = {"SUDO_UID", "SUDO_GID", "PKEXEC_UID"};
  // Each value is copied into a string, since the pointer from getenv() need not survive later
  // changes of the environment. An empty optional means the variable was unset, which differs from
  // set but empty.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  struct Case {
    const char* what;
    const char* sudoUid;  // null: root on its own
    const char* ranAs;    // null: the command never ran
  } cases[] = {{"through sudo", "65534", "65534"}, {"root on its own", nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's result; otherwise the second case would find it and take it for
    // a run of its own.
    std::filesystem::remove(out + "/r");
    if (c.sudoUid) {
      setenv("SUDO_UID", c.sudoUid, 1);
      setenv("SUDO_GID", c.sudoUid, 1);
    } else {
      unsetenv("SUDO_UID");
      unsetenv("SUDO_GID");
    }
    // The opener runs the recording script in place of a desktop command. It is declared outside
    // the inner block so that the dialog is destroyed before it.
    UserOpener real(command);
    SetOpener(&real);
    {
      ExportResult dialog(nullptr);
      dialog.summary.folder = folder;
      dialog.summary.recovered = 1;
      dialog.EnsureInitialized();
      // Either outcome ends the wait, a recorded run or a reported failure; the branches below
      // then check that it was the right one.
      const auto answered = [&] {
        QApplication::processEvents();
        return dialog.folderNotOpened() || std::filesystem::exists(out + "/r");
      };
      EXPECT_TRUE(testsupport::WaitUntil(answered, std::chrono::seconds(30)));
      if (c.ranAs) {
        // The first line is the user id the script ran under, the second the folder it was given.
        // The folder's name holds a space, so this also shows that it arrived as one argument.
        EXPECT_EQ(testsupport::ReadLines(out + "/r"), (std::vector<std::string>{c.ranAs, folder}));
        EXPECT_FALSE(dialog.folderNotOpened());
      } else {
        EXPECT_TRUE(dialog.folderNotOpened());
        EXPECT_NE(dialog.NoteText().find(folder), std::string::npos) << dialog.NoteText();
        // Nothing runs later either.
        EXPECT_FALSE(testsupport::WaitUntil([&] { return std::filesystem::exists(out + "/r"); }, std::chrono::seconds(2)));
      }
    }
    SetOpener(&opener);
  }
  SetLoginUidPathForTesting(nullptr);
  // Restores each variable as it was, removing those that were unset before, so that later tests
  // see the same environment.
  for (size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
    else unsetenv(names[i]);
  }
}

TEST_F(SummaryTest, AnEmptyPathTakesTheLastConfirmedFolder) {
  ExportResult dialog(nullptr);
  dialog.summary.recovered = 1;
  // Used in place of the summary's folder when that is empty, both for the link's text and for the
  // opening.
  dialog.fallbackPath = "/media/u/KEY";
  dialog.EnsureInitialized();
  EXPECT_EQ(std::string(dialog.bodyItem(ExportResult::kLinkId)->GetText()), "/media/u/KEY");
  EXPECT_EQ(opener.folders, std::vector<std::string>{"/media/u/KEY"});
}

TEST_F(SummaryTest, TipCheckBoxWritesTheSettingAndTheButtonsEndIt) {
  struct Case {
    const char* what;
    int clicks;
    int endId;
    int endCode;
    const char* setting;  // "" when nothing was written
  } cases[] = {
      {"checked, go on", 1, RecoveryTipInScanDlg::kGoOnId, UiCtrl::kIdOk, "0"},
      {"checked twice, go on", 2, RecoveryTipInScanDlg::kGoOnId, UiCtrl::kIdOk, "1"},
      {"back out", 0, RecoveryTipInScanDlg::kBackOutId, UiCtrl::kIdCancel, ""},
      {"caption close", 1, UiCtrl::kCmdClose, UiCtrl::kIdCancel, "0"},
  };
  const std::string config = UiCtrl::CLanguageConfig::ConfigPath();
  for (const Case& c : cases) {
    // Without the file there is no stored setting, and the tip is shown by default. Each case
    // starts from that state.
    std::remove(config.c_str());
    EXPECT_TRUE(RecoveryTipInScanDlg::ShouldShow());
    RecoveryTipInScanDlg tip(nullptr);
    tip.EnsureInitialized();
    ASSERT_NE(tip.checkBox(), nullptr);
    const UiCtrl::WinRect r = tip.checkBox()->GetRect();
    // Capturing by reference works here because exec() below runs the lambda while the case, the
    // rectangle and the tip are still alive.
    QTimer::singleShot(0, &tip, [&] {
      for (int i = 0; i < c.clicks; ++i)
        QTest::mouseClick(&tip, Qt::LeftButton, {}, QPoint(r.l + 5, r.t + 5) + UiCtrl::HomeBaseDialog::clientOrigin());
      // The clicks before this are delivered directly, while the command is posted, so the check
      // box has changed before the dialog ends.
      UiCtrl::PostUiMessage(&tip, UiCtrl::kWmCommand, static_cast<uintptr_t>(c.endId));
    });
    EXPECT_EQ(tip.exec(), c.endCode) << c.what;
    // The setting is written by the click itself, not by the button: one click stores "0", a
    // second turns it back to "1", and no click writes nothing. The caption close keeps the "0"
    // although it ends with the cancel code.
    EXPECT_EQ(IniFile::ReadString(config, "register", "ShowTip", ""), c.setting) << c.what;
    // Only "0" suppresses the tip; "1" and a missing entry both show it.
    EXPECT_EQ(RecoveryTipInScanDlg::ShouldShow(), std::string(c.setting) != "0") << c.what;
  }
}

}  // namespace

namespace {

// The recovery dialogs' one-line texts fit their places in every shipped language, with numbers
// as wide as a large recovery shows them.
TEST(RecoveryTextsFit, EveryLanguage) {
  testsupport::ShippedSkinDir skin;
  UiCtrl::CUIResourceManager& r = *UiCtrl::CUIResourceManager::Instance();
  using UiCtrl::TextArg;
  struct Place {
    const char* what;
    // A function rather than a string, because the text has to be fetched anew after each change
    // of language.
    std::string (*text)();
    int height, weight, width;
  } places[] = {
      {"RecoveryFilesDone", [] { return UiCtrl::FormatLangText("RecoveryFilesDone", {TextArg::Int(1234567), TextArg::Int(1234567)}); },
       15, 100, ExportProgress::kBarRight - ExportProgress::kBarLeft},
      {"RecoveryBytesDone",
       [] {
         // The widest values are used with both units, so the line is measured at about its
         // longest.
         return UiCtrl::FormatLangText("RecoveryBytesDone", {TextArg::Double(9999.99), TextArg::String("GB"),
                                                             TextArg::Double(9999.99), TextArg::String("GB")});
       },
       15, 100, ExportProgress::kBarRight - ExportProgress::kBarLeft},
      {"LeftTime", [] { return GetLangString("LeftTime") + " " + GetLangString("CalcTime"); }, 15, 100,
       ExportProgress::kBarRight - ExportProgress::kBarLeft},
      {"RecoveryStopped", [] { return GetLangString("RecoveryStopped"); }, 17, 600, 450 - 68},
      {"RecoveryFilesFailed", [] { return GetLangString("RecoveryFilesFailed"); }, 17, 600, 450 - 68},
      {"RecoveryIncomplete", [] { return GetLangString("RecoveryIncomplete"); }, 17, 600, 450 - 68},
      {"NotCopiedCount", [] { return UiCtrl::FormatLangText("NotCopiedCount", {TextArg::Int(1234567)}); }, 16, 100,
       ExportResult::kTextRight - ExportResult::kTextLeft},
      {"NotCheckedCount", [] { return UiCtrl::FormatLangText("NotCheckedCount", {TextArg::Int(1234567)}); }, 16, 100,
       ExportResult::kTextRight - ExportResult::kTextLeft},
      {"FailedFilesList", [] { return GetLangString("FailedFilesList"); }, 16, 100, ExportResult::kTextRight - 14},
  };
  // Texts that do not fit are collected across the languages and reported together at the end,
  // instead of stopping at the first one.
  std::vector<std::string> tooWide;
  for (int language = 0; language < UiCtrl::kLanguageCount; ++language) {
    ASSERT_GE(SetCurrentLanguageFile(language, UiCtrl::LanguageFileName(language)), 0);
    for (const Place& p : places) {
      const QString text = QString::fromStdString(p.text());
      // The width is measured with the font the resource manager gives for this height and weight.
      // A text exactly as wide as its place still fits.
      const int need = QFontMetrics(r.GetFont(p.height, p.weight, false)).horizontalAdvance(text);
      if (need > p.width)
        tooWide.push_back(std::string(UiCtrl::LanguageFileName(language)) + " " + p.what + ": \"" +
                          text.toStdString() + "\" needs " + std::to_string(need) + " of " + std::to_string(p.width));
    }
  }
  // The language is shared by the whole program, and other tests here expect English texts such as
  // "Recovered files: 5", so it is set back before the result is checked.
  SetCurrentLanguageFile(0, "English.dat");
  std::string list;
  for (const std::string& line : tooWide) list += "\n  " + line;
  EXPECT_TRUE(tooWide.empty()) << list;
}

}  // namespace
