/*
 * Names exceptions and writes them to the error log. LogExt2Exception gets the class name from
 * Ext2ExceptionName, tells the main log, then passes name and message as one string to Append,
 * which AppendExt2ErrorLog uses too. The file is opened and closed for each entry, so no
 * descriptor is kept between calls. A failure comes back from AppendToErrorLog as an errno value
 * and ends as a line in the main log.
 */
#include "fs/ext2/Ext2Error.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SafeFiles.h"

// Returns string literals, so what() can hand out the pointer without allocating, and it stays
// valid after the exception is gone.
const char* CStructuredException::NameOfExceptionCode(unsigned code) {
  switch (code) {
    case 0x80000001: return "EXCEPTION_GUARD_PAGE";
    case 0x80000002: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case 0x80000003: return "EXCEPTION_BREAKPOINT";
    case 0x80000004: return "EXCEPTION_SINGLE_STEP";
    case 0xC0000005: return "EXCEPTION_ACCESS_VIOLATION";
    case 0xC0000006: return "EXCEPTION_IN_PAGE_ERROR";
    case 0xC0000008: return "EXCEPTION_INVALID_HANDLE";
    case 0xC000001D: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case 0xC0000025: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC0000026: return "EXCEPTION_INVALID_DISPOSITION";
    case 0xC000008C: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case 0xC000008D: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case 0xC000008E: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case 0xC000008F: return "EXCEPTION_FLT_INEXACT_RESULT";
    case 0xC0000090: return "EXCEPTION_FLT_INVALID_OPERATION";
    case 0xC0000091: return "EXCEPTION_FLT_OVERFLOW";
    case 0xC0000092: return "EXCEPTION_FLT_STACK_CHECK";
    case 0xC0000093: return "EXCEPTION_FLT_UNDERFLOW";
    case 0xC0000094: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case 0xC0000095: return "EXCEPTION_INT_OVERFLOW";
    case 0xC0000096: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC00000FD: return "EXCEPTION_STACK_OVERFLOW";
    default: return "EXCEPTION_UNKNOWN";
  }
}

namespace {

// Appends one piece of text in one write; 0 or an errno value.
int AppendToErrorLog(const std::string& text) {
  const std::string path = GetStateDir() + "Ext2Error.log";
  // Root may run the scan: a link planted at the name must not redirect the write.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  struct stat st;
  int err = 0;
  // Tests the open descriptor rather than the path, so the file checked is the one written, even
  // if the name is replaced in between.
  if (fstat(fd, &st) != 0) {
    // Saved at once, because close may overwrite errno.
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  } else {
    err = WriteAll(fd, text.data(), text.size());
  }
  close(fd);
  return err;
}

void Append(const std::string& text) {
  if (const int err = AppendToErrorLog(text))
    LogInfo("%s: Ext2Error.log refused the entry (errno %d): %s", __func__, err, text.c_str());
}

}  // namespace

void AppendExt2ErrorLog(const char* text) {
  if (!text) return;
  Append(std::string(text) + "\n");
}

std::string Ext2ExceptionName(const std::exception& e) {
  // Through a reference to a polymorphic class, typeid gives the class actually thrown, not
  // std::exception.
  const char* mangled = typeid(e).name();
  int status = 0;
  // The result is malloc'ed, hence free as the deleter. "18CExt2BadSuperBlock" becomes
  // "CExt2BadSuperBlock"; if demangling fails, the mangled name is returned.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

void LogExt2Exception(const std::exception& e) {
  const std::string name = Ext2ExceptionName(e);
  LogInfo("Ext2/Ext3: %s: %s", name.c_str(), e.what());
  Append(name + "\n" + e.what() + "\n");
}
