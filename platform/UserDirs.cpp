/*
 * Works out a user's desktop and library folders from the text of .config/user-dirs.dirs. The
 * one-argument ResolveUserFolders reads the file and passes its text, or null when reading fails,
 * to the two-argument form, which parses it and fills in defaults. No shell runs: $HOME is
 * replaced by hand, and values that are not plain absolute paths are dropped.
 */
#include "platform/UserDirs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/OwnLog.h"

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr const char* kLibraryNames[] = {"DOCUMENTS", "PICTURES", "MUSIC", "VIDEOS"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Compares whole components, so "/a/../b" is caught and "/a/..b" is not.
bool HasDotDot(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The quoted or bare value with $HOME (or ${HOME}) at its start expanded; "" when refused.
std::string ExpandValue(std::string_view raw, const std::string& home) {
  std::string value;
  if (!raw.empty() && raw.front() == '"') {
    raw.remove_prefix(1);
    bool closed = false;
    for (size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '\\' && i + 1 < raw.size()) {
        value += raw[++i];
      } else if (c == '"') {
        // Only blanks may follow the closing quote; other text there leaves closed false and the
        // value is refused.
        closed = i + 1 == raw.size() || Trim(raw.substr(i + 1)).empty();
        break;
      } else {
        value += c;
      }
    }
    if (!closed) return "";
  } else {
    value = std::string(raw);
  }
  // The name must end at a slash or at the value's end: with home /home/u, "$HOME/Music" gives
  // "/home/u/Music", while "$HOMEX" stays as it is and the '$' test below refuses it.
  for (const char* name : {"$HOME", "${HOME}"}) {
    const std::string n = name;
    if (value.compare(0, n.size(), n) == 0 &&
        (value.size() == n.size() || value[n.size()] == '/')) {
      value = home + value.substr(n.size());
      break;
    }
  }
  if (value.empty() || value[0] != '/' || value.find('$') != std::string::npos ||
      value.find('`') != std::string::npos || HasDotDot(value))
    return "";
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

std::string Normal(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::map<std::string, std::string> ParseUserDirs(std::string_view text, const std::string& home) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    // The size test demands a name between the 8 fixed characters: XDG_MUSIC_DIR yields "MUSIC".
    if (key.size() <= 8 || key.substr(0, 4) != "XDG_" || key.substr(key.size() - 4) != "_DIR")
      continue;
    const std::string value = ExpandValue(Trim(line.substr(eq + 1)), home);
    const std::string name(key.substr(4, key.size() - 8));
    // The first line of a name counts, as a shell's last would not: either is a guess, and
    // the first cannot be overridden by text appended later.
    if (!value.empty() && !out.count(name)) out[name] = value;
  }
  return out;
}

bool ReadUserDirsFile(const std::string& home, std::string& text) {
  const std::string path = home + "/.config/user-dirs.dirs";
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat check then
  // rejects it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) WriteLog("%s: %s is a symbolic link, not read\r\n", __func__, path.c_str());
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) <= kMaxFileBytes;
  if (!ok) WriteLog("%s: %s is no regular file of at most 64 KiB, not read\r\n", __func__, path.c_str());
  text.clear();
  char buffer[4096];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
    // The file can grow after fstat, so the bytes really read are limited too; on failure text may
    // hold a partial content.
    if (text.size() > kMaxFileBytes) ok = false;
  }
  close(fd);
  return ok;
}

UserFolders ResolveUserFolders(const std::string& home, const std::string* fileText) {
  UserFolders out;
  const std::string h = Normal(home);
  // Null means the file could not be read and gives Documents; an empty text names nothing and
  // leaves libraries empty.
  if (!fileText) {
    out.desktop = h + "/Desktop";
    out.libraries[h + "/Documents"] = 1;
    return out;
  }
  const auto dirs = ParseUserDirs(*fileText, h);
  auto it = dirs.find("DESKTOP");
  out.desktop = it != dirs.end() ? it->second : h + "/Desktop";
  for (const char* name : kLibraryNames) {
    it = dirs.find(name);
    const std::string folder = it != dirs.end() ? it->second : h;
    // A library that is missing, or set to the home folder itself, is left out.
    if (folder == h) continue;
    // Names sharing a folder add up: PICTURES and VIDEOS both at /data/media make one entry with
    // 2.
    out.libraries[folder] += 1;
  }
  return out;
}

UserFolders ResolveUserFolders(const std::string& home) {
  std::string text;
  if (!ReadUserDirsFile(Normal(home), text)) return ResolveUserFolders(home, nullptr);
  return ResolveUserFolders(home, &text);
}
