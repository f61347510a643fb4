#include "uikit/core/TextFormat.h"

#include <charconv>
#include <mutex>
#include <set>

#include "platform/Language.h"
#include "platform/OwnLog.h"

namespace UiCtrl {

std::string FormatNumberText(const std::string& format, int number, bool* ok) {
  std::string out;
  bool used = false;
  bool good = true;
  for (size_t i = 0; i < format.size() && good; ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    const char next = i + 1 < format.size() ? format[i + 1] : '\0';
    if (next == '%') {
      out += '%';
      ++i;
    } else if ((next == 'd' || next == 'i') && !used) {
      out += std::to_string(number);
      used = true;
      ++i;
    } else {
      good = false;
    }
  }
  if (ok) *ok = good;
  return good ? out : format;
}

namespace {

struct Spec {
  bool left = false, zero = false, plus = false, space = false;
  int width = 0;
  int precision = -1;
  bool wide = false;  // a 64-bit length modifier
  bool longOnly = false;
  char conversion = 0;
};

// Reads one conversion after its '%'; false when it is not one this formatter knows.
bool ParseSpec(const std::string& f, size_t& i, Spec& s) {
  for (; i < f.size(); ++i) {
    const char c = f[i];
    if (c == '-') s.left = true;
    else if (c == '0') s.zero = true;
    else if (c == '+') s.plus = true;
    else if (c == ' ') s.space = true;
    else break;
  }
  for (int digits = 0; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
    if (++digits > 3) return false;
    s.width = s.width * 10 + (f[i] - '0');
  }
  if (i < f.size() && f[i] == '.') {
    ++i;
    s.precision = 0;
    for (int digits = 0; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
      if (++digits > 2) return false;
      s.precision = s.precision * 10 + (f[i] - '0');
    }
  }
  if (f.compare(i, 3, "I64") == 0) {
    s.wide = true;
    i += 3;
  } else if (f.compare(i, 2, "ll") == 0) {
    s.wide = true;
    i += 2;
  } else if (i < f.size() && (f[i] == 'l' || f[i] == 'j')) {
    s.wide = true;
    s.longOnly = f[i] == 'l';
    ++i;
  }
  if (i >= f.size()) return false;
  s.conversion = f[i];
  return true;
}

std::string Pad(std::string body, const Spec& s) {
  if (static_cast<int>(body.size()) >= s.width) return body;
  const size_t fill = static_cast<size_t>(s.width) - body.size();
  if (s.left) return body + std::string(fill, ' ');
  if (s.zero && s.conversion != 's') {
    const size_t sign = !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ');
    return body.insert(sign, fill, '0');
  }
  return std::string(fill, ' ') + body;
}

std::string Signed(std::string digits, bool negative, const Spec& s) {
  if (negative) return "-" + digits;
  if (s.plus) return "+" + digits;
  if (s.space) return " " + digits;
  return digits;
}

// The argument rendered, or false when the conversion does not belong to its kind.
bool Render(const Spec& s, const TextArg& a, std::string& out) {
  const char c = s.conversion;
  switch (a.kind) {
    case TextArg::Kind::Int:
    case TextArg::Kind::Int64: {
      if (c != 'd' && c != 'i' && c != 'u') return false;
      if (s.precision >= 0) return false;
      const bool wantWide = a.kind == TextArg::Kind::Int64;
      // A 32-bit number takes no length; a 64-bit one needs one ("l" is 64 bits here).
      if (s.wide != wantWide) return false;
      if (c == 'u') {
        out = Pad(std::to_string(static_cast<uint64_t>(wantWide ? a.integer
                                                                 : static_cast<uint32_t>(a.integer))),
                  s);
      } else {
        const bool negative = a.integer < 0;
        const uint64_t magnitude =
            negative ? 0 - static_cast<uint64_t>(a.integer) : static_cast<uint64_t>(a.integer);
        out = Pad(Signed(std::to_string(magnitude), negative, s), s);
      }
      return true;
    }
    case TextArg::Kind::Double: {
      if ((c != 'f' && c != 'F') || s.wide) return false;
      const std::string digits = FixedNumberText(a.real < 0 ? -a.real : a.real, s.precision < 0 ? 6 : s.precision);
      if (digits.empty()) return false;
      out = Pad(Signed(digits, a.real < 0, s), s);
      return true;
    }
    case TextArg::Kind::String:
      if (c != 's' || s.wide || s.precision >= 0) return false;
      out = Pad(a.text, s);
      return true;
  }
  return false;
}

}  // namespace

std::string FormatTypedText(const std::string& format, const std::vector<TextArg>& args,
                            bool* ok) {
  std::string out;
  size_t next = 0;
  bool good = true;
  for (size_t i = 0; i < format.size() && good; ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    ++i;
    Spec spec;
    std::string piece;
    if (!ParseSpec(format, i, spec) || next >= args.size() || !Render(spec, args[next], piece)) {
      good = false;
      break;
    }
    ++next;
    out += piece;
  }
  good = good && next == args.size();
  if (ok) *ok = good;
  return good ? out : format;
}

namespace {

// Strict form of FormatCountSizeText; false when the format does not fit.
bool CountSizeText(const std::string& f, int count, double value, const std::string& unit,
                   std::string& out) {
  out.clear();
  int next = 0;  // 0: the count, 1: the value, 2: the unit, 3: done
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    if (++i >= f.size()) return false;
    const char c = f[i];
    if (c == '%') {
      out += '%';
    } else if ((c == 'd' || c == 'i') && next == 0) {
      out += std::to_string(count);
      next = 1;
    } else if ((c == 'f' || c == '.') && next == 1) {
      int precision = 6;
      if (c == '.') {
        if (i + 2 >= f.size() || f[i + 1] < '0' || f[i + 1] > '6' || f[i + 2] != 'f') return false;
        precision = f[i + 1] - '0';
        i += 2;
      }
      const std::string digits = FixedNumberText(value < 0 ? -value : value, precision);
      if (digits.empty()) return false;
      if (value < 0) out += '-';
      out += digits;
      next = 2;
    } else if (c == 's' && next == 2) {
      out += unit;
      next = 3;
    } else {
      return false;
    }
  }
  return next == 3;
}

}  // namespace

std::string FormatCountSizeText(const std::string& format, int count, double value,
                                const std::string& unit, const std::string& fallback, bool* ok) {
  std::string out;
  const bool fits = CountSizeText(format, count, value, unit, out);
  if (ok) *ok = fits;
  if (fits) return out;
  CountSizeText(fallback, count, value, unit, out);
  return out;
}

std::string FormatLangText(const char* key, const std::vector<TextArg>& args) {
  const std::string format = GetLangString(key);
  bool ok = true;
  std::string text = FormatTypedText(format, args, &ok);
  if (!ok && key) {
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (reported.insert(key).second)
      WriteLog("language text \"%s\" does not take the %zu values it is shown with; shown as written\r\n",
               key, args.size());
  }
  return text;
}

SizeInUnit SizeWithUnit(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  const double b = static_cast<double>(bytes);
  if (bytes > kGiB) return {b / static_cast<double>(kGiB), "GB"};
  if (bytes > kMiB) return {b / static_cast<double>(kMiB), "MB"};
  return {b / static_cast<double>(kKiB), "KB"};
}

}  // namespace UiCtrl
