// The real SelvoLoader and Selvo on a virtual X server (Xvfb), as root, in a temporary program
// folder, driven by xdotool and photographed by selvo-xshot: the main window, a second start, the
// exit question, the start-up refusals, the single instance between processes, the launcher's
// window after a crash, a recovery stopped from its progress dialog, a damaged carved file shown
// so in the pane and the recovery's summary, uncertain and overwritten files said so before
// recovery and reported beside the recovered files, and a WMF and an EMF previewed in the pane
// and the preview dialog.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/PatternCheck.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

// The skinned windows' sizes: the main window's 1000 x 700 client under its 35-pixel caption,
// the message box's 400 x 180.
constexpr int kCaption = 35;
constexpr int kMainWidth = 1000, kMainHeight = 700 + kCaption;
constexpr int kBoxWidth = 400, kBoxHeight = 180 + kCaption;
// Button centres in a message box (Resource.xml: 501 at 177..280, 500 at 290..393, both at
// 143..171 of the client). A box with one button shows it in 500's place.
constexpr int kYesX = 228, kNoOrOnlyX = 341, kButtonY = kCaption + 157;
// The caption's close button (148), rightmost, 30 pixels wide; minimize (139) third from right.
constexpr int kCloseX = kMainWidth - 15, kMinimizeX = kMainWidth - 75, kCaptionY = 17;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

std::vector<std::string> Environment(const std::string& display) {
  return testsupport::EnvironmentForDisplay(display);
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out, const std::string& err) {
  return testsupport::SpawnWithOutput(args, env, out, err);
}

// The exit code, or -1 when the process did not end in time (it is then killed).
int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The pid of the child of parent named name, or -1.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string text = ReadFileText("/proc/" + std::string(e->d_name) + "/stat");
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && text.substr(open + 1, close - open - 1) == name) found = pid;
  }
  closedir(proc);
  return found;
}

// The program's names are machine-wide: its lock and socket in /run/selvo, the launcher's shared
// log in /dev/shm. Another Selvo on the machine (another build's tests) would answer for ours, so
// the test process and everything it starts get private, empty copies of both folders.
bool IsolateRunFolders() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  mkdir("/run/selvo", 0700);
  return mount("tmpfs", "/run/selvo", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") == 0 &&
         mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

// A virtual X server on a free display, for the life of the test; on the display that
// SELVO_XVFB_DISPLAY names (":57") when it is set, for a machine shared with other runs.
class Xvfb {
 public:
  Xvfb() {
    if (const char* fixed = std::getenv("SELVO_XVFB_DISPLAY"); fixed && fixed[0] == ':') {
      std::vector<std::string> args = {"/usr/bin/Xvfb", fixed, "-screen", "0", "1280x1024x24",
                                       "-nolisten", "tcp", "-noreset"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
      posix_spawn_file_actions_destroy(&actions);
      const std::string socket = std::string("/tmp/.X11-unix/X") + (fixed + 1);
      if (pid_ > 0 && WaitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, 10s)) display_ = fixed;
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets when its last client goes, and a program that
    // connects meanwhile (the next start after a box closed) is refused.
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The real program with the picture helper, scanning `image` as its one drive (quick scan, the
// deep scan's offer answered), with the folder "art" chosen in the found tree: the main window.
struct ArtFolderRun {
  pid_t selvo = -1;
  Geometry main;
};

class SelvoDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "Selvo runs as root";
    if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
      GTEST_SKIP() << "needs xvfb and xdotool (tools/install-deps)";
    static const bool isolated = IsolateRunFolders();
    if (!isolated) std::fprintf(stderr, "note: /run/selvo and /dev/shm are shared with the machine\n");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    chmod(dir.path().c_str(), 0755);
    const auto copy = [&](const std::string& from, const char* name) {
      fs::copy(from, dir.file(name), fs::copy_options::recursive);
    };
    copy(SELVO_LOADER, "SelvoLoader");
    copy(SELVO_MAIN, "Selvo");
    for (const char* name : {"Resource.xml", "English.dat", "skin"})
      copy(std::string(SELVO_SHIPPED_DIR) + name, name);
    fs::create_directories(SELVO_SHOTS_DIR);
    env = Environment(x.display());
  }
  void TearDown() override {
    for (pid_t pid : started) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  pid_t Start(const char* program, const std::string& log) {
    const pid_t pid = Spawn({dir.file(program)}, env, dir.file(log + ".out"), dir.file(log + ".err"));
    if (pid > 0) started.push_back(pid);
    return pid;
  }
  // Runs xdotool; its standard output.
  std::string XDo(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"/usr/bin/xdotool"};
    a.insert(a.end(), args.begin(), args.end());
    const pid_t pid = Spawn(a, env, dir.file("xdotool.out"), dir.file("xdotool.err"));
    if (pid <= 0 || WaitForExit(pid, 20s) < 0) return "";
    return ReadFileText(dir.file("xdotool.out"));
  }
  std::vector<std::string> VisibleWindows(pid_t pid) {
    std::istringstream in(XDo({"search", "--onlyvisible", "--pid", std::to_string(pid)}));
    std::vector<std::string> ids;
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
  }
  Geometry GeometryOf(const std::string& window) {
    Geometry g;
    std::istringstream in(XDo({"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(in, line);) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    return g;
  }
  // A visible window of pid with the given size; "" when none shows up in time.
  std::string WaitForWindow(pid_t pid, int width, int height, std::chrono::milliseconds limit,
                            Geometry* where = nullptr) {
    std::string found;
    WaitUntil(
        [&] {
          for (const std::string& id : VisibleWindows(pid)) {
            const Geometry g = GeometryOf(id);
            if (g.width == width && g.height == height) {
              found = id;
              if (where) *where = g;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }
  void Click(int x, int y) {
    XDo({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }
  // Keys typed into window, given the X focus first (no window manager does it here).
  void Keys(const std::string& window, std::vector<std::string> names) {
    std::vector<std::string> args = {"windowfocus", "--sync", window};
    for (std::string& k : names) {
      args.push_back("key");
      args.push_back(k);
    }
    XDo(args);
    std::this_thread::sleep_for(300ms);
  }
  // Main-window pictures side by side, `perRow` to a row at 1/perRow of their size, in the
  // shots folder under name.
  bool SaveSheet(const std::vector<QImage>& pictures, int perRow, const std::string& name) {
    const int w = kMainWidth / perRow, h = kMainHeight / perRow;
    const int rows = (static_cast<int>(pictures.size()) + perRow - 1) / perRow;
    QImage sheet(kMainWidth, h * std::max(rows, 1), QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    for (size_t i = 0; i < pictures.size(); ++i)
      p.drawImage(QRect(static_cast<int>(i) % perRow * w, static_cast<int>(i) / perRow * h, w, h), pictures[i]);
    p.end();
    return sheet.save(QString::fromStdString(std::string(SELVO_SHOTS_DIR) + name));
  }
  // A committed fixture image, decompressed to path.
  bool Unpack(const char* fixture, const std::string& path) {
    const pid_t xz = Spawn({"/usr/bin/xz", "-dc", fixture}, env, path, dir.file("xz.err"));
    return xz > 0 && WaitForExit(xz, 60s) == 0;
  }
  QImage Shot(const std::string& name) {
    const std::string path = std::string(SELVO_SHOTS_DIR) + name;
    const pid_t pid = Spawn({SELVO_XSHOT, path}, env, dir.file("xshot.out"), dir.file("xshot.err"));
    EXPECT_EQ(WaitForExit(pid, 30s), 0) << ReadFileText(dir.file("xshot.err"));
    return QImage(QString::fromStdString(path));
  }
  std::string OwnLog() { return ReadFileText(dir.file("Bravik.log")); }
  // Recover on the scan page, clicked until the folder dialog shows (the button takes clicks once
  // the scan's last tip is gone), then the folder typed into the dialog's field; the dialog's place,
  // or width 0 when it never showed. Its OK is the caller's.
  Geometry ChooseRecoveryFolder(pid_t selvo, const Geometry& main, const std::string& folder) {
    constexpr int kFolderWidth = 586, kFolderHeight = 340 + kCaption;
    Geometry dialog;
    if (!WaitUntil(
            [&] {
              Click(main.x + 918, main.y + 710);
              return !WaitForWindow(selvo, kFolderWidth, kFolderHeight, 3s, &dialog).empty();
            },
            60s))
      return Geometry{};
    Click(dialog.x + 321, dialog.y + 262);
    XDo({"key", "ctrl+a"});
    XDo({"type", "--delay", "20", folder});
    return dialog;
  }
  // The recovery's summary once it shows (its height follows what it lists); width 0 when it
  // does not in time.
  Geometry WaitForSummary(pid_t selvo, std::chrono::milliseconds limit) {
    Geometry summary;
    WaitUntil(
        [&] {
          for (const std::string& id : VisibleWindows(selvo)) {
            const Geometry g = GeometryOf(id);
            if (g.width == 470) summary = g;
          }
          return summary.width == 470;
        },
        limit);
    return summary;
  }
  // What a failed wait saw: the process, its windows and every window on the display.
  std::string Describe(pid_t pid, const std::string& log) {
    std::string text = "process " + std::to_string(pid) + ": " +
                       ReadFileText("/proc/" + std::to_string(pid) + "/stat") + " wchan " +
                       ReadFileText("/proc/" + std::to_string(pid) + "/wchan") + "\nwindows:";
    std::istringstream in(XDo({"search", "--name", ""}));
    for (std::string id; in >> id;) {
      const Geometry g = GeometryOf(id);
      text += " " + id + "(" + XDo({"getwindowpid", id}) + ")" + std::to_string(g.width) + "x" +
              std::to_string(g.height);
    }
    return text + "\nstderr: " + ReadFileText(dir.file(log + ".err"));
  }

  // See ArtFolderRun.
  void OpenArtFolder(const std::string& image, ArtFolderRun* run) {
    // The picture helper and the file types, which the program finds in its own folder.
    fs::copy(SELVO_PICTURE_HELPER, dir.file("SelvoPictureHelper"));
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", dir.file("Resource"), fs::copy_options::recursive);
    fs::copy(std::string(SELVO_SHIPPED_DIR) + "FileFilter.xml", dir.file("FileFilter.xml"));
    env.push_back("SELVO_DRIVES=" + image);
    run->selvo = Start("Selvo", "selvo");
    Geometry& main = run->main;
    ASSERT_FALSE(WaitForWindow(run->selvo, kMainWidth, kMainHeight, 60s, &main).empty())
        << Describe(run->selvo, "selvo");
    // The file-type page's Next, the one drive tile and Scan, as in the recovery's test; then the
    // folder "art" in the found tree (the scan page lies at (2, 0) of the client).
    const auto at = [&](int x, int y) { Click(main.x + x, main.y + kCaption + y); };
    at(902, 681 - kCaption);
    std::this_thread::sleep_for(1s);
    at(97, 337 - kCaption);
    at(897, 693 - kCaption);
    ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "RecoveryProgressWnd::OnScanFinished"); }, 120s))
        << Describe(run->selvo, "selvo");
    // The quick scan's end tells of the deep scan: OK.
    Geometry told;
    ASSERT_FALSE(WaitForWindow(run->selvo, kBoxWidth, kBoxHeight, 30s, &told).empty()) << Describe(run->selvo, "selvo");
    Click(told.x + kNoOrOnlyX, told.y + kButtonY);
    ASSERT_TRUE(WaitUntil([&] { return WaitForWindow(run->selvo, kBoxWidth, kBoxHeight, 0s).empty(); }, 30s));
    at(2 + 94, 138);
  }

  // What the program's logs say of pictures, for a failure's message.
  std::string PictureLines() {
    std::istringstream in(ReadFileText(dir.file("Kestrix.log")) + ReadFileText(dir.file("selvo.err")));
    std::string lines;
    for (std::string line; std::getline(in, line);)
      if (Contains(line, "icture") || Contains(line, "etafile")) lines += line + "\n";
    return lines;
  }

  Xvfb x;
  TempDir dir;
  std::vector<std::string> env;
  std::vector<pid_t> started;
};

TEST_F(SelvoDesktop, StartsThroughTheLauncherAnswersASecondStartAndExitsOnYes) {
  const pid_t launcher = Start("SelvoLoader", "loader");
  ASSERT_GT(launcher, 0);
  pid_t selvo = -1;
  ASSERT_TRUE(WaitUntil([&] { return (selvo = ChildNamed(launcher, "Selvo")) > 0; }, 30s));
  // The window must be up within 30 s of the start (the only limit here that is a requirement;
  // the others leave room for a loaded machine).
  Geometry main;
  const std::string window = WaitForWindow(selvo, kMainWidth, kMainHeight, 30s, &main);
  ASSERT_FALSE(window.empty()) << Describe(selvo, "loader");
  // A window is mapped before it is first painted: on a loaded machine the first shot can still
  // find it black, so the caption's colour is awaited rather than read once.
  QImage first;
  const bool painted = WaitUntil(
      [&] {
        first = Shot("first-window.png");
        return !first.isNull() && QColor(first.pixel(main.x + 5, main.y + 10)) == QColor(39, 48, 57);
      },
      10s);
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(painted) << "caption pixel " << QColor(first.pixel(main.x + 5, main.y + 10)).name().toStdString();

  // A second start says so and ends with 0, showing no main window of its own.
  const pid_t second = Start("Selvo", "second");
  Geometry box;
  ASSERT_FALSE(WaitForWindow(second, kBoxWidth, kBoxHeight, 60s, &box).empty())
      << Describe(second, "second");
  EXPECT_EQ(VisibleWindows(second).size(), 1u);
  Shot("already-running.png");
  Click(box.x + kNoOrOnlyX, box.y + kButtonY);
  EXPECT_EQ(WaitForExit(second, 10s), 0) << ReadFileText(dir.file("second.err"));
  EXPECT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "raised the main window"); }, 10s));

  // The caption's close button asks; Yes ends Selvo and then the launcher, with 0.
  Click(main.x + kCloseX, main.y + kCaptionY);
  Geometry question;
  ASSERT_FALSE(WaitForWindow(selvo, kBoxWidth, kBoxHeight, 30s, &question).empty())
      << Describe(selvo, "loader");
  Shot("exit-confirm.png");
  Click(question.x + kYesX, question.y + kButtonY);
  EXPECT_EQ(WaitForExit(launcher, 10s), 0) << ReadFileText(dir.file("loader.err"));
  EXPECT_NE(kill(selvo, 0), 0) << "Selvo is still there";

  const std::string kestrix = ReadFileText(dir.file("Kestrix.log"));
  EXPECT_TRUE(Contains(kestrix, "OS - ")) << kestrix;
  EXPECT_TRUE(Contains(kestrix, "Memory status")) << kestrix;
  EXPECT_TRUE(Contains(OwnLog(), "build on"));
  const std::string config = ReadFileText(dir.file("Config.dat"));
  for (const char* key : {"LanguageName=English.dat", "Language=0", "lastUpdateTs="})
    EXPECT_TRUE(Contains(config, key)) << key << " in\n" << config;
}

TEST_F(SelvoDesktop, ABrokenLayoutFileAsksToReinstallAndEndsWithoutAWindow) {
  const std::string shipped = ReadFileText(dir.file("Resource.xml"));
  const auto withRoot = [&](const std::string& root) {
    std::string text = shipped;
    for (const std::string tag : {"<Resource>", "</Resource>"}) {
      const size_t at = text.find(tag);
      text.replace(at, tag.size(), tag[1] == '/' ? "</" + root + ">" : "<" + root + ">");
    }
    return text;
  };
  struct Case {
    const char* what;
    bool present;
    std::string layout;
    bool starts;
  };
  const Case cases[] = {
      {"missing", false, "", false},
      {"root Other", true, withRoot("Other"), false},
      {"not XML", true, "<Resource", false},
      {"root in lower case", true, withRoot("resource"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.file("Resource.xml"));
    if (c.present) std::ofstream(dir.file("Resource.xml")) << c.layout;
    const pid_t selvo = Start("Selvo", "selvo");
    ASSERT_GT(selvo, 0);
    if (c.starts) {
      EXPECT_FALSE(WaitForWindow(selvo, kMainWidth, kMainHeight, 60s).empty())
          << Describe(selvo, "selvo");
      kill(selvo, SIGKILL);
      waitpid(selvo, nullptr, 0);
      continue;
    }
    // The refusal is a plain system box: not the main window, and it takes Return.
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitUntil([&] { return !(windows = VisibleWindows(selvo)).empty(); }, 60s))
        << Describe(selvo, "selvo");
    ASSERT_EQ(windows.size(), 1u);
    const Geometry g = GeometryOf(windows[0]);
    EXPECT_NE(g.width, kMainWidth);
    // A box mapped but not yet taking keys loses a press on a loaded machine: press again
    // until the program ends.
    int status = 0;
    bool ended = false;
    for (int attempt = 0; attempt < 6 && !ended; ++attempt) {
      XDo({"windowfocus", "--sync", windows[0], "key", "Return"});
      ended = WaitUntil([&] { return waitpid(selvo, &status, WNOHANG) == selvo; }, 5s);
    }
    if (!ended) {
      kill(selvo, SIGKILL);
      waitpid(selvo, &status, 0);
    }
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(Contains(ReadFileText(dir.file("selvo.err")), "Please Reinstall Bravik"));
    EXPECT_FALSE(Contains(OwnLog(), "build on"));
  }
}

TEST_F(SelvoDesktop, AMinimizedFirstIsRestoredAndAKilledFirstStopsNoNewOne) {
  // A first instance killed outright leaves its socket behind; the next first takes over.
  const pid_t killed = Start("Selvo", "killed");
  ASSERT_FALSE(WaitForWindow(killed, kMainWidth, kMainHeight, 60s).empty())
      << Describe(killed, "killed");
  kill(killed, SIGKILL);
  waitpid(killed, nullptr, 0);

  const pid_t first = Start("Selvo", "first");
  Geometry main;
  ASSERT_FALSE(WaitForWindow(first, kMainWidth, kMainHeight, 60s, &main).empty())
      << Describe(first, "first");
  Click(main.x + kMinimizeX, main.y + kCaptionY);

  const pid_t second = Start("Selvo", "second");
  Geometry box;
  ASSERT_FALSE(WaitForWindow(second, kBoxWidth, kBoxHeight, 60s, &box).empty())
      << Describe(second, "second");
  Click(box.x + kNoOrOnlyX, box.y + kButtonY);
  EXPECT_EQ(WaitForExit(second, 10s), 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return Contains(OwnLog(), "raised the main window (minimized 1, now 0) and alerted"); },
      10s))
      << OwnLog();
  EXPECT_FALSE(WaitForWindow(first, kMainWidth, kMainHeight, 10s).empty());
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
}

// A crash of the main program is not silent: the launcher's own small window says that Selvo
// stopped, where the crash report is and that saved results load again; OK ends the launcher.
TEST_F(SelvoDesktop, ACrashIsToldInTheLaunchersWindowWithTheReportsPath) {
  const pid_t launcher = Start("SelvoLoader", "loader");
  ASSERT_GT(launcher, 0);
  pid_t selvo = -1;
  ASSERT_TRUE(WaitUntil([&] { return (selvo = ChildNamed(launcher, "Selvo")) > 0; }, 30s));
  ASSERT_FALSE(WaitForWindow(selvo, kMainWidth, kMainHeight, 60s).empty()) << Describe(selvo, "loader");
  ASSERT_EQ(kill(selvo, SIGSEGV), 0);

  // The window is the launcher's (it shows it from a child of its own, once Selvo has ended).
  pid_t notice = -1;
  std::string window;
  ASSERT_TRUE(WaitUntil(
      [&] {
        notice = ChildNamed(launcher, "SelvoLoader");
        const std::vector<std::string> windows = notice > 0 ? VisibleWindows(notice) : std::vector<std::string>{};
        if (!windows.empty()) window = windows.front();
        return !window.empty();
      },
      60s))
      << Describe(launcher, "loader");
  EXPECT_NE(kill(selvo, 0), 0) << "Selvo is still there";
  const Geometry g = GeometryOf(window);
  EXPECT_LT(g.width, kMainWidth);
  EXPECT_LT(g.height, kMainHeight);
  // The caption without the trailing space the built-in one has.
  EXPECT_EQ(XDo({"getwindowname", window}), "Bravik Rescuvo\n");
  Shot("crash-notice.png");

  // Its text, selected and copied as a user copies the path (a click into it, Ctrl+A, Ctrl+C),
  // read back from the clipboard.
  const std::string report = dir.file("Qordump0.dmp");
  std::string text;
  WaitUntil(
      [&] {
        Click(g.x + g.width / 2, g.y + 30);
        XDo({"key", "ctrl+a", "key", "ctrl+c"});
        const pid_t xclip = Spawn({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, env,
                                  dir.file("clipboard.txt"), dir.file("xclip.err"));
        if (xclip <= 0 || WaitForExit(xclip, 10s) != 0) return false;
        text = ReadFileText(dir.file("clipboard.txt"));
        return Contains(text, "stopped");
      },
      30s);
  EXPECT_TRUE(Contains(text, "Selvo stopped unexpectedly.")) << text;
  EXPECT_TRUE(Contains(text, report.c_str())) << text;
  EXPECT_TRUE(Contains(text, "Load saved scan results")) << text;
  EXPECT_TRUE(Contains(ReadFileText(dir.file("loader.err")),
                       ("Selvo crashed; the crash report is " + report).c_str()));
  struct stat st {};
  EXPECT_EQ(stat(report.c_str(), &st), 0);

  // OK closes it, and the launcher ends with 0.
  int status = -1;
  bool ended = false;
  for (int attempt = 0; attempt < 6 && !ended; ++attempt) {
    XDo({"windowfocus", "--sync", window, "key", "Return"});
    ended = WaitUntil([&] { return waitpid(launcher, &status, WNOHANG) == launcher; }, 5s);
  }
  ASSERT_TRUE(ended) << Describe(launcher, "loader");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// ---- a recovery stopped from its progress dialog ----

// Every read of one file by any process waits for this test's answer: reads of the drive image
// are let through at once during the scan and one by one, `delayMs` apart, during the recovery,
// so that the copy of a large file lasts long enough to be stopped by a person. Closing the
// group lets every read still waiting go on.
class ReadGate {
 public:
  explicit ReadGate(const std::string& path) {
    fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) return;
    if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~ReadGate() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::atomic<int> delayMs{0};
  std::atomic<int64_t> reads{0};

 private:
  void Serve() {
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) continue;
      auto* e = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = n; FAN_EVENT_OK(e, left); e = FAN_EVENT_NEXT(e, left)) {
        if (e->fd < 0) continue;
        if (const int ms = delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        fanotify_response answer{e->fd, FAN_ALLOW};
        (void)!write(fd_, &answer, sizeof answer);
        close(e->fd);
        ++reads;
      }
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The bytes of every regular file below folder (what a stopped copy may still change).
int64_t FolderBytes(const std::string& folder) {
  int64_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  return total;
}

// Two found files of a FAT32 image, the second large; the recovery is stopped while the second
// is copied, with the question left open for a second: nothing is written while it is open,
// the cut copy is removed, and the summary counts what is on disk.
TEST_F(SelvoDesktop, ARecoveryStoppedWhileTheQuestionIsOpenWritesNothingAndSumsUpWhatIsOnDisk) {
  if (access("/usr/sbin/mkfs.fat", X_OK) != 0 || access("/usr/bin/mcopy", X_OK) != 0)
    GTEST_SKIP() << "needs dosfstools and mtools (tools/install-deps)";
  constexpr uint64_t kSmall = 64 * 1024, kBig = 32u << 20;
  const std::string image = dir.file("stick.img");
  for (const auto& [name, size] : {std::pair<const char*, uint64_t>{"small.txt", kSmall}, {"big.bin", kBig}}) {
    const std::vector<uint8_t> bytes = testsupport::PatternContent(name, size);
    std::ofstream(dir.file(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::ofstream(image).close();
  ASSERT_EQ(truncate(image.c_str(), 64 << 20), 0);
  const auto tool = [&](std::vector<std::string> args) {
    const pid_t pid = Spawn(args, env, dir.file("tool.out"), dir.file("tool.err"));
    return pid > 0 ? WaitForExit(pid, 60s) : -1;
  };
  ASSERT_EQ(tool({"/usr/sbin/mkfs.fat", "-F", "32", image}), 0) << ReadFileText(dir.file("tool.err"));
  // The found tree lists a folder's entries last first: small.txt is copied first.
  for (const char* name : {"big.bin", "small.txt"})
    ASSERT_EQ(tool({"/usr/bin/mcopy", "-i", image, dir.file(name), std::string("::/") + name}), 0)
        << ReadFileText(dir.file("tool.err"));
  ReadGate gate(image);
  if (!gate.ok()) GTEST_SKIP() << "fanotify permission events are not available here";
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", dir.file("Resource"), fs::copy_options::recursive);
  const std::string out = dir.file("out");
  fs::create_directory(out);
  env.push_back("SELVO_DRIVES=" + image);

  const pid_t selvo = Start("Selvo", "selvo");
  Geometry main;
  ASSERT_FALSE(WaitForWindow(selvo, kMainWidth, kMainHeight, 60s, &main).empty()) << Describe(selvo, "selvo");
  // The places clicked, from the layout file: the file-type page's Next (its page lies at (2, 70)
  // of the client), the one drive tile and Scan of the target page, Recover of the scan page.
  const auto at = [&](int x, int y) { Click(main.x + x, main.y + y); };
  at(902, 681);
  std::this_thread::sleep_for(1s);
  at(97, 337);
  at(897, 693);
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "RecoveryProgressWnd::OnScanFinished"); }, 120s))
      << Describe(selvo, "selvo");
  // Recover into out, then OK: the copy goes at the pace of the gate.
  const Geometry folder = ChooseRecoveryFolder(selvo, main, out);
  ASSERT_NE(folder.width, 0) << Describe(selvo, "selvo");
  gate.delayMs = 30;
  Click(folder.x + 414, folder.y + 352);
  constexpr int kProgressWidth = 447, kProgressHeight = 215 + kCaption;
  Geometry progress;
  ASSERT_FALSE(WaitForWindow(selvo, kProgressWidth, kProgressHeight, 30s, &progress).empty())
      << Describe(selvo, "selvo");
  // Stopped while the large file is copied (under its temporary name until it is whole).
  std::string bigPath;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(out, ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
          if (it->path().filename().string().rfind(".selvo-part.", 0) == 0 && fs::file_size(it->path(), ec) >= (1u << 20))
            bigPath = it->path().string();
        return !bigPath.empty();
      },
      60s));
  Shot("recovery-stop-progress.png");
  Click(progress.x + 385, progress.y + 227);
  Geometry question;
  ASSERT_FALSE(WaitForWindow(selvo, kBoxWidth, kBoxHeight, 30s, &question).empty()) << Describe(selvo, "selvo");
  const int64_t bytesAtQuestion = FolderBytes(out);
  const int64_t readsAtQuestion = gate.reads.load();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(FolderBytes(out), bytesAtQuestion) << "written while the question was open";
  EXPECT_EQ(gate.reads.load(), readsAtQuestion) << "read while the question was open";
  EXPECT_LT(fs::file_size(bigPath), kBig);
  Click(question.x + kYesX, question.y + kButtonY);

  // The summary of the stop.
  const Geometry summary = WaitForSummary(selvo, 30s);
  ASSERT_NE(summary.width, 0) << Describe(selvo, "selvo");
  gate.delayMs = 0;
  std::this_thread::sleep_for(500ms);  // drawn
  Shot("recovery-stopped.png");
  // On disk: the small file whole, nothing of the large one; the summary counts just that.
  std::vector<std::string> files;
  for (const testsupport::PatternFileResult& f : testsupport::CheckPatternFolder(out)) {
    // The report beside the files names the one the stop removed; it is no recovered file.
    if (fs::path(f.path).filename() == "Recovery report.txt") continue;
    files.push_back(fs::path(f.path).filename().string());
    EXPECT_TRUE(f.verdict.own()) << f.path << ": " << f.verdict.Describe();
    EXPECT_EQ(f.size, kSmall) << f.path;
  }
  EXPECT_EQ(files, std::vector<std::string>{"small.txt"});
  const std::string log = ReadFileText(dir.file("Kestrix.log"));
  EXPECT_TRUE(Contains(log, "1 recovered, 0 partial, 0 failed, 1 not copied, stopped")) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  Click(summary.x + 408, summary.y + summary.height - 23);
  kill(selvo, SIGKILL);
  waitpid(selvo, nullptr, 0);
}

// ---- the keyboard alone ----

// The main task without a mouse (and without a window manager): Return on the file-type page
// (its Next), the drive's tile chosen with Space and scanned with Return, the deep scan's notice
// closed with Return, Space twice on the found tree's root (cleared, ticked again), Tab on to the
// list, Down and Return preview a file and Esc closes the preview, back in the list. Tab leaves
// the list for the pane's button, Home and Recover, Return presses it, the folder is typed into
// the dialog's path and Return confirms; Return closes the summary, and the recovered file holds
// the deleted file's bytes. Then on from Recover past the caption's buttons, last in the order,
// to the strip's links; Return on the deep scan's and on its question; on the deep scan's page
// the same seven Tabs from the tree reach Recover, and on from there the caption's buttons, the
// strip's links and round to the tree. The focus showed where the keys went (shots
// keyboard-focus.png, keyboard-recover.png, and tab-order.png: the stops where the page's order
// meets the caption's, on both pages).
TEST_F(SelvoDesktop, TheKeyboardAloneScansTicksPreviewsAndRecovers) {
  if (access("/usr/sbin/mkfs.fat", X_OK) != 0 || access("/usr/bin/mcopy", X_OK) != 0)
    GTEST_SKIP() << "needs dosfstools and mtools (tools/install-deps)";
  const std::string image = dir.file("stick.img");
  std::ofstream(image).close();
  ASSERT_EQ(truncate(image.c_str(), 64 << 20), 0);
  const auto tool = [&](std::vector<std::string> args) {
    const pid_t pid = Spawn(args, env, dir.file("tool.out"), dir.file("tool.err"));
    return pid > 0 ? WaitForExit(pid, 60s) : -1;
  };
  ASSERT_EQ(tool({"/usr/sbin/mkfs.fat", "-F", "32", "-n", "KEYS", image}), 0) << ReadFileText(dir.file("tool.err"));
  for (const char* name : {"letter.txt", "notes.txt"}) {
    std::ofstream(dir.file(name)) << "kept by the keyboard: " << name << "\n";
    ASSERT_EQ(tool({"/usr/bin/mcopy", "-i", image, dir.file(name), std::string("::/") + name}), 0);
    ASSERT_EQ(tool({"/usr/bin/mdel", "-i", image, std::string("::/") + name}), 0);
  }
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", dir.file("Resource"), fs::copy_options::recursive);
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "FileFilter.xml", dir.file("FileFilter.xml"));
  const std::string out = dir.file("out");
  fs::create_directory(out);
  env.push_back("SELVO_DRIVES=" + image);
  const pid_t selvo = Start("Selvo", "selvo");
  Geometry main;
  const std::string window = WaitForWindow(selvo, kMainWidth, kMainHeight, 60s, &main);
  ASSERT_FALSE(window.empty()) << Describe(selvo, "selvo");
  // Keys go to the window that has the X focus: each window is given it as it comes up.
  const auto keys = [&](const std::string& to, std::vector<std::string> names) { Keys(to, std::move(names)); };
  // A window of the given size, given the focus.
  const auto waitFor = [&](int width, int height, Geometry* where = nullptr) {
    return WaitForWindow(selvo, width, height, 60s, where);
  };

  keys(window, {"Return"});  // the file-type page's Next
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "CQorUIDlg::OnClickCmd 231"); }, 30s)) << OwnLog();
  // The one drive's tile, focused as it is listed, chosen with Space; Return for Scan. The drives
  // are listed a moment after the page shows, later on a busy machine: again until Scan went.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::this_thread::sleep_for(1s);
        keys(window, {"space"});
        EXPECT_FALSE(Shot("keyboard-focus.png").isNull());
        keys(window, {"Return"});  // Scan
        return WaitUntil([&] { return Contains(OwnLog(), "SelDataLostPartitionWnd::DoClickScan"); }, 3s);
      },
      60s))
      << Describe(selvo, "selvo");
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "RecoveryProgressWnd::OnScanFinished"); }, 120s))
      << Describe(selvo, "selvo");
  const std::string told = waitFor(kBoxWidth, kBoxHeight);
  ASSERT_FALSE(told.empty()) << Describe(selvo, "selvo");
  keys(told, {"Return"});  // the deep scan's notice
  ASSERT_TRUE(WaitUntil([&] { return WaitForWindow(selvo, kBoxWidth, kBoxHeight, 0s).empty(); }, 30s));

  // The found tree has the focus since the scan began: its root cleared and ticked again; past
  // the three view buttons the list, whose first row Return previews.
  keys(window, {"space", "space"});
  keys(window, {"Tab", "Tab", "Tab", "Tab", "Down", "Return"});
  constexpr int kPreviewWidth = 670, kPreviewHeight = 505;
  const std::string preview = waitFor(kPreviewWidth, kPreviewHeight);
  ASSERT_FALSE(preview.empty()) << "the preview did not open: " << Describe(selvo, "selvo");
  keys(preview, {"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return WaitForWindow(selvo, kPreviewWidth, kPreviewHeight, 0s).empty(); }, 30s))
      << "Esc left the preview open";

  // From the list: the pane's Preview button, Home, then Recover; the caption's buttons come
  // after the page's own.
  keys(window, {"Tab", "Tab", "Tab"});
  std::vector<QImage> edges;  // the window at the stops where the page's order meets the caption's
  const auto edge = [&](const char* name) {
    const QImage shot = Shot(name);
    EXPECT_FALSE(shot.isNull()) << name;
    edges.push_back(shot.copy(main.x, main.y, main.width, main.height));
  };
  edge("keyboard-recover.png");
  keys(window, {"Return"});
  constexpr int kFolderWidth = 586, kFolderHeight = 340 + kCaption;
  const std::string chooser = waitFor(kFolderWidth, kFolderHeight);
  ASSERT_FALSE(chooser.empty()) << "Recover did not open the folder dialog: " << Describe(selvo, "selvo");
  keys(chooser, {"Tab", "ctrl+a"});  // from the folder tree to the path
  XDo({"type", "--delay", "20", out});
  keys(chooser, {"Return"});
  std::string summary;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const std::string& id : VisibleWindows(selvo))
          if (GeometryOf(id).width == 470) summary = id;
        return !summary.empty();
      },
      60s))
      << Describe(selvo, "selvo");
  keys(summary, {"Return"});
  EXPECT_TRUE(WaitUntil([&] { return VisibleWindows(selvo).size() == 1; }, 30s)) << "Return left the summary open";

  // Back on Recover: the caption's buttons left to right (menu, minimise, maximise, close), then
  // the strip's links left to right (Save, Deep scan, Search).
  keys(window, {"Tab"});
  edge("tab-order-caption-first.png");
  keys(window, {"Tab", "Tab", "Tab"});
  edge("tab-order-caption-last.png");
  keys(window, {"Tab"});
  edge("tab-order-strip-first.png");
  keys(window, {"Tab", "Return"});  // Deep scan: the question of leaving the results
  const std::string leave = waitFor(kBoxWidth, kBoxHeight);
  ASSERT_FALSE(leave.empty()) << "the deep scan's link asked nothing: " << Describe(selvo, "selvo");
  keys(leave, {"Return"});
  const auto scansEnded = [&] {
    const std::string log = OwnLog();
    int ended = 0;
    for (size_t at = log.find("RecoveryProgressWnd::OnScanFinished"); at != std::string::npos;
         at = log.find("RecoveryProgressWnd::OnScanFinished", at + 1))
      ++ended;
    return ended;
  };
  ASSERT_TRUE(WaitUntil([&] { return scansEnded() >= 2; }, 300s)) << Describe(selvo, "selvo");
  std::this_thread::sleep_for(2s);  // the deep scan's results shown, its files ticked
  // The keyboard went on from the tree: the same seven stops reach Recover, which opens the
  // folder dialog; Esc closes it.
  keys(window, {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  edge("tab-order-deep-recover.png");
  keys(window, {"Return"});
  const std::string again = waitFor(kFolderWidth, kFolderHeight);
  ASSERT_FALSE(again.empty()) << "seven Tabs did not reach Recover on the deep scan's page: " << Describe(selvo, "selvo");
  keys(again, {"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return WaitForWindow(selvo, kFolderWidth, kFolderHeight, 0s).empty(); }, 30s))
      << "Esc left the folder dialog open";
  // The keyboard is back on Recover: the caption's buttons last here too, then the strip's
  // links (Save and Search: the deep scan offers itself no more), the tabs and the tree.
  keys(window, {"Tab"});
  edge("tab-order-deep-caption-first.png");
  keys(window, {"Tab", "Tab", "Tab"});
  edge("tab-order-deep-caption-last.png");
  keys(window, {"Tab"});
  edge("tab-order-deep-strip-first.png");
  keys(window, {"Tab", "Tab", "Tab"});
  edge("tab-order-deep-tree.png");
  // The stops side by side, half size, in the order they were met.
  EXPECT_TRUE(SaveSheet(edges, 2, "tab-order.png"));

  // FAT keeps a deleted name without its first letter: the file is told by the rest.
  int recovered = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    ++recovered;
    bool matched = false;
    for (const std::string original : {"letter.txt", "notes.txt"})
      if (name.size() == original.size() && name.substr(1) == original.substr(1)) {
        matched = true;
        EXPECT_EQ(ReadFileText(e.path().string()), "kept by the keyboard: " + original + "\n") << name;
      }
    EXPECT_TRUE(matched) << name;
  }
  EXPECT_GE(recovered, 1);

  kill(selvo, SIGKILL);
  waitpid(selvo, nullptr, 0);
}

// ---- every stop of every page, the browser's strip and a chosen disk, by keys ----

// The stops of a Tab round (each the main window's picture with that stop focused) that draw no
// focus: a stop that draws it has pixels that no other stop of the round has (its frame); one
// that draws none looks like the others everywhere.
std::vector<size_t> StopsWithoutFocus(const std::vector<QImage>& stops) {
  std::vector<bool> own(stops.size(), false);
  if (stops.size() < 2) return {};
  const int w = stops[0].width(), h = stops[0].height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb first = stops[0].pixel(x, y);
      bool same = true;
      for (size_t i = 1; i < stops.size() && same; ++i) same = stops[i].pixel(x, y) == first;
      if (same) continue;
      for (size_t i = 0; i < stops.size(); ++i) {
        if (own[i]) continue;
        bool alone = true;
        for (size_t j = 0; j < stops.size() && alone; ++j) alone = j == i || stops[j].pixel(x, y) != stops[i].pixel(x, y);
        own[i] = alone;
      }
    }
  std::vector<size_t> none;
  for (size_t i = 0; i < own.size(); ++i)
    if (!own[i]) none.push_back(i);
  return none;
}

// The keyboard alone, on every page: Tab once round each page's stops and the caption's (the
// file-type page, the disk page, the scan page once the scan ended) meets no stop that does not
// show where the focus is; on the browser's strip, Right walks from Path to State and Left back,
// the underline under the tab whose pane shows. Pictures: keys-stops-<page>.png (each page's
// stops side by side) and keys-strip.png.
TEST_F(SelvoDesktop, TheKeysReachEveryStopAndEveryTabOfTheStripWithTheFocusShown) {
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", dir.file("Resource"), fs::copy_options::recursive);
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "FileFilter.xml", dir.file("FileFilter.xml"));
  const std::string image = dir.file("claims.img");
  ASSERT_TRUE(Unpack(SELVO_FIXTURES_DIR "/exfat/claims.img.xz", image)) << ReadFileText(dir.file("xz.err"));
  env.push_back("SELVO_DRIVES=" + image);
  const pid_t selvo = Start("Selvo", "selvo");
  Geometry main;
  const std::string window = WaitForWindow(selvo, kMainWidth, kMainHeight, 60s, &main);
  ASSERT_FALSE(window.empty()) << Describe(selvo, "selvo");
  XDo({"mousemove", "0", "0"});  // no hover anywhere
  const auto keys = [&](std::vector<std::string> names) { Keys(window, std::move(names)); };
  const auto windowShot = [&](const std::string& name) {
    return Shot(name).copy(main.x, main.y, main.width, main.height);
  };
  const auto logged = [&](const std::string& line) { return Contains(ReadFileText(dir.file("Kestrix.log")), line.c_str()); };
  // From where the focus is (shown: Tab there and back) round the page until it is there again;
  // every stop must show its focus.
  const auto round = [&](const std::string& page) {
    keys({"Tab", "shift+Tab"});
    std::vector<QImage> stops = {windowShot("keys-stop.png")};
    for (int i = 0; i < 40; ++i) {
      keys({"Tab"});
      const QImage shot = windowShot("keys-stop.png");
      if (shot == stops.front()) break;
      stops.push_back(shot);
    }
    EXPECT_LT(stops.size(), 40u) << page << ": Tab never came round";
    const std::vector<size_t> hidden = StopsWithoutFocus(stops);
    EXPECT_TRUE(hidden.empty()) << page << ": " << hidden.size() << " of " << stops.size()
                                << " stops show no focus, the first is stop " << (hidden.empty() ? 0 : hidden[0] + 1);
    SaveSheet(stops, 3, "keys-stops-" + page + ".png");
  };

  // The file-type page, once painted.
  ASSERT_TRUE(WaitUntil([&] { return QColor(windowShot("keys-first.png").pixel(5, 10)) == QColor(39, 48, 57); }, 30s));
  round("file-type");
  keys({"Return"});  // Next
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "CQorUIDlg::OnClickCmd 231"); }, 30s)) << OwnLog();
  // The disk page once its tiles are listed (the enumeration's end, then the page's next tick).
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "EnumCollectPartition::EnumThread 193"); }, 60s)) << OwnLog();
  std::this_thread::sleep_for(1s);
  round("disk");
  // The round ends where it began, on the tile: chosen with Space (the page hears of it through
  // a posted message), then scanned with Return.
  keys({"space"});
  keys({"Return"});
  ASSERT_TRUE(WaitUntil([&] { return logged("DoClickScan: Claims"); }, 30s)) << Describe(selvo, "selvo");
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "RecoveryProgressWnd::OnScanFinished"); }, 120s))
      << Describe(selvo, "selvo");
  const std::string told = WaitForWindow(selvo, kBoxWidth, kBoxHeight, 60s);
  ASSERT_FALSE(told.empty()) << Describe(selvo, "selvo");
  XDo({"windowfocus", "--sync", told, "key", "Return"});  // the deep scan's notice
  ASSERT_TRUE(WaitUntil([&] { return WaitForWindow(selvo, kBoxWidth, kBoxHeight, 0s).empty(); }, 30s));
  std::this_thread::sleep_for(1s);
  round("scan");

  // The strip is the stop before the found tree, which has the focus again. Its underline: the
  // run of its colour along the strip's foot, left of the list.
  keys({"shift+Tab"});
  const auto underline = [&](const QImage& shot) {
    for (int y = 90; y < 170; ++y) {
      int from = -1, to = -1;
      for (int x = 0; x < 240; ++x)
        if (QColor(shot.pixel(x, y)) == QColor(117, 126, 136)) {
          if (from < 0) from = x;
          to = x;
        }
      if (from >= 0 && to - from > 10) return (from + to) / 2;
    }
    return -1;
  };
  struct Step {
    const char* key;
    const char* shown;  // the tab whose pane shows after it
  };
  const Step steps[] = {{"Right", "Type"}, {"Right", "Time"}, {"Right", "State"}, {"Right", "State"},
                        {"Left", "Time"},  {"Left", "Type"},  {"Left", "Path"},   {"Left", "Path"}};
  std::vector<QImage> strip = {windowShot("keys-strip-step.png")};
  std::vector<int> at = {underline(strip.back())};
  EXPECT_GE(at.back(), 0) << "no underline under Path";
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.key) + " to " + s.shown);
    const size_t before = ReadFileText(dir.file("Kestrix.log")).size();
    keys({s.key});
    const bool moved = std::string(s.shown) != (&s == steps ? "Path" : (&s)[-1].shown);
    if (moved) {
      EXPECT_TRUE(WaitUntil([&] {
        return Contains(ReadFileText(dir.file("Kestrix.log")).substr(before), (std::string("SelectTab: ") + s.shown).c_str());
      }, 10s));
    }
    strip.push_back(windowShot("keys-strip-step.png"));
    at.push_back(underline(strip.back()));
    const int was = at[at.size() - 2];
    if (!moved) {
      EXPECT_EQ(at.back(), was) << "the end of the strip moved the underline";
    } else if (std::string(s.key) == "Right") {
      EXPECT_GT(at.back(), was) << "the underline stayed behind";
    } else {
      EXPECT_LT(at.back(), was) << "the underline stayed behind";
    }
  }
  EXPECT_EQ(at.back(), at.front()) << "back on Path, the underline is not";
  EXPECT_EQ(strip.back(), strip.front()) << "back on Path, the window differs";
  EXPECT_TRUE(SaveSheet(strip, 3, "keys-strip.png"));
  kill(selvo, SIGKILL);
  waitpid(selvo, nullptr, 0);
}

// Two images whose names differ only at their end, as drives; the second chosen by keys. A loop
// device attached and detached elsewhere meanwhile reloads the disk page twice: the choice stays
// (the log says so each time), and Return then scans that disk. Pictures: disk-page-like-names.png
// (the tiles, told apart by their ends), disk-page-kept.png.
TEST_F(SelvoDesktop, AChosenDiskStaysChosenWhileALoopDeviceComesAndGoes) {
  if (access("/dev/loop-control", F_OK) != 0 || access("/usr/sbin/losetup", X_OK) != 0)
    GTEST_SKIP() << "no loop devices here";
  std::string drives;
  for (const char* end : {"a", "b"}) {
    const std::string image = dir.file(std::string("recovery_disk_with_a_long_name_") + end + ".img");
    ASSERT_TRUE(Unpack(SELVO_FIXTURES_DIR "/ntfs/ntfs512.img.xz", image)) << ReadFileText(dir.file("xz.err"));
    drives += (drives.empty() ? "" : ":") + image;
  }
  const std::string loopImage = dir.file("elsewhere.img");
  std::ofstream(loopImage).close();
  ASSERT_EQ(truncate(loopImage.c_str(), 8 << 20), 0);
  env.push_back("SELVO_DRIVES=" + drives);
  const pid_t selvo = Start("Selvo", "selvo");
  Geometry main;
  const std::string window = WaitForWindow(selvo, kMainWidth, kMainHeight, 60s, &main);
  ASSERT_FALSE(window.empty()) << Describe(selvo, "selvo");
  XDo({"mousemove", "0", "0"});
  const auto keys = [&](std::vector<std::string> names) { Keys(window, std::move(names)); };
  const auto kestrix = [&] { return ReadFileText(dir.file("Kestrix.log")); };
  const auto count = [&](const char* line) {
    const std::string log = kestrix();
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return QColor(Shot("disk-page-like-names.png").pixel(main.x + 5, main.y + 10)) ==
                                     QColor(39, 48, 57); }, 30s));
  keys({"Return"});  // Next
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "EnumCollectPartition::EnumThread 193"); }, 60s)) << OwnLog();
  std::this_thread::sleep_for(1s);
  // The first tile has the focus: the one right of it chosen.
  keys({"Right", "space"});
  EXPECT_FALSE(Shot("disk-page-like-names.png").isNull());

  // Attached: the system's device event reloads the page, which keeps the choice.
  const pid_t attach = Spawn({"/usr/sbin/losetup", "-f", "--show", loopImage}, env, dir.file("loop.out"),
                             dir.file("loop.err"));
  ASSERT_EQ(attach > 0 ? WaitForExit(attach, 30s) : -1, 0) << ReadFileText(dir.file("loop.err"));
  std::string device = ReadFileText(dir.file("loop.out"));
  while (!device.empty() && device.back() == '\n') device.pop_back();
  const auto detach = [&] {
    if (device.empty()) return true;
    const pid_t pid = Spawn({"/usr/sbin/losetup", "-d", device}, env, dir.file("detach.out"), dir.file("detach.err"));
    const bool done = pid > 0 && WaitForExit(pid, 30s) == 0;
    device.clear();
    return done;
  };
  const std::shared_ptr<void> cleanup(nullptr, [&](void*) { detach(); });
  const char* kept = "SelectKeptChoice: TESTVOL (recovery_disk_with_a_long_name_b.img:NTFS) is still there";
  EXPECT_TRUE(WaitUntil([&] { return count(kept) >= 1; }, 30s)) << "no reload kept the choice\n" << kestrix();
  // Detached: again.
  ASSERT_TRUE(detach()) << ReadFileText(dir.file("detach.err"));
  EXPECT_TRUE(WaitUntil([&] { return count(kept) >= 2; }, 30s)) << "no second reload kept the choice\n" << kestrix();
  EXPECT_EQ(count("left with the refresh"), 0) << kestrix();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(Shot("disk-page-kept.png").isNull());
  // Return scans the chosen disk.
  keys({"Return"});
  EXPECT_TRUE(WaitUntil([&] { return count("DoClickScan: TESTVOL (recovery_disk_with_a_long_name_b.img:NTFS)") == 1; }, 30s))
      << kestrix();
  EXPECT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "RecoveryProgressWnd::OnScanFinished"); }, 120s))
      << Describe(selvo, "selvo");
  kill(selvo, SIGKILL);
  waitpid(selvo, nullptr, 0);
}

// ---- carved files whose own structure fails ----

// The image of make_carve_checks.sh, scanned by the real program: a lost partition, so the deep
// scan runs at once and carves five kinds of files, whole and damaged. The holed JPEG (its coded
// data is found broken only by decoding it, which the browser's picture does) is shown as
// damaged in the pane; recovering everything, the summary counts the damaged files apart with
// the cause "damaged" while the pane still says so beside it.
TEST_F(SelvoDesktop, ADamagedCarvedFileIsSaidSoInThePaneAndTheSummary) {
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", dir.file("Resource"), fs::copy_options::recursive);
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "FileFilter.xml", dir.file("FileFilter.xml"));
  const std::string image = dir.file("checks.img");
  ASSERT_TRUE(Unpack(SELVO_FIXTURES_DIR "/raw/checks.img.xz", image)) << ReadFileText(dir.file("xz.err"));
  const std::string out = dir.file("out");
  fs::create_directory(out);
  env.push_back("SELVO_DRIVES=" + image);
  const pid_t selvo = Start("Selvo", "selvo");
  Geometry main;
  ASSERT_FALSE(WaitForWindow(selvo, kMainWidth, kMainHeight, 60s, &main).empty()) << Describe(selvo, "selvo");
  // The file-type page's Next, the drive (a lost partition: no volume on it) and Scan.
  const auto at = [&](int x, int y) { Click(main.x + x, main.y + y); };
  at(902, 681);
  std::this_thread::sleep_for(1s);
  at(97, 527);
  at(897, 693);
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "RecoveryProgressWnd::OnScanFinished"); }, 120s))
      << Describe(selvo, "selvo");
  // "More Lost Files", its JPEG folder, then the holed one (rows are listed last first: 003, 002,
  // 001, 000); the pane recovers it to draw it, and that recovery's decode finds it damaged.
  const auto damagedLine = [&] {
    return Contains(ReadFileText(dir.file("Kestrix.log")), "Bravik_001.JPG: its own structure fails its checks");
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        at(160, 209);
        std::this_thread::sleep_for(1s);
        at(340, 244);
        return WaitUntil(damagedLine, 5s);
      },
      60s))
      << Describe(selvo, "selvo");
  std::this_thread::sleep_for(1s);  // the pane drawn with its state
  // Recover everything into out.
  const Geometry folder = ChooseRecoveryFolder(selvo, main, out);
  ASSERT_NE(folder.width, 0) << Describe(selvo, "selvo");
  Click(folder.x + 414, folder.y + 352);
  const Geometry summary = WaitForSummary(selvo, 60s);
  ASSERT_NE(summary.width, 0) << Describe(selvo, "selvo");
  std::this_thread::sleep_for(1s);  // drawn
  const QImage shot = Shot("recovery-damaged.png");
  EXPECT_FALSE(shot.isNull());
  const std::string log = ReadFileText(dir.file("Kestrix.log"));
  EXPECT_TRUE(Contains(log, "5 recovered, 15 partial, 0 failed, 0 not copied")) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  Click(summary.x + 408, summary.y + summary.height - 23);
  kill(selvo, SIGKILL);
  waitpid(selvo, nullptr, 0);
}

// ---- doubtful files said so before they are recovered ----

// The exFAT image of make_generated.sh whose folder "holes" holds deleted files with other
// files in their clusters: h1.bin lies where a live file is now (overwritten), h3.bin where
// another file lay (uncertain). Before anything is recovered the list's State column and the
// pane say so with the cause (shot uncertain-before.png); after recovering everything, a report
// beside the recovered files names both with their causes (shot report-after.png, the summary
// naming the report).
TEST_F(SelvoDesktop, DoubtfulFilesAreSaidSoBeforeRecoveryAndReportedBesideTheFiles) {
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "Resource", dir.file("Resource"), fs::copy_options::recursive);
  fs::copy(std::string(SELVO_SHIPPED_DIR) + "FileFilter.xml", dir.file("FileFilter.xml"));
  const std::string image = dir.file("claims.img");
  ASSERT_TRUE(Unpack(SELVO_FIXTURES_DIR "/exfat/claims.img.xz", image)) << ReadFileText(dir.file("xz.err"));
  const std::string out = dir.file("out");
  fs::create_directory(out);
  env.push_back("SELVO_DRIVES=" + image);
  const pid_t selvo = Start("Selvo", "selvo");
  Geometry main;
  ASSERT_FALSE(WaitForWindow(selvo, kMainWidth, kMainHeight, 60s, &main).empty()) << Describe(selvo, "selvo");
  const auto at = [&](int x, int y) { Click(main.x + x, main.y + y); };
  at(902, 681);
  std::this_thread::sleep_for(1s);
  at(97, 337);
  at(897, 693);
  ASSERT_TRUE(WaitUntil([&] { return Contains(OwnLog(), "RecoveryProgressWnd::OnScanFinished"); }, 120s))
      << Describe(selvo, "selvo");
  Geometry told;
  ASSERT_FALSE(WaitForWindow(selvo, kBoxWidth, kBoxHeight, 30s, &told).empty()) << Describe(selvo, "selvo");
  Click(told.x + kNoOrOnlyX, told.y + kButtonY);
  ASSERT_TRUE(WaitUntil([&] { return WaitForWindow(selvo, kBoxWidth, kBoxHeight, 0s).empty(); }, 30s));
  // The folder "holes" in the found tree, then h3.bin in its list (rows last first: into.bin, h7,
  // h5, h3, h1): the pane names its state.
  const auto shown = [&](const char* line) { return Contains(ReadFileText(dir.file("Kestrix.log")), line); };
  ASSERT_TRUE(WaitUntil(
      [&] {
        at(96, 173);
        std::this_thread::sleep_for(1s);
        at(313, 276);
        return WaitUntil([&] { return shown("h3.bin: shown as Uncertain"); }, 5s);
      },
      60s))
      << Describe(selvo, "selvo");
  std::this_thread::sleep_for(1s);  // drawn
  EXPECT_FALSE(Shot("uncertain-before.png").isNull());
  at(313, 308);
  EXPECT_TRUE(WaitUntil([&] { return shown("h1.bin: shown as Overwritten"); }, 10s));

  // Everything recovered into out: the report lies in the run's folder beside the files.
  const Geometry folder = ChooseRecoveryFolder(selvo, main, out);
  ASSERT_NE(folder.width, 0) << Describe(selvo, "selvo");
  Click(folder.x + 414, folder.y + 352);
  const Geometry summary = WaitForSummary(selvo, 60s);
  ASSERT_NE(summary.width, 0) << Describe(selvo, "selvo");
  std::this_thread::sleep_for(1s);  // drawn
  EXPECT_FALSE(Shot("report-after.png").isNull());
  std::string report;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.path().filename() == "Recovery report.txt") report = ReadFileText(e.path().string());
  ASSERT_FALSE(report.empty()) << "no report beside the recovered files";
  EXPECT_TRUE(Contains(report, "holes/h3.bin: uncertain: ")) << report;
  EXPECT_TRUE(Contains(report, "holes/h1.bin: overwritten: ")) << report;
  Click(summary.x + 408, summary.y + summary.height - 23);
  kill(selvo, SIGKILL);
  waitpid(selvo, nullptr, 0);
}

// ---- metafiles previewed ----

// The pixels of `shot` inside `area` that are plainly blue and plainly red.
struct Colours {
  int blue = 0, red = 0;
};
Colours CountColours(const QImage& shot, const Geometry& area) {
  Colours c;
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, shot.height()); ++y)
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, shot.width()); ++x) {
      const QColor p = shot.pixelColor(x, y);
      if (p.blue() > 150 && p.red() < 60 && p.green() < 60) ++c.blue;
      if (p.red() > 200 && p.green() < 60 && p.blue() < 60) ++c.red;
    }
  return c;
}

// The folder "art" of the preview image, scanned by the real program: its WMF and its EMF (a blue
// quarter, a red ellipse) drawn by the picture helper the program starts from its own folder,
// first in the pane beside the list, then in the preview dialog at their own 400 x 300 pixels.
TEST_F(SelvoDesktop, AWmfAndAnEmfAreDrawnInThePaneAndThePreviewDialog) {
  const std::string image = dir.file("preview.img");
  ASSERT_TRUE(Unpack(SELVO_FIXTURES_DIR "/preview/preview.img.xz", image)) << ReadFileText(dir.file("xz.err"));
  ArtFolderRun run;
  ASSERT_NO_FATAL_FAILURE(OpenArtFolder(image, &run));
  const pid_t selvo = run.selvo;
  const Geometry& main = run.main;
  const auto at = [&](int x, int y) { Click(main.x + x, main.y + kCaption + y); };
  // The pane's picture lies right of the list, above its Preview link.
  const Geometry pane{main.x + 2 + 722, main.y + kCaption + 200, 270, 230};
  constexpr int kDialogWidth = 670, kDialogHeight = 505;
  struct Metafile {
    const char* name;
    int rowY;
    const char* shot;
  };
  for (const Metafile& m : {Metafile{"chart.emf", 180, "preview-emf"}, Metafile{"drawing.wmf", 212, "preview-wmf"}}) {
    SCOPED_TRACE(m.name);
    at(2 + 335, m.rowY);
    // Shots of the screen until `area` holds the picture's blue and red, at least so many pixels
    // of each (the type's icon has neither in such amounts).
    const auto expectDrawn = [&](const std::string& name, const Geometry& area, int blue, int red) {
      Colours seen;
      const bool drawn = WaitUntil(
          [&] {
            seen = CountColours(Shot(name), area);
            return seen.blue > blue && seen.red > red;
          },
          30s);
      EXPECT_TRUE(drawn) << name << ": blue " << seen.blue << ", red " << seen.red << "\n" << PictureLines();
    };
    // The pane's picture, about 255 x 190.
    expectDrawn(std::string(m.shot) + "-pane.png", pane, 5000, 2000);
    // The pane's Preview opens the dialog with the picture at its own 400 x 300.
    at(2 + 857, 444);
    Geometry dialog;
    const std::string window = WaitForWindow(selvo, kDialogWidth, kDialogHeight, 30s, &dialog);
    ASSERT_FALSE(window.empty()) << Describe(selvo, "selvo");
    EXPECT_TRUE(Contains(XDo({"getwindowname", window}), m.name));
    expectDrawn(std::string(m.shot) + ".png", dialog, 25000, 8000);
    // Cancel closes it.
    Click(dialog.x + 620, dialog.y + 481);
    ASSERT_TRUE(WaitUntil([&] { return WaitForWindow(selvo, kDialogWidth, kDialogHeight, 0s).empty(); }, 30s));
  }
  kill(selvo, SIGKILL);
  waitpid(selvo, nullptr, 0);
}

// LibreOffice's WMF of a drawing in #d02020, #2040e0, #20a040 and brown text, deleted from a FAT
// volume and found there by the real program and shown in the preview dialog at its own size: those colours to
// the pixel value, never the nearest named ones ((220,20,60) for the red).
TEST_F(SelvoDesktop, ALibreOfficeWmfIsShownInItsOwnColours) {
  if (access("/usr/sbin/mkfs.fat", X_OK) != 0 || access("/usr/bin/mcopy", X_OK) != 0)
    GTEST_SKIP() << "needs dosfstools and mtools (tools/install-deps)";
  const std::string image = dir.file("pictures.img");
  std::ofstream(image).close();
  ASSERT_EQ(truncate(image.c_str(), 32 << 20), 0);
  const auto tool = [&](std::vector<std::string> args) {
    const pid_t pid = Spawn(args, env, dir.file("tool.out"), dir.file("tool.err"));
    return pid > 0 ? WaitForExit(pid, 60s) : -1;
  };
  ASSERT_EQ(tool({"/usr/sbin/mkfs.fat", "-F", "16", image}), 0) << ReadFileText(dir.file("tool.err"));
  ASSERT_EQ(tool({"/usr/bin/mmd", "-i", image, "::/art"}), 0) << ReadFileText(dir.file("tool.err"));
  // Deleted, as the quick scan finds it (its long name keeps the name whole).
  ASSERT_EQ(tool({"/usr/bin/mcopy", "-i", image, SELVO_FIXTURES_DIR "/preview/metafiles/office-colours.wmf",
                  "::/art/office-colours.wmf"}),
            0)
      << ReadFileText(dir.file("tool.err"));
  ASSERT_EQ(tool({"/usr/bin/mdel", "-i", image, "::/art/office-colours.wmf"}), 0) << ReadFileText(dir.file("tool.err"));
  ArtFolderRun run;
  ASSERT_NO_FATAL_FAILURE(OpenArtFolder(image, &run));
  const auto at = [&](int x, int y) { Click(run.main.x + x, run.main.y + kCaption + y); };
  at(2 + 335, 180);
  // The pane's picture first: the helper may take a while to start on a busy machine, and the
  // pane's Preview link is clicked once the picture stands above it.
  const Geometry pane{run.main.x + 2 + 722, run.main.y + kCaption + 200, 270, 230};
  EXPECT_TRUE(WaitUntil([&] { return CountColours(Shot("preview-wmf-colours-pane.png"), pane).red > 2000; }, 30s))
      << PictureLines();
  at(2 + 857, 444);
  constexpr int kDialogWidth = 670, kDialogHeight = 505;
  Geometry dialog;
  ASSERT_FALSE(WaitForWindow(run.selvo, kDialogWidth, kDialogHeight, 30s, &dialog).empty())
      << Describe(run.selvo, "selvo");
  struct Colour {
    const char* what;
    QRgb rgb;
    int atLeast;  // exact pixels in the dialog
  };
  const Colour colours[] = {{"the rectangle's #d02020", qRgb(0xd0, 0x20, 0x20), 4000},
                            {"the ellipse's #2040e0", qRgb(0x20, 0x40, 0xe0), 4000},
                            {"the triangle's #20a040", qRgb(0x20, 0xa0, 0x40), 4000},
                            {"the text's #c06010", qRgb(0xc0, 0x60, 0x10), 100},
                            {"crimson, the named red nearest #d02020", qRgb(220, 20, 60), 0}};
  std::vector<int> counted;
  const bool drawn = WaitUntil(
      [&] {
        const QImage shot = Shot("preview-wmf-colours.png");
        counted.assign(std::size(colours), 0);
        for (int y = std::max(dialog.y, 0); y < std::min(dialog.y + dialog.height, shot.height()); ++y)
          for (int x = std::max(dialog.x, 0); x < std::min(dialog.x + dialog.width, shot.width()); ++x)
            for (size_t i = 0; i < std::size(colours); ++i)
              if ((shot.pixel(x, y) & 0xFFFFFF) == (colours[i].rgb & 0xFFFFFF)) ++counted[i];
        return counted[0] >= colours[0].atLeast;
      },
      30s);
  EXPECT_TRUE(drawn) << PictureLines();
  for (size_t i = 0; i + 1 < std::size(colours); ++i)
    EXPECT_GE(counted[i], colours[i].atLeast) << colours[i].what << "\n" << PictureLines();
  EXPECT_EQ(counted.back(), 0) << colours[std::size(colours) - 1].what;
  kill(run.selvo, SIGKILL);
  waitpid(run.selvo, nullptr, 0);
}

}  // namespace
