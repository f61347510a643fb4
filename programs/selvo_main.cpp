#include <cstdio>

#include "fs/volume/FileSystems.h"

int main() {
  // Before anything enumerates volumes or loads results: the file systems' analysers and
  // properties kinds.
  InstallFileSystemAnalyzers();
  std::fputs("Selvo: the user interface is not built yet\n", stderr);
  return 1;
}
