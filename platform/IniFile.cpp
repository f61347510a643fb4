#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Settings and language files are small; anything larger is not one of ours.
constexpr size_t kMaxIniBytes = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view StripQuotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// The bytes of the file, or nullopt when it cannot be read.
std::optional<std::string> ReadAll(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxIniBytes) {
    close(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    data.append(buf, static_cast<size_t>(r));
    if (data.size() > kMaxIniBytes) {
      close(fd);
      return std::nullopt;
    }
  }
  close(fd);
  return data;
}

struct Line {
  size_t begin;       // first byte of the line
  size_t contentEnd;  // before CR LF / LF
  size_t end;         // after the line break (or at the end of the file)
};

enum class Kind { Blank, Comment, Section, Entry, Other };

struct Classified {
  Kind kind;
  std::string_view name;   // section name or key
  std::string_view value;  // entry value, trimmed, quotes stripped
};

class Document {
 public:
  explicit Document(std::string text) : text_(std::move(text)) {
    size_t pos = 0;
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // UTF-8 BOM
    while (pos < text_.size()) {
      size_t nl = text_.find('\n', pos);
      size_t end = nl == std::string::npos ? text_.size() : nl + 1;
      size_t contentEnd = nl == std::string::npos ? text_.size() : nl;
      if (contentEnd > pos && text_[contentEnd - 1] == '\r') --contentEnd;
      lines_.push_back({pos, contentEnd, end});
      pos = end;
    }
  }

  const std::string& text() const { return text_; }
  const std::vector<Line>& lines() const { return lines_; }

  Classified Classify(size_t i) const {
    const Line& l = lines_[i];
    std::string_view s = Trim(std::string_view(text_).substr(l.begin, l.contentEnd - l.begin));
    if (s.empty()) return {Kind::Blank, {}, {}};
    if (s.front() == ';') return {Kind::Comment, {}, {}};
    if (s.front() == '[') {
      std::string_view inner = s.substr(1);
      size_t close = inner.find(']');
      if (close != std::string_view::npos) inner = inner.substr(0, close);
      return {Kind::Section, Trim(inner), {}};
    }
    size_t eq = s.find('=');
    if (eq == std::string_view::npos) return {Kind::Other, {}, {}};
    return {Kind::Entry, Trim(s.substr(0, eq)), StripQuotes(Trim(s.substr(eq + 1)))};
  }

  // Line range [first, last) of the first section called name (first = its header line);
  // nullopt when there is none.
  std::optional<std::pair<size_t, size_t>> FindSection(std::string_view name) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      Classified c = Classify(i);
      if (c.kind != Kind::Section || !EqualsNoCase(c.name, name)) continue;
      size_t j = i + 1;
      while (j < lines_.size() && Classify(j).kind != Kind::Section) ++j;
      return std::make_pair(i, j);
    }
    return std::nullopt;
  }

  std::optional<size_t> FindKey(std::pair<size_t, size_t> section, std::string_view key) const {
    for (size_t i = section.first + 1; i < section.second; ++i) {
      Classified c = Classify(i);
      if (c.kind == Kind::Entry && EqualsNoCase(c.name, key)) return i;
    }
    return std::nullopt;
  }

  // The file's line break: CR LF when its first line uses it, else LF.
  std::string_view Eol() const {
    for (const Line& l : lines_)
      if (l.end > l.contentEnd) return l.end - l.contentEnd == 2 ? "\r\n" : "\n";
    return "\n";
  }

 private:
  std::string text_;
  std::vector<Line> lines_;
};

std::optional<std::string> Lookup(const std::string& path, const char* section, const char* key) {
  if (!section || !key) return std::nullopt;
  std::optional<std::string> text = ReadAll(path);
  if (!text) return std::nullopt;
  Document doc(std::move(*text));
  auto sec = doc.FindSection(Trim(section));
  if (!sec) return std::nullopt;
  auto line = doc.FindKey(*sec, Trim(key));
  if (!line) return std::nullopt;
  return std::string(doc.Classify(*line).value);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Writes data next to path and renames it over path, so readers see the old or the new file.
bool ReplaceFile(const std::string& path, const std::string& data) {
  std::string tmpl = path + ".tmpXXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  fchmod(fd, stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(w);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(name.data());
  return ok;
}

}  // namespace

int64_t ParseLeadingInt64(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate negatively so that INT64_MIN parses; saturate instead of overflowing.
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (v < (INT64_MIN + digit) / 10) return negative ? INT64_MIN : INT64_MAX;
    v = v * 10 - digit;
  }
  if (negative) return v;
  return v == INT64_MIN ? INT64_MAX : -v;
}

std::string IniFile::ReadString(const std::string& path, const char* section, const char* key,
                                const char* defaultValue) {
  std::optional<std::string> v = Lookup(path, section, key);
  if (v) return *v;
  return defaultValue ? defaultValue : "";
}

bool IniFile::TryReadString(const std::string& path, const char* section, const char* key,
                            std::string& out) {
  std::optional<std::string> v = Lookup(path, section, key);
  if (!v) return false;
  out = std::move(*v);
  return true;
}

bool IniFile::HasKey(const std::string& path, const char* section, const char* key) {
  return Lookup(path, section, key).has_value();
}

int32_t IniFile::ReadInt(const std::string& path, const char* section, const char* key,
                         int32_t defaultValue) {
  std::optional<std::string> v = Lookup(path, section, key);
  if (!v || v->empty()) return defaultValue;
  // Like the 32-bit profile API: the low 32 bits of the parsed number.
  return static_cast<int32_t>(static_cast<uint32_t>(ParseLeadingInt64(*v)));
}

int64_t IniFile::ReadInt64(const std::string& path, const char* section, const char* key,
                           int64_t defaultValue) {
  std::optional<std::string> v = Lookup(path, section, key);
  if (!v || v->empty()) return defaultValue;
  return ParseLeadingInt64(*v);
}

bool IniFile::WriteString(const std::string& path, const char* section, const char* key,
                          const std::string& value) {
  if (!section || !key) return false;
  std::string_view sectionName = Trim(section);
  std::string_view keyName = Trim(key);
  // A line break, a '=' in the key or a ']' in the section would make another file structure.
  if (sectionName.empty() || keyName.empty() || HasLineBreak(sectionName) ||
      HasLineBreak(keyName) || HasLineBreak(value) || keyName.find('=') != std::string_view::npos ||
      keyName.front() == '[' || keyName.front() == ';' ||
      sectionName.find(']') != std::string_view::npos)
    return false;

  std::optional<std::string> existing = ReadAll(path);
  if (!existing) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return false;  // there but unreadable: leave it alone
    existing = std::string();
  }
  Document doc(std::move(*existing));
  const std::string& text = doc.text();
  const std::string eol(doc.Eol());
  std::string out;
  out.reserve(text.size() + keyName.size() + value.size() + sectionName.size() + 8);

  auto sec = doc.FindSection(sectionName);
  if (!sec) {
    out = text;
    if (!out.empty() && out.back() != '\n') out += eol;
    out.append("[").append(sectionName).append("]").append(eol);
    out.append(keyName).append("=").append(value).append(eol);
    return ReplaceFile(path, out);
  }
  const std::vector<Line>& lines = doc.lines();
  if (auto k = doc.FindKey(*sec, keyName)) {
    const Line& l = lines[*k];
    // The key keeps its spelling and the line its break; only the value changes.
    std::string_view keyText = doc.Classify(*k).name;
    out.append(text, 0, l.begin);
    out.append(keyText).append("=").append(value);
    out.append(text, l.contentEnd, std::string::npos);
    return ReplaceFile(path, out);
  }
  // New key after the last non-blank line of the section (blank lines before the next
  // section stay where they are).
  size_t after = sec->first;
  for (size_t i = sec->first + 1; i < sec->second; ++i)
    if (doc.Classify(i).kind != Kind::Blank) after = i;
  const Line& l = lines[after];
  out.append(text, 0, l.end);
  if (l.end == l.contentEnd) out += eol;  // last line of the file had no break
  out.append(keyName).append("=").append(value).append(eol);
  out.append(text, l.end, std::string::npos);
  return ReplaceFile(path, out);
}

bool IniFile::WriteInt(const std::string& path, const char* section, const char* key,
                       int64_t value) {
  return WriteString(path, section, key, std::to_string(value));
}
