// SelvoLoader: checks the system and the user, then starts Selvo and watches it.
//
// Everything but the refusal box and the command line is the Qt-free launcher core. The command
// line holds only --help and --version; nothing here lets a caller point a root launcher at other
// programs: they are found in the launcher's own folder only.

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
#include "platform/Paths.h"
#include "programs/ProgramOptions.h"

namespace {

bool DisplayNamed() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Qt aborts when the display will not open; the box is shown by a child process, so that such
// an abort never changes the launcher's exit status.
void ShowRefusalBox(int argc, char** argv, const LauncherRefusal& refusal) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QApplication app(argc, argv);
    QMessageBox::information(nullptr, QString::fromUtf8(refusal.caption.c_str()),
                             QString::fromUtf8(refusal.text.c_str()));
    _exit(0);
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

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
    if (DisplayNamed()) ShowRefusalBox(argc, argv, refusal);
    return kLauncherRefused;
  }
  PosixSpawner spawner;
  PollWaiter waiter;
  LauncherConfig config;
  config.folder = GetProgramDir();
  config.stateFolder = GetStateDir();
  config.spawner = &spawner;
  config.waiter = &waiter;
  config.clock = &GetClock();
  config.identity = &identity;
  return RunLauncherChecked(config);
}
