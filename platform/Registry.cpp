#include "platform/Registry.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"

bool RegistryReadString(const char* keyPath, const char* valueName, std::string& out) {
  if (!keyPath || !valueName) return false;
  return IniFile::TryReadString(GetModuleDir() + "Registry.ini", keyPath, valueName, out);
}
