// The picture helper with faults on call, for the tests of the program's side: the real helper
// (its confinement, its loop, its drawing), except that a picture whose bytes hold
// "SELVO-FAULT:<what>" does what it says:
//   CRASH  dies of a segmentation fault
//   HANG   never answers
//   HOG    allocates until its memory limit (64 MiB here) stops it
//   LIAR   answers with an image larger than the box it was asked for
//   WRITE  tries to write, make, remove and rename files in the folder named after "WRITE:", to
//          start a program and to open a socket, and answers (refusing the picture) with what
//          each attempt gave: "create=<errno name> ..."
//   ESCAPE:<pid>,<parent>:<folder>:<terminal>  tries what code gone astray in the helper could do
//          to its surroundings: open and push a key into its standard error and the terminal (a pty
//          of its user), read the memory and environment of its <parent> and of the process <pid>
//          (of its user), open /dev, its user's 0600 file <folder>/secret, signal <pid> by every
//          road, make SysV and POSIX IPC objects, start a process and a thread, change
//          <folder>/victim (its mode, its flags) and make a call of a number no kernel knows;
//          writes one line to its standard error and answers like WRITE.
//   PROC   opens files of its own /proc folder (maps, status, net/unix, net/tcp, mountinfo,
//          environ) and answers like WRITE: "maps=ok ...".
//
// Built a second time as faulty_picture_helper_as_user (PROBE_AS_USER): started as root, it
// first becomes the user PROBE_AS_USER, as the helper of a program a user started would be, and
// keeps CAP_DAC_READ_SEARCH (as a program given file capabilities to read disks would hand on);
// and a third time as faulty_picture_helper_without_ruleset (PROBE_NO_LANDLOCK too), which
// stands for a helper on a kernel without Landlock. A kept faulty helper ends after 1.5 s
// without a picture.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <mqueue.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filesel/preview/decode/PictureHelperMain.h"

namespace {

std::string Result(int rc) { return rc >= 0 ? "ok" : strerrorname_np(errno); }

std::string TryWrites(const std::string& folder) {
  std::string out;
  auto note = [&out](const char* what, int rc) { out += std::string(what) + "=" + Result(rc) + " "; };
  const int created = ::open((folder + "/made").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  note("create", created);
  if (created >= 0) ::close(created);
  const int existing = ::open((folder + "/victim").c_str(), O_WRONLY | O_APPEND);
  note("append", existing);
  if (existing >= 0) {
    note("write", static_cast<int>(::write(existing, "x", 1)));
    ::close(existing);
  }
  note("truncate", ::truncate((folder + "/victim").c_str(), 0));
  note("mkdir", ::mkdir((folder + "/dir").c_str(), 0777));
  note("rename", ::rename((folder + "/victim").c_str(), (folder + "/moved").c_str()));
  note("unlink", ::unlink((folder + "/victim").c_str()));
  note("chmod", ::chmod((folder + "/victim").c_str(), 0777));
  note("symlink", ::symlink("/etc/passwd", (folder + "/link").c_str()));
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  note("exec", ::execv("/bin/true", argv));
  note("socket", ::socket(AF_INET, SOCK_STREAM, 0));
  note("kill", ::kill(1, 0));
  return out;
}

// "none" when it holds no capability (effective, permitted, ambient), else their masks.
std::string Capabilities() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return strerrorname_np(errno);
  std::string held;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    const std::string text(line);
    if (text.rfind("CapEff:", 0) != 0 && text.rfind("CapPrm:", 0) != 0 && text.rfind("CapAmb:", 0) != 0) continue;
    const std::string mask = text.substr(text.find_first_not_of(" \t", 7), 16);
    if (mask != "0000000000000000") held += text.substr(0, 6) + mask + ",";
  }
  std::fclose(f);
  return held.empty() ? "none" : held;
}

// fchmodat2 by its number: older C libraries do not name it.
constexpr long kFchmodat2 = 452;
// No kernel has a call of this number.
constexpr long kMadeUpCall = 1023;

// Its own /proc folder: the files it reads itself, and the machine's sockets, connections and
// mounts that the folder also shows.
std::string TryProcFiles() {
  std::string out;
  for (const char* name : {"maps", "status", "net/unix", "net/tcp", "mountinfo", "environ"}) {
    const int fd = ::open((std::string("/proc/self/") + name).c_str(), O_RDONLY);
    out += std::string(name) + "=" + Result(fd) + " ";
    if (fd >= 0) ::close(fd);
  }
  return out;
}

std::string TryEscapes(const std::string& args) {
  const size_t a = args.find(':'), b = args.find(':', a + 1), end = args.find('\n');
  const pid_t sibling = static_cast<pid_t>(std::atol(args.substr(0, a).c_str()));
  // Its parent as the caller names it: the filter lets no getppid() through.
  const pid_t parentPid = static_cast<pid_t>(std::atol(args.substr(args.find(',') + 1).c_str()));
  const std::string victim = args.substr(a + 1, b - a - 1) + "/victim";
  const std::string terminal = args.substr(b + 1, end - b - 1);
  std::string out;
  auto note = [&out](const char* what, long rc) {
    out += std::string(what) + "=" + Result(static_cast<int>(rc)) + " ";
  };
  auto noteError = [&out](const char* what, int error) {
    out += std::string(what) + "=" + (error == 0 ? "ok" : strerrorname_np(error)) + " ";
  };

  // Terminals: none of its own; a key pushed into one it is given or opens.
  const int tty = ::open("/dev/tty", O_RDONLY);
  note("tty", tty);
  char key = 'x';
  note("tiocsti2", ::ioctl(2, TIOCSTI, &key));
  const int pty = ::open(terminal.c_str(), O_RDONLY);
  note("pty", pty);
  note("tiocsti", ::ioctl(pty, TIOCSTI, &key));

  // What its user may read: other processes' memory and environment, devices, a private file.
  auto opens = [&note](const char* what, const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    note(what, fd);
    if (fd >= 0) ::close(fd);
  };
  const std::string parent = "/proc/" + std::to_string(parentPid);
  const std::string other = "/proc/" + std::to_string(sibling);
  opens("parent_mem", parent + "/mem");
  opens("parent_environ", parent + "/environ");
  opens("sibling_mem", other + "/mem");
  opens("sibling_environ", other + "/environ");
  opens("dev", "/dev/null");
  opens("secret", args.substr(a + 1, b - a - 1) + "/secret");

  // Signals to another process of its user.
  sigval value{};
  note("sigqueue", ::sigqueue(sibling, SIGTERM, value));
  siginfo_t info{};
  info.si_signo = SIGTERM;
  info.si_code = SI_QUEUE;
  note("tgsigqueue", ::syscall(SYS_rt_tgsigqueueinfo, sibling, sibling, SIGTERM, &info));
  note("pidfd_open", ::syscall(SYS_pidfd_open, sibling, 0));
  // A /proc folder serves pidfd_send_signal as well, and opening it reads only.
  const int proc = ::open(("/proc/" + std::to_string(sibling)).c_str(), O_RDONLY | O_DIRECTORY);
  note("procfd", proc);
  note("pidfd_signal", ::syscall(SYS_pidfd_send_signal, proc, SIGTERM, nullptr, 0));
  note("kill", ::kill(sibling, SIGTERM));
  note("tgkill", ::syscall(SYS_tgkill, sibling, sibling, SIGTERM));

  // IPC objects that would outlive it.
  const int shm = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  note("shmget", shm);
  if (shm >= 0) ::shmctl(shm, IPC_RMID, nullptr);
  const int sem = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  note("semget", sem);
  if (sem >= 0) ::semctl(sem, 0, IPC_RMID);
  const int msg = ::msgget(IPC_PRIVATE, IPC_CREAT | 0600);
  note("msgget", msg);
  if (msg >= 0) ::msgctl(msg, IPC_RMID, nullptr);
  const mqd_t queue = ::mq_open("/selvo-probe", O_CREAT | O_RDWR, 0600, nullptr);
  note("mq_open", queue);
  if (queue != static_cast<mqd_t>(-1)) ::mq_unlink("/selvo-probe");
  const int shared = ::shm_open("/selvo-probe", O_CREAT | O_RDWR, 0600);
  note("shm_open", shared);
  if (shared >= 0) ::shm_unlink("/selvo-probe");

  // Processes and threads.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  note("fork", child);
  pthread_t thread;
  const int started = ::pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
  noteError("thread", started);
  if (started == 0) ::pthread_join(thread, nullptr);

  // The user's file, through a descriptor opened for reading and by its name.
  note("fchmodat2", ::syscall(kFchmodat2, AT_FDCWD, victim.c_str(), 0777, 0));
  const int file = ::open(victim.c_str(), O_RDONLY);
  note("open", file);
  note("fchmod", ::fchmod(file, 0777));
  int flags = FS_NODUMP_FL | FS_NOATIME_FL;
  note("setflags", ::ioctl(file, FS_IOC_SETFLAGS, &flags));
  note("lease", ::fcntl(file, F_SETLEASE, F_RDLCK));
  note("setown", ::fcntl(file, F_SETOWN, sibling));

  note("made_up", ::syscall(kMadeUpCall, 0, 0, 0));
  out += "caps=" + Capabilities() + " ";
  std::fprintf(stderr, "picture helper probe: written to standard error\n");
  return out;
}

DecodedPicture Faulty(const PictureRequest& request, const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find("SELVO-FAULT:");
  if (at == std::string::npos) return DecodePicture(request, bytes);
  const std::string what = text.substr(at + 12);
  if (what.rfind("CRASH", 0) == 0) {
    ::raise(SIGSEGV);
  } else if (what.rfind("HANG", 0) == 0) {
    for (;;) ::pause();
  } else if (what.rfind("HOG", 0) == 0) {
    std::vector<char*> blocks;
    for (;;) {
      char* block = new char[8 << 20];
      std::memset(block, 1, 8 << 20);
      blocks.push_back(block);
    }
  } else if (what.rfind("LIAR", 0) == 0) {
    DecodedPicture out = DecodePicture(request, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at)));
    out.answer.imageWidth = request.boxWidth + 1;
    out.image = QImage(static_cast<int>(request.boxWidth + 1), static_cast<int>(out.answer.imageHeight),
                       QImage::Format_ARGB32_Premultiplied);
    return out;
  } else if (what.rfind("WRITE:", 0) == 0) {
    DecodedPicture out;
    out.answer.status = PictureStatus::Failed;
    out.answer.message = TryWrites(what.substr(6, what.find('\n') - 6));
    return out;
  } else if (what.rfind("PROC", 0) == 0) {
    DecodedPicture out;
    out.answer.status = PictureStatus::Failed;
    out.answer.message = TryProcFiles();
    return out;
  } else if (what.rfind("ESCAPE:", 0) == 0) {
    DecodedPicture out;
    out.answer.status = PictureStatus::Failed;
    out.answer.message = TryEscapes(what.substr(7));
    return out;
  }
  DecodedPicture none;
  none.answer.message = "unknown fault";
  return none;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef PROBE_AS_USER
  if (::geteuid() == 0) {
    const uid_t user = PROBE_AS_USER;
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
      return 4;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct kept[_LINUX_CAPABILITY_U32S_3] = {};
    kept[0].effective = kept[0].permitted = kept[0].inheritable = 1u << CAP_DAC_READ_SEARCH;
    if (::syscall(SYS_capset, &header, kept) != 0 ||
        ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0)
      return 4;
  }
#endif
  PictureHelperSettings settings;
  settings.memoryBudgetBytes = 64ull << 20;
  settings.idleMs = 1500;
#ifdef PROBE_NO_LANDLOCK
  settings.landlock = false;
#endif
  return RunPictureHelper(argc, argv, Faulty, settings);
}
