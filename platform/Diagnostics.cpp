/*
 * Logs the operating system and then the memory state at start-up. LogOsVersion takes the kernel's
 * fields from uname and the distribution's name from OsPrettyName, then passes LocaleTerritory's
 * result to the usage reporter. Both helpers work only on the text they are given.
 */
#include "platform/Diagnostics.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/CrashHandler.h"
#include "platform/Log.h"
#include "platform/UsageReporter.h"

void WriteStartupDiagnostics() {
  LogOsVersion();
  LogMemoryStatus();
}

// The first non-empty PRETTY_NAME wins. Quotes are dropped only when both ends carry the same one,
// so a lone quote stays.
std::string OsPrettyName(const std::string& osRelease) {
  std::istringstream lines(osRelease);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) return value;
  }
  return "Linux";
}

std::string LocaleTerritory(const char* localeName) {
  if (!localeName) return "";
  std::string name(localeName);
  const size_t underscore = name.find('_');
  if (underscore == std::string::npos) return "";
  const size_t end = name.find_first_of(".@", underscore + 1);
  return name.substr(underscore + 1,
                     end == std::string::npos ? std::string::npos : end - underscore - 1);
}

void LogOsVersion() {
  utsname system{};
  if (uname(&system) != 0) {
    LogInfo("Unsupported operating system!");
    return;
  }
  std::string osRelease;
  {
    // An unreadable file leaves the text empty, and OsPrettyName then answers "Linux".
    std::ifstream file("/etc/os-release");
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      osRelease = text.str();
    }
  }
  int major = 0, minor = 0, patch = 0;
  // Parts that sscanf cannot reach keep their zeros: "6.8.0-45-generic" gives 6 8 0, "6.9-rc1"
  // gives 6 9 0.
  std::sscanf(system.release, "%d.%d.%d", &major, &minor, &patch);
  LogInfo("OS - %s %s %s %s (%d %d %d %d)", OsPrettyName(osRelease).c_str(), system.release,
          system.machine, system.version, major, minor, patch, 0);
  const std::string territory = LocaleTerritory(std::getenv("LANG"));
  GetUsageReporter().SetText(8198, territory.c_str());
}
