#include "filesel/preview/decode/HelperSandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

bool Fail(std::string* why, const std::string& what) {
  if (why) *why = what + ": " + std::strerror(errno);
  return false;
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
// Flags of open that write.
constexpr uint32_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

constexpr uint32_t ArgLow(int i) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(i));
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
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Fail(why, "no_new_privs");
  return true;
}

bool ForbidWriting(std::string* why) {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  if (!SetLimit(RLIMIT_FSIZE, 0)) return Fail(why, "RLIMIT_FSIZE");
  if (!SetLimit(RLIMIT_CORE, 0)) return Fail(why, "RLIMIT_CORE");
#if defined(__x86_64__)
  std::vector<sock_filter> f;
  auto stmt = [&f](uint16_t code, uint32_t k) { f.push_back(BPF_STMT(code, k)); };
  auto jump = [&f](uint16_t code, uint32_t k, uint8_t yes, uint8_t no) { f.push_back(BPF_JUMP(code, k, yes, no)); };
  const uint32_t deny = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
  const uint32_t self = static_cast<uint32_t>(::getpid());
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  // The x32 numbers reach the same calls.
  jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
  stmt(BPF_RET | BPF_K, deny);
  for (int nr : kDenied) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1);
    stmt(BPF_RET | BPF_K, deny);
  }
  // openat2's flags lie in a structure the filter cannot read.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
  // open(path, flags) and openat(dir, path, flags): reading only.
  for (const auto& [nr, arg] : {std::pair<int, int>{SYS_open, 1}, {SYS_openat, 2}}) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 4);
    stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(arg));
    jump(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1);
    stmt(BPF_RET | BPF_K, deny);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  }
  // kill(pid, sig) and tgkill(tgid, tid, sig) only for the helper itself (abort() uses them).
  for (int nr : {SYS_kill, SYS_tgkill}) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 4);
    stmt(BPF_LD | BPF_W | BPF_ABS, ArgLow(0));
    jump(BPF_JMP | BPF_JEQ | BPF_K, self, 0, 1);
    stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    stmt(BPF_RET | BPF_K, deny);
  }
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Fail(why, "no_new_privs");
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return Fail(why, "seccomp");
  return true;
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
  return true;
}
