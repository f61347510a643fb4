#include "platform/Text.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

void AppendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

Utf8Char ReadUtf8Char(std::string_view text, size_t at) {
  const size_t n = text.size();
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {b, 1, true};
  int need;
  uint32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogate code points
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }
  size_t j = at + 1;
  int got = 0;
  for (; got < need && j < n; ++got, ++j) {
    const auto c = static_cast<unsigned char>(text[j]);
    const unsigned char l = got == 0 ? lo : 0x80;
    const unsigned char h = got == 0 ? hi : 0xBF;
    if (c < l || c > h) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (got < need) return {0xFFFD, j - at, false};
  return {cp, j - at, true};
}

// Each maximal ill-formed subsequence becomes one U+FFFD (the usual recommended practice), so a
// truncated character costs one replacement and the following text survives.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Utf8Char c = ReadUtf8Char(text, i);
    AppendCodePoint(out, c.codePoint);
    i += c.length;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back('_');
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string_view TruncateUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Back up over at most three continuation bytes to the lead byte of the character that
  // straddles the limit; anything else is not UTF-8 and is cut at the limit.
  size_t cut = maxBytes;
  for (int steps = 0; steps < 4; ++steps) {
    if (!IsContinuation(static_cast<unsigned char>(text[cut]))) return text.substr(0, cut);
    if (cut == 0) break;
    --cut;
  }
  return text.substr(0, maxBytes);
}

int MakeLowerAscii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return 0;
}

int MakeLowerAscii(char* text) {
  if (!text) return 0;
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
  return 0;
}

// ---- The buffer forms of tag texts, by the old rules ----

namespace {

// Past this many written units a value beyond the UTF-16 range ends the text instead of
// failing it: a long tag keeps what it had.
constexpr size_t kKeepAfterUnits = 32;

}  // namespace

size_t Utf8ToUtf16(const uint8_t* src, size_t srcBytes, char16_t* dst, size_t dstUnits) {
  if (!src || !dst || srcBytes == 0 || dstUnits == 0) return 0;
  size_t in = 0, out = 0;
  while (in < srcBytes && out < dstUnits) {
    const uint8_t lead = src[in];
    if (lead < 0x80) {
      dst[out++] = lead;
      ++in;
      continue;
    }
    if (lead < 0xC0) return 0;  // a trailing byte where a sequence begins
    size_t trail;
    uint32_t value;
    if (lead < 0xE0) {
      trail = 1;
      value = lead & 0x1F;
    } else if (lead < 0xF0) {
      trail = 2;
      value = lead & 0x0F;
    } else if (lead < 0xF8) {
      trail = 3;
      value = lead & 0x07;
    } else if (lead < 0xFC) {
      trail = 4;
      value = lead & 0x03;
    } else {
      trail = 5;
      value = lead & 0x01;
    }
    if (trail >= srcBytes - in) break;  // the sequence's last byte lies past the input
    for (size_t k = 1; k <= trail; ++k) {
      const uint8_t b = src[in + k];
      if ((b & 0xC0) != 0x80) return 0;
      value = (value << 6) | (b & 0x3F);
    }
    if (value < 0x10000) {
      dst[out++] = static_cast<char16_t>(value);
    } else if (value > 0x10FFFF) {
      if (out > kKeepAfterUnits) break;
      return 0;
    } else {
      if (dstUnits - out < 2) break;
      dst[out++] = static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
      dst[out++] = static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
    }
    in += trail + 1;
  }
  return out;
}

size_t Utf8ToAnsi(const uint8_t* src, size_t srcBytes, char* dst, size_t dstBytes) {
  if (!dst || dstBytes == 0) return 0;
  std::unique_ptr<char16_t[]> units(new (std::nothrow) char16_t[dstBytes + 1]);
  if (!units) return 0;
  const size_t n = Utf8ToUtf16(src, srcBytes, units.get(), dstBytes);
  if (n == 0) return 0;
  const std::string text = Utf16ToUtf8(std::u16string_view(units.get(), n));
  const std::string_view kept = TruncateUtf8(text, dstBytes);
  std::memcpy(dst, kept.data(), kept.size());
  return kept.size();
}
