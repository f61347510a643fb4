#pragma once
// Patterned file contents, as tests/fixtures/patterned/pattern.py writes them into fixture
// volumes: a file named NAME is the first SIZE bytes of 32-byte lines "NAME@OFFSET\n" (NAME cut
// or space-padded to 19 bytes, OFFSET 11 lower-case hex digits, 32 * line number). Every byte of
// a recovered file then tells whether it is the file's own, another file's (which, and from
// where), zeros, or neither.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

std::vector<uint8_t> PatternContent(const std::string& name, uint64_t size);

struct PatternVerdict {
  enum Kind { Own, Other, Zeros, Garbage, WrongSize } kind = Own;
  uint64_t at = 0;          // the file offset of the first line that is not its own
  std::string otherName;    // Other: whose line it is
  uint64_t otherOffset = 0;  // Other: where in that file the line belongs
  bool own() const { return kind == Own; }
  // "own", "holds other.bin@0x2000 at 0x0", "zeros at 0x1000", ...
  std::string Describe() const;
};

// data against name's pattern; expectedSize < 0 skips the size check.
PatternVerdict CheckPattern(const std::string& name, const std::vector<uint8_t>& data,
                            int64_t expectedSize = -1);

// Every regular file below folder checked against its own base name's pattern: one entry per
// file, keyed by its path relative to folder.
struct PatternFileResult {
  std::string path;
  uint64_t size = 0;
  PatternVerdict verdict;
};
std::vector<PatternFileResult> CheckPatternFolder(const std::string& folder);

}  // namespace testsupport
