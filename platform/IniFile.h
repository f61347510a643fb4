#pragma once
// INI files with Windows profile semantics: case-insensitive section and key, the first match
// wins, blanks around names and values trimmed, one pair of surrounding quotes stripped,
// ';' comment lines, UTF-8 with an optional BOM, LF or CR LF. Integers read like atoi.
// A write replaces the first match in place (or appends the key at the end of its section, or
// the section at the end of the file), keeps every other line byte for byte, and lands through
// rename() of a temporary file in the same folder.

#include <cstdint>
#include <string>

class IniFile {
 public:
  static std::string ReadString(const std::string& path, const char* section, const char* key,
                                const char* defaultValue = "");
  // True and the value when the key is present (an empty value is present).
  static bool TryReadString(const std::string& path, const char* section, const char* key,
                            std::string& out);
  static bool HasKey(const std::string& path, const char* section, const char* key);
  static int32_t ReadInt(const std::string& path, const char* section, const char* key,
                         int32_t defaultValue);
  static int64_t ReadInt64(const std::string& path, const char* section, const char* key,
                           int64_t defaultValue);
  static bool WriteString(const std::string& path, const char* section, const char* key,
                          const std::string& value);
  static bool WriteInt(const std::string& path, const char* section, const char* key,
                       int64_t value);
};

// atoi-like parse: leading blanks, optional sign, digits up to the first non-digit; 0 if none.
int64_t ParseLeadingInt64(const std::string& text);
