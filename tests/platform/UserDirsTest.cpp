// The user's folders from user-dirs.dirs: values parsed as data, the file read safely.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/UserDirs.h"
#include "tests/support/TempDir.h"

namespace {

TEST(UserDirs, ValuesAreExpandedOnlyForHomeAndMustStayAbsolute) {
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOCUMENTS_DIR=\"/data/docs/\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"
      "XDG_PICTURES_DIR=\"${HOME}/Bilder\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/../other/Videos\"\n"
      "XDG_DOWNLOAD_DIR=\"relative/Downloads\"\n"
      "XDG_TEMPLATES_DIR=\"$EVIL/x\"\n"
      "XDG_PUBLICSHARE_DIR=\"/srv/$(reboot)\"\n"
      "XDG_X_DIR=\"/unclosed\n"
      "  XDG_SPACED_DIR = \"/a b/c\"  \n"
      "XDG_DESKTOP_DIR=\"/second/one\"\n"
      "NOT_A_KEY=\"/x\"\n";
  const auto dirs = ParseUserDirs(text, "/home/u");
  // Keys lose XDG_ and _DIR, and a slash at the end of a value goes. Both $HOME and ${HOME} are
  // replaced, and of two DESKTOP lines the first wins. Lines with dot-dot, a relative path,
  // another variable, a command or an open quote are left out without spoilng the rest.
  const std::map<std::string, std::string> expected = {
      {"DESKTOP", "/home/u/Schreibtisch"}, {"DOCUMENTS", "/data/docs"}, {"MUSIC", "/home/u"},
      {"PICTURES", "/home/u/Bilder"}, {"SPACED", "/a b/c"}};
  EXPECT_EQ(dirs, expected);
}

TEST(UserDirs, FoldersOfTheUser) {
  struct Case {
    const char* what;
    const char* file;  // nullptr: no file
    const char* desktop;
    // Counts how many keys name the folder: when documents and videos both point to All, it holds
    // 2.
    std::map<std::string, int> libraries;
  };
  // The desktop falls back to Desktop whenever its key is missing or refused, but Documents is
  // assumed only when there is no file at all. A library equal to the home folder is dropped.
  const Case cases[] = {
      {"missing file", nullptr, "/home/u/Desktop", {{"/home/u/Documents", 1}}},
      {"quoted home values",
       "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
       "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
       "/home/u/Desk",
       {{"/home/u/Docs", 1}, {"/home/u/Music", 1}, {"/home/u/Pics", 1}, {"/home/u/Videos", 1}}},
      {"absolute, a missing key, one equal to home",
       "XDG_DOCUMENTS_DIR=\"/data/docs\"\nXDG_MUSIC_DIR=\"$HOME/\"\n", "/home/u/Desktop",
       {{"/data/docs", 1}}},
      {"a folder named twice",
       "XDG_DOCUMENTS_DIR=\"$HOME/All\"\nXDG_VIDEOS_DIR=\"$HOME/All\"\n", "/home/u/Desktop",
       {{"/home/u/All", 2}}},
      {"dot-dot refused", "XDG_DESKTOP_DIR=\"$HOME/../root\"\n", "/home/u/Desktop", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = c.file ? c.file : "";
    // Home is passed with a slash at its end, yet the expected paths have single slashes. A null
    // text means there is no file, which differs from a file naming no folders.
    const UserFolders f = ResolveUserFolders("/home/u/", c.file ? &text : nullptr);
    EXPECT_EQ(f.desktop, c.desktop);
    EXPECT_EQ(f.libraries, c.libraries);
  }
}

TEST(UserDirs, TheFileIsReadOnlyWhenItIsAPlainSmallFile) {
  testsupport::TempDir home;
  mkdir(home.file(".config").c_str(), 0700);
  const std::string path = home.file(".config/user-dirs.dirs");
  std::string text;
  EXPECT_FALSE(ReadUserDirsFile(home.path(), text));  // missing
  EXPECT_EQ(ResolveUserFolders(home.path()).libraries,
            (std::map<std::string, int>{{home.path() + "/Documents", 1}}));

  std::ofstream(home.file("elsewhere")) << "XDG_DOCUMENTS_DIR=\"/etc\"\n";
  // The target is an ordinary small file with a valid line, so the link itself is the reason for
  // the refusal.
  ASSERT_EQ(symlink(home.file("elsewhere").c_str(), path.c_str()), 0);
  EXPECT_FALSE(ReadUserDirsFile(home.path(), text));  // a link is refused
  // Must go first: writing through the link would fill the other file and leave the link in place.
  unlink(path.c_str());

  // 65537 bytes, one more than 64 KiB. The temporary stream closes at the end of the statement, so
  // everything is written before the read.
  std::ofstream(path) << std::string(64 * 1024 + 1, '#');
  EXPECT_FALSE(ReadUserDirsFile(home.path(), text));  // too large

  // Opening for output empties the file, so nothing of the oversized text remains.
  std::ofstream(path) << "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n";
  ASSERT_TRUE(ReadUserDirsFile(home.path(), text));
  // This overload reads the file under the given home itself, so it shows reading and parsing
  // joined together.
  EXPECT_EQ(ResolveUserFolders(home.path()).libraries,
            (std::map<std::string, int>{{home.path() + "/Docs", 1}}));
}

}  // namespace
