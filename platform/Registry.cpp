#include "platform/Registry.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"

bool RegistryReadString(const char* keyPath, const char* valueName, std::string& out) {
  if (!keyPath || !valueName) return false;
  // The user's settings first, then the file the program came with.
  if (IniFile::TryReadString(GetSettingsDir() + "Registry.ini", keyPath, valueName, out)) return true;
  return !ProgramRunsInPlace() && IniFile::TryReadString(GetModuleDir() + "Registry.ini", keyPath, valueName, out);
}
