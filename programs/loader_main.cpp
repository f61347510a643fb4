// SelvoLoader: checks the system and the user, then starts Selvo and watches it.
//
// Everything but the refusal box, the crash notice and the command line is the Qt-free
// launcher core. The command line holds only --help and --version; nothing here lets a caller
// point a root launcher at other programs: they are found in the launcher's own folder only.

#include <QApplication>
#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/LauncherCore.h"
#include "launcher/LinuxProcess.h"
#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/Paths.h"
#include "programs/ProgramOptions.h"

namespace {

// Qt aborts when the display will not open; a box is shown by a child process, so that such an
// abort never changes the launcher's exit status. The launcher has no threads, so the child may
// run Qt after the fork. True when the child showed the box and the user closed it.
bool ShowBox(int argc, char** argv, QMessageBox::Icon icon, const std::string& caption, const std::string& text) {
  if (!DisplayNamed()) return false;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QApplication app(argc, argv);
    QMessageBox box(icon, QString::fromUtf8(caption.c_str()), QString::fromUtf8(text.c_str()), QMessageBox::Ok);
    // The report's path can be selected and copied, with the mouse or the keys.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// After a crash of the main program: the launcher's own window says so.
class CrashNoticeBox : public ICrashNotice {
 public:
  CrashNoticeBox(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool Show(const std::string& caption, const std::string& text) override {
    return ShowBox(argc_, argv_, QMessageBox::Warning, caption, text);
  }

 private:
  int argc_;
  char** argv_;
};

}  // namespace

int main(int argc, char** argv) {
  MarkInheritedDescriptorsCloseOnExec();
  // Before the checks: a user without root rights may still ask what the program is.
  if (std::optional<int> status = HandleProgramOptions(
          argc, argv, {"SelvoLoader", "Checks the system, then starts Selvo as root and watches over it."}))
    return *status;
  LauncherTexts texts = LoadLauncherTexts(GetModuleDir());
  ProcessIdentity identity;
  LauncherRefusal refusal;
  if (!CheckLauncherMayRun(identity, texts, refusal)) {
    std::fprintf(stderr, "%s: %s\n", refusal.caption.c_str(), refusal.text.c_str());
    ShowBox(argc, argv, QMessageBox::Information, refusal.caption, refusal.text);
    return kLauncherRefused;
  }
  // Said here, plainly, before anything starts: Qt's own failure would be a wall of text.
  if (!WindowsCanOpen()) {
    std::fprintf(stderr, "%s\n", texts.noDisplay.c_str());
    return kLauncherNoDisplay;
  }
  PosixSpawner spawner;
  PollWaiter waiter;
  CrashNoticeBox notice(argc, argv);
  LauncherConfig config;
  config.folder = GetProgramDir();
  config.stateFolder = GetStateDir();
  config.spawner = &spawner;
  config.waiter = &waiter;
  config.clock = &GetClock();
  config.identity = &identity;
  config.crashNotice = &notice;
  config.texts = texts;
  return RunLauncherChecked(config);
}
