// The destination folder dialog: what OK refuses and with which message, what it accepts and
// where the choice goes; and its folder tree over a fake identity and mount table.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/InvokingUser.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "uikit/core/Messages.h"
#include "ui/dialogs/SelExportPathDlg.h"
#include "ui/dialogs/ShellFolderModel.h"
#include "uikit/skin/UiMessageEvent.h"

namespace fs = std::filesystem;
using namespace UiDialogs;
using testsupport::FakeMountTable;
using testsupport::TempDir;

namespace {

// A fake user 4321 whose home is a temporary folder.
class FakeUser {
 public:
  explicit FakeUser(const std::string& home) {
    InvokingUser user;
    user.uid = 4321;
    user.gid = 4321;
    user.name = "u";
    user.home = home;
    SetInvokingUserForTesting(&user);
  }
  ~FakeUser() { SetInvokingUserForTesting(nullptr); }
};

class SelExportPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st;
    ASSERT_EQ(::stat(dest.path().c_str(), &st), 0);
    destDev = st.st_dev;
  }
  // The dialog's answer to OK on path, with needed checked bytes (-1: no found tree).
  int CheckOk(const std::string& path, int64_t needed, std::string* exportPath = nullptr,
              const ScannedDisk* scanned = nullptr) {
    UiCtrl::ExportFolderRequest request;
    request.checkedBytes = [needed](uint64_t& n) {
      n = static_cast<uint64_t>(needed);
      return needed >= 0;
    };
    if (scanned) request.scannedDisks.push_back(*scanned);
    request.exportPath = exportPath;
    SelExportPathDlg dialog(nullptr, request);
    dialog.setPath(path);
    return dialog.CheckExportPath();
  }

  // A request for 10 checked bytes whose choice goes to *exportPath.
  static UiCtrl::ExportFolderRequest TenBytesTo(std::string* exportPath) {
    UiCtrl::ExportFolderRequest request;
    request.checkedBytes = [](uint64_t& n) {
      n = 10;
      return true;
    };
    request.exportPath = exportPath;
    return request;
  }

  testsupport::ShippedSkinDir skin;
  TempDir dest;
  dev_t destDev = 0;
};

TEST_F(SelExportPathTest, UnusableFoldersAreRefusedWithTheirMessage) {
  testsupport::WriteFileText(dest.file("file"), "x");
  FakeMountTable table;
  table.SetSpace(dest.path(), 1 << 20, 1000, 1000);
  struct Case {
    std::string path;
    int code;
    const char* message;  // "" for none
  } cases[] = {
      {"", -2, "ExportPathInvalid"},
      {"a", -2, "ExportPathInvalid"},
      {dest.file("file/sub"), -1, "ExportNotAFolder"},
      {dest.path(), 0, ""},
  };
  for (const Case& c : cases) {
    if (*c.message) skin.prompts.ExpectMessageBox(1);
    EXPECT_EQ(CheckOk(c.path, 1000), c.code) << c.path;
    if (*c.message) {
      EXPECT_EQ(skin.prompts.calls().back().text, GetLangString(c.message)) << c.path;
    }
  }
  EXPECT_TRUE(skin.prompts.allAnswered());
}

// A typed folder that does not exist is offered to be made, in the chosen language, naming it:
// No leaves nothing behind and the dialog open; Yes makes every missing level and takes it.
TEST_F(SelExportPathTest, AMissingFolderIsOfferedToBeMadeInTheChosenLanguage) {
  FakeMountTable table;
  table.SetSpace(dest.path(), 1 << 20, 1000, 1000);
  const struct {
    int language;
    const char* file;
    const char* words;  // in the question
  } languages[] = {{0, "English.dat", "does not exist"}, {2, "Deutsch.dat", "existiert nicht"}};
  for (const auto& l : languages) {
    SCOPED_TRACE(l.file);
    SetCurrentLanguageFile(l.language, l.file);
    const std::string missing = dest.file(std::string("new-") + l.file + "/photos");
    skin.prompts.ExpectMessageBox(2);  // No
    EXPECT_EQ(CheckOk(missing, 10), -8);
    const std::string question = skin.prompts.calls().back().text;
    EXPECT_NE(question.find(l.words), std::string::npos) << question;
    EXPECT_NE(question.find(missing), std::string::npos) << question;
    EXPECT_FALSE(fs::exists(dest.file(std::string("new-") + l.file)));
    skin.prompts.ExpectMessageBox(1);  // Yes
    std::string chosen;
    EXPECT_EQ(CheckOk(missing, 0, &chosen), 0);
    EXPECT_TRUE(fs::is_directory(missing));
  }
  SetCurrentLanguageFile(0, "English.dat");
  EXPECT_TRUE(skin.prompts.allAnswered());
}

TEST_F(SelExportPathTest, AReadOnlyMountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  fs::create_directory(dest.file("ro"));
  if (::mount("tmpfs", dest.file("ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount here";
  skin.prompts.ExpectMessageBox(1);
  EXPECT_EQ(CheckOk(dest.file("ro"), 0), -1);
  EXPECT_EQ(skin.prompts.calls().back().text, GetLangString("ExportFolderReadOnly"));
  ::umount(dest.file("ro").c_str());
}

// New folder where even root may not make one: a read-only mount and the kernel's own /sys. The
// dialog says so with its message and nothing is made; the places it could not use stay chosen.
TEST_F(SelExportPathTest, NewFolderIsRefusedWhereNotEvenRootMayWrite) {
  std::vector<std::string> places;
  fs::create_directory(dest.file("ro"));
  const bool mounted = ::geteuid() == 0 &&
                       ::mount("tmpfs", dest.file("ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  struct Unmount {
    std::string at;
    bool mounted;
    ~Unmount() {
      if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{dest.file("ro"), mounted};
  if (mounted) places.push_back(dest.file("ro"));
  if (fs::is_directory("/sys/kernel")) places.push_back("/sys/kernel");
  if (places.empty()) GTEST_SKIP() << "no place here refuses a new folder";
  std::string exportPath;
  SelExportPathDlg dialog(nullptr, TenBytesTo(&exportPath));
  dialog.show();
  QApplication::processEvents();
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    dialog.setPath(place);
    skin.prompts.ExpectMessageBox(1);
    EXPECT_FALSE(dialog.OnNewFolder());
    ASSERT_FALSE(skin.prompts.calls().empty());
    EXPECT_EQ(skin.prompts.calls().back().text, GetLangString("CannotMakeFolder"));
    EXPECT_FALSE(fs::exists(place + "/" + GetLangString("NewFolder")));
    EXPECT_EQ(dialog.path(), place);
    EXPECT_EQ(dialog.tree()->viewport()->findChild<QLineEdit*>(), nullptr);  // no name to edit
  }
  EXPECT_TRUE(skin.prompts.allAnswered());
}

// The destination's file system is partition 2 of disk sdt. Scanning all of sdt refuses it;
// scanning partition 1 asks, naming the disk, since writing there may overwrite lost files
// outside the scanned area (a deep scan of sdt reads partition 2's free space too). Too little
// room is refused with both sizes.
TEST_F(SelExportPathTest, RoomScannedDiskAndFoundTrees) {
  FakeMountTable table;
  table.SetSpace(dest.path(), 1 << 20, 4096, 4096);
  table.AddDisk("sdt", 240, 0, 16384);
  table.AddPartition("sdt", "sdt1", 1, 240, 1, 2048, 4096);
  table.AddPartition("sdt", "sdt2", 2, major(destDev), minor(destDev), 8192, 4096);
  ScannedDisk wholeDisk;
  wholeDisk.Major = 240;
  ScannedDisk firstPartition;
  firstPartition.Major = 240;
  firstPartition.Minor = 1;

  std::string exportPath;
  for (const int answer : {UiCtrl::kIdCancel, UiCtrl::kIdOk}) {
    skin.prompts.ExpectMessageBox(answer);
    EXPECT_EQ(CheckOk(dest.path(), 4096, &exportPath, &firstPartition), answer == UiCtrl::kIdOk ? 0 : -6);  // free = needed
    EXPECT_EQ(skin.prompts.calls().back().text,
              "This folder is on /dev/sdt. On the disk being recovered from, writing may overwrite lost files "
              "outside the scanned area. Save there anyway?");
    EXPECT_TRUE(skin.prompts.calls().back().style & UiCtrl::kMbYesNo);
  }
  // A folder to be made there: asked once, not again for the folder made.
  skin.prompts.ExpectMessageBox(UiCtrl::kIdOk);  // "ExportFolderMissing"
  skin.prompts.ExpectMessageBox(UiCtrl::kIdOk);
  const size_t before = skin.prompts.calls().size();
  EXPECT_EQ(CheckOk(dest.file("made"), 0, nullptr, &firstPartition), 0);
  EXPECT_EQ(skin.prompts.calls().size(), before + 2);
  EXPECT_TRUE(fs::is_directory(dest.file("made")));
  skin.prompts.ExpectMessageBox(1);
  EXPECT_EQ(CheckOk(dest.path(), 5000), -4);
  EXPECT_EQ(skin.prompts.calls().back().text, GetLangString("NoSpaceAvailiable") + " Needed: 4.88 KB. Free: 4.00 KB.");
  skin.prompts.ExpectMessageBox(1);
  EXPECT_EQ(CheckOk(dest.path(), 0, nullptr, &wholeDisk), -5);
  EXPECT_EQ(skin.prompts.calls().back().text, GetLangString("ExportOnScannedDisk"));
  const size_t boxes = skin.prompts.calls().size();
  EXPECT_EQ(CheckOk(dest.path(), -1), -3);  // no found tree: nothing to say
  EXPECT_EQ(skin.prompts.calls().size(), boxes);
  EXPECT_TRUE(skin.prompts.allAnswered());
}

// A FUSE mount named by a relative path: whether it is the scanned image cannot be told, so the
// user is asked, and only a Yes takes the folder.
TEST_F(SelExportPathTest, WhereTheScannedDiskCannotBeToldTheUserIsAsked) {
  TempDir images;
  testsupport::WriteFileText(images.file("e.img"), "image");
  FakeMountTable table;
  table.SetSpace(dest.path(), 1 << 20, 4096, 4096);
  table.AddMountLine("40 1 " + std::to_string(major(destDev)) + ":" + std::to_string(minor(destDev)) +
                     " / /mnt/e rw - fuse.ext4 e.img rw");
  ScannedDisk image;
  ASSERT_TRUE(ScannedDiskFromPath(images.file("e.img"), 0, 0, image));
  for (const int answer : {UiCtrl::kIdCancel, UiCtrl::kIdOk}) {
    skin.prompts.ExpectMessageBox(answer);
    EXPECT_EQ(CheckOk(dest.path(), 10, nullptr, &image), answer == UiCtrl::kIdOk ? 0 : -6);
    EXPECT_EQ(skin.prompts.calls().back().text, GetLangString("ExportMaybeOnScannedDisk"));
    EXPECT_TRUE(skin.prompts.calls().back().style & UiCtrl::kMbYesNo);
  }
  EXPECT_TRUE(skin.prompts.allAnswered());
}

// The folder goes back as the path and as the folder opened and judged: the recovery writes into
// that one, whatever the path names by then.
TEST_F(SelExportPathTest, OkHandsTheFolderBackOnlyWhenItPasses) {
  FakeMountTable table;
  table.SetSpace(dest.file("link"), 1 << 20, 4096, 4096);
  FakeUser user(dest.path());
  fs::create_directory(dest.file("chosen"));
  fs::create_symlink(dest.file("chosen"), dest.file("link"));
  std::string exportPath;
  DirHandle folder;
  UiCtrl::ExportFolderRequest request = TenBytesTo(&exportPath);
  request.folder = &folder;
  SelExportPathDlg dialog(nullptr, request);
  QTimer::singleShot(0, &dialog, [&] {
    dialog.setPath("a");
    UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, SelExportPathDlg::kOkId);
    QTimer::singleShot(20, &dialog, [&] {
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_FALSE(folder.IsOpen());
      dialog.setPath(dest.file("link"));
      UiCtrl::PostUiMessage(&dialog, UiCtrl::kWmCommand, SelExportPathDlg::kOkId);
    });
  });
  skin.prompts.ExpectMessageBox(1);
  EXPECT_EQ(dialog.exec(), UiCtrl::kIdOk);
  EXPECT_EQ(exportPath, dest.file("link"));
  fs::remove(dest.file("link"));
  fs::create_symlink(dest.path(), dest.file("link"));
  struct stat opened, chosen;
  ASSERT_TRUE(folder.IsOpen());
  ASSERT_EQ(::fstat(folder.fd(), &opened), 0);
  ASSERT_EQ(::stat(dest.file("chosen").c_str(), &chosen), 0);
  EXPECT_EQ(opened.st_ino, chosen.st_ino);
}

TEST_F(SelExportPathTest, FolderTreeOffersThePlacesAndReadsFoldersOnExpansion) {
  TempDir home;
  for (const char* d : {"b10", "b9", ".hidden", "empty", "Documents", ".local/share/Trash/files"})
    fs::create_directories(home.file(d));
  testsupport::WriteFileText(home.file("f.txt"), "file");
  testsupport::WriteFileText(home.file("empty/only-a-file"), "file");
  fs::create_directories(home.file(".config"));
  testsupport::WriteFileText(home.file(".config/user-dirs.dirs"),
                             "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
  FakeUser user(home.path());
  FakeMountTable table;
  table.AddDisk("sdk", 8, 16, 4096);
  table.AddPartition("sdk", "sdk1", 1, 8, 17, 2048, 2048);
  testsupport::WriteFileText(table.SysfsRoot() + "/class/block/sdk/removable", "1\n");
  table.AddDisk("sda", 8, 0, 4096);
  table.AddPartition("sda", "sda1", 1, 8, 1, 2048, 2048);
  table.AddMountLine("20 1 8:1 / / rw - ext4 /dev/sda1 rw");
  table.AddMountLine("21 20 0:5 / /proc rw - proc proc rw");
  table.AddMountLine("22 20 8:17 / /media/u/KEY rw - vfat /dev/sdk1 rw");
  table.AddMountLine("23 20 8:2 / /mnt/ro ro - ext4 /dev/sda2 ro");
  table.AddMountLine("24 20 11:0 / /media/cd ro - iso9660 /dev/sr0 ro");
  table.AddMountLine("25 20 8:3 / /mnt/data rw - ext4 /dev/sda3 rw");
  table.SetSpace(home.path(), 1 << 30, 1 << 29, 1 << 29);

  SelExportPathDlg dialog(nullptr, {});
  dialog.show();
  ShellFolderModel& model = *dialog.model();
  QStringList roots;
  for (int r = 0; r < model.rowCount(); ++r) roots << model.index(r, 0).data().toString();
  const QString h = QString::fromStdString(home.path());
  EXPECT_EQ(roots, (QStringList{h, h + "/Documents", "/", "Removable (/media/u/KEY)", "/mnt/data"}));
  EXPECT_FALSE(model.index(0, 0).data(ShellFolderModel::kSpaceRole).toString().isEmpty());
  // The home is where the dialog starts.
  EXPECT_EQ(dialog.path(), home.path());
  EXPECT_EQ(dialog.tree()->geometry(), QRect(23, 17 + 35, 540, 190));

  // Children: folders only, hidden ones too, numbers in their order, no Trash.
  const QModelIndex homeIndex = model.homeIndex();
  EXPECT_TRUE(model.hasChildren(homeIndex));
  dialog.tree()->expand(homeIndex);
  QStringList children;
  for (int r = 0; r < model.rowCount(homeIndex); ++r) children << model.index(r, 0, homeIndex).data().toString();
  EXPECT_EQ(children, (QStringList{".config", ".hidden", ".local", "b9", "b10", "Documents", "empty"}));
  const QModelIndex local = model.index(2, 0, homeIndex);
  dialog.tree()->expand(local);
  const QModelIndex share = model.index(0, 0, local);
  dialog.tree()->expand(share);
  EXPECT_EQ(model.rowCount(share), 0);  // the Trash is no place
  // An empty folder loses its expander once looked into.
  const QModelIndex empty = model.index(6, 0, homeIndex);
  EXPECT_TRUE(model.hasChildren(empty));
  dialog.tree()->expand(empty);
  EXPECT_FALSE(model.hasChildren(empty));
  // A selection gives its absolute path.
  dialog.tree()->setCurrentIndex(model.index(4, 0, homeIndex));
  EXPECT_EQ(dialog.path(), home.file("b10"));
}

// Reaching and making a folder from the dialog itself: a new folder made in the selected one and
// named in place, a typed path followed by the tree, and the next dialog opening where the last
// recovery went; a folder that cannot be made or named is refused with the message.
TEST_F(SelExportPathTest, NewFolderTypedPathAndTheLastFolder) {
  TempDir home;
  fs::create_directories(home.file("Pictures/2024/holiday"));
  FakeUser user(home.path());
  FakeMountTable table;
  table.SetSpace(home.path(), 1 << 30, 1 << 29, 1 << 29);
  SelExportPathDlg::setLastFolder("");
  std::string exportPath;
  const UiCtrl::ExportFolderRequest request = TenBytesTo(&exportPath);
  {
    SelExportPathDlg dialog(nullptr, request);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.path(), home.path());  // the home, nothing chosen before
    EXPECT_EQ(dialog.pathEdit()->text().toStdString(), home.path());

    // A typed path three levels down: the tree opens to it, OK would take it.
    dialog.pathEdit()->setFocus();
    dialog.pathEdit()->selectAll();
    QTest::keyClicks(dialog.pathEdit(), QString::fromStdString(home.file("Pictures/2024/holiday")));
    EXPECT_EQ(dialog.path(), home.file("Pictures/2024/holiday"));
    EXPECT_EQ(dialog.model()->pathOf(dialog.tree()->currentIndex()).toStdString(), home.file("Pictures/2024/holiday"));

    // New folder: made in the selected folder, its name open for editing, then renamed.
    ASSERT_TRUE(dialog.OnNewFolder());
    EXPECT_TRUE(fs::is_directory(home.file("Pictures/2024/holiday/New folder")));
    EXPECT_EQ(dialog.path(), home.file("Pictures/2024/holiday/New folder"));
    EXPECT_NE(dialog.tree()->viewport()->findChild<QLineEdit*>(), nullptr);  // the name is open for editing
    QApplication::processEvents();
    dialog.grab().save(QString(SELVO_SHOTS_DIR) + "export-path-new-folder.png");
    auto* editor = dialog.tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "New folder");
    editor->selectAll();
    QTest::keyClicks(editor, "Beach");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(fs::is_directory(home.file("Pictures/2024/holiday/Beach")));
    EXPECT_FALSE(fs::exists(home.file("Pictures/2024/holiday/New folder")));
    EXPECT_EQ(dialog.path(), home.file("Pictures/2024/holiday/Beach"));
    EXPECT_EQ(dialog.pathEdit()->text().toStdString(), home.file("Pictures/2024/holiday/Beach"));

    // A second new folder in the same place takes the next free name.
    dialog.setPath(home.file("Pictures/2024/holiday"));
    ASSERT_TRUE(dialog.OnNewFolder());
    EXPECT_EQ(dialog.path(), home.file("Pictures/2024/holiday/New folder"));
    dialog.setPath(home.file("Pictures/2024/holiday"));
    ASSERT_TRUE(dialog.OnNewFolder());
    EXPECT_EQ(dialog.path(), home.file("Pictures/2024/holiday/New folder 2"));
    QApplication::processEvents();

    // Refused: a name with a slash, and a folder that is gone.
    const QModelIndex made = dialog.tree()->currentIndex();
    skin.prompts.ExpectMessageBox(1);
    EXPECT_FALSE(dialog.model()->setData(made, "a/b"));
    QApplication::processEvents();
    EXPECT_EQ(skin.prompts.calls().back().text, GetLangString("CannotMakeFolder"));
    EXPECT_TRUE(fs::is_directory(home.file("Pictures/2024/holiday/New folder 2")));
    fs::remove_all(home.file("Pictures/2024/holiday/New folder 2"));
    skin.prompts.ExpectMessageBox(1);
    EXPECT_FALSE(dialog.OnNewFolder());
    EXPECT_EQ(skin.prompts.calls().back().text, GetLangString("CannotMakeFolder"));

    // Return in the field is the dialog's OK, as for any field of a dialog.
    table.SetSpace(home.file("Pictures/2024/holiday/Beach"), 1 << 30, 1 << 29, 1 << 29);
    dialog.setPath(home.file("Pictures/2024/holiday/Beach"));
    dialog.pathEdit()->setFocus();
    QTest::keyClick(dialog.pathEdit(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(exportPath, home.file("Pictures/2024/holiday/Beach"));
  }
  // The next dialog of this run opens at that folder.
  SelExportPathDlg again(nullptr, request);
  again.show();
  QApplication::processEvents();
  EXPECT_EQ(again.path(), home.file("Pictures/2024/holiday/Beach"));
  EXPECT_EQ(again.model()->pathOf(again.tree()->currentIndex()).toStdString(), home.file("Pictures/2024/holiday/Beach"));
  EXPECT_TRUE(skin.prompts.allAnswered());
  SelExportPathDlg::setLastFolder("");
}

// Typing a path moves the tree along, to each folder that exists on the way and then to the
// one typed, while the text and its cursor stay as typed; a folder still to be made leaves the
// tree at the deepest one that exists.
TEST_F(SelExportPathTest, TheTreeFollowsATypedPath) {
  TempDir home;
  fs::create_directories(home.file("Pictures/2024/holiday"));
  FakeUser user(home.path());
  FakeMountTable table;
  table.SetSpace(home.path(), 1 << 30, 1 << 29, 1 << 29);
  SelExportPathDlg::setLastFolder("");
  SelExportPathDlg dialog(nullptr, TenBytesTo(nullptr));
  dialog.show();
  QApplication::processEvents();
  const auto treeAt = [&] { return dialog.model()->pathOf(dialog.tree()->currentIndex()).toStdString(); };
  dialog.pathEdit()->setFocus();
  dialog.pathEdit()->selectAll();
  QTest::keyClicks(dialog.pathEdit(), QString::fromStdString(home.file("Pictures/20")));
  EXPECT_EQ(treeAt(), home.file("Pictures"));
  EXPECT_EQ(dialog.pathEdit()->text().toStdString(), home.file("Pictures/20"));
  QTest::keyClicks(dialog.pathEdit(), "24/holiday");
  EXPECT_EQ(treeAt(), home.file("Pictures/2024/holiday"));
  EXPECT_TRUE(dialog.tree()->isExpanded(dialog.tree()->currentIndex().parent()));
  EXPECT_EQ(dialog.path(), home.file("Pictures/2024/holiday"));
  QTest::keyClicks(dialog.pathEdit(), "/new");
  EXPECT_EQ(treeAt(), home.file("Pictures/2024/holiday"));
  EXPECT_EQ(dialog.path(), home.file("Pictures/2024/holiday/new"));
  EXPECT_EQ(dialog.pathEdit()->text().toStdString(), home.file("Pictures/2024/holiday/new"));
  EXPECT_EQ(dialog.pathEdit()->cursorPosition(), dialog.pathEdit()->text().size());
}

// A fresh session's dialog starts in the home of whoever the program runs for (root's own when
// root runs on its own behalf), never in "/"; with no home to offer the field stays empty. "/"
// itself, typed or reached through a link, is refused with its reason.
TEST_F(SelExportPathTest, ItStartsInTheUsersHomeAndRefusesTheRootFolder) {
  FakeMountTable table;
  table.SetSpace(dest.path(), 1 << 20, 1000, 1000);
  fs::create_directory(dest.file("home"));
  const struct {
    uid_t uid;
    std::string home;
    std::string start;
  } cases[] = {
      {4321, dest.file("home"), dest.file("home")},
      {0, dest.file("home"), dest.file("home")},
      {4321, "/", ""},
      {0, dest.file("gone"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    InvokingUser user;
    user.uid = c.uid;
    user.home = c.home;
    SetInvokingUserForTesting(&user);
    SelExportPathDlg::setLastFolder("");
    std::string chosen;
    SelExportPathDlg dialog(nullptr, TenBytesTo(&chosen));
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.path(), c.start);
    EXPECT_EQ(dialog.pathEdit()->text().toStdString(), c.start);
  }
  SetInvokingUserForTesting(nullptr);
  fs::create_directory_symlink("/", dest.file("top"));
  for (const std::string& path : std::vector<std::string>{"/", "//", "/./", dest.file("top")}) {
    skin.prompts.ExpectMessageBox(1);
    EXPECT_EQ(CheckOk(path, 10), -7) << path;
    EXPECT_EQ(skin.prompts.calls().back().text, GetLangString("ExportRootRefused")) << path;
  }
  EXPECT_TRUE(skin.prompts.allAnswered());
}

// The places on the scanned area are marked in the tree, in grey, and the dialog does not start in
// the home when it is one of them: OK would refuse it. Here the home's file system is scanned.
TEST_F(SelExportPathTest, PlacesOnTheScannedDiskAreMarked) {
  for (const char* d : {"home/Documents", "home/.config"}) fs::create_directories(dest.file(d));
  testsupport::WriteFileText(dest.file("home/.config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  FakeUser user(dest.file("home"));
  FakeMountTable table;  // no other mounts
  SelExportPathDlg::setLastFolder("");
  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  const QString h = QString::fromStdString(dest.file("home"));
  for (const bool scanned : {false, true}) {
    SCOPED_TRACE(scanned);
    UiCtrl::ExportFolderRequest request = TenBytesTo(nullptr);
    ScannedDisk home;
    home.Major = major(destDev);
    home.Minor = minor(destDev);
    if (scanned) request.scannedDisks.push_back(home);
    SelExportPathDlg dialog(nullptr, request);
    dialog.OnInitDialog();
    ShellFolderModel& model = *dialog.model();
    ASSERT_GE(model.rowCount(), 3);
    const auto mark = [&](const QString& place, bool on) {
      return on ? place + " (the disk being scanned)" : place;
    };
    EXPECT_EQ(model.index(0, 0).data().toString(), mark(h, scanned));
    EXPECT_EQ(model.index(1, 0).data().toString(), mark(h + "/Documents", scanned));
    EXPECT_EQ(model.index(2, 0).data().toString(), mark("/", scanned && root.st_dev == destDev));
    EXPECT_EQ(model.onScannedDisk(model.index(0, 0)), scanned);
    EXPECT_EQ(model.index(0, 0).data(Qt::ForegroundRole).isValid(), scanned);
    EXPECT_EQ(model.pathOf(model.index(0, 0)).toStdString(), dest.file("home"));
    EXPECT_EQ(dialog.path(), scanned ? "" : dest.file("home"));
  }
}

}  // namespace
