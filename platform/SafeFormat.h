#pragma once
// Text building without allocation, locks or stdio, for code that runs inside a signal handler
// (the crash road). Appends to a fixed buffer and silently stops at its end.

#include <cstddef>
#include <cstdint>

class SafeText {
 public:
  SafeText(char* buffer, size_t capacity) : buf_(buffer), cap_(capacity) { Terminate(); }

  SafeText& Str(const char* text);
  SafeText& Char(char c);
  // Unsigned decimal, right-aligned with blanks to at least width characters.
  SafeText& Dec(uint64_t value, int width = 0);
  SafeText& SignedDec(int64_t value, int width = 0);
  // Lowercase hex, zero-padded to at least width digits.
  SafeText& Hex(uint64_t value, int width = 0);

  const char* data() const { return buf_; }
  size_t size() const { return len_; }
  void Clear() { len_ = 0; Terminate(); }

 private:
  void Terminate() {
    if (cap_) buf_[len_ < cap_ ? len_ : cap_ - 1] = '\0';
  }
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
};

// Writes all of the bytes to fd, retrying short writes and EINTR; false on any other failure.
bool SafeWriteAll(int fd, const void* data, size_t size);
