/*
 * Makes the expected bytes of a patterned file and reports the first line where real data departs
 * from them. CheckPattern regenerates the pattern at the data's own length and compares line by
 * line. CheckPatternFolder applies it to each regular file of a tree, and Describe turns a verdict
 * into text for test messages.
 */
#include "tests/support/PatternCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/support/Files.h"

namespace testsupport {
namespace {

constexpr size_t kLine = 32;
constexpr size_t kNameBytes = 19;

void AppendLine(std::vector<uint8_t>& out, const std::string& name, uint64_t offset) {
  // One byte more than a line, for snprintf's terminator, which is not copied: 19 name bytes, '@',
  // 11 digits and the newline make 32. Offsets must stay below 2^44 to fit the digits.
  char line[kLine + 1];
  std::string head = name.substr(0, kNameBytes);
  head.resize(kNameBytes, ' ');
  std::snprintf(line, sizeof line, "%s@%011llx\n", head.c_str(), static_cast<unsigned long long>(offset));
  out.insert(out.end(), line, line + kLine);
}

}  // namespace

std::vector<uint8_t> PatternContent(const std::string& name, uint64_t size) {
  // Line by line into place, the head copied and the offset's digits written by hand: files of
  // megabytes are made in every scan's check.
  std::vector<uint8_t> line;
  AppendLine(line, name, 0);
  std::vector<uint8_t> out(size);
  for (uint64_t offset = 0; offset < size; offset += kLine) {
    uint64_t v = offset;
    // Rewrites the digits from index 30 down to 20, lowest first, leaving '@' and the newline in
    // place: offset 0x20 puts 2 at index 29 and 0 at the others.
    for (size_t d = kLine - 2; d > kNameBytes; --d, v >>= 4) line[d] = "0123456789abcdef"[v & 15];
    std::memcpy(out.data() + offset, line.data(), static_cast<size_t>(std::min<uint64_t>(kLine, size - offset)));
  }
  return out;
}

std::string PatternVerdict::Describe() const {
  char at_[32];
  std::snprintf(at_, sizeof at_, "0x%llx", static_cast<unsigned long long>(at));
  switch (kind) {
    case Own: return "own";
    case Zeros: return std::string("zeros at ") + at_;
    case Garbage: return std::string("neither pattern nor zeros at ") + at_;
    case WrongSize: return "size " + std::to_string(at);
    case Other: {
      char o[32];
      std::snprintf(o, sizeof o, "0x%llx", static_cast<unsigned long long>(otherOffset));
      return "holds " + otherName + "@" + o + " at " + at_;
    }
  }
  return "?";
}

PatternVerdict CheckPattern(const std::string& name, const std::vector<uint8_t>& data, int64_t expectedSize) {
  PatternVerdict v;
  if (expectedSize >= 0 && data.size() != static_cast<uint64_t>(expectedSize)) {
    v.kind = PatternVerdict::WrongSize;
    // For a wrong size, at carries the actual size, which Describe prints.
    v.at = data.size();
    return v;
  }
  const std::vector<uint8_t> expected = PatternContent(name, data.size());
  for (size_t at = 0; at < data.size(); at += kLine) {
    const size_t n = std::min(kLine, data.size() - at);
    if (std::memcmp(&data[at], &expected[at], n) == 0) continue;
    // The first differing line decides the verdict and later ones are not looked at. Empty data
    // never gets here and stays Own.
    v.at = at;
    const uint8_t* b = &data[at];
    if (std::all_of(b, b + n, [](uint8_t c) { return c == 0; })) {
      v.kind = PatternVerdict::Zeros;
    } else if (n == kLine && b[kNameBytes] == '@' && b[kLine - 1] == '\n') {
      // Only a full line with '@' and newline in place can name its owner, so a cut last line that
      // is not zeros counts as Garbage. The file's own name can appear here, when its data sits at
      // the wrong offset.
      v.kind = PatternVerdict::Other;
      std::string other(reinterpret_cast<const char*>(b), kNameBytes);
      other.erase(other.find_last_not_of(' ') + 1);
      v.otherName = other;
      v.otherOffset = std::strtoull(std::string(reinterpret_cast<const char*>(b) + kNameBytes + 1, 11).c_str(),
                                    nullptr, 16);
    } else {
      v.kind = PatternVerdict::Garbage;
    }
    return v;
  }
  return v;
}

std::vector<PatternFileResult> CheckPatternFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<PatternFileResult> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    PatternFileResult r;
    r.path = fs::relative(e.path(), folder).string();
    const std::vector<uint8_t> data = ReadFileBytes(e.path().string());
    r.size = data.size();
    // No expected size is passed, so a file cut short can still count as Own; r.size lets the
    // caller notice.
    r.verdict = CheckPattern(e.path().filename().string(), data);
    out.push_back(std::move(r));
  }
  // Directory iteration order is unspecified, so sorting keeps the results repeatable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return out;
}

}  // namespace testsupport
