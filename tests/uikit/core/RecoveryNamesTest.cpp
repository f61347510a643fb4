// The recovery's and the result file's names and rules, as plain tables.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Language.h"
#include "tests/support/TempDir.h"
#include "uikit/core/RecoveryNames.h"

using namespace UiCtrl;

namespace {

// 3 July 2026, 16:05:09. Month and day differ, so a swapped date order shows, and the single
// digits show missing zero padding.
constexpr LocalTime kJuly3{2026, 7, 3, 16, 5, 9, 0};

// Half is rounded down, with a minimum of one file: 1 of 3 is enough and so is 4 of 9, while 3 of
// 9 is not, and 0 of 1 fails although half of 1 rounds to 0.
TEST(RecoveryNames, SuccessNeedsOneFileAndHalfOfThem) {
  struct Case {
    int64_t recovered, total;
    bool success;
  } cases[] = {
      {0, 0, false}, {0, 1, false}, {0, 2, false}, {1, 1, true}, {1, 2, true},
      {1, 3, true},  {1, 4, false}, {2, 4, true},  {4, 9, true}, {3, 9, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecoverySucceeded(c.recovered, c.total), c.success) << c.recovered << " of " << c.total;
}

// A slash at the end of the chosen folder, or the root itself, must not be doubled.
// FolderOfFilePath keeps the final slash and returns a path without any slash unchanged.
TEST(RecoveryNames, DatedFoldersAndTheFolderOfASingleFile) {
  EXPECT_EQ(RecoveredDataFolderName(kJuly3), "Recovered data 07-03-2026 at 16_05_09");
  EXPECT_EQ(RecoveryDestination("/out", kJuly3), "/out/Recovered data 07-03-2026 at 16_05_09");
  EXPECT_EQ(RecoveryDestination("/out/", kJuly3), "/out/Recovered data 07-03-2026 at 16_05_09");
  EXPECT_EQ(RecoveryDestination("/", kJuly3), "/Recovered data 07-03-2026 at 16_05_09");
  EXPECT_EQ(FolderOfFilePath("/out/a.jpg"), "/out/");
  EXPECT_EQ(FolderOfFilePath("/a.jpg"), "/");
  EXPECT_EQ(FolderOfFilePath("a.jpg"), "a.jpg");
}

// The dated names in each language's words and date order, kept safe for any file system.
TEST(RecoveryNames, DatedNamesFollowTheChosenLanguage) {
  testsupport::ProgramDirOverride dir;
  const struct {
    int id;
    const char* file;
    const char* folder;
    const char* result;
  } cases[] = {
      {0, "English.dat", "Recovered data 07-03-2026 at 16_05_09", "disk_07-03-2026 at 16_05_09"},
      {1, "Japanese.dat", "復元データ 2026-07-03 16_05_09", "disk_2026-07-03 16_05_09"},
      {2, "Deutsch.dat", "Wiederhergestellte Daten 03.07.2026 um 16_05_09", "disk_03.07.2026 um 16_05_09"},
      {3, "French.dat", "Données récupérées 03-07-2026 à 16_05_09", "disk_03-07-2026 à 16_05_09"},
      {4, "Spanish.dat", "Datos recuperados 03-07-2026 a las 16_05_09", "disk_03-07-2026 a las 16_05_09"},
      {5, "Portuguesa(Br).dat", "Dados recuperados 03-07-2026 às 16_05_09", "disk_03-07-2026 às 16_05_09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The copy comes before the selection, so the file is already in the override directory when
    // its language is chosen.
    std::filesystem::copy_file(std::string(SELVO_SKIN_DATA_DIR) + c.file, dir.file(c.file));
    SetCurrentLanguageFile(c.id, c.file);
    EXPECT_EQ(RecoveredDataFolderName(kJuly3), c.folder);
    EXPECT_EQ(DefaultResultFileName("disk", kJuly3), c.result);
    // None of the characters Windows forbids in file names may appear, which is why the time is
    // written with underscores instead of colons.
    EXPECT_EQ(RecoveredDataFolderName(kJuly3).find_first_of("/\\:*?\"<>|"), std::string::npos);
  }
  // The chosen language outlives this test; without the reset, later tests that expect English
  // names would run in Portuguese. The checks above are EXPECTs, so a failing one still gets here.
  ResetLanguageForTesting();
}

TEST(RecoveryNames, DefaultResultNameIsOneSafeNameInSaveScan) {
  EXPECT_EQ(ResultFolder("/home/u"), "/home/u/SaveScan");
  EXPECT_EQ(ResultFolder("/home/u/"), "/home/u/SaveScan");
  EXPECT_EQ(DefaultResultFileName("ntfs512", kJuly3), "ntfs512_07-03-2026 at 16_05_09");
  // Other languages' captions show the device after a space; the name does not start with it.
  EXPECT_EQ(DefaultResultFileName(" sdb1", kJuly3), "sdb1_07-03-2026 at 16_05_09");
  // A label from disk never leaves the folder.
  EXPECT_EQ(DefaultResultFileName("a/b", kJuly3), "a_b_07-03-2026 at 16_05_09");
  // The leading underscore keeps the name from beginning with the dots of a parent folder.
  EXPECT_EQ(DefaultResultFileName("..", kJuly3), "_.._07-03-2026 at 16_05_09");
  // A long label is cut, the date and room for ".rsf" stay.
  const std::string longName = DefaultResultFileName(std::string(400, 'x'), kJuly3);
  // 255 is the usual limit for one file name: 251 here plus 4 for ".rsf". The date part takes 23,
  // so 228 of the 400 letters remain.
  EXPECT_EQ(longName.size() + 4, 255u);
  EXPECT_EQ(longName.substr(longName.size() - 23), "_07-03-2026 at 16_05_09");
}

TEST(RecoveryNames, RsfExtensionKeepsTheCaseOfThePath) {
  struct Case {
    const char* chosen;
    const char* written;
  } cases[] = {
      {"/tmp/R/Scan1", "/tmp/R/Scan1.rsf"},
      {"Dir/x.RSF", "Dir/x.RSF"},
      {"/D/Results/Scan1.rsf", "/D/Results/Scan1.rsf"},
      {"/D/Results/Scan1.rs", "/D/Results/Scan1.rs.rsf"},
      {"/D/a.rsf.txt", "/D/a.rsf.txt.rsf"},
  };
  // Only a final .rsf counts, in either case; otherwise the extension is appended, even after
  // another one such as ".rs" or ".txt".
  for (const Case& c : cases) EXPECT_EQ(WithRsfExtension(c.chosen), c.written) << c.chosen;
  for (const char* good : {"/a/b.rsf", "/a/b.RsF", "x.rsf"}) EXPECT_TRUE(HasRsfExtension(good)) << good;
  // "/a/.rsf" is a hidden file without a stem, and in "/a.rsf/b" the dot belongs to the folder.
  for (const char* bad : {"/a/b.rsf.bak", "/a/.rsf", "/a/b", "/a.rsf/b", ""}) EXPECT_FALSE(HasRsfExtension(bad)) << bad;
}

TEST(RecoveryNames, SingleFileNamesAndFilters) {
  EXPECT_EQ(NameExtension("photo.jpg"), ".jpg");
  EXPECT_EQ(NameExtension("a.tar.gz"), ".gz");
  EXPECT_EQ(NameExtension("README"), "");
  EXPECT_EQ(NameExtension(".bashrc"), "");
  struct Case {
    const char* chosen;
    const char* saved;
  } cases[] = {
      {"copy", "copy.jpg"},
      {".hidden", ".hidden.jpg"},
      {"/media/u/USB.2/copy", "/media/u/USB.2/copy.jpg"},
      {"/tmp/copy.png", "/tmp/copy.png"},
      {"/tmp/x/a.", "/tmp/x/a."},
  };
  // The found file's extension is added only where the chosen name has none. A leading dot or a
  // dot in a folder name is no extension, but a dot at the end, as in "a.", leaves the name alone.
  for (const Case& c : cases) EXPECT_EQ(WithFoundExtension(c.chosen, "photo.jpg"), c.saved) << c.chosen;
  EXPECT_EQ(WithFoundExtension("/tmp/copy", "README"), "/tmp/copy");

  // Without an extension there is nothing to filter by, so only the entry for all files is left.
  EXPECT_EQ(FoundFileFilters("JPEG image", ".jpg"),
            (std::vector<std::string>{"JPEG image (*.jpg)", "All Files (*)"}));
  EXPECT_EQ(FoundFileFilters("", ""), (std::vector<std::string>{"All Files (*)"}));
  EXPECT_EQ(GenericTypeName(".xyz"), "XYZ File");
}

TEST(RecoveryNames, WindowsFilterTextBecomesQtFilters) {
  struct Case {
    const char* text;
    std::vector<std::string> filters;
  } cases[] = {
      {"Scan results|*.rsf||", {"Scan results (*.rsf)"}},
      {"Scan results (*.rsf)|*.rsf||", {"Scan results (*.rsf)"}},
      {"Pictures|*.jpg;*.png|All Files (*.*)|*.*||", {"Pictures (*.jpg *.png)", "All Files (*)"}},
      {"", {}},
      {"no pattern", {}},
  };
  // Labels and patterns alternate between bars. A pattern already in the label is not repeated,
  // semicolons become spaces, and "*.*" becomes "*", since in Qt the former would miss names
  // without a dot. A label without a pattern yields no filter.
  for (const Case& c : cases) EXPECT_EQ(ConvertFilterText(c.text), c.filters) << c.text;
}

}  // namespace
