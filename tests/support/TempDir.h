#pragma once
// A private temporary folder (mkdtemp, mode 0700) removed with everything in it at the end of
// the test, and a program-folder override that makes GetModuleDir() answer that folder.

#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir();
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
