/*
 * Decodes UTF-8 into UTF-16 units, and re-encodes that result as UTF-8 cut to a byte limit.
 * Utf8ToAnsi runs its input through Utf8ToUtf16 first, so text the decoder rejects yields 0 there
 * too. Results are counted, not terminated, and 0 stands for empty input as well as failure.
 */
#include "model/Utf8Conversion.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/Text.h"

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
    // With 2 bytes left, a lead that needs 2 trailing bytes stops here, and the units decoded so
    // far are still returned.
    if (trail >= srcBytes - in) break;  // the sequence's last byte lies past the input
    for (size_t k = 1; k <= trail; ++k) {
      const uint8_t b = src[in + k];
      // Units already written stay in dst, so a caller must go by the returned 0.
      if ((b & 0xC0) != 0x80) return 0;
      value = (value << 6) | (b & 0x3F);
    }
    if (value < 0x10000) {
      dst[out++] = static_cast<char16_t>(value);
    } else if (value > 0x10FFFF) {
      if (out > kKeepAfterUnits) break;
      return 0;
    } else {
      // A surrogate pair is written whole or not at all.
      if (dstUnits - out < 2) break;
      // U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D and 0xDE00.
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
  // Non-ASCII text grows when re-encoded, so the cut to dstBytes must come before the copy.
  const std::string_view kept = TruncateUtf8(text, dstBytes);
  std::memcpy(dst, kept.data(), kept.size());
  return kept.size();
}
