#pragma once
// The picture helper's confinement: it draws hostile bytes, so before it reads the first of them
// it gives up what it would not need for that.
//
//   DropToNobody (first): as root, the helper becomes user and group 65534 with no other groups;
//     it reads nothing of the user's then, and cannot give itself privileges back (no_new_privs).
//   ForbidWriting (before Qt starts): a seccomp filter answers EACCES to every call that creates,
//     changes or removes a file or folder (open for writing, mkdir, unlink, rename, link, chmod,
//     chown, truncate, utimes, xattrs, mknod, mount), and to execve, socket, ptrace, io_uring, bpf
//     and the like; kill only reaches the helper itself. RLIMIT_FSIZE 0 (a write to a file fails
//     with EFBIG, SIGXFSZ ignored) and RLIMIT_CORE 0 back it up. What it may still write to are
//     the descriptors it was given: its socket and its standard error.
//   LimitResources (after Qt has started, when the helper's own size is known): RLIMIT_AS to that
//     size plus the budget, RLIMIT_NOFILE small, RLIMIT_CPU for the whole process.
//
// Each returns false (and why) when it could not be put in place: the helper then draws nothing.

#include <cstdint>
#include <string>

inline constexpr unsigned kPictureHelperUser = 65534;

bool DropToNobody(std::string* why);
bool ForbidWriting(std::string* why);
bool LimitResources(uint64_t memoryBudgetBytes, unsigned openFiles, unsigned cpuSeconds, std::string* why);
// The process's virtual size (VmSize of /proc/self/status), 0 when unknown.
uint64_t VirtualSizeBytes();
