#pragma once
// Text conversions. The program's byte strings are UTF-8; names on disk are UTF-16 (char16_t).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t cp);

// One character of UTF-8 text: its code point and length when valid; otherwise U+FFFD and the
// length of the maximal ill-formed subsequence at that place (at least 1 byte).
struct Utf8Char {
  char32_t codePoint;
  size_t length;
  bool valid;
};
// The character starting at text[at] (at < text.size()).
Utf8Char ReadUtf8Char(std::string_view text, size_t at);

// Invalid UTF-8 (bad lead, overlong, truncated, surrogate code points) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become "_" (as Windows' best-fit conversion of file names does).
std::string Utf16ToUtf8(std::u16string_view text);
// The longest prefix of text that is at most maxBytes long and ends on a character boundary.
std::string_view TruncateUtf8(std::string_view text, size_t maxBytes);
// A..Z to a..z in place; other bytes stay. Returns 0.
int MakeLowerAscii(std::string& text);
int MakeLowerAscii(char* text);

// The buffer forms for tag texts of carved files. Utf8ToUtf16 here keeps the old RFC 2279
// reading (sequences of up to six bytes, overlong forms and surrogate values taken as they are),
// which differs from the string form above: tag texts that convert there to U+FFFD fail or stop
// here, and the titles of carved files depend on it. Utf8ToAnsi is the "system code page" form;
// on this system that code page is UTF-8.

// Units written to dst (at most dstUnits), 0 on invalid input or when either size is 0. An
// incomplete sequence at the end of the input stops the conversion; a value past U+10FFFF
// stops it once more than 32 units were written and fails it before.
size_t Utf8ToUtf16(const uint8_t* src, size_t srcBytes, char16_t* dst, size_t dstUnits);

// Bytes written to dst (at most dstBytes, no terminator), 0 on failure. Valid UTF-8 comes back
// byte for byte; an unpaired surrogate half becomes "_"; a cut never splits a character.
size_t Utf8ToAnsi(const uint8_t* src, size_t srcBytes, char* dst, size_t dstBytes);
