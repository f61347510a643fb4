#include "platform/CrashHandler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/Alloc.h"
#include "platform/Language.h"
#include "platform/NamedEvent.h"
#include "platform/Paths.h"
#include "platform/SafeFormat.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kReserveBytes = 1 << 20;
constexpr size_t kAltStackBytes = 256 * 1024;  // sanitizers and backtrace need room
constexpr size_t kPathMax = 4096;

enum class RawKind { kNone, kInt, kAtomicInt, kBool, kAtomicBool };

std::atomic<bool> g_installed{false};
unsigned g_boundSeconds = 10;
int g_crashEventFd = -1;
int g_memoryEventFd = -1;
int g_logFd = -1;
long g_utcOffsetSeconds = 0;
char g_reportPrefix[kPathMax];  // "<program folder>Qordump"
std::atomic<int> g_reportCounter{0};
void* g_reserve = nullptr;

std::atomic<RawKind> g_rawKind{RawKind::kNone};
std::atomic<const void*> g_rawFlag{nullptr};
std::atomic<OutOfMemoryNotice> g_notice{nullptr};
std::atomic<void (*)()> g_reportHook{nullptr};

// The road: its owner thread, the event it will set and the status the process ends with.
std::atomic<int> g_owner{0};
std::atomic<int> g_chosenFd{-1};
std::atomic<int> g_exitStatus{128 + SIGSEGV};

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool RawSearchEnabled() {
  const void* p = g_rawFlag.load();
  if (!p) return false;
  switch (g_rawKind.load()) {
    case RawKind::kInt: return *static_cast<const volatile int*>(p) != 0;
    case RawKind::kAtomicInt: return static_cast<const std::atomic<int>*>(p)->load() != 0;
    case RawKind::kBool: return *static_cast<const volatile bool*>(p);
    case RawKind::kAtomicBool: return static_cast<const std::atomic<bool>*>(p)->load();
    case RawKind::kNone: break;
  }
  return false;
}

// Sets the chosen event and ends the process: the end of every road, also of a fault inside
// the road and of the report's time bound.
[[noreturn]] void FinishRoad() {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);  // the launcher may be gone
  SetNamedEvent(g_chosenFd.load());
  // The exit system call itself: a sanitizer's _exit runs its leak check, which takes the
  // allocator's locks, and the faulting thread may hold them, leaving a process that never ends.
  syscall(SYS_exit_group, g_exitStatus.load());
  _exit(g_exitStatus.load());
}

void OnAlarm(int) { FinishRoad(); }

// "YYYY-MM-DD HH:MM:SS.mmm INFO  [tid] " (the line form of LogInfo) from the realtime clock and the zone offset taken at
// install time (localtime_r takes a lock).
void LinePrefix(SafeText& t) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t secs = static_cast<int64_t>(ts.tv_sec) + g_utcOffsetSeconds;
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  int64_t rem = secs - days * 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  t.Dec(static_cast<uint64_t>(y)).Char('-');
  auto two = [&t](int64_t v) {
    t.Char(static_cast<char>('0' + v / 10)).Char(static_cast<char>('0' + v % 10));
  };
  two(m);
  t.Char('-');
  two(d);
  t.Char(' ');
  two(rem / 3600);
  t.Char(':');
  two(rem / 60 % 60);
  t.Char(':');
  two(rem % 60);
  t.Char('.');
  long ms = ts.tv_nsec / 1000000;
  t.Char(static_cast<char>('0' + ms / 100)).Char(static_cast<char>('0' + ms / 10 % 10));
  t.Char(static_cast<char>('0' + ms % 10));
  t.Str(" INFO  [").Dec(static_cast<uint64_t>(ThreadId())).Str("] ");
}

void WriteLogLine(const char* text) {
  if (g_logFd < 0) return;
  char buffer[512];
  SafeText t(buffer, sizeof buffer);
  LinePrefix(t);
  t.Str(text).Char('\n');
  SafeWriteAll(g_logFd, t.data(), t.size());
}

void MemoryLines(void (*emit)(const char*, void*), void* ctx) {
  MemoryStatus status = QueryMemoryStatus();
  if (!status.ok) emit("Failed to query memory status.", ctx);
  emit("Memory status:", ctx);
  char line[160];
  SafeText t(line, sizeof line);
  constexpr uint64_t kMiB = 1048576;
  t.Str("Total physical memory:").Dec(status.totalPhys / kMiB, 4).Str(" MB\tAvailable physical memory:");
  t.Dec(status.availPhys / kMiB, 4).Str(" MB");
  emit(t.data(), ctx);
  t.Clear();
  t.Str("Total   page    files:").Dec(status.totalPageFile / kMiB, 4).Str(" MB\tAvailable    page   files:");
  t.Dec(status.availPageFile / kMiB, 4).Str(" MB");
  emit(t.data(), ctx);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

uint64_t InstructionPointer(void* context) {
  if (!context) return 0;
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uint64_t>(uc->uc_mcontext.pc);
#elif defined(__i386__)
  return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_EIP]);
#else
  (void)uc;
  return 0;
#endif
}

// Claims the road for the calling thread. A thread that faults inside its own road sets the
// chosen event and ends the process; any other thread waits for the owner to end it.
void EnterRoad() {
  int self = ThreadId();
  int expected = 0;
  if (g_owner.compare_exchange_strong(expected, self)) return;
  if (expected == self) FinishRoad();
  for (;;) pause();
}

void OnFaultSignal(int signal, siginfo_t* si, void* context) {
  EnterRoad();
  CrashInfo info;
  info.signal = signal;
  info.code = CrashCodeForSignal(signal);
  info.signalCode = si ? si->si_code : 0;
  info.instruction = InstructionPointer(context);
  bool dataFault = signal == SIGSEGV || signal == SIGBUS;
  info.address = dataFault && si ? reinterpret_cast<uint64_t>(si->si_addr) : info.instruction;
  info.threadId = ThreadId();
  g_exitStatus.store(128 + signal);
  CrashExceptionFilter(info);
}

void OnOutOfMemory(uint32_t code) {
  EnterRoad();
  // Frames: this hook, the allocator's failure path, CheckedAlloc, its caller.
  void* frames[6] = {};
  int n = backtrace(frames, 6);
  CrashInfo info;
  info.code = code;
  info.address = n > 3 ? reinterpret_cast<uint64_t>(frames[3]) : 0;
  info.threadId = ThreadId();
  g_exitStatus.store(kOutOfMemoryExitStatus);
  CrashExceptionFilter(info);
}

void SetRaw(RawKind kind, const void* flag) {
  g_rawFlag.store(nullptr);
  g_rawKind.store(flag ? kind : RawKind::kNone);
  g_rawFlag.store(flag);
}

}  // namespace

uint32_t CrashCodeForSignal(int signal) {
  switch (signal) {
    case SIGSEGV: return kCrashCodeAccessViolation;
    case SIGBUS: return kCrashCodeInPageError;
    case SIGILL: return kCrashCodeIllegalInstruction;
    case SIGFPE: return kCrashCodeIntegerDivide;
    case SIGABRT: return kCrashCodeStackBufferOverrun;
    default: return kCrashCodeAccessViolation;
  }
}

void SetCrashRawFlag(const int* flag) { SetRaw(RawKind::kInt, flag); }
void SetCrashRawFlag(const std::atomic<int>* flag) { SetRaw(RawKind::kAtomicInt, flag); }
void SetCrashRawFlag(const bool* flag) { SetRaw(RawKind::kBool, flag); }
void SetCrashRawFlag(const std::atomic<bool>* flag) { SetRaw(RawKind::kAtomicBool, flag); }
void SetOutOfMemoryNotice(OutOfMemoryNotice notice) { g_notice.store(notice); }
void SetCrashReportHookForTesting(void (*hook)()) { g_reportHook.store(hook); }
int CrashEventDescriptorForTesting(bool memoryEvent) { return memoryEvent ? g_memoryEventFd : g_crashEventFd; }

void InstallCrashAltStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  void* stack = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return;
  stack_t ss = {};
  ss.ss_sp = stack;
  ss.ss_size = kAltStackBytes;
  if (sigaltstack(&ss, nullptr) != 0) munmap(stack, kAltStackBytes);
  // The stack stays for the life of the thread's process: a thread may crash while ending.
}

void InstallCrashFilter(const CrashFilterOptions& options) {
  if (g_installed.exchange(true)) return;
  g_boundSeconds = options.reportBoundSeconds ? options.reportBoundSeconds : 1;

  g_crashEventFd = OpenNamedEvent(kCrashEventName);
  g_memoryEventFd = OpenNamedEvent(kMemoryCrashEventName);
  g_chosenFd.store(g_crashEventFd);

  const std::string& dir = GetStateDir();
  std::string logPath = dir + "Kestrix.log";
  g_logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
  std::string prefix = dir + "Qordump";
  if (prefix.size() < sizeof g_reportPrefix) std::memcpy(g_reportPrefix, prefix.c_str(), prefix.size() + 1);

  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local)) g_utcOffsetSeconds = local.tm_gmtoff;

  // The first backtrace loads the unwinder; on the road it must not need to.
  void* frames[4];
  backtrace(frames, 4);

  g_reserve = std::malloc(kReserveBytes);
  if (g_reserve) std::memset(g_reserve, 0xA5, kReserveBytes);  // really committed

  InstallCrashAltStack();
  struct sigaction sa = {};
  sa.sa_sigaction = OnFaultSignal;
  // SA_NODEFER: a fault inside the road reaches it again (and ends the process) instead of
  // being blocked, which would let the kernel kill the process without the event.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int signal : kFaultSignals) sigaction(signal, &sa, nullptr);

  SetOutOfMemoryHandler(OnOutOfMemory);
}

void LogException(const CrashInfo& info) {
  char line[160];
  SafeText t(line, sizeof line);
  t.Str("Caught an excetpion! Exception Code:").Hex(info.code, 8).Str(" Address:").Hex(info.address, 8);
  WriteLogLine(t.data());
}

void LogMemoryStatus() {
  MemoryLines([](const char* text, void*) { WriteLogLine(text); }, nullptr);
}

void LogExceptionResult(bool succeeded) {
  WriteLogLine(succeeded ? "Succeeded process the exception!" : "Failed to process the exception!");
}

int CrashDumpThread(const CrashInfo& info) {
  if (auto hook = g_reportHook.load()) hook();
  int result = 0;
  char path[kPathMax + 32];
  SafeText p(path, sizeof path);
  p.Str(g_reportPrefix).Dec(static_cast<uint64_t>(g_reportCounter.fetch_add(1))).Str(".dmp");
  // O_NONBLOCK: a planted FIFO must not hold the road; only a regular file is written.
  int fd = g_reportPrefix[0] ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600) : -1;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, 0600) == 0) {
    char buffer[1024];
    SafeText t(buffer, sizeof buffer);
    t.Str("Selvo crash report\n");
    t.Str("Exception code: ").Hex(info.code, 8).Char('\n');
    if (info.signal) {
      t.Str("Signal: ").Str(SignalName(info.signal)).Str(" (").Dec(static_cast<uint64_t>(info.signal));
      t.Str("), code ").SignedDec(info.signalCode).Char('\n');
      t.Str("Fault address: 0x").Hex(info.address, 16).Char('\n');
    } else {
      if (info.requestedBytes) {
        t.Str("Out of memory: ").Dec(info.requestedBytes).Str(" bytes requested\n");
      } else {
        t.Str("Out of memory (the requested size is in Kestrix.log)\n");
      }
      t.Str("Caller address: 0x").Hex(info.address, 16).Char('\n');
    }
    t.Str("Instruction pointer: 0x").Hex(info.instruction, 16).Char('\n');
    t.Str("Process: ").Dec(static_cast<uint64_t>(getpid())).Str("  Thread: ");
    t.Dec(static_cast<uint64_t>(info.threadId)).Char('\n');
    t.Str("Backtrace:\n");
    bool ok = SafeWriteAll(fd, t.data(), t.size());
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    struct Sink {
      int fd;
      bool ok;
    } sink{fd, ok};
    static const char kMemoryHeader[] = "\n";
    sink.ok = sink.ok && SafeWriteAll(fd, kMemoryHeader, 1);
    MemoryLines(
        [](const char* text, void* ctx) {
          auto* s = static_cast<Sink*>(ctx);
          s->ok = s->ok && SafeWriteAll(s->fd, text, strlen(text)) && SafeWriteAll(s->fd, "\n", 1);
        },
        &sink);
    result = sink.ok ? 1 : 0;
  }
  if (fd >= 0) close(fd);
  if (result != 1) LogExceptionResult(false);
  return result;
}

void CrashExceptionFilter(const CrashInfo& info) {
  if (info.code == EXCEPTION_OUT_OF_MEMORY) {
    std::free(g_reserve);
    g_reserve = nullptr;
    if (auto notice = g_notice.load()) {
      std::string text = GetLangString("WithoutMem");
      notice(text.c_str());
    }
    if (RawSearchEnabled()) g_chosenFd.store(g_memoryEventFd);
  }
  // The report is bounded: when the alarm fires the event is set and the process ends.
  struct sigaction sa = {};
  sa.sa_handler = OnAlarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  alarm(g_boundSeconds);

  LogException(info);
  LogMemoryStatus();
  CrashDumpThread(info);
  FinishRoad();
}
