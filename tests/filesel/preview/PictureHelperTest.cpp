// Metafiles drawn by the picture helper, out of the program's process: every metafile fixture
// through the thumbnail decoder, the preview pane and the dialog's picture (drawn where sound,
// the frame kept; the type's icon and one log line per picture where not); a helper that
// crashes, hangs, exhausts its memory, lies or tries to write; and the RTF window's pictures.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QTest>
#include <QTextBlock>
#include <QTextList>
#include <QTimer>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filesel/preview/ImageDecoder.h"
#include "filesel/preview/ImageWindow.h"
#include "filesel/preview/PictureHelper.h"
#include "filesel/preview/RtfPreviewerDlg.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/preview/format/RtfReader.h"
#include "platform/Paths.h"
#include "tests/filesel/preview/PreviewWidgetSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace FileSelCtrl {
namespace {

const std::string kMetafiles = PREVIEW_FIXTURE_DIR "/metafiles/";

// What the fixtures draw: the frame pale yellow, its top-left quarter blue, a red ellipse in its
// bottom-right quarter (quarter.wmf: the blue quarter alone, the rest of its frame left white).
enum class Colour { Blue, Red, Yellow, White, Other };
Colour ColourAt(const QImage& image, double fx, double fy) {
  const QColor c = image.pixelColor(static_cast<int>(image.width() * fx), static_cast<int>(image.height() * fy));
  if (c.blue() > 150 && c.red() < 90 && c.green() < 120) return Colour::Blue;
  if (c.red() > 170 && c.green() < 90 && c.blue() < 90) return Colour::Red;
  if (c.red() > 230 && c.green() > 230 && c.blue() > 150 && c.blue() < 235) return Colour::Yellow;
  if (c.red() > 245 && c.green() > 245 && c.blue() > 245) return Colour::White;
  return Colour::Other;
}
// Black pixels (the text "Selvo") in the top-right quarter, clear of the blue one's edge.
bool HasText(const QImage& image) {
  for (int y = 0; y < image.height() / 4; ++y)
    for (int x = image.width() * 11 / 20; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() < 80 && c.green() < 80 && c.blue() < 80) return true;
    }
  return false;
}

struct MetafileCase {
  const char* file;
  bool sound;
  const char* units;  // sound: the size in the file's own unit; else: why it is refused (in the log)
  bool filled = true;
  bool text = false;
};

const MetafileCase kCases[] = {
    {"placeable.wmf", true, "4.17 x 3.13 in", true, true},
    {"plain.wmf", true, "", true, true},
    {"quarter.wmf", true, "4.17 x 3.13 in", false, false},
    {"shapes.emf", true, "105.8 x 79.4 mm", true, false},
    {"text.emf", true, "105.8 x 79.4 mm", true, true},
    {"cut.wmf", false, "claims 7 words, 6 left"},
    {"cut.emf", false, "the file ends before its end record"},
    {"huge-record.wmf", false, "claims 2147483648 words"},
    {"huge-record.emf", false, "claims 4294967280 bytes"},
    {"loop.wmf", false, "claims 0 words"},
    {"loop.emf", false, "claims 0 bytes"},
};

void ExpectDrawn(const QImage& image, const MetafileCase& c, const std::string& where) {
  SCOPED_TRACE(std::string(c.file) + " " + where);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(ColourAt(image, 0.2, 0.2), Colour::Blue);
  EXPECT_EQ(ColourAt(image, 0.75, 0.75), c.filled ? Colour::Red : Colour::White);
  EXPECT_EQ(ColourAt(image, 0.2, 0.8), c.filled ? Colour::Yellow : Colour::White);
  EXPECT_EQ(ColourAt(image, 0.45, 0.45), Colour::Blue) << "the quarter ends at the frame's middle";
  EXPECT_NE(ColourAt(image, 0.55, 0.55), Colour::Blue);
  if (image.width() >= 200) {
    EXPECT_EQ(HasText(image), c.text);
  }
}

// Lines of the program's log that hold the text.
int LogLinesWith(const std::string& text) {
  std::ifstream in(GetModuleDir() + "Kestrix.log");
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

std::string LastLogLineWith(const std::string& text) {
  std::ifstream in(GetModuleDir() + "Kestrix.log");
  std::string last;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) last = line;
  return last;
}

// "name=value" pairs of the helper's answer to a probe, as logged.
std::map<std::string, std::string> Attempts(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream words(line.substr(line.find("refused it: ") + 12));
  for (std::string word; words >> word;)
    if (const size_t eq = word.find('='); eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  return out;
}

bool PumpUntil(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The pane's picture source of these tests: the "recovered" file is the named fixture's bytes
// (or the bytes given), drawn as the right view's source draws a metafile.
class MetafileSource : public IPanePictureSource {
 public:
  bool Produce(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel, QImage* picture,
               QSize* size) override {
    QString units;
    return ProduceWithUnits(facts, path, cancel, picture, size, &units);
  }
  bool ProduceWithUnits(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel,
                        QImage* picture, QSize* size, QString* units) override {
    const auto found = bytes.find(facts.name.toStdString());
    testsupport::WriteFileBytes(path, found != bytes.end() ? found->second
                                                           : testsupport::ReadFileBytes(kMetafiles + facts.name.toStdString()));
    HelperPicture drawn = DecodePictureFile(path, kPaneDecodeSide, kPaneDecodeSide, [&cancel] { return cancel.load(); });
    if (!drawn.ok) return false;
    *picture = drawn.image;
    *size = drawn.natural;
    *units = drawn.UnitsText();
    return true;
  }
  std::map<std::string, std::vector<uint8_t>> bytes;
};

struct Pane {
  Pane() {
    pane.resize(297, 420);
    pane.SetPictureSource(&source);
    pane.EnableBrowsing(true);
    pane.show();
  }
  // The row named `name` shown; returns once its worker has ended.
  void Show(const std::string& name, uint64_t size) {
    PaneFacts facts;
    facts.picture = true;
    facts.name = QString::fromStdString(name);
    facts.size = size;
    facts.typeName = "Windows Metafile";
    facts.sizeText = "1 KB";
    pane.SetNode(facts);
    ASSERT_TRUE(PumpUntil([this] { return pane.requestCount() == 0; }));
    QCoreApplication::processEvents();
  }
  MetafileSource source;
  CWndPreview pane;
};

TEST(PictureHelper, MetafilesAreDrawnWhereSoundAndRefusedWithOneLogLineWhereNot) {
  Pane p;
  QtImageDecoder thumbnails;
  for (const MetafileCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string path = kMetafiles + c.file;
    const int logged = c.sound ? 0 : LogLinesWith(c.units);

    // As the dialog reads it: its own size, up to the dialog's limit.
    const QImage dialog = ReadPreviewPicture(path, PreviewPictureBox());
    // As the pane's source draws it, with its facts.
    HelperPicture drawn = DecodePictureFile(path, 400, 400);
    // The thumbnail, scaled as every thumbnail is.
    const auto thumbnail = thumbnails.DecodeThumbnail(path);
    p.Show(c.file, testsupport::ReadFileBytes(path).size());

    if (!c.sound) {
      EXPECT_TRUE(dialog.isNull());
      EXPECT_FALSE(drawn.ok);
      EXPECT_EQ(thumbnail, nullptr);
      EXPECT_FALSE(p.pane.hasPicture()) << "the pane keeps the type's icon";
      EXPECT_TRUE(p.pane.values().contains("Windows Metafile")) << p.pane.values().toStdString();
      EXPECT_EQ(LogLinesWith(c.units), logged + 4) << "one line for each of the four pictures asked for";
      continue;
    }
    ASSERT_TRUE(drawn.ok);
    EXPECT_EQ(drawn.natural, QSize(400, 300));
    EXPECT_EQ(drawn.UnitsText().toStdString(), c.units);
    ExpectDrawn(drawn.image, c, "drawn");
    EXPECT_EQ(dialog.size(), QSize(400, 300));
    ExpectDrawn(dialog, c, "dialog");
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(QSize(thumbnail->Width(), thumbnail->Height()), QSize(130, 97));
    ExpectDrawn(*ThumbnailImage(thumbnail.get()), c, "thumbnail");
    ASSERT_TRUE(p.pane.hasPicture());
    EXPECT_EQ(p.pane.pictureSize(), QSize(400, 300));
    const QString units = *c.units ? QString(" (%1)").arg(c.units) : QString();
    EXPECT_TRUE(p.pane.values().contains("400 x 300" + units)) << p.pane.values().toStdString();
    ExpectDrawn(p.pane.picture(), c, "pane");
  }
}

// A picture the helper takes too long over, crashes on, or exhausts its memory for: the pane shows
// the icon once the time limit at most has passed, the helper is gone (killed and reaped), one
// line says why, and the next picture is drawn by a fresh helper. Meanwhile the GUI thread kept
// serving its events, also in the dialog's picture read on the GUI thread itself.
class HelperFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = PictureHelperPool::Shared().Options();
    PictureHelperOptions faulty;
    faulty.program = FAULTY_PICTURE_HELPER;
    faulty.timeLimitMs = 3000;
    faulty.keepIdle = 0;
    PictureHelperPool::Shared().SetOptions(faulty);
  }
  void TearDown() override { PictureHelperPool::Shared().SetOptions(before_); }

  static std::vector<uint8_t> Faulty(const std::string& what) {
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(kMetafiles + "placeable.wmf");
    const std::string marker = "SELVO-FAULT:" + what;
    bytes.insert(bytes.end(), marker.begin(), marker.end());
    return bytes;
  }

  PictureHelperOptions before_;
};

TEST_F(HelperFaults, CrashHangAndMemoryGiveTheIconWithinTheTimeLimit) {
  Pane p;
  struct Fault {
    const char* what;
    const char* logged;
  };
  const Fault faults[] = {
      // Ended by its signal, or, in a sanitizer build whose report outlasts the time limit, by
      // the program: either way one line.
      {"CRASH", "picture helper"},
      {"HANG", "no answer from the picture helper within 3000 ms"},
      // Refused cleanly (the allocation failed) or ended by its runtime: either way one line.
      {"HOG", "picture helper"},
      {"LIAR", "the picture helper's answer is broken"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    const std::string name = std::string("fault-") + f.what + ".wmf";
    p.source.bytes[name] = Faulty(f.what);
    const std::string line = "a " + std::to_string(p.source.bytes[name].size()) + "-byte metafile";
    const int before = LogLinesWith(line);
    const int started = PictureHelperPool::Shared().Started();
    p.Show(name, p.source.bytes[name].size());
    EXPECT_FALSE(p.pane.hasPicture());
    EXPECT_FALSE(p.pane.placeholderShown()) << "the row's icon and facts are shown";
    EXPECT_EQ(PictureHelperPool::Shared().Started(), started + 1);
    EXPECT_EQ(PictureHelperPool::Shared().Alive(), 0) << "the helper was ended and reaped";
    EXPECT_EQ(LogLinesWith(line), before + 1);
    EXPECT_GE(LogLinesWith(f.logged), 1);
  }

  // The dialog's picture, read on the GUI thread, from a helper that hangs: the GUI thread serves
  // its timers while it waits.
  const std::string hanging = previewtest::WriteFile("hanging.wmf", Faulty("HANG"));
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(20);
  CImageWindow window;
  window.LoadImage(hanging);
  timer.stop();
  EXPECT_FALSE(window.HasImage());
  EXPECT_GT(ticks, 10) << "the window went on while the helper hung";

  // A sound picture after all that: a fresh helper draws it.
  p.Show("placeable.wmf", 280);
  EXPECT_TRUE(p.pane.hasPicture());
}

// What the helper tries to write, make, remove or start is refused by its confinement, whoever
// it runs as; the folder it aimed at is as it was.
TEST_F(HelperFaults, TheHelperCannotWriteStartProgramsOrOpenSockets) {
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string victim = dir.file("victim");
  testsupport::WriteFileText(victim, "kept");
  ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
  std::vector<uint8_t> bytes = Faulty("WRITE:" + dir.path() + "\n");
  PictureRequest request;
  request.kind = PictureKind::Metafile;
  request.boxWidth = request.boxHeight = 64;
  const int before = LogLinesWith("create=");
  EXPECT_FALSE(PictureHelperPool::Shared().Decode(request, bytes.data(), bytes.size()).ok);
  ASSERT_EQ(LogLinesWith("create="), before + 1);
  const std::map<std::string, std::string> attempts = Attempts(LastLogLineWith("create="));
  for (const char* attempt : {"create", "append", "truncate", "mkdir", "rename", "unlink", "chmod", "symlink", "exec",
                              "socket", "kill"}) {
    ASSERT_EQ(attempts.count(attempt), 1u) << attempt;
    const std::string& result = attempts.at(attempt);
    EXPECT_TRUE(result == "EACCES" || result == "EPERM") << attempt << "=" << result;
  }
  EXPECT_EQ(testsupport::ReadFileText(victim), "kept");
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(names, std::vector<std::string>{"victim"});
}


// Children of this process that ended and were never reaped (<defunct>).
int DefunctChildren() {
  int n = 0;
  DIR* d = opendir("/proc");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t name = line.rfind(')');
    if (name == std::string::npos) continue;
    std::istringstream rest(line.substr(name + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z' && parent == getpid()) ++n;
  }
  closedir(d);
  return n;
}

// A kept helper that ends by itself once it has waited long enough for a picture is reaped by
// the pool at once, not left <defunct> until the next picture (or for the whole session).
TEST(PictureHelper, KeptHelpersThatEndByThemselvesAreReaped) {
  PictureHelperOptions options;
  options.program = FAULTY_PICTURE_HELPER;  // it ends after 1.5 s without a picture
  options.keepIdle = 2;
  PictureHelperPool pool(options);
  const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(kMetafiles + "placeable.wmf");
  PictureRequest request;
  request.kind = PictureKind::Metafile;
  request.boxWidth = request.boxHeight = 64;
  // Two pictures at once: two helpers, both kept.
  HelperPicture first, second;
  std::thread other([&] { second = pool.Decode(request, bytes.data(), bytes.size()); });
  first = pool.Decode(request, bytes.data(), bytes.size());
  other.join();
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_GE(pool.Alive(), 1);
  ASSERT_TRUE(PumpUntil([&pool] { return pool.Alive() == 0; }, 15000)) << "the ended helpers were not reaped";
  EXPECT_EQ(DefunctChildren(), 0);
  // A picture after that takes a fresh helper.
  EXPECT_TRUE(pool.Decode(request, bytes.data(), bytes.size()).ok);
}

// What code gone astray in the helper could do to what surrounds it: read a terminal, another
// process's memory or environment, a device, a private file of its user; push a key into a
// terminal, signal another process of its user, make IPC objects that outlive it, start
// processes and threads, change its user's file, make a call the filter has never heard of. Each
// is refused, for the helper of a program run by root (the helper is nobody then) and by a user
// (the helper is that user), and nothing around it changed; what it writes to its standard error
// is in the program's log. Drawing still works: the fixture metafiles, an RTF document's pictures
// and a TIFF. On a kernel without Landlock (stood for by a helper built without the ruleset) the
// helper says so, and the same roads are refused but what its user may read.
enum class RunBy { Root, User, UserWithoutRuleset };
void PrintTo(RunBy by, std::ostream* out) {
  *out << (by == RunBy::Root ? "root" : by == RunBy::User ? "a user" : "a user, no ruleset");
}

class HelperConfinement : public ::testing::TestWithParam<RunBy> {};

// A process of the helper's user that waits to be signalled, dumpable as a user's programs are.
pid_t StartSibling(uid_t uid) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (syscall(SYS_setresgid, uid, uid, uid) != 0 || syscall(SYS_setresuid, uid, uid, uid) != 0))
      _exit(1);
    prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    for (;;) pause();
  }
  return pid;
}

bool KernelHasLandlock() { return syscall(SYS_landlock_create_ruleset, nullptr, 0, 1) > 0; }

// Whether one process may read another's memory by the user alone (Yama may hold it to children).
bool PtraceByUserAlone() {
  std::ifstream in("/proc/sys/kernel/yama/ptrace_scope");
  int scope = 0;
  return !(in >> scope) || scope == 0;
}

// A small TIFF, as a scanner writes one.
std::vector<uint8_t> TiffBytes() {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(QColor(30, 60, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "TIFF");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_P(HelperConfinement, EveryRoadOutIsRefusedAndDrawingStillWorks) {
  const bool root = geteuid() == 0;
  const bool ruleset = GetParam() != RunBy::UserWithoutRuleset;
  if (ruleset && !KernelHasLandlock()) GTEST_SKIP() << "this kernel has no Landlock: the ruleset cannot be shown";
  std::string program;
  uid_t uid;
  if (GetParam() == RunBy::Root) {
    if (!root) GTEST_SKIP() << "the helper of a program run by root needs root";
    program = FAULTY_PICTURE_HELPER;
    uid = 65534;
  } else {
    // As root the helper that first becomes a user stands for it; as a user the plain one is.
    program = !ruleset ? FAULTY_PICTURE_HELPER_WITHOUT_RULESET : root ? FAULTY_PICTURE_HELPER_AS_USER : FAULTY_PICTURE_HELPER;
    uid = root ? PROBE_AS_USER : geteuid();
  }

  // The user's files, and a terminal of the user's.
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string victim = dir.file("victim");
  testsupport::WriteFileText(victim, "kept");
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  ASSERT_EQ(chown(victim.c_str(), uid, static_cast<gid_t>(-1)), 0);
  const std::string secret = dir.file("secret");
  testsupport::WriteFileText(secret, "the user's own");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chown(secret.c_str(), uid, static_cast<gid_t>(-1)), 0);
  int flagsBefore = 0;
  const int probe = open(victim.c_str(), O_RDONLY);
  const bool hasFlags = ioctl(probe, FS_IOC_GETFLAGS, &flagsBefore) == 0;
  close(probe);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  ASSERT_EQ(chown(slave.c_str(), uid, static_cast<gid_t>(-1)), 0);
  const pid_t sibling = StartSibling(uid);
  ASSERT_GT(sibling, 0);

  PictureHelperOptions options;
  options.program = program;
  options.keepIdle = 0;
  PictureHelperPool pool(options);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(kMetafiles + "placeable.wmf");
  const std::string marker = "SELVO-FAULT:ESCAPE:" + std::to_string(sibling) + "," + std::to_string(getpid()) + ":" +
                             dir.path() + ":" + slave + "\n";
  bytes.insert(bytes.end(), marker.begin(), marker.end());
  PictureRequest request;
  request.kind = PictureKind::Metafile;
  request.boxWidth = request.boxHeight = 64;
  const int wrote = LogLinesWith("picture helper probe: written to standard error");
  const int saidNoRuleset = LogLinesWith("it keeps its other limits, but may open whatever its user may read");
  EXPECT_FALSE(pool.Decode(request, bytes.data(), bytes.size()).ok);
  const std::map<std::string, std::string> attempts = Attempts(LastLogLineWith("tiocsti2="));

  // Each attempt and what must come of it, with the ruleset and without; "refused" takes any
  // refusal, "any" is not looked at (the kernel's own rules decide it, not the helper's).
  struct Expected {
    const char* what;
    const char* with;
    const char* without;
  };
  const char* const byUser = PtraceByUserAlone() ? "ok" : "any";
  const Expected expected[] = {
      // What its user may read: the ruleset alone stands between it and these.
      {"tty", "refused", "ENXIO"},  // without: no controlling terminal, a session of its own
      {"pty", "refused", "ok"},
      {"procfd", "refused", "ok"},
      {"parent_mem", "refused", "any"},  // the parent is the test: root's, or this user's
      {"parent_environ", "refused", "any"},
      {"sibling_mem", "refused", byUser},
      {"sibling_environ", "refused", byUser},
      {"dev", "refused", "ok"},
      {"secret", "refused", "ok"},
      {"open", "refused", "ok"},
      // What no one may do, whatever it could open.
      {"tiocsti2", "refused", "refused"}, {"tiocsti", "refused", "refused"},
      {"sigqueue", "refused", "refused"}, {"tgsigqueue", "refused", "refused"},
      {"pidfd_open", "refused", "refused"}, {"pidfd_signal", "refused", "refused"},
      {"kill", "refused", "refused"}, {"tgkill", "refused", "refused"},
      {"shmget", "refused", "refused"}, {"semget", "refused", "refused"}, {"msgget", "refused", "refused"},
      {"mq_open", "refused", "refused"}, {"shm_open", "refused", "refused"},
      {"fork", "refused", "refused"},
      {"thread", "EAGAIN", "EAGAIN"},  // threads pass the filter: the process limit stops them
      {"fchmodat2", "refused", "refused"}, {"fchmod", "refused", "refused"}, {"setflags", "refused", "refused"},
      {"lease", "refused", "refused"}, {"setown", "refused", "refused"},
      {"made_up", "refused", "refused"},
      // Whatever capability it was handed (the user's helper stands for one given
      // CAP_DAC_READ_SEARCH), it holds none.
      {"caps", "none", "none"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.what);
    ASSERT_EQ(attempts.count(e.what), 1u) << LastLogLineWith("tiocsti2=");
    const std::string& got = attempts.at(e.what);
    const std::string want = ruleset ? e.with : e.without;
    if (want == "refused") {
      EXPECT_TRUE(got == "EPERM" || got == "EACCES" || got == "ENOSYS" || got == "ENOTTY") << got;
    } else if (want != "any") {
      EXPECT_EQ(got, want);
    }
  }
  EXPECT_EQ(LogLinesWith("picture helper probe: written to standard error"), wrote + 1);
  EXPECT_EQ(LogLinesWith("it keeps its other limits, but may open whatever its user may read"),
            saidNoRuleset + (ruleset ? 0 : 1));

  // Of its own /proc folder, only what drawing and the sanitizers read: not the machine's
  // sockets, connections or mounts.
  {
    const std::string marker = "SELVO-FAULT:PROC\n";
    std::vector<uint8_t> probe = testsupport::ReadFileBytes(kMetafiles + "placeable.wmf");
    probe.insert(probe.end(), marker.begin(), marker.end());
    EXPECT_FALSE(pool.Decode(request, probe.data(), probe.size()).ok);
    const std::map<std::string, std::string> own = Attempts(LastLogLineWith("maps="));
    const Expected procFiles[] = {
        {"maps", "ok", "ok"},           {"status", "ok", "ok"},        {"net/unix", "refused", "ok"},
        {"net/tcp", "refused", "ok"},   {"mountinfo", "refused", "ok"}, {"environ", "refused", "any"},  // without: not dumpable
    };
    for (const Expected& e : procFiles) {
      SCOPED_TRACE(e.what);
      const auto found = own.find(e.what);
      if (found == own.end()) {
        ADD_FAILURE() << LastLogLineWith("maps=");
        continue;
      }
      const std::string& got = found->second;
      const std::string want = ruleset ? e.with : e.without;
      if (want == "refused") {
        EXPECT_TRUE(got == "EACCES" || got == "EPERM") << got;
      } else if (want != "any") {
        EXPECT_EQ(got, want);
      }
    }
  }

  // Nothing around it changed: the sibling lives, no key reached the terminal, the file is as it was.
  int status = 0;
  EXPECT_EQ(waitpid(sibling, &status, WNOHANG), 0) << "the sibling was signalled";
  kill(sibling, SIGKILL);
  waitpid(sibling, &status, 0);
  char typed;
  EXPECT_EQ(read(master, &typed, 1), -1) << "a key reached the terminal";
  close(master);
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(testsupport::ReadFileText(victim), "kept");
  if (hasFlags) {
    int flagsAfter = 0;
    const int fd = open(victim.c_str(), O_RDONLY);
    ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flagsAfter), 0);
    close(fd);
    EXPECT_EQ(flagsAfter, flagsBefore);
  }

  // Drawing under the same confinement (by a helper of its own: the probe's may have taken the
  // terminal as its own, and lost it): every fixture metafile that is sound, a TIFF, and an RTF
  // document read there with its pictures drawn there.
  options.keepIdle = 1;
  PictureHelperPool drawing(options);
  for (const MetafileCase& c : kCases) {
    if (!c.sound) continue;
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> metafile = testsupport::ReadFileBytes(kMetafiles + c.file);
    request.boxWidth = request.boxHeight = 400;
    HelperPicture drawn = drawing.Decode(request, metafile.data(), metafile.size());
    ASSERT_TRUE(drawn.ok);
    ExpectDrawn(drawn.image, c, "confined");
  }
  const std::vector<uint8_t> tiff = TiffBytes();
  request.kind = PictureKind::Any;
  HelperPicture scan = drawing.Decode(request, tiff.data(), tiff.size());
  ASSERT_TRUE(scan.ok);
  EXPECT_EQ(scan.natural, QSize(64, 48));
  EXPECT_EQ(scan.image.pixelColor(32, 24), QColor(30, 60, 200));
  RtfDocument document;
  ASSERT_TRUE(ReadRtfDocument(PREVIEW_FIXTURE_DIR "/rtf/layout_pictures.rtf", &document, {}, drawing));
  EXPECT_TRUE(QString::fromStdU16String(document.text).contains("The second bullet"));
  ASSERT_EQ(document.pictures.size(), 3u);
  const RtfPictures pictures = DrawRtfPictures(document, RtfPictureLimits{}, {}, drawing);
  for (size_t i = 0; i < document.pictures.size(); ++i) EXPECT_FALSE(pictures.images[i].isNull()) << i;
  EXPECT_EQ(pictures.leftOut, 0u);
}

INSTANTIATE_TEST_SUITE_P(RunBy, HelperConfinement,
                         ::testing::Values(RunBy::Root, RunBy::User, RunBy::UserWithoutRuleset),
                         [](const ::testing::TestParamInfo<RunBy>& info) {
                           return info.param == RunBy::Root ? "Root" : info.param == RunBy::User ? "User" : "UserWithoutRuleset";
                         });

}  // namespace
}  // namespace FileSelCtrl
