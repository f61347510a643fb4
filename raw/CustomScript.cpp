/*
 * Parses the text scripts that describe a file type: lines of a keyword, a colon and KEY=value
 * fields. Open reads a bounded amount of a file and passes it to OpenBytes, which keeps the text
 * up to a NUL; Validate then takes the lines through CheckLine and stops at the first bad one.
 * GetFileInfo and GetNextSignature use the same ParseName and ParseSignature as that check, so a
 * script that passed Validate yields its name and signatures without further errors. Open and
 * Validate leave the reason for a refusal in error_.
 */
#include "raw/CustomScript.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/FileHandle.h"
#include "platform/SafeFiles.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Script text quoted in a log line: control and non-ASCII bytes become '?', so that a stray LF
// in a script cannot forge a line of the log; long texts are cut.
std::string Printable(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 24)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  if (s.size() > 24) out += "...";
  return out;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf ends the text with a NUL and cuts it at 159 characters, so a longer message is
  // shortened rather than overrun.
  char buffer[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

constexpr const char kHexRule[] = "is not 0x and 1 to 8 hex digits";

}  // namespace

int CScriptProcess::Open(const char* path) {
  Close();
  int fd = -1;
  const int err = OpenRegularFileForRead(path, &fd);
  if (err == EINVAL) {
    error_ = "not a plain file";
    return 0;
  }
  if (err != 0) {
    error_ = std::string("cannot be opened: ") + std::strerror(err);
    return 0;
  }
  CFileHandle file;
  file.Attach(fd);
  FileStatus status;
  if (const int e = GetFileStatus(fd, &status); e != 0) {
    error_ = std::string("cannot be read: ") + std::strerror(e);
    return 0;
  }
  if ((status.permissions & 0222u) == 0) {
    error_ = "read-only";
    return 0;
  }
  // One byte past the limit tells a too-long file, whatever its size said; nothing more is read.
  uint8_t buffer[kCustomScriptMaxBytes + 1];
  int got = 0;
  // A file whose stated size is over the limit is not read at all. A failed read counts as no
  // bytes, which Validate then reports as an empty first line.
  if (status.size <= kCustomScriptMaxBytes) got = std::max(0, file.Read(buffer, static_cast<int>(sizeof buffer)));
  // The larger of stated and read size goes on: a file that says 0 but fills the buffer counts as
  // the limit plus one, which Validate refuses.
  return OpenBytes(buffer, static_cast<size_t>(got), std::max<uint64_t>(status.size, static_cast<uint64_t>(got)));
}

int CScriptProcess::OpenBytes(const uint8_t* data, size_t size, uint64_t fileSize) {
  Close();
  size = std::min(size, kCustomScriptMaxBytes + 1);
  const uint8_t* nul = data ? static_cast<const uint8_t*>(std::memchr(data, 0, size)) : nullptr;
  // The text ends at the first NUL. Bytes after it are ignored by the line checks, yet fileSize_
  // still counts them against the limit.
  if (data) text_.assign(reinterpret_cast<const char*>(data), nul ? static_cast<size_t>(nul - data) : size);
  fileSize_ = std::max<uint64_t>(fileSize, size);
  open_ = true;
  return 1;
}

void CScriptProcess::Close() {
  open_ = false;
  fileSize_ = 0;
  text_.clear();
  error_.clear();
}

int CScriptProcess::Validate() {
  if (!open_) {
    error_ = "no script open";
    return 0;
  }
  // Tested before the lines, because the text of an over-long file is cut or absent and would give
  // a misleading reason.
  if (fileSize_ > kCustomScriptMaxBytes) {
    error_ = Format("file of %" PRIu64 " bytes, more than %zu", fileSize_, kCustomScriptMaxBytes);
    return 0;
  }
  std::string_view line;
  for (int k = 0; GetLine(k, &line); ++k) {
    const std::string why = CheckLine(line);
    if (!why.empty()) {
      error_ = Format("line %d: %s", k + 1, why.c_str());
      return 0;
    }
  }
  error_.clear();
  return 1;
}

int CScriptProcess::GetFileInfo(std::string* name) {
  std::string_view line;
  for (int k = 0; GetLine(k, &line); ++k) {
    if (!SameIgnoringCase(GetKeyword(line), "FILEINFO")) continue;
    std::string why;
    // The first FILEINFO line decides; if it is malformed, later ones are not tried.
    return ParseName(line, name, &why) ? 1 : 0;
  }
  return 0;
}

int CScriptProcess::GetNextSignature(int* line, CustomSignature* signature) {
  std::string_view text;
  // *line is the caller's cursor, a zero-based line index. A FILESIGN at index 1 sets it to 2, so
  // the next call resumes after it; when none is left it stays unchanged.
  for (int k = std::max(0, *line); GetLine(k, &text); ++k) {
    if (!SameIgnoringCase(GetKeyword(text), "FILESIGN")) continue;
    CustomSignature parsed;
    std::string why;
    if (!ParseSignature(text, &parsed, &why)) continue;  // only when the script was not validated
    *signature = parsed;
    *line = k + 1;
    return 1;
  }
  return 0;
}

bool CScriptProcess::GetLine(int k, std::string_view* line) const {
  if (!open_ || k < 0) return false;
  // Lines are views into text_, so they are valid only until the next Open, OpenBytes or Close.
  // Only CR LF parts lines; a lone LF stays inside one.
  std::string_view rest(text_);
  for (int i = 0;; ++i) {
    const size_t end = rest.find("\r\n");
    if (i == k) {
      *line = Trim(rest.substr(0, end));
      return true;
    }
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 2);
  }
}

int CScriptProcess::GetLineCount() const {
  if (!open_) return 0;
  int count = 1;
  for (size_t at = text_.find("\r\n"); at != std::string::npos; at = text_.find("\r\n", at + 2)) ++count;
  return count;
}

std::string_view CScriptProcess::GetKeyword(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return Trim(line.substr(0, colon));
}

std::string_view CScriptProcess::GetKeyValue(std::string_view line, std::string_view key) {
  if (key.empty()) return {};
  // The key is matched in its exact letter case, unlike the keywords, and only its first
  // occurrence is looked at.
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  const size_t eq = line.find('=', at);
  if (eq == std::string_view::npos) return {};
  // Everything from the key to the '=' must be the key alone, trailing blanks aside: "TYPE ="
  // passes, while "TYPES=" leaves "TYPES" and is refused.
  std::string_view before = line.substr(at, eq - at);
  while (!before.empty() && IsBlank(before.back())) before.remove_suffix(1);
  if (before != key) return {};  // the name is part of a longer word or of another key's text
  size_t start = eq + 1;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start >= line.size()) return {};
  // A quoted value keeps its quotes and runs to the last quote of the line, so it may hold blanks
  // and inner quotes. With a single quote on the line both positions coincide and one character
  // comes back.
  if (line[start] == '"') return line.substr(start, line.rfind('"') - start + 1);
  const size_t end = line.find_first_of(" \t\n", start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool CScriptProcess::ParseHexNumber(std::string_view text, uint64_t* value) {
  // 3 to 10 characters means the prefix and 1 to 8 digits, so the value fits in 32 bits. "0x1F"
  // gives 1, then 1 * 16 + 15 = 31.
  if (text.size() < 3 || text.size() > 10) return false;
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  uint64_t v = 0;
  for (char c : text.substr(2)) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

std::string CScriptProcess::CheckLine(std::string_view line) {
  line = Trim(line);
  if (line.empty()) return "empty line";
  if (line.find(':') == std::string_view::npos) return "no ':' after the keyword";
  const std::string_view keyword = GetKeyword(line);
  std::string why;
  if (SameIgnoringCase(keyword, "REMARK")) return {};
  if (SameIgnoringCase(keyword, "FILEINFO")) {
    std::string name;
    ParseName(line, &name, &why);
    return why;
  }
  if (SameIgnoringCase(keyword, "FILESIGN")) {
    CustomSignature signature;
    ParseSignature(line, &signature, &why);
    return why;
  }
  return "keyword \"" + Printable(keyword) + "\" is not FILEINFO, FILESIGN or REMARK";
}

bool CScriptProcess::ParseName(std::string_view line, std::string* name, std::string* why) {
  const std::string_view value = GetKeyValue(line, "EXTNAME");
  if (value.size() < 2) {
    *why = "EXTNAME missing or shorter than 2 characters";
    return false;
  }
  // The first and last characters are the quotes of a well-formed script; they are not checked.
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (inner.empty()) {
    *why = "EXTNAME empty";
    return false;
  }
  if (inner.size() > kCustomTypeNameMaxBytes) {
    *why = Format("EXTNAME of %zu bytes, more than %zu", inner.size(), kCustomTypeNameMaxBytes);
    return false;
  }
  name->clear();
  for (char c : inner) name->push_back(AsciiUpper(c));
  return true;
}

bool CScriptProcess::ParseSignature(std::string_view line, CustomSignature* signature, std::string* why) {
  uint64_t offset = 0;
  if (!ParseHexNumber(GetKeyValue(line, "OFFSET"), &offset)) {
    *why = Format("OFFSET %s", kHexRule);
    return false;
  }
  if (offset > kCustomSignatureMaxOffset) {
    *why = Format("OFFSET 0x%" PRIX64 " above 0x%X", offset, kCustomSignatureMaxOffset);
    return false;
  }
  const std::string_view type = GetKeyValue(line, "TYPE");
  const bool isChar = SameIgnoringCase(type, "CHAR");
  if (!isChar && !SameIgnoringCase(type, "BYTE")) {
    *why = "TYPE is not CHAR or BYTE";
    return false;
  }
  const std::string_view value = GetKeyValue(line, "VALUE");
  if (value.empty()) {
    *why = "VALUE missing or empty";
    return false;
  }
  // Unquoted values stop at a blank, so the list 0x1, 0x2 arrives as "0x1," and is refused here
  // rather than cut to one number.
  if (value.back() == ',') {
    *why = "VALUE ends with ','";
    return false;
  }
  // Built apart and copied out at the end, so a refused line leaves the caller's signature as it
  // was.
  CustomSignature out;
  out.offset = static_cast<uint32_t>(offset);
  if (isChar) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
      *why = "CHAR VALUE not in double quotes";
      return false;
    }
    const std::string_view text = value.substr(1, value.size() - 2);
    if (text.size() > kCustomSignatureMaxLength) {
      *why = Format("CHAR VALUE of %zu bytes, more than %u", text.size(), kCustomSignatureMaxLength);
      return false;
    }
    std::memcpy(out.value, text.data(), text.size());
    out.length = static_cast<uint32_t>(text.size());
  } else {
    std::string_view rest = value;
    std::string_view item;
    uint32_t count = 0;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      item = rest.substr(0, comma);
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
      if (item.empty()) continue;  // a run of commas is one separator
      // Tested before the write, so count never indexes past the maximum length.
      if (count == kCustomSignatureMaxLength) {
        *why = Format("BYTE VALUE of more than %u numbers", kCustomSignatureMaxLength);
        return false;
      }
      uint64_t byte = 0;
      if (!ParseHexNumber(item, &byte)) {
        *why = Format("BYTE item %u %s", count + 1, kHexRule);
        return false;
      }
      if (byte > 0xFF) {
        *why = Format("BYTE item %u 0x%" PRIX64 " above 0xFF", count + 1, byte);
        return false;
      }
      out.value[count++] = static_cast<uint8_t>(byte);
    }
    // item still holds the last number, which cannot be empty because a trailing comma was refused
    // above. Earlier numbers may carry leading zeros: 0x0012,0x34 passes, 0x34,0x0012 does not.
    if (item.size() > 4) {
      *why = "last BYTE item longer than 4 characters";
      return false;
    }
    out.length = count;
  }
  *signature = out;
  return true;
}
