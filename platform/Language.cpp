/*
 * Holds the chosen UI language for the whole process and derives texts, font face and number
 * format from it. The file path is guarded by g_mutex, while face and id are atomics that readers
 * load without the lock. GetLangString takes a copy of the path first, so the language file is
 * read with the lock already released.
 */
#include "platform/Language.h"

#include <atomic>
#include <charconv>
#include <mutex>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

constexpr size_t kMaxLangChars = 1023;

std::mutex g_mutex;
std::string g_languageFile;  // guarded by g_mutex; empty: no language chosen
std::atomic<const char*> g_fontFace{nullptr};
std::atomic<int> g_languageId{0};

const char* FaceFor(int languageId) { return languageId == 1 ? "Meiryo UI" : "Arial"; }

// At most maxChars characters of UTF-8 text, never cutting one.
void LimitChars(std::string& text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only first bytes count. With maxChars 1,
    // "aé" is cut at index 1, before both bytes of "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++chars > maxChars) {
      text.resize(i);
      return;
    }
  }
}

}  // namespace

std::string GetLangString(const char* key) {
  if (!key) return {};
  const std::string path = CurrentLanguageFilePath();
  if (path.empty()) return {};
  // Read on every call, never cached, so that a new language file counts at once.
  std::string raw = IniFile::ReadString(path, "string", key, "");
  // The limit applies before decoding, so a backslash-n pair counts as two characters here.
  LimitChars(raw, kMaxLangChars);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

std::string& GetLangString(std::string& out, const char* key) {
  out = GetLangString(key);
  return out;
}

int SetCurrentLanguageFile(int languageId, const char* fileName) {
  if (!fileName) return -1;
  // Face and id change even when the path proves too long and 0 is returned; a null name changes
  // nothing.
  g_fontFace.store(FaceFor(languageId));
  g_languageId.store(languageId);
  char path[kPathBufferSize];
  std::lock_guard<std::mutex> lock(g_mutex);
  if (FormatToPathBuffer(path, "%s%s", GetModuleDir().c_str(), fileName) < 0) {
    // A cut path would name another file: no language file rather than a wrong one.
    g_languageFile.clear();
    return 0;
  }
  g_languageFile = path;
  return static_cast<int>(Utf8ToUtf16(g_languageFile).size()) + 1;
}

int SelectDefaultFontFace(int languageId) {
  g_fontFace.store(FaceFor(languageId));
  g_languageId.store(languageId);
  return 0;
}

const char* CurrentFontFace() { return g_fontFace.load(); }

int CurrentLanguageId() { return g_languageId.load(); }

char DecimalMark(int languageId) { return languageId >= 2 && languageId <= 5 ? ',' : '.'; }

char DecimalMark() { return DecimalMark(CurrentLanguageId()); }

std::string FixedNumberText(double value, int precision) {
  // The largest double has 309 digits before its point, which leaves room for 89 decimals beside
  // sign and point; a longer result yields "".
  char buffer[400];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return {};
  std::string text(buffer, r.ptr);
  // to_chars writes '.' in every locale, so 16.79 becomes "16,79" for language 2.
  if (const size_t dot = text.find('.'); dot != std::string::npos) text[dot] = DecimalMark();
  return text;
}

std::string CurrentLanguageFilePath() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_languageFile;
}

void ResetLanguageForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_languageFile.clear();
  g_fontFace.store(nullptr);
  g_languageId.store(0);
}
