/*
 * Decides once where the program reads its data and where it writes, then hands those folders out
 * as strings and C strings. RealFacts gathers the executable's place, the environment and the
 * account; ResolveProgramFolders turns these facts into folders without touching the system, and
 * Real() keeps the result. The getters look at the test override first, and the settings and state
 * getters make their folder on first use.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/InvokingUser.h"

namespace {

// Kept in fixed buffers so that the log can name its file without allocating.
char g_realDir[kPathBufferSize];
std::once_flag g_realDirOnce;
char g_overrideDir[kPathBufferSize];
std::atomic<bool> g_overridden{false};
std::string& OverrideText() {
  static std::string text;
  return text;
}

void ComputeRealDir() {
  char exe[kPathBufferSize];
  // readlink adds no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    std::strcpy(g_realDir, "./");
    return;
  }
  exe[n] = '\0';
  char* slash = std::strrchr(exe, '/');
  if (!slash) {
    std::strcpy(g_realDir, "./");
    return;
  }
  slash[1] = '\0';
  // Copies the slash and the terminator too: for "/usr/lib/selvo/app" the slash is at 14, so 16
  // bytes are copied.
  std::memcpy(g_realDir, exe, static_cast<size_t>(slash - exe) + 2);
}

const char* RealDir() {
  std::call_once(g_realDirOnce, ComputeRealDir);
  return g_realDir;
}

// A folder under which nothing can be made: the writes fail instead of landing in the current
// folder when no home of any kind is known.
constexpr const char kNoFolder[] = "/dev/null/";

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string AccountHome(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // The strings in pw point into buffer, so the home must be copied out before returning. An
  // account without an entry is a null found with a zero result.
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !pw.pw_dir) return "";
  return pw.pw_dir;
}

FolderFacts RealFacts() {
  FolderFacts facts;
  facts.exeDir = RealDir();
  facts.dataBeside = IsFile(facts.exeDir + "Resource.xml");
  facts.installedDataExists = IsFile(InstalledDataDir(facts.exeDir) + "Resource.xml");
  facts.xdgConfigHome = EnvText("XDG_CONFIG_HOME");
  facts.xdgStateHome = EnvText("XDG_STATE_HOME");
  facts.home = EnvText("HOME");
  uid_t uid = 0;
  gid_t gid = 0;
  facts.rootForAnotherUser = InvokingUserIds(&uid, &gid);
  facts.accountHome = AccountHome(::geteuid());
  return facts;
}

struct RealFolders {
  ProgramFolders folders;
  char dataC[kPathBufferSize] = {};
  char stateC[kPathBufferSize] = {};
};

void CopyToBuffer(char* buffer, const std::string& text) {
  // A folder too long for the buffer is replaced whole, since a cut path would name a different
  // place.
  const std::string& fitting = text.size() < kPathBufferSize ? text : std::string(kNoFolder);
  std::memcpy(buffer, fitting.c_str(), fitting.size() + 1);
}

RealFolders& Real() {
  // Built by the first caller under the language's static initialisation lock and not deleted, so
  // the references and C strings handed out stay valid even while other static objects are
  // destroyed at exit.
  static RealFolders* real = [] {
    auto* r = new RealFolders;
    r->folders = ResolveProgramFolders(RealFacts());
    CopyToBuffer(r->dataC, r->folders.data);
    CopyToBuffer(r->stateC, r->folders.state);
    return r;
  }();
  return *real;
}

// The settings and state folders are made when first asked for, not at start: a program that
// never writes leaves no trace.
const std::string& Made(const std::string& dir, std::once_flag& once) {
  std::call_once(once, [&dir] {
    // A failure is not reported here; the later write into the folder fails instead.
    if (!ProgramRunsInPlace()) MakePrivateDirs(dir);
  });
  return dir;
}
std::once_flag g_settingsMade;
std::once_flag g_stateMade;

bool Absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::string InstalledDataDir(const std::string& exeDir) {
  std::string dir = exeDir;
  // Two folders up from <prefix>/lib/selvo/.
  for (int up = 0; up < 2; ++up) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // "/usr/lib/selvo/" becomes "/usr/lib/" in the first round and "/usr/" in the second. A path
    // that runs out of slashes becomes empty, and so does the result.
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
  }
  return dir.empty() ? "" : dir + "share/selvo/";
}

ProgramFolders ResolveProgramFolders(const FolderFacts& facts) {
  ProgramFolders f;
  f.program = facts.exeDir;
  // Data beside the executable wins even when installed data exists too. With neither found, the
  // executable's folder is still used.
  f.inPlace = facts.dataBeside || !facts.installedDataExists;
  if (f.inPlace) {
    f.data = f.settings = f.state = facts.exeDir;
    return f;
  }
  f.data = InstalledDataDir(facts.exeDir);
  // Root working for a desktop user keeps its files in root's own home: the user's folders (which
  // pkexec drops and sudo -E keeps) would get files the user cannot remove, written by root
  // through paths the user controls.
  const bool environmentCounts = !facts.rootForAnotherUser;
  // $HOME counts when it is absolute and may be used; otherwise the account database decides. If
  // that is not absolute either, home ends up empty.
  std::string home = environmentCounts && Absolute(facts.home) ? facts.home : facts.accountHome;
  if (!Absolute(home)) home.clear();
  // An XDG folder gets "selvo/" appended, so "/home/u/.config" gives "/home/u/.config/selvo/". The
  // fallback already contains that last part.
  const auto pick = [&](const std::string& xdg, const char* fallback) -> std::string {
    if (environmentCounts && Absolute(xdg)) return WithSlash(xdg) + "selvo/";
    if (home.empty()) return kNoFolder;
    return WithSlash(home) + fallback;
  };
  f.settings = pick(facts.xdgConfigHome, ".config/selvo/");
  f.state = pick(facts.xdgStateHome, ".local/state/selvo/");
  return f;
}

bool MakePrivateDirs(const std::string& dir) {
  if (!Absolute(dir)) return false;
  // Each round makes the path up to the next slash, parents first: "/a/b/" gives "/a", then
  // "/a/b". The search starts at 1 to pass over the leading slash.
  for (size_t end = dir.find('/', 1); ; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos || end + 1 >= dir.size()) break;
  }
  // EEXIST also comes from a plain file of that name, so the final path is checked for being a
  // folder.
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ProgramRunsInPlace() {
  // The test override counts as in place, which also makes RegistryReadString look in a single
  // file.
  return g_overridden.load(std::memory_order_acquire) || Real().folders.inPlace;
}

const char* GetModuleDirCStr() {
  if (g_overridden.load(std::memory_order_acquire)) return g_overrideDir;
  return Real().dataC;
}

const std::string& GetModuleDir() {
  if (g_overridden.load(std::memory_order_acquire)) return OverrideText();
  return Real().folders.data;
}

const std::string& GetProgramDir() {
  if (g_overridden.load(std::memory_order_acquire)) return OverrideText();
  return Real().folders.program;
}

const std::string& GetSettingsDir() {
  if (g_overridden.load(std::memory_order_acquire)) return OverrideText();
  return Made(Real().folders.settings, g_settingsMade);
}

const std::string& GetStateDir() {
  if (g_overridden.load(std::memory_order_acquire)) return OverrideText();
  return Made(Real().folders.state, g_stateMade);
}

const char* GetStateDirCStr() {
  if (g_overridden.load(std::memory_order_acquire)) return g_overrideDir;
  // Called for its side effect of making the folder; the text comes from the fixed buffer.
  Made(Real().folders.state, g_stateMade);
  return Real().stateC;
}

void SetModuleDirForTesting(const std::string& dirWithSlash) {
  // An oversized folder is treated like an empty one and brings the real folders back.
  if (dirWithSlash.empty() || dirWithSlash.size() >= kPathBufferSize) {
    g_overridden.store(false, std::memory_order_release);
    return;
  }
  std::memcpy(g_overrideDir, dirWithSlash.c_str(), dirWithSlash.size() + 1);
  OverrideText() = dirWithSlash;
  // Set last with release order, so a getter that sees the flag also sees the finished texts.
  g_overridden.store(true, std::memory_order_release);
}

int FormatToPathBuffer(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kPathBufferSize, format, args);
  va_end(args);
  // vsnprintf gives the untruncated length, so a value of kPathBufferSize or more means the path
  // was cut.
  if (n < 0 || static_cast<size_t>(n) >= kPathBufferSize) {
    buffer[0] = '\0';
    return -1;
  }
  return n;
}
