#include "filesel/preview/decode/HelperSandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

bool Fail(std::string* why, const std::string& what) {
  if (why) *why = what + ": " + std::strerror(errno);
  return false;
}

// Gives up every capability: effective, permitted, inheritable and ambient. Lowering them needs
// no privilege.
bool DropCapabilities(std::string* why) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0) return Fail(why, "capset");
  // Kernels before 4.3 have no ambient set: nothing to clear there.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
    return Fail(why, "ambient capabilities");
  return true;
}

// The file-system rights Landlock knows at each ABI: every one of them is handled (refused unless
// a rule allows it), so that a right a later ABI adds is not left open.
uint64_t HandledRights(int abi) {
  uint64_t rights = (uint64_t{1} << 13) - 1;  // ABI 1: EXECUTE .. MAKE_SYM
  if (abi >= 2) rights |= uint64_t{1} << 13;  // REFER
  if (abi >= 3) rights |= uint64_t{1} << 14;  // TRUNCATE
  if (abi >= 5) rights |= uint64_t{1} << 15;  // IOCTL_DEV
  return rights;
}

// Reading what lies beneath an open folder (or reading one file).
bool AllowReading(int ruleset, int fd, std::string* why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(why, "fstat");
  landlock_path_beneath_attr rule{};
  rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | (S_ISDIR(st.st_mode) ? LANDLOCK_ACCESS_FS_READ_DIR : 0);
  rule.parent_fd = fd;
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
    return Fail(why, "landlock_add_rule");
  return true;
}

bool SetLimit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  return ::setrlimit(resource, &limit) == 0;
}

#if defined(__x86_64__)

// Calls that change the file system, start programs, reach the network or other processes.
const int kDenied[] = {
    SYS_creat,        SYS_mkdir,       SYS_mkdirat,     SYS_rmdir,         SYS_unlink,         SYS_unlinkat,
    SYS_rename,       SYS_renameat,    SYS_renameat2,   SYS_link,          SYS_linkat,         SYS_symlink,
    SYS_symlinkat,    SYS_mknod,       SYS_mknodat,     SYS_chmod,         SYS_fchmod,         SYS_fchmodat,
    SYS_chown,        SYS_fchown,      SYS_lchown,      SYS_fchownat,      SYS_truncate,       SYS_utime,
    SYS_utimes,       SYS_utimensat,   SYS_futimesat,   SYS_setxattr,      SYS_lsetxattr,      SYS_fsetxattr,
    SYS_removexattr,  SYS_lremovexattr, SYS_fremovexattr, SYS_mount,       SYS_umount2,        SYS_pivot_root,
    SYS_chroot,       SYS_execve,      SYS_execveat,    SYS_socket,        SYS_ptrace,         SYS_process_vm_writev,
    SYS_process_vm_readv, SYS_name_to_handle_at, SYS_open_by_handle_at, SYS_io_uring_setup, SYS_bpf,
    SYS_perf_event_open, SYS_userfaultfd, SYS_keyctl,  SYS_add_key,       SYS_request_key,    SYS_swapon,
    SYS_swapoff,      SYS_reboot,      SYS_kexec_load,  SYS_init_module,   SYS_finit_module,   SYS_delete_module,
    SYS_acct,         SYS_quotactl,    SYS_tkill,       SYS_fanotify_init, SYS_setuid,         SYS_setgid,
    SYS_setreuid,     SYS_setregid,    SYS_setresuid,   SYS_setresgid,     SYS_setgroups,      SYS_unshare,
    SYS_setns,
};

// What drawing a picture needs once the helper has started (tools/trace-picture-helper, over the
// fixture metafiles and RTF pictures, in plain and sanitizer builds), beyond the calls allowed
// with their arguments checked below.
const int kDecoding[] = {
    // its own descriptors: the socket, standard error, the files it opened read-only
    SYS_read, SYS_write, SYS_readv, SYS_writev, SYS_pread64, SYS_preadv, SYS_lseek, SYS_close, SYS_poll, SYS_ppoll,
    // looking at files (fonts, the libraries' tables, plugins)
    SYS_stat, SYS_fstat, SYS_lstat, SYS_newfstatat, SYS_statx, SYS_access, SYS_faccessat, SYS_faccessat2,
    SYS_readlink, SYS_readlinkat, SYS_getdents64,
    // memory
    SYS_brk, SYS_mmap, SYS_munmap, SYS_mremap, SYS_mprotect, SYS_madvise,
    // threads already started, time, randomness
    SYS_futex, SYS_set_robust_list, SYS_rseq, SYS_sched_yield, SYS_sched_getaffinity, SYS_nanosleep,
    SYS_clock_nanosleep, SYS_clock_gettime, SYS_clock_getres, SYS_gettimeofday, SYS_time, SYS_getrandom,
    // who and what it is (the C library's sort asks sysinfo how much memory the machine has)
    SYS_getpid, SYS_gettid, SYS_getuid, SYS_geteuid, SYS_getgid, SYS_getegid, SYS_getrlimit, SYS_uname, SYS_sysinfo,
    // its own signal handling (a sanitizer's report, abort)
    SYS_rt_sigaction, SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack, SYS_restart_syscall,
    SYS_exit, SYS_exit_group,
};

// Flags of open that write.
constexpr uint32_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

constexpr uint32_t ArgLow(int i) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(i));
}

constexpr uint32_t Errno(int e) { return SECCOMP_RET_ERRNO | (static_cast<uint32_t>(e) & SECCOMP_RET_DATA); }

// A seccomp program built call by call. Each rule tests the call's number and returns for it;
// a call no rule takes gets the last return.
class Filter {
 public:
  Filter() {
    Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    Jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    Stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    Stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    // The x32 numbers reach the same calls under other numbers.
    Jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
    Stmt(BPF_RET | BPF_K, Errno(ENOSYS));
  }

  void Return(int nr, uint32_t action) {
    Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1);
    Stmt(BPF_RET | BPF_K, action);
  }

  // The call passes when the low 32 bits of its argument `arg` are one of `values`.
  void AllowWhenArgIn(int nr, int arg, std::initializer_list<uint32_t> values, uint32_t otherwise) {
    const auto k = static_cast<uint8_t>(values.size());
    Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, static_cast<uint8_t>(k + 3));
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(arg));
    uint8_t i = 0;
    for (uint32_t v : values) Jump(BPF_JMP | BPF_JEQ | BPF_K, v, static_cast<uint8_t>(k - i++), 0);
    Stmt(BPF_RET | BPF_K, otherwise);
    Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  }

  // The call passes when its argument `arg` has none of the bits (all of them: `all`).
  void AllowWhenArgBits(int nr, int arg, uint32_t bits, bool all, uint32_t otherwise) {
    Jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, all ? 5 : 4);
    Stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(arg));
    if (all) {
      Stmt(BPF_ALU | BPF_AND | BPF_K, bits);
      Jump(BPF_JMP | BPF_JEQ | BPF_K, bits, 1, 0);
    } else {
      Jump(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1);
    }
    Stmt(BPF_RET | BPF_K, otherwise);
    Stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  }

  bool Install(uint32_t otherwise, std::string* why) {
    Stmt(BPF_RET | BPF_K, otherwise);
    sock_fprog program{static_cast<unsigned short>(code_.size()), code_.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Fail(why, "no_new_privs");
    if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return Fail(why, "seccomp");
    return true;
  }

 private:
  void Stmt(uint16_t code, uint32_t k) { code_.push_back(BPF_STMT(code, k)); }
  void Jump(uint16_t code, uint32_t k, uint8_t yes, uint8_t no) { code_.push_back(BPF_JUMP(code, k, yes, no)); }

  std::vector<sock_filter> code_;
};

// The rules both filters share: what changes files or reaches beyond the helper is refused alike.
void RefuseWriting(Filter& f, uint32_t self) {
  for (int nr : kDenied) f.Return(nr, Errno(EACCES));
  // open(path, flags) and openat(dir, path, flags): reading only.
  f.AllowWhenArgBits(SYS_open, 1, kWriteFlags, false, Errno(EACCES));
  f.AllowWhenArgBits(SYS_openat, 2, kWriteFlags, false, Errno(EACCES));
  // kill(pid, sig) and tgkill(tgid, tid, sig) only for the helper itself (abort() uses them).
  f.AllowWhenArgIn(SYS_kill, 0, {self}, Errno(EPERM));
  f.AllowWhenArgIn(SYS_tgkill, 0, {self}, Errno(EPERM));
}

#endif

}  // namespace

bool DropToNobody(std::string* why) {
  if (::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0) return Fail(why, "setgroups");
    if (::setresgid(kPictureHelperUser, kPictureHelperUser, kPictureHelperUser) != 0) return Fail(why, "setresgid");
    if (::setresuid(kPictureHelperUser, kPictureHelperUser, kPictureHelperUser) != 0) return Fail(why, "setresuid");
    if (::geteuid() == 0 || ::getuid() == 0) {
      errno = EPERM;
      return Fail(why, "still root");
    }
  }
  if (!DropCapabilities(why)) return false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Fail(why, "no_new_privs");
  return true;
}

bool ForbidWriting(std::string* why) {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  if (!SetLimit(RLIMIT_FSIZE, 0)) return Fail(why, "RLIMIT_FSIZE");
  if (!SetLimit(RLIMIT_CORE, 0)) return Fail(why, "RLIMIT_CORE");
#if defined(__x86_64__)
  Filter f;
  RefuseWriting(f, static_cast<uint32_t>(::getpid()));
  // openat2's flags lie in a structure the filter cannot read.
  f.Return(SYS_openat2, Errno(ENOSYS));
  return f.Install(SECCOMP_RET_ALLOW, why);
#else
  errno = ENOSYS;
  return Fail(why, "no seccomp filter for this architecture");
#endif
}

int LandlockAbi(std::string* why) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi > 0) return static_cast<int>(abi);
  // ENOSYS: not built into the kernel; EOPNOTSUPP: built, but not enabled at boot.
  Fail(why, "no Landlock in this kernel");
  return 0;
}

std::vector<std::string> ReadableFolders() {
  // Libraries, their Qt plugins, gconv modules and locale data live beneath the library
  // folders; fontconfig reads its configuration and caches, FreeType the fonts, libwmf
  // Ghostscript's map of the Type 1 fonts (for each file it draws).
  static const char* const kFolders[] = {
      "/usr/lib", "/lib", "/usr/lib64", "/lib64", "/usr/local/lib",
      "/etc/fonts", "/usr/share/fontconfig", "/var/cache/fontconfig",
      "/usr/share/fonts", "/usr/local/share/fonts", "/var/lib/ghostscript/fonts", "/usr/share/ghostscript",
      "/usr/share/locale",
  };
  std::vector<std::string> out;
  for (const char* folder : kFolders) {
    struct stat st {};
    if (::stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) out.emplace_back(folder);
  }
  return out;
}

bool KeepToReading(int abi, const std::vector<std::string>& folders, std::string* why) {
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = HandledRights(abi);
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return Fail(why, "landlock_create_ruleset");
  bool ok = true;
  auto allow = [&](const char* path) {
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return;  // gone since it was listed: nothing to allow
    ok = ok && AllowReading(ruleset, fd, why);
    ::close(fd);
  };
  for (const std::string& folder : folders) allow(folder.c_str());
  // Of its own /proc folder only the two files it reads itself: its memory map (the C library
  // for the main thread's stack, the sanitizers for their reports) and its status (its size).
  // Not the folder: that holds net/ (the machine's sockets and connections), mountinfo and the
  // like. The kernel makes a /proc file's inode afresh when it is looked up again, so each is
  // kept open (O_PATH) for the helper's life: the rule stays on the inode that is found.
  for (const char* own : {"/proc/self/maps", "/proc/self/status"}) {
    const int fd = ::open(own, O_PATH | O_CLOEXEC);
    if (fd < 0) continue;
    ok = ok && AllowReading(ruleset, fd, why);
  }
  if (ok && ::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) ok = Fail(why, "landlock_restrict_self");
  ::close(ruleset);
  return ok;
}

bool KeepToDecoding(std::string* why) {
#if defined(__x86_64__)
  Filter f;
  RefuseWriting(f, static_cast<uint32_t>(::getpid()));
  // Threads only, and RLIMIT_NPROC holds them to none: no process of its own (fork) at all.
  f.AllowWhenArgBits(SYS_clone, 0, CLONE_THREAD, true, Errno(EPERM));
  // Whether a descriptor is a terminal; nothing that acts on one (TIOCSTI) or on a file's
  // flags (FS_IOC_SETFLAGS).
  f.AllowWhenArgIn(SYS_ioctl, 1, {TCGETS}, Errno(EPERM));
  // A descriptor's own flags; no locks or leases on files, no owner for SIGIO (F_SETOWN would
  // aim signals at another process).
  f.AllowWhenArgIn(SYS_fcntl, 1, {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC}, Errno(EPERM));
  // Naming its threads.
  f.AllowWhenArgIn(SYS_prctl, 0, {PR_SET_NAME, PR_GET_NAME}, Errno(EPERM));
  // Its own limits only (pid 0), which it can only lower.
  f.AllowWhenArgIn(SYS_prlimit64, 0, {0}, Errno(EPERM));
  for (int nr : kDecoding) f.Return(nr, SECCOMP_RET_ALLOW);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer tells whether memory may be read by writing it into a pipe of its own (UBSan's
  // check of an object's type does, on the first object of each type): without it the check
  // fails and the helper reports a fault that is none. Only the sanitizer builds allow it.
  f.Return(SYS_pipe2, SECCOMP_RET_ALLOW);
#endif
  return f.Install(Errno(ENOSYS), why);
#else
  errno = ENOSYS;
  return Fail(why, "no seccomp filter for this architecture");
#endif
}

uint64_t VirtualSizeBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  uint64_t kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long v;
    if (std::sscanf(line, "VmSize: %llu kB", &v) == 1) {
      kb = v;
      break;
    }
  }
  std::fclose(f);
  return kb * 1024;
}

bool LimitResources(uint64_t memoryBudgetBytes, unsigned openFiles, unsigned cpuSeconds, std::string* why) {
  const uint64_t size = VirtualSizeBytes();
  if (size == 0) {
    errno = ENOENT;
    return Fail(why, "VmSize");
  }
  if (!SetLimit(RLIMIT_AS, static_cast<rlim_t>(size + memoryBudgetBytes))) return Fail(why, "RLIMIT_AS");
  if (!SetLimit(RLIMIT_NOFILE, openFiles)) return Fail(why, "RLIMIT_NOFILE");
  if (!SetLimit(RLIMIT_CPU, cpuSeconds)) return Fail(why, "RLIMIT_CPU");
  // Whatever threads drawing uses were started while warming up; no more, and no process.
  if (!SetLimit(RLIMIT_NPROC, 0)) return Fail(why, "RLIMIT_NPROC");
  return true;
}
