#pragma once
// The reader of a user-defined file type's script ("*.fhs"): a small text that names the type
// and lists byte signatures that the first sector of such a file carries at fixed offsets.
//
//   REMARK: my own picture type
//   FILEINFO: EXTNAME="MYPIC"
//   FILESIGN: OFFSET=0x00 TYPE=BYTE VALUE=0x4D,0x59,0x50
//
// The format, strictly:
// - At most 1024 bytes (a longer file is invalid); the text ends at the first NUL byte.
// - Lines are separated by CR LF only; the text after the last CR LF is a line too, so a file
//   ending in CR LF ends with an empty line. Each line is trimmed of blanks and tabs.
// - Every line is "KEYWORD: rest", the keyword (before the first ':', trimmed) being FILEINFO,
//   FILESIGN or REMARK in any letter case. Any other keyword, a missing ':' or an empty line
//   makes the whole script invalid. REMARK lines are comments.
// - Keys (case matters): the first occurrence of the key's name in the line, followed up to the
//   next '=' by nothing but blanks and tabs. Otherwise the key is missing, and its value empty.
//   After '=' blanks and tabs are skipped; a value starting with '"' runs to the line's last
//   '"', any other to the first blank, tab or LF.
// - FILEINFO EXTNAME=: the value without its first and last character (the quotes), 1 to 16
//   bytes, ASCII letters upper-cased: the type's name, its file extension.
// - FILESIGN OFFSET= hex number at most 0x1F0; TYPE= CHAR or BYTE (any case); VALUE= not empty,
//   not ending in ','. CHAR: up to 16 bytes between the double quotes at both ends. BYTE: up
//   to 16 hex numbers of at most 0xFF, separated by commas (a run of commas is one separator),
//   the last written in at most 4 characters.
// - Hex numbers: "0x" or "0X" and 1 to 8 hex digits.
//
// The whole script is read once into memory; every operation works on that copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kCustomScriptMaxBytes = 1024;
inline constexpr uint32_t kCustomSignatureMaxOffset = 0x1F0;  // 496: offset + 16 stays in 512
inline constexpr uint32_t kCustomSignatureMaxLength = 16;
inline constexpr size_t kCustomTypeNameMaxBytes = 16;

struct CustomSignature {
  uint32_t offset = 0;  // 0 to 496
  uint32_t length = 0;  // 0 to 16; 0 matches every sector
  uint8_t value[260] = {};
};

class CScriptProcess {
 public:
  CScriptProcess() = default;
  CScriptProcess(const CScriptProcess&) = delete;
  CScriptProcess& operator=(const CScriptProcess&) = delete;

  // Opens the script read-only and keeps its first 1025 bytes. Fails for a file that cannot be
  // opened, is not a regular file (a FIFO or a folder never blocks the caller), or has no write
  // permission bit at all: a read-only script is left alone. GetError says why.
  int Open(const char* path);
  // The same from bytes in memory; fileSize is the size of the whole file they came from.
  int OpenBytes(const uint8_t* data, size_t size, uint64_t fileSize);
  void Close();

  // Nonzero when a script is open, is at most 1024 bytes long and every line keeps the format.
  int Validate();
  // The name of the first FILEINFO line; 0 and the name untouched without one.
  int GetFileInfo(std::string* name);
  // The next FILESIGN line from *line on (lines count from 0): parses it, moves *line past it
  // and answers nonzero; 0 when there is none.
  int GetNextSignature(int* line, CustomSignature* signature);

  // Line k, trimmed; false past the last line.
  bool GetLine(int k, std::string_view* line) const;
  int GetLineCount() const;
  // The text before the first ':' of a trimmed line, trimmed; empty without a ':'.
  static std::string_view GetKeyword(std::string_view line);
  // The value of key in the line; empty when the key is missing.
  static std::string_view GetKeyValue(std::string_view line, std::string_view key);
  // Empty when the line keeps the format; else the rule it breaks.
  static std::string CheckLine(std::string_view line);
  // "0x"/"0X" and 1 to 8 hex digits, read into 64 bits so that no value wraps.
  static bool ParseHexNumber(std::string_view text, uint64_t* value);

  // Why the last Open or Validate failed, e.g. "line 3: OFFSET 0x1F1 above 0x1F0" (lines
  // counted from 1, as an editor shows them).
  const std::string& GetError() const { return error_; }

 private:
  static bool ParseSignature(std::string_view line, CustomSignature* signature, std::string* why);
  static bool ParseName(std::string_view line, std::string* name, std::string* why);

  bool open_ = false;
  uint64_t fileSize_ = 0;
  std::string text_;  // the bytes up to the first NUL, at most 1025 read
  std::string error_;
};
