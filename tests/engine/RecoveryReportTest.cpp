// The report a recovery leaves beside its files: a new file, never through a symlink and never
// over anything already there, numbered when its name is taken; a failed write leaves nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "engine/RecoveryReport.h"
#include "platform/SafeFiles.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ReadFileText;
using testsupport::TempDir;

TEST(RecoveryReport, IsANewFileNumberedPastWhatIsThereAndNeverFollowsALink) {
  TempDir dir;
  DirHandle folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.IsOpen());
  std::string written;
  ASSERT_EQ(WriteRecoveryReport(folder.fd(), "Recovery report.txt", "first\n", &written), 0);
  EXPECT_EQ(written, "Recovery report.txt");
  EXPECT_EQ(ReadFileText(dir.file("Recovery report.txt")), "first\n");

  // A second run into the same folder, and a symlink someone planted at the next name: the
  // first report stays, the link's target is never written.
  const std::string target = dir.file("elsewhere");
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), dir.file("Recovery report (2).txt").c_str()), 0);
  ASSERT_EQ(WriteRecoveryReport(folder.fd(), "Recovery report.txt", "second\n", &written), 0);
  EXPECT_EQ(written, "Recovery report (3).txt");
  EXPECT_EQ(ReadFileText(dir.file("Recovery report (3).txt")), "second\n");
  EXPECT_EQ(ReadFileText(dir.file("Recovery report.txt")), "first\n");
  EXPECT_EQ(ReadFileText(target), "keep");

  // A name without an extension is numbered at its end.
  ASSERT_EQ(WriteRecoveryReport(folder.fd(), "report", "a", &written), 0);
  ASSERT_EQ(WriteRecoveryReport(folder.fd(), "report", "b", &written), 0);
  EXPECT_EQ(written, "report (2)");
}

TEST(RecoveryReport, RefusesNamesThatLeaveTheFolderAndFoldersItCannotWrite) {
  TempDir dir;
  DirHandle folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string written = "untouched";
  for (const char* name : {"", "../out.txt", "a/b.txt"})
    EXPECT_EQ(WriteRecoveryReport(folder.fd(), name, "x", &written), EINVAL) << name;
  EXPECT_EQ(WriteRecoveryReport(-1, "r.txt", "x", &written), EINVAL);
  EXPECT_EQ(written, "untouched");
  if (geteuid() != 0) {
    chmod(dir.path().c_str(), 0500);
    EXPECT_EQ(WriteRecoveryReport(folder.fd(), "r.txt", "x", &written), EACCES);
    chmod(dir.path().c_str(), 0700);
  }
}

}  // namespace
