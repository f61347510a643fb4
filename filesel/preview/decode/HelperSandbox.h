#pragma once
// The picture helper's confinement: it draws hostile bytes, so before it reads the first of them
// it gives up what it would not need for that.
//
//   DropToNobody (first): as root, the helper becomes user and group 65534 with no other groups;
//     run by a user, it keeps the user but gives up every capability it was given (a program
//     installed with file capabilities to read disks passes none to its helper). Either way it
//     cannot give itself privileges back (no_new_privs).
//   ForbidWriting (before Qt starts): a seccomp filter answers EACCES to every call that creates,
//     changes or removes a file or folder (open for writing, mkdir, unlink, rename, link, chmod,
//     chown, truncate, utimes, xattrs, mknod, mount), and to execve, socket, ptrace, io_uring, bpf
//     and the like; kill only reaches the helper itself. RLIMIT_FSIZE 0 (a write to a file fails
//     with EFBIG, SIGXFSZ ignored) and RLIMIT_CORE 0 back it up. Qt's start-up runs under it.
//   LimitResources (after Qt has started and the helper has warmed up, when its own size is
//     known): RLIMIT_AS to that size plus the budget, RLIMIT_NOFILE small, RLIMIT_CPU for the
//     whole process, RLIMIT_NPROC 0 (no process and no thread can be started any more).
//   KeepToReading (after warm-up, before the last filter): a Landlock ruleset, read-only, that
//     allows only the folders drawing still reads (ReadableFolders: fonts, libraries and their
//     Qt plugins, locales; tools/trace-picture-helper lists what the helper opens) and two files
//     of its own /proc folder (maps, status), not the rest of it (net/, mountinfo: the machine's
//     sockets, connections and mounts). Nothing else can be opened, whoever the helper runs as: no terminal, nothing
//     of /dev or of other processes' /proc folders (their memory, their environment), no home
//     folder, no file of its user, not the disk being scanned. A kernel without Landlock keeps
//     the other limits; the helper says so in the log.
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
#include <vector>

inline constexpr unsigned kPictureHelperUser = 65534;

bool DropToNobody(std::string* why);
bool ForbidWriting(std::string* why);
bool LimitResources(uint64_t memoryBudgetBytes, unsigned openFiles, unsigned cpuSeconds, std::string* why);
// The Landlock ABI this kernel offers, 0 when it has none (or has it switched off); why says so.
int LandlockAbi(std::string* why);
// The folders KeepToReading allows, those of them that exist on this machine.
std::vector<std::string> ReadableFolders();
// Applies the ruleset for `abi` (from LandlockAbi, above 0): reading files and listing folders
// beneath each of `folders` and the helper's own /proc maps and status, nothing else of the file
// system.
bool KeepToReading(int abi, const std::vector<std::string>& folders, std::string* why);
bool KeepToDecoding(std::string* why);
// The process's virtual size (VmSize of /proc/self/status), 0 when unknown.
uint64_t VirtualSizeBytes();
