#pragma once
// Read-only stand-in for the HKLM values the program reads: "Registry.ini" in the settings folder,
// else the one installed with the program; one section per key path (e.g.
// [SOFTWARE\Bravik\Data recovery]), any case.

#include <string>

// True and the value when the key path holds the value name; false when the file, the section
// or the value is missing. An empty value is present.
bool RegistryReadString(const char* keyPath, const char* valueName, std::string& out);
