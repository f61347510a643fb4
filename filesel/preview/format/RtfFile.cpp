/*
 * Judges a file by its opening characters and its last meaningful byte, without parsing it. The
 * path version opens a source, the source version reads the two ends, and the probe decides on
 * those bytes alone. A source that cannot be opened or read counts as no match.
 */
#include "filesel/preview/format/RtfFile.h"

#include <cstring>

#include "filesel/preview/format/PreviewSource.h"

namespace {

char LowerAscii(uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// The end matches when, from the last byte backwards past CR, LF and NUL, the first other byte
// is '}'.
bool EndsWithBrace(const uint8_t* bytes, size_t size) {
  for (size_t i = size; i > 0; --i) {
    const uint8_t c = bytes[i - 1];
    if (c == '\r' || c == '\n' || c == 0) continue;
    return c == '}';
  }
  // Nothing but padding, or no bytes at all.
  return false;
}

}  // namespace

bool IsRtfProbe(const uint8_t* head, size_t headSize, const uint8_t* tail, size_t tailSize, uint64_t length) {
  if (length <= 4) return false;
  // The head sits in a zeroed buffer, so a short read compares against NULs.
  uint8_t start[kRtfProbeBytes] = {};
  std::memcpy(start, head, headSize < kRtfProbeBytes ? headSize : kRtfProbeBytes);
  static const char kStart[] = "{\\rt";
  for (int i = 0; i < 4; ++i)
    if (LowerAscii(start[i]) != kStart[i]) return false;
  // The head already holds the whole file, so no tail is needed. After a short read the zeros
  // behind it are skipped as NULs.
  if (length <= kRtfProbeBytes) return EndsWithBrace(start, static_cast<size_t>(length));
  return EndsWithBrace(tail, tailSize < kRtfProbeBytes ? tailSize : kRtfProbeBytes);
}

bool IsRtfSource(PreviewSource& source) {
  uint64_t length = 0;
  if (!source.Length(&length)) return false;
  uint8_t head[kRtfProbeBytes] = {};
  const int64_t got = source.ReadAt(0, head, sizeof head);
  if (got < 0) return false;
  if (length <= kRtfProbeBytes) return IsRtfProbe(head, static_cast<size_t>(got), nullptr, 0, length);
  uint8_t tail[kRtfProbeBytes] = {};
  // The last 512 bytes: for a length of 1000 the read starts at 488. The return above keeps the
  // subtraction from wrapping.
  const int64_t tailGot = source.ReadAt(length - kRtfProbeBytes, tail, sizeof tail);
  if (tailGot < 0) return false;
  return IsRtfProbe(head, static_cast<size_t>(got), tail, static_cast<size_t>(tailGot), length);
}

bool IsRtfFile(const std::string& path) {
  FilePreviewSource source(path);
  return source.IsOpen() && IsRtfSource(source);
}
