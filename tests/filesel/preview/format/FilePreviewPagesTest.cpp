// The hex and text pages: exact page text for small files, the line table's widths, the file
// limit, and pages read through the 1 MiB window compared with pages made from the whole file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filesel/preview/format/FilePreviewPages.h"
#include "tests/filesel/preview/format/PreviewTestSupport.h"
#include "tests/support/TempDir.h"

using previewtest::Bytes;

namespace {

// ---- References made from the whole file in memory --------------------------------------------

int RefUtf8Length(const std::vector<uint8_t>& b, size_t s) {
  // Gives the length of a well-formed multi-byte sequence at s, and 0 for anything else, ASCII
  // included. low and high narrow the second byte only: from A0 after E0 and from 90 after F0,
  // which rules out overlong forms; up to 9F after ED, which rules out surrogates; up to 8F after
  // F4, which ends at U+10FFFF.
  const int lead = b[s];
  int n = 0, low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2;
  if (lead >= 0xE0 && lead <= 0xEF) n = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  if (lead >= 0xF0 && lead <= 0xF4) n = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  // A sequence cut off by the end of the buffer counts as malformed; the test has to come before
  // the loop reads its bytes.
  if (n == 0 || s + n > b.size()) return 0;
  for (int i = 1; i < n; ++i) {
    const int c = b[s + i];
    if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
  }
  return n;
}

// The table by the byte-by-byte scan, with the UTF-8 step back at the width limit.
std::vector<uint32_t> RefLineStarts(const std::vector<uint8_t>& b) {
  std::vector<uint32_t> t{0};
  // An empty file has the single start 0 and so no lines. Returning here also keeps b.size() - 1
  // below from wrapping.
  if (b.empty()) return t;
  size_t lastBreak = 0, nextStart = 0;
  for (size_t p = 0; p < b.size() - 1; ++p) {
    // lastBreak is the last byte of the line before, except on the first line, where it is byte 0
    // of the line itself. The first line can therefore hold 160 bytes and later ones 159: 400
    // bytes without a break give 160, 159 and 81. Testing the width before the LF makes an LF on
    // the limit count as one break.
    if (p - lastBreak + 1 == 160) {
      // Steps back over at most three continuation bytes to the lead of the character at the
      // limit.
      for (size_t k = 0; k < 4 && p >= nextStart + k; ++k) {
        const size_t s = p - k;
        if (b[s] >= 0x80 && b[s] <= 0xBF) continue;
        const int n = RefUtf8Length(b, s);
        // The character runs past the limit, so the line ends before its lead, unless that would
        // leave the line empty. With four-byte characters the second line starts at 160 and meets
        // the limit at 318; the lead is at 316, k is 2 and 4 > 3, so p becomes 315 and the line
        // has 156 bytes.
        if (n > static_cast<int>(k) + 1 && s > nextStart) p = s - 1;
        break;
      }
      lastBreak = p;
      nextStart = p + 1;
      t.push_back(static_cast<uint32_t>(nextStart));
    } else if (b[p] == '\n') {
      lastBreak = p;
      nextStart = p + 1;
      t.push_back(static_cast<uint32_t>(nextStart));
    }
  }
  // The scan leaves out the last byte, so the end of the file is added here, once, whether or not
  // that byte is an LF.
  if (nextStart < b.size()) t.push_back(static_cast<uint32_t>(b.size()));
  return t;
}

std::string RefHexRow(const std::vector<uint8_t>& b, size_t row) {
  const size_t o = row * 16;
  // The row must start within the file, or the subtraction wraps.
  const size_t n = std::min<size_t>(16, b.size() - o);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X  ", static_cast<unsigned>(o));
  std::string out = buf, chars;
  for (size_t i = 0; i < 16; ++i) {
    if (i >= n) {
      // Cells past the end keep their width, three columns here and one in the character part, so
      // a short last row lines up with the others.
      out += "   ";
      chars += ' ';
      continue;
    }
    std::snprintf(buf, sizeof buf, "%02X ", b[o + i]);
    out += buf;
    chars += b[o + i] >= 0x20 && b[o + i] < 0x7F ? static_cast<char>(b[o + i]) : '.';
  }
  return out + " " + chars + "\r\n";
}

std::string RefTextLine(const std::vector<uint8_t>& b, uint32_t start, uint32_t end) {
  std::string out;
  // Bytes below 30 become blanks, so 0x1E and 0x1F pass through. The line's own LF is one of the
  // blanks: "ab" with its LF gives "ab ", then the tab and CR LF.
  for (uint32_t i = start; i < end; ++i) out += b[i] < 30 ? ' ' : static_cast<char>(b[i]);
  return out + "\t\r\n";
}

std::vector<uint8_t> Repeat(std::string_view unit, size_t times) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

std::vector<uint32_t> Widths(const std::vector<uint32_t>& starts) {
  std::vector<uint32_t> w;
  // One width for each pair of neighbouring starts, so the lone 0 of an empty file gives an empty
  // list.
  for (size_t i = 1; i < starts.size(); ++i) w.push_back(starts[i] - starts[i - 1]);
  return w;
}

// Both ways a pager is fed: a memory source and a real file.
struct Fed {
  std::vector<uint8_t> bytes;
  testsupport::TempDir dir;
  // Uses bytes as they stand at the call, so a test can change them and open the same pager again.
  // A real file is written as "f" in dir, where a test can cut it later.
  bool Open(FilePreviewPages& pages, bool fromFile) {
    if (!fromFile) return pages.Open(MemorySourceOpener(&bytes));
    previewtest::WriteFile(dir.file("f"), bytes);
    return pages.Open(dir.file("f"));
  }
};

// ---- Exact pages -------------------------------------------------------------------------------

TEST(PreviewPages, HexRowsOfSixteenAndSeventeenBytes) {
  const std::string header = HexPreviewPages::FormatHeader();
  EXPECT_EQ(header, "Offset    00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  0123456789ABCDEF\r\n");
  for (const bool fromFile : {false, true}) {
    Fed f;
    f.bytes = Bytes("0123456789ABCDEF");
    HexPreviewPages hex;
    ASSERT_TRUE(f.Open(hex, fromFile));
    hex.SetLinesPerPage(10);
    EXPECT_EQ(hex.GetLineCount(), 1u);
    EXPECT_EQ(hex.ShowPage(0), header + "00000000  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  0123456789ABCDEF\r\n");
    // The seventeenth byte starts a second row, and the reopened pager must show the new count
    // instead of the old one.
    f.bytes.push_back('G');
    ASSERT_TRUE(f.Open(hex, fromFile));
    hex.SetLinesPerPage(10);
    EXPECT_EQ(hex.GetLineCount(), 2u);
    EXPECT_EQ(hex.ShowPage(0), header +
                                   "00000000  30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46  0123456789ABCDEF\r\n"
                                   "00000010  47                                               G               \r\n");
  }
}

// The character column gives one cell per byte: printable ASCII as itself, anything else '.',
// never a decoded multi-byte character, so every row is as wide as the header.
TEST(PreviewPages, HexCharacterColumn) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* line;
  };
  // The SQLite case states its length of 16, since the text ends in a NUL that would otherwise be
  // dropped.
  const Case cases[] = {
      {"ASCII", Bytes("Hello, world! ~"), "00000000  48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 21 20 7E     Hello, world! ~ \r\n"},
      {"NUL and controls", {0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x20, 0x41},
       "00000000  00 01 09 0A 0D 1F 20 41                          ...... A        \r\n"},
      {"DEL, 0x80 and 0xFF", {0x7E, 0x7F, 0x80, 0xFF},
       "00000000  7E 7F 80 FF                                      ~...            \r\n"},
      {"UTF-8 sequences", {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xE6, 0x97, 0xA5, 0xF0, 0x9F, 0x98, 0x80, 0xEF, 0xBF, 0xBD, 0x21},
       "00000000  C3 A9 E2 82 AC E6 97 A5 F0 9F 98 80 EF BF BD 21  ...............!\r\n"},
      {"SQLite header", Bytes(std::string_view("SQLite format 3\0", 16)),
       "00000000  53 51 4C 69 74 65 20 66 6F 72 6D 61 74 20 33 00  SQLite format 3.\r\n"},
  };
  for (const Case& c : cases) {
    Fed f;
    f.bytes = c.bytes;
    HexPreviewPages hex;
    ASSERT_TRUE(f.Open(hex, false)) << c.what;
    hex.SetLinesPerPage(4);
    const std::string page = hex.ShowPage(0);
    const std::string header = HexPreviewPages::FormatHeader();
    EXPECT_EQ(page, header + c.line) << c.what;
    // Ten columns of offset, 16 * 3 of hex, one blank, 16 characters and CR LF make 77 bytes, in
    // the header as in a row.
    EXPECT_EQ(std::string(c.line).size(), header.size()) << c.what;
  }
}

TEST(PreviewPages, ControlBytes) {
  std::vector<uint8_t> bytes;
  // 0x00 to 0x0A are 11 bytes, the LF included, and 0x0B to 0x1D are 19: the two runs of blanks
  // expected below.
  for (int b = 0; b < 0x20; ++b) bytes.push_back(static_cast<uint8_t>(b));
  bytes.push_back(0x7F);
  bytes.push_back(0xFF);
  Fed f;
  f.bytes = bytes;
  TextPreviewPages text;
  ASSERT_TRUE(f.Open(text, false));
  text.SetLinesPerPage(5);
  // The LF at 0x0A ends the first line; both lines show blanks for 0x00-0x1D.
  EXPECT_EQ(text.ShowPage(0), std::string(11, ' ') + "\t\r\n" + std::string(19, ' ') + "\x1E\x1F\x7F\xFF\t\r\n");
}

TEST(PreviewPages, LineWidths) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> widths;
  };
  // The LF is byte 160, where the width limit falls too. The two rules must make one break between
  // them, not a break and an empty line.
  std::vector<uint8_t> lfAtLimit(159, 'a');
  lfAtLimit.push_back('\n');
  lfAtLimit.insert(lfAtLimit.end(), {'b', 'b', 'b'});
  std::vector<uint8_t> lfLast = Bytes("ab\ncd\n");
  const std::vector<Case> cases = {
      {"400 bytes without LF", std::vector<uint8_t>(400, 'x'), {160, 159, 81}},
      {"LF at the width limit", lfAtLimit, {160, 3}},
      {"LF in the last byte", lfLast, {3, 3}},
      {"only an LF", Bytes("\n"), {1}},
      {"one byte", Bytes("x"), {1}},
      {"empty", {}, {}},
      {"two-byte characters", Repeat("\xC3\xA9", 200), {160, 158, 82}},
      {"three-byte characters", Repeat("\xE2\x82\xAC", 200), {159, 159, 159, 123}},
      {"four-byte characters", Repeat("\xF0\x9F\x98\x80", 100), {160, 156, 84}},
      {"malformed bytes count alone", std::vector<uint8_t>(400, 0xA9), {160, 159, 81}},
      {"a lead without its continuation", [] {
         // The lead is byte 160, but a 'z' follows it, so it is no character to keep whole and the
         // line isn't shortened.
         std::vector<uint8_t> b(159, 'a');
         b.push_back(0xC3);
         b.push_back('z');
         b.push_back('z');
         return b;
       }(), {160, 2}},
      {"a sequence cut by the end of the file", [] {
         // Here the lead is byte 160 as well and needs two more bytes, of which the file has one.
         // The break stays at the limit and the last byte makes a line of its own.
         std::vector<uint8_t> b(159, 'a');
         b.push_back(0xE2);
         b.push_back(0x82);
         return b;
       }(), {160, 1}},
  };
  for (const Case& c : cases) {
    for (const bool fromFile : {false, true}) {
      Fed f;
      f.bytes = c.bytes;
      TextPreviewPages text;
      ASSERT_EQ(f.Open(text, fromFile), true) << c.what;
      EXPECT_EQ(Widths(text.LineStarts()), c.widths) << c.what;
      // Holds the reference scan against the widths written out by hand, since the window test
      // below relies on that scan for its 3 MiB of data.
      EXPECT_EQ(text.LineStarts(), RefLineStarts(c.bytes)) << c.what;
      EXPECT_EQ(text.GetLineCount(), c.widths.size()) << c.what;
    }
    previewtest::SeedCorpus("pages", c.what, c.bytes);
  }
}

TEST(PreviewPages, PageRange) {
  Fed f;
  f.bytes = std::vector<uint8_t>(16 * 10, 'q');  // ten rows
  HexPreviewPages hex;
  ASSERT_TRUE(f.Open(hex, false));
  auto rows = [&](int64_t first) {
    const std::string page = hex.ShowPage(first);
    std::vector<std::string> offsets;
    // Skips the header line, then takes the eight offset digits of each row. It counts on CR LF
    // ending each line; bytes in the character column can't be mistaken for it, as control bytes
    // show there as dots.
    for (size_t at = page.find("\r\n") + 2; at < page.size(); at = page.find("\r\n", at) + 2)
      offsets.push_back(page.substr(at, 8));
    return offsets;
  };
  hex.SetLinesPerPage(4);
  EXPECT_EQ(rows(0), (std::vector<std::string>{"00000000", "00000010", "00000020", "00000030"}));
  // Near the end: the last full page.
  EXPECT_EQ(rows(8), (std::vector<std::string>{"00000060", "00000070", "00000080", "00000090"}));
  // With ten rows and four to a page the last full page starts at row 6, and a start further on
  // falls back to it, however large.
  EXPECT_EQ(rows(1000), rows(6));
  hex.SetLinesPerPage(20);  // more than the file: all of it
  EXPECT_EQ(rows(5).size(), 10u);
  // A page size of zero or less shows no rows but keeps the header.
  for (const int32_t none : {0, -1}) {
    hex.SetLinesPerPage(none);
    EXPECT_EQ(hex.ShowPage(3), HexPreviewPages::FormatHeader()) << none;
  }
}

// ---- Limits ------------------------------------------------------------------------------------

TEST(PreviewPages, FileLimit) {
  testsupport::TempDir dir;
  for (const uint64_t length : {PreviewFileLimit, PreviewFileLimit + 1}) {
    const std::string path = dir.file("sparse");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so a file at the limit costs hardly any disk space
    // where sparse files are supported.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0);
    close(fd);
    HexPreviewPages hex;
    EXPECT_EQ(hex.Open(path), length == PreviewFileLimit) << length;
    // A refused open leaves the pager with no rows, not with a count cut down to the limit.
    EXPECT_EQ(hex.GetLineCount(), length == PreviewFileLimit ? PreviewFileLimit / 16 : 0u);
    TextPreviewPages text;
    EXPECT_EQ(text.Open(path), length == PreviewFileLimit) << length;
    EXPECT_EQ(text.ShowPage(0).empty(), length != PreviewFileLimit);
  }
  HexPreviewPages hex;
  EXPECT_FALSE(hex.Open(dir.file("missing")));
  // Without an open file not even the header is shown, unlike an open file with a page size of
  // zero.
  EXPECT_EQ(hex.ShowPage(0), "");
}

// ---- The window --------------------------------------------------------------------------------

// 3 MiB of lines of many lengths (some longer than the width), with multi-byte characters
// falling on the window's edges.
std::vector<uint8_t> Patterned() {
  std::vector<uint8_t> b;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* pieces[] = {"abc ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x01\x1E", "\xA9"};
  while (b.size() < 3u << 20) {
    const size_t len = rng() % 400;
    // i counts bytes, not pieces, and the last piece may carry the line up to three bytes past
    // len.
    for (size_t i = 0; i < len;) {
      const char* p = pieces[rng() % 6];
      b.insert(b.end(), p, p + std::strlen(p));
      i += std::strlen(p);
    }
    b.push_back('\n');
  }
  // Cuts the overshoot to exactly 3 MiB; the cut may fall inside a line or a character.
  b.resize(3u << 20);
  return b;
}

TEST(PreviewPages, WindowPagesMatchTheWholeFile) {
  Fed f;
  f.bytes = Patterned();
  const std::vector<uint8_t>& b = f.bytes;
  const std::vector<uint32_t> starts = RefLineStarts(b);
  HexPreviewPages hex;
  TextPreviewPages text;
  ASSERT_TRUE(f.Open(hex, true));
  ASSERT_TRUE(f.Open(text, true));
  // Must hold before the pages are compared, because the expected text is cut from the file by
  // these starts.
  ASSERT_EQ(text.LineStarts(), starts);
  // A page size that doesn't divide the 65536 rows of 1 MiB: the page from row 65527 runs to 65563
  // and so crosses the 1 MiB mark.
  const int32_t perPage = 37;
  hex.SetLinesPerPage(perPage);
  text.SetLinesPerPage(perPage);
  for (int64_t first = 0; first < hex.GetLineCount(); first += perPage) {
    std::string want = HexPreviewPages::FormatHeader();
    // Mirrors the pager's fall back to the last full page: of the 196608 rows the last step starts
    // at 196581, and the page at 196571.
    const int64_t from = std::min<int64_t>(first, hex.GetLineCount() - perPage);
    for (int64_t r = from; r < from + perPage; ++r) want += RefHexRow(b, static_cast<size_t>(r));
    ASSERT_EQ(hex.ShowPage(first), want) << first;
  }
  for (int64_t first = 0; first < text.GetLineCount(); first += perPage) {
    std::string want;
    const int64_t from = std::min<int64_t>(first, text.GetLineCount() - perPage);
    for (int64_t l = from; l < from + perPage; ++l) want += RefTextLine(b, starts[l], starts[l + 1]);
    ASSERT_EQ(text.ShowPage(first), want) << first;
  }
  // Backwards too (every page a miss).
  for (int64_t first = text.GetLineCount(); first > 0; first -= 997) {
    const int64_t from = std::min<int64_t>(first, text.GetLineCount() - perPage);
    // Compares the first line only; whole pages were compared on the way forwards. The first step
    // asks for the line just past the end and so gets the last full page.
    EXPECT_EQ(text.ShowPage(first).substr(0, RefTextLine(b, starts[from], starts[from + 1]).size()),
              RefTextLine(b, starts[from], starts[from + 1]));
  }
}

// Text line n -> its offset -> hex row offset / 16 -> back to the line that holds the row's
// first byte.
TEST(PreviewPages, LineOffsetRoundTrips) {
  Fed f;
  f.bytes = Patterned();
  f.bytes.resize(300000);
  HexPreviewPages hex;
  TextPreviewPages text;
  ASSERT_TRUE(f.Open(hex, false));
  ASSERT_TRUE(f.Open(text, false));
  const std::vector<uint32_t>& starts = text.LineStarts();
  for (uint32_t line = 0; line < text.GetLineCount(); ++line) {
    const uint32_t offset = text.OffsetFromLine(line);
    ASSERT_EQ(offset, starts[line]);
    const uint32_t row = hex.LineFromOffset(offset);
    ASSERT_EQ(row, offset / 16);
    // May be an earlier line than the one started from: offset 165 lies in row 10, whose first
    // byte is 160. Only the span is checked, therefore, not the line number.
    const uint32_t back = text.LineFromOffset(hex.OffsetFromLine(row));
    ASSERT_LE(starts[back], row * 16u) << line;
    ASSERT_LT(row * 16u, starts[back + 1]) << line;
  }
  // One past the end, as a line, a row or an offset, maps to 0. That is also the answer for the
  // start of the file, so callers can't read it as an error.
  EXPECT_EQ(text.OffsetFromLine(text.GetLineCount()), 0u);
  EXPECT_EQ(text.LineFromOffset(static_cast<uint32_t>(f.bytes.size())), 0u);
  EXPECT_EQ(hex.OffsetFromLine(hex.GetLineCount()), 0u);
  EXPECT_EQ(hex.LineFromOffset(static_cast<uint32_t>(f.bytes.size())), 0u);
}

// A file that shrinks after Open loses only the rows and lines that are no longer there.
TEST(PreviewPages, FileCutShortAfterOpen) {
  Fed f;
  f.bytes = Patterned();
  HexPreviewPages hex;
  TextPreviewPages text;
  ASSERT_TRUE(f.Open(hex, true));
  ASSERT_TRUE(f.Open(text, true));
  // Eight bytes into row 131072, so that row is half there, and the text line that holds this
  // offset loses its end as well.
  const uint32_t cut = (2u << 20) + 8;
  ASSERT_EQ(truncate(f.dir.file("f").c_str(), cut), 0);

  hex.SetLinesPerPage(4);
  const int64_t row = (2 << 20) / 16 - 2;  // two whole rows, then the cut one and one past it
  // The half row is dropped, not padded like the last row of a file whose length was known at
  // Open.
  EXPECT_EQ(hex.ShowPage(row), HexPreviewPages::FormatHeader() + RefHexRow(f.bytes, row) + RefHexRow(f.bytes, row + 1));

  // The table still describes the 3 MiB seen at Open, so the cut offset can still be looked up in
  // it.
  const std::vector<uint32_t>& starts = text.LineStarts();
  const uint32_t line = text.LineFromOffset(cut) - 1;  // ends before the cut; the next one crosses it
  text.SetLinesPerPage(3);
  EXPECT_EQ(text.ShowPage(line), RefTextLine(f.bytes, starts[line], starts[line + 1]));
  // Pages before the cut are whole.
  EXPECT_EQ(text.ShowPage(0).substr(0, RefTextLine(f.bytes, 0, starts[1]).size()), RefTextLine(f.bytes, 0, starts[1]));
}

}  // namespace
