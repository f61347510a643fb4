/*
 * Has separate helper processes decode pictures and documents, and turns their answers into
 * images, document bytes or a few facts. A request passes through Ask, which takes an idle helper
 * or starts one, sends an encoded head and the bytes, reads back the head, message and payload,
 * and then keeps the helper or ends it. One deadline and the caller's cancel function bound the
 * transfers of a request. The idle list, the options and the stopping flag are shared under a
 * mutex, while a helper taken from the list belongs to the thread that holds it. A reaper thread
 * collects idle helpers that end on their own, and the free functions at the end open files and
 * look at their first bytes before asking the pool.
 */
#include "filesel/preview/PictureHelper.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "filesel/preview/format/Metafile.h"
#include "filesel/preview/format/RtfWire.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SpawnSignals.h"
#include "uikit/skin/GuiWait.h"

namespace FileSelCtrl {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgramName = "SelvoPictureHelper";
// The longest single sleep in poll, so a cancel is noticed within about 50 ms even when the helper
// sends nothing.
constexpr int kSliceMs = 50;
// What the sanitizers of a test build read; nothing else of the program's environment passes.
constexpr const char* kPassedVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// How a transfer step came out. Ended means the socket closed or failed, Broken that the file or
// the answer could not be used; Ask makes a second try after Ended alone.
enum class Outcome { Answered, Cancelled, TimedOut, Ended, Broken };

const char* KindName(PictureKind kind) {
  switch (kind) {
    case PictureKind::Metafile: return "metafile";
    case PictureKind::Png: return "PNG";
    case PictureKind::Jpeg: return "JPEG";
    case PictureKind::RtfDocument: return "RTF document";
    case PictureKind::CompoundFile: return "compound file";
    case PictureKind::Any: break;
  }
  return "picture";
}

// The helper's standard error, read into the log line by line while its caller waits for it and
// once it has ended. Its bytes are the helper's, so hostile too: a line is cut at 1,000 bytes,
// control bytes become '?', and a helper that writes on and on has its first 200 lines logged and
// the rest counted.
class ErrorPipe {
 public:
  // Takes over fd and closes it. The descriptor must be non-blocking, because Read goes on until
  // the pipe has nothing more to give.
  ErrorPipe(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  ~ErrorPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  ErrorPipe(const ErrorPipe&) = delete;
  ErrorPipe& operator=(const ErrorPipe&) = delete;

  // -1 once the helper's end is closed.
  int fd() const { return fd_; }

  // Logs the whole lines that have come.
  void Read() {
    char buffer[4096];
    while (fd_ >= 0) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // The pipe is empty for now; a line begun but not finished stays in line_ for the next call.
      if (got < 0 && errno == EAGAIN) return;
      if (got <= 0) {
        ::close(fd_);
        // From here Await polls the socket alone. A pipe whose other end is closed would report
        // that at once on each poll and turn the wait into a busy loop.
        fd_ = -1;
        break;
      }
      for (ssize_t i = 0; i < got; ++i) Take(buffer[i]);
    }
  }

  // Once the helper has ended: what is left, and how much was left out.
  void Finish() {
    Read();
    // A last line without a newline has not been logged by Take, so it is logged here.
    if (!line_.empty()) Log();
    if (dropped_ > 0)
      LogInfo("%s: %zu more lines of the picture helper (pid %d) were left out", __func__, dropped_, pid_);
    dropped_ = 0;
  }

 private:
  static constexpr size_t kMaxLine = 1000;
  // Counted over the helper's whole life, not per picture: logged_ is never set back.
  static constexpr int kMaxLines = 200;

  void Take(char c) {
    if (c == '\n') {
      Log();
      return;
    }
    // The rest of an overlong line is thrown away up to its newline: of 1,500 bytes the first
    // 1,000 are logged, and the line counts as one.
    if (line_.size() >= kMaxLine) return;
    const auto u = static_cast<unsigned char>(c);
    // The test is made on the unsigned value, since a byte from 0x80 up can be negative as a char
    // and would then count as a control byte. Such bytes pass unchanged, so UTF-8 text stays
    // readable.
    line_.push_back((u < 0x20 && c != '\t') || u == 0x7F ? '?' : c);
  }

  void Log() {
    if (logged_ < kMaxLines) {
      LogInfo("%s: the picture helper (pid %d) wrote: %s", __func__, pid_, line_.c_str());
      ++logged_;
    } else {
      ++dropped_;
    }
    line_.clear();
  }

  int fd_;
  pid_t pid_;
  std::string line_;
  int logged_ = 0;
  size_t dropped_ = 0;
};

// Waits until the socket is ready for `events` or the deadline passes or the caller gives up;
// meanwhile what the helper writes to its standard error goes to the log.
Outcome Await(int fd, short events, ErrorPipe& errors, Clock::time_point deadline,
              const std::function<bool()>& cancel) {
  // Cancel is asked before the clock, so a caller that gave up gets Cancelled even when the
  // deadline has passed as well.
  for (;;) {
    if (cancel && cancel()) return Outcome::Cancelled;
    // Rounded down to whole milliseconds, so less than one millisecond left already counts as
    // timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Outcome::TimedOut;
    pollfd p[2] = {{fd, events, 0}, {errors.fd(), POLLIN, 0}};
    // With 4,000 ms left this sleeps 50 ms at most, with 30 ms left it sleeps 30. The error pipe
    // is left out once it is closed, and its revents then stays 0.
    const int ready = ::poll(p, errors.fd() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
    // An interrupted poll goes round again, with cancel and deadline asked anew.
    if (ready < 0 && errno != EINTR) return Outcome::Ended;
    if (ready > 0 && p[1].revents != 0) errors.Read();
    // A hang-up or an error on the socket counts as ready too; the send or recv that follows finds
    // out and reports Ended.
    if (ready > 0 && p[0].revents != 0) return Outcome::Answered;
  }
}

Outcome SendAll(int fd, ErrorPipe& errors, const uint8_t* data, size_t n, Clock::time_point deadline,
                const std::function<bool()>& cancel) {
  while (n > 0) {
    const Outcome ready = Await(fd, POLLOUT, errors, deadline, cancel);
    if (ready != Outcome::Answered) return ready;
    // MSG_NOSIGNAL turns a write to a helper that is gone into an error instead of a SIGPIPE that
    // would end the program. MSG_DONTWAIT leaves all waiting to Await, where cancel and the
    // deadline are heeded.
    const ssize_t put = ::send(fd, data, std::min<size_t>(n, 1 << 20), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (put <= 0) return Outcome::Ended;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return Outcome::Answered;
}

// The file's first n bytes, read piece by piece as they are sent.
Outcome SendFile(int socket, ErrorPipe& errors, int fd, size_t n, Clock::time_point deadline,
                 const std::function<bool()>& cancel, std::string* why) {
  // Holds at most 1 MiB whatever the file's size: a file of 2.5 MiB goes out as 1, 1 and 0.5 MiB
  // when the reads come back full.
  std::vector<uint8_t> piece(std::min<size_t>(n, 1 << 20));
  for (uint64_t at = 0; at < n;) {
    const size_t want = std::min<size_t>(piece.size(), n - at);
    // Reads at an explicit position, so the descriptor's own offset is neither used nor moved.
    const ssize_t got = ::pread(fd, piece.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // The request's head has already promised n bytes. A file that shrank meanwhile cannot keep
    // that promise, so the exchange is given up and the helper with it.
    if (got <= 0) {
      *why = got < 0 ? std::string("the file does not read: ") + std::strerror(errno) : "the file was cut short";
      return Outcome::Broken;
    }
    const Outcome o = SendAll(socket, errors, piece.data(), static_cast<size_t>(got), deadline, cancel);
    if (o != Outcome::Answered) return o;
    at += static_cast<uint64_t>(got);
  }
  return Outcome::Answered;
}

// got: how many bytes came before the end, when it ends early.
Outcome RecvAll(int fd, ErrorPipe& errors, uint8_t* out, size_t n, Clock::time_point deadline,
                const std::function<bool()>& cancel, size_t* got = nullptr) {
  // The caller's got is written just when the socket ends or fails. After a time-out or a cancel
  // it keeps its old value.
  size_t done = 0;
  while (done < n) {
    const Outcome ready = Await(fd, POLLIN, errors, deadline, cancel);
    if (ready != Outcome::Answered) return ready;
    const ssize_t r = ::recv(fd, out + done, n - done, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      if (got) *got = done;
      return Outcome::Ended;
    }
    done += static_cast<size_t>(r);
  }
  return Outcome::Answered;
}

// The folder of the running executable itself: the helper is installed beside the programs
// (lib/selvo), whatever folder the program reads its data from (or a test points it at).
const std::string& ExecutableFolder() {
  // Worked out once, at the first call; later calls share the string.
  static const std::string folder = [] {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return GetProgramDir();
    // readlink writes no terminating zero, so the length it returned sets the end of the string.
    const std::string exe(path, static_cast<size_t>(n));
    // The slash is kept, so a program name can be appended directly: /a/b/prog gives /a/b/.
    return exe.substr(0, exe.rfind('/') + 1);
  }();
  return folder;
}

// Expects a status filled in by waitpid; 0 reads as "ended with exit code 0".
std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status)) return "ended with exit code " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

}  // namespace

// Inches get two decimals and millimetres one: 8.5 by 11 inches gives "8.50 x 11.00 in". Without a
// unit the text is empty.
QString HelperPicture::UnitsText() const {
  switch (unit) {
    case PictureUnit::Inch: return QString::asprintf("%.2f x %.2f in", unitWidth, unitHeight);
    case PictureUnit::Millimetre: return QString::asprintf("%.1f x %.1f mm", unitWidth, unitHeight);
    case PictureUnit::None: break;
  }
  return QString();
}

// One running process with our end of its socket. pid is positive until the process has been
// reaped and -1 afterwards, which End relies on; served counts whole answers, so 0 marks a helper
// that was just started.
struct PictureHelperPool::Helper {
  pid_t pid = -1;
  int socket = -1;
  int served = 0;
  int status = 0;  // once reaped
  std::unique_ptr<ErrorPipe> errors;
};

// A request's bytes: in memory, or the first `size` bytes of an open file.
struct PictureHelperPool::Bytes {
  // When data is set it is what Ask sends; fd is used when data is null.
  const uint8_t* data = nullptr;
  int fd = -1;
  size_t size = 0;
};

struct PictureHelperPool::Answer {
  bool answered = false;  // a whole answer came (it may be a refusal)
  PictureAnswer answer;
  QImage image;
  std::vector<uint8_t> document;
};

PictureHelperPool::PictureHelperPool(PictureHelperOptions options) : options_(std::move(options)) {}

// The stopping flag is set under the lock, so a helper given back later is ended rather than kept.
// The reaper is joined before the members it uses go away. Requests still running on other threads
// are not waited for, so they must be over before the pool is destroyed.
PictureHelperPool::~PictureHelperPool() {
  std::vector<std::unique_ptr<Helper>> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle.swap(idle_);
    stopping_ = true;
  }
  reapWake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
  for (auto& h : idle) End(*h);
}

// The reaper thread's loop: it holds the lock except while it sleeps and while it ends the helpers
// it found.
void PictureHelperPool::Reap() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // With no helper to watch it sleeps until GiveBack or the destructor wakes it, then tests
    // stopping_ again.
    if (idle_.empty()) {
      reapWake_.wait(lock);
      continue;
    }
    reapWake_.wait_for(lock, std::chrono::milliseconds(500));
    // Taken out under the lock, so that no one else waits for the same helper.
    std::vector<std::unique_ptr<Helper>> ended;
    for (auto it = idle_.begin(); it != idle_.end();) {
      Helper& h = **it;
      // Emptied on each round, so an idle helper that goes on writing does not fill the pipe and
      // block.
      h.errors->Read();
      int status = 0;
      if (::waitpid(h.pid, &status, WNOHANG) != h.pid) {
        ++it;
        continue;
      }
      // The process is reaped, so its number may soon belong to another one. With -1 End neither
      // signals nor waits, and therefore alive_ is lowered here.
      h.pid = -1;
      h.status = status;
      --alive_;
      ended.push_back(std::move(*it));
      it = idle_.erase(it);
    }
    // End is called without the lock, so Take and GiveBack on other threads are not held up by the
    // logging.
    lock.unlock();
    for (auto& h : ended) End(*h);
    lock.lock();
  }
}

PictureHelperPool& PictureHelperPool::Shared() {
  // Never destroyed: the list models' thumbnail workers may still draw while statics end.
  static PictureHelperPool* pool = new PictureHelperPool();
  return *pool;
}

// Ends the idle helpers, which were started under the old options. One that is busy now finishes
// its request and is ended by GiveBack if the program has changed.
void PictureHelperPool::SetOptions(const PictureHelperOptions& options) {
  std::vector<std::unique_ptr<Helper>> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
    idle.swap(idle_);
  }
  for (auto& h : idle) End(*h);
}

// Returns a copy, so a running request keeps its limits when SetOptions is called meanwhile.
PictureHelperOptions PictureHelperPool::Options() {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

// Ends a helper whether or not it was reaped before, and must be called without the lock because
// it waits for the process.
void PictureHelperPool::End(Helper& helper) {
  if (helper.pid > 0) {
    ::kill(helper.pid, SIGKILL);  // not reaped yet, so the pid is still this helper's
    int status = 0;
    while (::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A helper that had already exited is unaffected by the signal, and waitpid still gives its
    // own exit code. Ask depends on that to recognise a quiet exit with code 0.
    helper.status = status;
    helper.pid = -1;
    --alive_;
  }
  // Comes after the process is gone, so its last words are in the pipe and reach the log.
  if (helper.errors) helper.errors->Finish();
  if (helper.socket >= 0) ::close(helper.socket);
  helper.socket = -1;
}

// Gives a running helper, the one given back last first, and starts a new one when the idle list
// is used up. On failure it returns null with the reason in why.
std::unique_ptr<PictureHelperPool::Helper> PictureHelperPool::Take(const PictureHelperOptions& options,
                                                                   std::string* why) {
  for (;;) {
    std::unique_ptr<Helper> helper;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.empty()) break;
      helper = std::move(idle_.back());
      idle_.pop_back();
    }
    // One that ended on its own (idle too long) is reaped and replaced.
    int status = 0;
    const pid_t gone = ::waitpid(helper->pid, &status, WNOHANG);
    if (gone == 0) {
      helper->errors->Read();
      return helper;
    }
    if (gone == helper->pid) {
      helper->pid = -1;
      --alive_;
    }
    End(*helper);
  }

  // A program set in the options needs a full path: posix_spawn does not search PATH, and the
  // child has changed to / before it executes the program.
  const std::string program = options.program.empty() ? ExecutableFolder() + kProgramName : options.program;
  int sv[2];
  // Close-on-exec keeps our end out of other children started meanwhile. One that inherited it
  // would hold the connection open after we close it.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *why = std::string("no socket pair: ") + std::strerror(errno);
    return nullptr;
  }
  // Its standard error comes to us, never to the program's terminal.
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    *why = std::string("no pipe: ") + std::strerror(errno);
    ::close(sv[0]);
    ::close(sv[1]);
    return nullptr;
  }
  ::fcntl(errors[0], F_SETFL, O_NONBLOCK);
  // The environment is built from nothing: Qt needs no display with the offscreen platform, and
  // HOME names a folder that should not exist.
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=/nonexistent", "LANG=C.UTF-8"};
  for (const char* name : kPassedVariables)
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  // These pointers lead into the strings of env, so env must not change from here until the spawn.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programCopy = program;
  char* argv[] = {programCopy.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order. The copies made by dup2 survive the exec although
  // the originals are close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, sv[1], kPictureHelperSocket);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  // Closes whatever else the program has open above the helper's socket, including descriptors
  // opened without close-on-exec. It stands after the copies because their originals may lie in
  // that range.
  posix_spawn_file_actions_addclosefrom_np(&actions, kPictureHelperSocket + 1);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  SetDefaultSignalsForChild(&attr);
  // A session of its own: no controlling terminal to push keys into or to read from, and the
  // terminal's signals (Ctrl+C) are the program's to act on.
  short flags = 0;
  // The flags are read back and added to, so any that SetDefaultSignalsForChild has set are kept.
  posix_spawnattr_getflags(&attr, &flags);
  posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSID));
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  ::close(errors[1]);
  // posix_spawn returns the error number itself. The child's ends were closed just above; while we
  // held them, neither the socket nor the pipe would report its end when the helper goes.
  if (rc != 0) {
    ::close(sv[0]);
    ::close(errors[0]);
    *why = "cannot start " + program + ": " + std::strerror(rc);
    return nullptr;
  }
  auto helper = std::make_unique<Helper>();
  helper->pid = pid;
  helper->socket = sv[0];
  helper->errors = std::make_unique<ErrorPipe>(errors[0], pid);
  ++alive_;
  ++started_;
  return helper;
}

void PictureHelperPool::GiveBack(std::unique_ptr<Helper> helper, const PictureHelperOptions& options) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ask has already counted the answer just read: with picturesPerHelper at 3, the third answer
    // makes served 3 and the helper is ended. The program is compared with the current options,
    // which may have changed during the request.
    if (helper->served < options.picturesPerHelper && idle_.size() < options.keepIdle &&
        options.program == options_.program && !stopping_) {
      idle_.push_back(std::move(helper));
      // Tested under the lock, so two threads giving back helpers at once do not both start a
      // reaper.
      if (!reaper_.joinable()) {
        try {
          reaper_ = std::thread([this] { Reap(); });
        } catch (const std::system_error&) {
          // Without it the next picture reaps a helper that has ended (Take).
        }
      }
      reapWake_.notify_all();
      return;
    }
  }
  // Reached with the lock released, since End waits for the process.
  End(*helper);
}

// Carries out one exchange and blocks until it is answered, cancelled, timed out or failed.
// out.answered is set when the whole answer has been read, a refusal included.
PictureHelperPool::Answer PictureHelperPool::Ask(const PictureRequest& asked, const Bytes& bytes,
                                                 const std::function<bool()>& cancel, int timeLimitMs) {
  Answer out;
  PictureHelperOptions options = Options();
  const bool document = IsDocumentKind(asked.kind);
  if (document) options.timeLimitMs = options.documentTimeLimitMs;
  // The caller can shorten the limit but not extend it: 10,000 in the options and 3,000 asked
  // gives 3,000, and 0 leaves the options' limit.
  if (timeLimitMs > 0) options.timeLimitMs = std::min(options.timeLimitMs, timeLimitMs);
  // Fixed once, before a helper is taken, so a second try has just the time that is left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeLimitMs);
  const std::string what = "a " + std::to_string(bytes.size) + "-byte " + KindName(asked.kind);
  const uint32_t most = document ? kDocumentMaxInputBytes : kPictureMaxInputBytes;
  if (bytes.size == 0 || bytes.size > most) {
    LogInfo("%s: %s is beyond the %u bytes the picture helper takes", __func__, what.c_str(), most);
    out.answer.status = bytes.size == 0 ? PictureStatus::NotAPicture : PictureStatus::TooLarge;
    return out;
  }
  PictureRequest request = asked;
  // Fits into 32 bits, because the size was compared with a 32-bit limit above.
  request.bytes = static_cast<uint32_t>(bytes.size);
  const std::vector<uint8_t> head = EncodePictureRequest(request);

  // A second try only for a kept helper that ended on its own just as the request was sent.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string why;
    std::unique_ptr<Helper> helper = Take(options, &why);
    if (!helper) {
      LogError("%s: %s: %s", __func__, what.c_str(), why.c_str());
      return out;
    }
    // Read before served is raised: a helper started for this request has served 0 and gets no
    // second try.
    const bool wasKept = helper->served > 0;
    Outcome o = SendAll(helper->socket, *helper->errors, head.data(), head.size(), deadline, cancel);
    if (o == Outcome::Answered)
      o = bytes.data ? SendAll(helper->socket, *helper->errors, bytes.data, bytes.size, deadline, cancel)
                     : SendFile(helper->socket, *helper->errors, bytes.fd, bytes.size, deadline, cancel, &why);
    uint8_t answerHead[kPictureAnswerBytes];
    size_t got = 0;
    if (o == Outcome::Answered)
      o = RecvAll(helper->socket, *helper->errors, answerHead, sizeof answerHead, deadline, cancel, &got);
    PictureAnswer& answer = out.answer;
    uint32_t messageBytes = 0;
    uint64_t pixelBytes = 0;
    // The head is checked against the request before anything is allocated from its numbers; a
    // head that does not pass makes the answer Broken.
    if (o == Outcome::Answered &&
        !ParsePictureAnswer(answerHead, sizeof answerHead, request, &answer, &messageBytes, &pixelBytes, &why))
      o = Outcome::Broken;
    if (o == Outcome::Answered && messageBytes > 0) {
      std::string message(messageBytes, '\0');
      o = RecvAll(helper->socket, *helper->errors, reinterpret_cast<uint8_t*>(message.data()), messageBytes, deadline,
                  cancel);
      answer.message = std::move(message);
    }
    if (o == Outcome::Answered && answer.status == PictureStatus::Ok && document) {
      // Bounded by the protocol's limit for a document's answer.
      try {
        out.document.resize(answer.documentBytes);
        o = RecvAll(helper->socket, *helper->errors, out.document.data(), out.document.size(), deadline, cancel);
      } catch (const std::bad_alloc&) {
        o = Outcome::Broken;
        why = "no memory for a document of " + std::to_string(answer.documentBytes) + " bytes";
      }
    } else if (o == Outcome::Answered && answer.status == PictureStatus::Ok) {
      out.image = QImage(static_cast<int>(answer.imageWidth), static_cast<int>(answer.imageHeight),
                         QImage::Format_ARGB32_Premultiplied);
      // QImage reports a failed allocation as a null image rather than by an exception.
      if (out.image.isNull()) {
        o = Outcome::Broken;
        why = "no memory for " + std::to_string(pixelBytes) + " bytes of pixels";
      }
      // Four bytes a pixel, so a picture 300 wide has rows of 1,200 bytes. They are received
      // straight into the image, without a second buffer.
      const size_t row = size_t{answer.imageWidth} * 4;
      for (int y = 0; o == Outcome::Answered && y < out.image.height(); ++y)
        o = RecvAll(helper->socket, *helper->errors, out.image.scanLine(y), row, deadline, cancel);
    }

    // A helper goes back to the pool when its answer has been read to the last byte. Anything left
    // in the socket would be taken for the head of the next answer.
    if (o == Outcome::Answered) {
      ++helper->served;
      GiveBack(std::move(helper), options);
      out.answered = true;
      if (answer.status != PictureStatus::Ok)
        LogInfo("%s: %s: the picture helper refused it: %s", __func__, what.c_str(), answer.message.c_str());
      return out;
    }
    // Drops a half-filled image or answer, so that neither the caller nor the second try sees it.
    // End must run before the checks below, as it fills in helper->status.
    out = Answer{};
    End(*helper);
    switch (o) {
      case Outcome::Cancelled:
        return out;  // the caller no longer wants it: nothing went wrong with the file
      case Outcome::TimedOut:
        LogInfo("%s: %s: no answer from the picture helper within %d ms; it was ended", __func__, what.c_str(),
                options.timeLimitMs);
        return out;
      case Outcome::Broken:
        LogInfo("%s: %s: the picture helper's answer is broken (%s); it was ended", __func__, what.c_str(), why.c_str());
        return out;
      default:
        break;
    }
    // A kept helper may exit between Take's check and the send. Exit code 0 with no byte of the
    // answer received points to that, so the request goes to another helper. One ended by a signal
    // or an error code is not retried, so a picture that brings its helper down does so once.
    if (attempt == 0 && wasKept && got == 0 && WIFEXITED(helper->status) && WEXITSTATUS(helper->status) == 0) continue;
    LogInfo("%s: %s: the picture helper %s before it answered", __func__, what.c_str(), Describe(helper->status).c_str());
    return out;
  }
  return out;
}

namespace {

// The open file's size, when it is a regular file.
bool RegularSize(int fd, size_t* size) {
  // Writes size on success alone; a folder, a device or a FIFO gives false.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
  *size = static_cast<size_t>(st.st_size);
  return true;
}

}  // namespace

// Turns an answer into the caller's form. A refusal passes on its status with ok left unset;
// without a whole answer the result keeps its defaults.
HelperPicture PictureHelperPool::Picture(const PictureRequest& request, const Bytes& bytes,
                                         const std::function<bool()>& cancel, int timeLimitMs) {
  Answer a = Ask(request, bytes, cancel, timeLimitMs);
  HelperPicture out;
  if (!a.answered) return out;
  out.status = a.answer.status;
  if (a.answer.status != PictureStatus::Ok) return out;
  out.ok = true;
  out.image = std::move(a.image);
  out.natural = QSize(static_cast<int>(a.answer.naturalWidth), static_cast<int>(a.answer.naturalHeight));
  out.unit = a.answer.unit;
  // The sizes travel as whole hundredths: 850 becomes 8.5.
  out.unitWidth = a.answer.unitWidth100 / 100.0;
  out.unitHeight = a.answer.unitHeight100 / 100.0;
  return out;
}

// The bytes stay the caller's and must remain valid until this returns.
HelperPicture PictureHelperPool::Decode(const PictureRequest& request, const uint8_t* data, size_t size,
                                        const std::function<bool()>& cancel, int timeLimitMs) {
  return Picture(request, Bytes{data, -1, size}, cancel, timeLimitMs);
}

// Borrows the descriptor: it is not closed here, and the first size bytes are sent wherever its
// offset stands.
HelperPicture PictureHelperPool::DecodeFile(const PictureRequest& request, int fd, size_t size,
                                            const std::function<bool()>& cancel, int timeLimitMs) {
  return Picture(request, Bytes{nullptr, fd, size}, cancel, timeLimitMs);
}

HelperDocument PictureHelperPool::ReadDocument(PictureKind kind, const std::string& path,
                                               const std::function<bool()>& cancel) {
  HelperDocument out;
  // O_NOFOLLOW refuses a link as the last part of the path. O_NONBLOCK lets the open of a FIFO
  // return at once, and RegularSize then turns it away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  Bytes bytes;
  bytes.fd = fd;
  if (RegularSize(fd, &bytes.size)) {
    PictureRequest request;
    request.kind = kind;
    request.boxWidth = request.boxHeight = 1;
    Answer a = Ask(request, bytes, cancel, 0);
    out.ok = a.answered && a.answer.status == PictureStatus::Ok;
    if (out.ok) out.bytes = std::move(a.document);
  }
  ::close(fd);
  return out;
}

bool IsMetafileFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  uint8_t head[64];
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  // An empty or unreadable file counts as no metafile; a file shorter than 64 bytes is judged by
  // what it has.
  return got > 0 && SniffMetafile(head, static_cast<size_t>(got)) != MetafileKind::None;
}

HelperPicture DecodePictureFile(const std::string& path, int boxWidth, int boxHeight, const std::function<bool()>& cancel,
                                PictureHelperPool& pool) {
  // Never through a link, and never blocked by a FIFO planted at the name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  HelperPicture out;
  size_t size = 0;
  uint8_t head[64];
  // Read at position 0 without moving the offset; on a FIFO it fails, so got is then -1.
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (RegularSize(fd, &size) && got > 0) {
    PictureRequest request;
    request.kind = SniffMetafile(head, static_cast<size_t>(got)) != MetafileKind::None ? PictureKind::Metafile
                                                                                     : PictureKind::Any;
    // A side of 0 or less becomes 1. Without the clamp, -5 would turn into 4,294,967,291 in the
    // cast.
    request.boxWidth = static_cast<uint32_t>(std::clamp<int>(boxWidth, 1, kPictureMaxSide));
    request.boxHeight = static_cast<uint32_t>(std::clamp<int>(boxHeight, 1, kPictureMaxSide));
    out = pool.DecodeFile(request, fd, size, cancel);
  } else if (got == 0) {
    // An empty file is known to be no picture without asking a helper; other failures keep the
    // default status.
    out.status = PictureStatus::NotAPicture;
  }
  ::close(fd);
  return out;
}

bool ReadRtfDocument(const std::string& path, RtfDocument* out, const std::function<bool()>& cancel,
                     PictureHelperPool& pool) {
  HelperDocument read = pool.ReadDocument(PictureKind::RtfDocument, path, cancel);
  if (!read.ok) return false;
  std::string why;
  // The bytes that came back are decoded here with checks of their own, so a malformed document is
  // refused even though the helper reported success.
  if (DecodeRtfDocument(read.bytes.data(), read.bytes.size(), out, &why)) return true;
  LogInfo("%s: %s: the picture helper's document is refused: %s", __func__, path.c_str(), why.c_str());
  return false;
}

CompoundFileFacts ReadCompoundFileFacts(const std::string& path, PictureHelperPool& pool) {
  CompoundFileFacts facts;
  // Only a file that begins as one is sent: the preview's other files need not travel.
  static const uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  uint8_t head[sizeof kMagic] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return facts;
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  // A file shorter than the eight bytes fails on the count, before its content is compared.
  if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head, kMagic, sizeof kMagic) != 0) return facts;
  HelperDocument read = pool.ReadDocument(PictureKind::CompoundFile, path);
  // The answer is a single byte of flags; any other length leaves both facts at their defaults.
  if (!read.ok || read.bytes.size() != 1) return facts;
  facts.opens = read.bytes[0] & kCompoundFileOpens;
  // The office flag counts together with the opens flag and is ignored on its own.
  facts.office = facts.opens && (read.bytes[0] & kCompoundFileOffice);
  return facts;
}

// Returns when the work is done, whichever thread ran it. On the direct path an exception from
// work reaches the caller; one that leaves the worker thread ends the program, so work should
// catch its own.
void AwayFromGuiThread(const std::function<void()>& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) {
    work();
    return;
  }
  std::atomic<bool> done{false};
  // The worker uses work and done by reference, which holds because it is joined before this
  // function returns.
  std::thread worker([&] {
    work();
    done = true;
  });
  UiCtrl::GuiWait::until([&done] { return done.load(); });
  worker.join();
}

}  // namespace FileSelCtrl
