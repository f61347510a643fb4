// selvo-test-child: stands in for Selvo under a real launcher. It installs the crash filter first,
// as Selvo's main does, then runs the line of "plan.txt" (in its folder) that matches its run
// number, commands separated by ';':
//   exit N | fault | oom | raw N | log TEXT | sleep SECONDS | waitfile NAME | gone PID
// and records "run N pid P crash INODE memory INODE" in "child.txt".

#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Alloc.h"
#include "platform/CrashHandler.h"
#include "platform/Language.h"
#include "platform/Paths.h"
#include "platform/SharedLog.h"
#include "storage/ScanSettings.h"

// The crash road is under test: the sanitizers must leave the fault signals to it, and a failed
// allocation must reach the program's out-of-memory path instead of ending in a sanitizer report.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:allocator_may_return_null=1";
}

namespace {

void* g_page = nullptr;

__attribute__((no_sanitize("address", "undefined"), noinline)) void Fault() {
  *static_cast<volatile int*>(g_page) = 1;
}

std::string Inode(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return "-";
  return std::to_string(st.st_ino);
}

void Append(const std::string& file, const std::string& text) {
  std::ofstream out(GetModuleDir() + file, std::ios::app);
  out << text;
}

void Notice(const char* text) { Append("notice.txt", std::string(text) + "\n"); }

}  // namespace

int main() {
  InstallCrashFilter();
  SetCrashRawFlag(&GetScanSettings().bScanRaw);
  SetOutOfMemoryNotice(Notice);
  SetCurrentLanguageFile(0, "English.dat");

  const std::string dir = GetModuleDir();
  int run = 0;
  {
    std::ifstream in(dir + "runs.txt");
    in >> run;
  }
  {
    std::ofstream out(dir + "runs.txt", std::ios::trunc);
    out << run + 1;
  }
  Append("child.txt", "run " + std::to_string(run) + " pid " + std::to_string(getpid()) + " crash " +
                          Inode(CrashEventDescriptorForTesting(false)) + " memory " +
                          Inode(CrashEventDescriptorForTesting(true)) + "\n");

  std::string plan = "exit 0";
  {
    std::ifstream in(dir + "plan.txt");
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
      if (i == run) plan = line;
    }
  }
  std::stringstream commands(plan);
  std::string command;
  while (std::getline(commands, command, ';')) {
    std::string verb = command.substr(0, command.find(' '));
    std::string arg = command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ') + 1);
    if (verb == "exit") return std::atoi(arg.c_str());
    if (verb == "fault") {
      g_page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      char text[64];
      std::snprintf(text, sizeof text, "%lx\n", reinterpret_cast<unsigned long>(g_page));
      Append("page.txt", text);
      Fault();
    }
    if (verb == "raw") GetScanSettings().bScanRaw = std::atoi(arg.c_str());
    if (verb == "oom") (void)CheckedAlloc(size_t{1} << 46);
    if (verb == "log") {
      CFileMappingLog writer(0);
      std::string line = arg + "\n";
      if (!writer.Write(line.data(), static_cast<uint32_t>(line.size()))) Append("child.txt", "log refused\n");
    }
    if (verb == "gone") {
      // Whether the process of the first run is gone (ended and reaped) now.
      std::string pid = arg;
      Append("child.txt", "first " + std::string(access(("/proc/" + pid).c_str(), F_OK) == 0 ? "alive" : "gone") + "\n");
    }
    if (verb == "sleep") sleep(static_cast<unsigned>(std::atoi(arg.c_str())));
    if (verb == "waitfile") {
      while (access((dir + arg).c_str(), F_OK) != 0) usleep(20000);
    }
  }
  return 0;
}
