/*
 * Gives a test its own folder on disk and can point the program's module folder at it, resetting
 * the cached program state on both entry and exit.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/Language.h"
#include "platform/Log.h"
#include "platform/OwnLog.h"
#include "platform/Paths.h"
#include "platform/ResourceXml.h"

namespace testsupport {

namespace {

std::string DefaultTempParent() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

}  // namespace

std::string MemoryTempParent() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : DefaultTempParent();
}

TempDir::TempDir() : TempDir(DefaultTempParent()) {}

TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/selvo-test-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

static void ResetProgramState() {
  ResetLogForTesting();
  ResetOwnLogForTesting();
  ResetLanguageForTesting();
  ResetResourceXmlForTesting();
}

ProgramDirOverride::ProgramDirOverride() {
  SetModuleDirForTesting(dir_.dirWithSlash());
  ResetProgramState();
}

ProgramDirOverride::~ProgramDirOverride() {
  // dir_ is destroyed after this body, so the state is reset while the folder still exists.
  SetModuleDirForTesting("");
  ResetProgramState();
}

}  // namespace testsupport
