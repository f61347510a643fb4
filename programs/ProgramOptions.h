#pragma once
// The command line of the Qt programs: --help and --version answer on stdout and end the program
// with success; an unknown option or a stray argument is a usage error (stderr, exit 64). Qt's
// own display options (-platform, -display, -style, ...) pass, for QApplication to take.

#include <optional>

struct ProgramOptionsInfo {
  const char* name;         // "Selvo"
  const char* description;  // one line for --help
};

// Nothing when the program goes on; else the exit status to end with. Runs before any
// QApplication exists and leaves none behind.
std::optional<int> HandleProgramOptions(int argc, char** argv, const ProgramOptionsInfo& info);

inline constexpr int kUsageError = 64;  // EX_USAGE
