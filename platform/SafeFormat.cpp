/*
 * Appends text and numbers to a fixed buffer supplied by the caller, and writes raw bytes to a
 * descriptor. Every append goes through Char, which drops what no longer fits, so calls can be
 * chained without checks in between. Number digits are collected lowest first in a small local
 * array and then emitted backwards.
 */
#include "platform/SafeFormat.h"

#include <cerrno>
#include <unistd.h>

SafeText& SafeText::Char(char c) {
  // One byte is kept for the terminator.
  if (cap_ && len_ + 1 < cap_) buf_[len_++] = c;
  Terminate();
  return *this;
}

SafeText& SafeText::Str(const char* text) {
  if (!text) text = "(null)";
  while (*text) Char(*text++);
  return *this;
}

SafeText& SafeText::Dec(uint64_t value, int width) {
  char digits[24];
  int n = 0;
  // The body runs once even for zero, so 0 prints as "0".
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = n; i < width; ++i) Char(' ');
  while (n) Char(digits[--n]);
  return *this;
}

SafeText& SafeText::SignedDec(int64_t value, int width) {
  if (value >= 0) return Dec(static_cast<uint64_t>(value), width);
  // Magnitude of INT64_MIN does not fit int64_t: negate in unsigned arithmetic.
  uint64_t magnitude = ~static_cast<uint64_t>(value) + 1;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  // The sign takes one column: -42 at width 5 has two digits, so two blanks, then "-42".
  for (int i = n + 1; i < width; ++i) Char(' ');
  Char('-');
  while (n) Char(digits[--n]);
  return *this;
}

SafeText& SafeText::Hex(uint64_t value, int width) {
  static const char kDigits[] = "0123456789abcdef";
  char digits[20];
  int n = 0;
  do {
    digits[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value);
  for (int i = n; i < width; ++i) Char('0');
  while (n) Char(digits[--n]);
  return *this;
}

bool SafeWriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A zero return leaves size unchanged, so retrying it could loop forever.
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
