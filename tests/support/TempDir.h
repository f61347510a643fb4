#pragma once
// A private temporary folder (mkdtemp, mode 0700) removed with everything in it at the end of
// the test, and a program-folder override that makes GetModuleDir() answer that folder.

#include <string>

namespace testsupport {

// /dev/shm where it is a folder, else the usual temporary folder.
std::string MemoryTempParent();

class TempDir {
 public:
  TempDir();
  // Below parent instead (MemoryTempParent(): a folder held in memory, where flushes to a disk
  // cost nothing, for tests that write thousands of files and judge something else).
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }          // without trailing '/'
  std::string dirWithSlash() const { return path_ + "/"; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// While alive, GetModuleDir() returns the temporary folder, and the logs, language state and
// layout document start afresh there. Restores the real program folder at the end.
class ProgramDirOverride {
 public:
  ProgramDirOverride();
  ~ProgramDirOverride();
  const TempDir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
};

}  // namespace testsupport
