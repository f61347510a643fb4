// selvo-test-reporter: stands in for SelvoReport. Records its arguments, its folder, its working
// folder and its open descriptors in "reporter.txt" beside itself.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/Paths.h"

int main(int argc, char** argv) {
  std::set<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) fds.insert(fd);
    }
    closedir(d);
  }
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  std::ofstream out(GetModuleDir() + "reporter.txt", std::ios::app);
  out << "argc " << argc << "\n";
  for (int i = 0; i < argc; ++i) out << "argv " << argv[i] << "\n";
  out << "folder " << GetModuleDir() << "\n";
  out << "cwd " << cwd << "\n";
  out << "fds";
  for (int fd : fds) out << " " << fd;
  out << "\n";
  return 0;
}
