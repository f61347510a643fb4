#pragma once
// The desktop user's own folders as xdg-user-dir would name them, read from the user's
// ~/.config/user-dirs.dirs. Selvo runs as root, so that file is another user's data: it is
// parsed, never sourced by a shell, and only $HOME is expanded.

#include <map>
#include <string>
#include <string_view>

// The values of XDG_<NAME>_DIR lines ("DESKTOP" -> "/home/u/Desktop"), $HOME expanded. A value
// that is not absolute after expansion, names another variable or has a ".." component is left
// out, as is anything that is no such line.
std::map<std::string, std::string> ParseUserDirs(std::string_view text, const std::string& home);

// The file's text: opened without following a link, a regular file of at most 64 KiB. False
// when it is missing or refused.
bool ReadUserDirsFile(const std::string& home, std::string& text);

struct UserFolders {
  std::string desktop;
  // Documents, Pictures, Music and Videos by path (ascending), with how often each was named;
  // a folder equal to home is left out.
  std::map<std::string, int> libraries;
};

// The folders of the user with this home: Desktop defaults to $HOME/Desktop, the other names to
// $HOME (and so are left out); a missing or refused file gives $HOME/Documents.
UserFolders ResolveUserFolders(const std::string& home);
UserFolders ResolveUserFolders(const std::string& home, const std::string* fileText);
