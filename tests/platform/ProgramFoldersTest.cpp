// Where the program reads and writes: in place beside the executable, or installed with its data
// in <prefix>/share/selvo/ and its settings and logs in the user's XDG folders.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace {

// The base case: installed, with HOME and the account's home the same and no XDG folder set. Each
// case below changes just the facts it is about.
FolderFacts Installed() {
  FolderFacts f;
  f.exeDir = "/opt/sv/lib/selvo/";
  f.installedDataExists = true;
  f.home = "/home/ann";
  f.accountHome = "/home/ann";
  return f;
}

// In place, data, settings and state are all the executable's folder. Installed, data is found
// from the executable's path, while settings and state come from an absolute XDG folder or else
// from a home.
TEST(ProgramFolders, TheRuleOverEachCase) {
  struct Case {
    const char* what;
    FolderFacts facts;
    bool inPlace;
    const char* data;
    const char* settings;
    const char* state;
  };
  FolderFacts buildTree = Installed();
  buildTree.exeDir = "/src/build/bin/";
  buildTree.installedDataExists = false;
  // installedDataExists stays true here, so this shows which of the two wins when both are
  // present.
  FolderFacts besideWins = Installed();
  besideWins.dataBeside = true;
  // One path lacks the final slash and the other has it; both must give exactly one slash before
  // "selvo/".
  FolderFacts xdg = Installed();
  xdg.xdgConfigHome = "/x/conf";
  xdg.xdgStateHome = "/x/state/";
  FolderFacts relative = Installed();
  relative.xdgConfigHome = "conf";
  relative.xdgStateHome = "../state";
  FolderFacts noHomeVariable = Installed();
  noHomeVariable.home = "";
  // HOME and both XDG folders still name the user, so a result under /root shows that the flag
  // sets aside all three, not HOME alone.
  FolderFacts sudoE = Installed();  // sudo -E keeps the user's HOME and XDG folders
  sudoE.xdgConfigHome = "/home/ann/.config";
  sudoE.xdgStateHome = "/home/ann/.local/state";
  sudoE.rootForAnotherUser = true;
  sudoE.accountHome = "/root";
  // Differs from sudoE in the flag alone, so the flag decides, not the mismatch between HOME and
  // the account's home.
  FolderFacts rootOwn = sudoE;  // root on its own behalf (a root login, CI) keeps its variables
  rootOwn.rootForAnotherUser = false;
  // Data still resolves, since it needs no home. Settings and state get "/dev/null/", under which
  // no file can be created because /dev/null is not a folder.
  FolderFacts nothing = Installed();
  nothing.home = "";
  nothing.accountHome = "";

  const Case cases[] = {
      {"the build tree", buildTree, true, "/src/build/bin/", "/src/build/bin/", "/src/build/bin/"},
      {"data beside the program wins", besideWins, true, "/opt/sv/lib/selvo/", "/opt/sv/lib/selvo/",
       "/opt/sv/lib/selvo/"},
      {"installed, XDG unset", Installed(), false, "/opt/sv/share/selvo/", "/home/ann/.config/selvo/",
       "/home/ann/.local/state/selvo/"},
      {"installed, XDG set", xdg, false, "/opt/sv/share/selvo/", "/x/conf/selvo/", "/x/state/selvo/"},
      {"relative XDG paths are ignored", relative, false, "/opt/sv/share/selvo/", "/home/ann/.config/selvo/",
       "/home/ann/.local/state/selvo/"},
      {"no $HOME: the account's home", noHomeVariable, false, "/opt/sv/share/selvo/",
       "/home/ann/.config/selvo/", "/home/ann/.local/state/selvo/"},
      {"root for a user: root's own home", sudoE, false, "/opt/sv/share/selvo/", "/root/.config/selvo/",
       "/root/.local/state/selvo/"},
      {"root on its own behalf", rootOwn, false, "/opt/sv/share/selvo/", "/home/ann/.config/selvo/",
       "/home/ann/.local/state/selvo/"},
      {"no home at all: nowhere", nothing, false, "/opt/sv/share/selvo/", "/dev/null/", "/dev/null/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramFolders f = ResolveProgramFolders(c.facts);
    EXPECT_EQ(f.inPlace, c.inPlace);
    // The program's own folder is the executable's in every case, installed or not.
    EXPECT_EQ(f.program, c.facts.exeDir);
    EXPECT_EQ(f.data, c.data);
    EXPECT_EQ(f.settings, c.settings);
    EXPECT_EQ(f.state, c.state);
  }
}

// Repeated and trailing slashes count as one separator: "/a//b//" loses b, then a, which leaves
// the root. "/lib/" has a single folder to climb and stops at the root too. A relative path gives
// an empty result.
TEST(ProgramFolders, InstalledDataIsTwoFoldersUp) {
  EXPECT_EQ(InstalledDataDir("/usr/lib/selvo/"), "/usr/share/selvo/");
  EXPECT_EQ(InstalledDataDir("/usr/lib/selvo"), "/usr/share/selvo/");
  EXPECT_EQ(InstalledDataDir("/a//b//"), "/share/selvo/");
  EXPECT_EQ(InstalledDataDir("/lib/"), "/share/selvo/");
  EXPECT_EQ(InstalledDataDir("selvo/"), "");
}

// Gives 0 when the path cannot be read, so a missing folder fails a comparison with 0700. The mask
// keeps the set-id and sticky bits, so an extra one of those fails it as well.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ProgramFolders, PrivateFoldersAreMade0700AndExistingOnesKeepTheirMode) {
  testsupport::TempDir dir;
  const std::string shared = dir.file("shared");
  // The umask can take bits away from mkdir's mode, hence the chmod that follows: the later check
  // needs exactly 0755.
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ::chmod(shared.c_str(), 0755);
  // Two levels are missing, so the mode of the middle folder is tested as well as that of the
  // last.
  const std::string leaf = shared + "/state/selvo/";
  ASSERT_TRUE(MakePrivateDirs(leaf));
  EXPECT_EQ(ModeOf(shared + "/state"), 0700u);
  EXPECT_EQ(ModeOf(shared + "/state/selvo"), 0700u);
  EXPECT_EQ(ModeOf(shared), 0755u);
  EXPECT_TRUE(MakePrivateDirs(leaf));  // a second time is no error

  // A file where a folder should be is refused, and so is a relative path.
  const std::string file = dir.file("plain");
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_FALSE(MakePrivateDirs(file + "/selvo/"));
  EXPECT_FALSE(MakePrivateDirs("relative/selvo/"));
}

// With the override in force, each getter must return the same folder, final slash included, as
// callers append file names directly.
TEST(ProgramFolders, TheOverrideServesAsEveryFolder) {
  testsupport::ProgramDirOverride program;
  const std::string dir = program.dir().dirWithSlash();
  EXPECT_TRUE(ProgramRunsInPlace());
  EXPECT_EQ(GetModuleDir(), dir);
  EXPECT_EQ(GetProgramDir(), dir);
  EXPECT_EQ(GetSettingsDir(), dir);
  EXPECT_EQ(GetStateDir(), dir);
  EXPECT_STREQ(GetStateDirCStr(), dir.c_str());
}

}  // namespace
