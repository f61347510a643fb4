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
//     with EFBIG, SIGXFSZ ignored) and RLIMIT_CORE 0 back it up. Qt's start-up runs under it.
//   LimitResources (after Qt has started and the helper has warmed up, when its own size is
//     known): RLIMIT_AS to that size plus the budget, RLIMIT_NOFILE small, RLIMIT_CPU for the
//     whole process, RLIMIT_NPROC 0 (no process and no thread can be started any more).
//   KeepToDecoding (last, before the first request): a second seccomp filter that allows only
//     the calls drawing needs (tools/trace-picture-helper lists them): reading, writing its own
//     descriptors, opening read-only, memory, futexes, poll, time, its own signals, threads (held
//     to none by RLIMIT_NPROC) and exit, with ioctl, fcntl and prctl held to the few requests
//     the libraries make. What the first filter refuses it refuses alike (EACCES); the calls it
//     allows with the wrong arguments get EPERM; every other call, also one a later kernel adds,
//     gets ENOSYS, which is how the C library and the others see a call the kernel lacks (and
//     fall back to an older one the list holds). Only a call of another architecture kills the
//     helper: its numbers mean other calls, so no answer to it can be right.
//
// The program starts the helper in a session of its own (no controlling terminal) with its
// standard error a pipe the program reads into its log (PictureHelper.h).
//
// Each returns false (and why) when it could not be put in place: the helper then draws nothing.

#include <cstdint>
#include <string>

inline constexpr unsigned kPictureHelperUser = 65534;

bool DropToNobody(std::string* why);
bool ForbidWriting(std::string* why);
bool LimitResources(uint64_t memoryBudgetBytes, unsigned openFiles, unsigned cpuSeconds, std::string* why);
bool KeepToDecoding(std::string* why);
// The process's virtual size (VmSize of /proc/self/status), 0 when unknown.
uint64_t VirtualSizeBytes();
