// Recovering one found file: what the save dialog offers, the name it turns into a path, the
// target checks, and which outcome shows which summary.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

#include "model/FileNode.h"
#include "tests/filesel/BrowserTestKit.h"
#include "tests/support/FakeMountTable.h"
#include "tests/support/TempDir.h"
#include "tests/ui/dialogs/ShippedSkinDir.h"
#include "uikit/core/Messages.h"
#include "ui/dialogs/RecoverFile.h"
#include "ui/dialogs/ScannedArea.h"
#include "platform/DriveTable.h"
#include "storage/DiskDevice.h"
#include "storage/ScanTarget.h"
#include "tests/support/Files.h"

using namespace UiDialogs;

namespace {

class RecoverFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node.SetProperties(new browsertest::TestProps("photo.jpg", 0, 4096, browsertest::kJune2021));
    table.SetSpace(dir.path() + "/", 1 << 20, 8192, 8192);
  }
  UiCtrl::ExportRun Outcome(int64_t total, int64_t done, bool cancelled = false) {
    UiCtrl::ExportRun run;
    run.fileTotal = total;
    run.filesDone = done;
    run.cancelled = cancelled;
    run.targetPath = dir.path() + "/";
    return run;
  }
  testsupport::ShippedSkinDir skin;
  testsupport::TempDir dir;
  testsupport::FakeMountTable table;
  CFileNode node;
  RecoverFileContext context;
};

TEST_F(RecoverFileTest, OffersTheFoundNameAndItsTypeAndCompletesTheChosenName) {
  skin.prompts.ExpectSaveFile(dir.file("copy"));
  skin.prompts.ExpectExportProgress(UiCtrl::kIdOk, Outcome(1, 1));
  skin.prompts.ExpectExportResult(UiCtrl::kIdOk);
  EXPECT_EQ(RecoverFoundFile(nullptr, &node, context), UiCtrl::kIdOk);
  const UiCtrl::FileDialogRequest request = skin.prompts.lastFileRequest();
  EXPECT_EQ(request.name, "photo.jpg");
  EXPECT_EQ(request.filters, (std::vector<std::string>{"JPEG image (*.jpg)", "All Files (*)"}));
  const auto calls = skin.prompts.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].text, dir.file("copy.jpg"));  // the progress run's target
  EXPECT_EQ(calls[2].style, 1);                    // the success form
  EXPECT_EQ(calls[2].okText, "1/0");
}

TEST_F(RecoverFileTest, OutcomesAndRefusals) {
  struct Case {
    const char* what;
    std::string chosen;      // "" cancels the save dialog
    int64_t freeBytes;
    int endCode;             // 0: the progress dialog is not reached
    UiCtrl::ExportRun outcome;
    const char* message;     // a refusal's text key, or ""
    int summary;             // -1 none, 0 failure form, 1 success form
    int result;
  } cases[] = {
      {"cancelled save", "", 8192, 0, {}, "", -1, -7},
      // Both sizes said.
      {"size above free space", dir.file("a.jpg"), 3000, 0, {}, "NoSpaceAvailiable", -1, -7},
      {"size equals free space", dir.file("a.jpg"), 4096, 0, {}, "NoSpaceAvailiable", -1, -7},
      {"no folder", "a.jpg", 8192, 0, {}, "ExportPathInvalid", -1, -7},
      {"folder under a file", dir.file("missing/a.jpg"), 8192, 0, {}, "ExportPathInvalid", -1, -7},
      {"failed", dir.file("a.jpg"), 8192, UiCtrl::kIdOk, Outcome(1, 0), "", 0, -8},
      // A stopped copy is summed up too: nothing written, the stopped file not copied.
      {"stopped", dir.file("a.jpg"), 8192, UiCtrl::kIdOk, Outcome(1, 0, true), "", 0, -8},
  };
  for (const Case& c : cases) {
    testsupport::ScriptedPrompts prompts;
    UiCtrl::SetPrompts(&prompts);
    table.SetSpace(dir.path() + "/", 1 << 20, static_cast<uint64_t>(c.freeBytes), static_cast<uint64_t>(c.freeBytes));
    prompts.ExpectSaveFile(c.chosen);
    if (*c.message) prompts.ExpectMessageBox(1);
    if (c.endCode) prompts.ExpectExportProgress(c.endCode, c.outcome);
    if (c.summary >= 0) prompts.ExpectExportResult(UiCtrl::kIdOk);
    EXPECT_EQ(RecoverFoundFile(nullptr, &node, context), c.result) << c.what;
    EXPECT_TRUE(prompts.allAnswered()) << c.what;
    const auto calls = prompts.calls();
    if (*c.message) {
      ASSERT_GE(calls.size(), 2u);
      std::string text = GetLangString(c.message);
      if (std::string(c.message) == "NoSpaceAvailiable")
        text += c.freeBytes == 4096 ? " Needed: 4.00 KB. Free: 4.00 KB." : " Needed: 4.00 KB. Free: 2.93 KB.";
      EXPECT_EQ(calls[1].text, text) << c.what;
    }
    if (c.summary >= 0) {
      EXPECT_EQ(calls.back().style, c.summary) << c.what;
    }
    UiCtrl::SetPrompts(&skin.prompts);
  }
  CFileNode bare;
  EXPECT_EQ(RecoverFoundFile(nullptr, &bare, context), -5);
}

// A folder on the scanned image is refused by what holds it, and before anything is tried there:
// not even the probe for a writable folder may touch the disk being recovered.
TEST_F(RecoverFileTest, AFolderOnTheScannedDiskIsRefused) {
  const std::string image = dir.file("e.img");
  testsupport::WriteFileText(image, std::string(512 * 64, '\0'));
  const std::string folder = dir.file("R");
  std::filesystem::create_directory(folder);
  struct stat where {};
  ASSERT_EQ(::stat(folder.c_str(), &where), 0);
  table.AddMountLine("40 1 " + std::to_string(major(where.st_dev)) + ":" + std::to_string(minor(where.st_dev)) +
                     " / " + folder + " rw - fuse.ext4 " + image + " rw");
  ScannedDisk disk;
  disk.ImagePath = image;
  context.scannedDisks = {disk};
  skin.prompts.ExpectSaveFile(folder + "/a.jpg");
  skin.prompts.ExpectMessageBox(1);
  EXPECT_EQ(RecoverFoundFile(nullptr, &node, context), -7);
  const auto calls = skin.prompts.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].text, GetLangString("ExportOnScannedDisk"));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(RecoverFileNames, TypeNamesComeFromTheSystemElseTheExtension) {
  EXPECT_EQ(TypeNameOfExtension(".jpg"), "JPEG image");
  EXPECT_EQ(TypeNameOfExtension(".qqqzz"), "QQQZZ File");
}

}  // namespace

namespace {

// The areas are the drives as the scan opened them: an image renamed or moved since is still the
// image that is read (its device and inode), and an extent whose drive the scan holds none of
// cannot be examined (the answer is then unsure, never "elsewhere").
TEST(ScannedAreas, OnePerExtentOnItsDriveAsOpened) {
  testsupport::TempDir dir;
  testsupport::WriteFileText(dir.file("disk.img"), std::string(64 * 4096, '\0'));
  DriveEntry image;
  image.kind = DriveKind::File;
  image.path = dir.file("disk.img");
  image.sectorSize = 4096;
  DriveEntry unopenable;
  unopenable.kind = DriveKind::File;
  unopenable.path = dir.file("gone.img");
  InstallDriveTable({image, unopenable});
  CDiskDevice opened(0), never(1);
  struct stat st {};
  ASSERT_EQ(::stat(image.path.c_str(), &st), 0);
  std::filesystem::rename(image.path, dir.file("moved.img"));
  testsupport::WriteFileText(image.path, "another file at the old name");
  CDiskVolumeInfo target;
  target.SetExtent(0, 16, 8, &opened, 0);
  target.SetExtent(1, 0, 10, &never, 1);
  target.SetExtent(2, 0, 10, nullptr, 1);
  const std::vector<ScannedDisk> areas = ScannedAreasOf(&target);
  ClearInstalledDriveTable();
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_TRUE(areas[0].ImageHeld);
  EXPECT_EQ(areas[0].ImageDev, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(areas[0].ImageIno, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(areas[0].StartByte, 16u * 4096);
  EXPECT_EQ(areas[0].ByteCount, 8u * 4096);
  for (size_t i : {1u, 2u}) {
    EXPECT_TRUE(areas[i].Unknown) << i;
    EXPECT_EQ(areas[i].ImagePath, unopenable.path) << i;
  }
  EXPECT_TRUE(ScannedAreasOf(nullptr).empty());
}

}  // namespace
