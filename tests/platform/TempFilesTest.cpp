// The preview's temporary names: private folder, free unique names, deletion of a name's forms
// without touching anything outside the folder, and the folder's removal at the end.

#include "platform/TempFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileExists;
using testsupport::TempDir;

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(TempFiles, NamesAreFreeUniqueAndInAPrivateFolder) {
  TempDir root;
  std::string folder;
  {
    CTempPathNameSignle names(root.path());
    const std::string a = names.NewTempFileName();
    const std::string b = names.NewTempFileName();
    folder = names.Folder();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_FALSE(FileExists(a));
    EXPECT_FALSE(FileExists(b));
    EXPECT_EQ(fs::path(a).parent_path(), fs::path(folder));
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root.path()));
    EXPECT_EQ(fs::path(a).filename().string().rfind("~@!", 0), 0u) << a;
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A name whose ".doc" form is already there is not handed out.
    const std::string next = folder + "/~@!3.doc";
    Touch(next);
    const std::string c = names.NewTempFileName();
    EXPECT_NE(fs::path(c).filename(), "~@!3.tmp");
    EXPECT_FALSE(FileExists(c));
    // Left behind by its caller: goes with the folder.
    Touch(c);
  }
  EXPECT_FALSE(FileExists(folder));
}

// A file made at once is ours alone and empty, and the next one has another name.
TEST(TempFiles, NewFilesAreMadeEmptyAndPrivate) {
  TempDir root;
  CTempPathNameSignle names(root.path());
  const std::string a = names.NewTempFile();
  const std::string b = names.NewTempFile();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(names.Folder()));
  struct stat st {};
  ASSERT_EQ(lstat(a.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST(TempFiles, DeletesOnlyTheFormsOfANameInsideTheFolder) {
  TempDir root;
  // A folder named like a temporary file: replacing ".tmp" anywhere in the path would point
  // the ".doc" form at the decoy below "x.doc".
  fs::create_directory(root.file("x.tmp"));
  CTempPathNameSignle names(root.file("x.tmp"));
  const std::string name = names.NewTempFileName();
  ASSERT_EQ(fs::path(name).filename(), "~@!1.tmp");
  const std::string leaf = fs::path(names.Folder()).filename().string();
  const std::string decoyFolder = root.file("x.doc/" + leaf);
  fs::create_directories(decoyFolder);
  const std::string decoy = decoyFolder + "/~@!1.doc";
  const std::string stem = name.substr(0, name.size() - 4);
  for (const std::string& path : {decoy, name, stem + ".doc", stem + ".xls"}) Touch(path);
  const std::string outside = root.file("x.tmp/other.tmp");
  Touch(outside);

  names.DeleteTempFiles(name);
  names.DeleteTempFiles(outside);
  names.DeleteTempFiles(names.Folder() + "/../other.tmp");

  EXPECT_FALSE(FileExists(name));
  EXPECT_FALSE(FileExists(stem + ".doc"));
  EXPECT_FALSE(FileExists(stem + ".xls"));
  EXPECT_TRUE(FileExists(decoy));
  EXPECT_TRUE(FileExists(outside));
}

TEST(TempFiles, TheProcessFolderIsGoneAtExit) {
  TempDir root;
  const std::string record = root.file("folder.txt");
  EXPECT_EXIT(
      {
        setenv("TMPDIR", root.path().c_str(), 1);
        const std::string name = CTempPathNameSignle::Instance()->NewTempFileName();
        Touch(name);
        std::ofstream(record) << CTempPathNameSignle::Instance()->Folder();
        std::exit(name.empty() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string folder = testsupport::ReadFileText(record);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(root.path()));
  EXPECT_FALSE(FileExists(folder));
}

}  // namespace
