#pragma once
// What the program runs on, written to Kestrix.log at start-up.

#include <string>

// The operating-system line, then the memory lines.
void WriteStartupDiagnostics();
// "OS - <pretty name> <kernel release> <machine> <kernel version> (<major> <minor> <patch> 0)",
// or "Unsupported operating system!" when the kernel cannot be asked; hands the user's
// territory (from LANG) to the usage statistics as text 8198.
void LogOsVersion();

// Parts of the line, for tests: PRETTY_NAME of an os-release text (else "Linux"), and the
// territory of a locale name ("de_AT.UTF-8" -> "AT", "" when there is none).
std::string OsPrettyName(const std::string& osRelease);
std::string LocaleTerritory(const char* localeName);
